// The counter reader on the counter screen as the synthetic camera films it:
// hard views must read right, views that hide part of the strip must read as
// unreadable, and no view may ever give a wrong number.
#include "counter/counter_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tests/counter/counter_view.h"

namespace {

// Takes a view the whole way: rendered to RGB, turned to grey, then searched for the strip. The
// tests leave the area empty to have the strip found anywhere in the picture.
CounterReading Read(const CounterView& view, const PixelRect& area = {}) {
  const std::vector<uint8_t> rgb = RenderCounterView(view);
  GreyPicture grey;
  GreyFromFrame(rgb.data(), view.width, view.height, &grey);
  return ReadCounter(grey, BuiltInDigitTemplates(), area);
}

// Sums up the readings of a group of views. Refused readings count in the total only, so they are
// neither wrong nor able to lower the weakest score and margin.
struct Tally {
  int read = 0, wrong = 0, total = 0;
  float score = 1, margin = 1;  // the weakest read cell's
  void Add(const CounterReading& r, int number) {
    ++total;
    if (r.status != CounterStatus::kRead) return;
    ++read;
    wrong += r.number != number;
    // The minimum runs over the four cells of this reading and all earlier ones, so a single poor
    // digit shows in the printed table.
    score = std::min({score, r.scores[0], r.scores[1], r.scores[2], r.scores[3]});
    margin = std::min({margin, r.margins[0], r.margins[1], r.margins[2], r.margins[3]});
  }
};

// Each case over numbers drawn at random: every view must read right.
TEST(CounterReader, ReadsHardViewsRight) {
  struct Case {
    const char* name;
    CounterView view;
  };
  std::vector<Case> cases;
  // Starts from a default view and changes only what the case is about, so everything not named in
  // a case keeps its default.
  const auto add = [&](const char* name, auto change) {
    CounterView view;
    change(view);
    cases.push_back({name, view});
  };
  add("face on", [](CounterView&) {});
  add("turned 35 deg", [](CounterView& v) { v.yaw = 35; });
  add("turned -35 deg", [](CounterView& v) { v.yaw = -35; });
  add("tilted 35 deg", [](CounterView& v) { v.pitch = 35; });
  add("turned 25, tilted -25, rolled 8",
      [](CounterView& v) { v.yaw = 25, v.pitch = -25, v.roll = 8; });
  add("blur 1.5 px", [](CounterView& v) { v.blurSigma = 1.5; });
  add("JPEG quality 25", [](CounterView& v) { v.jpegQuality = 25; });
  add("noise 10", [](CounterView& v) { v.noiseSigma = 10; });
  add("dim, veiled, light falling 60%",
      [](CounterView& v) { v.gain = 0.5, v.veil = 40, v.gradient = 0.6; });
  add("small: strip 140 px", [](CounterView& v) { v.stripWidth = 140; });
  add("640x480, strip 560 px", [](CounterView& v) {
    // The centre is given in pixels and does not follow the picture size, so it has to be moved
    // along with it.
    v.width = 640, v.height = 480, v.centreX = 320, v.centreY = 240, v.stripWidth = 560;
  });
  add("cluttered desk", [](CounterView& v) { v.clutter = true, v.stripWidth = 180; });
  add("turned 30, blur 1, noise 5, JPEG 50, light 40%", [](CounterView& v) {
    v.yaw = 30, v.blurSigma = 1, v.noiseSigma = 5, v.jpegQuality = 50, v.gradient = 0.4;
  });
  // A fixed seed repeats the same numbers on each run with the same standard library. The cases
  // share one generator, so adding a case changes the numbers drawn for those after it.
  std::mt19937 random(11);
  std::printf("%-48s %8s %7s %7s\n", "view", "read", "score", "margin");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tally tally;
    for (int i = 0; i < 12; ++i) {
      CounterView view = c.view;
      view.number = std::uniform_int_distribution<int>(0, 9999)(random);
      view.seed = static_cast<uint32_t>(i + 1);
      const CounterReading r = Read(view);
      tally.Add(r, view.number);
      // A refused reading fails here too, and the status name tells why it was refused.
      EXPECT_EQ(r.number, view.number) << CounterStatusName(r.status);
    }
    std::printf("%-48s %5d/%-2d %7.3f %7.3f\n", c.name, tally.read, tally.total, tally.score,
                tally.margin);
  }
}

// Part of the strip hidden, or none in view: never a number.
TEST(CounterReader, HiddenOrMissingStripIsUnreadable) {
  struct Case {
    const char* name;
    CounterView view;
  };
  std::vector<Case> cases;
  const auto add = [&](const char* name, auto change) {
    CounterView view;
    change(view);
    cases.push_back({name, view});
  };
  add("a fifth off the left edge", [](CounterView& v) { v.centreX = 90; });
  add("the frame's edge off the right", [](CounterView& v) { v.centreX = 215; });
  add("a quarter off the bottom", [](CounterView& v) { v.centreY = 225; });
  // The cover is given in the strip's own units, not in picture pixels: four cells of 172 make 688
  // across, so the third cell runs from 344 to 516, and its lower half from 128 to 256.
  add("lower half of the third cell covered", [](CounterView& v) {
    v.coverLeft = 344, v.coverRight = 516, v.coverTop = 128, v.coverBottom = 256;
  });
  add("a corner of the first digit covered", [](CounterView& v) {
    v.coverLeft = 20, v.coverRight = 80, v.coverTop = 150, v.coverBottom = 230;
  });
  add("a bar across all four cells", [](CounterView& v) {
    v.coverLeft = 0, v.coverRight = 688, v.coverTop = 110, v.coverBottom = 150;
  });
  add("no counter, cluttered desk", [](CounterView& v) { v.number = -1, v.clutter = true; });
  std::mt19937 random(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < 8; ++i) {
      CounterView view = c.view;
      // A number of -1 stands for a view without a counter and must not be replaced by a drawn
      // one.
      if (view.number >= 0) view.number = std::uniform_int_distribution<int>(0, 9999)(random);
      view.seed = static_cast<uint32_t>(i + 1);
      const CounterReading r = Read(view);
      // Any status other than kRead will do, whether no strip was found or its digits were
      // refused.
      EXPECT_NE(r.status, CounterStatus::kRead) << "read " << r.number << " of " << view.number;
    }
  }
}

// Many views drawn at random within the reader's range: zero wrong readings,
// and nearly all read.
TEST(CounterReader, NoWrongReadingOverManyRandomViews) {
  std::mt19937 random(2024);
  // Every draw advances the one generator, so adding, removing or reordering a draw below changes
  // all the views that follow.
  const auto uniform = [&](double low, double high) {
    return std::uniform_real_distribution<double>(low, high)(random);
  };
  Tally tally;
  for (int i = 0; i < 400; ++i) {
    CounterView view;
    view.number = std::uniform_int_distribution<int>(0, 9999)(random);
    view.yaw = uniform(-35, 35);
    view.pitch = uniform(-25, 25);
    view.roll = uniform(-8, 8);
    view.stripWidth = uniform(150, 280);
    view.centreX = uniform(150, 170);
    view.centreY = uniform(105, 135);
    view.blurSigma = uniform(0, 1.3);
    view.noiseSigma = uniform(0, 8);
    view.gradient = uniform(-0.4, 0.4);
    view.jpegQuality = std::uniform_int_distribution<int>(40, 95)(random);
    view.clutter = i % 3 == 0;
    view.seed = static_cast<uint32_t>(i + 1);
    const CounterReading r = Read(view);
    tally.Add(r, view.number);
    // A refusal is no failure at this point; the share of views read is checked after the loop.
    if (r.status == CounterStatus::kRead) {
      EXPECT_EQ(r.number, view.number) << "view " << i;
    }
  }
  std::printf("random views: %d of %d read, %d wrong, weakest score %.3f, margin %.3f\n",
              tally.read, tally.total, tally.wrong, tally.score, tally.margin);
  EXPECT_EQ(tally.wrong, 0);
  // Multiplying first keeps the integer division exact: 400 * 95 / 100 is 380, so at most 20 views
  // may be refused.
  EXPECT_GE(tally.read, tally.total * 95 / 100);
}

// A region (y from the top row) limits the search to itself.
TEST(CounterReader, RegionLimitsTheSearch) {
  CounterView view;
  view.number = 4711;
  // Seen face on, 150 px around x = 90 spans 15 to 165. The first region holds all of it, while
  // the one starting at x = 160 gets only the last 5 px.
  view.stripWidth = 150;
  view.centreX = 90;
  view.centreY = 60;  // the upper left quarter
  EXPECT_EQ(Read(view, {0, 0, 180, 120}).number, 4711);
  EXPECT_EQ(Read(view, {0, 120, 320, 120}).status, CounterStatus::kNoStrip);
  EXPECT_EQ(Read(view, {160, 0, 160, 240}).status, CounterStatus::kNoStrip);
}

// A recording: the strip moves, leaves the picture, comes back elsewhere;
// the stream follows it and finds it again.
TEST(CounterReader, StreamFindsTheStripAgainAfterLosingIt) {
  // One stream object must serve all frames, since it carries what is known of the strip from one
  // frame to the next.
  CounterStream stream;
  stream.templates = &BuiltInDigitTemplates();
  std::string got, expected;
  for (int frame = 0; frame < 12; ++frame) {
    CounterView view;
    // Counts up by two and wraps after 9999: frames 0 to 3 show 9995, 9997, 9999 and 1.
    view.number = 9995 + frame * 2 > 9999 ? (9995 + frame * 2) - 10000 : 9995 + frame * 2;
    view.stripWidth = 170;
    // The strip drifts 4 px a frame, is absent in frames 5 to 7, and from frame 8 on stands at
    // 220, 170.
    view.centreX = frame < 8 ? 110 + 4 * frame : 220;
    view.centreY = frame < 8 ? 80 : 170;
    if (frame >= 5 && frame < 8) view.number = -1;  // looked away
    view.seed = static_cast<uint32_t>(frame + 1);
    const std::vector<uint8_t> rgb = RenderCounterView(view);
    const CounterReading r = ReadCounterInStream(&stream, rgb.data(), view.width, view.height);
    // An unreadable frame gives -1, the same value the view uses for no counter, so one comparison
    // covers read and missing frames alike.
    got += std::to_string(r.number) + " ";
    expected += std::to_string(view.number) + " ";
  }
  // Comparing the joined text shows the whole sequence on a failure. It should be 9995 9997 9999 1
  // 3, three times -1, then 11 13 15 17.
  EXPECT_EQ(got, expected);
}

}  // namespace
