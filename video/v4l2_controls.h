// A camera's user controls (brightness, exposure, power line frequency,
// ...), as the controls dialog shows and changes them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class V4l2Device;

struct V4l2Control {
  uint32_t id = 0;
  uint32_t type = 0;  // V4L2_CTRL_TYPE_*
  std::string name;
  int32_t minimum = 0;
  int32_t maximum = 0;
  int32_t step = 1;
  int32_t defaultValue = 0;
  uint32_t flags = 0;  // V4L2_CTRL_FLAG_*
  // Menus: the entries the driver names, as (value, text).
  std::vector<std::pair<int32_t, std::string>> menu;
};

// The controls of the kinds the dialog offers (integer, boolean, menu,
// integer menu, button), in the driver's order; disabled ones left out.
// Drivers without V4L2_CTRL_FLAG_NEXT_CTRL are asked for each standard id,
// then for private ids until the first gap.
std::vector<V4l2Control> ListV4l2Controls(V4l2Device& device);
// Re-reads a control's flags (they change with other controls, e.g. a
// manual exposure that goes inactive while auto exposure is on).
bool RefreshV4l2ControlFlags(V4l2Device& device, V4l2Control* control);
// Whether the user may change it now.
bool V4l2ControlWritable(const V4l2Control& control);
// The device's value; the default for controls that cannot be read.
int32_t GetV4l2Control(V4l2Device& device, const V4l2Control& control);
// -1 with errno on failure.
int SetV4l2Control(V4l2Device& device, uint32_t id, int32_t value);
// `value` moved onto the control's range and steps.
int32_t SnapToV4l2Control(const V4l2Control& control, double value);
