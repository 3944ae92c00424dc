/*
 * Simulates V4L2 camera nodes in memory, so capture code can open, configure, map, stream and poll
 * them without hardware. A caller goes through Open, S_FMT, REQBUFS, QUERYBUF with Mmap, QBUF,
 * STREAMON, then PollReadable and DQBUF in a loop. STREAMON encodes one test picture in the
 * applied format, and DQBUF copies it into the oldest queued buffer once the frame interval has
 * passed. Public methods take one mutex and private helpers expect it held; a condition variable
 * wakes pollers when state changes. Switches inject failures, and counters let tests check what
 * was used and released.
 */
#include "tests/capture/fake_v4l2_io.h"

#include <sys/mman.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// The offset is a label that Mmap turns back into an index, so buffers may be larger than the
// stride. Buffer 2 gets 2 * 1048576 = 2097152.
constexpr off_t kOffsetStride = 1 << 20;  // mmap offset of buffer i: i * stride

uint8_t Clamp(int value) {
  return static_cast<uint8_t>(std::clamp(value, 0, 255));
}

// Studio-range BT.601, as cameras encode raw Y'CbCr.
void RgbToYuv(const uint8_t* rgb, int* y, int* u, int* v) {
  const int r = rgb[0];
  const int g = rgb[1];
  const int b = rgb[2];
  *y = Clamp(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
  *u = Clamp(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
  *v = Clamp(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
}

// Full-range grey, unlike the 16 to 235 luma of RgbToYuv. The weights add up to 256, so white
// stays 255 and the result can't overflow a byte; pure red gives 77.
uint8_t Luma(const uint8_t* rgb) {
  return static_cast<uint8_t>((77 * rgb[0] + 150 * rgb[1] + 29 * rgb[2] + 128) >> 8);
}

bool IsJpeg(uint32_t format) {
  return format == V4L2_PIX_FMT_MJPEG || format == V4L2_PIX_FMT_JPEG;
}

bool IsPlanar(uint32_t format) {
  return format == V4L2_PIX_FMT_YUV420 || format == V4L2_PIX_FMT_YVU420 ||
         format == V4L2_PIX_FMT_NV12 || format == V4L2_PIX_FMT_NV21;
}

// For planar formats this is the size in the luma plane alone, which is why they share the default
// of 1 with grey. Layout adds the chroma planes separately.
int BytesPerPixel(uint32_t format) {
  switch (format) {
    case V4L2_PIX_FMT_YUYV:
    case V4L2_PIX_FMT_UYVY:
      return 2;
    case V4L2_PIX_FMT_RGB24:
    case V4L2_PIX_FMT_BGR24:
      return 3;
    default:
      return 1;
  }
}

// Drops the Huffman table segments, as UVC cameras' MJPEG frames come.
std::vector<uint8_t> WithoutHuffmanTables(const std::vector<uint8_t>& jpeg) {
  // The two-byte start-of-image marker has no length field, so it is copied before the segment
  // walk starts.
  std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
  size_t at = 2;
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
    const uint8_t marker = jpeg[at + 1];
    if (marker == 0xDA) break;  // start of scan: the rest is data
    // The stored length is big-endian and counts its own two bytes but not the marker's two, hence
    // the + 2. Bytes 01 A2 mean 418, so the walk advances 420.
    const size_t length = (jpeg[at + 2] << 8 | jpeg[at + 3]) + 2;
    if (marker != 0xC4) out.insert(out.end(), jpeg.begin() + at, jpeg.begin() + at + length);
    at += length;
  }
  // From the start of scan on, the bytes are entropy-coded data and no longer segments with
  // lengths, so they are copied whole.
  out.insert(out.end(), jpeg.begin() + at, jpeg.end());
  return out;
}

std::vector<uint8_t> EncodeJpeg(const std::vector<uint8_t>& rgb, int width, int height,
                                bool huffmanTables) {
  tjhandle encoder = tjInitCompress();
  // Starting from null with size 0 makes TurboJPEG allocate the output itself; that buffer must go
  // back through tjFree after its bytes are copied into the vector.
  unsigned char* data = nullptr;
  unsigned long size = 0;
  std::vector<uint8_t> jpeg;
  // A pitch of 0 means tightly packed rows, which is how FakeCameraPicture lays them out. Chroma
  // is subsampled 4:2:2 at quality 90, so a decoded picture matches the source approximately, not
  // byte for byte.
  if (encoder && tjCompress2(encoder, rgb.data(), width, 0, height, TJPF_RGB, &data, &size,
                             TJSAMP_422, 90, 0) == 0) {
    jpeg.assign(data, data + size);
  }
  tjFree(data);
  if (encoder) tjDestroy(encoder);
  return huffmanTables ? jpeg : WithoutHuffmanTables(jpeg);
}

// The picture as the camera sends it in `format`.
std::vector<uint8_t> Encode(const v4l2_pix_format& format) {
  const int width = static_cast<int>(format.width);
  const int height = static_cast<int>(format.height);
  const std::vector<uint8_t> rgb = FakeCameraPicture(width, height);
  if (IsJpeg(format.pixelformat)) {
    return EncodeJpeg(rgb, width, height, format.pixelformat != V4L2_PIX_FMT_MJPEG);
  }
  // Zero filling also covers the row padding, which the loops below never write.
  std::vector<uint8_t> out(format.sizeimage, 0);
  const size_t stride = format.bytesperline;
  const auto pixel = [&](int x, int y) { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; };
  for (int y = 0; y < height; ++y) {
    // Rows start at multiples of bytesperline, not of the pixel width, so a reader that ignores
    // the stride gets a skewed picture when the format has padding.
    uint8_t* row = &out[stride * y];
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = pixel(x, y);
      int luma;
      int u;
      int v;
      RgbToYuv(p, &luma, &u, &v);
      switch (format.pixelformat) {
        case V4L2_PIX_FMT_YUYV:
          row[x * 2] = static_cast<uint8_t>(luma);
          // Two neighbouring pixels share one U and one V. Both write to the same place, so the
          // odd pixel's chroma remains: x = 2 and x = 3 both write U to byte 5 and V to byte 7.
          row[x / 2 * 4 + 1] = static_cast<uint8_t>(u);
          row[x / 2 * 4 + 3] = static_cast<uint8_t>(v);
          break;
        case V4L2_PIX_FMT_UYVY:
          row[x * 2 + 1] = static_cast<uint8_t>(luma);
          row[x / 2 * 4] = static_cast<uint8_t>(u);
          row[x / 2 * 4 + 2] = static_cast<uint8_t>(v);
          break;
        case V4L2_PIX_FMT_RGB24:
          std::copy(p, p + 3, row + x * 3);
          break;
        case V4L2_PIX_FMT_BGR24:
          row[x * 3] = p[2];
          row[x * 3 + 1] = p[1];
          row[x * 3 + 2] = p[0];
          break;
        case V4L2_PIX_FMT_GREY:
          row[x] = Luma(p);
          break;
        default:
          row[x] = static_cast<uint8_t>(luma);  // planar: luma here, chroma below
          break;
      }
    }
  }
  if (IsPlanar(format.pixelformat)) {
    const bool semi =
        format.pixelformat == V4L2_PIX_FMT_NV12 || format.pixelformat == V4L2_PIX_FMT_NV21;
    // Semi-planar formats interleave U and V in rows as long as the luma rows; fully planar ones
    // use two planes with rows half as long. Both ways the chroma takes half as many bytes as the
    // luma plane.
    const size_t chromaStride = semi ? stride : stride / 2;
    uint8_t* first = &out[stride * height];
    // Meaningful for the fully planar formats alone; NV12 and NV21 write through `first` and leave
    // this pointer unused.
    uint8_t* second = first + chromaStride * (height / 2);
    for (int y = 0; y < height / 2; ++y) {
      for (int x = 0; x < width / 2; ++x) {
        int luma;
        int u;
        int v;
        // Chroma is taken from the top-left pixel of each 2x2 block, not averaged. The picture's
        // flat colour areas make that exact wherever a block lies within one quadrant.
        RgbToYuv(pixel(x * 2, y * 2), &luma, &u, &v);
        switch (format.pixelformat) {
          case V4L2_PIX_FMT_YUV420:
            first[chromaStride * y + x] = static_cast<uint8_t>(u);
            second[chromaStride * y + x] = static_cast<uint8_t>(v);
            break;
          case V4L2_PIX_FMT_YVU420:
            first[chromaStride * y + x] = static_cast<uint8_t>(v);
            second[chromaStride * y + x] = static_cast<uint8_t>(u);
            break;
          default:
            // NV12 stores U before V in each pair and NV21 stores V before U.
            const bool nv12 = format.pixelformat == V4L2_PIX_FMT_NV12;
            first[chromaStride * y + x * 2] = static_cast<uint8_t>(nv12 ? u : v);
            first[chromaStride * y + x * 2 + 1] = static_cast<uint8_t>(nv12 ? v : u);
            break;
        }
      }
    }
  }
  return out;
}

// Computes the complete format a driver would report. NV12 at 640x480 with 32 bytes of padding
// gives bytesperline 672, a luma plane of 322560 bytes and sizeimage 483840.
v4l2_pix_format Layout(uint32_t pixelFormat, FakeSize size, int rowPadding) {
  v4l2_pix_format format{};
  format.pixelformat = pixelFormat;
  format.width = static_cast<uint32_t>(size.first);
  format.height = static_cast<uint32_t>(size.second);
  format.field = V4L2_FIELD_NONE;
  format.colorspace = V4L2_COLORSPACE_SRGB;
  if (IsJpeg(pixelFormat)) {
    // Compressed frames have no fixed row length, so bytesperline is 0 and sizeimage is an upper
    // estimate of three bytes per pixel. The real length of a frame arrives in bytesused.
    format.bytesperline = 0;
    format.sizeimage = format.width * format.height * 3;
  } else {
    format.bytesperline = format.width * BytesPerPixel(pixelFormat) + rowPadding;
    format.sizeimage = format.bytesperline * format.height;
    if (IsPlanar(pixelFormat)) format.sizeimage += format.sizeimage / 2;  // 4:2:0 chroma
  }
  return format;
}

// The order of the tests matters: the minimum check keeps the unsigned subtraction from wrapping,
// and the step check keeps a step of 0 out of the modulo. With minimum 160 and step 16, 640 passes
// (480 % 16 = 0) and 648 fails (488 % 16 = 8).
bool OnStep(uint32_t value, uint32_t minimum, uint32_t maximum, uint32_t step) {
  return value >= minimum && value <= maximum && (step <= 1 || (value - minimum) % step == 0);
}

// The size the driver sets for a request.
FakeSize Resolve(const FakeFormat& format, FakeSize wanted) {
  const FakeFrameSizes& sizes = format.sizes;
  const bool refused = std::find(format.refusedSizes.begin(), format.refusedSizes.end(), wanted) !=
                       format.refusedSizes.end();
  if (sizes.kind == FakeFrameSizes::Kind::Stepwise ||
      sizes.kind == FakeFrameSizes::Kind::Continuous) {
    const v4l2_frmsize_stepwise& r = sizes.range;
    if (!refused && OnStep(wanted.first, r.min_width, r.max_width, r.step_width) &&
        OnStep(wanted.second, r.min_height, r.max_height, r.step_height)) {
      return wanted;
    }
    return {static_cast<int>(r.min_width), static_cast<int>(r.min_height)};
  }
  // Unlisted formats come through here as well: their sizes can't be enumerated, yet a request for
  // one of them is honoured.
  if (!refused && std::find(sizes.sizes.begin(), sizes.sizes.end(), wanted) != sizes.sizes.end()) {
    return wanted;
  }
  return sizes.sizes.empty() ? FakeSize{0, 0} : sizes.sizes.front();
}

// Truncates to size - 1 bytes so that the zero fill always leaves a terminator; a 32-byte field
// holds at most 31 characters. The size must be at least 1.
void CopyText(const std::string& text, uint8_t* out, size_t size) {
  std::memset(out, 0, size);
  std::memcpy(out, text.data(), std::min(text.size(), size - 1));
}

}  // namespace

// Puts the sizes in the list and leaves the remaining fields, such as the kind of enumeration,
// flags, refused sizes and row padding, at their defaults for the test to change.
FakeFormat MakeFakeFormat(uint32_t pixelFormat, const std::string& description,
                          std::vector<FakeSize> sizes) {
  FakeFormat format;
  format.pixelFormat = pixelFormat;
  format.description = description;
  format.sizes.sizes = std::move(sizes);
  return format;
}

// The given value serves both as the reported default and as the control's current value at the
// start.
FakeControl MakeFakeControl(uint32_t id, uint32_t type, const std::string& name, int32_t minimum,
                            int32_t maximum, int32_t step, int32_t value, uint32_t flags) {
  FakeControl control;
  control.query.id = id;
  control.query.type = type;
  CopyText(name, control.query.name, sizeof control.query.name);
  control.query.minimum = minimum;
  control.query.maximum = maximum;
  control.query.step = step;
  control.query.default_value = value;
  control.query.flags = flags;
  control.value = value;
  return control;
}

// Tightly packed RGB with red top left, green top right, blue bottom left and white bottom right,
// so swapped channels, flips and shifted rows show up. With an odd size the extra row or column
// goes to the bottom or right: height 5 splits into 2 and 3.
std::vector<uint8_t> FakeCameraPicture(int width, int height) {
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const bool top = y < height / 2;
      const bool left = x < width / 2;
      static constexpr uint8_t kQuadrants[4][3] = {
          {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
      const uint8_t* colour = kQuadrants[(top ? 0 : 2) + (left ? 0 : 1)];
      std::copy(colour, colour + 3, &rgb[(static_cast<size_t>(y) * width + x) * 3]);
    }
  }
  return rgb;
}

// What a greyscale capture should look like once expanded to RGB. It uses the same Luma as the
// grey encoder, so the values agree exactly; the red quadrant becomes 77.
std::vector<uint8_t> FakeCameraGreyPicture(int width, int height) {
  std::vector<uint8_t> rgb = FakeCameraPicture(width, height);
  for (size_t at = 0; at < rgb.size(); at += 3)
    rgb[at] = rgb[at + 1] = rgb[at + 2] = Luma(&rgb[at]);
  return rgb;
}

FakeV4l2Io::FakeV4l2Io(std::vector<FakeNode> nodes) {
  for (FakeNode& node : nodes) {
    // QueryControl's walk to the next control takes the first id above the given one, which is the
    // right one just when the list is sorted by id.
    std::sort(node.controls.begin(), node.controls.end(),
              [](const FakeControl& a, const FakeControl& b) { return a.query.id < b.query.id; });
    NodeState state;
    if (!node.formats.empty()) {
      const FakeFormat& first = node.formats.front();
      // The size {0, 0} asks for the node's default: normally it matches nothing, so Resolve falls
      // back to the first listed size or the range minimum. This must happen before the node is
      // moved, since `first` refers into it.
      state.format = Layout(first.pixelFormat, Resolve(first, {0, 0}), first.rowPadding);
    }
    state.node = std::move(node);
    nodes_.push_back(std::move(state));
  }
}

FakeV4l2Io::~FakeV4l2Io() = default;

std::vector<std::string> FakeV4l2Io::ListNodes() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> paths;
  for (const NodeState& state : nodes_)
    paths.push_back(state.node.path);
  return paths;
}

// The same node can be opened several times; each call gets a new number, and numbers are never
// reused, so a stale descriptor fails with EBADF. An injected failure takes precedence over the
// node's own openError, but an unknown path gives ENOENT regardless.
int FakeV4l2Io::Open(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t index = 0; index < nodes_.size(); ++index) {
    if (nodes_[index].node.path != path) continue;
    const int error = failure_ ? failure_ : nodes_[index].node.openError;
    if (error) {
      errno = error;
      return -1;
    }
    descriptors_[nextFd_] = index;
    return nextFd_++;
  }
  errno = ENOENT;
  return -1;
}

int FakeV4l2Io::Close(int fd) {
  std::lock_guard<std::mutex> lock(mutex_);
  NodeState* state = NodeOf(fd);
  if (!state) {
    errno = EBADF;
    return -1;
  }
  // As the kernel does when the last descriptor goes: the queue is freed
  // (mappings still alive keep their memory).
  if (state->owner == fd) ReleaseBuffers(*state);
  // Pollers are woken after the descriptor is gone, so a thread waiting on it in PollReadable
  // finds no node and returns EBADF. Close ignores an injected failure, which lets cleanup succeed
  // on a failed device.
  descriptors_.erase(fd);
  changed_.notify_all();
  return 0;
}

int FakeV4l2Io::Ioctl(int fd, unsigned long request, void* arg) {
  std::lock_guard<std::mutex> lock(mutex_);
  NodeState* state = NodeOf(fd);
  if (!state) {
    errno = EBADF;
    return -1;
  }
  if (failure_) {
    errno = failure_;
    return -1;
  }
  const int result = Handle(fd, *state, request, arg);
  // Requests such as QBUF and STREAMON can change when the next frame is due, so waiting pollers
  // have to recompute their wake time.
  changed_.notify_all();
  return result;
}

// Runs with the mutex already held by Ioctl. The mutex isn't recursive, so calling one of the
// public methods from here would deadlock.
int FakeV4l2Io::Handle(int fd, NodeState& state, unsigned long request, void* arg) {
  const auto fail = [](int error) {
    errno = error;
    return -1;
  };
  const FakeNode& node = state.node;
  switch (request) {
    case VIDIOC_QUERYCAP: {
      auto* cap = static_cast<v4l2_capability*>(arg);
      *cap = v4l2_capability{};
      CopyText("fake", cap->driver, sizeof cap->driver);
      CopyText(node.card, cap->card, sizeof cap->card);
      CopyText("usb-0000:00:14.0-1", cap->bus_info, sizeof cap->bus_info);
      cap->device_caps = node.deviceCaps;
      // These describe the whole device and include capture for any node, even one that can't
      // capture. Callers have to look at device_caps to tell the nodes apart.
      cap->capabilities = node.deviceCaps | V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_META_CAPTURE |
                          V4L2_CAP_STREAMING | V4L2_CAP_DEVICE_CAPS;
      return 0;
    }
    case VIDIOC_ENUM_FMT: {
      auto* desc = static_cast<v4l2_fmtdesc*>(arg);
      // EINVAL on an index past the end is how V4L2 callers learn that the enumeration is
      // finished.
      if (desc->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || desc->index >= node.formats.size()) {
        return fail(EINVAL);
      }
      const FakeFormat& format = node.formats[desc->index];
      desc->pixelformat = format.pixelFormat;
      desc->flags = format.flags | (IsJpeg(format.pixelFormat) ? V4L2_FMT_FLAG_COMPRESSED : 0);
      CopyText(format.description, desc->description, sizeof desc->description);
      return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
      auto* entry = static_cast<v4l2_frmsizeenum*>(arg);
      const auto found = std::find_if(node.formats.begin(), node.formats.end(), [&](auto& f) {
        return f.pixelFormat == entry->pixel_format;
      });
      if (found == node.formats.end()) return fail(EINVAL);
      const FakeFrameSizes& sizes = found->sizes;
      switch (sizes.kind) {
        case FakeFrameSizes::Kind::Unlisted:
          return fail(ENOTTY);
        case FakeFrameSizes::Kind::Discrete:
          if (entry->index >= sizes.sizes.size()) return fail(EINVAL);
          entry->type = V4L2_FRMSIZE_TYPE_DISCRETE;
          entry->discrete.width = static_cast<uint32_t>(sizes.sizes[entry->index].first);
          entry->discrete.height = static_cast<uint32_t>(sizes.sizes[entry->index].second);
          return 0;
        default:
          // A range is described by a single entry, so index 1 already ends the enumeration.
          if (entry->index > 0) return fail(EINVAL);
          entry->type = sizes.kind == FakeFrameSizes::Kind::Stepwise ? V4L2_FRMSIZE_TYPE_STEPWISE
                                                                     : V4L2_FRMSIZE_TYPE_CONTINUOUS;
          entry->stepwise = sizes.range;
          return 0;
      }
    }
    case VIDIOC_G_FMT: {
      auto* format = static_cast<v4l2_format*>(arg);
      if (format->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return fail(EINVAL);
      format->fmt.pix = state.format;
      return 0;
    }
    case VIDIOC_TRY_FMT:
      return SetFormat(state, static_cast<v4l2_format*>(arg), false);
    case VIDIOC_S_FMT:
      // A queue with buffers is busy, as videobuf2 has it.
      if (!state.buffers.empty()) return fail(EBUSY);
      return SetFormat(state, static_cast<v4l2_format*>(arg), true);
    case VIDIOC_QUERYCTRL:
      return QueryControl(state, static_cast<v4l2_queryctrl*>(arg));
    case VIDIOC_QUERYMENU: {
      auto* item = static_cast<v4l2_querymenu*>(arg);
      FakeControl* control = FindControl(state, item->id);
      if (!control) return fail(EINVAL);
      // Menu items are numbered from the control's minimum, while the vectors start at 0: with
      // minimum 1, index 3 reads element 2. The 64-bit arithmetic lets an index below the minimum
      // become negative and be refused instead of wrapping.
      const int64_t at = static_cast<int64_t>(item->index) - control->query.minimum;
      if (control->query.type == V4L2_CTRL_TYPE_MENU) {
        // An empty name marks a gap in the menu. It gives EINVAL though later items may exist, so
        // callers must go on up to the maximum instead of stopping at the first error.
        if (at < 0 || at >= static_cast<int64_t>(control->menuNames.size()) ||
            control->menuNames[at].empty()) {
          return fail(EINVAL);
        }
        CopyText(control->menuNames[at], item->name, sizeof item->name);
        return 0;
      }
      if (control->query.type == V4L2_CTRL_TYPE_INTEGER_MENU) {
        if (at < 0 || at >= static_cast<int64_t>(control->menuValues.size())) return fail(EINVAL);
        item->value = control->menuValues[at];
        return 0;
      }
      return fail(EINVAL);
    }
    case VIDIOC_G_CTRL: {
      auto* value = static_cast<v4l2_control*>(arg);
      FakeControl* control = FindControl(state, value->id);
      if (!control) return fail(EINVAL);
      if (control->query.flags & V4L2_CTRL_FLAG_WRITE_ONLY) return fail(EACCES);
      value->value = control->value;
      return 0;
    }
    case VIDIOC_S_CTRL: {
      auto* value = static_cast<v4l2_control*>(arg);
      FakeControl* control = FindControl(state, value->id);
      if (!control) return fail(EINVAL);
      if (control->query.flags & V4L2_CTRL_FLAG_READ_ONLY) return fail(EACCES);
      // Buttons carry no meaningful value, so their range isn't checked.
      if (control->query.type != V4L2_CTRL_TYPE_BUTTON &&
          (value->value < control->query.minimum || value->value > control->query.maximum)) {
        return fail(ERANGE);
      }
      control->value = value->value;
      // Reached by accepted writes alone; refused ones leave neither a new value nor a log entry.
      controlWrites_.push_back({value->id, value->value});
      return 0;
    }
    case VIDIOC_REQBUFS: {
      auto* request = static_cast<v4l2_requestbuffers*>(arg);
      if (request->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || request->memory != V4L2_MEMORY_MMAP) {
        return fail(EINVAL);
      }
      // The first descriptor to allocate buffers owns the queue, and others get EBUSY until it
      // frees them or closes.
      if (state.owner >= 0 && state.owner != fd) return fail(EBUSY);
      // Mapped buffers are in use: videobuf2 refuses to free them.
      for (const Buffer& buffer : state.buffers) {
        // The queue holds one reference and a live mapping another, so a count above 1 means
        // mapped. Testing all buffers before the release leaves the queue intact when the request
        // is refused.
        if (buffer.memory.use_count() > 1) return fail(EBUSY);
      }
      ReleaseBuffers(state);
      // The count is written back, so a request for 32 reports 8 and callers must use the returned
      // number. A count of 0 frees the queue, drops ownership and allows S_FMT again.
      request->count = std::min<uint32_t>(request->count, 8);
      for (uint32_t index = 0; index < request->count; ++index) {
        state.buffers.push_back(
            {std::make_shared<std::vector<uint8_t>>(state.format.sizeimage, 0), false});
      }
      state.owner = request->count > 0 ? fd : -1;
      return 0;
    }
    case VIDIOC_QUERYBUF:
    case VIDIOC_QBUF: {
      auto* buffer = static_cast<v4l2_buffer*>(arg);
      if (state.owner != fd || buffer->type != V4L2_BUF_TYPE_VIDEO_CAPTURE ||
          buffer->memory != V4L2_MEMORY_MMAP || buffer->index >= state.buffers.size()) {
        return fail(EINVAL);
      }
      Buffer& held = state.buffers[buffer->index];
      if (request == VIDIOC_QUERYBUF) {
        buffer->length = static_cast<uint32_t>(held.memory->size());
        buffer->m.offset = static_cast<uint32_t>(buffer->index * kOffsetStride);
        buffer->flags = held.queued ? V4L2_BUF_FLAG_QUEUED : 0;
        return 0;
      }
      // A buffer can be in the queue once; queueing it again before it has been dequeued or the
      // stream stopped is an error. Queueing is allowed before STREAMON.
      if (held.queued) return fail(EINVAL);
      held.queued = true;
      state.queue.push_back(buffer->index);
      return 0;
    }
    case VIDIOC_DQBUF:
      if (state.owner != fd) return fail(EINVAL);
      return Dequeue(state, static_cast<v4l2_buffer*>(arg));
    case VIDIOC_STREAMON:
      if (state.owner != fd || state.buffers.empty()) return fail(EINVAL);
      // A repeated STREAMON succeeds without restarting the timing or raising the count. The
      // picture is encoded once here, which suffices because the format can't change while buffers
      // exist.
      if (!state.streaming) {
        state.streaming = true;
        state.frame = Encode(state.format);
        // The first frame is due one full interval after the start, so a DQBUF right after
        // STREAMON gives EAGAIN.
        state.nextFrame = Clock::now() + frameInterval_;
        ++streamOns_;
      }
      return 0;
    case VIDIOC_STREAMOFF:
      if (state.owner != fd) return fail(EINVAL);
      // Every buffer comes back to the application, filled or not.
      state.streaming = false;
      state.queue.clear();
      for (Buffer& buffer : state.buffers)
        buffer.queued = false;
      return 0;
    default:
      return fail(ENOTTY);
  }
}

// Serves both TRY_FMT and S_FMT. Like a real driver it adjusts instead of refusing: an unknown
// pixel format becomes the node's first one and an unsupported size goes through Resolve. Success
// therefore doesn't mean the request was met, and callers must read the structure back.
int FakeV4l2Io::SetFormat(NodeState& state, v4l2_format* format, bool apply) {
  if (format->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || state.node.formats.empty()) {
    errno = EINVAL;
    return -1;
  }
  const auto& formats = state.node.formats;
  auto found = std::find_if(formats.begin(), formats.end(), [&](const FakeFormat& f) {
    return f.pixelFormat == format->fmt.pix.pixelformat;
  });
  if (found == formats.end()) found = formats.begin();
  const FakeSize size = Resolve(
      *found, {static_cast<int>(format->fmt.pix.width), static_cast<int>(format->fmt.pix.height)});
  format->fmt.pix = Layout(found->pixelFormat, size, found->rowPadding);
  if (apply) state.format = format->fmt.pix;
  return 0;
}

// With the NEXT flag this returns the first control whose id is above the given one. For ids 5 and
// 9, NEXT with 0 gives 5, with 5 gives 9, and with 9 ends in EINVAL. The returned id has no flag,
// so the caller adds it again for the next step.
int FakeV4l2Io::QueryControl(NodeState& state, v4l2_queryctrl* query) {
  const bool next = query->id & V4L2_CTRL_FLAG_NEXT_CTRL;
  const uint32_t id = query->id & ~(V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND);
  FakeControl* control = nullptr;
  if (next) {
    // Imitates drivers without enumeration by flag; callers then have to probe ids one by one.
    if (!state.node.nextCtrl) {
      errno = EINVAL;
      return -1;
    }
    for (FakeControl& c : state.node.controls) {
      if (c.query.id > id) {
        control = &c;
        break;
      }
    }
  } else {
    control = FindControl(state, id);
  }
  if (!control) {
    errno = EINVAL;
    return -1;
  }
  *query = control->query;
  if (control->inactiveWhileOn) {
    FakeControl* master = FindControl(state, control->inactiveWhileOn);
    // The flag goes into the caller's copy alone, so it follows the master control's current value
    // at each query.
    if (master && master->value) query->flags |= V4L2_CTRL_FLAG_INACTIVE;
  }
  return 0;
}

// The one condition shared by PollReadable and Dequeue. Keeping it in one place ensures that a
// poll reporting a frame and the DQBUF after it agree.
bool FakeV4l2Io::FrameReady(const NodeState& state) const {
  return state.streaming && delivering_ && !state.queue.empty() && Clock::now() >= state.nextFrame;
}

// Never blocks: a running stream without a due frame gives EAGAIN, and a stopped one EINVAL.
// Buffers come back in the order they were queued.
int FakeV4l2Io::Dequeue(NodeState& state, v4l2_buffer* buffer) {
  if (!state.streaming) {
    errno = EINVAL;
    return -1;
  }
  if (!FrameReady(state)) {
    errno = EAGAIN;
    return -1;
  }
  const uint32_t index = state.queue.front();
  state.queue.pop_front();
  Buffer& held = state.buffers[index];
  held.queued = false;
  // A JPEG frame is usually shorter than its buffer. The copy lands in the memory that Mmap handed
  // out, so the caller sees the picture there directly.
  const size_t size = std::min(state.frame.size(), held.memory->size());
  std::copy(state.frame.begin(), state.frame.begin() + size, held.memory->begin());
  // Saved because the reset below clears the caller's structure.
  const uint32_t type = buffer->type;
  const uint32_t memory = buffer->memory;
  *buffer = v4l2_buffer{};
  buffer->type = type;
  buffer->memory = memory;
  buffer->index = index;
  // A cut frame is still copied whole; just the reported length is halved, so a correct reader
  // sees a truncated picture.
  buffer->bytesused = static_cast<uint32_t>(cutFrames_ ? size / 2 : size);
  buffer->flags = V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC | (flagErrors_ ? V4L2_BUF_FLAG_ERROR : 0);
  buffer->field = V4L2_FIELD_NONE;
  // The sequence isn't reset by STREAMOFF or by new buffers, so it keeps rising over the node's
  // lifetime.
  buffer->sequence = state.sequence++;
  buffer->length = static_cast<uint32_t>(held.memory->size());
  buffer->m.offset = static_cast<uint32_t>(index * kOffsetStride);
  // Counted from this delivery, not from the previous due time, so a slow reader doesn't get a
  // burst of overdue frames.
  state.nextFrame = Clock::now() + frameInterval_;
  ++framesDelivered_;
  return 0;
}

// Drops the queue's references to the memory. Buffers that are still mapped live on through
// mappings_ until Munmap.
void FakeV4l2Io::ReleaseBuffers(NodeState& state) {
  state.streaming = false;
  state.queue.clear();
  state.buffers.clear();
  state.owner = -1;
}

void* FakeV4l2Io::Mmap(int fd, size_t length, off_t offset) {
  std::lock_guard<std::mutex> lock(mutex_);
  NodeState* state = NodeOf(fd);
  const size_t index = static_cast<size_t>(offset / kOffsetStride);
  // The offset must be exactly one that QUERYBUF reported, and the length the whole buffer;
  // partial mappings are refused.
  if (!state || failure_ || offset % kOffsetStride != 0 || index >= state->buffers.size() ||
      length != state->buffers[index].memory->size()) {
    errno = failure_ ? failure_ : EINVAL;
    return MAP_FAILED;
  }
  std::shared_ptr<std::vector<uint8_t>> memory = state->buffers[index].memory;
  void* address = memory->data();
  // The stored reference keeps the address valid after Close and is what makes REQBUFS see the
  // buffer as in use.
  mappings_[address] = {std::move(memory), length};
  return address;
}

// Needs the exact address and length given to Mmap. It doesn't look at failure_, so mappings can
// still be released after the device has failed.
int FakeV4l2Io::Munmap(void* address, size_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = mappings_.find(address);
  if (found == mappings_.end() || found->second.length != length) {
    errno = EINVAL;
    return -1;
  }
  mappings_.erase(found);
  return 0;
}

int FakeV4l2Io::PollReadable(int fd, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  // A negative timeout means no limit; it is stood in for by 2^30 ms, about 12 days, which keeps
  // the deadline arithmetic from overflowing.
  const auto deadline =
      Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 1 << 30 : timeoutMs);
  while (true) {
    // Looked up again on each pass, because waiting releases the mutex and another thread may have
    // closed the descriptor meanwhile.
    NodeState* state = NodeOf(fd);
    if (!state) {
      errno = EBADF;
      return -1;
    }
    if (failure_ || FrameReady(*state)) return 1;  // DQBUF then tells which
    auto wake = deadline;
    // No notification comes when a frame falls due, so the wait must end by itself at nextFrame.
    // Without a queued buffer or with delivery off, it sleeps until a change or the deadline.
    if (state->streaming && delivering_ && !state->queue.empty()) {
      wake = std::min(wake, state->nextFrame);
    }
    // Tested after readiness, so a timeout of 0 still reports a frame that is already due.
    if (Clock::now() >= deadline) return 0;
    changed_.wait_until(lock, wake);
  }
}

// Turning delivery off stalls the camera without an error: polls time out and DQBUF gives EAGAIN
// while the stream stays on.
void FakeV4l2Io::SetDelivering(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  delivering_ = on;
  changed_.notify_all();
}

// The error becomes the errno of Open on known paths, Ioctl and Mmap, and it makes polls return
// readable at once. Passing 0 ends the failure.
void FakeV4l2Io::FailWith(int error) {
  std::lock_guard<std::mutex> lock(mutex_);
  failure_ = error;
  changed_.notify_all();
}

// Needs no wake-up, as it affects the content of a frame and not when it is ready.
void FakeV4l2Io::SetCutFrames(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  cutFrames_ = on;
}

void FakeV4l2Io::SetFlagErrors(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  flagErrors_ = on;
}

std::vector<FakeV4l2Io::ControlWrite> FakeV4l2Io::ControlWrites() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return controlWrites_;
}

// An unknown path or id yields 0, which can't be told from a control whose value is 0.
int32_t FakeV4l2Io::ControlValue(const std::string& path, uint32_t id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const NodeState* state = NodeAt(path);
  if (!state) return 0;
  for (const FakeControl& control : state->node.controls) {
    if (control.query.id == id) return control.value;
  }
  return 0;
}

v4l2_pix_format FakeV4l2Io::AppliedFormat(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const NodeState* state = NodeAt(path);
  return state ? state->format : v4l2_pix_format{};
}

int FakeV4l2Io::OpenDescriptors() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(descriptors_.size());
}

int FakeV4l2Io::LiveMappings() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(mappings_.size());
}

// Counts buffers held by queues. Memory that survives through a mapping after Close is not
// included; LiveMappings shows that.
int FakeV4l2Io::AllocatedBuffers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  int count = 0;
  for (const NodeState& state : nodes_)
    count += static_cast<int>(state.buffers.size());
  return count;
}

// Counts changes from stopped to streaming over all nodes, not the number of STREAMON calls.
int FakeV4l2Io::StreamOns() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return streamOns_;
}

// Includes frames delivered cut or flagged as errors.
int FakeV4l2Io::FramesDelivered() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return framesDelivered_;
}

// The pointer stays valid because nodes_ isn't resized after construction, but what it points to
// may be used just while the mutex is held.
FakeV4l2Io::NodeState* FakeV4l2Io::NodeOf(int fd) {
  auto found = descriptors_.find(fd);
  return found == descriptors_.end() ? nullptr : &nodes_[found->second];
}

const FakeV4l2Io::NodeState* FakeV4l2Io::NodeAt(const std::string& path) const {
  for (const NodeState& state : nodes_) {
    if (state.node.path == path) return &state;
  }
  return nullptr;
}

FakeControl* FakeV4l2Io::FindControl(NodeState& state, uint32_t id) {
  for (FakeControl& control : state.node.controls) {
    if (control.query.id == id) return &control;
  }
  return nullptr;
}
