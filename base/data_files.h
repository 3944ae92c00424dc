// Where the programs find their data files (the line models, the counter's
// digit pictures). The working directory comes first, by relative name, as it
// always has; only when that finds nothing are these folders tried, in order:
// the executable's own folder (a build folder holds the data beside the
// programs), <executable's folder>/../share/vistaro (an installed tree, so a
// prefix that was moved still works), and the data folder the build was
// configured to install into.
#pragma once

#include <string>
#include <vector>

// The line model the programs use when none is named.
constexpr char kDefaultModelName[] = "modelo.mdl";

// The folder of the running executable, from /proc/self/exe; empty when it
// cannot be read.
std::string ExecutableFolder();

// The folders searched after the working directory, for the given executable
// folder and installed data folder: the executable's folder, its sibling
// share/vistaro, the installed folder. Empty entries and repeats are left out.
std::vector<std::string> DataFoldersFor(const std::string& executableFolder,
                                        const std::string& installedFolder);
// The same for this program and this build's installed data folder.
std::vector<std::string> DataFolders();

// Every place `name` is looked for, in order: `workingPlaces` as given
// (relative names, resolved against the working directory), then `name` in
// each of `folders`.
std::vector<std::string> DataFileCandidates(const std::vector<std::string>& workingPlaces,
                                            const std::string& name,
                                            const std::vector<std::string>& folders);

// The first candidate that is a readable regular file; empty when none is.
std::string FirstReadableFile(const std::vector<std::string>& candidates);

// `name` in the working directory (returned as given), else in DataFolders();
// empty when found nowhere.
std::string FindDataFile(const std::string& name);

// For messages: `workingPlaces` (e.g. "the working folder") followed by the
// DataFolders(), as "A, B, C or D".
std::string DescribeDataPlaces(const std::string& workingPlaces);
