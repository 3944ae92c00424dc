// The "Video Controls" dialog of a camera: a row per control (a slider
// for numbers, a check box for switches, a drop-down list for menus, a
// button for actions), showing the camera's current values; a change goes
// to the camera at once. Controls the camera does not let the user change
// now are shown inactive. Modal; a camera without controls gets a message
// instead.
//
// While it is shown, the dialog is registered under the handle
// "v4l2_controls_dialog" and each control's widget under "v4l2_control_<id>"
// (the V4L2 control id in decimal), for scripting it as a user would.
#pragma once

#include <string>

class CameraControls;

void ShowCameraControlsDialog(CameraControls& controls, const std::string& cameraName);
