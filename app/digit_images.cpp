// Loading the counter's ten digit pictures.
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>

#include "app/counter_window.h"
#include "app/shell_state.h"
#include "base/data_files.h"
#include "gui/gui_toolkit.h"
#include "media/image_file.h"

// Indexed by the digit itself. LoadDigitImages stores an entry only once its picture has passed
// every check, so an entry it fills holds exactly kDigitBytes of packed RGB.
std::vector<uint8_t> digitImages[10];

namespace {

// unique_ptr skips its deleter on null, so a failed open needs no special case and every early
// return in LoadDigitImages closes the file.
struct ImageFileCloser {
  void operator()(ImageFile* file) const { ImageFileClose(file); }
};
using OpenImage = std::unique_ptr<ImageFile, ImageFileCloser>;

struct DialogDestroyer {
  void operator()(GuiElement* dialog) const { IupDestroy(dialog); }
};

void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Say(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::vprintf(format, arguments);
  va_end(arguments);
  // Flushed so that the message shows at once even when standard output is a pipe or a file.
  std::fflush(stdout);
}

// The picture found by name, or chosen by the user; stops loading (returns
// false) when the user cancels. The working directory, "../" and "../../"
// come first; an installed program then finds the pictures in its data
// folders before asking.
bool OpenDigit(int digit, OpenImage* file, int* error) {
  const std::string name = std::to_string(digit) + ".jpg";
  for (const std::string& path :
       DataFileCandidates({name, "../" + name, "../../" + name}, name, DataFolders())) {
    file->reset(ImageFileOpen(path.c_str(), error));
    if (*file) return true;
  }
  std::unique_ptr<GuiElement, DialogDestroyer> dialog(IupFileDlg());
  char attributes[128];
  std::snprintf(attributes, sizeof attributes, "DIALOGTYPE = OPEN, TITLE = \"Missing %d.jpg\"",
                digit);
  IupSetAttributes(dialog.get(), attributes);
  std::snprintf(attributes, sizeof attributes,
                "FILTER = \"%d.jpg\", FILTERINFO = \"*.jpg - JPEG image file\"", digit);
  IupSetAttributes(dialog.get(), attributes);
  std::snprintf(attributes, sizeof attributes, "FILE = \"%d.jpg\"", digit);
  IupSetAttributes(dialog.get(), attributes);
  IupPopup(dialog.get(), kGuiCurrent, kGuiCurrent);
  const int status = IupGetInt(dialog.get(), "STATUS");
  // As in IUP, -1 is a cancelled dialog and 1 a name that matches no existing file; both end the
  // loading without a message.
  if (status == -1 || status == 1) return false;
  const char* chosen = IupGetAttribute(dialog.get(), "VALUE");
  file->reset(ImageFileOpen(chosen ? chosen : "", error));
  // True even if the chosen file could not be opened: the null file then makes LoadDigitImages
  // print the error number.
  return true;
}

}  // namespace

bool AllDigitsLoaded() {
  for (const std::vector<uint8_t>& digit : digitImages) {
    if (digit.empty()) return false;
  }
  return true;
}

void ReleaseDigitImages() {
  for (std::vector<uint8_t>& digit : digitImages)
    digit = {};
}

// Loads in order and stops at the first failure, keeping the digits already stored. If 4.jpg has
// the wrong size, entries 0 to 3 are filled, 4 to 9 stay as they were and the button is not
// switched on.
void LoadDigitImages() {
  for (int digit = 0; digit <= 9; ++digit) {
    OpenImage file;
    int error = kImageErrNone;
    if (!OpenDigit(digit, &file, &error)) return;
    if (!file) {
      Say("Error opening image %d.jpg: %d\n", digit, error);
      return;
    }
    int width = 0, height = 0, colorMode = 0, dataType = 0;
    const int info = ImageFileReadInfo(file.get(), 0, &width, &height, &colorMode, &dataType);
    if (info != kImageErrNone) {
      Say("Error loading image info: %d\n", info);
      return;
    }
    if (width != kDigitWidth || height != kDigitHeight) {
      Say("Error loading image: incorrect size\n");
      return;
    }
    // The pictures are drawn as packed RGB: a layout of any other size would
    // be read past its end.
    if (ImageDataSize(width, height, colorMode, dataType) != kDigitBytes) {
      Say("Error loading image data: %d\n", kImageErrFormat);
      return;
    }
    // Read into a local buffer first, so a failed read cannot leave a half-filled entry in
    // digitImages.
    std::vector<uint8_t> pixels(kDigitBytes);
    const int data = ImageFileReadData(file.get(), pixels.data(), 0, kImageColorRgb);
    if (data != kImageErrNone) {
      Say("Error loading image data: %d\n", data);
      return;
    }
    digitImages[digit] = std::move(pixels);
  }
  // Reached only after all ten digits are stored; CreateCaptureToolbar makes this button inactive.
  IupSetAttribute(showCounterButton, "ACTIVE", "YES");
}
