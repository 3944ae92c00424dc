// Small helpers shared by the tracker tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/scratch_folder.h"
#include "tracker/frame_pipeline.h"
#include "tracker/segment_detector.h"
#include "tracker/tracker_state.h"

inline std::string SourcePath(const std::string& relative) {
  return std::string(VISTARO_SOURCE_DIR) + "/" + relative;
}

// Writes `content` to the file `name` in the process's scratch folder.
inline std::string WriteTempFile(const std::string& name, const std::string& content) {
  const std::string path = ScratchPath(name);
  std::FILE* f = std::fopen(path.c_str(), "w");
  EXPECT_NE(f, nullptr) << path;
  if (f) {
    std::fputs(content.c_str(), f);
    std::fclose(f);
  }
  return path;
}

// A one-line model file, enough to set the detector up.
inline std::string TinyModelFile() {
  return WriteTempFile("tiny.mdl", "1 0 0 10 0\n");
}

// Every test starts and ends with an empty tracker and detector.
class TrackerTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    TrackerShutdown();
    trackerState = TrackerState{};
  }
};

// A grey picture of the given size, all `level`.
inline std::vector<uint8_t> Picture(int width, int height, uint8_t level = 0) {
  return std::vector<uint8_t>(static_cast<size_t>(width) * height, level);
}
