// The robust lock through a distorting lens: the lens record and its camera
// file, the plumb-line estimate on samples of known truth, and the whole
// pipeline on rendered sequences through barrel and pincushion lenses, with
// the lens known and estimated, measured where the frame shows the grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "synthetic/tracking_sequences.h"
#include "tests/tracker/test_support.h"
#include "tracker/lens_estimation.h"
#include "tracker/lock_status.h"
#include "tracker/picture_lens.h"
#include "tracker/robust_lock.h"

namespace {

constexpr int kW = kSequenceWidth;
constexpr int kH = kSequenceHeight;

TEST(PictureLensTest, CameraFileCountsRowsFromTheTopAndFitsItsPictureSize) {
  struct Case {
    double fx, fy, cx, cy, k1, k2;
  };
  const Case cases[] = {
      {400, 400, 160, 119, -0.22, 0.05},     // the picture centre in the tracker's rows
      {352.5, 350, 159.25, 118.75, 0.1, 0},  // off centre, pixels not square
      {300, 300, 170, 100, -0.3, 0.1},       // short focal length, strong barrel
  };
  for (const Case& c : cases) {
    CameraIntrinsics file;
    file.width = kW;
    file.height = kH;
    file.fx = c.fx;
    file.fy = c.fy;
    file.cx = c.cx;
    file.cy = c.cy;
    file.k1 = c.k1;
    file.k2 = c.k2;
    PictureLens lens;
    std::string error;
    ASSERT_TRUE(LensFromCameraFile(file, kW, kH, &lens, &error)) << error;
    EXPECT_EQ(lens.principalX, c.cx);
    EXPECT_EQ(lens.principalY, kH - 1 - c.cy);
    // The ideal picture's centre is seen at the principal point.
    double x = 0, y = 0;
    DistortPicturePoint(lens, kW / 2, kH / 2, &x, &y);
    EXPECT_EQ(x, lens.principalX);
    EXPECT_EQ(y, lens.principalY);
    // A picture corner moves by the lens's terms and comes back.
    const double xn = (300 - kW / 2) / c.fx, yn = (220 - kH / 2) / c.fy;
    const double r2 = xn * xn + yn * yn;
    DistortPicturePoint(lens, 300, 220, &x, &y);
    EXPECT_NEAR(x, c.cx + c.fx * xn * (1 + c.k1 * r2 + c.k2 * r2 * r2), 1e-9);
    double back = 0, backY = 0;
    ASSERT_TRUE(UndistortPicturePoint(lens, x, y, &back, &backY));
    EXPECT_NEAR(back, 300, 1e-9);
    EXPECT_NEAR(backY, 220, 1e-9);
  }
  CameraIntrinsics other;
  other.width = 640;
  other.height = 480;
  other.fx = other.fy = 800;
  PictureLens lens;
  std::string error;
  EXPECT_FALSE(LensFromCameraFile(other, kW, kH, &lens, &error));
  EXPECT_NE(error.find("640x480"), std::string::npos) << error;
  EXPECT_NE(error.find("320x240"), std::string::npos) << error;
}

// Samples of the default pattern's seven lines as a lens shows them through
// g, with their ridges exactly where the lens puts the line (plus noise).
void BentSamples(const PlaneHomography& g, const PictureLens& lens, double noise,
                 std::mt19937* engine, EdgeSampleSet* set) {
  const LineSegment lines[] = {{0, 0, 0, 150},     {60, 0, 60, 150}, {140, 0, 140, 150},
                               {200, 0, 200, 150}, {0, 0, 200, 0},   {0, 150, 200, 150},
                               {0, 75, 140, 75}};
  SamplePlacement placement;
  placement.spacing = 5.0;
  set->count = 0;
  set->outside = 0;
  PlaceEdgeSamples(g, lines, 7, 0, lines, 7, kW, kH, placement, set, &lens);
  std::normal_distribution<double> normal(0.0, noise);
  for (int i = 0; i < set->count; ++i) {
    EdgeSample& e = set->samples[i];
    double x = 0, y = 0;
    ASSERT_TRUE(MapPlanePoint(g, e.modelX, e.modelY, &x, &y));
    DistortPicturePoint(lens, x, y, &e.edgeX, &e.edgeY);
    const double n = noise > 0 ? normal(*engine) : 0.0;
    e.edgeX += n * e.nx;
    e.edgeY += n * e.ny;
    e.found = true;
  }
}

// A view of the 200 x 150 model filling `fill` of the picture's width,
// shifted and sheared a little per frame.
PlaneHomography View(int frame, double fill) {
  const double s = fill * kW / 200;
  const double dx = 4 * std::sin(0.7 * frame), dy = 3 * std::cos(0.5 * frame);
  return PlaneHomography{{s, 0.02 * s * std::sin(frame), kW / 2 - 100 * s + dx, 0.01 * s, s,
                          kH / 2 - 75 * s + dy, 1e-4 * std::cos(frame), 0, 1}};
}

TEST(LensEstimationTest, PlumbLineFitFindsTheLensOrKeepsAPinhole) {
  struct Case {
    double k1, k2;  // on the estimate's scale: half the picture's diagonal
    double noise;   // pixels
    double fill;    // of the picture's width
    bool seen;      // a lens this strong is taken up
    double tolerance;
  };
  const Case cases[] = {
      {-0.055, 0.003, 0.1, 0.9, true, 2e-3},  // a webcam's barrel lens, wide pattern
      {-0.055, 0.0, 0.1, 0.6, true, 2e-3},    // ... k1 alone, the pattern nearer the centre
      {0.025, 0.0, 0.1, 0.8, true, 2e-3},     // pincushion
      {0.01, 0.0, 0.05, 0.8, true, 2e-3},     // mild, clean: a pixel at the corners
      {0.0, 0.0, 0.2, 0.8, false, 0},         // a good lens with noisy ridges
      {0.001, 0.0, 0.1, 0.8, false, 0},       // a tenth of a pixel: not worth a lens
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "k1 " << c.k1 << " k2 " << c.k2 << " noise " << c.noise);
    PictureLens truth = PinholeLens(kW, kH, 0.5 * std::hypot(kW, kH));
    truth.k1 = c.k1;
    truth.k2 = c.k2;
    PictureLens estimate = PinholeLens(kW, kH, truth.scaleX);
    auto set = std::make_unique<EdgeSampleSet>();
    auto work = std::make_unique<LensFitWork>();
    LensEvidence evidence;
    std::mt19937 engine(7);
    for (int frame = 0; frame < 40; ++frame) {
      // The samples are searched around the lens in use, as the lock does.
      BentSamples(View(frame, c.fill), truth, c.noise, &engine, set.get());
      AddLensEvidence(*set, View(frame, c.fill), estimate, 100, 75, 100, work.get(), &evidence);
      ChooseEstimatedLens(&evidence, &estimate);
    }
    EXPECT_EQ(evidence.adopted, c.seen) << "k1 " << estimate.k1 << " k2 " << estimate.k2;
    if (!c.seen) {
      EXPECT_EQ(estimate.k1, 0.0);
      EXPECT_EQ(estimate.k2, 0.0);
      continue;
    }
    // k2 or not (taken only when clear), the lens must put the pattern's
    // ridges within a tenth of a pixel of where they are.
    for (const double r : {0.2, 0.5, 0.8}) {
      const double s = r * r;
      const double shift = (estimate.k1 - c.k1) * s + (estimate.k2 - c.k2) * s * s;
      EXPECT_LT(std::fabs(shift * r * truth.scaleX), 0.1)
          << "radius " << r << " k1 " << estimate.k1 << " k2 " << estimate.k2;
    }
    EXPECT_NEAR(estimate.k1, c.k1, c.tolerance + std::fabs(c.k2));
  }
}

struct LensRun {
  int firstLock = -1;
  int accepted = 0;
  std::vector<float> errors;  // per accepted frame, from `from` on
  double k1 = 0, k2 = 0;      // the lens's terms after the last frame
  float focal = 0;
  std::vector<Homography> homographies;
};

LensRun RunThroughLens(const std::string& model, const std::string& sequence, int frames, int from,
                       const PictureLens* known) {
  TrackerShutdown();
  trackerState = TrackerState{};
  SetRobustLens(known);
  TrackerInit(kW, kH, SourcePath(model).c_str());
  SetTrackingMode(TrackingMode::kExact);
  SetTrackingMode(TrackingMode::kRobust);
  const std::vector<LineSegment> lines = segmentDetector.detectorModelLines;
  std::vector<uint8_t> frame(kW * kH * 3), processed(frame.size());
  const int flags[3] = {1, 0, 0};
  LensRun r;
  Point2D grid[kCalibrationPoints];
  for (int k = 0; k < frames; ++k) {
    CameraPose truth;
    EXPECT_TRUE(RenderSequenceFrame(sequence, lines, k, frame.data(), &truth));
    ProcessLeftFrame(kW, kH, frame.data(), flags, 25.0f, processed.data());
    r.homographies.push_back(trackerState.homography);
    if (!CurrentLockStatus().accepted) continue;
    if (r.firstLock < 0) r.firstLock = k;
    ++r.accepted;
    GridPointsInFrame(grid);
    if (k >= from)
      r.errors.push_back(
          RmsReprojectionError(truth, trackerState.gridModelPoints, grid, kCalibrationPoints));
  }
  RobustLensTerms(&r.k1, &r.k2);
  r.focal = trackerState.calibFocal;
  SetTrackingMode(TrackingMode::kExact);
  SetRobustLens(nullptr);
  return r;
}

float Percentile(std::vector<float> v, double fraction) {
  if (v.empty()) return INFINITY;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(fraction * v.size()))];
}

PictureLens SequenceLens(double k1, double k2) {
  CameraIntrinsics file;
  file.width = kW;
  file.height = kH;
  file.fx = file.fy = 400;  // the sequences' camera
  file.cx = kW / 2;
  file.cy = kH - 1 - kH / 2;
  file.k1 = k1;
  file.k2 = k2;
  PictureLens lens;
  std::string error;
  EXPECT_TRUE(LensFromCameraFile(file, kW, kH, &lens, &error)) << error;
  return lens;
}

class LensTrackingTest : public TrackerTest {};

// The sequences' lenses, known from a camera file or estimated from the
// pattern: the first lock within 10 frames, every frame held, and the grid
// where the frame shows it (once an estimate has had 20 frames).
TEST_F(LensTrackingTest, HoldsTheGridWhereTheBentPictureShowsIt) {
  struct Case {
    const char* model;
    const char* sequence;
    double k1, k2;
    int frames;
    bool known;
    float p95;  // the hand-held path's blur and JPEG cost it 0.3 px without a lens
  };
  const Case cases[] = {
      {"modelo.mdl", "lens_barrel_still", -0.22, 0.05, 40, true, 0.15f},
      {"modelo.mdl", "lens_barrel_still", -0.22, 0.05, 40, false, 0.15f},
      {"models/nine_lines.mdl", "lens_pincushion_still", 0.1, 0, 40, true, 0.15f},
      {"models/nine_lines.mdl", "lens_pincushion_still", 0.1, 0, 40, false, 0.15f},
      {"modelo.mdl", "lens_barrel_fast", -0.22, 0.05, 30, true, 0.35f},
      {"modelo.mdl", "lens_pincushion_fast", 0.1, 0, 30, false, 0.35f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.model << " " << c.sequence << (c.known ? " known lens" : " estimated lens"));
    const PictureLens lens = SequenceLens(c.k1, c.k2);
#ifdef VISTARO_FEWER_FRAMES
    const int frames = c.known ? 8 : 24;
#else
    const int frames = c.frames;
#endif
    const LensRun r =
        RunThroughLens(c.model, c.sequence, frames, c.known ? 0 : 20, c.known ? &lens : nullptr);
    ASSERT_GE(r.firstLock, 0);
    EXPECT_LE(r.firstLock, 10);
    EXPECT_EQ(r.accepted, frames - r.firstLock);
    EXPECT_LE(Percentile(r.errors, 0.5), 0.05f);
    EXPECT_LE(Percentile(r.errors, 0.95), c.p95);
    // The pose is the pinhole camera's: the true focal length.
    EXPECT_NEAR(r.focal, 400.0f, 4.0f);
    if (!c.known) {
      // Over the still view's radii k2 trades against k1; the pair must
      // bend the corner of the pattern as the truth does.
      const double r2 = 0.16;  // about the pattern's corner, normalised
      EXPECT_NEAR(r.k1 * r2 + r.k2 * r2 * r2, c.k1 * r2 + c.k2 * r2 * r2, 0.003)
          << "k1 " << r.k1 << " k2 " << r.k2;
    }
  }
}

// A good lens: the estimate stays at exactly 0, and the lock gives what it
// gives with a pinhole camera file, to the bit.
TEST_F(LensTrackingTest, APinholeLensStaysExactlyAsItWas) {
  const PictureLens pinhole = SequenceLens(0, 0);
  for (const char* sequence : {"still", "fast", "tilt"}) {
    SCOPED_TRACE(sequence);
    const LensRun estimated = RunThroughLens("modelo.mdl", sequence, 45, 0, nullptr);
    const LensRun known = RunThroughLens("modelo.mdl", sequence, 45, 0, &pinhole);
    EXPECT_EQ(estimated.k1, 0.0);
    EXPECT_EQ(estimated.k2, 0.0);
    ASSERT_EQ(estimated.homographies.size(), known.homographies.size());
    for (size_t k = 0; k < known.homographies.size(); ++k)
      for (int i = 0; i < 9; ++i)
        ASSERT_EQ(estimated.homographies[k].h[i], known.homographies[k].h[i]) << "frame " << k;
  }
}

}  // namespace
