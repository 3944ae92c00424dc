// Private pieces shared by the files of the Qt adapter behind gui_toolkit.h.
#pragma once

#include <QMetaObject>
#include <QPointer>
#include <QWidget>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gui/gui_toolkit.h"

class QMenu;
class QMenuBar;
class QPixmap;

struct GuiElement {
  virtual ~GuiElement();

  // Applies a changed attribute (value nullptr: removed). Called with the
  // new value already stored.
  virtual void Apply(const std::string& name, const char* value);
  // The live value of an attribute the element tracks itself, if any.
  virtual bool Live(const std::string& name, std::string* value);
  // The widget that stands for this element inside a parent layout.
  virtual QWidget* Widget() { return widget.data(); }

  std::string Attribute(const std::string& name);
  bool HasAttribute(const std::string& name);

  // Guards `attributes`: timers and canvases are touched from two threads.
  std::mutex attributeMutex;
  std::map<std::string, std::string> attributes;
  std::vector<std::unique_ptr<GuiElement>> children;
  GuiElement* parent = nullptr;
  QPointer<QWidget> widget;
  bool isFill = false;
};

namespace gui {

// Element ownership: elements not yet placed in a parent are roots.
void AddRoot(std::unique_ptr<GuiElement> element);
GuiElement* Register(std::unique_ptr<GuiElement> element);
// Moves a root into `parent`'s children; returns it.
GuiElement* Adopt(GuiElement* parent, GuiElement* child);
void DestroyAllRoots();
void ForgetHandles(GuiElement* element);

// Calls the operation bound to the element's attribute `actionAttribute`
// (the action name is looked up now); handles kGuiClose.
int CallNamed(GuiElement* element, const std::string& actionName);
int CallNamedResize(GuiElement* element, const std::string& actionName, int width, int height);
int CallNamedValue(GuiElement* element, const std::string& actionName, double value);
void HandleResult(int result);
// Hides the innermost dialog that IupPopup runs modal; false if none runs.
bool CloseInnermostPopup();

bool IsGuiThread();
bool IsOpen();

// Images are looked up by handle name when an element shows them.
QPixmap ImagePixmap(const std::string& handleName);

// Common widget attributes ("ACTIVE", "TIP", "EXPAND", "FONT", ...).
bool ApplyWidgetAttribute(GuiElement* element, const std::string& name, const char* value);
void RefreshImage(GuiElement* element);
bool ParseSize(const char* value, int* width, int* height);
// Adds a menu entry (item, submenu, separator) to a menu or a menu bar.
void AddMenuEntry(QMenu* menu, QMenuBar* bar, GuiElement* entry);
bool ClickElement(GuiElement* element);
bool MoveValuator(GuiElement* element, double value);

// Toolkit callbacks being run on the calling thread: a canvas taken inside
// one is given back when the outermost returns (EndOfCallback).
class CallbackScope {
 public:
  CallbackScope();
  ~CallbackScope();
  CallbackScope(const CallbackScope&) = delete;
  CallbackScope& operator=(const CallbackScope&) = delete;
};
bool InCallback();
void EndOfCallback();

// Thread bookkeeping for canvases and timers.
void ReleaseThreadResources();
void TouchThread();
void DestroyThreadTimers(bool allThreads);
bool DestroyTimer(GuiElement* element);
void ReleaseCanvasContextsOfThread();
void ShutdownIdle();

// Runs `work` in the receiver's thread from its event loop. Qt hands the
// work over through its event queue, whose locks ThreadSanitizer cannot see
// (Qt is not instrumented): without the hand-over lock, the work's captures
// written here and read there look like a race whenever the receiving thread
// was already awake.
std::mutex& HandOverMutex();
template <typename Work>
void PostTo(QObject* receiver, Work work) {
  std::lock_guard<std::mutex> lock(HandOverMutex());
  QMetaObject::invokeMethod(
      receiver,
      [work = std::move(work)]() mutable {
        { std::lock_guard<std::mutex> seen(HandOverMutex()); }
        work();
      },
      Qt::QueuedConnection);
}

}  // namespace gui
