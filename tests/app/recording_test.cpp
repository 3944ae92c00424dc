// Recording in a real main window with test devices: the save toggles'
// dialogs answered as a user would, frames appended by the frame loop,
// checked with ffprobe and decoded back; cancelled dialogs, a file that
// cannot be created, a disk that fills up, a picture that changes size, a
// camera that is not 320 x 240, and the exit closing four recordings. One
// toolkit per process, so the tests share one window, in order.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "app/bounded_exit.h"
#include "app/frame_loop.h"
#include "app/main_window.h"
#include "app/shell_state.h"
#include "app/toolbar_icons.h"
#include "app/video_channel.h"
#include "app/video_recording.h"
#include "capture/capture.h"
#include "gui/gui_toolkit.h"
#include "media/image_file.h"
#include "tests/app/shell_test_support.h"
#include "tests/gui_test_support.h"
#include "tests/run_command.h"
#include "tests/scratch_folder.h"
#include "tests/test_frame_source.h"

namespace {

namespace fs = std::filesystem;

// Answers the modal dialogs as they come up, in order, each answer only to
// the dialog it is meant for: a path (or "Cancel") to "File Save", "Yes" to
// its question before replacing a file, a codec's name (or "Cancel") to
// "Choose Compression".
struct Answer {
  std::string dialog;
  std::string text;
};
std::deque<Answer> answers;
void AnswerNext(void*) {
  if (answers.empty()) return;
  // Taken and the next turn armed first: an answer may open the next dialog
  // (Qt's "replace?" question) inside this very call.
  const Answer answer = answers.front();
  answers.pop_front();
  GuiRunLater(100, AnswerNext, nullptr);
  std::string title;
  const bool answered =
      GuiModalTitle(&title) && title == answer.dialog && GuiAnswerModal(answer.text.c_str());
  if (!answered) answers.push_front(answer);
}
void AnswerInTurn(std::initializer_list<Answer> list) {
  answers.clear();
  for (const Answer& answer : list) {
    if (!answer.text.empty()) answers.push_back(answer);
  }
  GuiRunLater(200, AnswerNext, nullptr);
}

// The message boxes shown, answered with OK.
std::vector<std::string> messages;
void CollectMessages(void*) {
  std::string text;
  if (GuiModalMessage(&text)) {
    messages.push_back(text);
    GuiAnswerModal("OK");
  }
}
void ProcessEventsCollectingMessages(int milliseconds) {
  for (int waited = 0; waited < milliseconds; waited += 50) {
    GuiRunLater(20, CollectMessages, nullptr);
    GuiProcessEvents(50);
  }
}

struct Probe {
  int width = 0, height = 0, frames = -1;
  std::string rate, codec;
};
Probe ProbeFile(const std::string& path) {
  const std::string text = RunCommand(
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
      "stream=codec_name,width,height,r_frame_rate,nb_read_frames -of csv=p=0 '" +
      path + "' 2>&1");
  std::vector<std::string> fields(1);
  for (char c : text) {
    if (c == ',') {
      fields.emplace_back();
    } else if (c != '\n') {
      fields.back() += c;
    }
  }
  Probe probe;
  if (fields.size() == 5) {
    probe.codec = fields[0];
    probe.width = std::atoi(fields[1].c_str());
    probe.height = std::atoi(fields[2].c_str());
    probe.rate = fields[3];
    probe.frames = fields[4] == "N/A" ? 0 : std::atoi(fields[4].c_str());  // N/A: none read
  }
  return probe;
}

// Every frame of a recording, top row first, packed RGB.
std::vector<std::string> Frames(const std::string& path, int width, int height) {
  const std::string all =
      RunCommand("ffmpeg -v error -i '" + path + "' -f rawvideo -pix_fmt rgb24 - 2>/dev/null");
  const size_t bytes = static_cast<size_t>(width) * height * 3;
  std::vector<std::string> frames;
  for (size_t at = 0; at + bytes <= all.size(); at += bytes)
    frames.push_back(all.substr(at, bytes));
  return frames;
}

// Decoding prints nothing when the file is sound to its end.
std::string DecodeErrors(const std::string& path) {
  return RunCommand("ffmpeg -v error -i '" + path + "' -f null - 2>&1");
}

// A channel buffer (bottom row first) as the decoder gives it (top row first).
std::string TopRowFirst(const std::vector<uint8_t>& frame, int width, int height) {
  std::string rows;
  const size_t rowBytes = static_cast<size_t>(width) * 3;
  for (int y = height - 1; y >= 0; --y)
    rows.append(reinterpret_cast<const char*>(&frame[y * rowBytes]), rowBytes);
  return rows;
}

TestFrameSource* leftSource = nullptr;
TestFrameSource* rightSource = nullptr;

void SetUpChannel(VideoChannel& channel, int index) {
  ASSERT_EQ(CaptureConnect(channel.device, index), 1);
  ASSERT_EQ(CaptureLive(channel.device, 1), 1);
  int width = 0, height = 0;
  CaptureImageSize(channel.device, &width, &height);
  channel.width = width;
  channel.height = height;
  channel.rawFrame.assign(static_cast<size_t>(width) * height * 3, 0);
  channel.processedFrame.assign(channel.rawFrame.size(), 0);
  for (GuiElement* toggle : {channel.saveRawToggle, channel.saveProcessedToggle})
    IupSetAttribute(toggle, "ACTIVE", "YES");
}

// Starts a recording as a user would: the toggle clicked, the file and the
// codec chosen in the dialogs.
void ClickToRecord(GuiElement* toggle, const std::string& path, const std::string& codec) {
  AnswerInTurn({{"File Save", path}, {"Choose Compression", codec}});
  ASSERT_TRUE(GuiClick(toggle));
  answers.clear();
}

class RecordingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto left = std::make_unique<TestFrameSource>("Left camera");
    auto right = std::make_unique<TestFrameSource>("Right camera",
                                                   std::vector<CaptureFormat>{{160, 120, "RGB3"}});
    leftSource = left.get();
    rightSource = right.get();
    RegisterCaptureDriver(std::move(left));
    RegisterCaptureDriver(std::move(right));
    IupOpen();
    BuildIcons();
    RegisterAviFormat();
    CreateMainWindow();
    SetupGraphicsState();
    rightChannel.device = CaptureCreate();
    SetUpChannel(leftChannel, 0);
    SetUpChannel(rightChannel, 1);
    GuiProcessEvents(200);
  }
  static std::string In(const std::string& name) { return ScratchPath(name); }
};

TEST_F(RecordingTest, EachPassAppendsTheChannelsPicturesUntilTheToggleStopsIt) {
  ClickToRecord(leftChannel.saveRawToggle, In("raw.avi"), "FFV1 (lossless)");
  ClickToRecord(leftChannel.saveProcessedToggle, In("processed.avi"), "FFV1 (lossless)");
  EXPECT_EQ(leftChannel.recordingRaw, 1);
  EXPECT_EQ(leftChannel.recordingProcessed, 1);
  EXPECT_EQ(Attr(leftChannel.saveRawToggle, "VALUE"), "ON");
  EXPECT_EQ(Attr(leftChannel.saveProcessedToggle, "VALUE"), "ON");

  std::vector<std::string> raw, processed;
  for (int pass = 0; pass < 6; ++pass) {
    FrameLoop();
    raw.push_back(TopRowFirst(leftChannel.rawFrame, 320, 240));
    processed.push_back(TopRowFirst(leftChannel.processedFrame, 320, 240));
  }
  // While the channel is not live, every pass records the same picture.
  ASSERT_EQ(CaptureLive(leftChannel.device, 0), 1);
  for (int pass = 0; pass < 3; ++pass) {
    FrameLoop();
    raw.push_back(raw.back());
    processed.push_back(processed.back());
  }
  ASSERT_EQ(CaptureLive(leftChannel.device, 1), 1);
  ASSERT_TRUE(GuiClick(leftChannel.saveRawToggle));  // stop the raw one
  EXPECT_EQ(leftChannel.recordingRaw, 0);
  EXPECT_EQ(leftChannel.rawVideoFile, nullptr);
  EXPECT_EQ(Attr(leftChannel.saveRawToggle, "VALUE"), "OFF");
  FrameLoop();
  processed.push_back(TopRowFirst(leftChannel.processedFrame, 320, 240));
  ASSERT_TRUE(GuiClick(leftChannel.saveProcessedToggle));

  for (const auto& [path, expected] :
       {std::make_pair(In("raw.avi"), raw), std::make_pair(In("processed.avi"), processed)}) {
    SCOPED_TRACE(path);
    const Probe probe = ProbeFile(path);
    EXPECT_EQ(probe.codec, "ffv1");
    EXPECT_EQ(probe.width, 320);
    EXPECT_EQ(probe.height, 240);
    EXPECT_EQ(probe.rate, "15/1");
    EXPECT_EQ(probe.frames, static_cast<int>(expected.size()));
    const std::vector<std::string> frames = Frames(path, 320, 240);
    ASSERT_EQ(frames.size(), expected.size());
    for (size_t i = 0; i < frames.size(); ++i)
      EXPECT_TRUE(frames[i] == expected[i]) << "frame " << i << " is not the pass's picture";
  }
  // The raw frames are the camera's frames 10, 11, ... (uniform grey levels),
  // upright: the decoder's first row is the picture's top row.
  EXPECT_NE(raw[0], raw[1]);
}

TEST_F(RecordingTest, StartThenStopWithoutAPassGivesAFileWithNoFrames) {
  ClickToRecord(leftChannel.saveRawToggle, In("empty.avi"), "Motion JPEG");
  ASSERT_EQ(leftChannel.recordingRaw, 1);
  ASSERT_TRUE(GuiClick(leftChannel.saveRawToggle));
  const Probe probe = ProbeFile(In("empty.avi"));
  EXPECT_EQ(probe.codec, "mjpeg");
  EXPECT_EQ(probe.frames, 0);
}

TEST_F(RecordingTest, CancelledDialogsAndAFileThatCannotBeCreatedLeaveTheRecordingOff) {
  std::ofstream(In("kept.avi")) << "an older recording the user keeps";
  const struct {
    const char* name;
    std::string fileAnswer, codecAnswer;
    std::string checked;  // the path that must not appear (or stay as it was)
    const char* output;
  } cases[] = {
      {"file dialog cancelled", "Cancel", "", "untitled01.avi", ""},
      {"codec choice cancelled", In("cancelled.avi"), "Cancel", In("cancelled.avi"), ""},
      {"codec choice cancelled over an existing file", In("kept.avi"), "Cancel", In("kept.avi"),
       ""},
      {"folder that does not exist", In("no/such/folder/x.avi"), "", In("no/such/folder/x.avi"),
       "Error creating file AVI. 1\n"},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    const std::string output = StandardOutputOf([&] {
      // Qt asks before replacing a file.
      const std::string replace = entry.fileAnswer == In("kept.avi") ? "Yes" : "";
      AnswerInTurn({{"File Save", entry.fileAnswer},
                    {"File Save", replace},
                    {"Choose Compression", entry.codecAnswer}});
      ASSERT_TRUE(GuiClick(leftChannel.saveRawToggle));
      answers.clear();
    });
    EXPECT_EQ(output, entry.output);
    EXPECT_EQ(leftChannel.recordingRaw, 0);
    EXPECT_EQ(leftChannel.rawVideoFile, nullptr);
    EXPECT_EQ(Attr(leftChannel.saveRawToggle, "VALUE"), "OFF");
    if (entry.checked == In("kept.avi")) {
      std::ifstream in(entry.checked);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(text, "an older recording the user keeps");
    } else {
      EXPECT_FALSE(fs::exists(entry.checked));
    }
    FrameLoop();  // nothing records
    EXPECT_EQ(leftChannel.recordingRaw, 0);
  }
}

TEST_F(RecordingTest, AFullDiskStopsTheRecordingOnceAndKeepsAPlayableFile) {
  // A file-size limit of 1 MiB: uncompressed 320 x 240 frames (225 KiB
  // each) hit it within a few passes; writes past it fail with EFBIG.
  ClickToRecord(leftChannel.saveRawToggle, In("full.avi"), "Uncompressed RGB");
  ASSERT_EQ(leftChannel.recordingRaw, 1);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, SIG_IGN);
  rlimit limited = saved;
  limited.rlim_cur = 1 << 20;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  int passes = 0;
  while (leftChannel.recordingRaw == 1 && passes < 40) {
    FrameLoop();
    ++passes;
  }
  setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_EQ(leftChannel.recordingRaw, 0);
  EXPECT_EQ(leftChannel.rawVideoFile, nullptr);
  EXPECT_EQ(Attr(leftChannel.saveRawToggle, "VALUE"), "OFF");
  for (int pass = 0; pass < 3; ++pass)
    FrameLoop();  // the program goes on; no second message

  messages.clear();
  ProcessEventsCollectingMessages(600);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find(In("full.avi")), std::string::npos) << messages[0];
  EXPECT_NE(messages[0].find("File too large"), std::string::npos) << messages[0];

  const Probe probe = ProbeFile(In("full.avi"));
  EXPECT_GE(probe.frames, 1);
  EXPECT_LT(probe.frames, passes);
  EXPECT_EQ(DecodeErrors(In("full.avi")), "");
  EXPECT_NE(messages[0].find(std::to_string(probe.frames) + " frames"), std::string::npos)
      << messages[0];
}

TEST_F(RecordingTest, APictureThatChangesSizeStopsTheRecordingWithAMessage) {
  ClickToRecord(leftChannel.saveRawToggle, In("resized.avi"), "Motion JPEG");
  FrameLoop();
  FrameLoop();
  // As after a configuration dialog that chose another format.
  leftChannel.width = 640;
  leftChannel.height = 480;
  leftChannel.rawFrame.assign(640 * 480 * 3, 0);
  leftChannel.processedFrame.assign(640 * 480 * 3, 0);
  FrameLoop();
  EXPECT_EQ(leftChannel.recordingRaw, 0);
  EXPECT_EQ(Attr(leftChannel.saveRawToggle, "VALUE"), "OFF");
  messages.clear();
  ProcessEventsCollectingMessages(400);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("changed size from 320 x 240 to 640 x 480"), std::string::npos)
      << messages[0];
  EXPECT_EQ(ProbeFile(In("resized.avi")).frames, 2);
  leftChannel.width = 320;
  leftChannel.height = 240;
  leftChannel.rawFrame.assign(320 * 240 * 3, 0);
  leftChannel.processedFrame.assign(320 * 240 * 3, 0);
}

// Last: the exit closes what still records.
TEST_F(RecordingTest, AllFourRecordAtOnceAndTheExitFinishesThem) {
  ClickToRecord(leftChannel.saveRawToggle, In("left_raw.avi"), "Motion JPEG");
  ClickToRecord(rightChannel.saveRawToggle, In("right_raw.avi"), "FFV1 (lossless)");
  ClickToRecord(leftChannel.saveProcessedToggle, In("left_processed.avi"), "HuffYUV (lossless)");
  ClickToRecord(rightChannel.saveProcessedToggle, In("right_processed.avi"), "Motion JPEG");
  for (VideoChannel* channel : {&leftChannel, &rightChannel}) {
    EXPECT_EQ(channel->recordingRaw, 1);
    EXPECT_EQ(channel->recordingProcessed, 1);
  }
  std::vector<std::string> rightFrames;
  for (int pass = 0; pass < 5; ++pass) {
    FrameLoop();
    rightFrames.push_back(TopRowFirst(rightChannel.rawFrame, 160, 120));
  }
  // The left camera does not stop (a camera that no longer answers): the
  // exit says so, gives up on it in time and still finishes every recording.
  std::promise<void> unstick;
  std::shared_future<void> stuck = unstick.get_future().share();
  leftSource->onStop = [stuck] { stuck.wait(); };
  const std::string said = OutputOf(2, [] { EXPECT_EQ(ExitCallback(nullptr), kGuiClose); });
  EXPECT_EQ(said,
            "vistaro: the left camera did not finish within 3 s at exit; the program ends "
            "without waiting for it\n");
  EXPECT_EQ(LeftRunningAtExit(), 1);
  const struct {
    const char* name;
    int width, height;
  } files[] = {{"left_raw.avi", 320, 240},
               {"right_raw.avi", 160, 120},
               {"left_processed.avi", 320, 240},
               {"right_processed.avi", 160, 120}};
  for (const auto& file : files) {
    SCOPED_TRACE(file.name);
    const Probe probe = ProbeFile(In(file.name));
    // A camera of another size is recorded whole, at its own size.
    EXPECT_EQ(probe.width, file.width);
    EXPECT_EQ(probe.height, file.height);
    EXPECT_EQ(probe.rate, "15/1");
    EXPECT_EQ(probe.frames, 5);
    EXPECT_EQ(DecodeErrors(In(file.name)), "");
  }
  EXPECT_TRUE(Frames(In("right_raw.avi"), 160, 120) == rightFrames);
  unstick.set_value();
  EXPECT_TRUE(WaitForLeftRunning(std::chrono::seconds(10)));
}

}  // namespace

int main(int argc, char** argv) {
  return RunShellTests(argc, argv, "recording");
}
