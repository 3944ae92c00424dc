// The exit's waits, each with a time limit, so that File > Exit and the close
// box always end the program, whatever a camera that no longer answers, a
// disk that stalls or a thread stuck in a draw does. A worker that does not
// finish in time is named on standard error and left running on its own
// thread; the program then ends without the toolkit's teardown (which could
// touch what the worker still uses), with status kExitLeftRunning, once
// everything that could finish has finished. Main thread.
#pragma once

#include <chrono>
#include <functional>

// 0 is a clean end, 2 a refused start; 3 says the program ended but left a
// worker running, so a script can tell the difference.
constexpr int kExitLeftRunning = 3;

constexpr std::chrono::milliseconds kCameraStopLimit{3000};
constexpr std::chrono::milliseconds kRecordingFinishLimit{10000};
constexpr std::chrono::milliseconds kCounterStopLimit{2000};

// Runs `work` on a thread of its own and waits up to `limit` for it. True
// when it finished. When it did not, "vistaro: <what> did not finish within
// N s ..." goes to standard error, the thread is left to run on (so `work`
// must own, by value, everything it uses), and the worker is counted.
bool FinishWithin(std::chrono::milliseconds limit, const char* what, std::function<void()> work);
// Counts a worker the caller waited for in its own way and gave up on.
void NoteLeftRunning(std::chrono::milliseconds limit, const char* what);
// Workers left running so far (module state, main thread).
int LeftRunningAtExit();
// Waits up to `limit` for the works FinishWithin left behind to finish; true
// when all have (tests, which must not tear down what such a work uses).
bool WaitForLeftRunning(std::chrono::milliseconds limit);
