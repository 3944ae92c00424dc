// Small helpers for the tests that drive the GUI toolkit in-process.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app/gui_toolkit.h"

// An attribute's value, "" when unset (or no element).
inline std::string Attr(GuiElement* element, const char* name) {
  const char* value = element ? IupGetAttribute(element, name) : nullptr;
  return value ? value : "";
}

// What `action` prints on standard output (the program's console messages).
template <typename Action>
std::string StandardOutputOf(Action action) {
  std::fflush(stdout);
  const std::string path =
      std::filesystem::temp_directory_path() / ("vistaro-stdout-" + std::to_string(getpid()));
  const int saved = dup(1);
  std::FILE* capture = std::fopen(path.c_str(), "w");
  dup2(fileno(capture), 1);
  action();
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::fclose(capture);
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(path);
  return text;
}
