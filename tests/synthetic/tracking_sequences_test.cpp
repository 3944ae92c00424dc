// The tracking sequences and what they are drawn with: the synthetic
// camera's desk layers, motion blur and decoy grid, the JPEG round trip, the
// sequences' truth (the pattern where the true camera puts it, in view in
// every frame, at the promised speeds), and the look-alike scenes.
#include "synthetic/tracking_sequences.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "geometry/line_model.h"
#include "media/jpeg_writer.h"
#include "synthetic/demo_camera.h"
#include "synthetic/lookalike_scenes.h"
#include "synthetic/synthetic_camera.h"

namespace {

// Turns segment models, scenes and sequence names into two kinds of evidence: RGB buffers and
// camera poses. Model loads the segments, Render or RenderSequenceFrame fills a kW by kH buffer,
// and the tests compare whole buffers or read single pixels through Grey and DarkestAround. Motion
// is judged without pixels: CornerTracks projects the pattern's bounding corners through
// SequencePose, and the speed and width tests measure the resulting tracks. The ink test joins the
// two paths by projecting InkedCorners with the pose returned by the render and looking at the
// picture there. The tests share constants and helpers but no mutable state, so they can run in
// any order.
constexpr int kW = kSequenceWidth;
constexpr int kH = kSequenceHeight;

// The reader writes into storage sized for kMaxSegments, which is then cut down to the count it
// returns. A count of zero or less is recorded as a test failure, yet the function still returns,
// with an empty vector.
std::vector<LineSegment> Model(const std::string& relative) {
  std::vector<LineSegment> lines(kMaxSegments);
  const int count =
      ReadLineModel((std::string(VISTARO_SOURCE_DIR) + "/" + relative).c_str(), lines.data());
  EXPECT_GT(count, 0) << relative;
  // A negative count passed straight to resize would convert to an enormous unsigned size, hence
  // the floor at zero.
  lines.resize(std::max(count, 0));
  return lines;
}

// Tests that loop over both models check properties that must not depend on one particular
// pattern. The paths are relative to the source directory, as Model expects.
const char* const kModels[] = {"modelo.mdl", "models/nine_lines.mdl"};

// The hash depends on byte order as well as content, and the multiplication wraps modulo 2^64 by
// design of unsigned arithmetic. The checksums in DefaultFramesAreUnchanged hold for exactly these
// two constants, so changing either means recomputing them all.
uint64_t Fnv1a(const std::vector<uint8_t>& bytes) {
  uint64_t h = 1469598103934665603ull;
  for (const uint8_t b : bytes) {
    h ^= b;
    h *= 1099511628211ull;
  }
  return h;
}

// Reads the first of the pixel's three bytes, so it stands for the pixel's grey level where the
// channels agree. The buffer must be kW pixels wide, and x and y are not range checked here.
int Grey(const std::vector<uint8_t>& rgb, int x, int y) {
  return rgb[(static_cast<size_t>(y) * kW + x) * 3];
}

// The darkest of the four pixels around a float position.
int DarkestAround(const std::vector<uint8_t>& rgb, float x, float y) {
  // The upper limit is kW - 2 rather than kW - 1 because column x0 + 1 is read too. A position of
  // 12.7 looks at columns 12 and 13; one left of the picture falls back to columns 0 and 1.
  const int x0 = std::clamp(static_cast<int>(std::floor(x)), 0, kW - 2);
  const int y0 = std::clamp(static_cast<int>(std::floor(y)), 0, kH - 2);
  return std::min(
      {Grey(rgb, x0, y0), Grey(rgb, x0 + 1, y0), Grey(rgb, x0, y0 + 1), Grey(rgb, x0 + 1, y0 + 1)});
}

// Camera straight above the plane with focal length = distance: model (X, Y)
// lands on pixel (X, Y).
CameraPose PixelForUnitPose() {
  // Equal focal length and depth give a scale of one, and the translation cancels the offset to
  // the picture centre: X = 170 becomes 400 * (170 - kW / 2) / 400 + kW / 2 = 170. Tests using
  // this pose can therefore state expected pixels directly in model units.
  CameraPose pose;
  pose.focal = 400;
  pose.translation[0] = -kW / 2;
  pose.translation[1] = -kH / 2;
  pose.translation[2] = 400;
  return pose;
}

// The frame number is handed on to the renderer, so two renders meant to be compared must pass the
// same one. It matters where the scene has noise, as in MotionBlurTest.
std::vector<uint8_t> Render(const SyntheticScene& scene, const CameraPose& pose,
                            uint32_t frame = 0) {
  std::vector<uint8_t> rgb(kW * kH * 3);
  RenderSyntheticFrame(scene, pose, kW, kH, rgb.data(), frame);
  return rgb;
}

// The comparison is on a checksum of all bytes, so a deliberate change to the default drawing also
// fails here and needs new values.
TEST(DeskLayersTest, DefaultFramesAreUnchanged) {
  // Checksums of frames rendered before the desk layers, motion blur and
  // occluders existed: scenes that use none of them render as they did.
  const std::vector<LineSegment> lines = Model("modelo.mdl");
  struct Case {
    long long frame;
    bool clutter;
    uint64_t checksum;
  };
  const Case cases[] = {
      {0, false, 0x638512fe31c998d6ull},
      {17, false, 0x207c50b87b1e1055ull},
      {150, false, 0x27445921ccc59700ull},
      {40, true, 0x26f8ecc3ad3eeb7eull},
  };
  for (const Case& c : cases) {
    SyntheticScene scene = DemoScene(lines);
    // The clutter case also switches on a gradient and a non-default ink level, so one checksum
    // covers those options together.
    if (c.clutter) {
      scene.clutter = MakeClutter(30, kW, kH, 5);
      scene.gradientX = 0.6f;
      scene.gradientY = -0.3f;
      scene.inkLevel = 120;
    }
    // The case's frame number serves twice: it picks the moment on the camera path and is the
    // number given to the renderer.
    const auto rgb = Render(scene, DemoCameraPose(c.frame, kW), static_cast<uint32_t>(c.frame));
    EXPECT_EQ(Fnv1a(rgb), c.checksum) << "frame " << c.frame;
  }
}

TEST(DeskLayersTest, LayersThatShowNothingLeaveTheFrameAsThePlainRendererDrawsIt) {
  // An occluder outside the picture and a sheet hidden under the paper send
  // the frame through the layered renderer; its pixel bounds must be as
  // exact as the plain renderer's, on ink, paper edges, clutter and horizon.
  const std::vector<LineSegment> lines = Model("modelo.mdl");
  for (const long long frame : {0LL, 90LL, 200LL}) {
    SyntheticScene plain = DemoScene(lines);
    plain.clutter = MakeClutter(25, kW, kH, static_cast<uint32_t>(frame));
    // The pattern spans 0 to 200 in X, so these limits put the paper's edges just 5 and 10 units
    // outside it, which brings edges and ink close together in the picture.
    plain.paperMinX = -5;
    plain.paperMaxX = 210;
    SyntheticScene layered = plain;
    // All its coordinates are negative, so it covers no pixel, yet the occluder list is no longer
    // empty.
    ClutterItem outside;
    outside.x1 = -60;
    outside.y1 = -60;
    outside.x2 = -20;
    outside.y2 = -30;
    layered.occluders.push_back(outside);
    DeskItem hidden;
    hidden.shape = DeskShape::kPolygon;
    hidden.points = {{10, 10}, {60, 14}, {40, 70}};
    // Ruling the hidden sheet gives the layered renderer rules to keep out of sight as well, not
    // just a flat shape.
    hidden.ruleSpacing = 5;
    layered.deskItems.push_back(hidden);
    const CameraPose pose = DemoCameraPose(frame, kW);
    // Both renders use frame number 3, so a difference can come from the layers alone.
    EXPECT_EQ(Render(plain, pose, 3), Render(layered, pose, 3)) << "frame " << frame;
  }
  // Looking along the plane: the horizon crosses the picture.
  SyntheticScene plain = DemoScene(lines);
  // A sheet 4000 units across reaches far into the distance, so paper rather than desk fills much
  // of the view towards the horizon.
  plain.paperMinX = plain.paperMinY = -2000;
  plain.paperMaxX = plain.paperMaxY = 2000;
  SyntheticScene layered = plain;
  // The stroke starts at X = 5000 while the paper ends at 2000, so it must leave no trace even
  // though the scene now has a paper mark.
  layered.paperMarks.push_back({DeskShape::kStroke, {{5000, 0}, {5001, 0}}});
  // The eye is 60 units off the plane and its target 600 units further along it, so the line of
  // sight meets the paper at about 5.7 degrees.
  const float eye[3] = {100, -400, -60};
  const float target[3] = {100, 200, 0};
  const CameraPose grazing = LookAtPose(400, eye, target);
  EXPECT_EQ(Render(plain, grazing), Render(layered, grazing));
}

// PixelForUnitPose makes scene units equal pixels, so the shapes' coordinates and the probe points
// below can be compared directly. The probes sit where two layers overlap, or just beside an
// overlap to show the lower layer on its own.
TEST(DeskLayersTest, EachLayerCoversTheOnesBelowIt) {
  SyntheticScene scene;
  scene.paperMinX = 100;
  scene.paperMinY = 60;
  scene.paperMaxX = 220;
  scene.paperMaxY = 180;
  scene.lineWidth = 3;
  scene.lines = {{160, 70, 160, 170, 0}};
  DeskItem sheet;
  sheet.shape = DeskShape::kPolygon;
  // This sheet overlaps the paper in X 100 to 140 and Y 60 to 100. The probe at 120, 80 lies in
  // that overlap and the one at 50, 50 outside it.
  sheet.points = {{20, 20}, {140, 20}, {140, 100}, {20, 100}};
  sheet.level = 200;
  DeskItem ruled;
  ruled.shape = DeskShape::kPolygon;
  ruled.points = {{240, 20}, {310, 20}, {310, 220}, {240, 220}};  // ruled along the first edge
  ruled.level = 228;
  // With a first edge at Y = 20 and a spacing of 10, rules fall at Y = 30, 40 and so on. Being 2
  // wide, they leave Y = 35 and Y = 22 clear.
  ruled.ruleSpacing = 10;
  ruled.ruleWidth = 2;
  ruled.ruleLevel = 120;
  DeskItem cable;
  // The run along Y = 130 passes over bare desk, under the paper and across the ruled sheet, which
  // gives one probe for each.
  cable.points = {{60, 130}, {260, 130}};
  cable.width = 4;
  cable.level = 40;
  // The order matters: the cable comes after the ruled sheet and is expected on top of it, while
  // the paper covers desk items wherever they stand in the list.
  scene.deskItems = {sheet, ruled, cable};
  DeskItem pen;
  pen.points = {{140, 150}, {180, 150}};
  pen.width = 3;
  pen.level = 90;
  scene.paperMarks = {pen};
  ClutterItem hand;
  hand.filled = true;
  // The hand spans X 200 to 230 and the paper ends at 220, so probes at 215 and 225 see it above
  // both paper and desk.
  hand.x1 = 200;
  hand.y1 = 160;
  hand.x2 = 230;
  hand.y2 = 175;
  hand.level = 180;
  scene.occluders = {hand};
  const auto rgb = Render(scene, PixelForUnitPose());

  struct Case {
    int x, y, level;
    const char* what;
  };
  // The levels for desk, paper and printed ink (150, 235 and 25) are the scene's defaults, since
  // the test sets none of them. Changing those defaults means changing this table.
  const Case cases[] = {
      {50, 200, 150, "desk"},
      {50, 50, 200, "sheet"},
      {120, 80, 235, "sheet under the paper"},
      {80, 130, 40, "cable over the desk"},
      {150, 130, 235, "cable under the paper"},
      {250, 130, 40, "cable over the ruled sheet"},
      {275, 30, 120, "the first rule, a spacing in from the first edge"},
      {275, 40, 120, "the second rule"},
      {275, 35, 228, "between two rules"},
      {275, 22, 228, "no rule along the first edge itself"},
      {160, 100, 25, "printed line"},
      {160, 150, 90, "pen stroke over the printed line"},
      {150, 150, 90, "pen stroke on the paper"},
      {215, 170, 180, "hand over the paper"},
      {225, 165, 180, "hand over the desk"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Grey(rgb, c.x, c.y), c.level) << c.what << " at " << c.x << ", " << c.y;
}

TEST(MotionBlurTest, IsTheMeanOfTheSharpFramesAlongThePath) {
  SyntheticScene scene;
  scene.lines = {{160, 20, 160, 220, 0}};
  scene.lineWidth = 4;
  scene.paperMinX = scene.paperMinY = -1000;
  scene.paperMaxX = scene.paperMaxY = 1000;
  // Noise is on for the single-pose comparison so that it also proves the frame number reaches the
  // noise unchanged.
  scene.noiseSigma = 1.5f;
  const CameraPose still = PixelForUnitPose();
  std::vector<uint8_t> blurred(kW * kH * 3);
  // One sub-frame: the sharp frame, noise included.
  RenderMotionBlurredFrame(scene, {still}, kW, kH, blurred.data(), 7);
  EXPECT_EQ(blurred, Render(scene, still, 7));

  // The averages below are worked out from pure ink and paper levels, so noise has to be off.
  scene.noiseSigma = 0;
  CameraPose moved = still;
  // At a scale of one, shifting the translation by 10 moves the line by 10 pixels.
  moved.translation[0] += 10;  // the line at x = 170
  // Two sub-frames at each place mean that either line position is ink in half of the average and
  // paper in the other half.
  RenderMotionBlurredFrame(scene, {still, still, moved, moved}, kW, kH, blurred.data());
  // Comes to 130, and the tolerance of 1 leaves room for the renderer's rounding. The lines cover
  // about 158 to 162 and 168 to 172, so column 165 is bare paper in all four sub-frames and must
  // stay exactly 235.
  const int half = (25 + 235 + 1) / 2;
  EXPECT_NEAR(Grey(blurred, 160, 100), half, 1);
  EXPECT_NEAR(Grey(blurred, 170, 100), half, 1);
  EXPECT_EQ(Grey(blurred, 165, 100), 235);
}

TEST(DecoyGridTest, AsManyFullLinesEachWayAsTheModelSpreadEvenlyOverItsExtent) {
  struct Case {
    const char* model;
    int horizontal, vertical;
    float maxX, maxY;
  };
  // The extents start at zero. For the first model the horizontals are expected at Y = 0, 75 and
  // 150 and the verticals about 66.7 apart; for the second the verticals are 60 apart.
  const Case cases[] = {{"modelo.mdl", 3, 4, 200, 150}, {"models/nine_lines.mdl", 4, 5, 240, 160}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    const std::vector<LineSegment> grid = DecoyGridLines(Model(c.model), -30, -20, 260, 190);
    // The size has to be right before the loops index the grid, which lists the horizontals first
    // and the verticals after them.
    ASSERT_EQ(static_cast<int>(grid.size()), c.horizontal + c.vertical);
    for (int i = 0; i < c.horizontal; ++i) {
      const LineSegment& l = grid[i];
      const float y = c.maxY * i / (c.horizontal - 1);
      EXPECT_FLOAT_EQ(l.y1, y);
      EXPECT_FLOAT_EQ(l.y2, y);
      // The lines run to the limits passed in, -30 to 260, rather than stopping at the model's own
      // extent.
      EXPECT_EQ(l.x1, -30);
      EXPECT_EQ(l.x2, 260);
    }
    for (int i = 0; i < c.vertical; ++i) {
      const LineSegment& l = grid[c.horizontal + i];
      const float x = c.maxX * i / (c.vertical - 1);
      EXPECT_FLOAT_EQ(l.x1, x);
      EXPECT_FLOAT_EQ(l.x2, x);
      EXPECT_EQ(l.y1, -20);
      EXPECT_EQ(l.y2, 190);
    }
  }
}

TEST(JpegWriterTest, RoundTripKeepsTheFrameCloseButNotExact) {
  const std::vector<LineSegment> lines = Model("modelo.mdl");
  std::vector<uint8_t> frame = Render(DemoScene(lines), DemoCameraPose(0, kW));
  std::vector<uint8_t> jpeg;
  ASSERT_TRUE(EncodeJpeg(frame.data(), kW, kH, 75, &jpeg));
  ASSERT_GT(jpeg.size(), 4u);
  // A JPEG stream opens with the start-of-image marker, bytes FF D8.
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);
  EXPECT_LT(jpeg.size(), frame.size() / 5);

  // The round trip overwrites the frame in place, so the comparison needs a copy taken beforehand.
  const std::vector<uint8_t> original = frame;
  ASSERT_TRUE(JpegRoundTrip(frame.data(), kW, kH, 75));
  double sum = 0;
  int worst = 0;
  for (size_t i = 0; i < frame.size(); ++i) {
    // Both bytes are promoted to int before the subtraction, so a darker result gives a negative
    // difference rather than wrapping round.
    const int d = std::abs(frame[i] - original[i]);
    sum += d;
    worst = std::max(worst, d);
  }
  // At least one byte must differ, otherwise a round trip that did nothing would pass the
  // closeness limits as well.
  EXPECT_GT(worst, 0);
  // Small on average, so not flipped either.
  EXPECT_LT(sum / frame.size(), 2.0);
  EXPECT_LT(worst, 60);

  EXPECT_FALSE(JpegRoundTrip(frame.data(), 0, kH, 75));
}

TEST(TrackingSequencesTest, FramesAreReproducibleAndNamesChecked) {
  const std::vector<LineSegment> lines = Model("modelo.mdl");
  std::vector<uint8_t> a(kW * kH * 3), b(kW * kH * 3);
  CameraPose first, second, alone;
  ASSERT_TRUE(RenderSequenceFrame("fast", lines, 42, a.data(), &first));
  ASSERT_TRUE(RenderSequenceFrame("fast", lines, 42, b.data(), &second));
  // The pose asked for without rendering must equal the one reported with the picture, because
  // other tests take their truth from SequencePose alone.
  ASSERT_TRUE(SequencePose("fast", lines, 42, &alone));
  EXPECT_EQ(a, b);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(first.translation[i], second.translation[i]);
    EXPECT_EQ(first.translation[i], alone.translation[i]);
  }
  EXPECT_FALSE(RenderSequenceFrame("no such sequence", lines, 0, a.data(), &first));
  EXPECT_FALSE(RenderSequenceFrame("still", lines, -1, a.data(), &first));
  EXPECT_EQ(FindTrackingSequence("nope"), nullptr);
  // Stops the test before the next line dereferences a null result.
  ASSERT_NE(FindTrackingSequence("nopattern_decoy"), nullptr);
  EXPECT_FALSE(FindTrackingSequence("nopattern_decoy")->showsPattern);
  EXPECT_TRUE(FindTrackingSequence("occluder")->showsPattern);
}

TEST(LookAlikeScenesTest, ReproducibleNamedAndEveryKindInTurn) {
  const std::vector<LineSegment> lines = Model("models/nine_lines.mdl");
  std::vector<uint8_t> a(kW * kH * 3), b(kW * kH * 3);
  CameraPose shown, alone;
  for (int scene = 0; scene < kLookAlikeKinds; ++scene) {
    const std::string kind = LookAlikeKind(scene);
    SCOPED_TRACE(kind);
    // Kinds repeat with a period of kLookAlikeKinds, so adding three full rounds to the scene
    // number must give the same kind.
    EXPECT_EQ(kind, LookAlikeKind(scene + 3 * kLookAlikeKinds));
    // The named sequence is the kind's first scene.
    const TrackingSequence* named = FindTrackingSequence("lookalike_" + kind);
    ASSERT_NE(named, nullptr);
    EXPECT_FALSE(named->showsPattern);
    ASSERT_TRUE(RenderLookAlikeFrame(scene, lines, 17, a.data(), &shown));
    // The same picture must come out by sequence name and by scene number. The pose is not needed
    // here, and the null argument declines it.
    ASSERT_TRUE(RenderSequenceFrame(named->name, lines, 17, b.data(), nullptr));
    EXPECT_EQ(a, b);
    ASSERT_TRUE(LookAlikePose(scene, lines, 17, &alone));
    // Compares the rotation's bytes, which is stricter than a tolerance: both calls must compute
    // identical values.
    EXPECT_EQ(0, std::memcmp(shown.rotation, alone.rotation, sizeof shown.rotation));
    // The next scene of the kind is another sheet, seen otherwise.
    ASSERT_TRUE(RenderLookAlikeFrame(scene + kLookAlikeKinds, lines, 17, b.data()));
    EXPECT_NE(a, b);
  }
  EXPECT_FALSE(RenderLookAlikeFrame(-1, lines, 0, a.data()));
  EXPECT_FALSE(RenderLookAlikeFrame(0, lines, -1, a.data()));
  EXPECT_FALSE(LookAlikePose(-1, lines, 0, &alone));
}

// The pattern's corners at every frame, as the true camera sees them.
std::vector<std::vector<Point2D>> CornerTracks(const std::string& name,
                                               const std::vector<LineSegment>& lines) {
  // The bounds start from the first segment, so the model must have at least one.
  float minX = lines[0].x1, maxX = minX, minY = lines[0].y1, maxY = minY;
  for (const LineSegment& l : lines) {
    minX = std::min({minX, l.x1, l.x2});
    maxX = std::max({maxX, l.x1, l.x2});
    minY = std::min({minY, l.y1, l.y2});
    maxY = std::max({maxY, l.y1, l.y2});
  }
  // Callers rely on this order: corners 0 and 1 share the smaller Y, corners 2 and 3 the larger,
  // and the odd ones have the larger X. The scale test takes its widths from these pairs.
  const float corners[4][2] = {{minX, minY}, {maxX, minY}, {minX, maxY}, {maxX, maxY}};
  std::vector<std::vector<Point2D>> tracks;
  for (int k = 0; k < kSequenceFrameCount; ++k) {
    CameraPose pose;
    EXPECT_TRUE(SequencePose(name, lines, k, &pose));
    std::vector<Point2D> points;
    for (const auto& c : corners) {
      Point2D p;
      EXPECT_TRUE(ProjectModelPoint(pose, kW, kH, c[0], c[1], &p.x, &p.y));
      points.push_back(p);
    }
    tracks.push_back(points);
  }
  return tracks;
}

TEST(TrackingSequencesTest, WholePatternInViewAtThePromisedSpeeds) {
  // Pixels per frame, the mean over the pattern's four corners.
  struct Case {
    const char* sequence;
    // The first two bound the median speed and the last bounds the fastest single step, so one
    // jump cannot hide behind a calm median.
    double medianLow, medianHigh, most;
  };
  const Case cases[] = {
      {"still", 0, 0, 0},
      {"slow", 0.05, 1, 1},
      {"fast", 2, 5, 6},
      {"tilt", 0.05, 1.5, 2},
      {"scale", 0.2, 2, 2.5},
      {"clutter", 0.3, 2, 2.5},
      {"occluder", 0.05, 1, 1},
      {"lighting", 0.05, 1, 1},
      {"nopattern_decoy", 0.05, 1, 1},
      {"nopattern_blank", 0, 1, 1},
      {"nopattern_clutter", 0.3, 2, 2.5},
      // The lens shrinks (barrel) or stretches (pincushion) the motion a
      // little towards the picture's corners.
      {"lens_barrel_still", 0, 0, 0},
      {"lens_pincushion_still", 0, 0, 0},
      {"lens_barrel_fast", 1.8, 5, 6},
      {"lens_pincushion_fast", 2, 5.5, 7},
  };
  for (const char* model : kModels) {
    const std::vector<LineSegment> lines = Model(model);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(model) + " " + c.sequence);
      const auto tracks = CornerTracks(c.sequence, lines);
      std::vector<double> speeds;
      for (size_t k = 0; k < tracks.size(); ++k) {
        double speed = 0;
        for (size_t i = 0; i < 4; ++i) {
          const Point2D& p = tracks[k][i];
          ASSERT_TRUE(p.x >= 0 && p.x <= kW && p.y >= 0 && p.y <= kH)
              << "corner " << i << " out of view in frame " << k;
          // Frame 0 has no predecessor, so it contributes no speed. The factor 0.25 turns the sum
          // over four corners into their mean.
          if (k > 0) speed += 0.25 * std::hypot(p.x - tracks[k - 1][i].x, p.y - tracks[k - 1][i].y);
        }
        if (k > 0) speeds.push_back(speed);
      }
      std::sort(speeds.begin(), speeds.end());
      // After sorting, the middle element is the median; with an even number of steps it is the
      // upper of the two middle ones.
      EXPECT_GE(speeds[speeds.size() / 2], c.medianLow);
      EXPECT_LE(speeds[speeds.size() / 2], c.medianHigh);
      EXPECT_LE(speeds.back(), c.most);
    }
  }
}

TEST(TrackingSequencesTest, TiltReachesFiftyFiveDegreesAndScaleSpansTheWidths) {
  const std::vector<LineSegment> lines = Model("modelo.mdl");
  // The tilt is the angle between optical axis and plane normal. Taking the absolute value ignores
  // which way the normal points, so a rotation entry of 0.574 or -0.574 gives 55 degrees either
  // way.
  double steepest = 0;
  for (int k = 0; k < kSequenceFrameCount; ++k) {
    CameraPose pose;
    ASSERT_TRUE(SequencePose("tilt", lines, k, &pose));
    // The optical axis is row 3 of the rotation; the plane's normal is Z.
    steepest = std::max(steepest, std::acos(std::fabs(pose.rotation[8])) * 57.29577951308232);
  }
  EXPECT_NEAR(steepest, 55, 1);

  const auto tracks = CornerTracks("scale", lines);
  double narrowest = kW, widest = 0;
  for (const auto& corners : tracks) {
    // Averages the widths of the two horizontal edges, since perspective can make one edge longer
    // than the other.
    const double width = 0.5 * ((corners[1].x - corners[0].x) + (corners[3].x - corners[2].x));
    narrowest = std::min(narrowest, width);
    widest = std::max(widest, width);
  }
  // The limits are shares of the picture width: the narrowest view must fall between 37 and 43
  // percent, the widest between 89 and 95.
  EXPECT_NEAR(narrowest / kW, 0.40, 0.03);
  EXPECT_NEAR(widest / kW, 0.92, 0.03);
}

// Points of the pattern that carry ink: where two of its lines cross or meet.
std::vector<Point2D> InkedCorners(const std::vector<LineSegment>& lines) {
  // Accepts segment ends in either order. The slack of 0.01 lets lines that merely touch count as
  // meeting in spite of rounding.
  const auto within = [](float v, float a, float b) {
    return v >= std::min(a, b) - 0.01f && v <= std::max(a, b) + 0.01f;
  };
  std::vector<Point2D> corners;
  for (const LineSegment& h : lines) {
    // Slanted segments fail both this test and the one on X, so they yield no corners.
    if (h.y1 != h.y2) continue;
    for (const LineSegment& v : lines) {
      if (v.x1 != v.x2) continue;
      // A horizontal at Y = 75 from X = 0 to 200 and a vertical at X = 200 from Y = 0 to 150 meet
      // at 200, 75. Segments lying along the same line may yield the same point twice, which
      // merely repeats a check.
      if (within(v.x1, h.x1, h.x2) && within(h.y1, v.y1, v.y2)) {
        Point2D p;
        p.x = v.x1;
        p.y = h.y1;
        corners.push_back(p);
      }
    }
  }
  return corners;
}

TEST(TrackingSequencesTest, TrueCameraPutsThePatternsCornersOnInkAndNoPatternSequencesHaveNone) {
  // Each no-pattern sequence follows the camera path of a pattern sequence:
  // the same places are ink in one and bare paper in the other.
  struct Case {
    const char* withPattern;
    const char* without;
    int frame;
  };
  const Case cases[] = {
      {"still", nullptr, 0},
      {"slow", "nopattern_blank", 45},
      {"scale", nullptr, 100},
      {"clutter", "nopattern_clutter", 30},
      {"lens_barrel_still", nullptr, 0},
      {"lens_pincushion_fast", nullptr, 60},
  };
  std::vector<uint8_t> rgb(kW * kH * 3);
  for (const char* model : kModels) {
    const std::vector<LineSegment> lines = Model(model);
    const std::vector<Point2D> corners = InkedCorners(lines);
    // Guards against a test that passes because there was hardly anything to check.
    ASSERT_GE(corners.size(), 8u) << model;
    for (const Case& c : cases) {
      for (const char* name : {c.withPattern, c.without}) {
        // Some cases have no counterpart without a pattern.
        if (name == nullptr) continue;
        SCOPED_TRACE(std::string(model) + " " + name + " frame " + std::to_string(c.frame));
        CameraPose pose;
        ASSERT_TRUE(RenderSequenceFrame(name, lines, c.frame, rgb.data(), &pose));
        for (const Point2D& corner : corners) {
          float x = 0, y = 0;
          ASSERT_TRUE(ProjectModelPoint(pose, kW, kH, corner.x, corner.y, &x, &y));
          // Ink is 25, paper 235: a corner's pixels are dark, bare paper's are not.
          const int grey = DarkestAround(rgb, x, y);
          // This compares pointers, not text. It works because name is copied from one of the
          // case's two fields.
          if (name == c.withPattern) {
            // 130 is halfway between ink and paper, which allows for a line that covers its pixels
            // in part. The limit of 200 for bare paper leaves room for some shading and noise
            // below 235.
            EXPECT_LT(grey, 130) << "corner " << corner.x << ", " << corner.y;
          } else {
            EXPECT_GT(grey, 200) << "corner " << corner.x << ", " << corner.y;
          }
        }
      }
    }
  }
}

// The lens sequences are the still and fast paths through a lens: the same
// camera, its lens in the truth; a barrel lens pulls the pattern's outer
// corners towards the centre by pixels, a pincushion pushes them out.
TEST(TrackingSequencesTest, LensSequencesFollowTheStillAndFastPathsThroughTheirLens) {
  struct Case {
    const char* sequence;
    const char* path;
    float k1, k2;
    float cornerShiftLow, cornerShiftHigh;  // signed: outwards positive, pixels
  };
  const Case cases[] = {
      {"lens_barrel_still", "still", -0.22f, 0.05f, -14, -2},
      {"lens_barrel_fast", "fast", -0.22f, 0.05f, -14, -2},
      {"lens_pincushion_still", "still", 0.1f, 0.0f, 0.5, 8},
      {"lens_pincushion_fast", "fast", 0.1f, 0.0f, 0.5, 8},
  };
  const std::vector<LineSegment> lines = Model("modelo.mdl");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sequence);
    for (const int frame : {0, 37, 150}) {
      CameraPose lens, pinhole;
      ASSERT_TRUE(SequencePose(c.sequence, lines, frame, &lens));
      ASSERT_TRUE(SequencePose(c.path, lines, frame, &pinhole));
      EXPECT_EQ(lens.k1, c.k1);
      EXPECT_EQ(lens.k2, c.k2);
      EXPECT_EQ(pinhole.k1, 0.0f);
      // With equal focal length and rotation, the shift measured below can be put down to the
      // lens.
      EXPECT_EQ(lens.focal, pinhole.focal);
      for (int i = 0; i < 9; ++i)
        EXPECT_EQ(lens.rotation[i], pinhole.rotation[i]);
      // The corner farthest from the centre moves along its ray.
      float farthest = 0, outwards = 0;
      // These are the bounding corners of modelo.mdl, 200 by 150 units.
      for (const auto& corner : {std::pair{0, 0}, {200, 0}, {0, 150}, {200, 150}}) {
        float bent[2], straight[2];
        ASSERT_TRUE(
            ProjectModelPoint(lens, kW, kH, corner.first, corner.second, &bent[0], &bent[1]));
        ASSERT_TRUE(ProjectModelPoint(pinhole, kW, kH, corner.first, corner.second, &straight[0],
                                      &straight[1]));
        const float radius = std::hypot(straight[0] - kW / 2, straight[1] - kH / 2);
        // Keeps the shift of the corner with the largest undistorted radius; on a tie the later
        // corner wins.
        if (radius < farthest) continue;
        farthest = radius;
        // Radius with the lens minus radius without it, so an inward pull comes out negative.
        outwards = std::hypot(bent[0] - kW / 2, bent[1] - kH / 2) - radius;
      }
      // Neither range contains zero, so a lens that is stored in the pose but ignored by the
      // projection fails.
      EXPECT_GE(outwards, c.cornerShiftLow) << "frame " << frame;
      EXPECT_LE(outwards, c.cornerShiftHigh) << "frame " << frame;
    }
  }
}

TEST(TrackingSequencesTest, ReprojectionErrorIsTheRmsPixelDistanceToTheTrueProjection) {
  const CameraPose pose = PixelForUnitPose();
  Point2D model[4], image[4];
  // Each shift is 3 pixels long, so the root mean square is 3. They cancel as vectors, so
  // averaging signed offsets would wrongly give 0.
  const float shifts[4][2] = {{3, 0}, {0, -3}, {0, 3}, {-3, 0}};
  for (int i = 0; i < 4; ++i) {
    model[i].x = 100.0f + 20 * i;
    model[i].y = 50.0f + 10 * i;
    image[i].x = model[i].x + shifts[i][0];
    image[i].y = model[i].y + shifts[i][1];
  }
  EXPECT_NEAR(RmsReprojectionError(pose, model, image, 4), 3.0f, 1e-4);
  // The result, about 4.36, differs from the plain mean distance of (7 + 3 + 3 + 3) / 4 = 4, so
  // this case tells the two measures apart.
  image[0].x += 4;  // (7, 0): sqrt((49 + 27) / 4)
  EXPECT_NEAR(RmsReprojectionError(pose, model, image, 4), std::sqrt(76.0f / 4), 1e-4);
  // An unusable image point must give an infinite error, not NaN: infinity fails a check of the
  // form error < limit and still orders correctly against other errors.
  image[1].y = NAN;
  EXPECT_TRUE(std::isinf(RmsReprojectionError(pose, model, image, 4)));
}

}  // namespace
