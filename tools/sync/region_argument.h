// The text of vistaro-sync's --region, --left-region and --right-region.
#pragma once

#include "counter/counter_picture.h"

// "X,Y,W,H": four whole numbers 0..100000 separated by commas, nothing
// else, with W at least 16 and H at least 8 (the counter's strip must fit).
// False, with `region` untouched, for anything else.
bool ParseRegion(const char* text, PixelRect* region);
