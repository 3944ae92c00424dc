// Where the programs find their data files: the working directory, then the
// executable's folder, its sibling share/vistaro and the installed folder.
#include "base/data_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#ifndef VISTARO_INSTALLED_DATA_DIR
#define VISTARO_INSTALLED_DATA_DIR ""
#endif

// The error_code overload keeps a failed link read from throwing, so failure shows as an empty
// string.
std::string ExecutableFolder() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || exe.empty()) return {};
  return exe.parent_path().string();
}

std::vector<std::string> DataFoldersFor(const std::string& executableFolder,
                                        const std::string& installedFolder) {
  std::vector<std::string> folders;
  // Every folder passes through here, so empty entries vanish and the order of the calls is the
  // order of search.
  const auto add = [&folders](const std::filesystem::path& folder) {
    if (folder.empty()) return;
    // Written without "..", so messages name the folder plainly.
    std::string text = folder.lexically_normal().string();
    // Normalising keeps a trailing slash, so "/opt/data/" and "/opt/data" would count as two
    // folders; the size test leaves the root "/" whole.
    if (text.size() > 1 && text.back() == '/') text.pop_back();
    // The first occurrence keeps its place, so a repeat never changes the priority.
    if (std::find(folders.begin(), folders.end(), text) == folders.end()) folders.push_back(text);
  };
  if (!executableFolder.empty()) {
    const std::filesystem::path exe(executableFolder);
    add(exe);
    // For /opt/v/bin this gives /opt/v/share/vistaro; the ".." is resolved in the text alone,
    // without following links.
    add(exe / ".." / "share" / "vistaro");
  }
  add(installedFolder);
  return folders;
}

std::vector<std::string> DataFolders() {
  return DataFoldersFor(ExecutableFolder(), VISTARO_INSTALLED_DATA_DIR);
}

std::vector<std::string> DataFileCandidates(const std::vector<std::string>& workingPlaces,
                                            const std::string& name,
                                            const std::vector<std::string>& folders) {
  std::vector<std::string> candidates = workingPlaces;
  // An absolute name replaces the folder when joined, so it yields the same path for every folder.
  for (const std::string& folder : folders)
    candidates.push_back((std::filesystem::path(folder) / name).string());
  return candidates;
}

std::string FirstReadableFile(const std::vector<std::string>& candidates) {
  for (const std::string& path : candidates) {
    struct stat info;
    // stat follows symbolic links, so a link to a regular file counts, while a directory of that
    // name is passed over.
    if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), R_OK) == 0)
      return path;
  }
  return {};
}

std::string FindDataFile(const std::string& name) {
  return FirstReadableFile(DataFileCandidates({name}, name, DataFolders()));
}

std::string DescribeDataPlaces(const std::string& workingPlaces) {
  std::vector<std::string> places{workingPlaces};
  for (const std::string& folder : DataFolders())
    places.push_back(folder);
  std::string text;
  for (size_t i = 0; i < places.size(); ++i) {
    // The last separator is " or ": two places read "A or B", and a single one gets no separator.
    if (i > 0) text += i + 1 == places.size() ? " or " : ", ";
    text += places[i];
  }
  return text;
}
