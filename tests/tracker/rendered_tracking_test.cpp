// Detection and tracking on frames rendered by the synthetic camera, checked
// against the lines where the camera's true pose puts the pattern.
#include <gtest/gtest.h>

#include <cmath>

#include "synthetic/synthetic_camera.h"
#include "tests/tracker/test_support.h"
#include "tracker/line_tracking.h"

namespace {

constexpr int kW = 320;
constexpr int kH = 240;

struct ImageLine {
  float x1, y1, x2, y2;
};

// The cross product divided by the line's length. The line counts as endless, so a point far
// beyond its ends can still be at distance 0; the two end points must differ.
float DistanceToLine(const ImageLine& l, float x, float y) {
  const float dx = l.x2 - l.x1;
  const float dy = l.y2 - l.y1;
  return std::fabs(dx * (y - l.y1) - dy * (x - l.x1)) / std::sqrt(dx * dx + dy * dy);
}

// Each test draws the pattern from a chosen pose and compares the resulting segments with the same
// pose's projection of the same lines, so scene_.lines serves as both the drawing and the ground
// truth.
class RenderedTest : public TrackerTest {
 protected:
  void SetUp() override {
    TrackerTest::SetUp();
    TrackerInit(kW, kH, SourcePath("modelo.mdl").c_str());
    ASSERT_TRUE(SegmentDetectorReady());
    scene_.lines = segmentDetector.detectorModelLines;
    frame_.assign(kW * kH * 3, 0);
    processed_.assign(kW * kH * 3, 0);
  }

  // The pattern lies in the plane z = 0 and the eye on its negative side. With a focal length of
  // 400, one model unit seen face-on from 380 units away covers 400 / 380, about 1.05 pixels. The
  // default target is the pattern's centre.
  static CameraPose Pose(float eyeX, float eyeY, float distance, float targetX = 100,
                         float targetY = 75) {
    const float eye[3] = {eyeX, eyeY, -distance};
    const float target[3] = {targetX, targetY, 0};
    return LookAtPose(400.0f, eye, target);
  }

  // Renders the pose and runs one detection frame.
  void Run(const CameraPose& pose, uint32_t frameIndex = 0) {
    // Clearing the count makes the next frame a detection frame. Without it, seven or more
    // segments left by an earlier pose would be tracked instead of searched for afresh.
    trackerState.segmentCount = 0;
    RenderSyntheticFrame(scene_, pose, kW, kH, frame_.data(), frameIndex);
    const int flags[3] = {1, 0, 0};
    const float threshold = 25.0f;
    ProcessLeftFrame(kW, kH, frame_.data(), flags, threshold, processed_.data());
  }

  // The result keeps the order of scene_.lines, so index k means the same model line in the truth
  // and in the messages.
  std::vector<ImageLine> TrueLines(const CameraPose& pose) const {
    std::vector<ImageLine> lines;
    for (const LineSegment& m : scene_.lines) {
      ImageLine l{};
      EXPECT_TRUE(ProjectModelPoint(pose, kW, kH, m.x1, m.y1, &l.x1, &l.y1));
      EXPECT_TRUE(ProjectModelPoint(pose, kW, kH, m.x2, m.y2, &l.x2, &l.y2));
      lines.push_back(l);
    }
    return lines;
  }

  // Segments of `segments` whose two end points lie within `tolerance` of `line`.
  static int SegmentsOn(const ImageLine& line, const LineSegment* segments, int count,
                        float tolerance, int* which) {
    // With several matches, which holds the last one; with none it is left alone, so callers set
    // it to -1 first. Two pieces of one broken line both count, which is how a split shows up as
    // 2.
    int found = 0;
    for (int i = 0; i < count; ++i) {
      const LineSegment& s = segments[i];
      if (DistanceToLine(line, s.x1, s.y1) <= tolerance &&
          DistanceToLine(line, s.x2, s.y2) <= tolerance) {
        ++found;
        *which = i;
      }
    }
    return found;
  }

  SyntheticScene scene_;
  std::vector<uint8_t> frame_;
  std::vector<uint8_t> processed_;
};

TEST_F(RenderedTest, EveryPatternLineIsDetectedAsOneSegmentOnTheTrueLine) {
  const CameraPose poses[] = {
      Pose(100, 75, 380),           // face-on
      Pose(150, 40, 400),           // oblique
      Pose(40, 110, 360),           // oblique the other way
      Pose(100, 75, 380, 120, 60),  // looking off-centre
  };
  for (const CameraPose& pose : poses) {
    Run(pose);
    const int n = trackerState.segmentCount;
    const std::vector<ImageLine> truth = TrueLines(pose);
    for (size_t k = 0; k < truth.size(); ++k) {
      int which = -1;
      EXPECT_EQ(SegmentsOn(truth[k], trackerState.segments, n, 1.5f, &which), 1)
          << "model line " << k << " at eye " << pose.translation[0];
      // EXPECT_EQ lets the test go on after a miss, so this keeps -1 from being used as an index.
      if (which < 0) continue;
      // The segment covers a good part of the line: crossings and steep views
      // leave cells unlabelled near its ends.
      const LineSegment& s = trackerState.segments[which];
      const float length = std::hypot(s.x2 - s.x1, s.y2 - s.y1);
      const float trueLength = std::hypot(truth[k].x2 - truth[k].x1, truth[k].y2 - truth[k].y1);
      EXPECT_GT(length, 0.4f * trueLength) << "model line " << k;
    }
  }
}

TEST_F(RenderedTest, TrackingFollowsThePatternUnderSubPixelMotion) {
  const CameraPose start = Pose(110, 70, 390);
  Run(start);
  const int n = trackerState.segmentCount;
  ASSERT_GE(n, 7);
  // The test tracks its own copy, handing each frame's result to the next. The flags are all zero
  // below, so the pipeline only prepares the edge image and TrackSegments is called by hand.
  LineSegment segments[kMaxSegments];
  std::copy(trackerState.segments, trackerState.segments + n, segments);

  // 30 frames drifting 0.4 px per frame along a slanted direction.
  CameraPose pose = start;
  // At 390 units and focal length 400, a shift of 0.975 units moves the picture by about one
  // pixel. The steps of 0.3 and 0.25 pixels combine to 0.39 a frame, or nearly 12 pixels after 30
  // frames, far more than the 1.5 pixel tolerance, so segments that stood still would fail.
  const float unitsPerPixel = 390.0f / 400.0f;
  for (int frame = 1; frame <= 30; ++frame) {
    pose.translation[0] = start.translation[0] + 0.3f * frame * unitsPerPixel;
    pose.translation[1] = start.translation[1] - 0.25f * frame * unitsPerPixel;
    RenderSyntheticFrame(scene_, pose, kW, kH, frame_.data(), frame);
    const int flags[3] = {0, 0, 0};
    ProcessLeftFrame(kW, kH, frame_.data(), flags, 25.0f, processed_.data());
    TrackSegments(trackerState.edgeImage.data(), n, segments, 2);
    const std::vector<ImageLine> truth = TrueLines(pose);
    for (size_t k = 0; k < truth.size(); ++k) {
      int which = -1;
      // ASSERT rather than EXPECT, because which is used as an index straight after.
      ASSERT_EQ(SegmentsOn(truth[k], segments, n, 1.5f, &which), 1)
          << "model line " << k << " frame " << frame;
      EXPECT_EQ(segments[which].tracked, 1) << "model line " << k << " frame " << frame;
    }
  }
}

TEST_F(RenderedTest, ALoneLineIsKeptUnderSubPixelMotionAndLostWhenMovedThreePixelsAcross) {
  // One slanted line with no other line near it, so nothing else can fall
  // into its band.
  scene_.lines = {{40, 20, 160, 130, 0}};
  CameraPose pose = Pose(100, 75, 390);
  const float unitsPerPixel = 390.0f / 400.0f;
  const ImageLine start = TrueLines(pose)[0];
  // Tracking starts from the exact projection, so no detection error enters the distances checked
  // below.
  LineSegment segment{start.x1, start.y1, start.x2, start.y2, 0};
  const int flags[3] = {0, 0, 0};
  // The line's normal in the picture, to move it across itself.
  const float length = std::hypot(start.x2 - start.x1, start.y2 - start.y1);
  // The direction turned by a quarter and scaled to length 1: a direction of (120, 110) gives
  // about (-0.68, 0.74).
  const float nx = -(start.y2 - start.y1) / length;
  const float ny = (start.x2 - start.x1) / length;
  // Offsets count from the starting pose, not from the previous frame, so the frame-to-frame
  // motion is the difference between neighbours: 0.3 up to 1.8, then 4.8 - 1.8 = 3. The segment
  // carries over from one step to the next, so the order of the values matters.
  for (float across : {0.3f, 0.6f, 0.9f, 1.2f, 1.5f, 1.8f, 4.8f}) {
    CameraPose moved = pose;
    moved.translation[0] -= across * nx * unitsPerPixel;
    moved.translation[1] -= across * ny * unitsPerPixel;
    RenderSyntheticFrame(scene_, moved, kW, kH, frame_.data());
    ProcessLeftFrame(kW, kH, frame_.data(), flags, 25.0f, processed_.data());
    // TrackSegments updates the segment in place, so the old position is saved for the lost case.
    const LineSegment before = segment;
    TrackSegments(trackerState.edgeImage.data(), 1, &segment, 2);
    const ImageLine truth = TrueLines(moved)[0];
    if (across < 4.0f) {
      // 0.3 px a frame: found, and on the moved line.
      ASSERT_EQ(segment.tracked, 1) << across;
      // From 1.2 pixels on, a segment still at its starting place would break this limit. The ends
      // may slide along the line unnoticed, since only the distance across it is measured.
      EXPECT_LE(DistanceToLine(truth, segment.x1, segment.y1), 1.0f) << across;
      EXPECT_LE(DistanceToLine(truth, segment.x2, segment.y2), 1.0f) << across;
    } else {
      // The last step is 3 px: lost, left where it was.
      EXPECT_EQ(segment.tracked, 0);
      // Exact equality is meant: a lost segment keeps its coordinates unchanged, not merely close.
      EXPECT_EQ(segment.x1, before.x1);
      EXPECT_EQ(segment.y2, before.y2);
    }
  }
}

TEST_F(RenderedTest, ClutterAddsSegmentsButThePatternLinesStillComeOutWhole) {
  scene_.clutter = MakeClutter(30, kW, kH, 5);
  // The paper reaches 15 units past the 200 x 150 pattern on every side. From about 420 units away
  // it covers roughly 219 x 171 pixels, which leaves room around it in the frame.
  scene_.paperMinX = -15;
  scene_.paperMinY = -15;
  scene_.paperMaxX = 215;
  scene_.paperMaxY = 165;
  scene_.noiseSigma = 2.0f;
  scene_.blurSigma = 0.6f;
  const CameraPose pose = Pose(120, 60, 420);
  Run(pose);
  const std::vector<ImageLine> truth = TrueLines(pose);
  // Shows that the clutter really produced extra segments; otherwise the checks below would say
  // nothing about it.
  EXPECT_GT(trackerState.segmentCount, static_cast<int>(truth.size()));
  for (size_t k = 0; k < truth.size(); ++k) {
    int which = -1;
    // Exactly one match also rules out a clutter segment lying along a pattern line, as well as a
    // line that is missing or broken in two.
    EXPECT_EQ(SegmentsOn(truth[k], trackerState.segments, trackerState.segmentCount, 1.5f, &which),
              1)
        << "model line " << k;
  }
}

}  // namespace
