// The main window: toolbars, four picture canvases, the middle row with the
// user controls, the status line and the menus; the OpenGL and tracker
// set-up; the exit.
#pragma once

struct GuiElement;

// Builds and shows the main window, creating the left channel's capture
// object (a message box when there is no capture device).
void CreateMainWindow();

// Depth and lighting state for the augmented view and the tracker set-up, in
// the upper-left canvas's context (the only one that draws 3D objects).
void SetupGraphicsState();

// "itfExit_cb": releases the channels (closing their recordings), the
// counter timer and the tracker; ends the main loop.
int ExitCallback(GuiElement* element);

// The user toggles ("itfButton1_cb" .. "itfButton3_cb") and valuators.
int UserToggle1(GuiElement* toggle);
int UserToggle2(GuiElement* toggle);
int UserToggle3(GuiElement* toggle);
int Valuator1Moved(GuiElement* valuator, double value);
int Valuator2Moved(GuiElement* valuator, double value);
