/*
 * Writes a numbered, timed text line for each frame-loop pass while a log file is open.
 * OpenFrameLog sets the file, the pass count and the start time together, and LogFramePass builds
 * its lines from these three. Without an open file LogFramePass returns at once, so the frame loop
 * can call it on every pass.
 */
#include "app/frame_log.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/video_recording.h"
#include "base/file_handle.h"

namespace {

FileHandle logFile;
long long passes = 0;
// A steady clock, so setting the system time does not disturb the logged milliseconds.
std::chrono::steady_clock::time_point opened;

char Delivered(int grab) {
  return grab < 0 ? '-' : grab > 0 ? '1' : '0';
}

}  // namespace

bool OpenFrameLog(const std::string& path, std::string* error) {
  // Mode "w" empties an existing file.
  logFile.reset(std::fopen(path.c_str(), "w"));
  if (!logFile) {
    if (error) *error = path + ": " + std::strerror(errno);
    return false;
  }
  passes = 0;
  opened = std::chrono::steady_clock::now();
  std::fputs(
      "# pass ms left right left_raw right_raw left_processed right_processed counter\n"
      "# left/right: - no grab, 0 no frame came, 1 a new frame; recordings: 1 got a frame\n",
      logFile.get());
  std::fflush(logFile.get());
  return true;
}

void CloseFrameLog() {
  logFile.reset();
}

void LogFramePass(const FramePass& pass) {
  if (!logFile) return;
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - opened).count();
  // Flushed per line: a test or a user may follow it while the program runs.
  std::fprintf(logFile.get(), "%lld %.1f %c %c %d %d %d %d %d\n", ++passes, ms,
               Delivered(pass.left), Delivered(pass.right), (pass.appended & kAppendedLeftRaw) != 0,
               (pass.appended & kAppendedRightRaw) != 0,
               (pass.appended & kAppendedLeftProcessed) != 0,
               (pass.appended & kAppendedRightProcessed) != 0, pass.counter);
  std::fflush(logFile.get());
}
