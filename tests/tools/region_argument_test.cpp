// vistaro-sync's --region text: what is taken and what is refused.
#include "tools/sync/region_argument.h"

#include <gtest/gtest.h>

namespace {

// Runs ParseRegion over a table of texts and checks both its answer and the rectangle it leaves,
// so a refused text must also leave the caller's rectangle untouched. Several refused rows sit
// just past an accepted limit: 16 by 8 is taken but 15 by 8 and 16 by 7 are not, 100000 but not
// 100001.
TEST(RegionArgument, TakesFourWholeNumbersWithRoomForTheStrip) {
  const struct {
    const char* text;
    bool taken;
    PixelRect region;
  } cases[] = {
      {"0,0,320,240", true, {0, 0, 320, 240}},
      {"20,40,290,160", true, {20, 40, 290, 160}},
      {"100000,100000,100000,100000", true, {100000, 100000, 100000, 100000}},
      {"0,0,16,8", true, {0, 0, 16, 8}},  // the smallest strip
      {"0,0,15,8", false, {}},
      {"0,0,16,7", false, {}},
      {"1,2,3", false, {}},
      {"1,2,300,200,5", false, {}},
      {"1,2,300,200,", false, {}},
      {"-1,2,300,200", false, {}},
      {"1,2,300,100001", false, {}},
      {"1,2,300,99999999999999999999", false, {}},  // beyond long
      {"1;2;300;200", false, {}},
      {"1,,300,200", false, {}},
      {"", false, {}},
      {"0x10,0,320,240", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // No taken row holds -1, so a field stored before a refusal shows.
    PixelRect region{-1, -1, -1, -1};
    EXPECT_EQ(ParseRegion(c.text, &region), c.taken);
    const PixelRect expected = c.taken ? c.region : PixelRect{-1, -1, -1, -1};
    EXPECT_EQ(region.x, expected.x);
    EXPECT_EQ(region.y, expected.y);
    EXPECT_EQ(region.width, expected.width);
    EXPECT_EQ(region.height, expected.height);
  }
}

}  // namespace
