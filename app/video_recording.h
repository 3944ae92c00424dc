// Recording the channels' pictures to AVI files: the raw and the processed
// picture of each channel, four independent recordings, each started and
// stopped by its save toggle. The frame loop appends a frame to every open
// recording on each pass; the exit closes what is still open. Main thread.
#pragma once

#include <string>
#include <vector>

struct GuiElement;
struct ImageFile;
struct VideoChannel;

// Stops the channel's raw (processed 0) or processed recording, or starts it:
// a file chosen in the "File Save" dialog, the codec in "Choose Compression".
void ToggleRecording(VideoChannel& channel, int processed);

// "itfSaveFileLeft_cb", "itfSaveFileRight_cb", "itfSaveFileLeftProcessed_cb",
// "itfSaveFileRightProcessed_cb".
int SaveFileLeft(GuiElement* toggle);
int SaveFileRight(GuiElement* toggle);
int SaveFileLeftProcessed(GuiElement* toggle);
int SaveFileRightProcessed(GuiElement* toggle);
void RegisterRecordingOperations();

// Which recordings got a frame in an append.
constexpr int kAppendedLeftRaw = 1;
constexpr int kAppendedRightRaw = 2;
constexpr int kAppendedLeftProcessed = 4;
constexpr int kAppendedRightProcessed = 8;

// Appends the channels' current pictures to the open recordings, in the
// order left raw, right raw, left processed, right processed. A recording
// that cannot take its frame (the disk is full, the picture changed size) is
// stopped and finished so it plays, and the user is told once. Returns the
// kAppended* bits of the recordings that got a frame.
int AppendRecordingFrames();

// A recording taken off its channel at exit, to be finished.
struct ClosingRecording {
  ImageFile* file = nullptr;
  std::string path;
  bool wasWriting = false;  // its codec was chosen and frames could be written
  long long frames = 0;     // frames written
};
// Takes the channel's open recordings off it: its recording flags go to 0
// and its record forgets the files, which the caller now owns.
std::vector<ClosingRecording> TakeChannelRecordings(VideoChannel& channel);
// Finishes the file so it plays. False, with the reason, when it could not
// be finished normally (the frames written before are kept).
bool FinishClosingRecording(ClosingRecording& recording, std::string* reason);
