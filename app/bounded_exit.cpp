/*
 * Runs a piece of work on its own thread and stops waiting for it once a limit has passed. The two
 * sides meet in a shared Completion: the thread sets its flag under the mutex, and the caller
 * waits for that flag. A Completion given up on is kept in a list, so that WaitForLeftRunning can
 * wait for the same work again.
 */
#include "app/bounded_exit.h"

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Also counts workers reported through NoteLeftRunning alone, so it can exceed the size of
// leftBehind.
int workersLeftRunning = 0;

struct Completion {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
};
std::vector<std::shared_ptr<Completion>> leftBehind;

}  // namespace

bool FinishWithin(std::chrono::milliseconds limit, const char* what, std::function<void()> work) {
  // Shared with the thread, which may outlive this call.
  auto completion = std::make_shared<Completion>();
  std::thread runner([completion, work = std::move(work)] {
    work();
    std::lock_guard<std::mutex> lock(completion->mutex);
    completion->finished = true;
    completion->done.notify_all();
  });
  std::unique_lock<std::mutex> lock(completion->mutex);
  // The flag is tested before sleeping, so work that ended before the wait began is not missed.
  if (completion->done.wait_for(lock, limit, [&] { return completion->finished; })) {
    lock.unlock();
    runner.join();
    return true;
  }
  lock.unlock();
  runner.detach();
  leftBehind.push_back(completion);
  NoteLeftRunning(limit, what);
  return false;
}

void NoteLeftRunning(std::chrono::milliseconds limit, const char* what) {
  ++workersLeftRunning;
  std::fprintf(stderr,
               "vistaro: %s did not finish within %.0f s at exit; the program ends without "
               "waiting for it\n",
               what, static_cast<double>(limit.count()) / 1000.0);
  std::fflush(stderr);
}

int LeftRunningAtExit() {
  return workersLeftRunning;
}

bool WaitForLeftRunning(std::chrono::milliseconds limit) {
  // One deadline serves the whole list: several entries together wait no longer than `limit`.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (const auto& completion : leftBehind) {
    std::unique_lock<std::mutex> lock(completion->mutex);
    if (!completion->done.wait_until(lock, deadline, [&] { return completion->finished; })) {
      return false;
    }
  }
  return true;
}
