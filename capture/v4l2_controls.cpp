/*
 * Lists a device's controls and reads, writes and rounds their values. Listing walks the controls
 * with VIDIOC_QUERYCTRL, drops disabled ones and other kinds, and copies the rest into
 * V4l2Control, asking for menu entries one by one. Flags are a snapshot, so writability is only as
 * current as the last list or refresh.
 */
#include "capture/v4l2_controls.h"

#include <linux/videodev2.h>

#include <cmath>
#include <cstring>

#include "capture/v4l2_device.h"

namespace {

constexpr int kMaxControls = 1024;  // drivers that never end a list must not hang us

bool Offered(const v4l2_queryctrl& query) {
  if (query.flags & V4L2_CTRL_FLAG_DISABLED) return false;
  switch (query.type) {
    case V4L2_CTRL_TYPE_INTEGER:
    case V4L2_CTRL_TYPE_BOOLEAN:
    case V4L2_CTRL_TYPE_MENU:
    case V4L2_CTRL_TYPE_INTEGER_MENU:
    case V4L2_CTRL_TYPE_BUTTON:
      return true;
    default:
      return false;
  }
}

std::string Text(const uint8_t* bytes, size_t size) {
  const char* text = reinterpret_cast<const char*>(bytes);
  return std::string(text, strnlen(text, size));
}

V4l2Control FromQuery(V4l2Device& device, const v4l2_queryctrl& query) {
  V4l2Control control;
  control.id = query.id;
  control.type = query.type;
  control.name = Text(query.name, sizeof query.name);
  control.minimum = query.minimum;
  control.maximum = query.maximum;
  // A step of 0 or less becomes 1, since SnapToV4l2Control divides by the step.
  control.step = query.step > 0 ? query.step : 1;
  control.defaultValue = query.default_value;
  control.flags = query.flags;
  if (query.type == V4L2_CTRL_TYPE_MENU || query.type == V4L2_CTRL_TYPE_INTEGER_MENU) {
    // The index is 64 bits wide so that ++index cannot overflow when the maximum is the largest
    // int32_t.
    for (int64_t index = query.minimum; index <= query.maximum; ++index) {
      v4l2_querymenu item{};
      item.id = query.id;
      item.index = static_cast<uint32_t>(index);
      // Gaps are entries the driver does not offer.
      if (device.Ioctl(VIDIOC_QUERYMENU, &item) != 0) continue;
      control.menu.emplace_back(static_cast<int32_t>(index),
                                query.type == V4L2_CTRL_TYPE_MENU
                                    ? Text(item.name, sizeof item.name)
                                    : std::to_string(static_cast<long long>(item.value)));
    }
  }
  return control;
}

bool Query(V4l2Device& device, uint32_t id, v4l2_queryctrl* query) {
  *query = v4l2_queryctrl{};
  query->id = id;
  return device.Ioctl(VIDIOC_QUERYCTRL, query) == 0;
}

}  // namespace

std::vector<V4l2Control> ListV4l2Controls(V4l2Device& device) {
  std::vector<V4l2Control> controls;
  v4l2_queryctrl query{};
  // With id 0 and the flag, the driver answers with its first control. A failure means it does not
  // know the flag or has nothing to list, so the ids are tried directly below.
  if (Query(device, V4L2_CTRL_FLAG_NEXT_CTRL, &query)) {
    for (int count = 0; count < kMaxControls; ++count) {
      if (Offered(query)) controls.push_back(FromQuery(device, query));
      // The driver has put the id it found into query.id; with the flag it gives the next higher
      // one. The argument is computed before Query clears the struct.
      if (!Query(device, query.id | V4L2_CTRL_FLAG_NEXT_CTRL, &query)) break;
    }
    return controls;
  }
  for (uint32_t id = V4L2_CID_BASE; id < V4L2_CID_LASTP1; ++id) {
    if (Query(device, id, &query) && Offered(query)) controls.push_back(FromQuery(device, query));
  }
  for (uint32_t id = V4L2_CID_PRIVATE_BASE; id < V4L2_CID_PRIVATE_BASE + kMaxControls; ++id) {
    if (!Query(device, id, &query)) break;
    if (Offered(query)) controls.push_back(FromQuery(device, query));
  }
  return controls;
}

bool RefreshV4l2ControlFlags(V4l2Device& device, V4l2Control* control) {
  v4l2_queryctrl query{};
  if (!Query(device, control->id, &query)) return false;
  control->flags = query.flags;
  return true;
}

bool V4l2ControlWritable(const V4l2Control& control) {
  return !(control.flags & (V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_INACTIVE |
                            V4L2_CTRL_FLAG_GRABBED | V4L2_CTRL_FLAG_DISABLED));
}

int32_t GetV4l2Control(V4l2Device& device, const V4l2Control& control) {
  // Buttons hold no value and write-only controls refuse reads, so the device is not asked.
  if (control.type == V4L2_CTRL_TYPE_BUTTON || (control.flags & V4L2_CTRL_FLAG_WRITE_ONLY)) {
    return control.defaultValue;
  }
  v4l2_control value{};
  value.id = control.id;
  return device.Ioctl(VIDIOC_G_CTRL, &value) == 0 ? value.value : control.defaultValue;
}

int SetV4l2Control(V4l2Device& device, uint32_t id, int32_t value) {
  v4l2_control change{};
  change.id = id;
  change.value = value;
  return device.Ioctl(VIDIOC_S_CTRL, &change);
}

std::string V4l2CameraControls::Path() const {
  return device_.path();
}

// Rounds to the nearest step counted from the minimum, then clamps. With minimum 0, maximum 10 and
// step 3, top is 9: 4 gives 3, 5 gives 6, and 11 rounds to 12 and comes back as 9. The arithmetic
// is in double, so a range spanning all of int32_t does not overflow.
int32_t SnapToV4l2Control(const V4l2Control& control, double value) {
  const double minimum = control.minimum;
  const double step = control.step > 0 ? control.step : 1;
  // The highest value on a step: the maximum itself need not be one.
  const double top = minimum + std::floor((control.maximum - minimum) / step) * step;
  const double snapped = minimum + std::round((value - minimum) / step) * step;
  return static_cast<int32_t>(snapped > top ? top : snapped < minimum ? minimum : snapped);
}
