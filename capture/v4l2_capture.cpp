/*
 * Finds the V4L2 cameras of the system and offers each as a capture driver. Probing opens a node
 * briefly to read its capabilities and formats; the driver made from it opens the node again when
 * connected. From then on the device, its controls and the adopted frame layout belong together,
 * and a stream built on that layout exists only while live. Problems are not returned as text but
 * gathered as notices, which the caller fetches separately.
 */
#include "capture/v4l2_capture.h"

#include <linux/videodev2.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "capture/v4l2_controls.h"
#include "capture/v4l2_device.h"
#include "capture/v4l2_formats.h"
#include "capture/v4l2_pixel_conversion.h"
#include "capture/v4l2_stream.h"

namespace {

// "node: call: reason", from errno.
std::string Failure(const std::string& path, const char* what) {
  // Call this straight after the failing call, since a later one may overwrite errno.
  return path + ": " + what + ": " + std::strerror(errno);
}

std::string CardName(const v4l2_capability& capability) {
  const char* text = reinterpret_cast<const char*>(capability.card);
  // The card field is a fixed-size array, so strnlen keeps the read inside it even when no
  // terminating zero is present.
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
      notices_.push_back(Failure(path_, "open"));
      return false;
    }
    controls_ = std::make_unique<V4l2CameraControls>(*device_);
    // Negative means no format adopted yet; the check after the loop relies on it.
    current_ = -1;
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (device_->Ioctl(VIDIOC_G_FMT, &format) == 0) {
      for (size_t index = 0; index < formats_.size(); ++index) {
        if (Matches(formats_[index], format)) {
          Adopt(static_cast<int>(index), format);
          break;
        }
      }
    }
    // A failure here leaves a notice but the device stays open with no current format; Start tries
    // format 0 again.
    if (current_ < 0) Apply(0);
    return true;
  }

  void Close() override {
    // The stream uses the device, so it must end before the device is released.
    EndStream();
    controls_.reset();
    device_.reset();
    current_ = -1;
  }

  int CurrentFormat() const override { return device_ ? current_ : -1; }

  bool SetFormat(int index) override {
    if (!device_ || index < 0 || index >= static_cast<int>(formats_.size())) return false;
    // The camera refuses a new format while it streams.
    const bool wasStreaming = stream_ != nullptr;
    EndStream();
    // When this fails, current_ and layout_ still describe the earlier format, so the restart
    // below resumes with that one. The return value tells only whether the format was set; a
    // failed restart shows up as a notice.
    const bool ok = Apply(index);
    if (wasStreaming) Start();
    return ok;
  }

  bool Start() override {
    if (!device_) return false;
    if (stream_) return true;
    if (current_ < 0 && !Apply(0)) return false;
    std::string error;
    // The stream gets the layout the driver reported, not the one asked for, so a format must have
    // been adopted by now.
    stream_ = V4l2Stream::Start(*device_, layout_, &error);
    if (!stream_ && !error.empty()) notices_.push_back(error);
    return stream_ != nullptr;
  }

  void Stop() override { EndStream(); }

  bool Grab(uint8_t* rgb, int timeoutMs) override {
    return stream_ && stream_->Grab(rgb, timeoutMs);
  }

  std::vector<std::string> Dialogs() const override { return {"Video Format", "Video Controls"}; }

  // "Video Format": the list of "W x H pixel format", the current one
  // chosen. "Video Controls" is the camera's controls.
  bool DialogChoices(int index, CaptureChoices* choices) override {
    if (!device_ || index != 0) return false;
    for (const V4l2Format& f : formats_) {
      choices->entries.push_back(std::to_string(f.width) + " x " + std::to_string(f.height) + " " +
                                 f.desc);
    }
    // This is -1 when the camera has accepted no format yet.
    choices->current = current_;
    choices->columns = 30;
    return true;
  }

  bool ApplyDialogChoice(int index, int choice) override {
    // A choice is directly an index into formats_, because DialogChoices lists the entries in that
    // order; SetFormat rejects one out of range.
    return device_ && index == 0 && SetFormat(choice);
  }

  // nullptr while disconnected. The object is destroyed by Close, so the pointer must not be kept
  // beyond it.
  CameraControls* Controls() override { return controls_.get(); }

  std::vector<std::string> TakeNotices() override {
    // A running stream may have failed since the last call, so its message is collected first. The
    // swap then empties the list, and each notice is handed out once.
    if (stream_) Keep(stream_->TakeFailure());
    std::vector<std::string> notices;
    notices.swap(notices_);
    return notices;
  }

 private:
  void Keep(std::string notice) {
    if (!notice.empty()) notices_.push_back(std::move(notice));
  }

  // Stops streaming, keeping why the stream had ended by itself, if it had.
  void EndStream() {
    // The message is held by the stream and has to be taken before the reset destroys it.
    if (stream_) Keep(stream_->TakeFailure());
    stream_.reset();
  }

  // Bytes per line are not compared: the list has no say in them, and Adopt takes whatever the
  // driver chose.
  static bool Matches(const V4l2Format& entry, const v4l2_format& format) {
    return entry.pixelFormat == format.fmt.pix.pixelformat &&
           entry.width == static_cast<int>(format.fmt.pix.width) &&
           entry.height == static_cast<int>(format.fmt.pix.height);
  }

  // Records the format and its layout together, so that current_ and layout_ always describe the
  // same setting. The row length comes from the driver because rows may be padded beyond the
  // visible pixels.
  void Adopt(int index, const v4l2_format& format) {
    current_ = index;
    layout_ = {format.fmt.pix.pixelformat, static_cast<int>(format.fmt.pix.width),
               static_cast<int>(format.fmt.pix.height),
               static_cast<int>(format.fmt.pix.bytesperline)};
  }

  // VIDIOC_S_FMT writes the setting actually made back into `format`, so success alone does not
  // mean the request was met; Apply compares the two.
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
    const V4l2Format& wanted = formats_[index];
    v4l2_format format{};
    if (!Send(wanted.pixelFormat, wanted.width, wanted.height, &format)) {
      notices_.push_back(Failure(path_, "VIDIOC_S_FMT"));
      return false;
    }
    if (!Matches(wanted, format)) {
      // The text is built before the old format is put back, because Send overwrites `format` with
      // the new answer.
      notices_.push_back(path_ + ": asked for " + std::to_string(wanted.width) + " x " +
                         std::to_string(wanted.height) + " " + wanted.desc + ", the camera gave " +
                         std::to_string(format.fmt.pix.width) + " x " +
                         std::to_string(format.fmt.pix.height));
      // With nothing adopted before, layout_ holds no earlier format to return to.
      if (current_ >= 0) {
        Send(layout_.pixelFormat, layout_.width, layout_.height, &format);
      }
      return false;
    }
    Adopt(index, format);
    return true;
  }

  std::shared_ptr<V4l2Io> io_;
  std::string path_;
  std::string card_;
  // The position in this list is the format number used by SetFormat, CurrentFormat and the
  // dialog. It is never empty, which lets Apply(0) index it unchecked.
  std::vector<V4l2Format> formats_;
  std::unique_ptr<V4l2Device> device_;
  std::unique_ptr<V4l2CameraControls> controls_;  // while device_ is open
  int current_ = -1;
  V4l2FrameLayout layout_;
  std::unique_ptr<V4l2Stream> stream_;  // while live; destroyed before device_
  std::vector<std::string> notices_;
};

}  // namespace

std::vector<std::unique_ptr<CaptureDriver>> MakeV4l2Captures(std::shared_ptr<V4l2Io> io) {
  std::vector<std::unique_ptr<CaptureDriver>> cameras;
  if (!io) return cameras;
  for (const std::string& path : io->ListNodes()) {
    // This handle serves the probing only and is released at the end of the pass, so no camera is
    // held open until it is connected.
    std::unique_ptr<V4l2Device> device = V4l2Device::Open(io, path);
    if (!device) continue;  // busy, no permission, or not a V4L2 node
    v4l2_capability capability{};
    if (device->Ioctl(VIDIOC_QUERYCAP, &capability) != 0) continue;
    // `capabilities` covers the whole physical device, `device_caps` just this node. One camera
    // can have several nodes, and judging by the former could list a node that delivers no video.
    const uint32_t caps = capability.capabilities & V4L2_CAP_DEVICE_CAPS ? capability.device_caps
                                                                         : capability.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) continue;
    std::vector<V4l2Format> formats = ListV4l2Formats(*device);
    // A camera without a usable format is left out, which keeps formats_ non-empty in each driver.
    if (formats.empty()) continue;
    cameras.push_back(
        std::make_unique<V4l2Capture>(io, path, CardName(capability), std::move(formats)));
  }
  return cameras;
}

// Hands ownership of each camera to the capture layer and returns how many there were, 0 when none
// was found.
int RegisterV4l2Captures() {
  std::vector<std::unique_ptr<CaptureDriver>> cameras = MakeV4l2Captures(MakeSystemV4l2Io());
  const int count = static_cast<int>(cameras.size());
  for (auto& camera : cameras)
    RegisterCaptureDriver(std::move(camera));
  return count;
}
