// The sync test material's truth: what each frame holds is what the truth
// says it saw, when it was exposed, and which frames reached the file.
#include "synthetic/sync_material.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "media/frame_reader.h"
#include "tests/scratch_folder.h"

namespace {

// A small, clean camera looking straight at the strip, so each test is fast
// and its pixels are the light itself.
SyncCameraSetup CleanCamera() {
  SyncCameraSetup camera;
  camera.width = 96;
  camera.height = 72;
  camera.focalPx = 90;
  camera.supersampling = 2;
  camera.blurPx = 0;
  camera.readNoise = 0;
  camera.shotNoise = 0;
  camera.response = ResponseCurve::kLinear;
  camera.path.view.distanceM = 0.35;
  return camera;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int CountLines(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

struct MixCase {
  const char* name;
  double startMs, exposureMs;
  CounterTiming timing;
};

// An exposure across ticks is the share-weighted sum of single renders of
// the numbers it saw, per pixel, and the shares are the durations (or, on a
// slow LCD, the light each picture left).
TEST(SyncMaterial, ExposureAcrossTicksIsTheShareWeightedMixOfSingleRenders) {
  CounterTiming carry;
  carry.firstNumber = 999;  // 0999 -> 1000: every digit changes
  CounterTiming lcd = carry;
  lcd.lcdMs = 5;
  CounterTiming refresh = carry;
  refresh.refreshHz = 60;
  refresh.refreshPhaseMs = 3;
  refresh.jitterMs = 1.5;
  const MixCase cases[] = {
      {"one tick, 7 ms then 5 ms", 13, 12, carry},
      {"three numbers in 30 ms", 5, 30, carry},
      {"slow LCD", 16, 10, lcd},
      {"60 Hz refresh and timer jitter", 15, 30, refresh},
  };
  CounterDesktopSetup desktop;
  desktop.clutter = false;
  const SyncRoom ideal(RoomLayout{}, desktop, carry);
  for (const MixCase& c : cases) {
    SCOPED_TRACE(c.name);
    const SyncRoom room(RoomLayout{}, desktop, c.timing);
    NumberMix mix;
    room.Clock().Mix(c.startMs, c.startMs + c.exposureMs, &mix);
    ASSERT_GE(mix.count, 2);
    double total = 0;
    for (int i = 0; i < mix.count; ++i)
      total += mix.shares[i];
    EXPECT_NEAR(total, 1, 1e-9);

    SyncCamera camera(CleanCamera(), room);
    std::vector<float> blend;
    camera.Expose(c.startMs, c.exposureMs, &blend);
    std::vector<float> expected(blend.size(), 0.0f);
    SyncCamera single(CleanCamera(), ideal);
    std::vector<float> picture;
    for (int i = 0; i < mix.count; ++i) {
      // A 2 ms exposure in the middle of that number's 20 ms.
      const int tick = (mix.numbers[i] - carry.firstNumber + 10000) % 10000;
      single.Expose(tick * 20.0 + 9, 2, &picture);
      for (size_t p = 0; p < picture.size(); ++p)
        expected[p] += static_cast<float>(mix.shares[i]) * picture[p];
    }
    double worst = 0, change = 0;
    single.Expose(9, 2, &picture);
    std::vector<float> next;
    single.Expose(29, 2, &next);
    for (size_t p = 0; p < blend.size(); ++p) {
      worst = std::max(worst, static_cast<double>(std::fabs(blend[p] - expected[p])));
      change = std::max(change, static_cast<double>(std::fabs(picture[p] - next[p])));
    }
    EXPECT_GT(change, 0.3);  // the numbers look different: the check means something
    EXPECT_LT(worst, 1e-5);
  }
  // A rolling shutter: each row mixes by its own exposure, the last row
  // starting `readoutMs` after the first.
  {
    SyncCameraSetup rolling = CleanCamera();
    rolling.readoutMs = 24;
    SyncCamera camera(rolling, ideal), single(CleanCamera(), ideal);
    std::vector<float> frame, n0, n1, n2;
    camera.Expose(8, 10, &frame);
    single.Expose(9, 2, &n0);
    single.Expose(29, 2, &n1);
    single.Expose(49, 2, &n2);
    const std::vector<float>* singles[] = {&n0, &n1, &n2};
    const size_t rowValues = static_cast<size_t>(rolling.width) * 3;
    double worst = 0;
    for (int row = 0; row < rolling.height; ++row) {
      const double start = 8 + 24.0 * row / (rolling.height - 1);
      NumberMix mix;
      ideal.Clock().Mix(start, start + 10, &mix);
      for (size_t i = row * rowValues; i < (row + 1) * rowValues; ++i) {
        double expected = 0;
        for (int m = 0; m < mix.count; ++m)
          expected += mix.shares[m] * (*singles[mix.numbers[m] - carry.firstNumber])[i];
        worst = std::max(worst, std::fabs(frame[i] - expected));
      }
    }
    EXPECT_LT(worst, 1e-5);
  }
  // The ideal counter's shares are the durations exactly.
  NumberMix mix;
  ideal.Clock().Mix(13, 25, &mix);
  ASSERT_EQ(mix.count, 2);
  EXPECT_EQ(mix.numbers[0], 999);
  EXPECT_NEAR(mix.shares[0], 7.0 / 12, 1e-12);
  EXPECT_EQ(mix.numbers[1], 1000);
  EXPECT_NEAR(mix.shares[1], 5.0 / 12, 1e-12);
  ideal.Clock().Mix(9999 * 20.0 + 5, 9999 * 20.0 + 15, &mix);
  EXPECT_EQ(mix.count, 1);
  EXPECT_EQ(mix.numbers[0], (999 + 9999) % 10000);
}

// Frame c starts at start + c·period·(1 + ppm), whatever the rate, and the
// exposure lasts what was set; the camera count skips exactly the drops.
TEST(SyncMaterial, CameraTimesFollowTheirClock) {
  struct ClockCase {
    double fps, ppm, startMs, exposureMs, drop;
  };
  const ClockCase cases[] = {
      {30, 0, 0, 6, 0},
      {25, -500, 17.25, 10, 0.1},
      {120, 2000, 3, 2, 0.05},
      {1, 150, 400, 30, 0},
  };
  CounterDesktopSetup desktop;
  desktop.clutter = false;
  RoomLayout layout;
  layout.furniture = false;
  const SyncRoom room(layout, desktop, CounterTiming{});
  for (const ClockCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fps << " fps, " << c.ppm << " ppm");
    SyncCameraSetup camera = CleanCamera();
    camera.width = 32;
    camera.height = 24;
    camera.supersampling = 1;
    camera.clock = {c.fps, c.ppm, c.startMs};
    camera.exposureMs = c.exposureMs;
    camera.dropProbability = c.drop;
    const RecordingTruth truth = RenderSyncSide(
        room, camera, 3, [](const std::vector<uint8_t>&, const FrameTruth&) { return true; });
    const double period = 1000 / c.fps * (1 + c.ppm * 1e-6);
    EXPECT_DOUBLE_EQ(truth.periodMs, period);
    std::vector<long long> all;
    for (const FrameTruth& f : truth.frames) {
      EXPECT_NEAR(f.startMs, c.startMs + f.cameraFrame * period, 1e-9);
      EXPECT_NEAR(f.endMs - f.startMs, c.exposureMs, 1e-9);
      all.push_back(f.cameraFrame);
    }
    all.insert(all.end(), truth.dropped.begin(), truth.dropped.end());
    std::sort(all.begin(), all.end());
    // Every camera frame that starts within the 3 s, each once.
    const long long last = static_cast<long long>(std::floor((3000 - c.startMs) / period));
    ASSERT_EQ(static_cast<long long>(all.size()), last + 1);
    for (long long i = 0; i <= last; ++i)
      EXPECT_EQ(all[i], i);
    if (c.drop > 0) {
      EXPECT_FALSE(truth.dropped.empty());
    }
  }
}

// What the files hold is what the truth lists: one frame per row, repeats
// the same picture as the frame before, drops nowhere; and a pair that
// cannot be written leaves nothing.
TEST(SyncMaterial, FilesHoldTheFramesTheTruthLists) {
  for (int quality : {0, 80}) {
    SCOPED_TRACE(testing::Message() << "JPEG quality " << quality);
    ScratchFolder folder;
    SyncPairSetup setup;
    setup.seconds = 1.5;
    setup.desktop.clutter = false;
    setup.left = CleanCamera();
    setup.left.readNoise = 3;  // every new frame differs from the one before
    setup.left.jpegQuality = quality;
    setup.left.dropProbability = 0.15;
    setup.left.repeatProbability = 0.15;
    setup.left.seed = 5;
    setup.right = setup.left;
    setup.right.clock = {25, -300, 11};
    setup.right.seed = 6;
    SyncPairTruth truth;
    std::string error;
    ASSERT_TRUE(WriteSyncPair(setup, folder.path(), &truth, &error)) << error;
    for (const RecordingTruth* side : {&truth.left, &truth.right}) {
      const std::string name = side == &truth.left ? "left.avi" : "right.avi";
      FrameReader reader;
      ASSERT_TRUE(reader.Open(folder / name, &error)) << error;
      EXPECT_NEAR(reader.FramesPerSecond(), 15, 1e-6);
      std::vector<uint8_t> rgb, before;
      int width = 0, height = 0, repeats = 0;
      size_t index = 0;
      while (reader.Next(&rgb, &width, &height, &error) == ReadStatus::Frame) {
        ASSERT_LT(index, side->frames.size());
        const FrameTruth& f = side->frames[index];
        EXPECT_EQ(f.index, static_cast<int>(index));
        EXPECT_EQ(width, setup.left.width);
        if (index > 0) {
          EXPECT_EQ(rgb == before, f.repeated) << "frame " << index;
        }
        if (f.repeated) {
          ++repeats;
          EXPECT_EQ(f.cameraFrame, side->frames[index - 1].cameraFrame);
        }
        before.swap(rgb);
        ++index;
      }
      EXPECT_EQ(index, side->frames.size()) << error;
      EXPECT_GT(repeats, 0);
      EXPECT_FALSE(side->dropped.empty());
      for (long long dropped : side->dropped) {
        for (const FrameTruth& f : side->frames)
          EXPECT_NE(f.cameraFrame, dropped);
      }
    }
    EXPECT_EQ(CountLines(ReadFile(folder / "truth.csv")),
              1 + static_cast<int>(truth.left.frames.size() + truth.right.frames.size()));
    EXPECT_EQ(CountLines(ReadFile(folder / "drops.csv")),
              1 + static_cast<int>(truth.left.dropped.size() + truth.right.dropped.size()));
    EXPECT_NE(ReadFile(folder / "pair.json")
                  .find("\"codec\": \"" + std::string(quality ? "mjpeg" : "ffv1") + "\""),
              std::string::npos);
  }
  // A folder that is not there, or a camera that cannot be: an error naming
  // the cause, nothing written.
  ScratchFolder parent;
  SyncPairSetup setup;
  setup.seconds = 0.2;
  setup.left = setup.right = CleanCamera();
  std::string error;
  EXPECT_FALSE(WriteSyncPair(setup, parent / "missing", nullptr, &error));
  EXPECT_NE(error.find("missing"), std::string::npos) << error;
  setup.right.clock.fps = 60;
  setup.right.exposureMs = 20;
  EXPECT_FALSE(WriteSyncPair(setup, parent.path(), nullptr, &error));
  EXPECT_NE(error.find("right camera"), std::string::npos) << error;
  EXPECT_TRUE(std::filesystem::is_empty(parent.path()));
  // Failing at the last step (left.avi is a folder that cannot be replaced)
  // leaves no video, no truth and no temporary file.
  setup.right = setup.left;
  std::filesystem::create_directories(parent / "left.avi/in the way");
  EXPECT_FALSE(WriteSyncPair(setup, parent.path(), nullptr, &error));
  EXPECT_NE(error.find("left.avi"), std::string::npos) << error;
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(parent.path()))
    left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"left.avi"});
}

// A camera bumped aside loses the strip for the time it is away, and the
// truth says so; the strip's width follows the placement asked for.
TEST(SyncMaterial, InViewFollowsTheStrip) {
  CounterDesktopSetup desktop;
  const SyncRoom room(RoomLayout{}, desktop, CounterTiming{});
  SyncCameraSetup camera = CleanCamera();
  camera.width = 160;
  camera.height = 120;
  camera.focalPx = 150;
  camera.supersampling = 1;
  camera.path.view.yawDeg = 25;
  camera.path.view.stripWidthPx = 60;
  camera.path.bumpAtMs = 300;
  camera.path.bumpHoldMs = 400;
  camera.path.bumpDeg = 50;
  std::vector<std::vector<uint8_t>> frames;
  const RecordingTruth truth =
      RenderSyncSide(room, camera, 1.4, [&](const std::vector<uint8_t>& rgb, const FrameTruth&) {
        frames.push_back(rgb);
        return true;
      });
  int away = 0;
  for (const FrameTruth& f : truth.frames) {
    const double middle = (f.startMs + f.endMs) / 2;
    SCOPED_TRACE(testing::Message() << "frame at " << middle << " ms");
    if (middle < 300 || middle > 1300) {
      EXPECT_TRUE(f.inView);
      EXPECT_NEAR(f.stripWidthPx, 60, 6);
    } else if (middle > 600 && middle < 700) {
      EXPECT_FALSE(f.inView);
      ++away;
    }
  }
  EXPECT_GT(away, 0);
  // The picture moved with the camera.
  EXPECT_NE(frames.front(), frames[truth.frames.size() / 2]);
}

// The same set-up and seeds give the same files, byte for byte; another
// seed gives other noise.
TEST(SyncMaterial, SameSeedSameBytes) {
  SyncPairSetup setup;
  setup.seconds = 0.5;
  setup.left = CleanCamera();
  setup.left.readNoise = 3;
  setup.left.shotNoise = 0.6;
  setup.left.blurPx = 0.8;
  setup.left.jpegQuality = 70;
  setup.left.dropProbability = 0.1;
  setup.left.repeatProbability = 0.1;
  setup.right = setup.left;
  setup.right.seed = 9;
  setup.right.jpegQuality = 0;
  ScratchFolder a, b, c;
  std::string error;
  ASSERT_TRUE(WriteSyncPair(setup, a.path(), nullptr, &error)) << error;
  ASSERT_TRUE(WriteSyncPair(setup, b.path(), nullptr, &error)) << error;
  setup.left.seed += 100;
  ASSERT_TRUE(WriteSyncPair(setup, c.path(), nullptr, &error)) << error;
  for (const char* name : {"left.avi", "right.avi", "truth.csv", "drops.csv", "pair.json"}) {
    SCOPED_TRACE(name);
    const std::string bytes = ReadFile(a / name);
    EXPECT_FALSE(bytes.empty());
    EXPECT_EQ(bytes, ReadFile(b / name));
  }
  EXPECT_NE(ReadFile(a / "left.avi"), ReadFile(c / "left.avi"));
  EXPECT_EQ(ReadFile(a / "right.avi"), ReadFile(c / "right.avi"));
}

}  // namespace
