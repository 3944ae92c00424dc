// The robust lock's stages on small hand-checkable fixtures and on frames
// rendered with a known camera: the double-precision homography tools, the
// motion prediction, the edge search along the normals, the refinement, the
// verification with its absence lines, the candidate labellings and the lock
// state the pipeline reports.
#include "tracker/robust_lock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "geometry/dense_solve.h"
#include "geometry/plane_homography.h"
#include "synthetic/synthetic_camera.h"
#include "tests/tracker/test_support.h"
#include "tracker/candidate_labellings.h"
#include "tracker/edge_image.h"
#include "tracker/edge_samples.h"
#include "tracker/gray_image.h"
#include "tracker/homography_refinement.h"
#include "tracker/junction_filter.h"
#include "tracker/lock_status.h"
#include "tracker/lock_verification.h"
#include "tracker/motion_prediction.h"

namespace {

constexpr int kW = 320;
constexpr int kH = 240;

PlaneHomography Translation(double x, double y) {
  return PlaneHomography{{1, 0, x, 0, 1, y, 0, 0, 1}};
}

// The plane-to-picture homography of a synthetic camera: K [r1 r2 T].
PlaneHomography TrueHomography(const CameraPose& pose) {
  const float* r = pose.rotation;
  const float* t = pose.translation;
  const double f = pose.focal, cx = kW / 2, cy = kH / 2;
  return PlaneHomography{{f * r[0] + cx * r[6], f * r[1] + cx * r[7], f * t[0] + cx * t[2],
                          f * r[3] + cy * r[6], f * r[4] + cy * r[7], f * t[1] + cy * t[2], r[6],
                          r[7], t[2]}};
}

// Largest distance between the images of the model's box corners and centre.
double Disagreement(const PlaneHomography& a, const PlaneHomography& b) {
  const double points[5][2] = {{0, 0}, {200, 0}, {200, 150}, {0, 150}, {100, 75}};
  double worst = 0;
  for (const auto& p : points) {
    double ax, ay, bx, by;
    if (!MapPlanePoint(a, p[0], p[1], &ax, &ay) || !MapPlanePoint(b, p[0], p[1], &bx, &by))
      return HUGE_VAL;
    worst = std::max(worst, std::hypot(ax - bx, ay - by));
  }
  return worst;
}

TEST(DenseSolve, SolvesAndRefusesSingularSystems) {
  double a[kMaxDenseUnknowns][kMaxDenseUnknowns] = {{0, 2, 1}, {1, 1, 1}, {2, 1, 0}};
  double b[kMaxDenseUnknowns] = {7, 6, 4};  // x = (1, 2, 3): needs a row swap first
  ASSERT_TRUE(SolveDense(3, a, b));
  EXPECT_NEAR(b[0], 1, 1e-12);
  EXPECT_NEAR(b[1], 2, 1e-12);
  EXPECT_NEAR(b[2], 3, 1e-12);

  double s[kMaxDenseUnknowns][kMaxDenseUnknowns] = {{1, 2}, {2, 4}};
  double c[kMaxDenseUnknowns] = {1, 2};
  EXPECT_FALSE(SolveDense(2, s, c));
  double n[kMaxDenseUnknowns][kMaxDenseUnknowns] = {{NAN}};
  double d[kMaxDenseUnknowns] = {1};
  EXPECT_FALSE(SolveDense(1, n, d));
}

TEST(PlaneHomographyTools, FitRecoversAPerspectiveMappingAndRejectsDegenerateSets) {
  const PlaneHomography truth{{1.9, 0.2, 40, -0.1, 1.7, 25, 0.0008, -0.0011, 1.05}};
  const double model[12] = {0, 0, 200, 0, 200, 150, 0, 150, 60, 90, 130, 100};
  double image[12];
  for (int i = 0; i < 6; ++i)
    ASSERT_TRUE(
        MapPlanePoint(truth, model[2 * i], model[2 * i + 1], &image[2 * i], &image[2 * i + 1]));
  PlaneHomography fitted;
  ASSERT_TRUE(FitPlaneHomography(6, model, image, &fitted));
  EXPECT_LT(Disagreement(fitted, truth), 1e-9);

  // Inverse and product: the round trip is the identity.
  PlaneHomography inverse;
  ASSERT_TRUE(InvertHomography(truth, &inverse));
  EXPECT_LT(Disagreement(MultiplyHomographies(inverse, truth), PlaneHomography{}), 1e-9);
  // Scaling to w = 1 somewhere leaves the mapping as it was.
  PlaneHomography scaled = truth;
  ASSERT_TRUE(NormalizeHomographyAt(&scaled, 100, 75));
  EXPECT_NEAR(scaled.h[6] * 100 + scaled.h[7] * 75 + scaled.h[8], 1.0, 1e-12);
  EXPECT_LT(Disagreement(scaled, truth), 1e-9);

  EXPECT_FALSE(FitPlaneHomography(3, model, image, &fitted));
  const double line[8] = {0, 0, 1, 1, 2, 2, 3, 3};  // all on one line
  EXPECT_FALSE(FitPlaneHomography(4, line, line, &fitted));
}

TEST(MotionPredictionTest, ExtrapolatesConstantVelocityAndWidensTheBandWithSpeed) {
  const double points[4] = {0, 0, 200, 150};
  // Moving 3 px right and 4 px up a frame: 5 px, so the band is 4 + 0.8 x 5.
  const PlaneHomography previous = Translation(10, 20);
  const PlaneHomography current = Translation(13, 24);
  const MotionPrediction p = PredictMotion(current, &previous, points, 2);
  EXPECT_LT(Disagreement(p.predicted, Translation(16, 28)), 1e-9);
  EXPECT_DOUBLE_EQ(p.speed, 5.0);
  EXPECT_DOUBLE_EQ(p.searchRange, 8.0);
  // Fast motion: the band stops at 14 px.
  const PlaneHomography far = Translation(40, 20);
  EXPECT_DOUBLE_EQ(PredictMotion(far, &previous, points, 2).searchRange, 14.0);
  // No motion known yet: stay, and look 8 px either side.
  const MotionPrediction first = PredictMotion(current, nullptr, points, 2);
  EXPECT_LT(Disagreement(first.predicted, current), 1e-12);
  EXPECT_DOUBLE_EQ(first.searchRange, 8.0);
}

// An inverted grey picture (ink bright) with horizontal bands: row y gets
// the level given for it, every other row 0.
std::vector<uint8_t> BandPicture(const std::vector<std::pair<int, uint8_t>>& rows) {
  std::vector<uint8_t> gray(kW * kH, 0);
  for (const auto& [y, level] : rows)
    std::fill(gray.begin() + y * kW, gray.begin() + (y + 1) * kW, level);
  return gray;
}

// The ridge measure on those rows: G = 4 x level (smoothing along the row),
// R(y) = 2 min(G(y) - G(y - 2), G(y) - G(y + 2)).
TEST(EdgeSearch, FindsTheNearestRidgeWithinTheBandToASubPixel) {
  // One horizontal model line from (0, 0) to (200, 0), seen shifted to row 53.
  const LineSegment line{0, 0, 200, 0};
  const PlaneHomography g = Translation(60, 53);
  struct Case {
    const char* what;
    std::vector<std::pair<int, uint8_t>> rows;
    double range;
    bool found;
    double y;
  };
  const Case cases[] = {
      // R = -240, 320, -240 around row 50.
      {"symmetric ridge 3 px away", {{49, 10}, {50, 40}, {51, 10}}, 5, true, 50.0},
      // R = 80, 320, -80: the parabola's top is 1/8 px towards row 49.
      {"lopsided ridge", {{49, 20}, {50, 40}, {51, 10}}, 5, true, 49.875},
      // R = 480 at row 47 (6 px away) and 400 at row 56 (3 px away).
      {"the nearer of two",
       {{46, 30}, {47, 60}, {48, 30}, {55, 20}, {56, 50}, {57, 20}},
       8,
       true,
       56.0},
      // R = 96 at row 56: less than half the 480 of row 47.
      {"a faint ridge loses to a strong one",
       {{46, 30}, {47, 60}, {48, 30}, {56, 12}},
       8,
       true,
       47.0},
      {"beyond the band", {{59, 10}, {60, 40}, {61, 10}}, 5, false, 0},
      {"a plateau is found at its middle", {{50, 40}, {51, 40}}, 5, true, 50.5},
      // Dark from row 50 on: a step, dark on one side only.
      {"a step is no line",
       {{50, 100},
        {51, 100},
        {52, 100},
        {53, 100},
        {54, 100},
        {55, 100},
        {56, 100},
        {57, 100},
        {58, 100},
        {59, 100},
        {60, 100}},
       5,
       false,
       0},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> gray = BandPicture(c.rows);
    EdgeSampleSet set;
    SamplePlacement placement;
    placement.spacing = 20;
    PlaceEdgeSamples(g, &line, 1, 0, &line, 1, kW, kH, placement, &set);
    ASSERT_EQ(set.count, 10) << c.what;
    SearchEdgesAlongNormals(gray.data(), kW, kH, c.range, &set);
    for (int i = 0; i < set.count; ++i) {
      const EdgeSample& e = set.samples[i];
      ASSERT_EQ(e.found, c.found) << c.what;
      EXPECT_TRUE(e.alongColumn);
      EXPECT_EQ(e.y, 53);
      if (c.found) {
        EXPECT_NEAR(e.edgeY, c.y, 1e-9) << c.what;
        EXPECT_EQ(e.edgeX, e.x) << c.what;
      }
    }
  }
}

TEST(EdgeSearch, LeavesOutSamplesNearCrossingsAndOutsideThePicture) {
  // A cross of a horizontal and a vertical line meeting at (100, 0), and a
  // vertical line that stops 30 units short of the horizontal one.
  const LineSegment lines[3] = {{0, 0, 200, 0}, {100, -50, 100, 50}, {160, 30, 160, 80}};
  const PlaneHomography g = Translation(60, 100);
  EdgeSampleSet set;
  SamplePlacement placement;
  placement.spacing = 5;
  placement.clearance = 5;
  PlaceEdgeSamples(g, lines, 1, 0, lines, 3, kW, kH, placement, &set);
  ASSERT_GT(set.count, 30);
  bool nearFarEnd = false;
  for (int i = 0; i < set.count; ++i) {
    const double x = set.samples[i].modelX;
    EXPECT_GE(std::fabs(x - 100), 5.0 - 1e-9) << "sample at " << x;
    nearFarEnd |= std::fabs(x - 160) < 3;
  }
  EXPECT_TRUE(nearFarEnd) << "a line that does not reach this one is no crossing";

  // Shifted so that the line's left part leaves the picture.
  EdgeSampleSet shifted;
  PlaceEdgeSamples(Translation(-100, 100), lines, 1, 0, lines, 1, kW, kH, placement, &shifted);
  EXPECT_GT(shifted.outside, 0);
  for (int i = 0; i < shifted.count; ++i)
    EXPECT_GE(shifted.samples[i].x, placement.border);
}

TEST(JunctionFilter, KeepsSegmentsThatMeetAnother) {
  const LineSegment segments[] = {
      {10, 10, 100, 10},     // 0: meets 1 at its corner
      {10, 14, 10, 80},      // 1: starts 4 px short of 0: within reach
      {50, 30, 50, 100},     // 2: 20 px short of 0, crosses 3
      {30, 60, 90, 60},      // 3: crosses 2
      {120, 20, 200, 22},    // 4: runs beside 5, crosses nothing
      {120, 30, 200, 32},    // 5
      {150, 100, 300, 110},  // 6: alone
  };
  LineSegment kept[7];
  const int n = KeepJoinedSegments(segments, 7, 8.0, kept);
  ASSERT_EQ(n, 4);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(kept[i].x1, segments[i].x1) << i;
  // A pattern whose every line meets another, and one with a loose line.
  const LineSegment model[7] = {{0, 0, 200, 0},    {0, 150, 200, 150}, {0, 90, 100, 90},
                                {0, 0, 0, 150},    {60, 0, 60, 150},   {130, 100, 130, 150},
                                {200, 0, 200, 150}};
  EXPECT_TRUE(EveryLineMeetsAnother(model, 7, 0.2));
  LineSegment loose[7];
  std::copy(model, model + 7, loose);
  loose[5] = {130, 100, 130, 140};  // no longer reaches the top line
  EXPECT_FALSE(EveryLineMeetsAnother(loose, 7, 0.2));
}

TEST(AbsenceLinesTest, DefaultModelHasTwoContinuationsAndFiveMidLines) {
  const LineSegment model[7] = {{0, 0, 200, 0},    {0, 150, 200, 150}, {0, 90, 100, 90},
                                {0, 0, 0, 150},    {60, 0, 60, 150},   {130, 100, 130, 150},
                                {200, 0, 200, 150}};
  AbsenceLines absence;
  BuildAbsenceLines(model, 7, &absence);
  const LineSegment expected[] = {{100, 90, 200, 90},   // line 2 stops at 100
                                  {130, 0, 130, 100},   // line 5 starts at 100
                                  {0, 45, 200, 45},     // between y 0 and 90
                                  {0, 120, 200, 120},   // between 90 and 150
                                  {30, 0, 30, 150},     // between x 0 and 60
                                  {95, 0, 95, 150},     // between 60 and 130
                                  {165, 0, 165, 150}};  // between 130 and 200
  ASSERT_EQ(absence.count, 7);
  for (int i = 0; i < 7; ++i) {
    EXPECT_FLOAT_EQ(absence.lines[i].x1, expected[i].x1) << i;
    EXPECT_FLOAT_EQ(absence.lines[i].y1, expected[i].y1) << i;
    EXPECT_FLOAT_EQ(absence.lines[i].x2, expected[i].x2) << i;
    EXPECT_FLOAT_EQ(absence.lines[i].y2, expected[i].y2) << i;
  }
}

// Stages on frames rendered with a known camera.
class RenderedStagesTest : public TrackerTest {
 protected:
  void SetUp() override {
    TrackerTest::SetUp();
    TrackerInit(kW, kH, SourcePath("modelo.mdl").c_str());
    ASSERT_TRUE(SegmentDetectorReady());
    scene_.lines = segmentDetector.detectorModelLines;
    scene_.blurSigma = 0.5f;
    scene_.noiseSigma = 1.5f;
    const float eye[3] = {130, 40, -380};
    const float target[3] = {100, 75, 0};
    pose_ = LookAtPose(400.0f, eye, target);
    truth_ = TrueHomography(pose_);
    BuildAbsenceLines(trackerState.modelLines, trackerState.modelLineCount, &absence_);
  }

  // Renders the scene and computes the edge picture (threshold 25).
  void Render() {
    std::vector<uint8_t> rgb(kW * kH * 3);
    RenderSyntheticFrame(scene_, pose_, kW, kH, rgb.data(), 3);
    ComputeGrayImage(trackerState.grayImage.data(), rgb.data(), kW, kH);
    ComputeEdgeImage(trackerState.grayImage.data(), 25, trackerState.edgeImage.data());
  }

  LockVerification Verify(const PlaneHomography& g) {
    return VerifyLock(g, trackerState.grayImage.data(), kW, kH, trackerState.modelLines,
                      trackerState.modelLineCount, absence_, -1, nullptr, &scratch_);
  }

  SyntheticScene scene_;
  CameraPose pose_;
  PlaneHomography truth_;
  AbsenceLines absence_;
  EdgeSampleSet scratch_;
};

TEST_F(RenderedStagesTest, RefinementPullsAShiftedPoseOntoThePattern) {
  Render();
  // Start 5 px off to the right and 3 px down, slightly rotated.
  const double a = 0.02;
  const PlaneHomography nudge{{std::cos(a), -std::sin(a), 5, std::sin(a), std::cos(a), 3, 0, 0, 1}};
  PlaneHomography g = MultiplyHomographies(nudge, truth_);
  ASSERT_GT(Disagreement(g, truth_), 5.0);
  for (const double range : {8.0, 2.0}) {
    EdgeSampleSet set;
    SamplePlacement placement;
    placement.clearance = std::min(range, 6.0) + 2;
    PlaceEdgeSamples(g, trackerState.modelLines, 7, 0, trackerState.modelLines, 7, kW, kH,
                     placement, &set);
    SearchEdgesAlongNormals(trackerState.grayImage.data(), kW, kH, range, &set);
    RefinementResult result;
    const auto work = std::make_unique<RefinementWork>();
    ASSERT_TRUE(RefineHomography(set, 100, 75, 100, 3, work.get(), &g, &result));
    EXPECT_GT(result.inliers, 100);
  }
  EXPECT_LT(Disagreement(g, truth_), 0.2);
  EXPECT_TRUE(Verify(g).accepted);
}

TEST_F(RenderedStagesTest, VerificationAcceptsThePatternOnlyWhereItIs) {
  Render();
  const LockVerification onPattern = Verify(truth_);
  EXPECT_TRUE(onPattern.accepted);
  EXPECT_GT(onPattern.support, 0.9f);
  EXPECT_EQ(onPattern.weakLines, 0);
  EXPECT_LT(onPattern.absence, 0.05f);
  EXPECT_GT(onPattern.quality, 0.85f);

  // Half a line spacing off, the model lies on blank paper.
  const LockVerification shifted = Verify(MultiplyHomographies(Translation(0, 12), truth_));
  EXPECT_FALSE(shifted.accepted);
  EXPECT_LT(shifted.support, 0.5f);

  // Blank paper: nothing under the lines.
  scene_.lines.clear();
  Render();
  EXPECT_FALSE(Verify(truth_).accepted);
}

TEST_F(RenderedStagesTest, AFullGridIsNotThePattern) {
  // The decoy: the model's three horizontal and four vertical lines drawn
  // right across the sheet, at the model's own places. Every model line is
  // on ink, but so are the continuations of lines 2 and 5.
  scene_.lines = {{0, 0, 200, 0},   {0, 90, 200, 90},   {0, 150, 200, 150}, {0, 0, 0, 150},
                  {60, 0, 60, 150}, {130, 0, 130, 150}, {200, 0, 200, 150}};
  Render();
  const LockVerification v = Verify(truth_);
  EXPECT_GT(v.support, 0.9f);
  EXPECT_GT(v.absence, 0.8f);
  EXPECT_FALSE(v.accepted);
}

TEST(LabellingVariants, LeaveOutOneOrTwoLines) {
  Labelling l;
  for (int k = 0; k < 4; ++k)
    l.lines[l.count++].modelLine = 10 + k;
  Labelling out[16];
  ASSERT_EQ(LeaveOutVariants(l, false, out, 16), 4);
  ASSERT_EQ(LeaveOutVariants(l, true, out, 16), 4 + 6);
  // Without line 0, ..., then without the pairs (0, 1), (0, 2), ...
  const std::vector<std::vector<int>> expected = {
      {11, 12, 13}, {10, 12, 13}, {10, 11, 13}, {10, 11, 12}, {12, 13},
      {11, 13},     {11, 12},     {10, 13},     {10, 12},     {10, 11}};
  for (size_t v = 0; v < expected.size(); ++v) {
    std::vector<int> lines;
    for (int k = 0; k < out[v].count; ++k)
      lines.push_back(out[v].lines[k].modelLine);
    EXPECT_EQ(lines, expected[v]) << "variant " << v;
  }
  EXPECT_EQ(LeaveOutVariants(l, true, out, 3), 3);  // stops at the capacity
}

TEST_F(RenderedStagesTest, TheLongestLabellingFixesTheHomographyFromItsCorners) {
  scene_.clutter = MakeClutter(12, kW, kH, 5);
  Render();
  const int n = DetectSegments(trackerState.edgeImage.data(), 20.0f, trackerState.segments, 1.0f);
  ASSERT_GE(n, 7);
  Labelling longest;
  ASSERT_TRUE(
      LongestLabelling(trackerState.segments, n, trackerState.segmentLabels.data(), &longest));
  EXPECT_EQ(longest.count, 7);
  PlaneHomography g;
  const auto work = std::make_unique<CornerWork>();
  ASSERT_TRUE(LabellingHomography(longest, trackerState.modelLines, 7, kW, kH, work.get(), &g));
  EXPECT_LT(Disagreement(g, truth_), 2.0);
  // Two horizontal lines alone have no corner.
  Labelling two;
  two.count = 2;
  two.lines[0] = longest.lines[0];
  two.lines[1] = longest.lines[1];
  EXPECT_FALSE(LabellingHomography(two, trackerState.modelLines, 7, kW, kH, work.get(), &g));
}

// The lock state the pipeline reports, in the exact mode: searching until
// the first accepted frame, locked while frames are accepted, lost after.
TEST_F(RenderedStagesTest, LockStateFollowsTheExactLock) {
  SetTrackingMode(TrackingMode::kExact);
  std::vector<uint8_t> rgb(kW * kH * 3), processed(kW * kH * 3);
  RenderSyntheticFrame(scene_, pose_, kW, kH, rgb.data(), 1);
  std::vector<uint8_t> blank(kW * kH * 3, 235);
  const int flags[3] = {1, 0, 0};
  const float threshold = 25;
  const struct {
    const std::vector<uint8_t>* frame;
    LockState state;
    bool accepted;
  } steps[] = {
      {&rgb, LockState::kSearching, false},  // detection frame
      {&rgb, LockState::kLocked, true},      // tracking frame
      {&rgb, LockState::kLocked, true},     {&blank, LockState::kLost, false},
      {&blank, LockState::kLost, false},    {&rgb, LockState::kLost, false},  // detection again
      {&rgb, LockState::kLocked, true},
  };
  int step = 0;
  for (const auto& s : steps) {
    ProcessLeftFrame(kW, kH, s.frame->data(), flags, threshold, processed.data());
    EXPECT_EQ(CurrentLockStatus().state, s.state) << "step " << step;
    EXPECT_EQ(CurrentLockStatus().accepted, s.accepted) << "step " << step;
    ++step;
  }
  // Switching the mode starts afresh.
  SetTrackingMode(TrackingMode::kRobust);
  EXPECT_EQ(CurrentLockStatus().state, LockState::kSearching);
  EXPECT_EQ(trackerState.segmentCount, 0);
  // The robust lock finds the pattern in the first frame and accepts it
  // when the second confirms it.
  ProcessLeftFrame(kW, kH, rgb.data(), flags, threshold, processed.data());
  EXPECT_EQ(CurrentLockStatus().state, LockState::kSearching);
  EXPECT_TRUE(RobustCandidateWaiting());
  ProcessLeftFrame(kW, kH, rgb.data(), flags, threshold, processed.data());
  EXPECT_EQ(CurrentLockStatus().state, LockState::kLocked);
  EXPECT_GT(CurrentLockStatus().quality, 0.85f);
  EXPECT_LT(Disagreement(ToPlaneHomography(trackerState.homography), truth_), 0.3);
  ProcessLeftFrame(kW, kH, blank.data(), flags, threshold, processed.data());
  EXPECT_EQ(CurrentLockStatus().state, LockState::kLost);
  EXPECT_FALSE(CurrentLockStatus().accepted);
  SetTrackingMode(TrackingMode::kExact);
}

}  // namespace
