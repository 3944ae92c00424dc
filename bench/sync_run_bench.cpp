// vistaro-sync's whole run against decoding its two recordings alone, in the
// same process on the same files: a 10 s pair as a user films it at an angle
// (30 and 25 fps, Motion JPEG 75, 2 % drops, blends across ticks), read with
// 1, 2 and 3 jobs. Decoding alone (to RGB pictures, as a player would) is
// the measure of the goal: a run on one core within 1.5 times of it, and
// about half that with two cores. The run makes RGB only of the rows it
// reads, so decoding without any RGB is shown beside it too.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "media/frame_reader.h"
#include "synthetic/sync_material.h"
#include "tests/scratch_folder.h"
#include "tools/sync/sync_run.h"

namespace {

// The pair's folder, or empty with the reason in `error`.
const std::string& PairFolder(std::string* error) {
  static ScratchFolder folder;
  static std::string failure;
  static const bool written = [] {
    QuietVideoLibraryLog();
    SyncPairSetup setup;
    if (!SyncPairPreset("issue-angled", &setup)) {
      failure = "no preset issue-angled";
      return false;
    }
    setup.seconds = 10;
    return WriteSyncPair(setup, folder.path(), nullptr, &failure);
  }();
  static const std::string none;
  *error = failure;
  return written ? folder.path() : none;
}

// Both files read to their end, `next` taking each frame from the reader.
template <class Next>
void DecodeBoth(benchmark::State& state, Next next) {
  std::string error;
  const std::string& folder = PairFolder(&error);
  if (folder.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  int frames = 0;
  for (auto _ : state) {
    frames = 0;
    for (const char* name : {"/left.avi", "/right.avi"}) {
      FrameReader reader;
      if (!reader.Open(folder + name, &error)) {
        state.SkipWithError(error.c_str());
        return;
      }
      while (next(&reader, &error) == ReadStatus::Frame)
        ++frames;
    }
  }
  state.counters["frames"] = frames;
}

void BM_SyncDecodeBoth(benchmark::State& state) {
  std::vector<uint8_t> rgb;
  int width = 0, height = 0;
  DecodeBoth(state, [&](FrameReader* reader, std::string* error) {
    return reader->Next(&rgb, &width, &height, error);
  });
}
BENCHMARK(BM_SyncDecodeBoth)->Unit(benchmark::kMillisecond);

// Decoding alone without making the pictures RGB: the floor under any reading.
void BM_SyncDecodeOnlyBoth(benchmark::State& state) {
  DecodedPicture picture;
  DecodeBoth(state, [&](FrameReader* reader, std::string* error) {
    return reader->NextPicture(&picture, error);
  });
}
BENCHMARK(BM_SyncDecodeOnlyBoth)->Unit(benchmark::kMillisecond);

void BM_SyncRun(benchmark::State& state) {
  std::string error;
  const std::string& folder = PairFolder(&error);
  if (folder.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  SyncOptions options;
  options.left = folder + "/left.avi";
  options.right = folder + "/right.avi";
  options.templates = &BuiltInDigitTemplates();
  options.digitSource = "built-in digit art";
  options.jobs = static_cast<int>(state.range(0));
  SyncResult result;
  for (auto _ : state) {
    if (!RunSync(options, &result, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
  state.counters["paired"] = result.pairing.paired;
}
// Real time, the summary's measure: the jobs' threads are not the caller's.
BENCHMARK(BM_SyncRun)->ArgName("jobs")->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

}  // namespace
