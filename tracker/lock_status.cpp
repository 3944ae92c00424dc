/*
 * Keeps the tracking mode and the latest lock outcome in file-level state. A real mode change
 * clears the tracking counts, the robust tracker and the status together, so no lock carries over.
 */
#include "tracker/lock_status.h"

#include "tracker/robust_state.h"
#include "tracker/tracker_state.h"

namespace {

TrackingMode trackingMode = TrackingMode::kExact;
LockStatus lockStatus;

}  // namespace

void SetTrackingMode(TrackingMode mode) {
  if (mode == trackingMode) return;
  trackingMode = mode;
  trackerState.segmentCount = 0;
  trackerState.trackedFrameCount = 0;
  ResetRobustTracker();
  lockStatus = LockStatus{};
}

TrackingMode CurrentTrackingMode() {
  return trackingMode;
}

const LockStatus& CurrentLockStatus() {
  return lockStatus;
}

void RecordLockOutcome(bool accepted, float quality) {
  lockStatus.accepted = accepted;
  lockStatus.quality = quality;
  if (accepted) {
    // Rejection turns only a held lock into lost: reject, accept, reject, reject gives searching,
    // locked, lost, lost.
    lockStatus.state = LockState::kLocked;
  } else if (lockStatus.state == LockState::kLocked) {
    lockStatus.state = LockState::kLost;
  }
}

const char* LockStateName(LockState state) {
  switch (state) {
    case LockState::kLocked:
      return "locked";
    case LockState::kLost:
      return "lost";
    case LockState::kSearching:
      break;
  }
  return "searching";
}
