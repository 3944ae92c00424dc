/*
 * Presents V4L2 camera nodes as CaptureDriver objects. MakeV4l2Captures probes the nodes, keeps
 * those that can capture and stream in at least one listed format, and closes them again; each
 * resulting driver reopens its node in Open. From then on device_, current_ and layout_ describe
 * the negotiated state, and stream_ exists only between a successful Start and the next Stop,
 * SetFormat or Close. Format changes go through Apply, which records a format only once the driver
 * has confirmed it, so Start can hand layout_ to the stream.
 */
#include "video/v4l2_capture.h"

#include <linux/videodev2.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/gui_toolkit.h"
#include "video/v4l2_controls_dialog.h"
#include "video/v4l2_device.h"
#include "video/v4l2_formats.h"
#include "video/v4l2_pixel_conversion.h"
#include "video/v4l2_stream.h"

namespace {

// Reads errno, so call it straight after the failing call, before anything else can overwrite it.
void Report(const std::string& path, const char* what) {
  std::fprintf(stderr, "%s: %s: %s\n", path.c_str(), what, std::strerror(errno));
}

// The card field is a fixed-size array; strnlen keeps the read inside it even if no terminator is
// present.
std::string CardName(const v4l2_capability& capability) {
  const char* text = reinterpret_cast<const char*>(capability.card);
  return std::string(text, strnlen(text, sizeof capability.card));
}

// Main (GUI) thread only, like the capture layer; the capture thread lives
// inside the stream.
class V4l2Capture : public CaptureDriver {
 public:
  V4l2Capture(std::shared_ptr<V4l2Io> io, std::string path, std::string card,
              std::vector<V4l2Format> formats)
      : io_(std::move(io)),
        path_(std::move(path)),
        card_(std::move(card)),
        formats_(std::move(formats)) {}
  ~V4l2Capture() override { Close(); }

  std::string Name() const override { return card_; }

  std::vector<CaptureFormat> Formats() const override {
    std::vector<CaptureFormat> list;
    for (const V4l2Format& f : formats_)
      list.push_back({f.width, f.height, f.desc});
    return list;
  }

  // Keeps the format the camera is set to when it is one of the list,
  // otherwise sets the first.
  bool Open() override {
    if (device_) return true;
    device_ = V4l2Device::Open(io_, path_);
    if (!device_) {
      Report(path_, "open");
      return false;
    }
    current_ = -1;
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // A failed query is not fatal: current_ stays -1 and the first format is set below.
    if (device_->Ioctl(VIDIOC_G_FMT, &format) == 0) {
      for (size_t index = 0; index < formats_.size(); ++index) {
        if (Matches(formats_[index], format)) {
          Adopt(static_cast<int>(index), format);
          break;
        }
      }
    }
    // If this fails too, the device stays open with current_ at -1, and Start tries format 0
    // again.
    if (current_ < 0) Apply(0);
    return true;
  }

  void Close() override {
    stream_.reset();
    device_.reset();
    current_ = -1;
  }

  int CurrentFormat() const override { return device_ ? current_ : -1; }

  bool SetFormat(int index) override {
    if (!device_ || index < 0 || index >= static_cast<int>(formats_.size())) return false;
    // The camera refuses a new format while it streams.
    const bool wasStreaming = stream_ != nullptr;
    stream_.reset();
    const bool ok = Apply(index);
    // Runs even when Apply failed, because current_ and layout_ then still describe the previous
    // format.
    if (wasStreaming) Start();
    return ok;
  }

  bool Start() override {
    if (!device_) return false;
    if (stream_) return true;
    if (current_ < 0 && !Apply(0)) return false;
    stream_ = V4l2Stream::Start(*device_, layout_);
    return stream_ != nullptr;
  }

  void Stop() override { stream_.reset(); }

  bool Grab(uint8_t* rgb, int timeoutMs) override {
    return stream_ && stream_->Grab(rgb, timeoutMs);
  }

  std::vector<std::string> Dialogs() const override { return {"Video Format", "Video Controls"}; }

  // The index follows the order of the names returned by Dialogs().
  bool ShowDialog(int index, void*) override {
    if (!device_) return false;
    if (index == 0) return ChooseFormat();
    if (index == 1) {
      ShowV4l2ControlsDialog(*device_, card_);
      return true;
    }
    return false;
  }

 private:
  // Bytes per line is not compared, since the driver chooses it; Adopt picks it up.
  static bool Matches(const V4l2Format& entry, const v4l2_format& format) {
    return entry.pixelFormat == format.fmt.pix.pixelformat &&
           entry.width == static_cast<int>(format.fmt.pix.width) &&
           entry.height == static_cast<int>(format.fmt.pix.height);
  }

  // Takes the line length from the driver's answer because rows may be padded: 640 pixels of YUYV
  // need 1280 bytes, but the driver may report more.
  void Adopt(int index, const v4l2_format& format) {
    current_ = index;
    layout_ = {format.fmt.pix.pixelformat, static_cast<int>(format.fmt.pix.width),
               static_cast<int>(format.fmt.pix.height),
               static_cast<int>(format.fmt.pix.bytesperline)};
  }

  // `format` is also the result: VIDIOC_S_FMT overwrites it with what the driver really set, which
  // can differ from the request even on success.
  bool Send(uint32_t pixelFormat, int width, int height, v4l2_format* format) {
    *format = v4l2_format{};
    format->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format->fmt.pix.pixelformat = pixelFormat;
    format->fmt.pix.width = static_cast<uint32_t>(width);
    format->fmt.pix.height = static_cast<uint32_t>(height);
    format->fmt.pix.field = V4L2_FIELD_ANY;
    return device_->Ioctl(VIDIOC_S_FMT, format) == 0;
  }

  // Sets the camera to format `index`. The driver may answer with another
  // size or pixel format: that is a failure, and the previous format is put
  // back.
  bool Apply(int index) {
    // The index is not checked here. SetFormat checks its own, and index 0 relies on
    // MakeV4l2Captures dropping cameras with an empty list.
    const V4l2Format& wanted = formats_[index];
    v4l2_format format{};
    if (!Send(wanted.pixelFormat, wanted.width, wanted.height, &format)) {
      Report(path_, "VIDIOC_S_FMT");
      return false;
    }
    if (!Matches(wanted, format)) {
      std::fprintf(stderr, "%s: asked for %d x %d %s, the camera gave %u x %u\n", path_.c_str(),
                   wanted.width, wanted.height, wanted.desc.c_str(), format.fmt.pix.width,
                   format.fmt.pix.height);
      // layout_ still holds the old format because Adopt has not run. For example, at 640 x 480, a
      // request for 1920 x 1080 answered with 1280 x 720 sends 640 x 480 again and leaves current_
      // alone. With current_ at -1 there is nothing to restore.
      if (current_ >= 0) {
        Send(layout_.pixelFormat, layout_.width, layout_.height, &format);
      }
      return false;
    }
    Adopt(index, format);
    return true;
  }

  // "Video Format": the list of "W x H pixel format", the current one
  // chosen; cancelling changes nothing.
  bool ChooseFormat() {
    std::vector<std::string> texts;
    for (const V4l2Format& f : formats_) {
      texts.push_back(std::to_string(f.width) + " x " + std::to_string(f.height) + " " + f.desc);
    }
    // Filled only after texts is complete: growing texts could move its strings and leave these
    // pointers dangling.
    std::vector<const char*> items;
    for (const std::string& t : texts)
      items.push_back(t.c_str());
    // The preselected item counts from 1 but the result counts from 0: a current_ of 2 goes in as
    // 3, and picking that same entry returns 2. Cancelling returns a negative value.
    const int choice = IupListDialog(1, "Video Format", static_cast<int>(items.size()),
                                     items.data(), current_ + 1, 30, 10, nullptr);
    return choice < 0 || SetFormat(choice);
  }

  std::shared_ptr<V4l2Io> io_;
  std::string path_;
  std::string card_;
  std::vector<V4l2Format> formats_;
  std::unique_ptr<V4l2Device> device_;
  // Index into formats_, or -1 while no format has been adopted; layout_ is meaningful only when
  // this is 0 or more.
  int current_ = -1;
  V4l2FrameLayout layout_;
  std::unique_ptr<V4l2Stream> stream_;  // while live; destroyed before device_
};

}  // namespace

std::vector<std::unique_ptr<CaptureDriver>> MakeV4l2Captures(std::shared_ptr<V4l2Io> io) {
  std::vector<std::unique_ptr<CaptureDriver>> cameras;
  if (!io) return cameras;
  for (const std::string& path : io->ListNodes()) {
    // Opened just for probing; the handle is released at the end of each pass.
    std::unique_ptr<V4l2Device> device = V4l2Device::Open(io, path);
    if (!device) continue;  // busy, no permission, or not a V4L2 node
    v4l2_capability capability{};
    if (device->Ioctl(VIDIOC_QUERYCAP, &capability) != 0) continue;
    // `capabilities` covers the whole physical device, while device_caps covers this node alone. A
    // webcam's metadata node may thus list video capture in the first but not in the second.
    const uint32_t caps = capability.capabilities & V4L2_CAP_DEVICE_CAPS ? capability.device_caps
                                                                         : capability.capabilities;
    // Streaming I/O is required because frames arrive through V4l2Stream; nodes offering only
    // read() are skipped.
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) continue;
    std::vector<V4l2Format> formats = ListV4l2Formats(*device);
    if (formats.empty()) continue;
    cameras.push_back(
        std::make_unique<V4l2Capture>(io, path, CardName(capability), std::move(formats)));
  }
  return cameras;
}

// Ownership of each camera passes to RegisterCaptureDriver; the result is the number handed over,
// 0 when no node qualified.
int RegisterV4l2Captures() {
  std::vector<std::unique_ptr<CaptureDriver>> cameras = MakeV4l2Captures(MakeSystemV4l2Io());
  const int count = static_cast<int>(cameras.size());
  for (auto& camera : cameras)
    RegisterCaptureDriver(std::move(camera));
  return count;
}
