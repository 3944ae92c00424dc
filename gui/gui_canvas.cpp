// OpenGL canvases: a QWindow per canvas, embedded in the widget tree, with one
// legacy OpenGL context per drawing thread and one thread at a time on each
// canvas (the rule is written out in gui_toolkit.h).
#include <GL/gl.h>

#include <QExposeEvent>
#include <QOpenGLContext>
#include <QPlatformSurfaceEvent>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <thread>

#include "gui/gui_toolkit_internal.h"

namespace {

#ifdef VISTARO_GL_CHECKS
constexpr bool kGlChecks = true;
#else
constexpr bool kGlChecks = false;
#endif

class CanvasElement;

// The default format (2.0, no profile) gives a compatibility context; asking
// for "3.x compatibility" instead makes Qt set forward-compatible and Mesa
// then hands out a core context in which fixed-function drawing shows nothing.
QSurfaceFormat CanvasFormat() {
  QSurfaceFormat format;
  format.setDepthBufferSize(24);
  format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
  format.setSwapInterval(0);
  return format;
}

class CanvasWindow : public QWindow {
 public:
  explicit CanvasWindow(CanvasElement* owner) : owner(owner) {
    setSurfaceType(QSurface::OpenGLSurface);
    setFormat(CanvasFormat());
  }
  CanvasElement* owner;

 protected:
  bool event(QEvent* event) override;
  void exposeEvent(QExposeEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
};

// Holds the window container and reports the canvas's natural size.
class CanvasHost : public QWidget {
 public:
  QSize sizeHint() const override { return natural; }
  QSize minimumSizeHint() const override { return QSize(1, 1); }
  QSize natural{100, 100};
};

struct ThreadContext {
  std::unique_ptr<QOpenGLContext> context;
  unsigned seenGeneration = ~0u;
};

std::mutex canvasMutex;
std::set<CanvasElement*> canvases;

// The canvases the calling thread has taken, and whether inside a callback.
// A plain array: it must outlive every other thread-local of the thread,
// whose end gives back what the thread still has.
struct Taken {
  CanvasElement* canvas;
  bool inCallback;
};
constexpr int kMostTaken = 8;
thread_local Taken takenByThisThread[kMostTaken];
thread_local int takenCount = 0;

[[noreturn]] void RuleBroken(const std::string& canvas, const char* what) {
  std::fprintf(stderr, "GL canvas \"%s\": %s\n", canvas.c_str(), what);
  std::fflush(stderr);
  std::abort();
}

class CanvasElement : public GuiElement {
 public:
  explicit CanvasElement(const char* action) {
    if (action) attributes["ACTION"] = action;
    host = new CanvasHost;
    widget = host;
    host->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    window = new CanvasWindow(this);
    window->resize(host->natural);
    window->create();  // native from the start, so any thread can make it current
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(QWidget::createWindowContainer(window, host));
    width = host->natural.width();
    height = host->natural.height();
    std::lock_guard<std::mutex> lock(canvasMutex);
    canvases.insert(this);
  }

  ~CanvasElement() override {
    {
      std::lock_guard<std::mutex> lock(canvasMutex);
      canvases.erase(this);
    }
    // Waits for a unit another thread is in the middle of.
    const bool mine = HeldHere();
    if (mine) GiveBack();
    std::lock_guard<std::mutex> unit(glMutex);
    window->owner = nullptr;
    std::lock_guard<std::mutex> lock(contextMutex);
    contexts.clear();
  }

  void Apply(const std::string& name, const char* value) override {
    if (name == "RASTERSIZE") {
      int w = 0;
      int h = 0;
      if (gui::ParseSize(value, &w, &h) && w > 0 && h > 0) {
        host->natural = QSize(w, h);
        host->updateGeometry();
        if (!host->isVisible()) host->resize(w, h);
      }
    } else if (name == "EXPAND") {
      std::string text = value ? value : "NO";
      bool horizontal = text == "YES" || text == "HORIZONTAL";
      bool vertical = text == "YES" || text == "VERTICAL";
      host->setSizePolicy(horizontal ? QSizePolicy::Expanding : QSizePolicy::Fixed,
                          vertical ? QSizePolicy::Expanding : QSizePolicy::Fixed);
    } else if (name == "RESIZE_CB") {
      ++resizeGeneration;  // a newly named resize action still gets the size
    } else if (name != "BORDER" && name != "BUFFER") {
      gui::ApplyWidgetAttribute(this, name, value);
    }
  }

  bool Live(const std::string& name, std::string* value) override {
    if (name == "WID") {
      *value = std::to_string(static_cast<unsigned long long>(window->winId()));
      return true;
    }
    if (name == "DRAWSIZE") {
      *value = std::to_string(width.load()) + "x" + std::to_string(height.load());
      return true;
    }
    return GuiElement::Live(name, value);
  }

  std::string Name() { return Attribute("ACTION"); }
  bool HeldHere() const { return holder.load() == std::this_thread::get_id(); }

  // Takes the canvas for this thread (waiting for another thread's unit to
  // end) and makes this thread's context current on it, if it has a window.
  void MakeCurrent() {
    gui::TouchThread();
    Take();
    if (!surfaceAlive) {
      ReleaseCurrent();
      return;
    }
    ThreadContext* mine = nullptr;
    {
      std::lock_guard<std::mutex> lock(contextMutex);
      mine = &contexts[std::this_thread::get_id()];
    }
    const bool fresh = !mine->context;
    if (fresh) {
      mine->context = std::make_unique<QOpenGLContext>();
      mine->context->setFormat(CanvasFormat());
      // A busy X server can refuse a context for a moment: a few tries
      // before giving up.
      bool created = mine->context->create();
      for (int attempt = 1; !created && attempt < 5; ++attempt) {
        std::fprintf(stderr, "GL canvas: no OpenGL context yet (attempt %d), trying again\n",
                     attempt);
        std::this_thread::sleep_for(std::chrono::milliseconds(100 * attempt));
        created = mine->context->create();
      }
      if (!created) {
        std::fprintf(stderr, "GL canvas: cannot create an OpenGL context\n");
        std::abort();
      }
    }
    if (!mine->context->makeCurrent(window)) {
      // Drawing on a context left current elsewhere would go to a window
      // that may be gone: better that it goes nowhere.
      ReleaseCurrent();
      return;
    }
    const std::thread::id me = std::this_thread::get_id();
    const std::thread::id before = currentOn.exchange(me);
    if (kGlChecks && before != std::thread::id() && before != me) {
      RuleBroken(Name(), "made current on two threads at once");
    }
    if (fresh) CheckCompatibility(mine->context.get());
    const unsigned generation = resizeGeneration.load();
    if (mine->seenGeneration != generation) {
      // Every thread's context gets the viewport and projection of the
      // current size before it draws.
      mine->seenGeneration = generation;
      gui::CallNamedResize(this, Attribute("RESIZE_CB"), width.load(), height.load());
    }
  }

  void SwapBuffers() {
    if (!HeldHere()) {
      if (kGlChecks) RuleBroken(Name(), "swapped by a thread that has not made it current");
      return;
    }
    QOpenGLContext* current = QOpenGLContext::currentContext();
    // An unexposed window has nothing to show; its swap is undefined in Qt.
    if (current && current->surface() == window && exposed.load()) current->swapBuffers(window);
    GiveBack();
  }

  void Release() {
    if (!HeldHere()) {
      if (kGlChecks) RuleBroken(Name(), "released by a thread that has not made it current");
      return;
    }
    GiveBack();
  }

  // The end of a unit: no context of this thread stays current on the window.
  void GiveBack() {
    ReleaseCurrent();
    for (int i = 0; i < takenCount; ++i) {
      if (takenByThisThread[i].canvas != this) continue;
      takenByThisThread[i] = takenByThisThread[--takenCount];
      break;
    }
    holder = std::thread::id();
    glMutex.unlock();
  }

  // A thread that ends lets go of the canvas and frees its context here.
  void ReleaseThisThread() {
    if (HeldHere()) GiveBack();
    std::unique_ptr<QOpenGLContext> doomed;
    {
      std::lock_guard<std::mutex> lock(contextMutex);
      auto found = contexts.find(std::this_thread::get_id());
      if (found == contexts.end()) return;
      doomed = std::move(found->second.context);
      contexts.erase(found);
    }
    if (doomed && doomed.get() == QOpenGLContext::currentContext()) doomed->doneCurrent();
  }

  // The native window is about to go (its dialog closed or destroyed): no
  // context may stay current on it. GUI thread.
  void SurfaceGoing() {
    const bool mine = HeldHere();
    if (!mine) glMutex.lock();
    const std::thread::id on = currentOn.load();
    if (kGlChecks && on != std::thread::id() && on != std::this_thread::get_id()) {
      RuleBroken(Name(), "its window is destroyed while it is current on another thread");
    }
    if (mine) ReleaseCurrent();
    surfaceAlive = false;
    exposed = false;
    if (!mine) glMutex.unlock();
  }

  void SurfaceBack() {
    const bool mine = HeldHere();
    if (!mine) glMutex.lock();
    surfaceAlive = true;
    if (!mine) glMutex.unlock();
  }

  // The repaint action takes the canvas itself (IupGLMakeCurrent): taking it
  // here first would order the canvas before the action's own locks.
  void Repaint() { gui::CallNamed(this, Attribute("ACTION")); }

  static void CheckCompatibility(QOpenGLContext* context) {
    QSurfaceFormat format = context->format();
    GLint mask = 0;
    if (format.majorVersion() * 10 + format.minorVersion() >= 32) {
      glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
    }
    if (format.profile() == QSurfaceFormat::CoreProfile || (mask & GL_CONTEXT_CORE_PROFILE_BIT)) {
      std::fprintf(stderr,
                   "GL canvas: got a core-profile context (%d.%d); fixed-function drawing "
                   "would show nothing\n",
                   format.majorVersion(), format.minorVersion());
      std::abort();
    }
  }

  CanvasHost* host;
  CanvasWindow* window;  // owned by its container
  std::atomic<bool> exposed{false};
  std::atomic<int> width{0};
  std::atomic<int> height{0};
  std::atomic<unsigned> resizeGeneration{0};
  std::mutex contextMutex;
  std::map<std::thread::id, ThreadContext> contexts;

 private:
  void Take() {
    if (HeldHere()) return;
    glMutex.lock();
    holder = std::this_thread::get_id();
    // Nested units are few (a repaint's resize callback): past the array,
    // a unit is only not checked at its callback's end.
    if (takenCount < kMostTaken) takenByThisThread[takenCount++] = {this, gui::InCallback()};
  }

  void ReleaseCurrent() {
    QOpenGLContext* current = QOpenGLContext::currentContext();
    if (current) current->doneCurrent();
    if (currentOn.load() == std::this_thread::get_id()) currentOn = std::thread::id();
  }

  // Held from IupGLMakeCurrent to the end of the unit, by `holder`.
  std::mutex glMutex;
  std::atomic<std::thread::id> holder{};
  // The thread whose context is current on the window, if any.
  std::atomic<std::thread::id> currentOn{};
  // Written under glMutex by the GUI thread; false while there is no native window.
  std::atomic<bool> surfaceAlive{true};
};

bool CanvasWindow::event(QEvent* event) {
  if (owner && event->type() == QEvent::PlatformSurface) {
    switch (static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType()) {
      case QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed:
        owner->SurfaceGoing();
        break;
      case QPlatformSurfaceEvent::SurfaceCreated:
        owner->SurfaceBack();
        break;
    }
  }
  return QWindow::event(event);
}

void CanvasWindow::exposeEvent(QExposeEvent*) {
  if (!owner) return;
  owner->exposed = isExposed();
  if (isExposed()) owner->Repaint();
}

void CanvasWindow::resizeEvent(QResizeEvent* event) {
  if (!owner) return;
  qreal ratio = devicePixelRatio();
  owner->width = static_cast<int>(event->size().width() * ratio);
  owner->height = static_cast<int>(event->size().height() * ratio);
  ++owner->resizeGeneration;  // "RESIZE_CB" runs at each thread's next make-current
  if (isExposed()) owner->Repaint();
}

CanvasElement* AsCanvas(GuiElement* element) {
  return dynamic_cast<CanvasElement*>(element);
}

}  // namespace

namespace gui {

void ReleaseCanvasContextsOfThread() {
  std::lock_guard<std::mutex> lock(canvasMutex);
  for (CanvasElement* canvas : canvases)
    canvas->ReleaseThisThread();
}

void EndOfCallback() {
  // From the end: giving a canvas back moves the last entry into its place.
  for (int i = takenCount - 1; i >= 0; --i) {
    if (i >= takenCount || !takenByThisThread[i].inCallback) continue;
    CanvasElement* canvas = takenByThisThread[i].canvas;
    if (kGlChecks) RuleBroken(canvas->Name(), "still taken when its callback returned");
    canvas->Release();
  }
}

}  // namespace gui

GuiElement* IupGLCanvas(const char* action) {
  return gui::Register(std::make_unique<CanvasElement>(action));
}

void IupGLMakeCurrent(GuiElement* canvas) {
  if (CanvasElement* target = AsCanvas(canvas)) target->MakeCurrent();
}

void IupGLSwapBuffers(GuiElement* canvas) {
  if (CanvasElement* target = AsCanvas(canvas)) target->SwapBuffers();
}

void GuiGLRelease(GuiElement* canvas) {
  if (CanvasElement* target = AsCanvas(canvas)) target->Release();
}
