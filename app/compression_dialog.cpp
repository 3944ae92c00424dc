/*
 * Asks for codec, data rate and key-frame interval in a modal popup and copies them to the
 * caller's settings only after OK. Both buttons merely end the popup; what tells them apart is a
 * mark that OK leaves on its own button, read once IupPopup returns. The widgets hold the entered
 * values, so these are read before the dialog is destroyed.
 */
#include "app/compression_dialog.h"

#include <cstdlib>
#include <cstring>

#include "gui/gui_toolkit.h"

namespace {

// OK marks itself; Cancel and the close box leave it unmarked.
int CompressionOk(GuiElement* okButton) {
  IupSetAttribute(okButton, "PRESSED", "YES");
  return kGuiClose;  // ends the popup
}

int CompressionCancel(GuiElement*) {
  return kGuiClose;
}

// atoi stops at the first character that is not part of a number: "800 kbit" gives 800, while
// "abc", "-5" and a null text give the fallback.
int PositiveOr(const char* text, int fallback) {
  int value = text ? std::atoi(text) : 0;
  return value > 0 ? value : fallback;
}

}  // namespace

bool ChooseCompression(const std::vector<std::string>& names, CompressionSettings* settings) {
  if (names.empty() || !settings) return false;
  IupSetFunction("vistaro_compression_ok", CompressionOk);
  IupSetFunction("vistaro_compression_cancel", CompressionCancel);

  GuiElement* codecList = IupList(nullptr);
  for (size_t index = 0; index < names.size(); ++index)
    IupSetAttribute(codecList, std::to_string(index + 1).c_str(), names[index].c_str());
  // The codec index counts from 0 and list positions from 1: codec 2 is shown as position 3, and 1
  // is subtracted again when it is read back.
  IupSetfAttribute(codecList, "VALUE", "%d", settings->codec + 1);
  GuiElement* rateText = IupText(nullptr);
  IupSetfAttribute(rateText, "VALUE", "%d", settings->kbitPerSecond);
  GuiElement* keyText = IupText(nullptr);
  IupSetfAttribute(keyText, "VALUE", "%d", settings->keyFrameInterval);
  GuiElement* okButton = IupButton("OK", "vistaro_compression_ok");
  GuiElement* cancelButton = IupButton("Cancel", "vistaro_compression_cancel");

  GuiElement* box =
      IupVbox({IupLabel("Compressor:"), codecList, IupLabel("Data rate (kbit/s, lossy codecs):"),
               rateText, IupLabel("Key frame every (frames):"), keyText,
               IupHbox({IupFill(), okButton, cancelButton})});
  IupSetAttribute(box, "MARGIN", "10x10");
  IupSetAttribute(box, "GAP", "6");
  GuiElement* dialog = IupDialog(box);
  IupSetAttribute(dialog, "TITLE", "Choose Compression");
  IupSetAttribute(dialog, "CLOSE_CB", "vistaro_compression_cancel");

  IupPopup(dialog, kGuiCenterParent, kGuiCenterParent);
  const char* pressed = IupGetAttribute(okButton, "PRESSED");
  const bool chosen = pressed != nullptr && std::strcmp(pressed, "YES") == 0;
  if (chosen) {
    int codec = IupGetInt(codecList, "VALUE") - 1;
    // With no entry selected the position is 0 and the codec becomes -1, so the former codec is
    // kept.
    if (codec >= 0 && codec < static_cast<int>(names.size())) settings->codec = codec;
    settings->kbitPerSecond =
        PositiveOr(IupGetAttribute(rateText, "VALUE"), settings->kbitPerSecond);
    settings->keyFrameInterval =
        PositiveOr(IupGetAttribute(keyText, "VALUE"), settings->keyFrameInterval);
  }
  IupDestroy(dialog);
  return chosen;
}
