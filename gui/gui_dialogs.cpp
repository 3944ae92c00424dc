// Dialogs: the window element, message box, list dialog, file dialog, popup.
#include <strings.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>
#include <cstring>

#include "gui/gui_toolkit_internal.h"

namespace {

class DialogElement;

// Top-level window that hands the decision about closing to its element's "CLOSE_CB". `owner`
// becomes null when the element is destroyed, and close events after that do nothing more.
class DialogWindow : public QWidget {
 public:
  explicit DialogWindow(DialogElement* owner) : owner(owner) {}
  DialogElement* owner;

 protected:
  void closeEvent(QCloseEvent* event) override;
};

// Element behind a top-level window. It handles the title and menu bar itself and passes other
// attributes on to the shared widget code; IupShowXY and IupPopup put it on screen.
class DialogElement : public GuiElement {
 public:
  explicit DialogElement(GuiElement* child) {
    window = new DialogWindow(this);
    widget = window;
    layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The child's widget enters the layout only if the element tree accepted the child.
    if (gui::Adopt(this, child) && child->Widget()) layout->addWidget(child->Widget());
  }
  ~DialogElement() override {
    if (window) window->owner = nullptr;
  }

  void Apply(const std::string& name, const char* value) override {
    if (name == "TITLE") {
      window->setWindowTitle(QString::fromUtf8(value ? value : ""));
    } else if (name == "MENU") {
      delete menuBar;  // a menu bar of its own, filled from the named menu
      // Cleared at once because the return below may leave the dialog without a menu bar, and the
      // next "MENU" would otherwise delete the old one twice.
      menuBar = nullptr;
      GuiElement* menu = value ? IupGetHandle(value) : nullptr;
      if (!menu) return;
      menuBar = new QMenuBar(window);
      for (auto& entry : menu->children)
        gui::AddMenuEntry(nullptr, menuBar, entry.get());
      layout->setMenuBar(menuBar);
    } else {
      gui::ApplyWidgetAttribute(this, name, value);
    }
  }

  bool Live(const std::string& name, std::string* value) override {
    // Asked of the window each time, since the user can close it without any attribute being set.
    if (name == "VISIBLE") {
      *value = window->isVisible() ? "YES" : "NO";
      return true;
    }
    return GuiElement::Live(name, value);
  }

  // Fits the contents on first show; "SHRINK" "NO" keeps it at least that big.
  void Fit() {
    // Done once, so that showing the dialog again keeps a size the user has given it.
    if (!fitted) {
      window->adjustSize();
      fitted = true;
    }
    std::string shrink = Attribute("SHRINK");
    if (!strcasecmp(shrink.c_str(), "NO")) window->setMinimumSize(window->sizeHint());
  }

  DialogWindow* window;
  QVBoxLayout* layout;
  QMenuBar* menuBar = nullptr;
  bool fitted = false;
};

void DialogWindow::closeEvent(QCloseEvent* event) {
  if (!owner) return;
  // Any result but -1 leaves the event accepted, and Qt then hides the window, which also ends a
  // modal run in IupPopup.
  int result = gui::CallNamed(owner, owner->Attribute("CLOSE_CB"));
  if (result == -1) event->ignore();  // the callback keeps the dialog open
}

// Setting an attribute has no immediate effect: IupPopup reads the stored values when it builds
// the Qt dialog.
class FileDialogElement : public GuiElement {
 public:
  void Apply(const std::string&, const char*) override {}
};

// The global holds a handle name, not an element. The result is null when it is unset or names
// nothing.
QWidget* ParentDialogWidget() {
  const char* name = IupGetGlobal("PARENTDIALOG");
  GuiElement* parent = name ? IupGetHandle(name) : nullptr;
  return parent ? parent->Widget() : nullptr;
}

// Top-left corner for a window of `size` at a position code or a screen point.
QPoint Placement(int x, int y, QSize size, QWidget* parent) {
  QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  QPoint centre = screen.center();
  // A centre-parent code on either axis picks the parent's centre for both. With a parent that is
  // hidden, the screen centre stays in use, even for kGuiCurrent.
  if ((x == kGuiCenterParent || y == kGuiCenterParent || x == kGuiCurrent) && parent &&
      parent->isVisible()) {
    centre = parent->frameGeometry().center();
  } else if (x == kGuiCurrent && !parent) {
    centre = QCursor::pos();
  }
  QPoint corner = centre - QPoint(size.width() / 2, size.height() / 2);
  // A coordinate of zero or more replaces the centred one on its own axis. With centre (960, 540)
  // and size 400 x 300 the corner is (760, 390); x = 50 makes it (50, 390).
  if (x >= 0) corner.setX(x);
  if (y >= 0) corner.setY(y);
  return corner;
}

// Dialogs that IupPopup runs modal, innermost last (GUI thread only).
std::vector<DialogElement*> popupStack;

// Drops each '&', so a button labelled "&OK" compares equal to "OK".
std::string Unmnemonic(const QString& text) {
  return QString(text).remove('&').toStdString();
}

}  // namespace

GuiElement* IupDialog(GuiElement* child) {
  return gui::Register(std::make_unique<DialogElement>(child));
}

int IupShowXY(GuiElement* element, int x, int y) {
  auto* dialog = dynamic_cast<DialogElement*>(element);
  if (!dialog) return -1;
  // Must come before the move, because the placement uses the window's size.
  dialog->Fit();
  QWidget* parent = ParentDialogWidget();
  // A dialog that is itself the registered parent is placed as if it had none, so it is not
  // centred on its own old position.
  dialog->window->move(
      Placement(x, y, dialog->window->size(), parent == dialog->window ? nullptr : parent));
  dialog->window->show();
  dialog->window->raise();
  return 0;
}

// Works on any element with a widget. Hiding a dialog that IupPopup is running ends that run,
// because its loop watches visibility.
int IupHide(GuiElement* element) {
  if (element && element->Widget()) element->Widget()->hide();
  return 0;
}

void IupMessage(const char* title, const char* text) {
  QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(title ? title : ""),
                  QString::fromUtf8(text ? text : ""), QMessageBox::Ok);
  box.exec();
}

// `selected` counts from 1 but the result counts from 0: preselecting 3 and pressing OK returns 2.
// Cancelling returns -1, as does accepting with no current row.
int IupListDialog(int /*type*/, const char* title, int count, const char* const* items,
                  int selected, int /*columns*/, int lines, int* /*marks*/) {
  QDialog dialog;
  dialog.setWindowTitle(QString::fromUtf8(title ? title : ""));
  auto* layout = new QVBoxLayout(&dialog);
  auto* list = new QListWidget;
  for (int index = 0; index < count; ++index)
    list->addItem(QString::fromUtf8(items[index]));
  if (selected >= 1 && selected <= count) list->setCurrentRow(selected - 1);
  // Makes room for the requested rows, but no more than there are items: 5 lines, 3 items, rows of
  // 20 and a frame of 1 give 20 * 3 + 2 = 62.
  if (lines > 0 && count > 0) {
    list->setMinimumHeight(list->sizeHintForRow(0) * std::min(lines, count) +
                           2 * list->frameWidth());
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  layout->addWidget(list);
  layout->addWidget(buttons);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  QObject::connect(list, &QListWidget::itemDoubleClicked, &dialog, &QDialog::accept);
  if (dialog.exec() != QDialog::Accepted) return -1;
  return list->currentRow();
}

GuiElement* IupFileDlg() {
  return gui::Register(std::make_unique<FileDialogElement>());
}

// Blocks until the dialog is finished. A file dialog leaves its outcome in "STATUS" and "VALUE";
// the return value only tells whether the element was of a kind that can be run.
int IupPopup(GuiElement* element, int x, int y) {
  if (auto* dialog = dynamic_cast<DialogElement*>(element)) {
    // A modal run of an ordinary dialog: until it is hidden or closed.
    dialog->window->setWindowModality(Qt::ApplicationModal);
    IupShowXY(element, x, y);
    // Lets CloseInnermostPopup find this run. Nested popups finish inside the loop below, so the
    // last entry is again this one when it is popped.
    popupStack.push_back(dialog);
    QEventLoop loop;
    // Sleeps until events arrive and checks visibility after each batch. The element has to stay
    // alive throughout, as its window is read each time round.
    while (dialog->window->isVisible())
      loop.processEvents(QEventLoop::WaitForMoreEvents);
    popupStack.pop_back();
    dialog->window->setWindowModality(Qt::NonModal);
    return 0;
  }
  if (!dynamic_cast<FileDialogElement*>(element)) return -1;

  // Qt's own dialog rather than the desktop's, so it behaves the same everywhere.
  QFileDialog dialog(nullptr, QString::fromUtf8(element->Attribute("TITLE").c_str()));
  // GuiAnswerModal also depends on this, since it looks for the name field among the dialog's Qt
  // widgets.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  bool save = !strcasecmp(element->Attribute("DIALOGTYPE").c_str(), "SAVE");
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  // Qt separates patterns with spaces: "*.jpg;*.png" with the info "Images" becomes "Images (*.jpg
  // *.png)".
  QString filter = QString::fromStdString(element->Attribute("FILTER")).replace(';', ' ');
  QString info = QString::fromStdString(element->Attribute("FILTERINFO"));
  if (!filter.isEmpty()) {
    dialog.setNameFilter(info.isEmpty() ? filter : info + " (" + filter + ")");
  }
  QString directory = QString::fromStdString(element->Attribute("DIRECTORY"));
  QFileInfo initial(QString::fromStdString(element->Attribute("FILE")));
  // Only a "FILE" with a slash overrides "DIRECTORY": "/tmp/a.jpg" opens /tmp with a.jpg selected,
  // while plain "a.jpg" keeps the given directory.
  if (!initial.filePath().isEmpty() && initial.filePath().contains('/')) {
    directory = initial.absolutePath();
  }
  dialog.setDirectory(directory.isEmpty() ? QDir::currentPath() : directory);
  if (!initial.fileName().isEmpty()) dialog.selectFile(initial.fileName());
  QWidget* parent = ParentDialogWidget();
  dialog.adjustSize();
  dialog.move(Placement(x, y, dialog.size(), parent));

  bool accepted = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
  std::string path = accepted ? dialog.selectedFiles().first().toStdString() : std::string();
  {
    // Locked only after the dialog has returned, so the mutex is not held while the user chooses.
    // "STATUS" is 0 for an existing file, 1 for a new name and -1 for a cancel, which also removes
    // any earlier "VALUE".
    std::lock_guard<std::mutex> lock(element->attributeMutex);
    if (accepted) {
      element->attributes["STATUS"] = QFileInfo::exists(QString::fromStdString(path)) ? "0" : "1";
      element->attributes["VALUE"] = path;
    } else {
      element->attributes["STATUS"] = "-1";
      element->attributes.erase("VALUE");
    }
  }
  return 0;
}

namespace gui {

bool CloseInnermostPopup() {
  if (!IsGuiThread() || popupStack.empty()) return false;
  // Hiding sends no close event, so "CLOSE_CB" is not asked and cannot refuse. The loop in
  // IupPopup then sees the window gone and returns.
  popupStack.back()->window->hide();
  return true;
}

}  // namespace gui

bool GuiCloseDialog(GuiElement* element) {
  auto* dialog = dynamic_cast<DialogElement*>(element);
  if (!dialog) return false;
  // The way a window manager's close box goes: through the window system,
  // which also destroys the native windows once the dialog agrees to close.
  QWindow* native = dialog->window->windowHandle();
  if (!native) return dialog->window->close();
  native->close();
  // Still visible means that "CLOSE_CB" refused.
  return !dialog->window->isVisible();
}

// Answers the active modal dialog as a user would: a file name for a file dialog, otherwise a list
// item, a combo box entry or a button's label. False means nothing was confirmed, though a
// selection may already have changed.
bool GuiAnswerModal(const char* answer) {
  QWidget* modal = QApplication::activeModalWidget();
  if (!modal || !answer) return false;
  std::string wanted = answer;
  if (auto* files = dynamic_cast<QFileDialog*>(modal)) {
    if (wanted == "Cancel") {
      files->reject();
      return true;
    }
    // As if typed into the name field and confirmed.
    auto* edit = files->findChild<QLineEdit*>("fileNameEdit");
    if (!edit) return false;
    edit->setText(QString::fromStdString(wanted));
    static_cast<QDialog*>(files)->accept();  // dispatches to the file dialog's own check
    // True says the name was submitted, not that the dialog accepted it and closed.
    return true;
  }
  if (auto* list = modal->findChild<QListWidget*>()) {
    auto found = list->findItems(QString::fromStdString(wanted), Qt::MatchExactly);
    if (!found.isEmpty()) {
      list->setCurrentItem(found.first());
      // The pick still needs confirming, so the button search below now looks for OK. An answer
      // such as "Cancel" that matches no item passes through unchanged.
      wanted = "OK";
    }
  }
  for (QComboBox* combo : modal->findChildren<QComboBox*>()) {
    int index = combo->findText(QString::fromStdString(wanted), Qt::MatchExactly);
    // Excluding "OK" also ends the search after the first pick, so a second combo box with the
    // same entry is left alone.
    if (wanted != "OK" && index >= 0 && combo->isEnabled()) {
      combo->setCurrentIndex(index);  // as the user's pick: the list's action runs
      wanted = "OK";
    }
  }
  for (QAbstractButton* button : modal->findChildren<QAbstractButton*>()) {
    if (button->isEnabled() && !strcasecmp(Unmnemonic(button->text()).c_str(), wanted.c_str())) {
      button->click();
      return true;
    }
  }
  return false;
}

// Reads only message boxes; other modal dialogs give false and leave both outputs untouched.
// Either pointer may be null.
bool GuiModalMessage(std::string* text, std::string* title) {
  auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
  if (!box) return false;
  if (text) *text = box->text().toStdString();
  if (title) *title = box->windowTitle().toStdString();
  return true;
}

bool GuiModalTitle(std::string* title) {
  QWidget* modal = QApplication::activeModalWidget();
  if (!modal) return false;
  if (title) *title = modal->windowTitle().toStdString();
  return true;
}

// Fills x, y, width and height in screen coordinates, measured from the widget's own area without
// the window frame.
bool GuiElementRect(GuiElement* element, int rect[4]) {
  QWidget* shown = element ? element->Widget() : nullptr;
  if (!shown || !shown->isVisible()) return false;
  QPoint corner = shown->mapToGlobal(QPoint(0, 0));
  rect[0] = corner.x();
  rect[1] = corner.y();
  rect[2] = shown->width();
  rect[3] = shown->height();
  return true;
}

uint32_t GuiElementPixel(GuiElement* element, int x, int y) {
  QWidget* shown = element ? element->Widget() : nullptr;
  if (!shown) return 0;
  // Renders the whole widget to read one pixel, so x and y count in pixels of that image.
  QImage image = shown->grab().toImage();
  if (!image.valid(x, y)) return 0;
  // Masks off alpha, leaving 0xRRGGBB: 0xFFFF8000 becomes 0xFF8000. Black is 0 as well, the same
  // as the failure value.
  return image.pixel(x, y) & 0xFFFFFFu;
}
