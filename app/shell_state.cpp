/*
 * Defines the shell's shared state; the element pointers stay null until something assigns them.
 */
#include "app/shell_state.h"

int controlFlags[3] = {0, 0, 0};
float value1 = 25.0f;
float value2 = 0.0f;
GuiElement* userToggles[3] = {nullptr, nullptr, nullptr};
GuiElement* statusLabel = nullptr;
GuiElement* captureToggle = nullptr;
GuiElement* typeOfCaptureToggle = nullptr;
GuiElement* showCounterButton = nullptr;
