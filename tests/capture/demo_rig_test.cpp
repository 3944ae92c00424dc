// The stereo demo rig: its cameras' clocks and losses, their viewpoints, and
// the counter's number they film, through the capture layer as the program
// drives them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture.h"
#include "capture/demo_rig_options.h"
#include "capture/synthetic_capture.h"
#include "geometry/line_model.h"
#include "synthetic/demo_camera.h"

namespace {

// Under the sanitizers rendering a frame can take longer than the cameras'
// frame periods (ThreadSanitizer always, AddressSanitizer on a loaded
// machine): there the threads are checked for races and memory errors, and
// how closely the deliveries keep up with the clocks only in the optimised
// build.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kRenderingKeepsUp = false;
#else
constexpr bool kRenderingKeepsUp = true;
#endif

// One table of rig options, named with each program's prefix.
TEST(DemoRigOptionsTest, EachNameFindsItsSettingAndRange) {
  DemoRigSettings rig;
  double seed = 0;
  const struct {
    const char* prefix;
    const char* name;
    double* value;
    double low, high;
  } cases[] = {
      {"--demo-", "--demo-rate-left", &rig.clocks[0].framesPerSecond, 0.1, 1000},
      {"--", "--rate-right", &rig.clocks[1].framesPerSecond, 0.1, 1000},
      {"--demo-", "--demo-offset-left", &rig.clocks[0].offsetMs, -1e6, 1e6},
      {"--", "--offset-right", &rig.clocks[1].offsetMs, -1e6, 1e6},
      {"--", "--drop", &rig.dropProbability, 0, 1},
      {"--demo-", "--demo-drop-seed", &seed, 0, 4294967295.0},
      // Not rig options: other words, the other program's names, a bare prefix.
      {"--demo-", "--demo-stereo", nullptr, 0, 0},
      {"--demo-", "--demo", nullptr, 0, 0},
      {"--demo-", "--rate-left", nullptr, 0, 0},
      {"--", "--demo-drop", nullptr, 0, 0},
      {"--", "--", nullptr, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RigNumber number = RigOption(c.prefix, c.name, &rig, &seed);
    EXPECT_EQ(number.value, c.value);
    if (!c.value) continue;
    EXPECT_EQ(number.low, c.low);
    EXPECT_EQ(number.high, c.high);
  }
  EXPECT_FALSE(FinishRigOptions(1.5, &rig));
  EXPECT_EQ(rig.dropSeed, 1u);
  EXPECT_TRUE(FinishRigOptions(4294967295.0, &rig));
  EXPECT_EQ(rig.dropSeed, 4294967295u);
}

TEST(DemoClockTest, FramesAreDueOnEachCamerasOwnClock) {
  const struct {
    DemoClock clock;
    long long frame, dueMicros;
  } cases[] = {
      {{30, 0}, 0, 0},        {{30, 0}, 1, 33333},   {{30, 0}, 30, 1000000},
      {{25, 13}, 0, 13000},   {{25, 13}, 1, 53000},  {{25, 13}, 250, 10013000},
      {{29.97, 0}, 1, 33366}, {{15, -5}, 2, 128333},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.clock.framesPerSecond << " fps +" << c.clock.offsetMs
                                    << " ms, frame " << c.frame);
    EXPECT_EQ(DemoFrameDueMicros(c.clock, c.frame), c.dueMicros);
    EXPECT_EQ(DemoFrameAt(c.clock, c.dueMicros), c.frame);
    EXPECT_EQ(DemoFrameAt(c.clock, c.dueMicros - 1), c.frame - 1);
  }
  // The single demo camera's schedule, k / 30 s in whole microseconds, over
  // an hour.
  for (long long k = 0; k < 30 * 3600; k += 7) {
    ASSERT_EQ(DemoFrameDueMicros(DemoClock{}, k), k * 1000000 / 30) << k;
  }
}

TEST(DemoClockTest, DropsFollowTheSeedSideAndProbability) {
  int dropped = 0, differ = 0, reseeded = 0;
  for (long long k = 0; k < 20000; ++k) {
    const bool left = DemoFrameDropped(0.2, 7, RigSide::kLeft, k);
    ASSERT_EQ(left, DemoFrameDropped(0.2, 7, RigSide::kLeft, k));
    dropped += left;
    differ += left != DemoFrameDropped(0.2, 7, RigSide::kRight, k);
    reseeded += left != DemoFrameDropped(0.2, 8, RigSide::kLeft, k);
    ASSERT_FALSE(DemoFrameDropped(0, 7, RigSide::kLeft, k));
    ASSERT_TRUE(DemoFrameDropped(1, 7, RigSide::kLeft, k));
  }
  EXPECT_NEAR(dropped / 20000.0, 0.2, 0.015);
  // Independent per side and per seed: about 2 p (1 - p) of the frames differ.
  EXPECT_NEAR(differ / 20000.0, 0.32, 0.03);
  EXPECT_NEAR(reseeded / 20000.0, 0.32, 0.03);
}

// Along the whole path both cameras see the pattern and the screen whole,
// and the right camera sits a baseline to the left one's right.
TEST(DemoRigViewTest, BothCamerasSeePatternAndScreenFromTwoViewpoints) {
  const CounterScreen screen = RigCounterScreen(nullptr);
  const float screenTop = screen.minY + CounterScreenHeight(screen);
  const float corners[][2] = {
      {0, 0},
      {200, 0},
      {0, 150},
      {200, 150},
      {screen.minX - screen.bezel, screen.minY - screen.bezel},
      {screen.minX + screen.width + screen.bezel, screenTop + screen.bezel}};
  for (double t = 0; t < 12; t += 0.25) {
    SCOPED_TRACE(t);
    const CameraPose left = RigCameraPose(RigSide::kLeft, t, 320);
    const CameraPose right = RigCameraPose(RigSide::kRight, t, 320);
    float eye[2][3];
    for (int i = 0; i < 3; ++i) {
      for (int s = 0; s < 2; ++s) {
        const CameraPose& p = s == 0 ? left : right;
        eye[s][i] = -(p.rotation[i] * p.translation[0] + p.rotation[3 + i] * p.translation[1] +
                      p.rotation[6 + i] * p.translation[2]);
      }
    }
    float baseline = 0, alongLeftX = 0;
    for (int i = 0; i < 3; ++i) {
      baseline += (eye[1][i] - eye[0][i]) * (eye[1][i] - eye[0][i]);
      alongLeftX += (eye[1][i] - eye[0][i]) * left.rotation[i];
    }
    EXPECT_NEAR(std::sqrt(baseline), kRigBaseline, 0.01);
    EXPECT_NEAR(alongLeftX, kRigBaseline, 0.01);
    for (const CameraPose* pose : {&left, &right}) {
      for (const auto& c : corners) {
        float x = -1, y = -1;
        ASSERT_TRUE(ProjectModelPoint(*pose, 320, 240, c[0], c[1], &x, &y));
        EXPECT_TRUE(x > 4 && x < 316 && y > 4 && y < 236) << c[0] << ", " << c[1];
      }
    }
  }
}

std::vector<LineSegment> Model() {
  LineSegment lines[kMaxSegments];
  const int count = ReadLineModel(VISTARO_SOURCE_DIR "/modelo.mdl", lines);
  return std::vector<LineSegment>(lines, lines + (count > 0 ? count : 0));
}

// The rig registered as the program registers it, both cameras connected
// and live through capture objects.
class DemoRigCaptureTest : public testing::Test {
 protected:
  void Start(const DemoRigSettings& settings) {
    DemoRigCaptures rig = MakeDemoRigCaptures(VISTARO_SOURCE_DIR "/modelo.mdl", settings, counter_);
    ASSERT_TRUE(rig.left && rig.right);
    state_ = rig.state;
    RegisterCaptureDriver(std::move(rig.left));
    RegisterCaptureDriver(std::move(rig.right));
    for (int side = 0; side < 2; ++side) {
      devices_[side] = CaptureCreate();
      ASSERT_EQ(CaptureConnect(devices_[side], side), 1);
      ASSERT_EQ(CaptureSetFormat(devices_[side], 0), 1);
      ASSERT_EQ(CaptureLive(devices_[side], 1), 1);
    }
  }
  void TearDown() override {
    for (CaptureObject* device : devices_)
      CaptureDestroy(device);
    ClearCaptureDrivers();
  }
  // The next frame of that side and what it showed.
  DemoFrameTruth Grab(RigSide side, std::vector<uint8_t>* rgb = nullptr) {
    std::vector<uint8_t> frame(320 * 240 * 3);
    EXPECT_EQ(CaptureFrame(devices_[static_cast<int>(side)], frame.data(), kColorModeRgb, 2000), 1);
    if (rgb) rgb->swap(frame);
    return LastDeliveredDemoFrame(*state_, side);
  }

  std::atomic<int> counter_{0};
  std::shared_ptr<DemoRigState> state_;
  CaptureObject* devices_[2] = {nullptr, nullptr};
};

TEST_F(DemoRigCaptureTest, DevicesAreTheLeftAndTheRightCamera) {
  Start(DemoRigSettings{});
  EXPECT_EQ(CaptureDeviceDesc(0), "0 - Demo camera (left)");
  EXPECT_EQ(CaptureDeviceDesc(1), "1 - Demo camera (right)");
}

// Each delivered frame is exposed at its own due time on its camera's clock
// (never before), a lost frame never comes, and the frames in between come
// in order.
TEST_F(DemoRigCaptureTest, DeliveriesFollowRatePhaseAndDrops) {
  DemoRigSettings settings;
  settings.clocks[0] = {30, 0};
  settings.clocks[1] = {25, 13};
  settings.dropProbability = 0.25;
  settings.dropSeed = 11;
  Start(settings);
  for (const RigSide side : {RigSide::kLeft, RigSide::kRight}) {
    SCOPED_TRACE(side == RigSide::kLeft ? "left" : "right");
    const DemoClock& clock = settings.clocks[static_cast<int>(side)];
    std::vector<long long> frames;
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 24; ++i) {
      const DemoFrameTruth truth = Grab(side);
      ASSERT_GE(truth.frame, 0);
      EXPECT_FALSE(DemoFrameDropped(0.25, 11, side, truth.frame)) << truth.frame;
      EXPECT_GE(truth.exposureMs * 1000, DemoFrameDueMicros(clock, truth.frame) - 1);
      if (!frames.empty()) {
        EXPECT_GT(truth.frame, frames.back());
      }
      frames.push_back(truth.frame);
    }
    // Most frames that were not lost came (a slow machine may skip a late one).
    int expected = 0;
    for (long long k = frames.front(); k <= frames.back(); ++k)
      expected += !DemoFrameDropped(0.25, 11, side, k);
    // The pace only where the machine gave the camera and this thread their
    // time: the grabs took about as long as the frames they span.
    const double spanSeconds = (frames.back() - frames.front() + 1) / clock.framesPerSecond;
    const double tookSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (kRenderingKeepsUp && tookSeconds < 1.5 * spanSeconds + 0.2) {
      EXPECT_GE(static_cast<int>(frames.size()), expected * 3 / 4);
    }
    EXPECT_LT(static_cast<int>(frames.size()), frames.back() - frames.front() + 1);
  }
}

// The frame is the scene with the number the counter window shows at the
// exposure, from that camera's viewpoint at that frame's time, bit for bit.
TEST_F(DemoRigCaptureTest, FramesShowTheCounterAtExposureFromTheirViewpoint) {
  const DigitPictures digits = DigitPicturesFromArt();
  const auto shared = std::make_shared<const DigitPictures>(digits);
  Start(DemoRigSettings{});
  const auto expectFrame = [&](RigSide side, int shown) {
    std::vector<uint8_t> rgb;
    DemoFrameTruth truth;
    // A frame exposed before the counter changed may still be waiting.
    for (int tries = 0; tries < 4; ++tries) {
      truth = Grab(side, &rgb);
      if (truth.number == shown) break;
    }
    ASSERT_EQ(truth.number, shown);
    SyntheticScene scene = RigScene(Model(), shared, side);
    scene.counterScreen->number = shown;
    std::vector<uint8_t> expected(rgb.size());
    const CameraPose pose =
        RigCameraPose(side, DemoFrameDueMicros(DemoClock{}, truth.frame) / 1e6, 320);
    RenderSyntheticFrame(scene, pose, 320, 240, expected.data(),
                         static_cast<uint32_t>(truth.frame));
    EXPECT_TRUE(rgb == expected);
  };
  // Never drawn: the number the first draw will show.
  expectFrame(RigSide::kLeft, 0);
  expectFrame(RigSide::kRight, 0);
  // Drawn up to 41: counterValue is the next number, 42.
  counter_.store(42);
  expectFrame(RigSide::kLeft, 41);
  expectFrame(RigSide::kRight, 41);
  // 9999 drawn, the counter wrapped to 0.
  counter_.store(0);
  expectFrame(RigSide::kRight, 9999);
}

// With the counter advancing every 20 ms on a thread of its own, each frame
// carries the number shown at its exposure: between the numbers shown just
// before and just after it.
TEST_F(DemoRigCaptureTest, NumbersFollowARunningCounter) {
  DemoRigSettings settings;
  settings.clocks[1] = {25, 13};
  // At or before the rig's own start, so a frame's age below is never
  // underestimated.
  const auto started = std::chrono::steady_clock::now();
  Start(settings);
  std::atomic<bool> running{true};
  std::atomic<long long> tickerLateMicros{0};  // the latest tick's lateness
  std::thread ticker([&] {
    auto next = std::chrono::steady_clock::now();
    while (running) {
      next += std::chrono::milliseconds(20);
      std::this_thread::sleep_until(next);
      counter_.store(counter_.load() + 1);
      tickerLateMicros = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::steady_clock::now() - next)
                             .count();
    }
  });
  for (int i = 0; i < 12; ++i) {
    for (const RigSide side : {RigSide::kLeft, RigSide::kRight}) {
      const int before = counter_.load() - 1;
      const auto asked = std::chrono::steady_clock::now();
      const DemoFrameTruth truth = Grab(side);
      const int after = counter_.load() - 1;
      // The frame may have been exposed up to a frame before the grab.
      EXPECT_LE(truth.number, after);
      // How recent it is holds only where the machine kept the counter's
      // and the camera's clocks: no tick late, a grab within two frames,
      // and the frame delivered within two frames of its exposure (a
      // starved camera thread renders late).
      const auto now = std::chrono::steady_clock::now();
      const double ageMs =
          std::chrono::duration<double, std::milli>(now - started).count() - truth.exposureMs;
      const bool keptTime =
          tickerLateMicros < 10000 && now - asked < std::chrono::milliseconds(80) && ageMs < 80;
      if (kRenderingKeepsUp && keptTime) {
        EXPECT_GE(truth.number, before - 5);
      }
    }
  }
  running = false;
  ticker.join();
}

}  // namespace
