// The toolkit side of the toolbar icons; the art itself is in toolbar_icons.cpp.
#include "app/toolbar_icons.h"
#include "gui/gui_toolkit.h"

void BuildIcons() {
  for (const ToolbarImage& icon : ToolbarImages()) {
    // The toolkit copies the pixels and the values.
    GuiElement* image = IupImage(kIconSize, kIconSize, icon.pixels.data());
    for (const auto& [name, value] : icon.attributes)
      IupSetAttribute(image, name.c_str(), value.c_str());
    IupSetHandle(icon.name, image);
  }
}
