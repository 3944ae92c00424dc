// The "Choose Compression" dialog of AVI recording, answered as a user would;
// needs an X display (run under Xvfb).
#include "app/compression_dialog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "gui/gui_toolkit.h"
#include "media/image_file.h"
#include "tests/gui_test_support.h"
#include "tests/run_command.h"
#include "tests/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

class CompressionDialog : public ::testing::Test {
 protected:
  // Runs once before the first test. The AVI format is registered here because both tests ask
  // ImageFileNew for "AVI" by name.
  static void SetUpTestSuite() {
    IupOpen();
    RegisterAviFormat();
  }
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "DISPLAY is not set: the dialog needs X";
  }
  // Googletest makes a new fixture object for each test, so each one writes into its own folder.
  const ScratchFolder dir;
};

TEST_F(CompressionDialog, CancelFailsTheInfoWithFiveAndLeavesNoFile) {
  std::string path = dir / "cancelled.avi";
  int error = -1;
  ImageFile* file = ImageFileNew(path.c_str(), "AVI", &error);
  ASSERT_NE(file, nullptr);
  ImageFileSetCompression(file, "CUSTOM");
  ImageFileSetCompressionChooser(file, ChooseCompression);
  PendingAnswer cancel{"Cancel"};
  // Queued before ImageFileWriteInfo because that call brings up the modal dialog and returns only
  // after an answer, which therefore has to come from a timer. The timer holds a pointer to the
  // local variable, which must outlive the call.
  GuiRunLater(20, AnswerWhenShown, &cancel);
  EXPECT_EQ(ImageFileWriteInfo(file, 320, 240, 512, 0), 5);
  EXPECT_GT(cancel.triesLeft, 0) << "the dialog never showed";
  ImageFileClose(file);
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(CompressionDialog, OkWithFfv1ChosenWritesAValidFile) {
  std::string path = dir / "chosen.avi";
  int error = -1;
  ImageFile* file = ImageFileNew(path.c_str(), "AVI", &error);
  ASSERT_NE(file, nullptr);
  ImageFileSetCompression(file, "CUSTOM");
  ImageFileSetCompressionChooser(file, ChooseCompression);
  PendingAnswer choose{"FFV1 (lossless)"};  // picks the entry and confirms with OK
  GuiRunLater(20, AnswerWhenShown, &choose);
  // Fatal on failure, since the frames below need a file whose info was accepted.
  ASSERT_EQ(ImageFileWriteInfo(file, 320, 240, 512, 0), 0);
  std::vector<unsigned char> frame(320 * 240 * 3, 128);
  for (int index = 0; index < 10; ++index)
    EXPECT_EQ(ImageFileWriteData(file, frame.data()), 0);
  // Closing comes before ffprobe so that the probe reads a finished file.
  EXPECT_EQ(ImageFileCloseResult(file), 0);
  // With -count_frames ffprobe decodes the stream, so the final 10 confirms that each frame
  // written in the loop can be read back.
  EXPECT_EQ(RunCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                       "stream=codec_name,r_frame_rate,nb_read_frames -of csv=p=0 '" +
                       path + "'"),
            "ffv1,15/1,10\n");
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  int result = RUN_ALL_TESTS();
  if (std::getenv("DISPLAY")) IupClose();
  return result;
}
