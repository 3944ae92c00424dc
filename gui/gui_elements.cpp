// Boxes, frames, fills, labels, buttons, toggles, valuators, menus and images.
#include <strings.h>

#include <QAbstractButton>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>
#include <cstdio>
#include <cstring>

#include "gui/gui_toolkit_internal.h"

namespace {

// Wraps Qt widgets, actions, menus and palette pictures as elements driven by string attributes.
// The factory functions at the end build an element and hand it to gui::Register, while containers
// and menus take in their members through gui::Adopt, so members are made first. Apply carries a
// new attribute value to Qt, and widget elements pass the names they do not handle to
// gui::ApplyWidgetAttribute; Live reads back state the user may have changed. In the other
// direction, a user's signal looks up an action name in the element's attributes and runs it
// through gui::CallNamed or gui::CallNamedValue. Toggles, valuators, lists and text fields block
// signals while "VALUE" is set, so setting it runs no action.
bool IsYes(const char* value) {
  return value && (!strcasecmp(value, "YES") || !strcasecmp(value, "ON"));
}

// --- Containers ------------------------------------------------------------------

class FillElement : public GuiElement {
 public:
  // A fill makes no widget. The flag tells BoxElement to put a stretch in its place; FrameElement
  // does not look at it, so a fill in a frame shows nothing.
  FillElement() { isFill = true; }
  void Apply(const std::string&, const char*) override {}
};

class BoxElement : public GuiElement {
 public:
  // The layout is filled here once, in the order of `members`. A member that Adopt refuses is left
  // out, and one that has neither a widget nor the fill flag is adopted but takes no room.
  BoxElement(bool horizontal, const std::vector<GuiElement*>& members) : horizontal(horizontal) {
    widget = new QWidget;
    // Giving the widget as parent installs the layout and makes the widget its owner, so `layout`
    // is valid just as long as the widget is.
    layout = new QBoxLayout(horizontal ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom,
                            widget.data());
    // Without these two calls the Qt style would add its own margins and gaps, and "MARGIN" and
    // "GAP" would not start from 0.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (GuiElement* member : members) {
      if (!gui::Adopt(this, member)) continue;
      if (member->isFill) {
        // Fills share the spare length equally, since they have the same stretch factor: one on
        // both sides of a button centres it.
        layout->addStretch(1);
      } else if (QWidget* shown = member->Widget()) {
        layout->addWidget(shown);
      }
    }
  }

  void Apply(const std::string& name, const char* value) override {
    int first = 0;
    int second = 0;
    if (name == "MARGIN") {
      // The first number is the left and right margin, the second the top and bottom: "5x10" gives
      // 5 at the sides and 10 above and below. A null or unreadable value gives 0 for both.
      gui::ParseSize(value, &first, &second);
      layout->setContentsMargins(first, second, first, second);
    } else if (name == "GAP") {
      layout->setSpacing(value ? std::atoi(value) : 0);
    } else if (name == "ALIGNMENT") {
      std::string text = value ? value : "";
      Qt::Alignment alignment;
      // Alignment works across the box's direction: up and down in a horizontal box, left and
      // right in a vertical one. Unknown or null values mean top or left. Until it is set, widgets
      // may fill the box across; with an alignment they keep to their size hint.
      if (horizontal) {
        alignment = text == "ACENTER"   ? Qt::AlignVCenter
                    : text == "ABOTTOM" ? Qt::AlignBottom
                                        : Qt::AlignTop;
      } else {
        alignment = text == "ACENTER"  ? Qt::AlignHCenter
                    : text == "ARIGHT" ? Qt::AlignRight
                                       : Qt::AlignLeft;
      }
      for (auto& child : children) {
        // Fills have no widget to align and are passed over.
        if (QWidget* shown = child->Widget()) layout->setAlignment(shown, alignment);
      }
    } else {
      gui::ApplyWidgetAttribute(this, name, value);
    }
  }

 private:
  bool horizontal;
  QBoxLayout* layout;
};

class FrameElement : public GuiElement {
 public:
  explicit FrameElement(GuiElement* member) {
    auto* frame = new QFrame;
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Sunken);
    widget = frame;
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(2, 2, 2, 2);
    // A null widget or a refused child leaves an empty frame; the layout then has nothing in it.
    if (gui::Adopt(this, member) && member->Widget()) layout->addWidget(member->Widget());
  }
};

// --- Labels and buttons ------------------------------------------------------------

// A label that expands horizontally (a status line) takes the width its row
// gives it and elides a longer text there: a text that grows never widens
// the window, and the full text is its tooltip.
class StatusText : public QLabel {
 public:
  using QLabel::QLabel;
  void SetFullText(const QString& text) {
    full = text;
    Fit();
  }
  void SetElides(bool on) {
    elides = on;
    QSizePolicy policy = sizePolicy();
    // With Ignored, the layout disregards the width the text asks for, which is what keeps a long
    // text from pushing the window wider. Preferred brings the text's own width back.
    policy.setHorizontalPolicy(on ? QSizePolicy::Ignored : QSizePolicy::Preferred);
    setSizePolicy(policy);
    Fit();
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    Fit();
  }

 private:
  // Derives the displayed text from `full`, never from text(), which may already be cut. It must
  // run after a change of the text, the mode or the width, as its three callers do.
  void Fit() {
    const QString shown =
        elides ? fontMetrics().elidedText(full, Qt::ElideRight, contentsRect().width()) : full;
    // QLabel::setText discards a picture and asks for a new layout even when nothing changed. The
    // comparison spares a label with an empty title and a pixmap, because its text() is empty too.
    if (text() != shown) setText(shown);
    setToolTip(shown != full ? full : QString());
  }
  QString full;
  bool elides = false;
};

class LabelElement : public GuiElement {
 public:
  explicit LabelElement(const char* title) {
    label = new StatusText;
    label->SetFullText(QString::fromUtf8(title ? title : ""));
    widget = label;
  }
  void Apply(const std::string& name, const char* value) override {
    if (name == "TITLE") {
      label->SetFullText(QString::fromUtf8(value ? value : ""));
    } else if (name == "ALIGNMENT") {
      std::string text = value ? value : "";
      // Just the beginning is compared, so a longer value that starts with "ACENTER" also counts.
      // Anything else, null included, is left aligned and vertically centred.
      label->setAlignment(text.rfind("ACENTER", 0) == 0  ? Qt::AlignCenter
                          : text.rfind("ARIGHT", 0) == 0 ? (Qt::AlignRight | Qt::AlignVCenter)
                                                         : (Qt::AlignLeft | Qt::AlignVCenter));
    } else {
      // The shared code must run first: for "EXPAND" it sets the horizontal policy to Expanding or
      // Preferred, and SetElides then replaces that with the policy eliding needs. "VERTICAL"
      // therefore leaves eliding off.
      gui::ApplyWidgetAttribute(this, name, value);
      if (name == "EXPAND") {
        const std::string text = value ? value : "";
        label->SetElides(text == "YES" || text == "HORIZONTAL");
      }
    }
  }

 private:
  StatusText* label;
};

// Buttons and toggles run their action when the user clicks them.
class ButtonElement : public GuiElement {
 public:
  // The title at construction decides the widget class for good: a toggle made without a title
  // stays a tool button even if "TITLE" is set later.
  ButtonElement(const char* title, const char* action, bool toggle) : toggle(toggle) {
    QString text = QString::fromUtf8(title ? title : "");
    if (!toggle) {
      button = new QPushButton(text);
    } else if (text.isEmpty()) {
      auto* tool = new QToolButton;  // a picture toggle, pressed in while on
      tool->setCheckable(true);
      tool->setAutoRaise(false);
      button = tool;
    } else {
      button = new QCheckBox(text);
    }
    widget = button;
    if (action) attributes["ACTION"] = action;
    // Qt emits clicked for a user's click and for click(), but not for setChecked(), so setting
    // "VALUE" does not run the action.
    QObject::connect(button, &QAbstractButton::clicked, [this] {
      // The action name is looked up now, so later bindings count.
      gui::CallNamed(this, Attribute("ACTION"));
    });
  }

  void Apply(const std::string& name, const char* value) override {
    if (name == "TITLE") {
      // A push button's "VALUE" does not match the next branch, as it has no state; it goes on to
      // the shared code, which does not handle it.
      button->setText(QString::fromUtf8(value ? value : ""));
    } else if (name == "VALUE" && toggle) {
      QSignalBlocker block(button);
      if (value && !strcasecmp(value, "TOGGLE")) {
        button->setChecked(!button->isChecked());
      } else {
        button->setChecked(IsYes(value));
      }
    } else {
      gui::ApplyWidgetAttribute(this, name, value);
    }
  }

  // The user's clicks change the widget without passing through Apply, so a toggle's state is read
  // from the button.
  bool Live(const std::string& name, std::string* value) override {
    if (name == "VALUE" && toggle) {
      *value = button->isChecked() ? "ON" : "OFF";
      return true;
    }
    return GuiElement::Live(name, value);
  }

  QAbstractButton* button;
  bool toggle;
};

// --- Valuator ------------------------------------------------------------------------

class ValuatorElement : public GuiElement {
 public:
  // QSlider counts in whole numbers, so the range from `minimum` to `maximum` is divided into this
  // many steps. A larger count gives finer values when the user drags.
  static constexpr int kSteps = 10000;

  explicit ValuatorElement(const char* orientation) {
    bool vertical = orientation && !strcasecmp(orientation, "VERTICAL");
    slider = new QSlider(vertical ? Qt::Vertical : Qt::Horizontal);
    slider->setRange(0, kSteps);
    slider->setPageStep(kSteps / 10);
    widget = slider;
    // Runs for the user's moves and for MoveTo; Apply blocks it. The value comes from the whole
    // step: with a range of 0 to 3, position 3333 gives 0.9999.
    QObject::connect(slider, &QSlider::valueChanged, [this](int position) {
      value = minimum + (maximum - minimum) * position / kSteps;
      gui::CallNamedValue(this, Attribute("MOUSEMOVE_CB"), value);
    });
  }

  void Apply(const std::string& name, const char* text) override {
    if (name == "VALUE" || name == "MIN" || name == "MAX") {
      double number = text ? std::atof(text) : 0.0;
      if (name == "MIN") minimum = number;
      if (name == "MAX") maximum = number;
      if (name == "VALUE") value = number;
      // The value is clamped at once to the limits in force, so set "MIN" and "MAX" before
      // "VALUE". With the default range, "VALUE" 5 becomes 1, and a later "MAX" of 10 does not
      // bring the 5 back.
      if (value < minimum) value = minimum;
      if (value > maximum) value = maximum;
      // Were the signal let through, the handler would run the callback and replace the exact
      // value by the nearest step: in a range of 0 to 3, setting 1 would read back as 0.9999.
      QSignalBlocker block(slider);
      double span = maximum - minimum;
      // Adding 0.5 rounds to the nearest step: 0.25 in a range of 0 to 1 gives 2500. An empty or
      // reversed range puts the slider at 0 and avoids a division by zero.
      slider->setValue(span > 0 ? static_cast<int>((value - minimum) / span * kSteps + 0.5) : 0);
    } else {
      gui::ApplyWidgetAttribute(this, name, text);
    }
  }

  bool Live(const std::string& name, std::string* text) override {
    if (name != "VALUE") return GuiElement::Live(name, text);
    // Reports the stored number, not the slider's step, so a value set within the range reads back
    // to ten significant digits.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.10g", value);
    *text = buffer;
    return true;
  }

  // A user's move: the slider position for `target`, as dragging would set it.
  void MoveTo(double target) {
    // QSlider limits the position to its range, so a target of 2 in a range of 0 to 1 ends at 1.
    // The valueChanged handler then stores the value and runs the callback, but not if the
    // position stays the same.
    double span = maximum - minimum;
    slider->setSliderPosition(span > 0 ? static_cast<int>((target - minimum) / span * kSteps + 0.5)
                                       : 0);
  }

 private:
  QSlider* slider;
  double minimum = 0.0;
  double maximum = 1.0;
  double value = 0.0;
};

// --- Lists and text fields ---------------------------------------------------------

// A drop-down list; its entries are the attributes "1", "2", ... in order.
class ListElement : public GuiElement {
 public:
  explicit ListElement(const char* action) {
    combo = new QComboBox;
    widget = combo;
    if (action) attributes["ACTION"] = action;
    // Qt signals a change of index, so picking the entry already chosen runs nothing.
    QObject::connect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged),
                     [this](int) { gui::CallNamed(this, Attribute("ACTION")); });
  }

  void Apply(const std::string& name, const char* value) override {
    // A name made of digits alone is a list entry. Refill reads the entries from the attributes,
    // not from `value`, so the new text must be stored before Apply is called.
    if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) {
      Refill();
    } else if (name == "VALUE") {
      QSignalBlocker block(combo);
      int number = value ? std::atoi(value) : 0;
      // Entries count from 1 and Qt's index from 0. With three entries, "3" selects index 2, while
      // "0" or "4" selects nothing and reads back as "0". Set the entries before "VALUE".
      combo->setCurrentIndex(number >= 1 && number <= combo->count() ? number - 1 : -1);
    } else {
      gui::ApplyWidgetAttribute(this, name, value);
    }
  }

  bool Live(const std::string& name, std::string* value) override {
    if (name != "VALUE") return GuiElement::Live(name, value);
    *value = std::to_string(combo->currentIndex() + 1);
    return true;
  }

 private:
  // Rebuilds the entries from "1" up to the first one missing, keeping the choice.
  void Refill() {
    // clear() and the first addItem() both change the index, which would otherwise run the action
    // during the rebuild.
    QSignalBlocker block(combo);
    int chosen = combo->currentIndex();
    combo->clear();
    // Entries "1", "2" and "4" give a list of two, as the gap at "3" ends it.
    for (int number = 1; HasAttribute(std::to_string(number)); ++number)
      combo->addItem(QString::fromUtf8(Attribute(std::to_string(number)).c_str()));
    // The choice is kept by position, not by text. If that position is gone, or nothing was
    // chosen, the first entry is taken; on an empty list Qt leaves the index at -1.
    combo->setCurrentIndex(chosen < combo->count() ? std::max(chosen, 0) : 0);
  }

  QComboBox* combo;
};

class TextElement : public GuiElement {
 public:
  explicit TextElement(const char* action) {
    edit = new QLineEdit;
    widget = edit;
    if (action) attributes["ACTION"] = action;
    // textEdited comes with each change the user makes to the text, but not from setText().
    QObject::connect(edit, &QLineEdit::textEdited,
                     [this](const QString&) { gui::CallNamed(this, Attribute("ACTION")); });
  }

  void Apply(const std::string& name, const char* value) override {
    if (name == "VALUE") {
      QSignalBlocker block(edit);
      edit->setText(QString::fromUtf8(value ? value : ""));
    } else {
      gui::ApplyWidgetAttribute(this, name, value);
    }
  }

  bool Live(const std::string& name, std::string* value) override {
    if (name != "VALUE") return GuiElement::Live(name, value);
    *value = edit->text().toStdString();
    return true;
  }

 private:
  QLineEdit* edit;
};

// --- Menus ------------------------------------------------------------------------------

// An item with a "VALUE" is a check item: "ON" shows the check mark. A click
// leaves the mark as it is; the item's action sets "VALUE" itself.
class ItemElement : public GuiElement {
 public:
  ItemElement(const char* title, const char* action)
      : action(std::make_unique<QAction>(QString::fromUtf8(title ? title : ""))) {
    if (action) attributes["ACTION"] = action;
    QObject::connect(this->action.get(), &QAction::triggered, [this] {
      // Qt has flipped a checkable action's mark already: back to "VALUE".
      if (this->action->isCheckable()) this->action->setChecked(IsYes(Attribute("VALUE").c_str()));
      gui::CallNamed(this, Attribute("ACTION"));
    });
  }
  void Apply(const std::string& name, const char* value) override {
    // Null counts as active, though IsYes(nullptr) is false; hence the separate test.
    if (name == "ACTIVE") action->setEnabled(IsYes(value) || !value);
    if (name == "TITLE") action->setText(QString::fromUtf8(value ? value : ""));
    if (name == "VALUE") {
      // Unsetting "VALUE" turns the check item back into a plain one, and Live then no longer
      // answers for it.
      action->setCheckable(value != nullptr);
      action->setChecked(IsYes(value));
    }
  }
  bool Live(const std::string& name, std::string* value) override {
    if (name == "ACTIVE") {
      *value = action->isEnabled() ? "YES" : "NO";
      return true;
    }
    if (name == "VALUE" && action->isCheckable()) {
      *value = action->isChecked() ? "ON" : "OFF";
      return true;
    }
    return false;
  }
  // Menus and bars show this action without owning it, so the element must live as long as they
  // show it.
  std::unique_ptr<QAction> action;
};

class SeparatorElement : public GuiElement {
 public:
  void Apply(const std::string&, const char*) override {}
};

class MenuElement : public GuiElement {
 public:
  explicit MenuElement(std::initializer_list<GuiElement*> entries)
      : menu(std::make_unique<QMenu>()) {
    for (GuiElement* entry : entries) {
      // The QMenu gets the entries in the order given; a refused one does not appear.
      if (gui::Adopt(this, entry)) gui::AddMenuEntry(menu.get(), nullptr, entry);
    }
  }
  void Apply(const std::string&, const char*) override {}
  std::unique_ptr<QMenu> menu;
};

class SubmenuElement : public GuiElement {
 public:
  SubmenuElement(const char* title, GuiElement* child) {
    // Stays null if the child is refused or is not a menu. Apply and AddMenuEntry test for that,
    // so such a submenu is not shown.
    menu = gui::Adopt(this, child) ? dynamic_cast<MenuElement*>(child) : nullptr;
    if (menu) menu->menu->setTitle(QString::fromUtf8(title ? title : ""));
  }
  void Apply(const std::string& name, const char* value) override {
    if (menu && name == "TITLE") menu->menu->setTitle(QString::fromUtf8(value ? value : ""));
    if (menu && name == "ACTIVE") menu->menu->setEnabled(IsYes(value) || !value);
  }
  MenuElement* menu = nullptr;
};

// --- Images ----------------------------------------------------------------------------------

class ImageElement : public GuiElement {
 public:
  // Copies width times height bytes, so the caller's buffer must hold that many and may be
  // released afterwards. Taking negative sizes as 0 and multiplying as size_t keeps the count from
  // wrapping.
  ImageElement(int width, int height, const uint8_t* pixels)
      : width(width),
        height(height),
        pixels(pixels, pixels + static_cast<size_t>(std::max(width, 0)) * std::max(height, 0)) {}
  void Apply(const std::string&, const char*) override {}

  // Builds the picture afresh at each call, so palette attributes set after the image was made
  // still count. A picture already on a widget stays as it is until RefreshImage runs for that
  // widget.
  QPixmap Pixmap() {
    // With 256 entries, whatever a pixel byte holds is a valid index.
    QRgb palette[256];
    for (int index = 0; index < 256; ++index) {
      std::string colour = Attribute(std::to_string(index));
      int red = 0;
      int green = 0;
      int blue = 0;
      // "BGCOLOR" (or anything unreadable) lets the element's background show.
      if (std::sscanf(colour.c_str(), "%d %d %d", &red, &green, &blue) == 3) {
        palette[index] = qRgba(red, green, blue, 255);
      } else {
        palette[index] = qRgba(0, 0, 0, 0);
      }
    }
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
      auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = 0; x < width; ++x)
        row[x] = palette[pixels[static_cast<size_t>(y) * width + x]];
    }
    return QPixmap::fromImage(image);
  }

 private:
  int width;
  int height;
  std::vector<uint8_t> pixels;
};

// For "COURIER_NORMAL_10" the underscores are at 7 and 14, giving face "COURIER", style "NORMAL"
// and size 10. With one underscore, as in "TIMES_12", the part after it serves as both style and
// size, which does no harm as "12" names no style. With none, the size is 10.
QFont ParseFont(const std::string& text) {
  // "FACE_STYLE_SIZE", e.g. "COURIER_NORMAL_10".
  size_t first = text.find('_');
  size_t last = text.rfind('_');
  std::string face = text.substr(0, first);
  std::string style = first == std::string::npos ? "" : text.substr(first + 1, last - first - 1);
  int size = last == std::string::npos ? 10 : std::atoi(text.c_str() + last + 1);
  QFont font;
  if (!strcasecmp(face.c_str(), "COURIER")) {
    font.setFamily("Monospace");
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
  } else if (!strcasecmp(face.c_str(), "TIMES")) {
    font.setFamily("Serif");
    font.setStyleHint(QFont::Serif);
  } else {
    font.setFamily("Sans Serif");
    font.setStyleHint(QFont::SansSerif);
  }
  // Qt rejects point sizes of 0 or less, so a size that is not a number keeps the default one.
  if (size > 0) font.setPointSize(size);
  // Both words are searched for within the style, so "BOLDITALIC" sets both. Unlike the face, they
  // must be in capitals.
  font.setBold(style.find("BOLD") != std::string::npos);
  font.setItalic(style.find("ITALIC") != std::string::npos);
  return font;
}

}  // namespace

namespace gui {

// Adds to a menu, a bar or both; either may be null. Items and submenus remain owned by their
// elements, while a separator is created by the menu or bar itself. Other kinds of element are
// ignored.
void AddMenuEntry(QMenu* menu, QMenuBar* bar, GuiElement* entry) {
  if (auto* item = dynamic_cast<ItemElement*>(entry)) {
    if (menu) menu->addAction(item->action.get());
    if (bar) bar->addAction(item->action.get());
  } else if (auto* submenu = dynamic_cast<SubmenuElement*>(entry)) {
    if (!submenu->menu) return;
    if (menu) menu->addMenu(submenu->menu->menu.get());
    if (bar) bar->addMenu(submenu->menu->menu.get());
  } else if (dynamic_cast<SeparatorElement*>(entry)) {
    if (menu) menu->addSeparator();
    if (bar) bar->addSeparator();
  }
}

// A single number stands for both sizes: "20" gives 20 and 20, "20x30" gives 20 and 30. The
// outputs are zeroed first, so callers that ignore the result get 0 for null or unreadable text.
bool ParseSize(const char* value, int* width, int* height) {
  *width = 0;
  *height = 0;
  if (!value) return false;
  int count = std::sscanf(value, "%dx%d", width, height);
  if (count == 1) *height = *width;
  return count >= 1;
}

QPixmap ImagePixmap(const std::string& handleName) {
  // The cast turns an unknown name (null) and a handle of another kind of element alike into null,
  // and the caller gets an empty pixmap.
  auto* image = dynamic_cast<ImageElement*>(IupGetHandle(handleName.c_str()));
  return image ? image->Pixmap() : QPixmap();
}

// Chooses the picture from the enabled state and the stored attributes, so it must run after a
// change to either. Without an "IMINACTIVE", a disabled button keeps "IMAGE" and Qt greys it.
void RefreshImage(GuiElement* element) {
  QWidget* shown = element->Widget();
  if (!shown) return;
  bool active = shown->isEnabled();
  bool inactiveImage = !active && element->HasAttribute("IMINACTIVE");
  std::string name = element->Attribute(inactiveImage ? "IMINACTIVE" : "IMAGE");
  QPixmap pixmap = name.empty() ? QPixmap() : ImagePixmap(name);
  if (auto* button = dynamic_cast<QAbstractButton*>(shown)) {
    QIcon icon;
    if (!pixmap.isNull()) {
      icon.addPixmap(pixmap, QIcon::Normal);
      // An explicit inactive picture is shown as is, not greyed again.
      if (inactiveImage) icon.addPixmap(pixmap, QIcon::Disabled);
      button->setIconSize(pixmap.size());
    }
    // Set even when empty, so removing the image attribute also removes the old icon.
    button->setIcon(icon);
  } else if (auto* label = dynamic_cast<QLabel*>(shown)) {
    // This runs at each change of "ACTIVE", also for labels that show text; setting an empty
    // pixmap would wipe that text.
    if (!pixmap.isNull()) label->setPixmap(pixmap);
  }
}

// Returns true when the name was handled here, even if the value was unreadable and changed
// nothing; false means an unknown name or an element without a widget.
bool ApplyWidgetAttribute(GuiElement* element, const std::string& name, const char* value) {
  QWidget* shown = element->Widget();
  if (!shown) return false;
  if (name == "ACTIVE") {
    // The enabled state must change before RefreshImage, which reads it to choose the picture.
    shown->setEnabled(!value || IsYes(value));
    RefreshImage(element);
  } else if (name == "IMAGE" || name == "IMINACTIVE") {
    RefreshImage(element);
  } else if (name == "TIP") {
    shown->setToolTip(QString::fromUtf8(value ? value : ""));
  } else if (name == "EXPAND") {
    // Null means "NO". The values are compared in capitals, and a direction that is not named goes
    // back to Preferred.
    std::string text = value ? value : "NO";
    bool horizontal = text == "YES" || text == "HORIZONTAL";
    bool vertical = text == "YES" || text == "VERTICAL";
    QSizePolicy policy = shown->sizePolicy();
    policy.setHorizontalPolicy(horizontal ? QSizePolicy::Expanding : QSizePolicy::Preferred);
    policy.setVerticalPolicy(vertical ? QSizePolicy::Expanding : QSizePolicy::Preferred);
    shown->setSizePolicy(policy);
  } else if (name == "RASTERSIZE") {
    int width = 0;
    int height = 0;
    // Sets a lower limit, not a fixed size: the layout may still make the widget larger. An
    // unreadable value leaves the old limit.
    if (ParseSize(value, &width, &height)) shown->setMinimumSize(width, height);
  } else if (name == "FONT") {
    if (value) shown->setFont(ParseFont(value));
  } else {
    return false;  // kept as a plain attribute
  }
  return true;
}

// Defined here because it needs the element classes.
bool ClickElement(GuiElement* element) {
  if (auto* button = dynamic_cast<ButtonElement*>(element)) {
    // Qt ignores a click on a disabled button; testing first lets the caller learn that nothing
    // happened. Otherwise the action has run by the time this returns.
    if (!button->button->isEnabled()) return false;
    button->button->click();
    return true;
  }
  if (auto* item = dynamic_cast<ItemElement*>(element)) {
    if (!item->action->isEnabled()) return false;
    // Like a real click, trigger() flips a checkable action's mark first; the element's handler
    // then puts it back and runs the action.
    item->action->trigger();
    return true;
  }
  return false;
}

bool MoveValuator(GuiElement* element, double value) {
  auto* valuator = dynamic_cast<ValuatorElement*>(element);
  if (!valuator) return false;
  valuator->MoveTo(value);
  return true;
}

}  // namespace gui

GuiElement* IupHbox(std::initializer_list<GuiElement*> children) {
  return gui::Register(std::make_unique<BoxElement>(true, children));
}
GuiElement* IupVbox(std::initializer_list<GuiElement*> children) {
  return gui::Register(std::make_unique<BoxElement>(false, children));
}
GuiElement* IupVboxv(GuiElement* const* children) {
  std::vector<GuiElement*> members;
  // A null array is accepted and gives an empty box.
  for (; children && *children; ++children)
    members.push_back(*children);
  return gui::Register(std::make_unique<BoxElement>(false, members));
}
GuiElement* IupFrame(GuiElement* child) {
  return gui::Register(std::make_unique<FrameElement>(child));
}
GuiElement* IupFill() {
  return gui::Register(std::make_unique<FillElement>());
}
GuiElement* IupLabel(const char* title) {
  return gui::Register(std::make_unique<LabelElement>(title));
}
GuiElement* IupButton(const char* title, const char* action) {
  return gui::Register(std::make_unique<ButtonElement>(title, action, false));
}
GuiElement* IupToggle(const char* title, const char* action) {
  return gui::Register(std::make_unique<ButtonElement>(title, action, true));
}
GuiElement* IupVal(const char* orientation) {
  return gui::Register(std::make_unique<ValuatorElement>(orientation));
}
GuiElement* IupList(const char* action) {
  return gui::Register(std::make_unique<ListElement>(action));
}
GuiElement* IupText(const char* action) {
  return gui::Register(std::make_unique<TextElement>(action));
}
GuiElement* IupItem(const char* title, const char* action) {
  return gui::Register(std::make_unique<ItemElement>(title, action));
}
GuiElement* IupSubmenu(const char* title, GuiElement* menu) {
  return gui::Register(std::make_unique<SubmenuElement>(title, menu));
}
GuiElement* IupMenu(std::initializer_list<GuiElement*> children) {
  return gui::Register(std::make_unique<MenuElement>(children));
}
GuiElement* IupSeparator() {
  return gui::Register(std::make_unique<SeparatorElement>());
}
GuiElement* IupImage(int width, int height, const uint8_t* pixels) {
  // Rejected here because the constructor would read from a null pointer, and an image without
  // area has nothing to show. Callers must expect null.
  if (!pixels || width <= 0 || height <= 0) return nullptr;
  return gui::Register(std::make_unique<ImageElement>(width, height, pixels));
}

bool GuiClick(GuiElement* element) {
  return element && gui::ClickElement(element);
}
bool GuiMoveValuator(GuiElement* valuator, double value) {
  return valuator && gui::MoveValuator(valuator, value);
}
