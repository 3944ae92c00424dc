// A left/right pair of recordings of the Counter dialog with its truth, as
// the measurement of vistaro-sync uses them: left.avi and right.avi (Motion
// JPEG of the exact JPEG quality, or lossless FFV1), truth.csv (per recorded
// frame), drops.csv (camera frames that never reached a file) and pair.json
// (the set-up). pair.json is written last: a folder without it holds no
// finished pair.
#pragma once

#include <string>

#include "synthetic/sync_cameras.h"

struct SyncPairSetup {
  RoomLayout room;
  CounterDesktopSetup desktop;
  CounterTiming timing;
  SyncCameraSetup left, right;
  double seconds = 10;
  std::string digitsSource = "digit art";  // said in pair.json
};

struct SyncPairTruth {
  RecordingTruth left, right;
};

// Three recordings users reported: "issue-frontal" (strip 75 px,
// face on, 30/30 fps, 6 ms, lossless), "issue-angled" (25°, 60 px, 30 vs
// 25 fps, 8 and 10 ms, Motion JPEG 75, 2 % drops, 20 s) and "issue-dim"
// (35°, 50 px, a dim room, 15 ms, one camera's gain clipping the screen,
// Motion JPEG 60, the rig bumped away for 3 s, 20 s). False for another name.
bool SyncPairPreset(const std::string& name, SyncPairSetup* setup);
constexpr const char* kSyncPairPresets[] = {"issue-frontal", "issue-angled", "issue-dim"};

// False with the reason when the set-up cannot be filmed (an exposure longer
// than the frame period, a rate outside 1..120 fps, odd picture sizes, ...).
bool CheckSyncPairSetup(const SyncPairSetup& setup, std::string* error);

// Renders both cameras over [0, seconds] of counter time and writes the pair
// into `folder` (which must exist). Nothing is left claiming success on
// failure: the videos go to temporary names and pair.json comes last.
bool WriteSyncPair(const SyncPairSetup& setup, const std::string& folder, SyncPairTruth* truth,
                   std::string* error);

// Frames of one camera, for callers that want them without files: calls
// `frame` with each recorded frame (packed RGB, bottom row first) and its
// truth; stops early when it returns false.
template <typename FrameFn>
RecordingTruth RenderSyncSide(const SyncRoom& room, const SyncCameraSetup& camera, double seconds,
                              FrameFn frame) {
  SyncCamera renderer(camera, room);
  RecordingTruth truth;
  truth.periodMs = camera.clock.PeriodMs();
  truth.exposureMs = camera.exposureMs;
  std::vector<uint8_t> rgb;
  FrameTruth one;
  while (renderer.Next(seconds * 1000, &rgb, &one)) {
    truth.frames.push_back(one);
    if (!frame(rgb, one)) break;
  }
  truth.dropped = renderer.Dropped();
  return truth;
}

// truth.csv's and drops.csv's text.
std::string SyncTruthCsv(const SyncPairTruth& truth);
std::string SyncDropsCsv(const SyncPairTruth& truth);
