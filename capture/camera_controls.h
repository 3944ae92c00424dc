// A camera's user controls (brightness, exposure, power line frequency,
// ...), as the "Video Controls" dialog shows and changes them. The records
// are V4L2's, the only kind of camera with controls.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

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

// Whether the user may change it now.
bool V4l2ControlWritable(const V4l2Control& control);
// `value` moved onto the control's range and steps.
int32_t SnapToV4l2Control(const V4l2Control& control, double value);

// The controls of one open camera. Its calls may come while the camera
// streams.
class CameraControls {
 public:
  virtual ~CameraControls() = default;
  // The camera's device node, naming it in messages.
  virtual std::string Path() const = 0;
  // The controls of the kinds the dialog offers (integer, boolean, menu,
  // integer menu, button), in the driver's order; disabled ones left out.
  virtual std::vector<V4l2Control> List() = 0;
  // Re-reads a control's flags (they change with other controls, e.g. a
  // manual exposure that goes inactive while auto exposure is on).
  virtual bool RefreshFlags(V4l2Control* control) = 0;
  // The camera's value; the default for controls that cannot be read.
  virtual int32_t Get(const V4l2Control& control) = 0;
  // -1 with errno on failure.
  virtual int Set(uint32_t id, int32_t value) = 0;
};
