#include "synthetic/tracking_sequences.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <utility>

#include "media/jpeg_writer.h"
#include "synthetic/lookalike_scenes.h"
#include "synthetic/sequence_geometry.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = kPi / 180.0;
// A cheap webcam's compression.
constexpr int kJpegQuality = 75;
// Motion blur: sub-frames spread over this fraction of the frame interval,
// centred on the frame's time.
constexpr int kShutterSamples = 8;
constexpr double kShutterFraction = 0.4;
// Pixels kept between the pattern's extent and the picture's border.
constexpr float kViewMargin = 4.0f;

// The pattern's whole extent lies inside the picture, kViewMargin from its
// border.
bool PatternInView(const Extent& e, const CameraPose& pose) {
  const float corners[4][2] = {
      {e.minX, e.minY}, {e.maxX, e.minY}, {e.minX, e.maxY}, {e.maxX, e.maxY}};
  for (const auto& c : corners) {
    float x = 0, y = 0;
    if (!ProjectModelPoint(pose, kSequenceWidth, kSequenceHeight, c[0], c[1], &x, &y)) return false;
    if (x < kViewMargin || x > kSequenceWidth - kViewMargin || y < kViewMargin ||
        y > kSequenceHeight - kViewMargin) {
      return false;
    }
  }
  return true;
}

// The pattern's extent in the picture: its projected corners' bounding box.
struct PictureBox {
  float minX = 0, minY = 0, maxX = 0, maxY = 0;
};

PictureBox ProjectedBox(const Extent& e, const CameraPose& pose) {
  PictureBox box{1e9f, 1e9f, -1e9f, -1e9f};
  const float corners[4][2] = {
      {e.minX, e.minY}, {e.maxX, e.minY}, {e.minX, e.maxY}, {e.maxX, e.maxY}};
  for (const auto& c : corners) {
    float x = 0, y = 0;
    ProjectModelPoint(pose, kSequenceWidth, kSequenceHeight, c[0], c[1], &x, &y);
    box.minX = std::min(box.minX, x);
    box.maxX = std::max(box.maxX, x);
    box.minY = std::min(box.minY, y);
    box.maxY = std::max(box.maxY, y);
  }
  return box;
}

// 0 at the start of [t0, t1], 1 at its end, smooth at both.
double Ease(double t, double t0, double t1) {
  if (t <= t0) return 0.0;
  if (t >= t1) return 1.0;
  return 0.5 - 0.5 * std::cos(kPi * (t - t0) / (t1 - t0));
}

// ---------------------------------------------------------------------------
// Camera paths; t is in frames.

View StillView() {
  View v;
  v.widthFraction = 0.62;
  v.tilt = 20 * kDegree;
  v.tiltDirection = -60 * kDegree;
  v.shiftX = 6;
  v.shiftY = -4;
  return v;
}

// Well under a pixel per frame anywhere on the pattern.
View SlowView(double t) {
  View v;
  v.widthFraction = 0.6 + 0.03 * Wave(t, 230);
  v.tilt = (18 + 6 * Wave(t, 260)) * kDegree;
  v.tiltDirection = (-30 + 50 * Wave(t, 380)) * kDegree;
  v.shiftX = 12 * Wave(t, 300);
  v.shiftY = 9 * Wave(t, 200, 0.7);
  return v;
}

// About one to two pixels per frame, the pattern small enough to show the
// desk around its paper.
View ModerateView(double t) {
  View v;
  v.widthFraction = 0.45 + 0.03 * Wave(t, 210);
  v.tilt = (20 + 10 * Wave(t, 250)) * kDegree;
  v.tiltDirection = (60 + 70 * Wave(t, 330)) * kDegree;
  v.shiftX = 35 * Wave(t, 240);
  v.shiftY = 25 * Wave(t, 170, 1.1);
  return v;
}

// From nearly face-on to 55 degrees and back, twice in 300 frames, while the
// direction of the lean turns.
View TiltView(double t) {
  View v;
  v.widthFraction = 0.5;
  v.tilt = (5 + 50 * (0.5 - 0.5 * std::cos(2 * kPi * t / 180))) * kDegree;
  v.tiltDirection = (20 + 100 * t / kSequenceFrameCount) * kDegree;
  return v;
}

// The pattern from 40% to 92% of the picture's width and back in 200 frames.
View ScaleView(double t) {
  View v;
  v.widthFraction = 0.40 + 0.52 * (0.5 - 0.5 * std::cos(2 * kPi * t / 200));
  v.tilt = 4 * kDegree;
  v.tiltDirection = 90 * kDegree;
  return v;
}

// Hand-held: the smooth part of the motion; FastShifts adds the shake.
View FastBaseView(double t) {
  View v;
  v.widthFraction = 0.55 + 0.04 * Wave(t, 170);
  v.tilt = (15 + 8 * Wave(t, 240)) * kDegree;
  v.tiltDirection = (30 + 40 * Wave(t, 410)) * kDegree;
  v.roll = 3 * kDegree * Wave(t, 55);
  return v;
}

// The hand-held shake: the pattern's shift in the picture at every frame
// 0 .. last + 1, a walk of 2 to 5 pixels a frame whose direction jumps every
// few frames, turned back towards the middle before the pattern would leave
// the picture.
std::vector<std::pair<double, double>> FastShifts(const Extent& e, int last) {
  std::mt19937 engine(0x6861u);
  std::vector<std::pair<double, double>> shifts(1, {0.0, 0.0});
  double x = 0, y = 0, heading = 0.7, speed = 3.5;
  int untilTurn = 4;
  for (int k = 0; k <= last; ++k) {
    if (untilTurn-- <= 0) {
      const double turn = Uniform(engine, 0.6, 2.4);
      heading += engine() % 2 ? turn : -turn;
      speed = Uniform(engine, 2.0, 5.0);
      untilTurn = 2 + static_cast<int>(engine() % 5);
    }
    double nextX = x + speed * std::cos(heading);
    double nextY = y + speed * std::sin(heading);
    View v = FastBaseView(k + 1);
    v.shiftX = nextX;
    v.shiftY = nextY;
    if (!PatternInView(e, ViewPose(e, v))) {
      heading = std::atan2(-y, -x) + Uniform(engine, -0.6, 0.6);
      nextX = x + speed * std::cos(heading);
      nextY = y + speed * std::sin(heading);
      v.shiftX = nextX;
      v.shiftY = nextY;
      // Still out: wait here for the smooth part to bring it back.
      if (!PatternInView(e, ViewPose(e, v))) {
        nextX = x;
        nextY = y;
      }
    }
    x = nextX;
    y = nextY;
    shifts.emplace_back(x, y);
  }
  return shifts;
}

View FastView(const std::vector<std::pair<double, double>>& shifts, double t) {
  View v = FastBaseView(t);
  const double clamped = std::clamp(t, 0.0, static_cast<double>(shifts.size() - 1));
  const size_t k = std::min(static_cast<size_t>(clamped), shifts.size() - 2);
  const double a = clamped - k;
  v.shiftX = (1 - a) * shifts[k].first + a * shifts[k + 1].first;
  v.shiftY = (1 - a) * shifts[k].second + a * shifts[k + 1].second;
  return v;
}

// ---------------------------------------------------------------------------
// Scenes.

// The pattern printed on paper with `margin` model units around it, seen
// with the demo camera's slight blur and noise.
SyntheticScene PaperScene(const Extent& e, std::vector<LineSegment> lines, float margin,
                          uint32_t seed) {
  SyntheticScene scene;
  scene.lines = std::move(lines);
  scene.paperMinX = e.minX - margin;
  scene.paperMinY = e.minY - margin;
  scene.paperMaxX = e.maxX + margin;
  scene.paperMaxY = e.maxY + margin;
  scene.blurSigma = 0.5f;
  scene.noiseSigma = 1.5f;
  scene.noiseSeed = seed;
  return scene;
}

float DefaultMargin(const Extent& e) {
  return 0.2f * e.Width();
}

float ClutterMargin(const Extent& e) {
  return 0.12f * e.Width();
}

DeskItem Disc(float cx, float cy, float radius, uint8_t level) {
  DeskItem item;
  item.shape = DeskShape::kPolygon;
  item.level = level;
  for (int i = 0; i < 16; ++i) {
    const double a = 2 * kPi * i / 16;
    item.points.push_back({static_cast<float>(cx + radius * std::cos(a)),
                           static_cast<float>(cy + radius * std::sin(a))});
  }
  return item;
}

// A cluttered desk around the pattern's paper, laid out in units of the
// pattern's size: the desk's edge with the dark floor beyond, another sheet
// under the paper, ruled paper beside it, a ruler and a pencil whose dark
// edges are longer than the pattern's lines, a cable, a phone, a mug; and pen
// marks in the paper's margins (an underline along the pattern's bottom
// line, a scribble, a note), clear of the printed lines.
void AddDeskClutter(const Extent& e, float margin, SyntheticScene* scene) {
  const float w = e.Width(), h = e.Height();
  const auto X = [&](double u) { return static_cast<float>(e.CentreX() + u * w); };
  const auto Y = [&](double v) { return static_cast<float>(e.CentreY() + v * h); };
  std::vector<DeskItem>& desk = scene->deskItems;

  DeskItem floor;
  floor.shape = DeskShape::kPolygon;
  floor.level = 55;
  floor.points = {{X(-4), Y(-4)}, {X(-0.93), Y(-4)}, {X(-1.02), Y(4)}, {X(-4), Y(4)}};
  desk.push_back(floor);

  desk.push_back(Rectangle(X(-0.35), Y(-0.55), 0.45f * w, 0.38f * h, 8 * kDegree, 222));

  DeskItem ruled = Rectangle(X(0.88), Y(0.2), 0.36f * w, 0.55f * h, -6 * kDegree, 228);
  ruled.ruleSpacing = 0.045f * w;
  ruled.ruleWidth = 0.006f * w;
  ruled.ruleLevel = 140;
  desk.push_back(ruled);

  // The ruler: a light bar with a dark bevelled edge.
  desk.push_back(
      Rectangle(X(0.0), Y(0.5) + 1.3f * margin + 0.05f * w, 0.9f * w, 0.05f * w, 2 * kDegree, 196));
  desk.push_back(Stroke(X(-0.9), Y(0.5) + 1.3f * margin - 0.031f * w, X(0.9),
                        Y(0.5) + 1.3f * margin + 0.032f * w, 0.012f * w, 45));

  desk.push_back(Stroke(X(0.15), Y(-0.95), X(0.95), Y(-0.72), 0.03f * w, 35));  // the pencil

  const float cable = 0.02f * w;
  desk.push_back(Stroke(X(-1.3), Y(1.0), X(-0.8), Y(0.7), cable, 30));
  desk.push_back(Stroke(X(-0.8), Y(0.7), X(-0.7), Y(0.0), cable, 30));
  desk.push_back(Stroke(X(-0.7), Y(0.0), X(-0.88), Y(-1.2), cable, 30));

  desk.push_back(Rectangle(X(0.95), Y(-0.8), 0.17f * w, 0.3f * h, 25 * kDegree, 30));  // phone
  desk.push_back(Disc(X(-0.88), Y(0.55), 0.15f * w, 80));                              // mug

  std::vector<DeskItem>& marks = scene->paperMarks;
  const float pen = 0.005f * w;
  const uint8_t ink = 50;
  const float below = e.minY - 0.45f * margin;
  marks.push_back(Stroke(X(-0.3), below, X(0.12), below - 0.002f * w, pen, ink));
  // A scribble in the right margin.
  const float left = e.maxX + 0.3f * margin, right = e.maxX + 0.7f * margin;
  float y = Y(-0.15);
  for (int i = 0; i < 8; ++i) {
    const float next = y + 0.03f * h;
    marks.push_back(Stroke(i % 2 ? right : left, y, i % 2 ? left : right, next, pen, ink));
    y = next;
  }
  // A note in the top margin: a few letters' strokes and a box round them.
  const float top = e.maxY + 0.3f * margin, bottom = e.maxY + 0.75f * margin;
  const float x0 = X(-0.45);
  for (int i = 0; i < 5; ++i) {
    const float x = x0 + i * 0.04f * w;
    marks.push_back(Stroke(x, top, x + 0.02f * w, bottom, pen, ink));
  }
  marks.push_back(
      Stroke(x0 - 0.01f * w, top - 0.1f * margin, X(-0.2), top - 0.1f * margin, pen, ink));
}

// A hand in picture coordinates: fingertip at (tipX, tipY), fingers pointing
// along `direction`, the arm running back out of the picture. With `pen`, it
// holds a pen whose tip is at the given point instead.
void AddHand(double tipX, double tipY, double direction, bool pen,
             std::vector<ClutterItem>* items) {
  const double dx = std::cos(direction), dy = std::sin(direction);
  // s: back from the tip along the fingers, n: across them.
  const auto part = [&](double s1, double n1, double s2, double n2, float width, uint8_t level) {
    ClutterItem item;
    item.x1 = static_cast<float>(tipX - s1 * dx - n1 * dy);
    item.y1 = static_cast<float>(tipY - s1 * dy + n1 * dx);
    item.x2 = static_cast<float>(tipX - s2 * dx - n2 * dy);
    item.y2 = static_cast<float>(tipY - s2 * dy + n2 * dx);
    item.width = width;
    item.level = level;
    items->push_back(item);
  };
  const uint8_t sleeve = 70, skin = 172, shadow = 150;
  part(100, 18, 320, 32, 60, sleeve);
  if (pen) {
    part(0, 0, 125, -8, 5, 28);
    part(70, 20, 84, 22, 56, skin);
    part(34, -12, 62, -6, 14, shadow);
    part(30, 9, 64, 17, 13, skin);
    return;
  }
  part(62, 14, 78, 16, 58, skin);
  part(28, -16, 62, -8, 15, shadow);  // thumb
  part(0, 0, 42, 2, 13, skin);
  part(6, 14, 46, 15, 14, skin);
  part(12, 28, 48, 28, 13, skin);
  part(22, 40, 50, 38, 11, skin);
}

// The occluder's hands at frame t, placed against the pattern's box in the
// picture: one slides in from the right, its fingers over the pattern's lower
// right part, rests and leaves (frames 15 to 135); one holding a pen comes up
// from below, the pen tip writing small loops near the pattern's middle
// (frames 150 to 280).
void AddOccluders(const PictureBox& box, double t, std::vector<ClutterItem>* items) {
  const double width = box.maxX - box.minX, height = box.maxY - box.minY;
  if (t > 15 && t < 135) {
    const double reach = Ease(t, 15, 55) - Ease(t, 95, 135);
    const double tipX =
        kSequenceWidth + 20 - reach * (kSequenceWidth + 20 - (box.maxX - 0.5 * width));
    AddHand(tipX, box.minY + 0.18 * height, 190 * kDegree, false, items);
  }
  if (t > 150 && t < 280) {
    const double reach = Ease(t, 150, 185) - Ease(t, 245, 280);
    const double loop = 2 * kPi * (t - 185) / 20;
    const double writing = t > 185 && t < 245 ? 10.0 : 0.0;
    const double restX = box.minX + 0.55 * width, restY = box.minY + 0.45 * height;
    const double startX = kSequenceWidth + 60, startY = -120;
    const double tipX = startX + reach * (restX - startX) + writing * std::cos(loop);
    const double tipY = startY + reach * (restY - startY) + writing * std::sin(loop);
    AddHand(tipX, tipY, 125 * kDegree, true, items);
  }
}

// ---------------------------------------------------------------------------

// Everything a frame is made of.
struct SequenceFrame {
  SyntheticScene scene;
  CameraPose truth;
  std::vector<CameraPose> shutter;  // motion blur: sub-frame poses; empty: sharp
  bool jpeg = false;
};

enum class Kind {
  kStill,
  kSlow,
  kFast,
  kTilt,
  kScale,
  kClutter,
  kOccluder,
  kLighting,
  kNoPatternClutter,
  kNoPatternBlank,
  kNoPatternDecoy,
  kLookAlike
};

// A webcam's lens: radial distortion on the normalised coordinates.
struct Lens {
  float k1 = 0, k2 = 0;
};

struct SequenceEntry {
  TrackingSequence sequence;
  Kind kind;
  Lens lens;          // the still and fast paths through a distorting lens
  int lookAlike = 0;  // kLookAlike: the look-alike scene
};

const std::vector<SequenceEntry>& Entries() {
  static const std::vector<SequenceEntry> entries = {
      {{"still", true, "a still camera, slightly oblique"}, Kind::kStill, {}},
      {{"slow", true, "a smooth path, under a pixel per frame"}, Kind::kSlow, {}},
      {{"fast", true, "hand-held, 2-5 px per frame, motion blur, JPEG"}, Kind::kFast, {}},
      {{"tilt", true, "tilting to 55 degrees and back"}, Kind::kTilt, {}},
      {{"scale", true, "40% to 92% of the picture's width and back"}, Kind::kScale, {}},
      {{"clutter", true, "a cluttered desk, moderate motion"}, Kind::kClutter, {}},
      {{"occluder", true, "a hand and a pen over part of the pattern"}, Kind::kOccluder, {}},
      {{"lighting", true, "strong light gradient, low ink contrast"}, Kind::kLighting, {}},
      {{"nopattern_clutter", false, "the cluttered desk, blank paper"},
       Kind::kNoPatternClutter,
       {}},
      {{"nopattern_blank", false, "blank paper"}, Kind::kNoPatternBlank, {}},
      {{"nopattern_decoy", false, "a full regular grid instead of the pattern"},
       Kind::kNoPatternDecoy,
       {}},
      // A cheap webcam's barrel distortion moves a picture corner 13-15 px.
      {{"lens_barrel_still", true, "the still view through a barrel lens (k1 -0.22, k2 0.05)"},
       Kind::kStill,
       {-0.22f, 0.05f}},
      {{"lens_barrel_fast", true, "the hand-held path through a barrel lens (k1 -0.22, k2 0.05)"},
       Kind::kFast,
       {-0.22f, 0.05f}},
      {{"lens_pincushion_still", true, "the still view through a pincushion lens (k1 +0.1)"},
       Kind::kStill,
       {0.1f, 0.0f}},
      {{"lens_pincushion_fast", true, "the hand-held path through a pincushion lens (k1 +0.1)"},
       Kind::kFast,
       {0.1f, 0.0f}},
      {{"lookalike_grid", false, "a grid with the model's line counts, unevenly spaced"},
       Kind::kLookAlike,
       {},
       0},
      {{"lookalike_grid_more", false, "a grid with one line more than the model"},
       Kind::kLookAlike,
       {},
       1},
      {{"lookalike_grid_less", false, "a grid with one line less than the model"},
       Kind::kLookAlike,
       {},
       2},
      {{"lookalike_grid_partial", false, "a grid whose inner lines stop at crossings"},
       Kind::kLookAlike,
       {},
       3},
      {{"lookalike_squared", false, "squared paper"}, Kind::kLookAlike, {}, 4},
      {{"lookalike_ruled", false, "ruled paper with a margin line"}, Kind::kLookAlike, {}, 5},
      {{"lookalike_tiles", false, "a tiled floor"}, Kind::kLookAlike, {}, 6},
      {{"lookalike_blinds", false, "window blinds in their frame"}, Kind::kLookAlike, {}, 7},
      {{"lookalike_monitor", false, "a monitor showing windows"}, Kind::kLookAlike, {}, 8},
  };
  return entries;
}

const SequenceEntry* FindEntry(const std::string& name) {
  for (const SequenceEntry& entry : Entries()) {
    if (name == entry.sequence.name) return &entry;
  }
  return nullptr;
}

// The frame's scene and camera; the scene only when `withScene`.
SequenceFrame BuildFrame(const SequenceEntry& entry, const std::vector<LineSegment>& lines,
                         int index, bool withScene) {
  const Extent e = ExtentOf(lines);
  const double t = index;
  const uint32_t seed = 1000u + static_cast<uint32_t>(&entry - Entries().data());
  SequenceFrame frame;
  View view;
  float margin = DefaultMargin(e);
  std::vector<LineSegment> printed = lines;
  switch (entry.kind) {
    case Kind::kStill:
      view = StillView();
      break;
    case Kind::kSlow:
    case Kind::kOccluder:
    case Kind::kLighting:
    case Kind::kNoPatternBlank:
    case Kind::kNoPatternDecoy:
      view = SlowView(t);
      break;
    case Kind::kFast: {
      const auto shifts = FastShifts(e, index + 1);
      view = FastView(shifts, t);
      for (int i = 0; i < kShutterSamples; ++i) {
        const double offset = kShutterFraction * ((i + 0.5) / kShutterSamples - 0.5);
        frame.shutter.push_back(ViewPose(e, FastView(shifts, t + offset)));
      }
      frame.jpeg = true;
      break;
    }
    case Kind::kTilt:
      view = TiltView(t);
      break;
    case Kind::kScale:
      view = ScaleView(t);
      break;
    case Kind::kClutter:
    case Kind::kNoPatternClutter:
      view = ModerateView(t);
      margin = ClutterMargin(e);
      break;
    case Kind::kLookAlike:  // lookalike_scenes.cpp builds these
      break;
  }
  frame.truth = ViewPose(e, view);
  frame.truth.k1 = entry.lens.k1;
  frame.truth.k2 = entry.lens.k2;
  for (CameraPose& pose : frame.shutter) {
    pose.k1 = entry.lens.k1;
    pose.k2 = entry.lens.k2;
  }
  if (!withScene) return frame;

  if (!entry.sequence.showsPattern) printed.clear();
  if (entry.kind == Kind::kNoPatternDecoy) {
    printed =
        DecoyGridLines(lines, e.minX - margin, e.minY - margin, e.maxX + margin, e.maxY + margin);
  }
  frame.scene = PaperScene(e, std::move(printed), margin, seed);
  switch (entry.kind) {
    case Kind::kClutter:
    case Kind::kNoPatternClutter:
      AddDeskClutter(e, margin, &frame.scene);
      break;
    case Kind::kOccluder:
      AddOccluders(ProjectedBox(e, frame.truth), t, &frame.scene.occluders);
      break;
    case Kind::kLighting:
      frame.scene.inkLevel = 135;
      frame.scene.paperLevel = 210;
      frame.scene.backgroundLevel = 120;
      frame.scene.gradientX = 0.9f;
      frame.scene.gradientY = 0.45f;
      break;
    default:
      break;
  }
  return frame;
}

}  // namespace

const std::vector<TrackingSequence>& TrackingSequences() {
  static const std::vector<TrackingSequence> sequences = [] {
    std::vector<TrackingSequence> list;
    for (const SequenceEntry& entry : Entries())
      list.push_back(entry.sequence);
    return list;
  }();
  return sequences;
}

const TrackingSequence* FindTrackingSequence(const std::string& name) {
  const SequenceEntry* entry = FindEntry(name);
  return entry ? &entry->sequence : nullptr;
}

bool RenderSequenceFrame(const std::string& name, const std::vector<LineSegment>& lines, int index,
                         uint8_t* rgb, CameraPose* truth) {
  const SequenceEntry* entry = FindEntry(name);
  if (entry == nullptr || index < 0 || rgb == nullptr) return false;
  if (entry->kind == Kind::kLookAlike)
    return RenderLookAlikeFrame(entry->lookAlike, lines, index, rgb, truth);
  const SequenceFrame frame = BuildFrame(*entry, lines, index, true);
  const auto frameIndex = static_cast<uint32_t>(index);
  if (frame.shutter.empty()) {
    RenderSyntheticFrame(frame.scene, frame.truth, kSequenceWidth, kSequenceHeight, rgb,
                         frameIndex);
  } else {
    RenderMotionBlurredFrame(frame.scene, frame.shutter, kSequenceWidth, kSequenceHeight, rgb,
                             frameIndex);
  }
  if (frame.jpeg) JpegRoundTrip(rgb, kSequenceWidth, kSequenceHeight, kJpegQuality);
  if (truth) *truth = frame.truth;
  return true;
}

bool SequencePose(const std::string& name, const std::vector<LineSegment>& lines, int index,
                  CameraPose* truth) {
  const SequenceEntry* entry = FindEntry(name);
  if (entry == nullptr || index < 0) return false;
  if (entry->kind == Kind::kLookAlike) return LookAlikePose(entry->lookAlike, lines, index, truth);
  if (truth) *truth = BuildFrame(*entry, lines, index, false).truth;
  return true;
}

float RmsReprojectionError(const CameraPose& truth, const Point2D* modelPoints,
                           const Point2D* imagePoints, int count) {
  if (count <= 0) return 0.0f;
  double sum = 0;
  for (int i = 0; i < count; ++i) {
    float x = 0, y = 0;
    if (!ProjectModelPoint(truth, kSequenceWidth, kSequenceHeight, modelPoints[i].x,
                           modelPoints[i].y, &x, &y)) {
      return std::numeric_limits<float>::infinity();
    }
    const double ex = static_cast<double>(imagePoints[i].x) - x;
    const double ey = static_cast<double>(imagePoints[i].y) - y;
    sum += ex * ex + ey * ey;
  }
  const double rms = std::sqrt(sum / count);
  return std::isfinite(rms) ? static_cast<float>(rms) : std::numeric_limits<float>::infinity();
}
