// Tests of the imaging file operations that need no display: JPEG reading
// and AVI writing with codecs named directly. Fixtures are made at test time
// (libjpeg-turbo for pictures, ImageMagick for CMYK ones); recordings are
// checked with ffprobe / ffmpeg.
#include "media/image_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/media/file_fixtures.h"
#include "tests/run_command.h"

// After <cstdio>, which it needs.
#include <jpeglib.h>

namespace {

namespace fs = std::filesystem;

// Compresses top-down pixels (3 bytes RGB or 1 byte grey per pixel) to a JPEG file.
void WriteJpeg(const std::string& path, int width, int height,
               const std::vector<unsigned char>& pixels, bool grey) {
  tjhandle encoder = tjInitCompress();
  ASSERT_NE(encoder, nullptr);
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
  ScratchFolder dir;
  const int width = 172;
  const int height = 256;
  WriteJpeg(dir / "0.jpg", width, height, RedOverBlue(width, height), false);

  int error = -1;
  ImageFile* file = ImageFileOpen((dir / "0.jpg").c_str(), &error);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(error, kImageErrNone);
  int readWidth = 0, readHeight = 0, colorMode = -1, dataType = -1;
  ASSERT_EQ(ImageFileReadInfo(file, 0, &readWidth, &readHeight, &colorMode, &dataType), 0);
  EXPECT_EQ(readWidth, width);
  EXPECT_EQ(readHeight, height);
  EXPECT_EQ(colorMode, 512);
  EXPECT_EQ(dataType, 0);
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
  ScratchFolder dir;
  const int width = 64;
  const int height = 48;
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
  int unequal = 0;
  for (size_t at = 0; at < buffer.size(); at += 3)
    unequal += buffer[at] != buffer[at + 1] || buffer[at] != buffer[at + 2];
  EXPECT_EQ(unequal, 0);
  EXPECT_NEAR(buffer[(width - 1) * 3], (width - 1) * 4, 8);  // the gradient survived
}

// Hues across, from full colour at the top through dark to black at the
// bottom, with white along the left edge: every ink and the key in use.
std::vector<unsigned char> Colourful(int width, int height) {
  std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      unsigned char* p = &pixels[(static_cast<size_t>(y) * width + x) * 3];
      const double light = 1.0 - static_cast<double>(y) / (height - 1);
      const double hue = 6.0 * x / width;
      for (int c = 0; c < 3; ++c) {
        // Each channel is a triangle wave over the hue circle, offset by a third.
        const double phase = std::fmod(hue + 2.0 * c, 6.0);
        const double level = std::clamp(std::fabs(phase - 3.0) - 1.0, 0.0, 1.0);
        p[c] = static_cast<unsigned char>(x < 4 ? 255 : std::lround(255 * level * light));
      }
    }
  }
  return pixels;
}

// The RGB pixels of a binary PPM (ImageMagick's "ppm:-"), top row first.
std::vector<unsigned char> PpmPixels(const std::string& ppm, int width, int height) {
  const std::string header =
      "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  if (ppm.compare(0, header.size(), header) != 0) return {};
  return {ppm.begin() + header.size(), ppm.end()};
}

// A picture read through the imaging API: RGB, bottom row first.
std::vector<unsigned char> ReadRgb(const std::string& path, int* width, int* height) {
  int error = -1;
  ImageFile* file = ImageFileOpen(path.c_str(), &error);
  if (!file) return {};
  int colorMode = 0, dataType = -1;
  std::vector<unsigned char> buffer;
  if (ImageFileReadInfo(file, 0, width, height, &colorMode, &dataType) == 0 &&
      colorMode == kImageColorRgb) {
    buffer.resize(ImageDataSize(*width, *height, colorMode, dataType));
    if (ImageFileReadData(file, buffer.data(), 0, kImageColorRgb) != 0) buffer.clear();
  }
  ImageFileClose(file);
  return buffer;
}

// The colour space a JPEG declares (TJCS_...).
int JpegColorspace(const std::vector<unsigned char>& jpeg) {
  tjhandle decoder = tjInitDecompress();
  int width = 0, height = 0, subsampling = 0, colorspace = -1;
  tjDecompressHeader3(decoder, jpeg.data(), jpeg.size(), &width, &height, &subsampling,
                      &colorspace);
  tjDestroy(decoder);
  return colorspace;
}

// Writes CMYK pixels, stored inverted as TurboJPEG gives them, as a plain
// CMYK JPEG with the Adobe marker (TurboJPEG itself only writes YCCK).
void WriteCmykJpeg(const std::string& path, int width, int height,
                   std::vector<unsigned char> inks) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);  // a failure ends the test program
  jpeg_create_compress(&info);
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &jpeg, &size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = 4;
  info.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&info);
  jpeg_set_colorspace(&info, JCS_CMYK);
  jpeg_set_quality(&info, 95, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = &inks[static_cast<size_t>(info.next_scanline) * width * 4];
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  WriteBytes(path, std::vector<unsigned char>(jpeg, jpeg + size));
  std::free(jpeg);
}

// The ink separations print work comes in. ImageMagick's "-colorspace CMYK"
// JPEG is stored as YCCK (Adobe transform 2); the same inks are also written
// as plain CMYK. Both must read as the RGB that ImageMagick makes of them.
TEST(JpegRead, CmykAndYcckPicturesReadAsTheRgbImageMagickSees) {
  ScratchFolder dir;
  const int width = 96;
  const int height = 64;
  const std::vector<unsigned char> original = Colourful(width, height);
  {
    std::ofstream ppm(dir / "colourful.ppm", std::ios::binary);
    ppm << "P6\n" << width << " " << height << "\n255\n";
    ppm.write(reinterpret_cast<const char*>(original.data()),
              static_cast<std::streamsize>(original.size()));
  }
  RunCommand("convert '" + dir / "colourful.ppm" + "' -colorspace CMYK -quality 95 '" +
             dir / "ycck.jpg" + "'");
  {
    const std::vector<unsigned char> ycck = ReadBytes(dir / "ycck.jpg");
    ASSERT_FALSE(ycck.empty()) << "ImageMagick wrote no CMYK JPEG";
    tjhandle decoder = tjInitDecompress();
    std::vector<unsigned char> inks(static_cast<size_t>(width) * height * 4);
    const int result = tjDecompress2(decoder, ycck.data(), ycck.size(), inks.data(), width, 0,
                                     height, TJPF_CMYK, 0);
    tjDestroy(decoder);
    ASSERT_EQ(result, 0);
    WriteCmykJpeg(dir / "cmyk.jpg", width, height, inks);
  }

  const struct {
    const char* name;
    int colorspace;
  } cases[] = {{"cmyk.jpg", TJCS_CMYK}, {"ycck.jpg", TJCS_YCCK}};
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    const std::string path = dir / entry.name;
    const std::vector<unsigned char> jpeg = ReadBytes(path);
    ASSERT_EQ(JpegColorspace(jpeg), entry.colorspace);
    const std::vector<unsigned char> expected =
        PpmPixels(RunCommand("convert '" + path + "' -colorspace sRGB ppm:-"), width, height);
    ASSERT_EQ(expected.size(), original.size()) << "ImageMagick could not decode " << path;

    int readWidth = 0, readHeight = 0;
    const std::vector<unsigned char> read = ReadRgb(path, &readWidth, &readHeight);
    ASSERT_EQ(readWidth, width);
    ASSERT_EQ(readHeight, height);
    ASSERT_EQ(read.size(), original.size());
    int worst = 0;
    long total = 0;
    long fromOriginal = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width * 3; ++x) {
        const int ours = read[static_cast<size_t>(height - 1 - y) * width * 3 + x];
        const size_t at = static_cast<size_t>(y) * width * 3 + x;
        worst = std::max(worst, std::abs(ours - expected[at]));
        total += std::abs(ours - expected[at]);
        fromOriginal += std::abs(ours - original[at]);
      }
    }
    // ImageMagick works in 16 bits: a sample may round the other way, but
    // not many (scaling without rounding puts a quarter of them one lower).
    EXPECT_LE(worst, 1);
    EXPECT_LT(static_cast<double>(total) / read.size(), 0.05);
    // And it is the picture that went in, up to the JPEG's losses.
    EXPECT_LT(static_cast<double>(fromOriginal) / read.size(), 2.0);

    // A cut file is damaged, whatever its colours.
    WriteBytes(dir / "cut.jpg", {jpeg.begin(), jpeg.begin() + jpeg.size() / 2});
    int error = 0;
    ImageFile* file = ImageFileOpen((dir / "cut.jpg").c_str(), &error);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(error, kImageErrData);
    if (file) ImageFileClose(file);
  }
}

TEST(JpegRead, DamagedOrForeignFilesGiveErrorCodes) {
  ScratchFolder dir;
  WriteJpeg(dir / "good.jpg", 172, 256, RedOverBlue(172, 256), false);
  std::vector<unsigned char> good = ReadBytes(dir / "good.jpg");
  ASSERT_GT(good.size(), 1000u);

  WriteBytes(dir / "half.jpg", {good.begin(), good.begin() + good.size() / 2});
  WriteBytes(dir / "header_cut.jpg", {good.begin(), good.begin() + 30});
  std::ofstream(dir / "text.jpg") << "this is not a picture at all\n";
  WriteBytes(dir / "empty.jpg", {});
  // The frame header (SOF0: FF C0, length, precision, height, width) says 0x0.
  std::vector<unsigned char> zero = good;
  for (size_t at = 0; at + 9 < zero.size(); ++at) {
    if (zero[at] == 0xFF && zero[at + 1] == 0xC0) {
      std::fill(zero.begin() + at + 5, zero.begin() + at + 9, 0);
      break;
    }
  }
  ASSERT_NE(zero, good);
  WriteBytes(dir / "zero.jpg", zero);
  // The same header claiming 9000 x 8000 (72 megapixels, above what is read):
  // refused before the picture's memory is taken, whatever the data holds.
  std::vector<unsigned char> huge = zero;
  for (size_t at = 0; at + 9 < huge.size(); ++at) {
    if (huge[at] == 0xFF && huge[at + 1] == 0xC0) {
      const unsigned char size[4] = {9000 >> 8, 9000 & 0xFF, 8000 >> 8, 8000 & 0xFF};
      std::copy(size, size + 4, huge.begin() + at + 5);
      break;
    }
  }
  WriteBytes(dir / "huge.jpg", huge);

  const struct {
    const char* name;
    int expected;
  } cases[] = {{"half.jpg", kImageErrData},   {"header_cut.jpg", kImageErrData},
               {"text.jpg", kImageErrFormat}, {"empty.jpg", kImageErrFormat},
               {"zero.jpg", kImageErrData},   {"missing.jpg", kImageErrOpen},
               {"huge.jpg", kImageErrMemory}};
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    int error = 0;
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
  std::vector<unsigned char> frame(kWidth * kHeight * 3, 0);
  std::fill(frame.begin() + frame.size() / 2, frame.end(), 255);
  return frame;
}

struct Probe {
  std::string codec;
  std::string rate;
  int frames = -1;
};

Probe ProbeFile(const std::string& path) {
  std::string text = RunCommand(
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
      "stream=nb_read_frames,r_frame_rate,codec_name -of csv=p=0 '" +
      path + "'");
  Probe probe;
  std::vector<std::string> fields;
  size_t start = 0;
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

class AviWrite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterAviFormat(); }
  ScratchFolder dir;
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
    ASSERT_EQ(WriteRecording(path, entry.compression, 0, 10), 0);
    Probe probe = ProbeFile(path);
    EXPECT_EQ(probe.codec, entry.codec);
    EXPECT_EQ(probe.rate, "15/1");
    EXPECT_EQ(probe.frames, 10);
    std::string frame = FirstFrame(path);
    ASSERT_EQ(frame.size(), static_cast<size_t>(kWidth * kHeight * 3));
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
  ASSERT_EQ(WriteRecording(path, "MJPEG", 0, 0), 0);
  Probe probe = ProbeFile(path);
  EXPECT_EQ(probe.codec, "mjpeg");
  EXPECT_EQ(probe.frames, 0);
}

// A file that was there before is the user's: a failure before the codec
// is chosen leaves it byte for byte; only a file the call created goes.
TEST_F(AviWrite, FailuresGiveCodesAndRemoveOnlyFilesTheyCreated) {
  int error = 0;
  EXPECT_EQ(ImageFileNew((dir / "x.bmp").c_str(), "BMP", &error), nullptr);
  EXPECT_EQ(error, kImageErrFormat);

  std::vector<unsigned char> precious(3 << 20);
  for (size_t at = 0; at < precious.size(); ++at)
    precious[at] = static_cast<unsigned char>(at * 7 + at / 4096);
  const struct {
    const char* name;
    const char* compression;
    int colorMode;
    bool writeInfo;
    int expected;
  } cases[] = {{"unknown_codec.avi", "NOSUCHCODEC", 512, true, kImageErrFormat},
               {"grey_mode.avi", "FFV1", 0, true, kImageErrFormat},
               // "CUSTOM" asks a chooser, and none was given.
               {"no_chooser.avi", "CUSTOM", 512, true, kImageErrFormat},
               {"never_info.avi", "FFV1", 512, false, kImageErrState}};
  for (bool existing : {false, true}) {
    for (const auto& entry : cases) {
      SCOPED_TRACE(std::string(entry.name) + (existing ? " over an existing file" : ""));
      std::string path = dir / entry.name;
      if (existing) WriteBytes(path, precious);
      auto unchanged = [&] { return existing ? ReadBytes(path) == precious : !fs::exists(path); };
      ImageFile* file = ImageFileNew(path.c_str(), "AVI", &error);
      ASSERT_NE(file, nullptr);
      EXPECT_TRUE(!existing || unchanged());
      ImageFileSetCompression(file, entry.compression);
      if (entry.writeInfo) {
        EXPECT_EQ(ImageFileWriteInfo(file, kWidth, kHeight, entry.colorMode, 0), entry.expected);
        std::vector<unsigned char> frame = WhiteOverBlack();
        EXPECT_EQ(ImageFileWriteData(file, frame.data()), entry.expected);
        EXPECT_STREQ(ImageFileErrorText(file), "");
        EXPECT_TRUE(unchanged());
      }
      EXPECT_EQ(ImageFileCloseResult(file), entry.expected);
      EXPECT_TRUE(unchanged());
    }
  }

  // Once a recording starts, it replaces the old contents whole.
  std::string path = dir / "replaced.avi";
  WriteBytes(path, precious);
  ASSERT_EQ(WriteRecording(path, "MJPEG", 0, 10), 0);
  EXPECT_LT(fs::file_size(path), precious.size());
  EXPECT_EQ(ProbeFile(path).frames, 10);
}

// ImageFileNew's error for `path` as a user without special rights gets it:
// root may write anywhere, so as root the call runs in a child process that
// gives its rights up.
int NewErrorAsUser(const std::string& path) {
  int error = 0;
  if (geteuid() != 0) {
    ImageFile* file = ImageFileNew(path.c_str(), "AVI", &error);
    if (file) ImageFileClose(file);
    return file ? 0 : error;
  }
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
    _exit(ImageFileNew(path.c_str(), "AVI", &error) ? 0 : error);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(AviWrite, UnusablePathsFailAtOnceAndStayAsTheyWere) {
  ASSERT_EQ(mkdir((dir / "folder").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((dir / "locked").c_str(), 0555), 0);
  const struct {
    const char* name;
    std::string path;
  } cases[] = {{"no such folder", dir / "no/such/dir.avi"},
               {"a folder", dir / "folder"},
               // Opening it waits for a reader that never comes: it must fail.
               {"a FIFO nobody reads", dir / "fifo"}};
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    int error = 0;
    EXPECT_EQ(ImageFileNew(entry.path.c_str(), "AVI", &error), nullptr);
    EXPECT_EQ(error, kImageErrOpen);
  }
  EXPECT_EQ(NewErrorAsUser(dir / "locked/x.avi"), kImageErrOpen);
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
  EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
  EXPECT_TRUE(fs::is_empty(dir / "locked"));
}

// A device where every write fails with ENOSPC. As root, removing it after
// a failure would take it from the whole machine.
TEST_F(AviWrite, DevFullReportsTheFailureAndIsNeverRemoved) {
  struct stat before {};
  if (stat("/dev/full", &before) != 0 || !S_ISCHR(before.st_mode)) {
    GTEST_SKIP() << "no /dev/full";
  }
  int error = -1;
  ImageFile* file = ImageFileNew("/dev/full", "AVI", &error);
  ASSERT_NE(file, nullptr);
  ImageFileSetCompression(file, "RAW");
  EXPECT_EQ(ImageFileWriteInfo(file, kWidth, kHeight, 512, 0), kImageErrAccess);
  EXPECT_STREQ(ImageFileErrorText(file), std::strerror(ENOSPC));
  std::vector<unsigned char> frame = WhiteOverBlack();
  EXPECT_EQ(ImageFileWriteData(file, frame.data()), kImageErrAccess);
  EXPECT_EQ(ImageFileCloseResult(file), kImageErrAccess);

  file = ImageFileNew("/dev/full", "AVI", &error);  // never gets its info
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(ImageFileCloseResult(file), kImageErrState);

  struct stat after {};
  ASSERT_EQ(stat("/dev/full", &after), 0);
  EXPECT_TRUE(S_ISCHR(after.st_mode));
  EXPECT_EQ(after.st_rdev, before.st_rdev);
}

// A grey picture with a white bar that moves with `index`, bottom row
// first: compressed frames differ in size.
std::vector<unsigned char> MovingBar(int index) {
  std::vector<unsigned char> frame(kWidth * kHeight * 3, 90);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 17 * index; x < 17 * index + 24 && x < kWidth; ++x)
      std::fill_n(frame.begin() + (static_cast<size_t>(y) * kWidth + x) * 3, 3, 250);
  }
  return frame;
}

// Where each frame chunk of a finished recording starts and ends.
struct FrameChunk {
  size_t start;
  size_t end;  // past its data, before any pad byte
};

std::vector<FrameChunk> FrameChunks(const std::vector<unsigned char>& file) {
  std::vector<FrameChunk> chunks;
  const std::string text(file.begin(), file.end());
  size_t at = text.find("movi");
  if (at == std::string::npos) return chunks;
  for (at += 4; at + 8 <= file.size() && text.compare(at + 2, 2, "dc") == 0;) {
    const size_t size = file[at + 4] | file[at + 5] << 8 | file[at + 6] << 16 |
                        static_cast<size_t>(file[at + 7]) << 24;
    chunks.push_back({at, at + 8 + size});
    at += 8 + size + (size & 1);
  }
  return chunks;
}

// A soft limit on the size of files this process writes, with SIGXFSZ
// ignored so that a write past it fails with EFBIG; both restored after.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(size_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, previous_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  sighandler_t previous_ = SIG_DFL;
};

TEST_F(AviWrite, AWriteFailureKeepsTheCompleteFramesPlayable) {
  constexpr int kFrames = 8;
  constexpr size_t kHalfFrame = 0;  // the limit falls half way through the frame's data
  // The limit cuts frame `failing` (kFrames: the trailer) after `written`
  // bytes: with room left for the index where the cut frame was, or not.
  const struct {
    const char* name;
    const char* compression;
    int failing;
    size_t written;
  } cases[] = {
      {"raw_index_fits", "RAW", 5, kHalfFrame},     {"raw_no_room_for_index", "RAW", 5, 20},
      {"mjpeg_index_fits", "MJPEG", 3, kHalfFrame}, {"mjpeg_no_room_for_index", "MJPEG", 6, 12},
      {"raw_in_trailer", "RAW", kFrames, 10},       {"mjpeg_in_trailer", "MJPEG", kFrames, 40}};
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    const std::string reference = dir / (std::string(entry.name) + "_reference.avi");
    {
      int error = -1;
      ImageFile* file = ImageFileNew(reference.c_str(), "AVI", &error);
      ASSERT_NE(file, nullptr);
      ImageFileSetCompression(file, entry.compression);
      ASSERT_EQ(ImageFileWriteInfo(file, kWidth, kHeight, 512, 0), 0);
      for (int index = 0; index < kFrames; ++index)
        ASSERT_EQ(ImageFileWriteData(file, MovingBar(index).data()), 0);
      ASSERT_EQ(ImageFileCloseResult(file), 0);
    }
    const std::vector<FrameChunk> chunks = FrameChunks(ReadBytes(reference));
    ASSERT_EQ(chunks.size(), static_cast<size_t>(kFrames));
    const bool inTrailer = entry.failing == kFrames;
    const FrameChunk& cut = chunks[inTrailer ? kFrames - 1 : entry.failing];
    const size_t limit = inTrailer                     ? cut.end + 1 + entry.written
                         : entry.written == kHalfFrame ? (cut.start + cut.end) / 2
                                                       : cut.start + entry.written;

    const std::string path = dir / (std::string(entry.name) + ".avi");
    int result = 0;
    int appended = 0;
    std::string reason;
    {
      FileSizeLimit sizeLimit(limit);
      int error = -1;
      ImageFile* file = ImageFileNew(path.c_str(), "AVI", &error);
      ASSERT_NE(file, nullptr);
      ImageFileSetCompression(file, entry.compression);
      ASSERT_EQ(ImageFileWriteInfo(file, kWidth, kHeight, 512, 0), 0);
      for (int index = 0; index < kFrames && result == 0; ++index) {
        result = ImageFileWriteData(file, MovingBar(index).data());
        appended += result == 0;
      }
      reason = ImageFileErrorText(file);
      if (result != 0) {
        // Stopped: later frames neither succeed nor touch the file.
        const std::vector<unsigned char> stopped = ReadBytes(path);
        EXPECT_EQ(ImageFileWriteData(file, MovingBar(0).data()), result);
        EXPECT_EQ(ReadBytes(path), stopped);
      }
      EXPECT_EQ(ImageFileCloseResult(file), kImageErrAccess);
    }
    EXPECT_EQ(appended, entry.failing);
    if (!inTrailer) {
      EXPECT_EQ(result, kImageErrAccess);
      EXPECT_EQ(reason, std::strerror(EFBIG));
    }
    EXPECT_LE(fs::file_size(path), limit);
    EXPECT_EQ(ProbeFile(path).frames, entry.failing);
    EXPECT_EQ(RunCommand("ffmpeg -v error -i '" + path + "' -f null - 2>&1"), "");
  }
}

}  // namespace
