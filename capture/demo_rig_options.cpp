/*
 * Matches an option name against a table of value addresses and ranges; the seed passes through a
 * double and is converted in a second step.
 */
#include "capture/demo_rig_options.h"

#include <cmath>

RigNumber RigOption(const std::string& prefix, const std::string& name, DemoRigSettings* rig,
                    double* dropSeed) {
  if (name.compare(0, prefix.size(), prefix) != 0) return {};
  // With prefix "--demo-", the name "--demo-drop" leaves "drop".
  const std::string suffix = name.substr(prefix.size());
  const struct {
    const char* suffix;
    RigNumber number;
  } options[] = {
      {"rate-left", {&rig->clocks[0].framesPerSecond, 0.1, 1000}},
      {"rate-right", {&rig->clocks[1].framesPerSecond, 0.1, 1000}},
      {"offset-left", {&rig->clocks[0].offsetMs, -1e6, 1e6}},
      {"offset-right", {&rig->clocks[1].offsetMs, -1e6, 1e6}},
      {"drop", {&rig->dropProbability, 0, 1}},
      {"drop-seed", {dropSeed, 0, 4294967295.0}},
  };
  for (const auto& option : options) {
    if (suffix == option.suffix) return option.number;
  }
  return {};
}

bool FinishRigOptions(double dropSeed, DemoRigSettings* rig) {
  // 2.5 is refused, as floor gives 2. The cast below needs the range 0 to 4294967295 checked
  // beforehand.
  if (dropSeed != std::floor(dropSeed)) return false;
  rig->dropSeed = static_cast<uint32_t>(dropSeed);
  return true;
}
