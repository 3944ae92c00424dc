/*
 * Encodes small generated pictures with the ffmpeg command line, reads them back through the frame
 * reader and compares the pixels. The pictures are built top row first, as files store them, while
 * the reader delivers the bottom row first, so expected pictures are flipped before comparing.
 * Lossless formats must match to the byte and lossy ones within a tolerance. Other tests cover
 * damaged files, paths that cannot be opened, and the conversion of single row ranges. The ffmpeg
 * program must be on the path, and each test works in its own scratch folder.
 */
#include "media/frame_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "tests/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 32;
constexpr int kHeight = 24;

using Bytes = std::vector<uint8_t>;

// A picture stored top row first, as files store it. Every column, row and
// frame has its own values.
Bytes Pattern(int width, int height, int frame) {
  Bytes rgb(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* pixel = &rgb[(static_cast<size_t>(y) * width + x) * 3];
      // The casts keep the low 8 bits. The last pixel of a 32 x 24 picture in frame 2 has 7 * 31 +
      // 2 = 219, 9 * 23 + 6 = 213, and 5 * 31 * 23 + 80 = 3645, which is stored as 61.
      pixel[0] = static_cast<uint8_t>(7 * x + frame);
      pixel[1] = static_cast<uint8_t>(9 * y + 3 * frame);
      pixel[2] = static_cast<uint8_t>(5 * x * y + 40 * frame);
    }
  }
  return rgb;
}

// A picture of one colour. It looks the same with its rows turned over, so tests using it need no
// flipping.
Bytes Flat(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
  Bytes rgb;
  for (int i = 0; i < width * height; ++i)
    rgb.insert(rgb.end(), {r, g, b});
  return rgb;
}

// The red channel as a grey picture, and a grey picture as RGB.
Bytes RedAsGrey(const Bytes& rgb) {
  Bytes grey;
  for (size_t i = 0; i < rgb.size(); i += 3)
    grey.push_back(rgb[i]);
  return grey;
}

// What the reader must give for a grey file: each level repeated in all three channels.
Bytes GreyAsRgb(const Bytes& grey) {
  Bytes rgb;
  for (const uint8_t level : grey)
    rgb.insert(rgb.end(), {level, level, level});
  return rgb;
}

// What the reader must deliver for a top-row-first picture.
Bytes BottomRowFirst(const Bytes& rgb, int width, int height) {
  const size_t rowBytes = static_cast<size_t>(width) * 3;
  Bytes flipped;
  // Copies whole rows from the last to the first, leaving the pixels within a row in order. With
  // 24 rows, row 23 comes first and row 0 last.
  for (int y = height - 1; y >= 0; --y)
    flipped.insert(flipped.end(), rgb.begin() + y * rowBytes, rgb.begin() + (y + 1) * rowBytes);
  return flipped;
}

// The stream is a temporary that closes at the end of the statement, so the bytes are in the file
// before ffmpeg or the reader opens it.
void WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as empty.
Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// -nostdin keeps ffmpeg from waiting for the terminal and -y lets it replace existing files. A
// failure is reported here with the whole command, and the result lets the caller stop with
// ASSERT_TRUE.
bool RunFfmpeg(const std::string& arguments) {
  const std::string command = "ffmpeg -nostdin -v error -y " + arguments;
  const int status = std::system(command.c_str());
  EXPECT_EQ(status, 0) << command;
  return status == 0;
}

// Each test gets its own directory; fixtures are made there with the ffmpeg CLI.
class FrameReaderTest : public ::testing::Test {
 protected:
  // Creates the folder if it is not there yet and returns its path for building file names.
  std::string Dir(const std::string& name) const {
    fs::create_directories(dir_ / name);
    return (dir_ / name).string();
  }

  // Encodes raw frames (top row first, RGB24 unless told) with the given
  // output options.
  bool Encode(const std::vector<Bytes>& frames, int width, int height, const std::string& options,
              const std::string& output, const std::string& pixelFormat = "rgb24") const {
    // Each call overwrites the same input file, which is fine because ffmpeg has finished by the
    // time a call returns.
    const fs::path raw = dir_ / "input.rgb";
    Bytes all;
    for (const Bytes& frame : frames)
      all.insert(all.end(), frame.begin(), frame.end());
    WriteFile(raw, all);
    // Raw video has no header, so ffmpeg has to be told the pixel format and size. It cuts the
    // joined bytes into frames by that size, so every frame must have exactly those dimensions.
    return RunFfmpeg("-f rawvideo -pix_fmt " + pixelFormat + " -s " + std::to_string(width) + "x" +
                     std::to_string(height) + " -i '" + raw.string() + "' " + options + " '" +
                     output + "'");
  }

  // "-update 1" makes the image writer take the output name literally, which "a%02d.png" depends
  // on; "-f image2" chooses that writer whatever the file's extension.
  bool EncodePng(const Bytes& frame, int width, int height, const std::string& output) const {
    return Encode({frame}, width, height, "-frames:v 1 -update 1 -f image2 -c:v png", output);
  }

  bool EncodeJpeg(const Bytes& frame, int width, int height, const std::string& output) const {
    // JPEG is lossy even at this high quality setting, so its pixels can only be compared within a
    // tolerance.
    return Encode({frame}, width, height, "-frames:v 1 -update 1 -f image2 -c:v mjpeg -q:v 2",
                  output);
  }

  const ScratchFolder scratch_;
  // Declared after `scratch_` because members are initialised in order of declaration and this one
  // takes its path from it.
  const fs::path dir_ = scratch_.path();
};

TEST_F(FrameReaderTest, DirectoryOfPngsReadsBackExactlyInNameOrderBottomRowFirst) {
  const std::string images = Dir("images");
  // Made out of order; byte-wise order puts "B1.PNG" first. "%02d" is a
  // file name, not an image-sequence pattern.
  ASSERT_TRUE(EncodePng(Pattern(kWidth, kHeight, 2), kWidth, kHeight, images + "/b.png"));
  ASSERT_TRUE(EncodePng(Pattern(kWidth, kHeight, 0), kWidth, kHeight, images + "/B1.PNG"));
  ASSERT_TRUE(EncodePng(Pattern(kWidth, kHeight, 1), kWidth, kHeight, images + "/a%02d.png"));
  // Neither of these may be delivered: a file of another type, and a folder whose name looks like
  // a picture's.
  WriteFile(images + "/notes.txt", Bytes{'n', 'o'});
  fs::create_directory(images + "/c.png");

  FrameReader reader;
  std::string error;
  ASSERT_TRUE(reader.Open(images, &error)) << error;
  // Capital letters have smaller byte values than small ones. The pattern number of each picture
  // is its place in this order, so a wrong order shows in the pixels as well as in the names.
  const std::vector<std::string> names = {"B1.PNG", "a%02d.png", "b.png"};
  Bytes rgb;
  int width = 0, height = 0;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(reader.Next(&rgb, &width, &height, &error), ReadStatus::Frame) << error;
    EXPECT_EQ(reader.CurrentName(), names[i]);
    ASSERT_EQ(width, kWidth);
    ASSERT_EQ(height, kHeight);
    EXPECT_EQ(rgb, BottomRowFirst(Pattern(kWidth, kHeight, i), kWidth, kHeight)) << names[i];
  }
  EXPECT_EQ(reader.Next(&rgb, &width, &height, &error), ReadStatus::End);
  // Asking again after the end must give End again, not an error or the first picture.
  EXPECT_EQ(reader.Next(&rgb, &width, &height, &error), ReadStatus::End);
}

TEST_F(FrameReaderTest, LosslessVideosReadBackExactlyInOrderThenEnd) {
  struct Case {
    const char* file;
    const char* options;
    int width, height, frames;
    // The frames are then encoded from one grey channel, and are expected back as RGB with three
    // equal channels.
    bool grey = false;
  };
  const Case cases[] = {
      {"ffv1.avi", "-c:v ffv1", kWidth, kHeight, 3},
      {"bgr24.avi", "-c:v rawvideo -pix_fmt bgr24", kWidth, kHeight, 3},
      // AVI cannot hold rgb24 rawvideo; NUT can.
      {"rgb24.nut", "-c:v rawvideo -pix_fmt rgb24", kWidth, kHeight, 3},
      // Rows of 99 bytes: no multiple of any SIMD width.
      {"odd.avi", "-c:v ffv1", 33, 25, 3},
      {"single.png", "-frames:v 1 -update 1 -c:v png", kWidth, kHeight, 1},
      {"grey.png", "-frames:v 1 -update 1 -c:v png", kWidth, kHeight, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<Bytes> frames, expected;
    // Three frames are always encoded. The PNG cases keep only the first, through "-frames:v 1",
    // and read back just `c.frames` of them.
    for (int i = 0; i < 3; ++i) {
      const Bytes rgb = Pattern(c.width, c.height, i);
      frames.push_back(c.grey ? RedAsGrey(rgb) : rgb);
      expected.push_back(c.grey ? GreyAsRgb(RedAsGrey(rgb)) : rgb);
    }
    const std::string path = (dir_ / c.file).string();
    ASSERT_TRUE(Encode(frames, c.width, c.height, c.options, path, c.grey ? "gray" : "rgb24"));

    FrameReader reader;
    std::string error;
    ASSERT_TRUE(reader.Open(path, &error)) << error;
    // For a single file the name is the path as it was given, and it is known before the first
    // frame is read.
    EXPECT_EQ(reader.CurrentName(), path);
    Bytes rgb;
    int width = 0, height = 0;
    for (int i = 0; i < c.frames; ++i) {
      ASSERT_EQ(reader.Next(&rgb, &width, &height, &error), ReadStatus::Frame) << error;
      ASSERT_EQ(width, c.width);
      ASSERT_EQ(height, c.height);
      EXPECT_EQ(rgb, BottomRowFirst(expected[i], c.width, c.height)) << "frame " << i;
    }
    EXPECT_EQ(reader.Next(&rgb, &width, &height, &error), ReadStatus::End) << error;
    EXPECT_EQ(reader.Next(&rgb, &width, &height, &error), ReadStatus::End) << error;
  }
}

// B-frames make the decoder hold frames back; they come out only when it is
// drained at the end of the file.
TEST_F(FrameReaderTest, VideoWithHeldBackFramesDeliversEveryFrameInOrder) {
  constexpr int kFrames = 10;
  constexpr int kSide = 64;
  std::vector<Bytes> frames;
  for (int i = 0; i < kFrames; ++i) {
    // Levels run from 20 to 200 in steps of 20. With a tolerance of 10 below, a lossy frame still
    // passes, but one delivered in its neighbour's place is about 20 off.
    const uint8_t level = static_cast<uint8_t>(20 + 20 * i);
    frames.push_back(Flat(kSide, kSide, level, level, level));
  }
  const std::string path = (dir_ / "bframes.avi").string();
  ASSERT_TRUE(Encode(frames, kSide, kSide, "-c:v mpeg4 -bf 2 -q:v 2", path));

  FrameReader reader;
  std::string error;
  ASSERT_TRUE(reader.Open(path, &error)) << error;
  Bytes rgb;
  int width = 0, height = 0;
  for (int i = 0; i < kFrames; ++i) {
    ASSERT_EQ(reader.Next(&rgb, &width, &height, &error), ReadStatus::Frame)
        << "frame " << i << ": " << error;
    ASSERT_EQ(width, kSide);
    ASSERT_EQ(height, kSide);
    // Byte offset of the middle pixel's red value: (32 * 64 + 32) * 3 = 6240.
    const size_t centre = (static_cast<size_t>(kSide / 2) * kSide + kSide / 2) * 3;
    EXPECT_NEAR(rgb[centre], 20 + 20 * i, 10) << "frame " << i;
  }
  EXPECT_EQ(reader.Next(&rgb, &width, &height, &error), ReadStatus::End) << error;
}

// A damaged file between two good ones: an Error naming it (never a picture),
// then the next file.
TEST_F(FrameReaderTest, DamagedImageIsAnErrorNamingItAndReadingGoesOn) {
  // The damaged pictures are 64 x 64 and the good ones 32 x 24, so reading on also has to cope
  // with the change of size.
  constexpr int kSide = 64;
  const std::string sources = Dir("sources");
  ASSERT_TRUE(EncodePng(Pattern(kSide, kSide, 0), kSide, kSide, sources + "/full.png"));
  ASSERT_TRUE(EncodeJpeg(Pattern(kSide, kSide, 0), kSide, kSide, sources + "/full.jpg"));
  ASSERT_TRUE(EncodePng(Pattern(kWidth, kHeight, 0), kWidth, kHeight, sources + "/a.png"));
  ASSERT_TRUE(EncodePng(Pattern(kWidth, kHeight, 1), kWidth, kHeight, sources + "/c.png"));
  const Bytes png = ReadFile(sources + "/full.png");
  const Bytes jpeg = ReadFile(sources + "/full.jpg");
  // Keeps the given share of the bytes from the start, rounded down: 0.05 of 1010 bytes is 50.
  const auto cut = [](const Bytes& bytes, double fraction) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<size_t>(bytes.size() * fraction));
  };
  struct Case {
    std::string name;
    Bytes content;
  };
  // Each name sorts between "a.png" and "c.png", so the damaged file is always the second one
  // read. The cuts fall near the start, in the middle and near the end of the file; the last case
  // is plain text with a picture's extension.
  const std::vector<Case> cases = {
      {"b_cut.png", cut(png, 0.05)},
      {"b_cut.png", cut(png, 0.5)},
      {"b_cut.png", cut(png, 0.9)},
      {"b_cut.jpg", cut(jpeg, 0.05)},
      {"b_cut.jpg", cut(jpeg, 0.5)},
      {"b_cut.jpg", cut(jpeg, 0.9)},
      {"b_x.png", Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e', '\n'}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name + " of " + std::to_string(c.content.size()) + " bytes");
    // Several cases share a file name, so each gets its own folder.
    const std::string images = Dir("images" + std::to_string(i));
    fs::copy_file(sources + "/a.png", images + "/a.png");
    fs::copy_file(sources + "/c.png", images + "/c.png");
    WriteFile(images + "/" + c.name, c.content);

    FrameReader reader;
    std::string error;
    // Opening the folder succeeds in spite of the damaged file; the error belongs to the read that
    // reaches it.
    ASSERT_TRUE(reader.Open(images, &error)) << error;
    Bytes rgb;
    int width = 0, height = 0;
    ASSERT_EQ(reader.Next(&rgb, &width, &height, &error), ReadStatus::Frame) << error;
    // Cleared so that the message checked below can only come from the failing read.
    error.clear();
    EXPECT_EQ(reader.Next(&rgb, &width, &height, &error), ReadStatus::Error);
    EXPECT_EQ(reader.CurrentName(), c.name);
    // Searching backwards from position 0 can only match at the start, so this tests that the
    // message begins with the file's name.
    EXPECT_EQ(error.rfind(c.name + ": ", 0), 0u) << error;
    ASSERT_EQ(reader.Next(&rgb, &width, &height, &error), ReadStatus::Frame) << error;
    EXPECT_EQ(reader.CurrentName(), "c.png");
    // The picture after the damaged one must be exact, with nothing left over from the failed
    // decoding.
    EXPECT_EQ(rgb, BottomRowFirst(Pattern(kWidth, kHeight, 1), kWidth, kHeight));
    EXPECT_EQ(reader.Next(&rgb, &width, &height, &error), ReadStatus::End);
  }
}

TEST_F(FrameReaderTest, JpegHasItsSizeAndAboutItsColours) {
  const std::string images = Dir("jpeg");
  // The capital extension checks that folder reading recognises file types whatever their case.
  const std::string file = images + "/flat.JPEG";
  ASSERT_TRUE(EncodeJpeg(Flat(kWidth, kHeight, 200, 80, 40), kWidth, kHeight, file));
  // As a directory of one frame, and as a one-frame video.
  for (const std::string& path : {images, file}) {
    SCOPED_TRACE(path);
    FrameReader reader;
    std::string error;
    ASSERT_TRUE(reader.Open(path, &error)) << error;
    Bytes rgb;
    int width = 0, height = 0;
    ASSERT_EQ(reader.Next(&rgb, &width, &height, &error), ReadStatus::Frame) << error;
    ASSERT_EQ(width, kWidth);
    ASSERT_EQ(height, kHeight);
    ASSERT_EQ(rgb.size(), static_cast<size_t>(kWidth) * kHeight * 3);
    // The bytes repeat red, green, blue, so `i % 3` picks the channel. The tolerance of 10 allows
    // for JPEG loss but would not hide swapped channels, which are at least 40 apart.
    const int expected[3] = {200, 80, 40};
    for (size_t i = 0; i < rgb.size(); ++i)
      ASSERT_NEAR(rgb[i], expected[i % 3], 10) << "byte " << i;
    EXPECT_EQ(reader.Next(&rgb, &width, &height, &error), ReadStatus::End);
  }
}

TEST_F(FrameReaderTest, OpenFailsWithAMessageNamingThePathAndTheReason) {
  const std::string empty = Dir("empty");
  // The folder is not literally empty: it holds a text file and a folder named like a picture,
  // neither of which counts as a picture.
  WriteFile(empty + "/notes.txt", Bytes{'n', 'o'});
  fs::create_directory(empty + "/sub.png");
  const std::string text = (dir_ / "notes.avi").string();
  WriteFile(text, Bytes(200, 'x'));
  const std::string audio = (dir_ / "tone.wav").string();
  // A valid media file that opens and parses but has only sound, so it must fail for a different
  // reason than the text file.
  ASSERT_TRUE(RunFfmpeg("-f lavfi -i sine=duration=0.1 '" + audio + "'"));
  const std::string missing = (dir_ / "missing.avi").string();

  struct Case {
    std::string path, reason;
  };
  const Case cases[] = {
      {missing, "No such file or directory"},
      {empty, "no PNG or JPEG files in " + empty},
      {text, "Invalid data found when processing input"},
      {audio, "no video stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    FrameReader reader;
    std::string error;
    EXPECT_FALSE(reader.Open(c.path, &error));
    EXPECT_NE(error.find(c.path), std::string::npos) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    Bytes rgb;
    int width = 0, height = 0;
    // After a failed Open a read gives Error rather than End, so a caller cannot take the failure
    // for an empty recording.
    EXPECT_EQ(reader.Next(&rgb, &width, &height, &error), ReadStatus::Error);
  }
}

}  // namespace

// Rows made apart are the rows of the whole conversion, to the bit, in every
// kind of pixel layout: chroma subsampled across 1, 2 and 4 rows, planar and
// packed, paletted, odd sizes (made whole), lossy and lossless; rows asked
// beyond the picture are clipped.
TEST_F(FrameReaderTest, RowsConvertExactlyAsInTheWholePicture) {
  struct Case {
    const char* file;
    const char* options;
    int width, height;
  };
  const Case cases[] = {
      {"yuvj420.avi", "-c:v mjpeg -q:v 3 -pix_fmt yuvj420p", 48, 32},
      {"yuvj422.avi", "-c:v mjpeg -q:v 3 -pix_fmt yuvj422p", 48, 32},
      {"yuvj444.avi", "-c:v mjpeg -q:v 3 -pix_fmt yuvj444p", 48, 32},
      {"yuv420.avi", "-c:v ffv1 -pix_fmt yuv420p", 48, 32},
      {"yuv410.avi", "-c:v ffv1 -pix_fmt yuv410p", 48, 32},
      {"yuv420_odd.avi", "-c:v ffv1 -pix_fmt yuv420p", 33, 25},
      {"yuv440.nut", "-c:v rawvideo -pix_fmt yuv440p", 48, 30},
      {"nv12.nut", "-c:v rawvideo -pix_fmt nv12", 48, 32},
      {"yuyv.nut", "-c:v rawvideo -pix_fmt yuyv422", 48, 31},
      {"bgr0.avi", "-c:v ffv1 -pix_fmt bgr0", 33, 25},
      {"gray.avi", "-c:v ffv1 -pix_fmt gray", 48, 31},
      {"pal8.png", "-frames:v 1 -update 1 -c:v png -pix_fmt pal8", 48, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Bytes noisy = Pattern(c.width, c.height, 1);
    // Mixes a multiplicative hash of the position into the pattern, so that rows are uneven and a
    // mix-up between them shows. Byte 0 is unchanged, since its hash is 0; byte 1 is 3 and its
    // hash 19, giving 3 ^ 19 = 16.
    for (size_t i = 0; i < noisy.size(); ++i)
      noisy[i] = static_cast<uint8_t>(noisy[i] ^ ((i * 2654435761u) >> 27));
    const std::string path = (dir_ / c.file).string();
    ASSERT_TRUE(Encode({noisy}, c.width, c.height, c.options, path));
    FrameReader reader;
    std::string error;
    ASSERT_TRUE(reader.Open(path, &error)) << error;
    DecodedPicture picture;
    // Gives the decoded picture in its own pixel layout, so the same picture can be converted many
    // times below.
    ASSERT_EQ(reader.NextPicture(&picture, &error), ReadStatus::Frame) << error;
    ASSERT_EQ(picture.Width(), c.width);
    ASSERT_EQ(picture.Height(), c.height);

    // `whole` makes the reference in one go, while `part` is used again for every range, so
    // anything it keeps from one call must not disturb the next.
    PictureConverter whole, part;
    Bytes expected;
    ASSERT_TRUE(whole.Convert(picture, 0, c.height, &expected, &error)) << error;
    const size_t rowBytes = static_cast<size_t>(c.width) * 3;
    ASSERT_EQ(expected.size(), rowBytes * c.height);
    // Ranges include `first` and exclude `end`. They begin on odd and even rows to cut through
    // shared chroma rows, reach past both edges ({-1, 5} means rows 0 to 4), and include an empty
    // one.
    for (const auto& [first, end] : std::vector<std::pair<int, int>>{{0, 1},
                                                                     {1, 2},
                                                                     {3, 9},
                                                                     {-1, 5},
                                                                     {10, 11},
                                                                     {7, 30},
                                                                     {c.height - 3, c.height + 2},
                                                                     {5, 5}}) {
      SCOPED_TRACE("rows " + std::to_string(first) + ".." + std::to_string(end));
      // The filler shows which rows a partial conversion has written. The buffer has the full
      // picture's size because rows keep their places in it.
      Bytes rgb(expected.size(), 0xAB);
      ASSERT_TRUE(part.Convert(picture, first, end, &rgb, &error)) << error;
      for (int y = 0; y < c.height; ++y) {
        // Picture row y is buffer row height - 1 - y.
        const auto row = [&](const Bytes& b) {
          // In a 48 x 32 picture a row is 144 bytes, so picture row 0 starts at 31 * 144 = 4464
          // and row 31 at 0.
          const size_t at = (c.height - 1 - y) * rowBytes;
          return Bytes(b.begin() + at, b.begin() + at + rowBytes);
        };
        // Rows that were asked for must match the reference. Rows outside the range may be
        // untouched filler or correctly converted, but never anything else.
        if (y >= first && y < end) {
          ASSERT_EQ(row(rgb), row(expected)) << "row " << y;
        } else if (row(rgb) != Bytes(rowBytes, 0xAB)) {
          // Made with the rows asked for: only whole chroma rows, or all.
          ASSERT_EQ(row(rgb), row(expected)) << "row " << y;
        }
      }
    }
  }
}
