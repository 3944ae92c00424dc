// Which lock the pipeline runs while tracking is on, and what the last frame
// made of it. The exact lock is the default; the robust lock is an opt-in
// alternative that predicts motion, ranks candidate matches by the edge
// picture and verifies every pose before accepting it.
#pragma once

enum class TrackingMode { kExact, kRobust };

// searching: no lock since tracking started (or since the mode changed);
// locked: this frame gave a pose; lost: a lock was held before and this
// frame gave none.
enum class LockState { kSearching, kLocked, kLost };

struct LockStatus {
  LockState state = LockState::kSearching;
  bool accepted = false;  // the last processed frame gave a pose
  // Robust mode: the verification's figure for the last frame, 0 (nothing of
  // the pattern explained) to 1 (every projected model line fully supported by
  // the edge picture, nothing where the model has no line). 0 in exact mode.
  float quality = 0.0f;
};

// A change of mode starts afresh: the lock drops and the state is searching.
void SetTrackingMode(TrackingMode mode);
TrackingMode CurrentTrackingMode();
const LockStatus& CurrentLockStatus();

// Called by the pipeline after each lock step: records whether the frame was
// accepted (and the robust verification's quality).
void RecordLockOutcome(bool accepted, float quality);

// Names as the batch tracker writes them: "locked", "lost", "searching".
const char* LockStateName(LockState state);
