/*
 * Shows a device's dialog in one of two forms: one that offers choices becomes a list whose pick
 * is applied to the device, and one without opens the camera controls.
 */
#include "app/capture_dialogs.h"

#include <string>
#include <vector>

#include "app/camera_controls_dialog.h"
#include "capture/capture.h"
#include "gui/gui_toolkit.h"

namespace {

constexpr int kListLines = 10;

}  // namespace

bool ShowCaptureDialog(CaptureObject* object, int index) {
  if (index < 0 || index >= CaptureDialogCount(object)) return false;
  CaptureChoices choices;
  if (CaptureDialogChoices(object, index, &choices)) {
    std::vector<const char*> items;
    for (const std::string& entry : choices.entries)
      items.push_back(entry.c_str());
    const std::string title = CaptureDialogDesc(object, index);
    // `current` counts from 0 but the preselection from 1, so entry 2 is passed as 3; the result
    // counts from 0 again.
    const int choice = IupListDialog(1, title.c_str(), static_cast<int>(items.size()), items.data(),
                                     choices.current + 1, choices.columns, kListLines, nullptr);
    // A negative choice is a cancel and counts as success.
    return choice < 0 || CaptureApplyDialogChoice(object, index, choice) == 1;
  }
  CameraControls* controls = CaptureControls(object);
  if (!controls) return false;
  ShowCameraControlsDialog(*controls, CaptureDeviceName(CaptureConnect(object, -1)));
  return true;
}
