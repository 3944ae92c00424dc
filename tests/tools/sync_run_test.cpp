// vistaro-sync's run on threads: frames decoded ahead arrive as the decoder
// gives them, and any number of jobs gives the same result and the same
// failure as one.
#include "tools/sync/sync_run.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/whole_file.h"
#include "media/frame_reader.h"
#include "synthetic/sync_material.h"
#include "tests/scratch_folder.h"
#include "tools/sync/decoded_frames.h"
#include "tools/sync/sync_report.h"

namespace {

// A short angled pair with drops, blends and Motion JPEG: both sides read
// and pair.
class SyncRunTest : public testing::Test {
 protected:
  // Runs once before the suite's first test, so the pair is written a single time and the tests
  // must leave its files as they are. A failed ASSERT returns from here at once, skipping the
  // later steps.
  static void SetUpTestSuite() {
    QuietVideoLibraryLog();
    folder_ = std::make_unique<ScratchFolder>();
    SyncPairSetup setup;
    ASSERT_TRUE(SyncPairPreset("issue-angled", &setup));
    setup.seconds = 2;
    std::string error;
    ASSERT_TRUE(WriteSyncPair(setup, folder_->path(), nullptr, &error)) << error;
    // A file that exists but holds 4096 equal bytes instead of a video. It gives a failure other
    // than that of missing.avi, which is never written.
    ASSERT_TRUE(WriteWholeFile(Path("junk.avi"), std::string(4096, '\x5a'), &error)) << error;
  }
  static void TearDownTestSuite() { folder_.reset(); }
  static std::string Path(const std::string& name) { return *folder_ / name; }

  static SyncOptions Options(const std::string& left, const std::string& right, int jobs) {
    SyncOptions options;
    options.left = Path(left);
    options.right = Path(right);
    options.jobs = jobs;
    return options;
  }

  // Static because googletest builds a new fixture object for each test, while the recordings have
  // to outlive them all.
  static std::unique_ptr<ScratchFolder> folder_;
};
std::unique_ptr<ScratchFolder> SyncRunTest::folder_;

TEST_F(SyncRunTest, FramesDecodedAheadAreTheDecodersInOrder) {
  std::string error;
  FrameReader reader;
  ASSERT_TRUE(reader.Open(Path("left.avi"), &error)) << error;
  std::vector<std::vector<uint8_t>> expected;
  std::vector<uint8_t> rgb;
  int width = 0, height = 0;
  // Stops on a failure just as on the end, so the count check after it is what catches a reader
  // that gave up early.
  while (reader.Next(&rgb, &width, &height, &error) == ReadStatus::Frame)
    expected.push_back(rgb);
  ASSERT_GT(expected.size(), 40u);

  for (bool ahead : {false, true}) {
    SCOPED_TRACE(ahead ? "decoded ahead" : "decoded when asked");
    DecodedFrames frames;
    ASSERT_TRUE(frames.Open(Path("left.avi"), ahead, &error)) << error;
    EXPECT_EQ(frames.FramesPerSecond(), reader.FramesPerSecond());
    const DecodedPicture* picture = nullptr;
    PictureConverter converter;
    size_t count = 0;
    for (; frames.Next(&picture, &error) == ReadStatus::Frame; ++count) {
      // Must abort, not just record: one frame too many would index past the end of expected
      // below.
      ASSERT_LT(count, expected.size());
      ASSERT_TRUE(converter.Convert(*picture, 0, picture->Height(), &rgb, &error)) << error;
      ASSERT_EQ(rgb, expected[count]) << "frame " << count;
    }
    EXPECT_EQ(count, expected.size());
    // Asking again after the last frame must give End again.
    EXPECT_EQ(frames.Next(&picture, &error), ReadStatus::End);
  }
  // A reader that stops early lets the decoder go: the destructor returns.
  DecodedFrames early;
  ASSERT_TRUE(early.Open(Path("left.avi"), true, &error)) << error;
  const DecodedPicture* picture = nullptr;
  // Takes one frame of more than 40 and leaves the rest, so the destructor runs with decoding
  // unfinished.
  EXPECT_EQ(early.Next(&picture, &error), ReadStatus::Frame);
  DecodedFrames junk;
  EXPECT_FALSE(junk.Open(Path("junk.avi"), true, &error));
}

TEST_F(SyncRunTest, AnyNumberOfJobsGivesTheSameResult) {
  std::string error;
  SyncResult one;
  ASSERT_TRUE(RunSync(Options("left.avi", "right.avi", 1), &one, &error)) << error;
  const std::string expected = FormatSyncJson(one);
  // Without enough pairs, the runs below could agree on an almost empty result and prove little.
  ASSERT_GT(one.pairing.paired, 40);
  for (int jobs : {2, 3, 8}) {
    SCOPED_TRACE(testing::Message() << jobs << " jobs");
    SyncOptions options = Options("left.avi", "right.avi", jobs);
    int finished[2] = {0, 0};
    // Counts the calls with done set, per side: a name starting with 'l' goes to slot 0, others to
    // slot 1. Calls with done false add 0, so each slot must end at exactly 1.
    options.progress = [&](const char* side, int, bool done) {
      finished[side[0] == 'l' ? 0 : 1] += done;
    };
    SyncResult result;
    ASSERT_TRUE(RunSync(options, &result, &error)) << error;
    EXPECT_EQ(FormatSyncJson(result), expected);
    EXPECT_EQ(finished[0], 1);
    EXPECT_EQ(finished[1], 1);
  }
}

// The failure reported is the one reading the sides in turn would meet
// first: the left side's when both fail.
TEST_F(SyncRunTest, AnyNumberOfJobsFailsAsOne) {
  // In the third row both sides fail, each for its own reason, and the left file must be the one
  // named even if the right fails sooner on another thread.
  const struct {
    const char* left;
    const char* right;
    const char* named;
  } cases[] = {
      {"junk.avi", "right.avi", "junk.avi"},
      {"left.avi", "junk.avi", "junk.avi"},
      {"junk.avi", "missing.avi", "junk.avi"},
      {"left.avi", "missing.avi", "missing.avi"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.left << " + " << c.right);
    std::string expected;
    SyncResult result;
    ASSERT_FALSE(RunSync(Options(c.left, c.right, 1), &result, &expected));
    // Checks the one-job message itself first, since the runs with more jobs are only compared
    // with it.
    EXPECT_NE(expected.find(c.named), std::string::npos) << expected;
    for (int jobs : {2, 4}) {
      std::string error;
      EXPECT_FALSE(RunSync(Options(c.left, c.right, jobs), &result, &error));
      EXPECT_EQ(error, expected) << jobs << " jobs";
    }
  }
}

}  // namespace
