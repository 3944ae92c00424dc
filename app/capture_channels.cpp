/*
 * Connects the two channels to devices, reconfigures them and switches capture on and off from the
 * main window's callbacks. After a successful connect or reconfiguration, AllocateChannelBuffers
 * fits the frame buffers to the device's picture, then UpdateChannelControls enables the channel's
 * elements and, if the device is live, installs FrameLoop as the idle callback. Both channels
 * share captureRunning and oneFrameMode: the counter timer is switched on only when capture is
 * running and one-frame mode is off. A null `device` marks a channel without a capture object, and
 * a failed or cancelled connect leaves it null.
 */
#include "app/capture_channels.h"

#include <cstdio>
#include <string>
#include <vector>

#include "app/capture_dialogs.h"
#include "app/counter_window.h"
#include "app/frame_loop.h"
#include "app/shell_state.h"
#include "app/video_channel.h"
#include "capture/capture.h"
#include "capture/channel_step.h"
#include "gui/gui_toolkit.h"

int preferredFormat = 0;

namespace {

constexpr int kMaxListEntries = 50;

bool Connected(const VideoChannel& channel) {
  // Passing -1 asks for the index of the connected device without connecting; -1 comes back when
  // there is none.
  return channel.device && CaptureConnect(channel.device, -1) != -1;
}

// The first entry is preselected, which the list dialog counts as 1, while the index it returns
// counts from 0, with -1 for a cancel. The item pointers borrow the strings of `texts`, so those
// must stay unchanged during the call.
int ChooseFromList(const char* title, const std::vector<std::string>& texts, int columns) {
  std::vector<const char*> items;
  for (const std::string& t : texts)
    items.push_back(t.c_str());
  return IupListDialog(1, title, static_cast<int>(items.size()), items.data(), 1, columns, 10,
                       nullptr);
}

int ConnectLeft(GuiElement*) {
  ConnectChannel(leftChannel);
  return kGuiContinue;
}
int ConnectRight(GuiElement*) {
  ConnectChannel(rightChannel);
  return kGuiContinue;
}
int ConfigureLeft(GuiElement*) {
  ConfigureChannel(leftChannel);
  return kGuiContinue;
}
int ConfigureRight(GuiElement*) {
  ConfigureChannel(rightChannel);
  return kGuiContinue;
}

}  // namespace

int SelectCaptureDevice() {
  const int n = CaptureDeviceCount();
  if (n == 1) return 0;
  std::vector<std::string> texts;
  // The list is cut at its end, so a position in it is still the device index: of 60 devices, 0 to
  // 49 can be chosen.
  for (int i = 0; i < n && i < kMaxListEntries; ++i)
    texts.push_back(CaptureDeviceDesc(i));
  return ChooseFromList("Capture Device Selection", texts, 40);
}

void ConnectChannel(VideoChannel& channel) {
  // The channel's previous capture object (the left one's from start-up) is
  // released first, so connecting again leaks nothing.
  if (channel.device) {
    CaptureDestroy(channel.device);
    channel.device = nullptr;
  }
  channel.device = CaptureCreate();
  if (!channel.device) {
    std::printf("No capture device found.\n");
    std::fflush(stdout);
    return;
  }
  const int index = SelectCaptureDevice();
  // A cancel leaves the channel unconnected and does not bring back the former device, which was
  // released above.
  if (index == -1) {
    CaptureDestroy(channel.device);
    channel.device = nullptr;
    return;
  }
  const ConnectResult result = ConnectLive(channel.device, index, &preferredFormat);
  // The notices are read from the capture object, so they are printed before a failure destroys
  // it.
  PrintCaptureNotices(channel.device);
  if (result != ConnectResult::kConnected) {
    CaptureDestroy(channel.device);
    channel.device = nullptr;
    std::printf(result == ConnectResult::kCannotConnect ? "Can not connect to capture device.\n"
                                                        : "Can not activate capturing.\n");
    std::fflush(stdout);
    return;
  }
  AllocateChannelBuffers(channel);
  UpdateChannelControls(channel);
}

void ConfigureChannel(VideoChannel& channel) {
  if (!channel.device) return;
  // A single dialog opens without asking. With none, index 0 is refused by ShowCaptureDialog and
  // the error message below appears.
  int selected = 0;
  const int n = CaptureDialogCount(channel.device);
  if (n > 1) {
    std::vector<std::string> names;
    for (int i = 0; i < n && i < kMaxListEntries; ++i) {
      names.push_back(CaptureDialogDesc(channel.device, i));
    }
    selected = ChooseFromList("Configuration Dialog Selection", names, 20);
    if (selected == -1) return;
  }
  // -1 only reads the live state, while 0 and 1 set it. A live device is stopped before its dialog
  // opens, and the old state is kept for the restart.
  const int wasLive = CaptureLive(channel.device, -1);
  if (wasLive) CaptureLive(channel.device, 0);
  PrintCaptureNotices(channel.device);
  const bool configured = ShowCaptureDialog(channel.device, selected);
  PrintCaptureNotices(channel.device);
  // Cancelling the format list also counts as configured, so this branch restarts the capture
  // stopped above. The choice may have changed the picture size, so the buffers are fitted first.
  if (configured) {
    AllocateChannelBuffers(channel);
    if (wasLive) CaptureLive(channel.device, 1);
    PrintCaptureNotices(channel.device);
  } else {
    IupMessage("Error!", "Could not set configuration.");
  }
  UpdateChannelControls(channel);
}

void AllocateChannelBuffers(VideoChannel& channel) {
  int w = 0;
  int h = 0;
  if (channel.device) CaptureImageSize(channel.device, &w, &h);
  // On an invalid size the channel keeps its former dimensions and buffers, which still match each
  // other.
  if (w == 0 || h == 0) {
    IupMessage("Error!", "Invalid image size.");
    return;
  }
  channel.width = w;
  channel.height = h;
  // Three bytes per pixel: 320 x 240 takes 230400 bytes. The cast comes before the
  // multiplications, so a large picture is not computed in int, where it could overflow.
  channel.rawFrame.assign(static_cast<size_t>(w) * h * 3, 0);
  // Cleared, so the right channel's view (never processed) shows black.
  channel.processedFrame.assign(static_cast<size_t>(w) * h * 3, 0);
  if (&channel == &leftChannel && (w != 320 || h != 240)) {
    // The tracker works on 320 x 240 pictures only: others are shown as they
    // come, untracked, with a black processed view.
    const std::string text = "The left picture is " + std::to_string(w) + " x " +
                             std::to_string(h) +
                             ". The tracker works on 320 x 240 pictures only, so this one is "
                             "shown untracked.";
    IupMessage("Vistaro", text.c_str());
  }
}

void UpdateChannelControls(VideoChannel& channel) {
  GuiElement* const elements[5] = {channel.configureButton, channel.configureItem,
                                   channel.startStopItem, channel.saveRawToggle,
                                   channel.saveProcessedToggle};
  const bool connected = Connected(channel);
  for (GuiElement* e : elements) {
    if (e) IupSetAttribute(e, "ACTIVE", connected ? "YES" : "NO");
  }
  // An unconnected channel greys only its own elements. The capture toggle and the idle callback
  // are shared, and the other channel may still need them.
  if (!connected) return;
  IupSetAttribute(captureToggle, "ACTIVE", "YES");
  if (CaptureLive(channel.device, -1)) IupSetFunction("iup-idle", FrameLoop);
}

int CaptureToggled(GuiElement*) {
  captureRunning = captureRunning ? 0 : 1;
  IupSetAttribute(captureToggle, "VALUE", captureRunning ? "ON" : "OFF");
  for (VideoChannel* channel : {&rightChannel, &leftChannel}) {
    const bool failed = Connected(*channel) && CaptureLive(channel->device, captureRunning) == 0;
    // Printed before the message box, which holds up this callback until the user closes it.
    PrintCaptureNotices(channel->device);
    if (failed) IupMessage("Error!", "Could not change live state!");
    UpdateChannelControls(*channel);
  }
  // Must follow the loop: UpdateChannelControls installs FrameLoop for a channel that is still
  // live, and clearing the idle callback afterwards makes switching off win.
  if (captureRunning == 0) {
    SetCounterTimerRunning(false);
    IupSetFunction("iup-idle", nullptr);
  } else {
    if (oneFrameMode == 0) SetCounterTimerRunning(true);
    IupSetFunction("iup-idle", FrameLoop);
  }
  return kGuiContinue;
}

int TypeOfCaptureToggled(GuiElement*) {
  if (oneFrameMode == 0) {
    oneFrameMode = 1;
    for (VideoChannel* channel : {&leftChannel, &rightChannel}) {
      const bool failed = channel->device && CaptureLive(channel->device, 1) == 0;
      PrintCaptureNotices(channel->device);
      if (failed) IupMessage("Error!", "Failure while toggling mode.");
    }
    IupSetAttribute(typeOfCaptureToggle, "IMAGE", "icon_lib_capture_one_frame");
    // In one-frame mode the counter advances once per frame loop pass; a running timer would
    // advance it in between as well.
    SetCounterTimerRunning(false);
  } else {
    oneFrameMode = 0;
    for (VideoChannel* channel : {&leftChannel, &rightChannel}) {
      if (!channel->device) continue;
      CaptureLive(channel->device, 1);
      PrintCaptureNotices(channel->device);
      AllocateChannelBuffers(*channel);
    }
    IupSetAttribute(typeOfCaptureToggle, "IMAGE", "icon_lib_capture_n_frames");
    // With capture off the timer stays off here, and CaptureToggled starts it when capture is next
    // switched on.
    if (captureRunning == 1) SetCounterTimerRunning(true);
  }
  return kGuiContinue;
}

void RegisterChannelOperations() {
  IupSetFunction("itfConnectLeft_cb", ConnectLeft);
  IupSetFunction("itfConnectRight_cb", ConnectRight);
  IupSetFunction("itfConfigureLeft_cb", ConfigureLeft);
  IupSetFunction("itfConfigureRight_cb", ConfigureRight);
  IupSetFunction("itfCapture_cb", CaptureToggled);
  IupSetFunction("itfTypeOfCapture_cb", TypeOfCaptureToggled);
}
