// A capture device's configuration dialogs, shown from what the device
// offers (capture/capture.h): a list to choose one entry from ("Video Format",
// the current entry preselected; cancelling changes nothing), or the
// camera's controls ("Video Controls", app/camera_controls_dialog.h).
// Main thread, in toolkit callbacks.
#pragma once

struct CaptureObject;

// Shows the connected device's dialog `index` and applies what the user
// chose. False when the device has no such dialog or refused the choice.
bool ShowCaptureDialog(CaptureObject* object, int index);
