// Timers: a QTimer living in (and deleted by) the thread that created it.
#include <strings.h>

#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "gui/gui_toolkit_internal.h"

namespace {

class TimerElement : public GuiElement {
 public:
  TimerElement() : timer(std::make_unique<QTimer>()), thread(std::this_thread::get_id()) {
    // "TIME" is milliseconds: a coarse timer may drift 5% from it.
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer.get(), &QTimer::timeout, [this] {
      if (!dead) gui::CallNamed(this, Attribute("ACTION_CB"));
    });
  }

  void Apply(const std::string& name, const char* value) override {
    if (name != "TIME" && name != "RUN") return;
    int interval = std::atoi(Attribute("TIME").c_str());
    bool run = !strcasecmp(Attribute("RUN").c_str(), "YES") && interval > 0;
    auto update = [this, interval, run] {
      timer->setInterval(interval);
      if (run && !timer->isActive()) timer->start();
      if (!run) timer->stop();
    };
    (void)value;
    // A QTimer may only be started and stopped in its own thread.
    if (std::this_thread::get_id() == thread) {
      update();
    } else {
      gui::PostTo(timer.get(), update);
    }
  }

  std::unique_ptr<QTimer> timer;
  std::thread::id thread;
  std::atomic<bool> dead{false};
};

std::mutex timerMutex;
std::vector<std::unique_ptr<TimerElement>> timers;

std::unique_ptr<TimerElement> TakeTimer(GuiElement* element) {
  std::lock_guard<std::mutex> lock(timerMutex);
  auto found = std::find_if(timers.begin(), timers.end(),
                            [element](const auto& timer) { return timer.get() == element; });
  if (found == timers.end()) return nullptr;
  std::unique_ptr<TimerElement> taken = std::move(*found);
  timers.erase(found);
  return taken;
}

}  // namespace

namespace gui {

bool DestroyTimer(GuiElement* element) {
  TimerElement* timer = nullptr;
  {
    std::lock_guard<std::mutex> lock(timerMutex);
    auto found = std::find_if(timers.begin(), timers.end(),
                              [element](const auto& owned) { return owned.get() == element; });
    if (found == timers.end()) return false;
    timer = found->get();
  }
  ForgetHandles(element);
  if (std::this_thread::get_id() == timer->thread) {
    TakeTimer(element);
    return true;
  }
  // From another thread: silence it now, delete it in its own thread (or when
  // that thread ends, if its loop is no longer running).
  timer->dead = true;
  gui::PostTo(timer->timer.get(), [element] { TakeTimer(element); });
  return true;
}

void DestroyThreadTimers(bool allThreads) {
  std::vector<std::unique_ptr<TimerElement>> doomed;
  {
    std::lock_guard<std::mutex> lock(timerMutex);
    auto mine = [allThreads](const auto& timer) {
      return allThreads || timer->thread == std::this_thread::get_id();
    };
    for (auto& timer : timers) {
      if (mine(timer)) doomed.push_back(std::move(timer));
    }
    timers.erase(std::remove(timers.begin(), timers.end(), nullptr), timers.end());
  }
  for (auto& timer : doomed)
    ForgetHandles(timer.get());
}

}  // namespace gui

GuiElement* IupTimer() {
  if (!gui::IsOpen()) return nullptr;
  gui::TouchThread();
  // A thread Qt did not start gets its event dispatcher only with its first
  // event loop; timers cannot start before that.
  if (!QThread::currentThread()->eventDispatcher()) {
    QEventLoop ensureDispatcher;
  }
  auto timer = std::make_unique<TimerElement>();
  GuiElement* raw = timer.get();
  std::lock_guard<std::mutex> lock(timerMutex);
  timers.push_back(std::move(timer));
  return raw;
}
