// Life cycle, loops, named actions, handles, globals and attribute dispatch.
#include <GL/freeglut.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>
#include <variant>

#include "gui/gui_toolkit_internal.h"

namespace {

using Bound =
    std::variant<std::monostate, GuiCallback, GuiResizeCallback, GuiValueCallback, GuiIdleCallback>;

// Each mutex guards the members listed after it in its group, and no function here holds two of
// them at once. Keep it that way, or a lock order has to be defined.
struct Globals {
  std::unique_ptr<QApplication> application;
  std::thread::id guiThread;
  std::unique_ptr<QTimer> idleTimer;
  std::vector<QEventLoop*> mainLoops;  // GUI thread only

  std::mutex functionMutex;
  std::map<std::string, Bound> functions;

  // Guards both the handle map and the global string map. Handles borrow their elements and never
  // own them.
  std::mutex handleMutex;
  std::map<std::string, GuiElement*> handles;
  std::map<std::string, std::string> globals;

  std::mutex rootMutex;
  std::vector<std::unique_ptr<GuiElement>> roots;

  std::mutex loopMutex;
  std::set<QEventLoop*> threadLoops;
  bool threadLoopsStopped = false;
};

// The static is built on the first call, so the order in which static objects are initialised does
// not matter.
Globals& G() {
  static Globals globals;
  return globals;
}

// Fixed arguments: QApplication keeps a reference to argc for its lifetime.
int appArgc = 1;
char appName[] = "vistaro";
char* appArgv[] = {appName, nullptr};

// One per thread. exitPending records an IupExitLoop that came while the thread had no loop, and
// the next IupMainLoop on that thread uses it up.
struct ThreadLoopState {
  QEventLoop* loop = nullptr;
  bool exitPending = false;
};
thread_local ThreadLoopState threadLoop;
thread_local int callbackDepth = 0;

// Releases a drawing thread's GL contexts and timers when it ends; built
// after Qt's own per-thread data so it is destroyed before it.
struct ThreadGuard {
  // Set by TouchThread; a thread that never called it ends without releasing anything.
  bool touched = false;
  ~ThreadGuard() {
    if (touched) gui::ReleaseThreadResources();
  }
};
thread_local ThreadGuard threadGuard;

// Returns a copy so that callers run the callback after the lock is gone. A callback may then
// rebind names through IupSetFunction without deadlocking on this non-recursive mutex.
Bound Lookup(const std::string& name) {
  std::lock_guard<std::mutex> lock(G().functionMutex);
  auto found = G().functions.find(name);
  return found == G().functions.end() ? Bound{} : found->second;
}

// Brings the idle timer in line with the "iup-idle" binding. A QTimer may only be started or
// stopped in its own thread, so calls from other threads are posted to it.
void UpdateIdle() {
  if (!G().idleTimer) return;
  bool wanted = !std::holds_alternative<std::monostate>(Lookup("iup-idle"));
  auto apply = [wanted] {
    if (!G().idleTimer) return;
    // start() on an active timer would restart its interval, so a running one is left alone.
    if (wanted && !G().idleTimer->isActive()) G().idleTimer->start();
    if (!wanted) G().idleTimer->stop();
  };
  if (gui::IsGuiThread()) {
    apply();
  } else {
    gui::PostTo(G().idleTimer.get(), apply);
  }
}

// An empty Bound removes the name; any other value replaces what was bound before.
void Bind(const char* name, Bound function) {
  if (!name) return;
  {
    std::lock_guard<std::mutex> lock(G().functionMutex);
    if (std::holds_alternative<std::monostate>(function)) {
      G().functions.erase(name);
    } else {
      G().functions[name] = function;
    }
  }
  // Must stay outside the locked block: UpdateIdle calls Lookup, which takes functionMutex again.
  if (std::strcmp(name, "iup-idle") == 0) UpdateIdle();
}

// On Linux the first thread of a process has a thread id equal to the process id.
bool IsProcessMainThread() {
  return syscall(SYS_gettid) == getpid();
}

}  // namespace

// --- Element base ------------------------------------------------------------

GuiElement::~GuiElement() {
  // Children first: the widgets they point at are owned by this one's.
  children.clear();
  // A widget with a parent is deleted by that parent, so only a parentless one is deleted here.
  // The QPointer is already null if Qt destroyed the widget earlier.
  if (widget && !widget->parentWidget()) delete widget.data();
}

void GuiElement::Apply(const std::string& name, const char* value) {
  gui::ApplyWidgetAttribute(this, name, value);
}

bool GuiElement::Live(const std::string& name, std::string* value) {
  QWidget* shown = Widget();
  if (!shown) return false;
  if (name == "ACTIVE") {
    *value = shown->isEnabled() ? "YES" : "NO";
    return true;
  }
  // Gives the id of the enclosing top-level window in decimal, not that of the widget itself.
  // winId() creates the native window if there is none yet.
  if (name == "WID") {
    *value = std::to_string(static_cast<unsigned long long>(shown->window()->winId()));
    return true;
  }
  return false;
}

// A missing attribute and one stored as empty both give an empty string; HasAttribute tells them
// apart.
std::string GuiElement::Attribute(const std::string& name) {
  std::lock_guard<std::mutex> lock(attributeMutex);
  auto found = attributes.find(name);
  return found == attributes.end() ? std::string() : found->second;
}

bool GuiElement::HasAttribute(const std::string& name) {
  std::lock_guard<std::mutex> lock(attributeMutex);
  return attributes.count(name) != 0;
}

namespace gui {

// False on every thread before IupOpen and after IupClose, because the application pointer is
// tested first.
bool IsGuiThread() {
  return G().application && std::this_thread::get_id() == G().guiThread;
}
bool IsOpen() {
  return G().application != nullptr;
}

void AddRoot(std::unique_ptr<GuiElement> element) {
  std::lock_guard<std::mutex> lock(G().rootMutex);
  G().roots.push_back(std::move(element));
}

GuiElement* Register(std::unique_ptr<GuiElement> element) {
  GuiElement* raw = element.get();
  AddRoot(std::move(element));
  return raw;
}

// Only a root can be adopted. For any other child the result is nullptr and the child stays where
// it is. `parent` must not be null.
GuiElement* Adopt(GuiElement* parent, GuiElement* child) {
  if (!child) return nullptr;
  std::unique_ptr<GuiElement> owned;
  {
    std::lock_guard<std::mutex> lock(G().rootMutex);
    auto found = std::find_if(G().roots.begin(), G().roots.end(),
                              [child](const auto& root) { return root.get() == child; });
    if (found == G().roots.end()) return nullptr;  // already placed elsewhere
    // Ownership leaves the slot before the erase; otherwise erasing it would delete the element.
    owned = std::move(*found);
    G().roots.erase(found);
  }
  owned->parent = parent;
  parent->children.push_back(std::move(owned));
  return child;
}

// The list is swapped out under the lock and destroyed after it is released, so element
// destructors never run with rootMutex held.
void DestroyAllRoots() {
  std::vector<std::unique_ptr<GuiElement>> doomed;
  {
    std::lock_guard<std::mutex> lock(G().rootMutex);
    doomed.swap(G().roots);
  }
  // Dialogs before the images and menus they show.
  for (auto& element : doomed)
    ForgetHandles(element.get());
  doomed.clear();
}

// Searches by element rather than by name, since one element may be registered under several
// names.
void ForgetHandles(GuiElement* element) {
  std::lock_guard<std::mutex> lock(G().handleMutex);
  for (auto it = G().handles.begin(); it != G().handles.end();) {
    it = it->second == element ? G().handles.erase(it) : std::next(it);
  }
}

// Results other than kGuiClose have no effect here. IupExitLoop acts on the calling thread's loop.
void HandleResult(int result) {
  // Inside a modal popup, closing means that popup, not the main loop.
  if (result == kGuiClose && !CloseInnermostPopup()) IupExitLoop();
}

CallbackScope::CallbackScope() {
  ++callbackDepth;
}
// Scopes nest, and only the outermost one ends the callback. When CallNamedResize falls back to
// CallNamed, the depth goes 1, 2, 1, 0 and EndOfCallback runs once.
CallbackScope::~CallbackScope() {
  if (--callbackDepth == 0) EndOfCallback();
}
std::mutex& HandOverMutex() {
  static std::mutex handOver;
  return handOver;
}

bool InCallback() {
  return callbackDepth > 0;
}

// Runs plain and idle bindings. An unbound name, or one bound to a resize or value callback, is
// not called and yields kGuiContinue.
int CallNamed(GuiElement* element, const std::string& actionName) {
  CallbackScope scope;
  Bound bound = Lookup(actionName);
  int result = kGuiContinue;
  if (auto* plain = std::get_if<GuiCallback>(&bound)) {
    result = (*plain)(element);
  } else if (auto* idle = std::get_if<GuiIdleCallback>(&bound)) {
    result = (*idle)();
  } else {
    return kGuiContinue;
  }
  HandleResult(result);
  return result;
}

int CallNamedResize(GuiElement* element, const std::string& actionName, int width, int height) {
  CallbackScope scope;
  Bound bound = Lookup(actionName);
  auto* resize = std::get_if<GuiResizeCallback>(&bound);
  // The fallback lets a plain callback serve a resize action. CallNamed handles the result itself,
  // so HandleResult is not repeated here.
  if (!resize) return CallNamed(element, actionName);
  int result = (*resize)(element, width, height);
  HandleResult(result);
  return result;
}

int CallNamedValue(GuiElement* element, const std::string& actionName, double value) {
  CallbackScope scope;
  Bound bound = Lookup(actionName);
  auto* valued = std::get_if<GuiValueCallback>(&bound);
  if (!valued) return CallNamed(element, actionName);
  int result = (*valued)(element, value);
  HandleResult(result);
  return result;
}

// The GUI thread is left out because IupClose releases its contexts and timers explicitly.
void TouchThread() {
  if (IsGuiThread() || threadGuard.touched) return;
  QThread::currentThread();  // Qt's thread data first, so ours is released before it
  threadGuard.touched = true;
}

void ReleaseThreadResources() {
  ReleaseCanvasContextsOfThread();
  DestroyThreadTimers(false);
}

// Once the timer is gone, UpdateIdle returns early, so later bindings no longer touch it.
void ShutdownIdle() {
  G().idleTimer.reset();
}

}  // namespace gui

// --- Life cycle --------------------------------------------------------------

void IupOpen() {
  // Does nothing if the toolkit is already open, if another Qt application object exists, or off
  // the process's main thread.
  if (G().application || QCoreApplication::instance() || !IsProcessMainThread()) return;
  if (!std::getenv("XDG_RUNTIME_DIR")) {
    // Qt only warns without it; give it a private directory of its own.
    std::string dir = "/tmp/vistaro-runtime-" + std::to_string(getuid());
    mkdir(dir.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 0);
  }
  G().application = std::make_unique<QApplication>(appArgc, appArgv);
  // Without this, closing the last window would make Qt quit the application by itself.
  G().application->setQuitOnLastWindowClosed(false);
  // Must be set before UpdateIdle below, which asks IsGuiThread whether it may start the timer
  // directly.
  G().guiThread = std::this_thread::get_id();
  {
    std::lock_guard<std::mutex> lock(G().loopMutex);
    G().threadLoopsStopped = false;
  }
  // freeglut exits the process on its first call if it was never initialised,
  // and on a second glutInit: once per process, kept to the end.
  static bool glutReady = false;
  if (!glutReady) {
    int glutArgc = 1;
    char glutName[] = "vistaro";
    char* glutArgv[] = {glutName, nullptr};
    glutInit(&glutArgc, glutArgv);
    glutReady = true;
  }

  G().idleTimer = std::make_unique<QTimer>();
  // A zero interval fires each time the event loop has worked through its pending events.
  G().idleTimer->setInterval(0);
  QObject::connect(G().idleTimer.get(), &QTimer::timeout, [] {
    // Ends a rest requested by GuiIdleRest after one tick. It comes before the callback so that
    // the callback can request another rest without having it undone.
    if (G().idleTimer->interval() != 0) G().idleTimer->setInterval(0);
    gui::CallbackScope scope;
    // Looked up on each tick, so a rebound idle action takes effect at the next one.
    Bound bound = Lookup("iup-idle");
    int result = kGuiContinue;
    if (auto* idle = std::get_if<GuiIdleCallback>(&bound)) {
      result = (*idle)();
    } else if (auto* plain = std::get_if<GuiCallback>(&bound)) {
      result = (*plain)(nullptr);
    } else if (G().idleTimer) {
      G().idleTimer->stop();
    }
    gui::HandleResult(result);
  });
  // Starts the timer if "iup-idle" was bound before IupOpen, when there was no timer to start.
  UpdateIdle();
}

// These three have no effect, so their order relative to IupOpen and IupClose does not matter.
void IupControlsOpen() {}
void IupGLCanvasOpen() {}
void IupControlsClose() {}

// The GUI thread may nest loops, and mainLoops acts as their stack. Other threads run a loop of
// their own that GuiQuitThreadLoops can reach. The result is 0 on every path.
int IupMainLoop() {
  if (!G().application) return 0;
  if (gui::IsGuiThread()) {
    QEventLoop loop;
    G().mainLoops.push_back(&loop);
    loop.exec();
    G().mainLoops.pop_back();
    return 0;
  }
  gui::TouchThread();
  if (threadLoop.exitPending) {
    threadLoop.exitPending = false;
    return 0;
  }
  QEventLoop loop;
  {
    std::lock_guard<std::mutex> lock(G().loopMutex);
    // The flag test and the insert share one lock. GuiQuitThreadLoops therefore either finds this
    // loop in the set or has already set the flag that stops it here.
    if (G().threadLoopsStopped) return 0;
    G().threadLoops.insert(&loop);
  }
  threadLoop.loop = &loop;
  loop.exec();
  threadLoop.loop = nullptr;
  std::lock_guard<std::mutex> lock(G().loopMutex);
  // The loop lives on this stack frame, so it must leave the set before the function returns.
  G().threadLoops.erase(&loop);
  return 0;
}

// Ends the calling thread's innermost loop. With no loop running, the GUI thread ignores the
// request, while another thread remembers it for its next IupMainLoop.
void IupExitLoop() {
  if (gui::IsGuiThread()) {
    if (!G().mainLoops.empty()) G().mainLoops.back()->quit();
    return;
  }
  if (threadLoop.loop) {
    threadLoop.loop->quit();
  } else {
    threadLoop.exitPending = true;
  }
}

void GuiQuitThreadLoops() {
  std::lock_guard<std::mutex> lock(G().loopMutex);
  // Sticky until IupClose: a loop that has not started yet returns at once.
  G().threadLoopsStopped = true;
  for (QEventLoop* loop : G().threadLoops) {
    // Queued because each loop belongs to another thread. A quit posted between the insert and
    // exec() is still delivered once that loop starts, whereas a direct call would be lost.
    QMetaObject::invokeMethod(loop, "quit", Qt::QueuedConnection);
  }
}

// Order matters: widgets and timers need a living QApplication, so it goes last. Calls from other
// threads are ignored. Bindings are cleared too and must be set again after a new IupOpen.
void IupClose() {
  if (!gui::IsGuiThread()) return;
  gui::DestroyAllRoots();
  gui::DestroyThreadTimers(true);
  gui::ReleaseCanvasContextsOfThread();
  gui::ShutdownIdle();
  // Carries out pending deleteLater() requests now, while the application still exists.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  {
    std::lock_guard<std::mutex> lock(G().handleMutex);
    G().handles.clear();
    G().globals.clear();
  }
  {
    std::lock_guard<std::mutex> lock(G().functionMutex);
    G().functions.clear();
  }
  G().application.reset();
  G().guiThread = std::thread::id();
}

// --- Named actions -----------------------------------------------------------

void IupSetFunction(const char* name, GuiCallback function) {
  // A typed null pointer becomes an empty Bound. Stored as it is, it would count as a binding and
  // be called.
  Bind(name, function ? Bound{function} : Bound{});
}
void IupSetFunction(const char* name, GuiResizeCallback function) {
  Bind(name, function ? Bound{function} : Bound{});
}
void IupSetFunction(const char* name, GuiValueCallback function) {
  Bind(name, function ? Bound{function} : Bound{});
}
void IupSetFunction(const char* name, GuiIdleCallback function) {
  Bind(name, function ? Bound{function} : Bound{});
}
// A bare nullptr would be ambiguous between the four pointer overloads.
void IupSetFunction(const char* name, std::nullptr_t) {
  Bind(name, Bound{});
}

int GuiCallAction(const char* name, GuiElement* element) {
  if (!name) return kGuiContinue;
  return gui::CallNamed(element, name);
}

// --- Attributes ----------------------------------------------------------------

void IupSetAttribute(GuiElement* element, const char* name, const char* value) {
  if (!element || !name) return;
  {
    std::lock_guard<std::mutex> lock(element->attributeMutex);
    if (value) {
      element->attributes[name] = value;
    } else {
      element->attributes.erase(name);
    }
  }
  // Called after the lock is released, since an Apply that reads attributes through Attribute()
  // would otherwise deadlock.
  element->Apply(name, value);
}

// Parses a comma-separated list and sets each entry in order, so a repeated name ends with its
// last value. For example, TITLE="a, b", ACTIVE = NO, EXPAND sets TITLE to a, b without the
// quotes, ACTIVE to NO and EXPAND to YES.
void IupSetAttributes(GuiElement* element, const char* list) {
  if (!element || !list) return;
  std::string text = list;
  size_t at = 0;
  auto skipBlanks = [&] {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n'))
      ++at;
  };
  while (at < text.size()) {
    skipBlanks();
    size_t nameStart = at;
    while (at < text.size() && text[at] != '=' && text[at] != ',')
      ++at;
    std::string name = text.substr(nameStart, at - nameStart);
    while (!name.empty() && name.back() == ' ')
      name.pop_back();
    std::string value;
    if (at < text.size() && text[at] == '=') {
      ++at;
      skipBlanks();
      if (at < text.size() && text[at] == '"') {
        size_t close = text.find('"', at + 1);
        // An unclosed quote takes the rest of the text as its value.
        if (close == std::string::npos) close = text.size();
        value = text.substr(at + 1, close - at - 1);
        at = std::min(close + 1, text.size());
        // Text between the closing quote and the next comma is dropped.
        while (at < text.size() && text[at] != ',')
          ++at;
      } else {
        size_t valueStart = at;
        while (at < text.size() && text[at] != ',')
          ++at;
        value = text.substr(valueStart, at - valueStart);
        while (!value.empty() && value.back() == ' ')
          value.pop_back();
      }
    } else {
      value = "YES";  // a bare name switches the attribute on
    }
    if (at < text.size() && text[at] == ',') ++at;
    // Doubled or trailing commas produce empty names, which are skipped.
    if (!name.empty()) IupSetAttribute(element, name.c_str(), value.c_str());
  }
}

void IupSetfAttribute(GuiElement* element, const char* name, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list copy;
  // The measuring pass consumes its argument list, so it works on a copy and the original is kept
  // for the writing pass.
  va_copy(copy, arguments);
  int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // For "%d" with 42 the length is 2, and the second pass gets a size of 3 to fit the terminator.
  // A formatting error gives an empty string.
  std::string value(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  std::vsnprintf(value.data(), value.size() + 1, format, arguments);
  va_end(arguments);
  IupSetAttribute(element, name, value.c_str());
}

// The returned pointer refers to the stored string and holds until that attribute is changed or
// removed, or the element is destroyed. A live value is therefore copied into the map first, which
// also makes HasAttribute true for it.
const char* IupGetAttribute(GuiElement* element, const char* name) {
  if (!element || !name) return nullptr;
  std::string live;
  // Asked before locking, so that a Live override may itself read attributes.
  bool isLive = element->Live(name, &live);
  std::lock_guard<std::mutex> lock(element->attributeMutex);
  if (isLive) {
    std::string& stored = element->attributes[name];
    // Skipping an equal value keeps pointers from earlier calls valid.
    if (stored != live) stored = live;
    return stored.c_str();
  }
  auto found = element->attributes.find(name);
  return found == element->attributes.end() ? nullptr : found->second.c_str();
}

// A missing attribute gives 0. Otherwise atoi reads leading digits, so "12px" gives 12 and "abc"
// gives 0.
int IupGetInt(GuiElement* element, const char* name) {
  const char* value = IupGetAttribute(element, name);
  if (!value) return 0;
  if (!strcasecmp(value, "YES") || !strcasecmp(value, "ON")) return 1;
  if (!strcasecmp(value, "NO") || !strcasecmp(value, "OFF")) return 0;
  return std::atoi(value);
}

void IupSetGlobal(const char* name, const char* value) {
  if (!name) return;
  std::lock_guard<std::mutex> lock(G().handleMutex);
  if (value) {
    G().globals[name] = value;
  } else {
    G().globals.erase(name);
  }
}

// The pointer holds until that global is set again or removed, or IupClose clears the map.
const char* IupGetGlobal(const char* name) {
  if (!name) return nullptr;
  std::lock_guard<std::mutex> lock(G().handleMutex);
  auto found = G().globals.find(name);
  return found == G().globals.end() ? nullptr : found->second.c_str();
}

// A name already in use is redirected to the new element; null removes it.
void IupSetHandle(const char* name, GuiElement* element) {
  if (!name) return;
  std::lock_guard<std::mutex> lock(G().handleMutex);
  if (element) {
    G().handles[name] = element;
  } else {
    G().handles.erase(name);
  }
}

GuiElement* IupGetHandle(const char* name) {
  if (!name) return nullptr;
  std::lock_guard<std::mutex> lock(G().handleMutex);
  auto found = G().handles.find(name);
  return found == G().handles.end() ? nullptr : found->second;
}

// Timers are handled by DestroyTimer. Any other element is taken from the roots or from its
// parent's children into `doomed`, which deletes it when the function returns, after rootMutex is
// released.
void IupDestroy(GuiElement* element) {
  if (!element || gui::DestroyTimer(element)) return;
  gui::ForgetHandles(element);
  std::unique_ptr<GuiElement> doomed;
  {
    std::lock_guard<std::mutex> lock(G().rootMutex);
    auto found = std::find_if(G().roots.begin(), G().roots.end(),
                              [element](const auto& root) { return root.get() == element; });
    if (found != G().roots.end()) {
      doomed = std::move(*found);
      G().roots.erase(found);
    }
  }
  if (!doomed && element->parent) {
    auto& siblings = element->parent->children;
    auto found = std::find_if(siblings.begin(), siblings.end(),
                              [element](const auto& child) { return child.get() == element; });
    if (found != siblings.end()) {
      doomed = std::move(*found);
      siblings.erase(found);
    }
  }
}

// --- Test support ----------------------------------------------------------------

void GuiIdleRest(int milliseconds) {
  if (G().idleTimer && G().idleTimer->isActive())
    G().idleTimer->setInterval(std::max(0, milliseconds));
}

void GuiRunLater(int milliseconds, void (*function)(void*), void* context) {
  if (!G().application || !function) return;
  // With the application as context, the call runs in its thread and is dropped if the application
  // is destroyed first. `context` must stay valid until then.
  QTimer::singleShot(milliseconds, G().application.get(), [function, context] {
    gui::CallbackScope scope;
    function(context);
  });
}

void GuiProcessEvents(int milliseconds) {
  if (!gui::IsGuiThread()) return;
  // This loop is not on mainLoops, so IupExitLoop called from a callback does not end it; only the
  // timer does.
  QEventLoop loop;
  QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
  loop.exec();
}
