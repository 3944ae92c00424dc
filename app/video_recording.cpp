#include "app/video_recording.h"

#include <cstdio>
#include <string>
#include <vector>

#include "app/compression_dialog.h"
#include "app/video_channel.h"
#include "gui/gui_toolkit.h"
#include "media/image_file.h"

namespace {

// What the recording keeps beside the channel record: the stream's picture
// size (fixed when the codec is chosen), the file's name for messages, and
// how many frames it holds.
struct Stream {
  bool writing = false;  // the stream exists: frames may be appended
  int width = 0;
  int height = 0;
  long long frames = 0;
  std::string path;
};

// Left raw, right raw, left processed, right processed.
Stream streams[4];

struct Recording {
  int& flag;
  ImageFile*& file;
  GuiElement* toggle;
  const std::vector<uint8_t>& frame;
  Stream& stream;
};

Recording RecordingOf(VideoChannel& channel, int processed) {
  Stream& stream = streams[(&channel == &rightChannel ? 1 : 0) + (processed ? 2 : 0)];
  if (processed) {
    return {channel.recordingProcessed, channel.processedVideoFile, channel.saveProcessedToggle,
            channel.processedFrame, stream};
  }
  return {channel.recordingRaw, channel.rawVideoFile, channel.saveRawToggle, channel.rawFrame,
          stream};
}

// Messages about recordings that stopped on their own. They are shown after
// the frame loop's pass that found the fault, not inside it: a modal box
// runs its own event loop, in which the frame loop would run again.
std::vector<std::string> pendingMessages;

void ShowPendingMessages(void*) {
  std::vector<std::string> messages;
  messages.swap(pendingMessages);
  for (const std::string& text : messages)
    IupMessage("Error!", text.c_str());
}

void TellLater(std::string text) {
  if (pendingMessages.empty()) GuiRunLater(0, ShowPendingMessages, nullptr);
  pendingMessages.push_back(std::move(text));
}

std::string Quoted(const std::string& path) {
  return "\"" + path + "\"";
}

std::string Frames(long long count) {
  return std::to_string(count) + (count == 1 ? " frame" : " frames");
}

// The reason for a file operation's failure, for a message.
std::string Reason(ImageFile* file, int code) {
  const char* system = ImageFileErrorText(file);
  if (system && *system) return system;
  switch (code) {
    case kImageErrFormat:
      return "the codec cannot write these pictures";
    case kImageErrMemory:
      return "out of memory";
    case kImageErrAccess:
      return "the file could not be written";
    default:
      return "error " + std::to_string(code);
  }
}

void SwitchOff(Recording& recording) {
  recording.flag = 0;
  IupSetAttribute(recording.toggle, "VALUE", "OFF");
}

// Closes the file, finished so it plays; says so when finishing failed.
void Finish(Recording& recording) {
  ImageFile* file = recording.file;
  recording.file = nullptr;
  const bool wasWriting = recording.stream.writing;
  recording.stream.writing = false;
  if (!file) return;
  std::string reason;
  const int result = ImageFileCloseResult(file, &reason);
  if (result != kImageErrNone && wasWriting) {
    TellLater("The recording " + Quoted(recording.stream.path) +
              " could not be finished normally (" +
              (reason.empty() ? "error " + std::to_string(result) : reason) + "). The " +
              Frames(recording.stream.frames) + " written before are kept in it.");
  }
}

// A frame could not be appended: the recording stops, what it holds stays.
void StopAfterFault(Recording& recording, const std::string& reason) {
  SwitchOff(recording);
  TellLater("Recording to " + Quoted(recording.stream.path) + " stopped: " + reason + ". The " +
            Frames(recording.stream.frames) + " recorded before are kept in the file.");
  ImageFile* file = recording.file;
  recording.file = nullptr;
  recording.stream.writing = false;
  ImageFileClose(file);
}

void Start(Recording& recording, const VideoChannel& channel) {
  GuiElement* dialog = IupFileDlg();
  IupSetAttributes(dialog, "DIALOGTYPE = SAVE, TITLE = \"File Save\"");
  IupSetAttributes(dialog, "FILTER = \"*.avi\", FILTERINFO = \"*.avi - Video Files\"");
  IupSetAttributes(dialog, "FILE = \"untitled01.avi\"");
  IupPopup(dialog, kGuiCurrent, kGuiCurrent);
  const bool cancelled = IupGetInt(dialog, "STATUS") == -1;
  const char* chosen = IupGetAttribute(dialog, "VALUE");
  const std::string path = chosen && !cancelled ? chosen : "";
  IupDestroy(dialog);
  if (cancelled) {
    IupSetAttribute(recording.toggle, "VALUE", "OFF");
    return;
  }

  int error = kImageErrNone;
  ImageFile* file = ImageFileNew(path.c_str(), "AVI", &error);
  if (!file) {
    std::printf("Error creating file AVI. %d\n", error);
    std::fflush(stdout);
    // Nothing records: the toggle must not say otherwise.
    IupSetAttribute(recording.toggle, "VALUE", "OFF");
    return;
  }
  recording.file = file;
  recording.flag = 1;
  IupSetAttribute(recording.toggle, "VALUE", "ON");
  recording.stream = Stream{};
  recording.stream.path = path;

  // The stream has the channel's picture size, so a camera delivering
  // another size than 320 x 240 is recorded whole, pixel for pixel, as the
  // canvases show it.
  ImageFileSetCompression(file, "CUSTOM");
  ImageFileSetCompressionChooser(file, ChooseCompression);
  const int info =
      ImageFileWriteInfo(file, channel.width, channel.height, kImageColorRgb, kImageDataByte);
  if (info != kImageErrNone) {
    const std::string reason = Reason(file, info);
    SwitchOff(recording);
    recording.file = nullptr;
    ImageFileClose(file);  // removes the file it created
    if (info != kImageErrCancelled) {
      char size[48];
      std::snprintf(size, sizeof size, "%d x %d", channel.width, channel.height);
      TellLater("Could not start recording to " + Quoted(path) + " (" + reason + ", " + size +
                " pictures).");
    }
    return;
  }
  recording.stream.writing = true;
  recording.stream.width = channel.width;
  recording.stream.height = channel.height;
}

void Append(Recording& recording, const VideoChannel& channel, int bit, int* appended) {
  // A recording whose codec is still being chosen has no stream yet.
  if (!recording.flag || !recording.file || !recording.stream.writing) return;
  Stream& stream = recording.stream;
  const size_t bytes = static_cast<size_t>(stream.width) * stream.height * 3;
  if (channel.width != stream.width || channel.height != stream.height ||
      recording.frame.size() != bytes) {
    char reason[96];
    std::snprintf(reason, sizeof reason, "the picture changed size from %d x %d to %d x %d",
                  stream.width, stream.height, channel.width, channel.height);
    StopAfterFault(recording, reason);
    return;
  }
  const int result = ImageFileWriteData(recording.file, recording.frame.data());
  if (result != kImageErrNone) {
    StopAfterFault(recording, Reason(recording.file, result));
    return;
  }
  ++stream.frames;
  *appended |= bit;
}

}  // namespace

void ToggleRecording(VideoChannel& channel, int processed) {
  Recording recording = RecordingOf(channel, processed);
  if (recording.flag == 1) {
    recording.flag = 0;
    IupSetAttribute(recording.toggle, "VALUE", "OFF");
    Finish(recording);
    return;
  }
  Start(recording, channel);
}

int SaveFileLeft(GuiElement*) {
  ToggleRecording(leftChannel, 0);
  return kGuiContinue;
}
int SaveFileRight(GuiElement*) {
  ToggleRecording(rightChannel, 0);
  return kGuiContinue;
}
int SaveFileLeftProcessed(GuiElement*) {
  ToggleRecording(leftChannel, 1);
  return kGuiContinue;
}
int SaveFileRightProcessed(GuiElement*) {
  ToggleRecording(rightChannel, 1);
  return kGuiContinue;
}

void RegisterRecordingOperations() {
  IupSetFunction("itfSaveFileLeft_cb", SaveFileLeft);
  IupSetFunction("itfSaveFileRight_cb", SaveFileRight);
  IupSetFunction("itfSaveFileLeftProcessed_cb", SaveFileLeftProcessed);
  IupSetFunction("itfSaveFileRightProcessed_cb", SaveFileRightProcessed);
}

int AppendRecordingFrames() {
  int appended = 0;
  Recording leftRaw = RecordingOf(leftChannel, 0);
  Recording rightRaw = RecordingOf(rightChannel, 0);
  Recording leftProcessed = RecordingOf(leftChannel, 1);
  Recording rightProcessed = RecordingOf(rightChannel, 1);
  Append(leftRaw, leftChannel, kAppendedLeftRaw, &appended);
  Append(rightRaw, rightChannel, kAppendedRightRaw, &appended);
  Append(leftProcessed, leftChannel, kAppendedLeftProcessed, &appended);
  Append(rightProcessed, rightChannel, kAppendedRightProcessed, &appended);
  return appended;
}

std::vector<ClosingRecording> TakeChannelRecordings(VideoChannel& channel) {
  std::vector<ClosingRecording> taken;
  for (int processed : {0, 1}) {
    Recording recording = RecordingOf(channel, processed);
    if (!recording.file) continue;
    taken.push_back(
        {recording.file, recording.stream.path, recording.stream.writing, recording.stream.frames});
    recording.flag = 0;
    recording.file = nullptr;
    recording.stream.writing = false;
  }
  return taken;
}

bool FinishClosingRecording(ClosingRecording& recording, std::string* reason) {
  ImageFile* file = recording.file;
  recording.file = nullptr;
  if (!file) return true;
  std::string why;
  const int result = ImageFileCloseResult(file, &why);
  // A recording whose codec was never chosen has nothing to finish.
  if (result == kImageErrNone || !recording.wasWriting) return true;
  if (reason) *reason = why.empty() ? "error" : why;
  return false;
}
