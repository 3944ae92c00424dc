// The V4L2 camera driver against a scripted device table: which nodes
// become cameras and what formats they list, the channel's choice of
// format, streaming in each pixel format, and cameras that stall, fail,
// send broken frames or are started over and over.
#include "capture/v4l2_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture.h"
#include "capture/channel_step.h"
#include "capture/v4l2_pixel_conversion.h"
#include "tests/capture/fake_v4l2_io.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Counted on the steady clock, so a change of the system time can't upset the time limits below.
// Fractions are cut off: 99.9 ms reads as 99.
long long MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

// Whatever isn't passed in keeps FakeNode's defaults: the node opens, captures video, streams and
// has no controls. Tests that need another kind of node change the returned copy.
FakeNode Camera(const std::string& path, const std::string& card, std::vector<FakeFormat> formats) {
  FakeNode node;
  node.path = path;
  node.card = card;
  node.formats = std::move(formats);
  return node;
}

// The order matters: tests pick formats by their place in the driver's list, which runs through
// the sizes of one pixel format before the next. That gives 0 = YUYV 320 x 240, 1 = YUYV 640 x
// 480, 2 = MJPEG 320 x 240, 3 = MJPEG 640 x 480.
FakeNode RigCamera() {
  return Camera("/dev/video0", "Rig camera",
                {MakeFakeFormat(V4L2_PIX_FMT_YUYV, "YUYV 4:2:2", {{320, 240}, {640, 480}}),
                 MakeFakeFormat(V4L2_PIX_FMT_MJPEG, "Motion-JPEG", {{320, 240}, {640, 480}})});
}

std::vector<std::string> FormatTexts(const CaptureDriver& driver) {
  std::vector<std::string> texts;
  for (const CaptureFormat& f : driver.Formats())
    texts.push_back(std::to_string(f.width) + "x" + std::to_string(f.height) + " " + f.desc);
  return texts;
}

// Every test leaves the capture layer empty.
class V4l2CaptureTest : public ::testing::Test {
 protected:
  void TearDown() override { Reset(); }
  // Also called by tests that run several cameras in a loop. Clearing the pointer keeps the Reset
  // in TearDown from destroying the same object a second time. The object goes first, while the
  // drivers it may be connected to are still registered.
  void Reset() {
    CaptureDestroy(object);
    object = nullptr;
    ClearCaptureDrivers();
  }

  // Registers the cameras of `nodes` and connects the first.
  void ConnectFirst(std::vector<FakeNode> nodes) {
    // A new fake for each call, so its records start from zero. The fixture shares it with the
    // drivers, which lets a test script the camera while it streams and read the records after
    // disconnecting.
    io = std::make_shared<FakeV4l2Io>(std::move(nodes));
    for (auto& camera : MakeV4l2Captures(io))
      RegisterCaptureDriver(std::move(camera));
    object = CaptureCreate();
    // ASSERT macros return from the enclosing function without a value, so a helper that uses them
    // has to return void; the object is left in the member instead.
    ASSERT_NE(object, nullptr);
    ASSERT_EQ(CaptureConnect(object, 0), 1);
  }

  // A buffer for one packed RGB frame of the current size, 3 bytes a pixel: 320 x 240 needs
  // 230400. It needs a connected object, and a new call once a format of another size is set.
  std::vector<uint8_t> Frame() {
    int width = 0;
    int height = 0;
    CaptureImageSize(object, &width, &height);
    return std::vector<uint8_t>(static_cast<size_t>(width) * height * 3);
  }

  // Stops the camera's frames; one already on its way may still come, and
  // is taken here. False if frames keep coming.
  bool Silence(std::vector<uint8_t>* frame) {
    // Each grab that still gets a frame uses up one of three tries, and the first to time out
    // after 100 ms proves the silence. The camera must be live, and `frame` may be overwritten.
    io->SetDelivering(false);
    for (int tries = 0; tries < 3; ++tries) {
      if (CaptureFrame(object, frame->data(), kColorModeRgb, 100) == 0) return true;
    }
    return false;
  }

  std::shared_ptr<FakeV4l2Io> io;
  CaptureObject* object = nullptr;
};

// --- Which nodes are cameras, and their formats ---------------------------------

TEST_F(V4l2CaptureTest, OnlyStreamingCaptureNodesThatOpenBecomeCameras) {
  // It shares the first camera's card name, and the fake's VIDIOC_QUERYCAP reports the
  // capabilities of the whole device, so the node's own deviceCaps are what tells it from a
  // camera.
  FakeNode metadata = Camera("/dev/video1", "Rig camera", {});
  metadata.deviceCaps = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;
  FakeNode locked = RigCamera();
  locked.path = "/dev/video2";
  locked.card = "Locked camera";
  // A node that can't be opened must be skipped without ending the search: the second camera comes
  // after it in the list.
  locked.openError = EACCES;
  FakeNode readOnly = RigCamera();
  readOnly.path = "/dev/video3";
  readOnly.card = "Read-only camera";
  readOnly.deviceCaps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_READWRITE;
  // This node can stream, but its one format can't be converted, which would leave a camera with
  // an empty format list.
  FakeNode encoderOnly = Camera("/dev/video4", "H.264 camera",
                                {MakeFakeFormat(V4L2_PIX_FMT_H264, "H.264", {{640, 480}})});
  FakeNode second = RigCamera();
  second.path = "/dev/video5";
  second.card = "Second camera";

  io = std::make_shared<FakeV4l2Io>(
      std::vector<FakeNode>{RigCamera(), metadata, locked, readOnly, encoderOnly, second});
  for (auto& camera : MakeV4l2Captures(io))
    RegisterCaptureDriver(std::move(camera));
  // Two of six nodes remain. Devices are numbered by their place among the cameras, not by node
  // name, so /dev/video5 becomes device 1.
  ASSERT_EQ(CaptureDeviceCount(), 2);
  EXPECT_EQ(CaptureDeviceDesc(0), "0 - Rig camera");
  EXPECT_EQ(CaptureDeviceDesc(1), "1 - Second camera");
  EXPECT_EQ(io->OpenDescriptors(), 0) << "looking at the nodes left descriptors open";
}

struct FormatListCase {
  const char* name;
  std::vector<FakeFormat> formats;
  std::vector<std::string> expected;
};

// The range lists minimum, maximum and step for the width, then for the height. With {160, 800,
// 32, 120, 600, 8} a width of 352 is on a step (160 + 6 x 32) but 176 is not (160 + 16), so 176 x
// 144 is missing from that case's list.
FakeFormat Ranged(uint32_t fourcc, const char* desc, FakeFrameSizes::Kind kind,
                  v4l2_frmsize_stepwise range) {
  FakeFormat format = MakeFakeFormat(fourcc, desc, {});
  format.sizes.kind = kind;
  format.sizes.range = range;
  return format;
}

// The fake answers a size outside `accepted` with the first one in it. With only 720 x 576
// accepted, each usual size comes back as 720 x 576, none is unchanged, and that proposal is what
// gets listed.
FakeFormat Unlisted(uint32_t fourcc, const char* desc, std::vector<FakeSize> accepted) {
  FakeFormat format = MakeFakeFormat(fourcc, desc, std::move(accepted));
  format.sizes.kind = FakeFrameSizes::Kind::Unlisted;
  return format;
}

// Adds the flag by which libv4l2 marks formats it produces by converting, and keeps other flags
// already set. It works on a copy, so it can wrap a format inside the table.
FakeFormat Emulated(FakeFormat format) {
  format.flags |= V4L2_FMT_FLAG_EMULATED;
  return format;
}

TEST_F(V4l2CaptureTest, FormatsArePixelFormatsTimesFrameSizes) {
  using Kind = FakeFrameSizes::Kind;
  // Lists are compared with their order, since formats are chosen by index. Discrete sizes keep
  // the driver's order; sizes found by trying come in the order of the usual sizes, so 320 x 240
  // precedes 640 x 480 even where the fake accepts them the other way round.
  const std::vector<FormatListCase> cases = {
      {"discrete sizes in the driver's order; formats we cannot convert left out",
       {MakeFakeFormat(V4L2_PIX_FMT_YUYV, "YUYV 4:2:2", {{640, 480}, {320, 240}}),
        MakeFakeFormat(V4L2_PIX_FMT_H264, "H.264", {{640, 480}}),
        MakeFakeFormat(V4L2_PIX_FMT_MJPEG, "Motion-JPEG", {{1280, 720}})},
       {"640x480 YUYV 4:2:2", "320x240 YUYV 4:2:2", "1280x720 Motion-JPEG"}},
      {"a stepwise range gives the usual sizes on its steps",
       {Ranged(V4L2_PIX_FMT_YUYV, "YUYV 4:2:2", Kind::Stepwise, {160, 800, 32, 120, 600, 8})},
       {"160x120 YUYV 4:2:2", "320x240 YUYV 4:2:2", "352x288 YUYV 4:2:2", "640x480 YUYV 4:2:2",
        "800x600 YUYV 4:2:2"}},
      {"a continuous range gives the usual sizes inside it",
       {Ranged(V4L2_PIX_FMT_NV12, "Y/UV 4:2:0", Kind::Continuous, {100, 1280, 1, 100, 720, 1})},
       {"160x120 Y/UV 4:2:0", "176x144 Y/UV 4:2:0", "320x240 Y/UV 4:2:0", "352x288 Y/UV 4:2:0",
        "640x480 Y/UV 4:2:0", "800x600 Y/UV 4:2:0", "1280x720 Y/UV 4:2:0"}},
      {"without a size list: the usual sizes the driver accepts unchanged",
       {Unlisted(V4L2_PIX_FMT_GREY, "8-bit Greyscale", {{640, 480}, {320, 240}, {720, 576}})},
       {"320x240 8-bit Greyscale", "640x480 8-bit Greyscale"}},
      {"without a size list, accepting no usual size: the one it proposes",
       {Unlisted(V4L2_PIX_FMT_UYVY, "UYVY 4:2:2", {{720, 576}})},
       {"720x576 UYVY 4:2:2"}},
      {"libv4l2's decoded formats left out beside the camera's own",
       {MakeFakeFormat(V4L2_PIX_FMT_YUYV, "YUYV 4:2:2", {{320, 240}}),
        Emulated(MakeFakeFormat(V4L2_PIX_FMT_RGB24, "RGB3", {{320, 240}}))},
       {"320x240 YUYV 4:2:2"}},
      {"libv4l2's decoded formats listed when the camera has none of its own we convert",
       {MakeFakeFormat(V4L2_PIX_FMT_SGRBG8, "8-bit Bayer GRGR/BGBG", {{640, 480}}),
        Emulated(MakeFakeFormat(V4L2_PIX_FMT_RGB24, "RGB3", {{640, 480}})),
        Emulated(MakeFakeFormat(V4L2_PIX_FMT_YUV420, "YU12", {{640, 480}}))},
       {"640x480 RGB3", "640x480 YU12"}},
  };
  for (const FormatListCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has a fake of its own, and the drivers are questioned directly without being
    // registered, so nothing has to be reset between cases.
    auto fake = std::make_shared<FakeV4l2Io>(
        std::vector<FakeNode>{Camera("/dev/video0", "Camera", c.formats)});
    const auto cameras = MakeV4l2Captures(fake);
    ASSERT_EQ(cameras.size(), 1u);
    EXPECT_EQ(FormatTexts(*cameras[0]), c.expected);
  }
}

// --- The channel's choice of format --------------------------------------------------

// A channel's connect goes live, then takes the last 320 x 240 entry of the
// list.
TEST_F(V4l2CaptureTest, ConnectingAChannelTakesTheLast320x240Format) {
  // ConnectFirst isn't used because ConnectLive has to make the connection itself, on an object
  // that has none yet.
  io = std::make_shared<FakeV4l2Io>(std::vector<FakeNode>{RigCamera()});
  for (auto& camera : MakeV4l2Captures(io))
    RegisterCaptureDriver(std::move(camera));
  object = CaptureCreate();
  int format = 0;
  ASSERT_EQ(ConnectLive(object, 0, &format), ConnectResult::kConnected);
  EXPECT_EQ(format, 2);  // 320 x 240 Motion-JPEG
  // With -1 the call reports the state instead of setting it: 1 while live here, 0 after the
  // one-frame capture in the streaming test.
  EXPECT_EQ(CaptureLive(object, -1), 1);
  // Read from the device's side, so it shows what the driver really set and not only what the
  // capture layer believes.
  const v4l2_pix_format applied = io->AppliedFormat("/dev/video0");
  EXPECT_EQ(applied.pixelformat, static_cast<uint32_t>(V4L2_PIX_FMT_MJPEG));
  EXPECT_EQ(applied.width, 320u);
  EXPECT_EQ(applied.height, 240u);
  std::vector<uint8_t> frame = Frame();
  EXPECT_EQ(frame.size(), 320u * 240 * 3);
  // Starts as true so that finding it false shows GrabPass wrote it.
  bool quiet = true;
  EXPECT_EQ(GrabPass(object, frame.data(), false, &quiet), 1);
  EXPECT_FALSE(quiet);
}

// --- Streaming ------------------------------------------------------------------------------

// Compares a delivered frame (bottom row first) with the picture (top row
// first), away from the quadrant edges by `band` pixels.
void ExpectUpright(const std::vector<uint8_t>& frame, const std::vector<uint8_t>& picture,
                   int width, int height, int tolerance, int band) {
  // Only the largest difference in a colour channel is kept, with its place, and checked once at
  // the end. A wrong 160 x 120 frame then gives one message instead of up to 57600.
  int worst = 0;
  int worstX = 0;
  int worstY = 0;
  for (int y = 0; y < height; ++y) {
    // With a height of 120 and a band of 16, rows 45 to 75 are skipped. A band of 0 skips nothing,
    // as no distance is below 0.
    if (std::abs(y - height / 2) < band) continue;
    for (int x = 0; x < width; ++x) {
      if (std::abs(x - width / 2) < band) continue;
      for (int c = 0; c < 3; ++c) {
        // Picture row y is frame row height - 1 - y: in a frame 120 rows high, the picture's top
        // row is compared with frame row 119.
        const int got = frame[(static_cast<size_t>(height - 1 - y) * width + x) * 3 + c];
        const int want = picture[(static_cast<size_t>(y) * width + x) * 3 + c];
        if (std::abs(got - want) > worst) {
          worst = std::abs(got - want);
          worstX = x;
          worstY = y;
        }
      }
    }
  }
  EXPECT_LE(worst, tolerance) << "worst at picture (" << worstX << ", " << worstY << ")";
}

// `name` also becomes part of the test's name, so it must be unique and made of letters and
// digits. `tolerance` is per colour channel of 0 to 255: 0 where values are merely copied, 3 for
// rounding in YUV conversion, 24 for JPEG losses.
struct PixelFormatCase {
  const char* name;
  uint32_t fourcc;
  int rowPadding;
  int tolerance;
  int band;  // lossy formats blur the quadrant edges
};

// GoogleTest finds this by its name and argument type; without it, a failing case would be printed
// as raw bytes.
void PrintTo(const PixelFormatCase& c, std::ostream* os) {
  *os << c.name;
}

class V4l2StreamingTest : public V4l2CaptureTest,
                          public ::testing::WithParamInterface<PixelFormatCase> {};

TEST_P(V4l2StreamingTest, DeliversThePictureUprightBottomRowFirst) {
  const PixelFormatCase& c = GetParam();
  FakeFormat format = MakeFakeFormat(c.fourcc, c.name, {{160, 120}});
  format.rowPadding = c.rowPadding;
  ConnectFirst({Camera("/dev/video0", "Camera", {format})});
  const std::vector<uint8_t> picture =
      c.fourcc == V4L2_PIX_FMT_GREY ? FakeCameraGreyPicture(160, 120) : FakeCameraPicture(160, 120);
  std::vector<uint8_t> frame = Frame();
  ASSERT_EQ(frame.size(), 160u * 120 * 3);

  ASSERT_EQ(CaptureLive(object, 1), 1);
  ASSERT_EQ(CaptureFrame(object, frame.data(), kColorModeRgb, 2000), 1);
  ExpectUpright(frame, picture, 160, 120, c.tolerance, c.band);

  // Cleared so that the second comparison can't pass on pixels left from the first frame.
  std::fill(frame.begin(), frame.end(), 0);
  ASSERT_EQ(CaptureOneFrame(object, frame.data(), kColorModeRgb), 1);
  ExpectUpright(frame, picture, 160, 120, c.tolerance, c.band);
  EXPECT_EQ(CaptureLive(object, -1), 0);
}

INSTANTIATE_TEST_SUITE_P(
    PixelFormats, V4l2StreamingTest,
    ::testing::Values(PixelFormatCase{"YUYV", V4L2_PIX_FMT_YUYV, 0, 3, 0},
                      PixelFormatCase{"UYVY", V4L2_PIX_FMT_UYVY, 0, 3, 0},
                      PixelFormatCase{"RGB3", V4L2_PIX_FMT_RGB24, 0, 0, 0},
                      PixelFormatCase{"BGR3", V4L2_PIX_FMT_BGR24, 0, 0, 0},
                      PixelFormatCase{"GREY", V4L2_PIX_FMT_GREY, 0, 0, 0},
                      PixelFormatCase{"YU12", V4L2_PIX_FMT_YUV420, 0, 3, 0},
                      PixelFormatCase{"YV12", V4L2_PIX_FMT_YVU420, 0, 3, 0},
                      PixelFormatCase{"NV12", V4L2_PIX_FMT_NV12, 0, 3, 0},
                      PixelFormatCase{"NV21", V4L2_PIX_FMT_NV21, 0, 3, 0},
                      // As UVC cameras send it: no Huffman tables.
                      PixelFormatCase{"MJPG", V4L2_PIX_FMT_MJPEG, 0, 24, 16},
                      PixelFormatCase{"JPEG", V4L2_PIX_FMT_JPEG, 0, 24, 16},
                      // Drivers that pad rows: bytesperline, not the width, steps rows.
                      PixelFormatCase{"YUYVPadded", V4L2_PIX_FMT_YUYV, 64, 3, 0},
                      PixelFormatCase{"RGB3Padded", V4L2_PIX_FMT_RGB24, 12, 0, 0},
                      PixelFormatCase{"YU12Padded", V4L2_PIX_FMT_YUV420, 32, 3, 0},
                      PixelFormatCase{"NV12Padded", V4L2_PIX_FMT_NV12, 32, 3, 0}),
    [](const ::testing::TestParamInfo<PixelFormatCase>& info) { return info.param.name; });

// A frame cut short, or one the driver flags as damaged, is dropped, never
// shown half grey; the frames after it come through.
TEST_F(V4l2CaptureTest, BrokenFramesAreDropped) {
  struct Case {
    const char* name;
    uint32_t fourcc;
    bool cut;
  };
  for (const Case& c : {Case{"MJPEG cut short", V4L2_PIX_FMT_MJPEG, true},
                        Case{"YUYV cut short", V4L2_PIX_FMT_YUYV, true},
                        Case{"YUYV flagged", V4L2_PIX_FMT_YUYV, false}}) {
    SCOPED_TRACE(c.name);
    // The camera of the round before must be unregistered first, or it would still be device 0 and
    // ConnectFirst would connect to it.
    Reset();
    ConnectFirst(
        {Camera("/dev/video0", "Camera", {MakeFakeFormat(c.fourcc, c.name, {{160, 120}})})});
    std::vector<uint8_t> frame = Frame();
    // Set before going live, so that the very first frame is already broken and the grab below has
    // no good one to return.
    if (c.cut) {
      io->SetCutFrames(true);
    } else {
      io->SetFlagErrors(true);
    }
    ASSERT_EQ(CaptureLive(object, 1), 1);
    EXPECT_EQ(CaptureFrame(object, frame.data(), kColorModeRgb, 300), 0);
    // Shows that the grab failed because frames were dropped, not because none came. At the fake's
    // 5 ms interval about 60 fit into 300 ms; asking for more than 5 leaves room for a slow
    // machine.
    EXPECT_GT(io->FramesDelivered(), 5) << "the camera was not sending";
    io->SetCutFrames(false);
    io->SetFlagErrors(false);
    // The stream isn't restarted: the same one must recover. The check below uses the JPEG
    // tolerance and band for all three cases, as one of them is MJPEG.
    ASSERT_EQ(CaptureFrame(object, frame.data(), kColorModeRgb, 2000), 1);
    ExpectUpright(frame, FakeCameraPicture(160, 120), 160, 120, 24, 16);
  }
}

// Semi-planar frames of odd width: each chroma row holds a Cb, Cr pair per two
// pixels, one byte more than the luma row, so a 1 x 1 frame is three bytes
// and two are too few (the last pixel's chroma would be read past the frame).
TEST(V4l2FrameConversion, OddWidthSemiPlanarFramesNeedTheirWholeChromaRow) {
  for (const uint32_t fourcc : {V4L2_PIX_FMT_NV12, V4L2_PIX_FMT_NV21}) {
    SCOPED_TRACE(fourcc == V4L2_PIX_FMT_NV12 ? "NV12" : "NV21");
    V4l2FrameConverter converter({fourcc, 1, 1, 1});
    // Luma 81 with Cb 90 and Cr 240 is pure red.
    const std::vector<uint8_t> frame = fourcc == V4L2_PIX_FMT_NV12
                                           ? std::vector<uint8_t>{81, 90, 240}
                                           : std::vector<uint8_t>{81, 240, 90};
    std::vector<uint8_t> rgb(3);
    ASSERT_TRUE(converter.Convert(frame.data(), frame.size(), rgb.data()));
    EXPECT_EQ(rgb, (std::vector<uint8_t>{255, 0, 0}));
    // The frame needs 1 luma and 2 chroma bytes. A size worked out as width x height x 3 / 2 in
    // integers would be 1 here and let these two bytes through.
    const std::vector<uint8_t> cut(frame.begin(), frame.begin() + 2);
    EXPECT_FALSE(converter.Convert(cut.data(), cut.size(), rgb.data()));
  }
}

// --- Cameras that stall or go away
// -----------------------------------------------------------------

TEST_F(V4l2CaptureTest, AQuietCameraTimesOutAndComesBack) {
  ConnectFirst({RigCamera()});
  std::vector<uint8_t> frame = Frame();
  ASSERT_EQ(CaptureLive(object, 1), 1);
  ASSERT_EQ(CaptureFrame(object, frame.data(), kColorModeRgb, 2000), 1);

  ASSERT_TRUE(Silence(&frame));
  const auto start = Clock::now();
  EXPECT_EQ(CaptureFrame(object, frame.data(), kColorModeRgb, 300), 0);
  const long long waited = MillisecondsSince(start);
  // The grab must use up its 300 ms, less some slack for timers, rather than give up early; the
  // upper limit is wide so that a busy machine doesn't fail the test.
  EXPECT_GE(waited, 250);
  EXPECT_LT(waited, 1000);

  io->SetDelivering(true);
  // Frames must come through again without another CaptureLive: a timeout doesn't end the stream.
  EXPECT_EQ(CaptureFrame(object, frame.data(), kColorModeRgb, 2000), 1);
  // Stopping does not wait long for a camera that has gone quiet.
  ASSERT_TRUE(Silence(&frame));  // the capture thread now waits on the camera
  const auto stopping = Clock::now();
  EXPECT_EQ(CaptureLive(object, 0), 1);
  EXPECT_LT(MillisecondsSince(stopping), 500);
}

// An unplugged camera (ENODEV) or one whose stream breaks (EIO) ends a grab
// that waits without limit, and every grab after it, at once. Why is said
// once, as a notice for the shell, not by the capture thread on stderr.
TEST_F(V4l2CaptureTest, AFailingCameraEndsGrabsAtOnce) {
  for (int error : {ENODEV, EIO}) {
    SCOPED_TRACE(error == ENODEV ? "ENODEV" : "EIO");
    Reset();
    // Begins before the camera connects, so output from the capture thread is caught too.
    // GoogleTest allows one stderr capture at a time, so each round has to end its own with
    // GetCapturedStderr.
    testing::internal::CaptureStderr();
    ConnectFirst({RigCamera()});
    std::vector<uint8_t> frame = Frame();
    ASSERT_EQ(CaptureLive(object, 1), 1);
    ASSERT_EQ(CaptureFrame(object, frame.data(), kColorModeRgb, 2000), 1);

    ASSERT_TRUE(Silence(&frame));
    // The grab has no time limit, so it runs on a thread of its own where the test can watch it.
    // That thread writes to `frame`, which must be left alone until get() returns.
    auto waiting = std::async(
        std::launch::async, [&] { return CaptureFrame(object, frame.data(), kColorModeRgb, -1); });
    // Gives the other thread time to start waiting, so that the failure has to wake a grab in
    // progress rather than meet one that starts afterwards.
    std::this_thread::sleep_for(milliseconds(100));
    io->FailWith(error);
    if (waiting.wait_for(std::chrono::seconds(3)) != std::future_status::ready) {
      std::fprintf(stderr, "a grab without time limit hangs on a failed camera\n");
      // Returning instead would hang as well: the destructor of a future from std::async waits for
      // its thread to finish.
      std::abort();  // the waiting thread cannot be unblocked
    }
    EXPECT_EQ(waiting.get(), 0);
    const auto again = Clock::now();
    EXPECT_EQ(CaptureFrame(object, frame.data(), kColorModeRgb, -1), 0);
    EXPECT_LT(MillisecondsSince(again), 100);
    // Copied at once into a string, because a later strerror call may overwrite the text it points
    // to.
    const std::string reason = std::strerror(error);
    EXPECT_EQ(CaptureTakeNotices(object),
              std::vector<std::string>{"/dev/video0: VIDIOC_DQBUF: " + reason});
    EXPECT_TRUE(CaptureTakeNotices(object).empty());

    // The camera is still failing at this point, yet disconnecting must give back each mapping and
    // descriptor.
    CaptureDisconnect(object);
    EXPECT_EQ(io->LiveMappings(), 0);
    EXPECT_EQ(io->OpenDescriptors(), 0);
    // Connecting opens the node anew, and the failure still holds, so this notice names the open
    // call where the earlier one named VIDIOC_DQBUF.
    EXPECT_EQ(CaptureConnect(object, 0), 0);
    EXPECT_EQ(CaptureTakeNotices(object), std::vector<std::string>{"/dev/video0: open: " + reason});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
}

// --- Buffers
// ------------------------------------------------------------------------------------------

TEST_F(V4l2CaptureTest, StartingAndStoppingOverAndOverLeavesNothingMapped) {
  ConnectFirst({RigCamera()});
  // Sized for the largest format of the rig camera, because the rounds switch sizes. A 320 x 240
  // frame fills only the first quarter.
  std::vector<uint8_t> frame(640 * 480 * 3);
  // Five rounds set formats 0, 1, 2, 3 and 0 again, so both pixel formats and both sizes are
  // started and stopped, including a change back from the last to the first.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(CaptureLive(object, 1), 1);
    EXPECT_EQ(io->LiveMappings(), 4);
    EXPECT_EQ(CaptureFrame(object, frame.data(), kColorModeRgb, 2000), 1);
    // A new format while live: stopped, set and started again.
    ASSERT_EQ(CaptureSetFormat(object, round % 4), 1);
    EXPECT_EQ(io->LiveMappings(), 4);
    EXPECT_EQ(CaptureFrame(object, frame.data(), kColorModeRgb, 2000), 1);
    ASSERT_EQ(CaptureLive(object, 0), 1);
    EXPECT_EQ(io->LiveMappings(), 0);
    // Unmapping alone isn't enough: V4L2 drivers refuse a new format with EBUSY while buffers are
    // allocated, so stopping has to free them as well.
    EXPECT_EQ(io->AllocatedBuffers(), 0);
    // Taken while stopped, so the call has to start the stream for its one frame and clean up
    // after it.
    EXPECT_EQ(CaptureOneFrame(object, frame.data(), kColorModeRgb), 1);
    EXPECT_EQ(io->LiveMappings(), 0);
  }
  // Three starts in each of five rounds: going live, the restart after the format change, and the
  // one-frame capture.
  EXPECT_EQ(io->StreamOns(), 15);
  CaptureDisconnect(object);
  EXPECT_EQ(io->OpenDescriptors(), 0);
}

// A size the driver lists but then sets differently is refused; the camera
// keeps the format it had.
TEST_F(V4l2CaptureTest, AFormatTheDriverChangesIsRefused) {
  FakeNode camera = RigCamera();
  // Format 0 of the node is YUYV, so this concerns entry 1 of the driver's list. Asked for it, the
  // fake sets its first size, 320 x 240.
  camera.formats[0].refusedSizes = {{640, 480}};
  ConnectFirst({camera});
  ASSERT_EQ(CaptureSetFormat(object, 0), 1);
  ASSERT_EQ(CaptureLive(object, 1), 1);

  EXPECT_EQ(CaptureSetFormat(object, 1), 0);
  EXPECT_EQ(CaptureTakeNotices(object),
            std::vector<std::string>{
                "/dev/video0: asked for 640 x 480 YUYV 4:2:2, the camera gave 320 x 240"});
  // The size the layer reports and the format the device holds are both checked. If they differed,
  // frames would be read with the wrong dimensions.
  int width = 0;
  int height = 0;
  CaptureImageSize(object, &width, &height);
  EXPECT_EQ(width, 320);
  EXPECT_EQ(height, 240);
  const v4l2_pix_format applied = io->AppliedFormat("/dev/video0");
  EXPECT_EQ(applied.pixelformat, static_cast<uint32_t>(V4L2_PIX_FMT_YUYV));
  EXPECT_EQ(applied.width, 320u);
  std::vector<uint8_t> frame = Frame();
  // The camera was live when the format was refused and must still deliver, with no new
  // CaptureLive. YUYV only loses by rounding, so the whole picture is compared within 3.
  EXPECT_EQ(CaptureFrame(object, frame.data(), kColorModeRgb, 2000), 1);
  ExpectUpright(frame, FakeCameraPicture(320, 240), 320, 240, 3, 0);
}

}  // namespace
