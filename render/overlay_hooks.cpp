/*
 * An empty overlay, so the picture beneath stays as drawn.
 */
#include "render/overlay_hooks.h"

void DrawRightOverlay(int, int) {}
