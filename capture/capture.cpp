/*
 * Keeps the registered drivers and the capture objects that use them, and turns calls on an object
 * into calls on its connected driver. An object holds only an index into the driver list;
 * Connected() resolves it, and calls that need a device return 0, an empty value or nullptr when
 * there is none. The object's live flag records whether the driver was started and decides when
 * Start and Stop run. Drivers must be registered first, since no object is created while the list
 * is empty. Driver messages collect in the object until the shell takes them.
 */
#include "capture/capture.h"

#include <cstdio>
#include <mutex>

namespace {

std::vector<std::unique_ptr<CaptureDriver>>& Drivers() {
  static std::vector<std::unique_ptr<CaptureDriver>> drivers;
  return drivers;
}

}  // namespace

// `connected` is an index into Drivers(), -1 for none. `live` is true from a successful Start
// until the matching Stop, and goes back to false on disconnect.
struct CaptureObject {
  int connected = -1;
  bool live = false;
  // Notices of devices no longer connected (a failed connect, a disconnect),
  // until the shell takes them.
  std::vector<std::string> notices;
};

namespace {

// Capture objects are handed out as plain handles; this owns them. The exit
// destroys them on threads of their own, so the list has a lock.
std::mutex objectsMutex;
// Held by pointer, so a handle stays valid when the vector grows or other objects are erased.
std::vector<std::unique_ptr<CaptureObject>>& Objects() {
  static std::vector<std::unique_ptr<CaptureObject>> objects;
  return objects;
}

}  // namespace

void RegisterCaptureDriver(std::unique_ptr<CaptureDriver> driver) {
  Drivers().push_back(std::move(driver));
}

void ClearCaptureDrivers() {
  Drivers().clear();
}

namespace {

// Whether a capture object other than `object` is connected to the device.
bool HeldByAnother(const CaptureObject* object, int index) {
  std::lock_guard<std::mutex> lock(objectsMutex);
  for (const auto& other : Objects()) {
    if (other.get() != object && other->connected == index) return true;
  }
  return false;
}

// Moves the driver's waiting notices behind those the object already has, which keeps them oldest
// first.
void KeepNotices(CaptureObject* object, CaptureDriver& driver) {
  for (std::string& notice : driver.TakeNotices())
    object->notices.push_back(std::move(notice));
}

CaptureDriver* Connected(CaptureObject* object) {
  // The upper bound matters after ClearCaptureDrivers: an object may still hold an index, which
  // then resolves to nullptr instead of reading past the list.
  if (!object || object->connected < 0 || object->connected >= static_cast<int>(Drivers().size())) {
    return nullptr;
  }
  return Drivers()[object->connected].get();
}

}  // namespace

CaptureObject* CaptureCreate() {
  if (Drivers().empty()) return nullptr;
  std::lock_guard<std::mutex> lock(objectsMutex);
  Objects().push_back(std::make_unique<CaptureObject>());
  return Objects().back().get();
}

void CaptureDestroy(CaptureObject* object) {
  if (!object) return;
  // Done before the lock is taken, so a driver that is slow to stop or close does not hold up
  // other threads that need the list.
  CaptureDisconnect(object);
  std::lock_guard<std::mutex> lock(objectsMutex);
  auto& objects = Objects();
  for (auto it = objects.begin(); it != objects.end(); ++it) {
    if (it->get() == object) {
      objects.erase(it);
      return;
    }
  }
}

int CaptureDeviceCount() {
  return static_cast<int>(Drivers().size());
}

std::string CaptureDeviceName(int index) {
  if (index < 0 || index >= CaptureDeviceCount()) return {};
  return Drivers()[index]->Name();
}

std::string CaptureDeviceDesc(int index) {
  if (index < 0 || index >= CaptureDeviceCount()) return {};
  return std::to_string(index) + " - " + CaptureDeviceName(index);
}

int CaptureConnect(CaptureObject* object, int index) {
  // Without an object the query answers -1 (nothing connected) and a connect answers 0 (failed).
  if (!object) return index < 0 ? -1 : 0;
  if (index < 0) return object->connected;
  // Checked before the disconnect below, so a bad index or a busy device leaves the present
  // connection as it was.
  if (index >= CaptureDeviceCount() || HeldByAnother(object, index)) return 0;
  // From here the old device is gone: if Open fails, the object ends up connected to nothing.
  // Choosing the device already connected closes and reopens it.
  CaptureDisconnect(object);
  if (!Drivers()[index]->Open()) {
    // `connected` is not set after a failed Open, so CaptureTakeNotices could not reach this
    // driver later; its reasons are collected now.
    KeepNotices(object, *Drivers()[index]);
    return 0;
  }
  object->connected = index;
  return 1;
}

void CaptureDisconnect(CaptureObject* object) {
  CaptureDriver* driver = Connected(object);
  if (!driver) return;
  if (object->live) driver->Stop();
  driver->Close();
  // Taken after Stop and Close, so that messages from either are included, and while the driver is
  // still at hand.
  KeepNotices(object, *driver);
  object->live = false;
  object->connected = -1;
}

int CaptureLive(CaptureObject* object, int live) {
  CaptureDriver* driver = Connected(object);
  // A negative value only asks; it changes nothing.
  if (live < 0) return driver && object->live ? 1 : 0;
  if (!driver) return 0;
  // Start and Stop run only on a real change: going live twice starts the driver once, and the
  // second call just returns 1.
  if (live && !object->live) {
    if (!driver->Start()) return 0;
    object->live = true;
  } else if (!live && object->live) {
    driver->Stop();
    object->live = false;
  }
  return 1;
}

int CaptureFormatCount(CaptureObject* object) {
  CaptureDriver* driver = Connected(object);
  return driver ? static_cast<int>(driver->Formats().size()) : 0;
}

int CaptureGetFormat(CaptureObject* object, int index, int* width, int* height, char* desc) {
  CaptureDriver* driver = Connected(object);
  if (!driver) return 0;
  const std::vector<CaptureFormat> formats = driver->Formats();
  if (index < 0 || index >= static_cast<int>(formats.size())) return 0;
  *width = formats[index].width;
  *height = formats[index].height;
  // The limit includes the terminating zero, so a longer name is cut to 511 characters. A null
  // `desc` skips the name.
  if (desc) std::snprintf(desc, 512, "%s", formats[index].desc.c_str());
  return 1;
}

int CaptureSetFormat(CaptureObject* object, int index) {
  CaptureDriver* driver = Connected(object);
  if (!driver || index < 0 || index >= static_cast<int>(driver->Formats().size())) return 0;
  const bool wasLive = object->live;
  // The driver is stopped while its format changes and started again afterwards, also when the
  // format was refused. The result speaks of the format alone; CaptureLive(object, -1) tells
  // whether capture is running again.
  if (wasLive) CaptureLive(object, 0);
  const bool ok = driver->SetFormat(index);
  if (wasLive) CaptureLive(object, 1);
  return ok ? 1 : 0;
}

void CaptureImageSize(CaptureObject* object, int* width, int* height) {
  *width = 0;
  *height = 0;
  CaptureDriver* driver = Connected(object);
  if (!driver) return;
  const int current = driver->CurrentFormat();
  const std::vector<CaptureFormat> formats = driver->Formats();
  // With no current format (-1) the size stays at the 0, 0 set above.
  if (current < 0 || current >= static_cast<int>(formats.size())) return;
  *width = formats[current].width;
  *height = formats[current].height;
}

int CaptureFrame(CaptureObject* object, uint8_t* buffer, int colorMode, int timeoutMs) {
  CaptureDriver* driver = Connected(object);
  if (!driver || !object->live || colorMode != kColorModeRgb) return 0;
  return driver->Grab(buffer, timeoutMs) ? 1 : 0;
}

int CaptureOneFrame(CaptureObject* object, uint8_t* buffer, int colorMode) {
  CaptureDriver* driver = Connected(object);
  if (!driver || colorMode != kColorModeRgb) return 0;
  // Goes through CaptureLive so the flag is cleared as well. The Start and Stop below bypass the
  // flag, which leaves the object not live whatever the result.
  if (object->live) CaptureLive(object, 0);
  if (!driver->Start()) return 0;
  // A bounded wait: a device that delivers nothing must not hang the caller.
  const bool ok = driver->Grab(buffer, 2000);
  driver->Stop();
  return ok ? 1 : 0;
}

int CaptureDialogCount(CaptureObject* object) {
  CaptureDriver* driver = Connected(object);
  return driver ? static_cast<int>(driver->Dialogs().size()) : 0;
}

std::string CaptureDialogDesc(CaptureObject* object, int index) {
  CaptureDriver* driver = Connected(object);
  if (!driver) return {};
  const std::vector<std::string> dialogs = driver->Dialogs();
  return index >= 0 && index < static_cast<int>(dialogs.size()) ? dialogs[index] : std::string();
}

int CaptureDialogChoices(CaptureObject* object, int index, CaptureChoices* choices) {
  CaptureDriver* driver = Connected(object);
  if (!driver || index < 0 || index >= CaptureDialogCount(object)) return 0;
  *choices = CaptureChoices();
  // The driver fills in freshly reset choices, so entries from an earlier call cannot linger.
  return driver->DialogChoices(index, choices) ? 1 : 0;
}

int CaptureApplyDialogChoice(CaptureObject* object, int index, int choice) {
  CaptureDriver* driver = Connected(object);
  if (!driver || index < 0 || index >= CaptureDialogCount(object) || choice < 0) return 0;
  return driver->ApplyDialogChoice(index, choice) ? 1 : 0;
}

CameraControls* CaptureControls(CaptureObject* object) {
  CaptureDriver* driver = Connected(object);
  return driver ? driver->Controls() : nullptr;
}

std::vector<std::string> CaptureTakeNotices(CaptureObject* object) {
  if (!object) return {};
  // A connected driver is asked first; its notices land behind those kept from earlier connects
  // and disconnects.
  if (CaptureDriver* driver = Connected(object)) KeepNotices(object, *driver);
  std::vector<std::string> notices;
  // The swap empties the object's list while handing it over, so each notice is returned once.
  notices.swap(object->notices);
  return notices;
}
