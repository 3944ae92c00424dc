// Small helpers for the tests that drive the GUI toolkit in-process.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "gui/gui_toolkit.h"
#include "tests/scratch_folder.h"

// An attribute's value, "" when unset (or no element).
inline std::string Attr(GuiElement* element, const char* name) {
  const char* value = element ? IupGetAttribute(element, name) : nullptr;
  return value ? value : "";
}

// What `action` writes to the descriptor `fd` (1: the program's console
// messages; 2: what it reports on standard error).
template <typename Action>
std::string OutputOf(int fd, Action action) {
  std::fflush(stdout);
  std::fflush(stderr);
  const std::string path = ScratchPath("output-of-" + std::to_string(fd));
  const int saved = dup(fd);
  std::FILE* capture = std::fopen(path.c_str(), "w");
  dup2(fileno(capture), fd);
  action();
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(saved, fd);
  close(saved);
  std::fclose(capture);
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(path);
  return text;
}
template <typename Action>
std::string StandardOutputOf(Action action) {
  return OutputOf(1, action);
}

// Resident memory of this process in MB (/proc/self/status).
inline double ResidentMegabytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return 0;
}

// A modal dialog answered as a user would once it shows: GuiRunLater(20,
// AnswerWhenShown, &pending) before the call that opens it; `triesLeft`
// counts down every 20 ms while nothing modal is up (0: it never showed).
struct PendingAnswer {
  std::string answer;
  int triesLeft = 200;
};
inline void AnswerWhenShown(void* context) {
  auto* pending = static_cast<PendingAnswer*>(context);
  if (!GuiAnswerModal(pending->answer.c_str()) && --pending->triesLeft > 0) {
    GuiRunLater(20, AnswerWhenShown, context);
  }
}
