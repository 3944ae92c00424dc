// One run of vistaro-sync without its command line: the digit pictures made
// into templates, both recordings read frame by frame, each camera's clock
// fitted and the left frames paired with the right ones. The program, its
// tests and the quality measurement all run it the same way.
#pragma once

#include <functional>
#include <string>

#include "counter/counter_reader.h"
#include "tools/sync/sync_report.h"

struct SyncOptions {
  std::string left, right;  // the recordings
  // Where to look for the counter in each; width 0: the whole picture.
  PixelRect leftRegion, rightRegion;
  // The digit pictures' folder; empty: the program's places, else the
  // built-in art (see LoadSyncDigits).
  std::string digits;
  // Templates made already (several runs with the same pictures); when set,
  // `digits` is not looked at and `digitSource` names them.
  const DigitTemplates* templates = nullptr;
  std::string digitSource;
  // Told where the digit pictures came from, before any frame is read.
  std::function<void(const std::string& digitSource)> digitsChosen;
  // Told after every frame of a side ("left", "right") with the frames read
  // so far, and once more with `finished` when the side is done.
  std::function<void(const char* side, int frames, bool finished)> progress;
  // Threads: 1 reads everything on the calling thread; 2 reads the two
  // recordings at the same time; 3 or more also decode each recording ahead
  // of its reading, on a thread of its own. The results are the same.
  int jobs = 1;
};

// The templates from the pictures 0.jpg .. 9.jpg in `folder`, or with an
// empty `folder` from the working folder, ../, ../../ and the program's data
// places, else the built-in digit art; `source` says which.
bool LoadSyncDigits(const std::string& folder, DigitTemplates* templates, std::string* source,
                    std::string* error);

// Reads both recordings and fills `result`. False with the reason for a file
// that cannot be read or decoded, a recording without frames, or a side that
// never shows the counter (the message names the side and the file).
bool RunSync(const SyncOptions& options, SyncResult* result, std::string* error);
