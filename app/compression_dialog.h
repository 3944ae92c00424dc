// The modal "Choose Compression" dialog of AVI recording, built with the GUI
// toolkit adapter (which must be open). Main thread only.
#pragma once

#include <string>
#include <vector>

#include "media/image_file.h"

// Shows the codecs `names` with `settings` preselected; on OK stores the
// user's choice in `settings` and returns true, on Cancel or the close box
// returns false. A data rate or key-frame interval that is not a positive
// number keeps its preselected value.
bool ChooseCompression(const std::vector<std::string>& names, CompressionSettings* settings);
