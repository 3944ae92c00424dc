// Capture devices, as the shell drives them: create a capture object, list
// and connect devices, choose a format, go live, grab frames. Frames are
// packed 8-bit RGB (colour mode 512), bottom row first.
//
// Devices come from drivers registered at start-up (cameras through V4L2,
// and on request the synthetic camera and video files). A driver only has to
// produce frames; this layer does the bookkeeping the shell relies on.
//
// Nothing here shows a dialog or prints: a device's configuration dialogs are
// data (a list to choose from, or the camera's controls) that the shell
// shows, and what a device has to tell the user (a format the camera would
// not take, a file that turned bad) waits in its notices until the shell
// takes them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

constexpr int kColorModeRgb = 512;  // packed RGB, bottom row first

class CameraControls;

struct CaptureFormat {
  int width = 0;
  int height = 0;
  std::string desc;  // the pixel format's name
};

// A configuration dialog that is a list to choose one entry from ("Video
// Format").
struct CaptureChoices {
  std::vector<std::string> entries;
  int current = -1;  // the entry chosen now, -1 none
  int columns = 20;  // the list's width in characters
};

// One capture device.
class CaptureDriver {
 public:
  virtual ~CaptureDriver() = default;
  virtual std::string Name() const = 0;  // the device's friendly name
  virtual std::vector<CaptureFormat> Formats() const = 0;
  virtual bool Open() = 0;  // connect
  virtual void Close() = 0;
  virtual int CurrentFormat() const = 0;  // index into Formats(), -1 when none
  virtual bool SetFormat(int index) = 0;
  virtual bool Start() = 0;  // go live
  virtual void Stop() = 0;
  // Waits up to timeoutMs (-1: no limit) for the next frame of the current
  // format and copies it, packed RGB bottom row first; false on timeout or
  // failure.
  virtual bool Grab(uint8_t* rgb, int timeoutMs) = 0;
  // Configuration dialogs ("Video Format", "Video Controls", ...). One is
  // either a list (DialogChoices true) or, failing that, the camera's
  // controls (Controls() not nullptr).
  virtual std::vector<std::string> Dialogs() const { return {}; }
  // Dialog `index`'s entries and the one chosen now; false when it is no
  // list, or cannot be shown now.
  virtual bool DialogChoices(int /*index*/, CaptureChoices* /*choices*/) { return false; }
  // Entry `choice` (>= 0) of list dialog `index` chosen by the user.
  virtual bool ApplyDialogChoice(int /*index*/, int /*choice*/) { return false; }
  // The camera's controls while connected; nullptr when it has none.
  virtual CameraControls* Controls() { return nullptr; }
  // What the device has to tell the user since it was last asked, oldest
  // first, each a line of text; taking them clears them. Main thread.
  virtual std::vector<std::string> TakeNotices() { return {}; }
};

// Makes a device available to every capture object created afterwards.
void RegisterCaptureDriver(std::unique_ptr<CaptureDriver> driver);
// Forgets every registered device (at exit, and between tests).
void ClearCaptureDrivers();

struct CaptureObject;

// A capture object, or nullptr when no device is registered.
CaptureObject* CaptureCreate();
// Stops, disconnects and frees.
void CaptureDestroy(CaptureObject* object);
int CaptureDeviceCount();
// The device's friendly name; "" for a bad index.
std::string CaptureDeviceName(int index);
// "%d - %s": the index and the device's friendly name.
std::string CaptureDeviceDesc(int index);
// index >= 0: connects that device (disconnecting any other), 1 or 0; 0
// also while another capture object holds the device, as a camera that is
// streaming is busy (one object's format, stop or close would otherwise
// change the device under the other's buffers);
// index -1: the connected device's index, or -1.
int CaptureConnect(CaptureObject* object, int index);
void CaptureDisconnect(CaptureObject* object);
// 1 / 0: go live / stop, 1 on success (0 also when not connected); -1: 1 if live.
int CaptureLive(CaptureObject* object, int live);
int CaptureFormatCount(CaptureObject* object);
// 1 with the format's size and name (desc: at least 512 bytes), 0 for a bad index.
int CaptureGetFormat(CaptureObject* object, int index, int* width, int* height, char* desc);
int CaptureSetFormat(CaptureObject* object, int index);
// The current format's size; 0, 0 when there is none.
void CaptureImageSize(CaptureObject* object, int* width, int* height);
// Waits for the next live frame (timeoutMs, -1: no limit) and copies it: 1 or 0.
int CaptureFrame(CaptureObject* object, uint8_t* buffer, int colorMode, int timeoutMs);
// Runs the device for one frame (stopping live capture first; not live
// after) and copies it: 1 or 0.
int CaptureOneFrame(CaptureObject* object, uint8_t* buffer, int colorMode);
int CaptureDialogCount(CaptureObject* object);
std::string CaptureDialogDesc(CaptureObject* object, int index);
// 1 with the entries of the connected device's list dialog `index`; 0 when
// it is no list (or nothing is connected).
int CaptureDialogChoices(CaptureObject* object, int index, CaptureChoices* choices);
// Entry `choice` of list dialog `index` chosen: 1 when the device took it.
int CaptureApplyDialogChoice(CaptureObject* object, int index, int choice);
// The connected device's controls; nullptr when it has none or nothing is
// connected. Valid until the object is disconnected.
CameraControls* CaptureControls(CaptureObject* object);
// What the device has told the object since the last call (also a device it
// failed to connect to, or has just been disconnected from), oldest first.
std::vector<std::string> CaptureTakeNotices(CaptureObject* object);
