// A V4L2 camera's user controls, read and set through its device node.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "capture/camera_controls.h"

class V4l2Device;

// The controls of the kinds the dialog offers (integer, boolean, menu,
// integer menu, button), in the driver's order; disabled ones left out.
// Drivers without V4L2_CTRL_FLAG_NEXT_CTRL are asked for each standard id,
// then for private ids until the first gap.
std::vector<V4l2Control> ListV4l2Controls(V4l2Device& device);
// Re-reads a control's flags (they change with other controls, e.g. a
// manual exposure that goes inactive while auto exposure is on).
bool RefreshV4l2ControlFlags(V4l2Device& device, V4l2Control* control);
// The device's value; the default for controls that cannot be read.
int32_t GetV4l2Control(V4l2Device& device, const V4l2Control& control);
// -1 with errno on failure.
int SetV4l2Control(V4l2Device& device, uint32_t id, int32_t value);

// The controls of an open camera, for the controls dialog; the device must
// outlive them.
class V4l2CameraControls : public CameraControls {
 public:
  explicit V4l2CameraControls(V4l2Device& device) : device_(device) {}
  std::string Path() const override;
  std::vector<V4l2Control> List() override { return ListV4l2Controls(device_); }
  bool RefreshFlags(V4l2Control* control) override {
    return RefreshV4l2ControlFlags(device_, control);
  }
  int32_t Get(const V4l2Control& control) override { return GetV4l2Control(device_, control); }
  int Set(uint32_t id, int32_t value) override { return SetV4l2Control(device_, id, value); }

 private:
  V4l2Device& device_;
};
