// The toolkit side of the toolbar icons; the art itself is in toolbar_icons.cpp.
#include <string>

#include "app/gui_toolkit.h"
#include "app/toolbar_icons.h"

namespace {

template <typename Iterator>
GuiElement* SetAllAndHandle(const char* name, GuiElement* element, Iterator first, Iterator last) {
  for (; first != last; ++first)
    IupSetAttribute(element, first->first, first->second);
  if (name != nullptr) IupSetHandle(name, element);
  return element;
}

}  // namespace

GuiElement* SetAttributesAndHandle(const char* name, GuiElement* element,
                                   std::initializer_list<Attribute> attributes) {
  return SetAllAndHandle(name, element, attributes.begin(), attributes.end());
}

GuiElement* SetAttributesAndHandle(const char* name, GuiElement* element,
                                   const std::vector<Attribute>& attributes) {
  return SetAllAndHandle(name, element, attributes.begin(), attributes.end());
}

void BuildIcons() {
  for (const IconArt& icon : ToolbarIconArt()) {
    // The toolkit copies the pixels, so the buffer may go right after.
    const std::vector<uint8_t> pixels = IconPixels(icon);
    GuiElement* image = IupImage(kIconSize, kIconSize, pixels.data());

    // The palette's attribute names must live until they are set.
    std::vector<std::string> indexNames;
    indexNames.reserve(icon.palette.size());
    for (const PaletteEntry& entry : icon.palette)
      indexNames.push_back(std::to_string(entry.first));

    std::vector<Attribute> attributes;
    if (icon.origin) attributes.emplace_back("ORIGIN", "EdPatt");
    for (size_t i = 0; i < icon.palette.size(); ++i)
      attributes.emplace_back(indexNames[i].c_str(), icon.palette[i].second);
    SetAttributesAndHandle(icon.name, image, attributes);
  }
}
