// The shell's module state: the user controls that feed the tracker, and the
// elements other operations switch.
#pragma once

struct GuiElement;

extern int controlFlags[3];  // tracking on, grid circles, line overlay
extern float value1;         // first valuator: the edge threshold, 0..50
extern float value2;         // second valuator: only shown
extern GuiElement* userToggles[3];
extern GuiElement* statusLabel;
extern GuiElement* captureToggle;
extern GuiElement* typeOfCaptureToggle;
extern GuiElement* showCounterButton;
