// Tests of the imaging file operations that need no display: JPEG reading
// and AVI writing with codecs named directly. Fixtures are made at test time
// (libjpeg-turbo for pictures); recordings are checked with ffprobe / ffmpeg.
#include "video/image_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <turbojpeg.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/run_command.h"

namespace {

namespace fs = std::filesystem;

// Tests reading and writing through real files: each test works in its own temporary folder, which
// TempDir creates and deletes again with everything in it. The JPEG tests encode known pixels with
// WriteJpeg, then check what the ImageFile calls return for them or for damaged copies. The AVI
// tests record a white-over-black frame through WriteRecording and let the external ffprobe and
// ffmpeg tools judge the result, so the writer is not checked by its own code. Both halves use
// pictures whose top and bottom differ, because row order is part of what is tested.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/image_file_testXXXXXX";
    path_ = mkdtemp(pattern) ? pattern : "";
  }
  ~TempDir() {
    // The error_code overload keeps remove_all from throwing out of a destructor; the empty path
    // left by a failed mkdtemp is skipped.
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::vector<unsigned char> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// Compresses top-down pixels (3 bytes RGB or 1 byte grey per pixel) to a JPEG file.
void WriteJpeg(const std::string& path, int width, int height,
               const std::vector<unsigned char>& pixels, bool grey) {
  // A failing ASSERT returns from this helper only, which is why it returns void; the calling test
  // carries on.
  tjhandle encoder = tjInitCompress();
  ASSERT_NE(encoder, nullptr);
  // Starting from null lets tjCompress2 allocate the output itself, so it must be released with
  // tjFree. The pitch of 0 means tightly packed rows, and 4:4:4 sampling keeps the colour at full
  // resolution, so red and blue do not blend across their border.
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  int result = tjCompress2(encoder, pixels.data(), width, 0, height, grey ? TJPF_GRAY : TJPF_RGB,
                           &jpeg, &size, grey ? TJSAMP_GRAY : TJSAMP_444, 95, 0);
  ASSERT_EQ(result, 0) << tjGetErrorStr2(encoder);
  WriteBytes(path, std::vector<unsigned char>(jpeg, jpeg + size));
  tjFree(jpeg);
  tjDestroy(encoder);
}

// Top half red, bottom half blue, top row first.
std::vector<unsigned char> RedOverBlue(int width, int height) {
  std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * 3, 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x)
      pixels[(static_cast<size_t>(y) * width + x) * 3 + (y < height / 2 ? 0 : 2)] = 255;
  }
  return pixels;
}

// --- JPEG ------------------------------------------------------------------------------

TEST(JpegRead, RgbPictureComesBottomRowFirstWithItsSizeAndColours) {
  TempDir dir;
  const int width = 172;
  const int height = 256;
  WriteJpeg(dir / "0.jpg", width, height, RedOverBlue(width, height), false);

  int error = -1;
  ImageFile* file = ImageFileOpen((dir / "0.jpg").c_str(), &error);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(error, kImageErrNone);
  // dataType starts at -1 so that the expected 0 can only have come from the call.
  int readWidth = 0, readHeight = 0, colorMode = -1, dataType = -1;
  ASSERT_EQ(ImageFileReadInfo(file, 0, &readWidth, &readHeight, &colorMode, &dataType), 0);
  EXPECT_EQ(readWidth, width);
  EXPECT_EQ(readHeight, height);
  EXPECT_EQ(colorMode, 512);
  EXPECT_EQ(dataType, 0);
  // ImageFileReadData is given no buffer length, so the size is checked first: 172 * 256 * 3 =
  // 132096 bytes.
  int size = ImageDataSize(readWidth, readHeight, colorMode, dataType);
  ASSERT_EQ(size, width * height * 3);
  std::vector<unsigned char> buffer(size);
  ASSERT_EQ(ImageFileReadData(file, buffer.data(), 0, 512), 0);
  ImageFileClose(file);

  auto pixel = [&](int x, int row) { return &buffer[(static_cast<size_t>(row) * width + x) * 3]; };
  // The first row of the buffer is the picture's bottom row: blue.
  const struct {
    int row;
    int red, green, blue;
  } cases[] = {{0, 0, 0, 255},
               {height / 4, 0, 0, 255},
               {3 * height / 4, 255, 0, 0},
               {height - 1, 255, 0, 0}};
  // With height 256, buffer row 64 is picture row 191, in the blue half, and row 192 is picture
  // row 63, in the red half. Both lie far from the border at 128, and the tolerance of 24 allows
  // for JPEG loss.
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.row);
    for (int x : {0, width / 2, width - 1}) {
      EXPECT_NEAR(pixel(x, entry.row)[0], entry.red, 24);
      EXPECT_NEAR(pixel(x, entry.row)[1], entry.green, 24);
      EXPECT_NEAR(pixel(x, entry.row)[2], entry.blue, 24);
    }
  }
}

TEST(JpegRead, GreyscalePictureReadsAsRgbWithEqualChannels) {
  TempDir dir;
  const int width = 64;
  const int height = 48;
  // A horizontal ramp of 4 per column; the last column holds 63 * 4 = 252, so no value wraps in a
  // byte.
  std::vector<unsigned char> grey(width * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x)
      grey[y * width + x] = static_cast<unsigned char>(x * 4);
  }
  WriteJpeg(dir / "grey.jpg", width, height, grey, true);

  int error = -1;
  ImageFile* file = ImageFileOpen((dir / "grey.jpg").c_str(), &error);
  ASSERT_NE(file, nullptr);
  int readWidth = 0, readHeight = 0, colorMode = 0, dataType = -1;
  ASSERT_EQ(ImageFileReadInfo(file, 0, &readWidth, &readHeight, &colorMode, &dataType), 0);
  EXPECT_EQ(colorMode, 512);
  std::vector<unsigned char> buffer(ImageDataSize(readWidth, readHeight, colorMode, dataType));
  ASSERT_EQ(buffer.size(), static_cast<size_t>(width * height * 3));
  ASSERT_EQ(ImageFileReadData(file, buffer.data(), 0, 512), 0);
  ImageFileClose(file);
  // Mismatches are counted so that a failure reports one number instead of one message per pixel.
  int unequal = 0;
  for (size_t at = 0; at < buffer.size(); at += 3)
    unequal += buffer[at] != buffer[at + 1] || buffer[at] != buffer[at + 2];
  EXPECT_EQ(unequal, 0);
  EXPECT_NEAR(buffer[(width - 1) * 3], (width - 1) * 4, 8);  // the gradient survived
}

TEST(JpegRead, DamagedOrForeignFilesGiveErrorCodes) {
  TempDir dir;
  WriteJpeg(dir / "good.jpg", 172, 256, RedOverBlue(172, 256), false);
  std::vector<unsigned char> good = ReadBytes(dir / "good.jpg");
  // Makes sure the cuts below, at half the size and at 30 bytes, really shorten the file.
  ASSERT_GT(good.size(), 1000u);

  WriteBytes(dir / "half.jpg", {good.begin(), good.begin() + good.size() / 2});
  // Thirty bytes keep the JPEG start marker but end before the frame header. That separates this
  // case from the text and empty files, which do not begin as a JPEG and so expect the format code
  // instead of the data code.
  WriteBytes(dir / "header_cut.jpg", {good.begin(), good.begin() + 30});
  std::ofstream(dir / "text.jpg") << "this is not a picture at all\n";
  WriteBytes(dir / "empty.jpg", {});
  // The frame header (SOF0: FF C0, length, precision, height, width) says 0x0.
  std::vector<unsigned char> zero = good;
  // Counted from the marker, bytes 2-3 are the length and 4 the precision, so bytes 5 to 8 are the
  // height and width that get cleared.
  for (size_t at = 0; at + 9 < zero.size(); ++at) {
    if (zero[at] == 0xFF && zero[at + 1] == 0xC0) {
      std::fill(zero.begin() + at + 5, zero.begin() + at + 9, 0);
      break;
    }
  }
  // Proves that a marker was found; otherwise zero.jpg would be an intact picture.
  ASSERT_NE(zero, good);
  WriteBytes(dir / "zero.jpg", zero);

  const struct {
    const char* name;
    int expected;
  } cases[] = {{"half.jpg", kImageErrData},   {"header_cut.jpg", kImageErrData},
               {"text.jpg", kImageErrFormat}, {"empty.jpg", kImageErrFormat},
               {"zero.jpg", kImageErrData},   {"missing.jpg", kImageErrOpen}};
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    int error = 0;
    // Every kind of damage has to show up here, at opening, including the picture data cut off in
    // half.jpg.
    ImageFile* file = ImageFileOpen((dir / entry.name).c_str(), &error);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(error, entry.expected);
    if (file) ImageFileClose(file);
  }
}

// --- AVI -------------------------------------------------------------------------------

constexpr int kWidth = 320;
constexpr int kHeight = 240;

// Top half white, bottom half black, bottom row first.
std::vector<unsigned char> WhiteOverBlack() {
  // Rows run bottom first, so the zeros in the first 115200 of the 230400 bytes are the lower 120
  // rows.
  std::vector<unsigned char> frame(kWidth * kHeight * 3, 0);
  std::fill(frame.begin() + frame.size() / 2, frame.end(), 255);
  return frame;
}

// frames stays -1 when ffprobe printed too few fields, which keeps an unreadable file apart from a
// valid one with 0 frames.
struct Probe {
  std::string codec;
  std::string rate;
  int frames = -1;
};

// -count_frames makes ffprobe read the stream and count, not rely on the number stored in the
// header. The fields come out as codec, rate, count, which is not the order they are requested in.
// The path is wrapped in single quotes, so it must not contain one.
Probe ProbeFile(const std::string& path) {
  std::string text = RunCommand(
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
      "stream=nb_read_frames,r_frame_rate,codec_name -of csv=p=0 '" +
      path + "'");
  Probe probe;
  std::vector<std::string> fields;
  size_t start = 0;
  // For "ffv1,15/1,10" and a newline, the separators at 4, 9 and 12 give three fields. The search
  // from 13 then finds nothing, end becomes the text size, and start moves past it, which ends the
  // loop.
  while (start <= text.size()) {
    size_t end = text.find_first_of(",\n", start);
    if (end == std::string::npos) end = text.size();
    if (end > start) fields.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (fields.size() >= 3) {
    probe.codec = fields[0];
    probe.rate = fields[1];
    probe.frames = std::atoi(fields[2].c_str());
  }
  return probe;
}

// The first frame decoded by the ffmpeg tool, top row first.
std::string FirstFrame(const std::string& path) {
  return RunCommand("ffmpeg -v error -i '" + path + "' -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
}

// Returns the first failing code, or the result of closing when all else went well. Compression
// and frame rate are set before the info is written, and an fps of 0 leaves the rate at its
// default. The file is closed even after a failed write.
int WriteRecording(const std::string& path, const char* compression, float fps, int frames) {
  int error = -1;
  ImageFile* file = ImageFileNew(path.c_str(), "AVI", &error);
  if (!file) return error;
  ImageFileSetCompression(file, compression);
  if (fps > 0) ImageFileSetAttribute(file, "FPS", fps);
  int result = ImageFileWriteInfo(file, kWidth, kHeight, 512, 0);
  std::vector<unsigned char> frame = WhiteOverBlack();
  for (int index = 0; index < frames && result == 0; ++index)
    result = ImageFileWriteData(file, frame.data());
  int closed = ImageFileCloseResult(file);
  return result != 0 ? result : closed;
}

// The AVI format is registered once, before the first test of the suite asks for it by name.
// GoogleTest builds a new fixture object for each test, so each also gets a new folder.
class AviWrite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterAviFormat(); }
  TempDir dir;
};

TEST_F(AviWrite, EachOfferedCodecWritesTenUprightFramesAtFifteenPerSecond) {
  const struct {
    const char* compression;
    const char* codec;
  } cases[] = {{"RAW", "rawvideo"},    {"MJPEG", "mjpeg"}, {"FFV1", "ffv1"},
               {"HUFFYUV", "huffyuv"}, {"MPEG4", "mpeg4"}, {"H264", "h264"}};
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.compression);
    std::string path = dir / (std::string(entry.compression) + ".avi");
    // The fps of 0 sets no attribute, so the 15/1 expected below is the default rate.
    ASSERT_EQ(WriteRecording(path, entry.compression, 0, 10), 0);
    Probe probe = ProbeFile(path);
    EXPECT_EQ(probe.codec, entry.codec);
    EXPECT_EQ(probe.rate, "15/1");
    EXPECT_EQ(probe.frames, 10);
    std::string frame = FirstFrame(path);
    ASSERT_EQ(frame.size(), static_cast<size_t>(kWidth * kHeight * 3));
    // Samples the green channel, which is enough for a black and white picture. ffmpeg delivers
    // the top row first, while the frames were handed over bottom row first, so a missing flip
    // would swap the two brightness checks. The limits of 200 and 55 leave room for lossy codecs.
    auto value = [&](int row, int x) {
      return static_cast<unsigned char>(frame[(static_cast<size_t>(row) * kWidth + x) * 3 + 1]);
    };
    for (int x : {0, kWidth / 2, kWidth - 1}) {
      EXPECT_GT(value(10, x), 200) << "top rows must be white";
      EXPECT_LT(value(kHeight - 10, x), 55) << "bottom rows must be black";
    }
  }
}

TEST_F(AviWrite, FpsAttributeSetBeforeTheInfoSetsTheFrameRate) {
  std::string path = dir / "thirty.avi";
  ASSERT_EQ(WriteRecording(path, "FFV1", 30.0f, 10), 0);
  Probe probe = ProbeFile(path);
  EXPECT_EQ(probe.rate, "30/1");
  EXPECT_EQ(probe.frames, 10);
}

TEST_F(AviWrite, InfoThenCloseGivesAValidFileWithNoFrames) {
  std::string path = dir / "empty.avi";
  // No frame is ever written here, so the info and the close alone must produce a file whose codec
  // ffprobe can still name.
  ASSERT_EQ(WriteRecording(path, "MJPEG", 0, 0), 0);
  Probe probe = ProbeFile(path);
  EXPECT_EQ(probe.codec, "mjpeg");
  EXPECT_EQ(probe.frames, 0);
}

TEST_F(AviWrite, FailuresGiveCodesAndLeaveNoFile) {
  int error = 0;
  // The parent folder does not exist, so creation itself must fail, unlike the cases below, where
  // ImageFileNew succeeds and the error comes later.
  EXPECT_EQ(ImageFileNew((dir / "no/such/dir.avi").c_str(), "AVI", &error), nullptr);
  EXPECT_EQ(error, kImageErrOpen);
  EXPECT_EQ(ImageFileNew((dir / "x.bmp").c_str(), "BMP", &error), nullptr);
  EXPECT_EQ(error, kImageErrFormat);

  const struct {
    const char* name;
    const char* compression;
    int colorMode;
    bool writeInfo;
    int expected;
  } cases[] = {{"unknown_codec.avi", "NOSUCHCODEC", 512, true, kImageErrFormat},
               {"grey_mode.avi", "FFV1", 0, true, kImageErrFormat},
               {"never_info.avi", "FFV1", 512, false, kImageErrState}};
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    std::string path = dir / entry.name;
    ImageFile* file = ImageFileNew(path.c_str(), "AVI", &error);
    ASSERT_NE(file, nullptr);
    ImageFileSetCompression(file, entry.compression);
    if (entry.writeInfo) {
      // A failed info must stick: the frame write after it and the close both report the same
      // code. The file must already be absent before the close.
      EXPECT_EQ(ImageFileWriteInfo(file, kWidth, kHeight, entry.colorMode, 0), entry.expected);
      std::vector<unsigned char> frame = WhiteOverBlack();
      EXPECT_EQ(ImageFileWriteData(file, frame.data()), entry.expected);
      EXPECT_FALSE(fs::exists(path));
    }
    // For never_info.avi this is the only call that can report the error, since closing without
    // any info is itself the mistake being tested.
    EXPECT_EQ(ImageFileCloseResult(file), entry.expected);
    EXPECT_FALSE(fs::exists(path));
  }
}

}  // namespace
