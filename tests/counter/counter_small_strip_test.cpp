// Small strips in a room: the Counter dialog on a monitor (title bar, frame,
// bezel, other windows) filmed from afar, turned, tilted, rolled, blurred,
// compressed, dim or clipped. The strip is found and read where a person
// could read it, and no frame is ever given a number it does not show.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "counter/counter_reader.h"
#include "counter/counter_strip_align.h"
#include "synthetic/sync_material.h"
#include "tests/counter/counter_view.h"

namespace {

struct Room {
  double brightness = 1, roomLight = 0.3;
  bool dark = false;
};

struct Tally {
  int frames = 0, inView = 0, single = 0, blend = 0, wrong = 0;
  std::string firstWrong;
};

// One camera's frames read as vistaro-sync reads them; a reading is wrong
// when it gives a number the frame does not show, or a pair other than the
// two numbers the exposure showed most.
Tally ReadFilmed(const Room& r, const SyncCameraSetup& camera, double seconds) {
  RoomLayout layout;
  layout.roomLight = r.roomLight;
  CounterDesktopSetup desktop;
  desktop.brightness = r.brightness;
  desktop.dialog.dark = r.dark;
  const SyncRoom room(layout, desktop, CounterTiming());
  CounterStream stream;
  stream.templates = &BuiltInDigitTemplates();
  Tally tally;
  RenderSyncSide(room, camera, seconds, [&](const std::vector<uint8_t>& rgb, const FrameTruth& t) {
    const CounterReading reading =
        ReadCounterInStream(&stream, rgb.data(), camera.width, camera.height);
    ++tally.frames;
    tally.inView += t.inView;
    if (reading.status != CounterStatus::kRead) return true;
    const NumberMix& seen = t.seen;
    bool right;
    if (reading.nextNumber < 0) {
      ++tally.single;
      right = std::find(seen.numbers, seen.numbers + seen.count, reading.number) !=
              seen.numbers + seen.count;
    } else {
      ++tally.blend;
      // The mix is kept largest first.
      right = seen.count >= 2 && std::minmax(seen.numbers[0], seen.numbers[1]) ==
                                     std::minmax(reading.number, reading.nextNumber);
    }
    if (!right && tally.wrong++ == 0) {
      tally.firstWrong = "frame " + std::to_string(t.index) + " read " +
                         std::to_string(reading.number) + "/" + std::to_string(reading.nextNumber);
    }
    return true;
  });
  return tally;
}

TEST(CounterSmallStrip, ReadsWherePeopleCouldAndNeverWrong) {
  struct Case {
    const char* name;
    SyncCameraSetup camera;
    Room room;
    double minRead;  // share of the frames in view read, single or blend
  };
  std::vector<Case> cases;
  // `minRead` sits below what was measured (every frame read where it is
  // set); a case without one shows what is read, and that nothing is read
  // wrong.
  const auto add = [&](const char* name, double strip, double minRead, auto change) {
    Case c{name, SyncCameraSetup(), Room(), minRead};
    c.camera.path.view.stripWidthPx = strip;
    c.camera.exposureMs = 8;
    c.camera.supersampling = 2;
    change(&c.camera, &c.room);
    cases.push_back(c);
  };
  add("75 px face on, lossless", 75, 0.9, [](SyncCameraSetup*, Room*) {});
  add("60 px turned 25, JPEG 75", 60, 0.9,
      [](SyncCameraSetup* c, Room*) { c->path.view.yawDeg = 25, c->jpegQuality = 75; });
  add("50 px turned 35, dim, JPEG 60", 50, 0.9, [](SyncCameraSetup* c, Room* r) {
    c->path.view.yawDeg = 35, c->path.view.pitchDeg = 8, c->jpegQuality = 60, c->gain = 1.3;
    r->brightness = 0.6, r->roomLight = 0.04;
  });
  add("45 px tilted 30, rolled 10, JPEG 75", 45, 0.6, [](SyncCameraSetup* c, Room*) {
    c->path.view.pitchDeg = 30, c->path.view.rollDeg = 10, c->jpegQuality = 75;
  });
  add("40 px turned 20, dark theme, linear, JPEG 50", 40, 0, [](SyncCameraSetup* c, Room* r) {
    c->path.view.yawDeg = 20, c->jpegQuality = 50, c->response = ResponseCurve::kLinear;
    r->dark = true;
  });
  add("50 px turned 35, clipped, JPEG 60", 50, 0, [](SyncCameraSetup* c, Room* r) {
    c->path.view.yawDeg = 35, c->path.view.pitchDeg = 8, c->jpegQuality = 60, c->gain = 3.2;
    r->brightness = 0.6, r->roomLight = 0.04;
  });
  add("90 px turned 40, tilted 20, blur 1.5", 90, 0.9, [](SyncCameraSetup* c, Room*) {
    c->path.view.yawDeg = 40, c->path.view.pitchDeg = 20, c->blurPx = 1.5, c->jpegQuality = 75;
  });
  std::printf("%-46s %6s %6s %6s %6s %5s\n", "view", "frames", "view", "single", "blend", "wrong");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Tally t = ReadFilmed(c.room, c.camera, 0.5);
    std::printf("%-46s %6d %6d %6d %6d %5d\n", c.name, t.frames, t.inView, t.single, t.blend,
                t.wrong);
    EXPECT_EQ(t.wrong, 0) << t.firstWrong;
    EXPECT_GE(t.single + t.blend, c.minRead * t.inView);
  }
}

// The alignment pulls a rough start onto the strip: from corners a pixel
// off (two on strips of 60 px and more), on strips from 40 to 160 px, to
// within a fraction of a pixel.
TEST(CounterSmallStrip, AlignmentSettlesOnTheStrip) {
  struct Case {
    double strip, yaw, pitch, roll, blur, off;
    int quality;
  };
  const Case cases[] = {{40, 0, 0, 0, 0.5, 1, 0},   {45, 0, 0, 0, 0.5, 1, 75},
                        {50, 35, 10, 5, 1, 1, 60},  {60, 25, 0, 0, 0.6, 2, 75},
                        {100, 0, 0, 0, 0.5, 2, 90}, {160, 20, 0, 0, 0.5, 2, 90}};
  for (const Case& c : cases) {
    CounterView view;
    view.number = 4719;
    view.stripWidth = c.strip;
    view.yaw = c.yaw, view.pitch = c.pitch, view.roll = c.roll;
    view.blurSigma = c.blur;
    view.noiseSigma = 2;
    view.jpegQuality = c.quality;
    SCOPED_TRACE(std::to_string(c.strip) + " px, yaw " + std::to_string(c.yaw));
    const std::vector<uint8_t> rgb = RenderCounterView(view);
    GreyPicture grey;
    GreyFromFrame(rgb.data(), view.width, view.height, &grey);
    const StripLocation truth = ViewedStrip(view);
    std::array<PlanePoint, 4> start = truth.corners;
    start[0].x += c.off, start[0].y -= c.off;
    start[1].x += c.off, start[1].y += c.off / 2;
    start[2].x -= 0.7 * c.off;
    start[3].y += c.off;
    StripFit fit;
    ASSERT_TRUE(AlignStrip(grey, BuiltInDigitTemplates(), start, &fit));
    EXPECT_GE(fit.structureScore, kMinStructureScore);
    for (int k = 0; k < 4; ++k) {
      EXPECT_LT(std::hypot(fit.location.corners[k].x - truth.corners[k].x,
                           fit.location.corners[k].y - truth.corners[k].y),
                0.5)
          << "corner " << k;
    }
  }
}

// Nothing that is not a strip is taken for one: numeral-like marks in a row
// that are not the strip's (a line of text, a strip with a cell covered)
// give no reading, and a blank or noisy picture gives no proposal that
// aligns.
TEST(CounterSmallStrip, NoStripIsNoStrip) {
  CounterView blank;
  blank.number = -1;
  blank.clutter = true;
  blank.noiseSigma = 6;
  blank.jpegQuality = 60;
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    blank.seed = seed;
    const std::vector<uint8_t> rgb = RenderCounterView(blank);
    GreyPicture grey;
    GreyFromFrame(rgb.data(), blank.width, blank.height, &grey);
    EXPECT_EQ(ReadCounter(grey, BuiltInDigitTemplates(), {}).status, CounterStatus::kNoStrip)
        << "seed " << seed;
  }
  CounterView covered;
  covered.number = 3141;
  covered.stripWidth = 60;
  covered.yaw = 20;
  covered.coverLeft = 360, covered.coverRight = 480, covered.coverTop = 100,
  covered.coverBottom = 180;
  const std::vector<uint8_t> rgb = RenderCounterView(covered);
  GreyPicture grey;
  GreyFromFrame(rgb.data(), covered.width, covered.height, &grey);
  EXPECT_NE(ReadCounter(grey, BuiltInDigitTemplates(), {}).status, CounterStatus::kRead);
}

}  // namespace
