// OpenGL canvases: a QWindow per canvas, embedded in the widget tree, with one
// legacy OpenGL context per drawing thread.
#include <GL/gl.h>

#include <QExposeEvent>
#include <QOpenGLContext>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <thread>

#include "app/gui_toolkit_internal.h"

namespace {

// Declared early because CanvasWindow points back to its element; the event handlers that use the
// element are defined after the full class.
class CanvasElement;

// The default format (2.0, no profile) gives a compatibility context; asking
// for "3.x compatibility" instead makes Qt set forward-compatible and Mesa
// then hands out a core context in which fixed-function drawing shows nothing.
QSurfaceFormat CanvasFormat() {
  QSurfaceFormat format;
  format.setDepthBufferSize(24);
  format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
  // Swaps do not wait for the screen's refresh. FrameLoop can swap four canvases in one pass, and
  // a wait at each could hold the pass up for several refreshes.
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
  void exposeEvent(QExposeEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
};

// Holds the window container and reports the canvas's natural size.
class CanvasHost : public QWidget {
 public:
  QSize sizeHint() const override { return natural; }
  // Lets a layout shrink the canvas below its natural size.
  QSize minimumSizeHint() const override { return QSize(1, 1); }
  QSize natural{100, 100};
};

// One thread's context for one canvas. The generation starts at the largest unsigned value while
// the canvas counts from 0, so the first MakeCurrent finds a difference and calls the resize
// action.
struct ThreadContext {
  std::unique_ptr<QOpenGLContext> context;
  unsigned seenGeneration = ~0u;
};

// Guards the set of canvases. ReleaseCanvasContextsOfThread takes contextMutex while holding this
// one, so code holding a contextMutex must not wait for this lock.
std::mutex canvasMutex;
std::set<CanvasElement*> canvases;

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

  // Leaves the set first, so ReleaseCanvasContextsOfThread can no longer reach this canvas. The
  // window belongs to its container and may still get events, which the null owner makes harmless
  // to the element.
  ~CanvasElement() override {
    {
      std::lock_guard<std::mutex> lock(canvasMutex);
      canvases.erase(this);
    }
    window->owner = nullptr;
    std::lock_guard<std::mutex> lock(contextMutex);
    for (auto& entry : contexts) {
      if (entry.second.context.get() == QOpenGLContext::currentContext()) {
        entry.second.context->doneCurrent();
      }
    }
    contexts.clear();
  }

  void Apply(const std::string& name, const char* value) override {
    if (name == "RASTERSIZE") {
      int w = 0;
      int h = 0;
      if (gui::ParseSize(value, &w, &h) && w > 0 && h > 0) {
        host->natural = QSize(w, h);
        host->updateGeometry();
        // While the host is hidden the new size is applied directly; once it is visible,
        // updateGeometry leaves the sizing to the layout.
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
      // "BORDER" and "BUFFER" are accepted without effect here, as CanvasFormat fixes double
      // buffering.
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

  // Gives the calling thread its own context, created on first use, then brings that context up to
  // the canvas's latest size. A context is current in one thread at a time, and its GL state is
  // not seen by the other threads' contexts.
  void MakeCurrent() {
    gui::TouchThread();
    ThreadContext* mine = nullptr;
    {
      std::lock_guard<std::mutex> lock(contextMutex);
      // The pointer stays good after the lock is dropped, because inserting other threads' entries
      // does not move a std::map element.
      mine = &contexts[std::this_thread::get_id()];
    }
    bool fresh = !mine->context;
    if (fresh) {
      mine->context = std::make_unique<QOpenGLContext>();
      mine->context->setFormat(CanvasFormat());
      // A busy X server can refuse a context for a moment: a few tries
      // before giving up.
      bool created = mine->context->create();
      // Up to five tries in all, with waits of 100, 200, 300 and 400 ms between them, so a refusal
      // costs about a second before the program aborts.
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
    if (!mine->context->makeCurrent(window)) return;
    if (fresh) CheckCompatibility(mine->context.get());
    // Read before the size, while resizeEvent writes the size before raising the generation. A
    // resize that slips in between therefore leaves a newer generation for the next call to
    // notice.
    unsigned generation = resizeGeneration.load();
    if (mine->seenGeneration != generation) {
      // Every thread's context gets the viewport and projection of the
      // current size before it draws.
      mine->seenGeneration = generation;
      // ResizeCanvas calls IupGLMakeCurrent and so comes back into MakeCurrent. The generation is
      // already recorded by then, so the nested call skips this branch instead of recursing
      // without end.
      gui::CallNamedResize(this, Attribute("RESIZE_CB"), width.load(), height.load());
    }
  }

  void SwapBuffers() {
    QOpenGLContext* context = nullptr;
    {
      std::lock_guard<std::mutex> lock(contextMutex);
      auto found = contexts.find(std::this_thread::get_id());
      if (found != contexts.end()) context = found->second.context.get();
    }
    // An unexposed window has nothing to show; its swap is undefined in Qt.
    if (context && exposed.load()) context->swapBuffers(window);
  }

  // Takes the context out of the map under the lock but destroys it after the lock is released. It
  // must run on the thread that used the context, since doneCurrent acts on the calling thread.
  void ReleaseThisThread() {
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

  void Repaint() {
    MakeCurrent();
    gui::CallNamed(this, Attribute("ACTION"));
  }

  static void CheckCompatibility(QOpenGLContext* context) {
    QSurfaceFormat format = context->format();
    GLint mask = 0;
    // Version 3.2 gives 32, the first version with profiles; the mask is not queried on older
    // contexts, where it does not exist.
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
  // Set by the window's events and read by whichever thread swaps, hence atomic, like the size and
  // the generation.
  std::atomic<bool> exposed{false};
  std::atomic<int> width{0};
  std::atomic<int> height{0};
  std::atomic<unsigned> resizeGeneration{0};
  std::mutex contextMutex;
  std::map<std::thread::id, ThreadContext> contexts;
};

void CanvasWindow::exposeEvent(QExposeEvent*) {
  if (!owner) return;
  owner->exposed = isExposed();
  if (isExposed()) owner->Repaint();
}

void CanvasWindow::resizeEvent(QResizeEvent* event) {
  if (!owner) return;
  // Qt reports sizes in device-independent pixels, while the GL viewport needs real ones: 320 wide
  // at a ratio of 1.5 is stored as 480.
  qreal ratio = devicePixelRatio();
  owner->width = static_cast<int>(event->size().width() * ratio);
  owner->height = static_cast<int>(event->size().height() * ratio);
  ++owner->resizeGeneration;
  if (isExposed()) {
    owner->Repaint();  // making it current calls "RESIZE_CB" first
  } else {
    owner->MakeCurrent();
  }
}

// Null for a null element or one of another kind, so the public GL functions do nothing for those.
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
