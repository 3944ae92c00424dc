// Connecting the two channels to capture devices, configuring them, and
// switching capture on and off and between live and one-frame capture.
// Main thread, in toolkit callbacks.
#pragma once

struct GuiElement;
struct VideoChannel;

extern int preferredFormat;  // format index chosen at the last connect, shared by both channels

void ConnectChannel(VideoChannel& channel);
// A device index: 0 when there is only one device, else the user's choice
// from a list; -1 when cancelled.
int SelectCaptureDevice();
void ConfigureChannel(VideoChannel& channel);
void AllocateChannelBuffers(VideoChannel& channel);
void UpdateChannelControls(VideoChannel& channel);

// "itfCapture_cb" and "itfTypeOfCapture_cb".
int CaptureToggled(GuiElement* element);
int TypeOfCaptureToggled(GuiElement* element);

// Binds the connect, configure and capture actions of the main window.
void RegisterChannelOperations();
