/*
 * Turns a scene number into a picture of something that resembles the model's line pattern, and
 * gives the camera pose for it. A scene is rebuilt from its number on every call: one random
 * generator, seeded by that number, feeds the maker of the scene's kind, then the clutter, the
 * picture's quality and the motion. Because they share that generator, adding, removing or
 * reordering a draw changes what follows it in the scene. The maker must set the framed box first,
 * since clutter is scattered about it and the camera is aimed at it. The frame index then acts as
 * time along the motion and as the seed of the frame's noise.
 */
#include "synthetic/lookalike_scenes.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "media/jpeg_writer.h"
#include "synthetic/sequence_geometry.h"
#include "synthetic/tracking_sequences.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = kPi / 180.0;

// The order is load-bearing: a scene's kind is its number modulo kLookAlikeKinds cast to this
// enum, and the same value indexes kKindNames. With nine kinds, scene 13 gives 4, kSquared.
enum Kind {
  kGrid,
  kGridMore,
  kGridLess,
  kGridPartial,
  kSquared,
  kRuled,
  kTiles,
  kBlinds,
  kMonitor,
};

// Must follow the order of Kind; an entry left out at the end would be a null pointer.
const char* const kKindNames[kLookAlikeKinds] = {
    "grid",  "grid_more", "grid_less", "grid_partial", "squared",
    "ruled", "tiles",     "blinds",    "monitor",
};

// The camera's path over the scene: a base view, a slow drift and, hand-held,
// a shake.
struct Motion {
  View base;
  // PoseAt multiplies each amplitude by a Wave of the frame index, so the periods count frames.
  // Amplitudes left at 0 give a still camera.
  double shiftX = 0, shiftY = 0;  // drift amplitude, pixels
  double periodX = 300, periodY = 300, phaseX = 0, phaseY = 0;
  double tilt = 0, tiltPeriod = 300;  // radians
  double roll = 0, rollPeriod = 300;  // radians
  // Relative, not absolute: it swings the view's widthFraction by a factor of 1 + scale * Wave.
  double scale = 0, scalePeriod = 300;
  double shake = 0;  // pixels
  // The first two phases drive the shake along x, the last two along y.
  double shakePhases[4] = {};
};

struct LookAlike {
  SyntheticScene scene;
  // Not necessarily all that is drawn: the tiles reach far beyond it.
  Extent framed;  // what the camera is aimed at
  Motion motion;
  int jpegQuality = 0;  // 0: no compression
};

// The clamp comes before the cast because converting a double outside 0..255 to uint8_t is
// undefined. The fraction is cut off, not rounded.
uint8_t Level(std::mt19937& g, double lo, double hi) {
  return static_cast<uint8_t>(std::clamp(Uniform(g, lo, hi), 0.0, 255.0));
}

// The model's horizontal and vertical line counts, as the correspondence
// search tells them apart.
void ModelCounts(const std::vector<LineSegment>& lines, int* horizontal, int* vertical) {
  *horizontal = *vertical = 0;
  // A slanted line counts in neither direction, so the two counts need not add up to the number of
  // lines.
  for (const LineSegment& l : lines) {
    if (std::fabs(l.x2 - l.x1) < 1e-5f) ++*vertical;
    if (std::fabs(l.y2 - l.y1) < 1e-5f) ++*horizontal;
  }
}

// `count` positions from lo to hi, evenly spread, each inner one moved by up
// to `jitter` of the spacing.
std::vector<float> Spread(std::mt19937& g, int count, float lo, float hi, double jitter) {
  // The ends stay exactly on lo and hi, so the outer lines meet the box's corners. With a jitter
  // below 0.5 the positions also stay in order: 5 positions over 0..100 have a step of 25, a
  // jitter of 0.3 moves the inner ones by up to 7.5, and neighbours stay at least 10 apart. A
  // single position goes to the middle.
  std::vector<float> at(count);
  const double step = count > 1 ? (hi - lo) / (count - 1.0) : 0.0;
  for (int i = 0; i < count; ++i) {
    const double move = i == 0 || i + 1 == count ? 0.0 : Uniform(g, -jitter, jitter) * step;
    at[i] = static_cast<float>(count > 1 ? lo + i * step + move : 0.5 * (lo + hi));
  }
  return at;
}

void SetPaper(const Extent& box, float margin, SyntheticScene* scene) {
  scene->paperMinX = box.minX - margin;
  scene->paperMinY = box.minY - margin;
  scene->paperMaxX = box.maxX + margin;
  scene->paperMaxY = box.maxY + margin;
}

// The box of half-sizes (halfW, halfH) about e's centre.
Extent CentredBox(const Extent& e, double halfW, double halfH) {
  Extent box;
  box.minX = static_cast<float>(e.CentreX() - halfW);
  box.maxX = static_cast<float>(e.CentreX() + halfW);
  box.minY = static_cast<float>(e.CentreY() - halfH);
  box.maxY = static_cast<float>(e.CentreY() + halfH);
  return box;
}

// A box of the model's size, scaled and stretched a little, about its centre.
Extent SheetBox(std::mt19937& g, const Extent& model, double minScale, double maxScale) {
  // The stretch multiplies the width and divides the height, so it changes the shape but not the
  // area: a 100 x 100 model with s = 1 and a = 1.25 gives 125 x 80.
  const double s = Uniform(g, minScale, maxScale), a = Uniform(g, 0.8, 1.25);
  return CentredBox(model, 0.5 * model.Width() * s * a, 0.5 * model.Height() * s / a);
}

// The longer side serves as the unit for margins, line widths and clutter, which keeps a scene's
// proportions whatever the model's size.
float Size(const Extent& e) {
  return std::max(e.Width(), e.Height());
}

// Full lines at `ys` across x0..x1 and at `xs` across y0..y1.
void AddRules(const std::vector<float>& ys, float x0, float x1, const std::vector<float>& xs,
              float y0, float y1, std::vector<LineSegment>* lines) {
  // Appends to the lines already there and does not clear them.
  for (const float y : ys)
    lines->push_back({x0, y, x1, y, 0});
  for (const float x : xs)
    lines->push_back({x, y0, x, y1, 0});
}

// Draws a grid with the model's line counts, or one more or one fewer in one direction, or with
// the same counts but some inner lines cut short. Spacing and proportions are random in all four
// kinds.
void MakeGrid(Kind kind, const std::vector<LineSegment>& model, std::mt19937& g, LookAlike* out) {
  const Extent box = SheetBox(g, ExtentOf(model), 0.7, 1.5);
  int horizontal = 0, vertical = 0;
  ModelCounts(model, &horizontal, &vertical);
  // Two lines at least, so that both edges of the box carry one; Spread would put a single line in
  // the middle.
  horizontal = std::max(horizontal, 2);
  vertical = std::max(vertical, 2);
  // Picks the direction whose count changes. It is drawn for the other grid kinds too, though they
  // do not use it.
  const bool across = Uniform(g, 0, 1) < 0.5;
  if (kind == kGridMore) (across ? horizontal : vertical) += 1;
  // The floor of 2 keeps the outer pair: 4 lines become 3, but 2 stay 2.
  if (kind == kGridLess)
    (across ? horizontal : vertical) = std::max(2, (across ? horizontal : vertical) - 1);
  const std::vector<float> ys = Spread(g, horizontal, box.minY, box.maxY, 0.3);
  const std::vector<float> xs = Spread(g, vertical, box.minX, box.maxX, 0.3);
  const float size = Size(box);
  const float margin = static_cast<float>(Uniform(g, 0.06, 0.3) * size);
  SetPaper(box, margin, &out->scene);
  // A table's lines stop at its frame; a sheet's run to the paper's edges.
  const float reach = Uniform(g, 0, 1) < 0.4 ? margin : 0.0f;
  std::vector<LineSegment>& lines = out->scene.lines;
  for (int i = 0; i < horizontal; ++i) {
    float x0 = box.minX - reach, x1 = box.maxX + reach;
    const bool inner = i > 0 && i + 1 < horizontal;
    // The outer lines stay whole, so the frame is complete. The test for more than two verticals
    // also keeps the modulo below from dividing by zero.
    if (kind == kGridPartial && inner && vertical > 2 && Uniform(g, 0, 1) < 0.6) {
      // Ends the line on an inner vertical, never on the frame: with 5 verticals the index is 1 +
      // (0..2), that is 1 to 3.
      const float cut = xs[1 + g() % (vertical - 2)];
      (g() % 2 ? x0 : x1) = cut;
    }
    lines.push_back({x0, ys[i], x1, ys[i], 0});
  }
  for (int i = 0; i < vertical; ++i) {
    float y0 = box.minY - reach, y1 = box.maxY + reach;
    const bool inner = i > 0 && i + 1 < vertical;
    // The same cut with the directions swapped. The vertical ends at the height of an inner
    // horizontal, which may itself have been cut short of that point.
    if (kind == kGridPartial && inner && horizontal > 2 && Uniform(g, 0, 1) < 0.6) {
      const float cut = ys[1 + g() % (horizontal - 2)];
      (g() % 2 ? y0 : y1) = cut;
    }
    lines.push_back({xs[i], y0, xs[i], y1, 0});
  }
  out->scene.lineWidth = static_cast<float>(Uniform(g, 0.005, 0.02) * size);
  out->framed = box;
}

void MakeSquared(const std::vector<LineSegment>& model, std::mt19937& g, LookAlike* out) {
  const Extent box = SheetBox(g, ExtentOf(model), 0.8, 1.6);
  const float size = Size(box);
  // Gives roughly 12 to 28 squares along the longer side, far denser than the grids that copy the
  // model's counts.
  const double step = Uniform(g, 0.035, 0.08) * size;
  std::vector<float> ys, xs;
  // Starts one step in, so no line falls on the sheet's lower edge; the lines across run right to
  // the paper's edge because the margin is 0.
  for (double y = box.minY + step; y < box.maxY; y += step)
    ys.push_back(static_cast<float>(y));
  for (double x = box.minX + step; x < box.maxX; x += step)
    xs.push_back(static_cast<float>(x));
  AddRules(ys, box.minX, box.maxX, xs, box.minY, box.maxY, &out->scene.lines);
  SetPaper(box, 0, &out->scene);
  out->scene.lineWidth = static_cast<float>(Uniform(g, 0.002, 0.005) * size);
  // Replaces the darker ink that MakeLookAlike drew first, for faint printed squares.
  out->scene.inkLevel = Level(g, 100, 170);
  out->framed = box;
}

void MakeRuled(const std::vector<LineSegment>& model, std::mt19937& g, LookAlike* out) {
  const Extent e = ExtentOf(model);
  // The height depends on the width drawn just before it, so the page is always upright, 1.2 to
  // 1.45 times as high as wide.
  const double w = Size(e) * Uniform(g, 0.8, 1.4), h = w * Uniform(g, 1.2, 1.45);
  const Extent page = CentredBox(e, 0.5 * w, 0.5 * h);
  const double step = Uniform(g, 0.035, 0.07) * h;
  std::vector<float> ys;
  // The start offset is drawn once, in the loop's first clause. For h = 100, an offset of 8 and a
  // step of 5, the rules lie at 8, 13 and so on up to 93, below the limit of 98.
  for (double y = page.minY + Uniform(g, 0.05, 0.12) * h; y < page.maxY - 0.02 * h; y += step)
    ys.push_back(static_cast<float>(y));
  // One vertical line near the left edge, the page's margin rule.
  const std::vector<float> xs = {static_cast<float>(page.minX + Uniform(g, 0.08, 0.15) * w)};
  AddRules(ys, page.minX, page.maxX, xs, page.minY, page.maxY, &out->scene.lines);
  SetPaper(page, 0, &out->scene);
  out->scene.lineWidth = static_cast<float>(Uniform(g, 0.002, 0.006) * h);
  out->scene.inkLevel = Level(g, 90, 170);
  out->framed = page;
}

void MakeTiles(const std::vector<LineSegment>& model, std::mt19937& g, LookAlike* out) {
  const Extent e = ExtentOf(model);
  const float size = Size(e);
  const double tile = Uniform(g, 0.2, 0.45) * size;
  // A random corner of the tiling near the centre, so that the joints do not line up with the
  // model's centre.
  const double x0 = e.CentreX() + Uniform(g, 0, tile), y0 = e.CentreY() + Uniform(g, 0, tile);
  Extent floor;
  // The floor is five times the model's longer side in both directions, while the camera is aimed
  // at the model's box, so the joints run on well past what is framed.
  floor.minX = e.CentreX() - 2.5f * size;
  floor.maxX = e.CentreX() + 2.5f * size;
  floor.minY = e.CentreY() - 2.5f * size;
  floor.maxY = e.CentreY() + 2.5f * size;
  std::vector<float> ys, xs;
  // Steps back from the corner by whole tiles to the first joint inside the floor. With y0 = 13, a
  // lower edge at -50 and a tile of 20, floor(63 / 20) = 3 tiles back gives -47.
  for (double y = y0 - std::floor((y0 - floor.minY) / tile) * tile; y < floor.maxY; y += tile)
    ys.push_back(static_cast<float>(y));
  for (double x = x0 - std::floor((x0 - floor.minX) / tile) * tile; x < floor.maxX; x += tile)
    xs.push_back(static_cast<float>(x));
  AddRules(ys, floor.minX, floor.maxX, xs, floor.minY, floor.maxY, &out->scene.lines);
  SetPaper(floor, 0, &out->scene);
  out->scene.lineWidth = static_cast<float>(Uniform(g, 0.01, 0.03) * size);
  out->scene.inkLevel = Level(g, 50, 130);
  out->scene.paperLevel = Level(g, 150, 230);
  out->framed = e;
}

void MakeBlinds(const std::vector<LineSegment>& model, std::mt19937& g, LookAlike* out) {
  const Extent e = ExtentOf(model);
  const double w = Size(e) * Uniform(g, 0.8, 1.5), h = w * Uniform(g, 0.8, 1.4);
  const Extent window = CentredBox(e, 0.5 * w, 0.5 * h);
  const double step = Uniform(g, 0.04, 0.1) * h;
  std::vector<float> ys;
  for (double y = window.minY + step; y < window.maxY; y += step)
    ys.push_back(static_cast<float>(y));
  // The ladder cords, a quarter in from each side.
  const std::vector<float> xs = {static_cast<float>(window.minX + 0.25 * w),
                                 static_cast<float>(window.maxX - 0.25 * w)};
  AddRules(ys, window.minX, window.maxX, xs, window.minY, window.maxY, &out->scene.lines);
  SetPaper(window, 0, &out->scene);
  // Taken from the slat spacing, not the window's size, so the dark bands fill 15 to 35 percent of
  // each step however many slats there are. The cords get the same width.
  out->scene.lineWidth = static_cast<float>(Uniform(g, 0.15, 0.35) * step);
  out->scene.inkLevel = Level(g, 40, 110);
  out->scene.paperLevel = Level(g, 190, 245);
  out->scene.backgroundLevel = Level(g, 150, 220);  // the wall
  const double frame = Uniform(g, 0.03, 0.08) * w;
  // A rectangle larger than the paper by `frame` on each side; the paper lies over it, so it shows
  // as a border.
  out->scene.deskItems.push_back(
      Rectangle(e.CentreX(), e.CentreY(), static_cast<float>(0.5 * w + frame),
                static_cast<float>(0.5 * h + frame), 0, Level(g, 30, 100)));
  out->framed = window;
}

// Builds a screen entirely from desk items, with no model lines. Items pushed later cover earlier
// ones, so the order must stay casing, desktop, task bar, then the windows with their title bars
// and rules.
void MakeMonitor(const std::vector<LineSegment>& model, std::mt19937& g, LookAlike* out) {
  const Extent e = ExtentOf(model);
  const double w = Size(e) * Uniform(g, 0.9, 1.6), h = w * Uniform(g, 0.56, 0.75);
  const double cx = e.CentreX(), cy = e.CentreY();
  const auto rect = [&](double x0, double y0, double x1, double y1, uint8_t level) {
    return Rectangle(static_cast<float>(0.5 * (x0 + x1)), static_cast<float>(0.5 * (y0 + y1)),
                     static_cast<float>(0.5 * (x1 - x0)), static_cast<float>(0.5 * (y1 - y0)), 0,
                     level);
  };
  // No paper: everything is on the desk.
  out->scene.paperMinX = out->scene.paperMaxX = static_cast<float>(cx + 100 * w);
  // Minimum and maximum are equal in both directions, so the paper has no area.
  out->scene.paperMinY = out->scene.paperMaxY = static_cast<float>(cy + 100 * w);
  std::vector<DeskItem>& items = out->scene.deskItems;
  const double bezel = Uniform(g, 0.02, 0.06) * w;
  const double x0 = cx - 0.5 * w, x1 = cx + 0.5 * w, y0 = cy - 0.5 * h, y1 = cy + 0.5 * h;
  // The casing is twice as thick along the high-y edge as on the other three sides.
  items.push_back(rect(x0 - bezel, y0 - bezel, x1 + bezel, y1 + 2 * bezel, Level(g, 15, 50)));
  // One choice of theme sets the level ranges of everything on the screen, so the windows match
  // their desktop.
  const bool dark = Uniform(g, 0, 1) < 0.4;
  const uint8_t desktop = dark ? Level(g, 40, 90) : Level(g, 120, 200);
  items.push_back(rect(x0, y0, x1, y1, desktop));
  const double bar = Uniform(g, 0.04, 0.07) * h;
  items.push_back(rect(x0, y0, x1, y0 + bar, dark ? Level(g, 10, 40) : Level(g, 200, 240)));
  const int windows = 1 + static_cast<int>(g() % 3);
  for (int k = 0; k < windows; ++k) {
    const double ww = Uniform(g, 0.3, 0.7) * w, wh = Uniform(g, 0.3, 0.7) * h;
    // Keeps the window on the screen and above the task bar: for h = 100, bar = 7 and wh = 70 the
    // last offset is at most 23, so the top reaches 7 + 23 + 70 = 100 at most. The largest bar and
    // window sizes still leave that range positive.
    const double left = x0 + Uniform(g, 0, w - ww), bottom = y0 + bar + Uniform(g, 0, h - bar - wh);
    const uint8_t body = dark ? Level(g, 20, 70) : Level(g, 215, 250);
    items.push_back(rect(left, bottom, left + ww, bottom + wh, body));
    const double title = Uniform(g, 0.05, 0.09) * h;
    items.push_back(rect(left, bottom + wh - title, left + ww, bottom + wh,
                         dark ? Level(g, 60, 110) : Level(g, 150, 200)));
    // A tool bar's edge and a side panel's.
    const double ruleWidth = 0.004 * w;
    const uint8_t rule = dark ? Level(g, 90, 140) : Level(g, 110, 170);
    items.push_back(Stroke(static_cast<float>(left), static_cast<float>(bottom + wh - 2.2 * title),
                           static_cast<float>(left + ww),
                           static_cast<float>(bottom + wh - 2.2 * title),
                           static_cast<float>(ruleWidth), rule));
    // The panel's edge runs from the window's bottom up to the tool bar's rule. A title is at most
    // 0.09 h and a window at least 0.3 h high, so 2.2 titles never use up the window and the edge
    // keeps a positive length.
    const double side = left + Uniform(g, 0.2, 0.35) * ww;
    items.push_back(Stroke(static_cast<float>(side), static_cast<float>(bottom),
                           static_cast<float>(side), static_cast<float>(bottom + wh - 2.2 * title),
                           static_cast<float>(ruleWidth), rule));
  }
  out->framed = CentredBox(e, 0.5 * w, 0.5 * h);
}

// Pens, cables, a phone, books: under the sheet, about it.
void AddClutter(std::mt19937& g, LookAlike* out) {
  // Needs the framed box that the maker has set; the reference stays valid because only the scene
  // is changed below.
  const Extent& e = out->framed;
  const double size = Size(e);
  std::vector<DeskItem> items;
  const int count = 2 + static_cast<int>(g() % 5);
  for (int k = 0; k < count; ++k) {
    const double cx = e.CentreX() + Uniform(g, -1.2, 1.2) * size;
    const double cy = e.CentreY() + Uniform(g, -1.2, 1.2) * size;
    // Half a turn is enough, as strokes and rectangles look the same turned by 180 degrees.
    const double angle = Uniform(g, 0, kPi);
    if (g() % 2) {
      const double half = Uniform(g, 0.15, 0.6) * size;
      items.push_back(Stroke(static_cast<float>(cx - half * std::cos(angle)),
                             static_cast<float>(cy - half * std::sin(angle)),
                             static_cast<float>(cx + half * std::cos(angle)),
                             static_cast<float>(cy + half * std::sin(angle)),
                             static_cast<float>(Uniform(g, 0.01, 0.03) * size), Level(g, 20, 70)));
    } else {
      items.push_back(Rectangle(static_cast<float>(cx), static_cast<float>(cy),
                                static_cast<float>(Uniform(g, 0.1, 0.4) * size),
                                static_cast<float>(Uniform(g, 0.08, 0.3) * size), angle,
                                Level(g, 20, 230)));
    }
  }
  // Under what the scene already has on the desk.
  items.insert(items.end(), out->scene.deskItems.begin(), out->scene.deskItems.end());
  // The clutter goes in front of the scene's items in the list, so a window frame or a monitor
  // covers it and stays whole.
  out->scene.deskItems = std::move(items);
  // A few pen strokes on the sheet itself.
  if (g() % 3 == 0) {
    const int strokes = 1 + static_cast<int>(g() % 4);
    for (int k = 0; k < strokes; ++k) {
      // A stroke starts inside the framed box but may run out of it, by up to 0.3 of the longer
      // side.
      const float x = static_cast<float>(e.minX + Uniform(g, 0, 1) * e.Width());
      const float y = static_cast<float>(e.minY + Uniform(g, 0, 1) * e.Height());
      const double angle = Uniform(g, 0, kPi), length = Uniform(g, 0.05, 0.3) * size;
      out->scene.paperMarks.push_back(Stroke(x, y, static_cast<float>(x + length * std::cos(angle)),
                                             static_cast<float>(y + length * std::sin(angle)),
                                             static_cast<float>(0.005 * size), Level(g, 30, 90)));
    }
  }
}

// Expects a scene number of 0 or more, which both callers check; a negative one would give a
// negative kind that matches no case.
LookAlike MakeLookAlike(int scene, const std::vector<LineSegment>& model) {
  // Unsigned arithmetic, so a large scene number wraps around instead of overflowing.
  std::mt19937 g(0x6c6f6f6bu + 7919u * static_cast<uint32_t>(scene));
  LookAlike out;
  SyntheticScene& s = out.scene;
  // General levels for a sheet on a desk; they come before the switch because some makers replace
  // them.
  s.inkLevel = Level(g, 15, 80);
  s.paperLevel = Level(g, 180, 245);
  s.backgroundLevel = Level(g, 50, 190);
  const Kind kind = static_cast<Kind>(scene % kLookAlikeKinds);
  switch (kind) {
    case kGrid:
    case kGridMore:
    case kGridLess:
    case kGridPartial:
      MakeGrid(kind, model, g, &out);
      break;
    case kSquared:
      MakeSquared(model, g, &out);
      break;
    case kRuled:
      MakeRuled(model, g, &out);
      break;
    case kTiles:
      MakeTiles(model, g, &out);
      break;
    case kBlinds:
      MakeBlinds(model, g, &out);
      break;
    case kMonitor:
      MakeMonitor(model, g, &out);
      break;
  }
  if (g() % 2) AddClutter(g, &out);

  s.gradientX = static_cast<float>(Uniform(g, -0.6, 0.6));
  s.gradientY = static_cast<float>(Uniform(g, -0.6, 0.6));
  s.blurSigma = static_cast<float>(Uniform(g, 0.3, 1.2));
  s.noiseSigma = static_cast<float>(Uniform(g, 0.5, 4.0));
  // Differs from scene to scene; the frame index passed to the renderer varies the noise within
  // one.
  s.noiseSeed = 5000u + static_cast<uint32_t>(scene);
  // About half of the scenes keep quality 0 and skip the JPEG step.
  if (g() % 2) out.jpegQuality = static_cast<int>(Uniform(g, 35, 92));

  Motion& m = out.motion;
  m.base.widthFraction = Uniform(g, 0.3, 1.3);
  m.base.tilt = Uniform(g, 0, 60) * kDegree;
  m.base.tiltDirection = Uniform(g, 0, 2 * kPi);
  m.base.roll = Uniform(g, 0, 2 * kPi);
  m.base.focal = static_cast<float>(Uniform(g, 220, 900));
  // Large views are often off centre, so only part of them is in the picture.
  m.base.shiftX = Uniform(g, -0.25, 0.25) * kSequenceWidth * m.base.widthFraction;
  // The offset grows with the view: at a widthFraction of 0.4 it is at most 10 percent of the
  // picture's height, at 1.3 up to 32.5 percent.
  m.base.shiftY = Uniform(g, -0.25, 0.25) * kSequenceHeight * m.base.widthFraction;
  // One draw splits the scenes into about 25 percent still, 45 percent drifting and 30 percent
  // drifting with a shake on top.
  const double path = Uniform(g, 0, 1);
  if (path >= 0.25) {  // drifting, or hand-held
    m.shiftX = Uniform(g, 5, 40);
    m.shiftY = Uniform(g, 5, 30);
    m.periodX = Uniform(g, 150, 400);
    m.periodY = Uniform(g, 150, 400);
    m.phaseX = Uniform(g, 0, 2 * kPi);
    m.phaseY = Uniform(g, 0, 2 * kPi);
    m.tilt = Uniform(g, 0, 8) * kDegree;
    m.tiltPeriod = Uniform(g, 200, 500);
    m.roll = Uniform(g, 0, 12) * kDegree;
    m.rollPeriod = Uniform(g, 200, 500);
    m.scale = Uniform(g, 0, 0.15);
    m.scalePeriod = Uniform(g, 200, 500);
  }
  if (path >= 0.7) {
    m.shake = Uniform(g, 2, 5);
    for (double& phase : m.shakePhases)
      phase = Uniform(g, 0, 2 * kPi);
  }
  return out;
}

// Depends on nothing but the scene and the time, so frames can be asked for in any order.
CameraPose PoseAt(const LookAlike& a, double t) {
  const Motion& m = a.motion;
  View v = m.base;
  // Slow drift plus two fast waves. Their periods, 11 and 17 frames, share no factor, so the shake
  // along x repeats only after 187 frames; 13 and 19 give 247 along y.
  v.shiftX += m.shiftX * Wave(t, m.periodX, m.phaseX) +
              m.shake * (Wave(t, 11, m.shakePhases[0]) + 0.6 * Wave(t, 17, m.shakePhases[1]));
  v.shiftY += m.shiftY * Wave(t, m.periodY, m.phaseY) +
              m.shake * (Wave(t, 13, m.shakePhases[2]) + 0.6 * Wave(t, 19, m.shakePhases[3]));
  // The swing can carry the tilt out of range: a base of 60 degrees plus 8 is held at 65, and a
  // base of 3 minus 8 at 0.
  v.tilt = std::clamp(v.tilt + m.tilt * Wave(t, m.tiltPeriod), 0.0, 65 * kDegree);
  v.roll += m.roll * Wave(t, m.rollPeriod);
  v.widthFraction *= 1 + m.scale * Wave(t, m.scalePeriod);
  return ViewPose(a.framed, v);
}

}  // namespace

// A negative number is caught first, since its remainder would index before the array.
const char* LookAlikeKind(int scene) {
  return scene < 0 ? "" : kKindNames[scene % kLookAlikeKinds];
}

// `rgb` must hold kSequenceWidth x kSequenceHeight packed RGB pixels. On failure neither it nor
// `pose` is written.
bool RenderLookAlikeFrame(int scene, const std::vector<LineSegment>& lines, int index, uint8_t* rgb,
                          CameraPose* pose) {
  if (scene < 0 || index < 0 || rgb == nullptr) return false;
  const LookAlike a = MakeLookAlike(scene, lines);
  const CameraPose p = PoseAt(a, index);
  RenderSyntheticFrame(a.scene, p, kSequenceWidth, kSequenceHeight, rgb,
                       static_cast<uint32_t>(index));
  // Compression comes last, so its artefacts form on the blurred and noisy picture, as in a
  // camera's own JPEG stream.
  if (a.jpegQuality > 0) JpegRoundTrip(rgb, kSequenceWidth, kSequenceHeight, a.jpegQuality);
  if (pose) *pose = p;
  return true;
}

// Gives the pose that RenderLookAlikeFrame reports for the same arguments, without the cost of
// rendering. A null `pose` just checks the numbers.
bool LookAlikePose(int scene, const std::vector<LineSegment>& lines, int index, CameraPose* pose) {
  if (scene < 0 || index < 0) return false;
  if (pose) *pose = PoseAt(MakeLookAlike(scene, lines), index);
  return true;
}
