// The counter's own thread: a 20 ms timer in a loop of its own, so the
// number keeps its pace whatever the main thread is doing (a grab waiting
// for a camera, a dialog open).
#include <pthread.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/counter_window.h"
#include "gui/gui_toolkit.h"

namespace {

// The timer belongs to the counter thread, which creates it; the main thread
// switches and destroys it. Both go through this lock, and a switch asked
// for before the timer exists is kept for its creation.
std::mutex timerMutex;
GuiElement* counterTimer = nullptr;
bool timerWanted = true;  // the timer runs from start-up

std::thread counterThread;
// Set when the thread's body has returned, so the exit can wait for it with
// a time limit.
std::mutex endMutex;
std::condition_variable endSignal;
bool threadEnded = false;

}  // namespace

int CounterThread() {
  if (GuiElement* timer = IupTimer()) {
    IupSetFunction("timer", DrawCounter);
    IupSetfAttribute(timer, "TIME", "%d", kCounterPeriodMs);
    IupSetAttribute(timer, "ACTION_CB", "timer");
    std::lock_guard<std::mutex> lock(timerMutex);
    IupSetAttribute(timer, "RUN", timerWanted ? "YES" : "NO");
    counterTimer = timer;
  }
  IupMainLoop();
  IupControlsClose();
  IupClose();
  return 0;
}

bool StartCounterThread() {
  {
    std::lock_guard<std::mutex> lock(endMutex);
    threadEnded = false;
  }
  try {
    counterThread = std::thread([] {
      // Named, so its share of the CPU can be told apart.
      pthread_setname_np(pthread_self(), "counter");
      CounterThread();
      std::lock_guard<std::mutex> lock(endMutex);
      threadEnded = true;
      endSignal.notify_all();
    });
  } catch (const std::system_error&) {
    std::printf("CreateThread failed.");
    std::fflush(stdout);
    return false;
  }
  return true;
}

bool JoinCounterThread(std::chrono::milliseconds limit) {
  if (!counterThread.joinable()) return true;
  std::unique_lock<std::mutex> lock(endMutex);
  if (!endSignal.wait_for(lock, limit, [] { return threadEnded; })) return false;
  lock.unlock();
  counterThread.join();
  return true;
}

void SetCounterTimerRunning(bool run) {
  std::lock_guard<std::mutex> lock(timerMutex);
  timerWanted = run;
  if (counterTimer) IupSetAttribute(counterTimer, "RUN", run ? "YES" : "NO");
}

bool CounterTimerExists() {
  std::lock_guard<std::mutex> lock(timerMutex);
  return counterTimer != nullptr;
}

void DestroyCounterTimer() {
  std::lock_guard<std::mutex> lock(timerMutex);
  timerWanted = false;
  if (counterTimer) {
    IupDestroy(counterTimer);
    counterTimer = nullptr;
  }
}
