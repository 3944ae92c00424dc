// Mending cut-off AVI recordings: recordings are made at test time with the
// imaging file operations, cut or caught before their trailer, repaired,
// and checked with ffprobe / ffmpeg.
#include "media/avi_repair.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "media/image_file.h"
#include "tests/media/file_fixtures.h"
#include "tests/run_command.h"

namespace {

namespace fs = std::filesystem;

// Raw RGB frames at this size are 320 * 240 * 3 = 230400 bytes each.
constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kFrames = 10;

// A grey picture with a white bar that moves with `index`, so compressed
// frames differ in size and the inter-frame codecs have motion to code.
Bytes MovingBar(int index) {
  Bytes frame(static_cast<size_t>(kWidth) * kHeight * 3, 90);
  for (int y = 0; y < kHeight; ++y) {
    // The bar is 24 columns wide and moves 17 per frame, so neighbouring frames overlap by 7
    // columns. Frame 9, the last one recorded, covers columns 153 to 176; the width test only
    // matters for larger indices.
    for (int x = 17 * index; x < 17 * index + 24 && x < kWidth; ++x) {
      for (int channel = 0; channel < 3; ++channel)
        frame[(static_cast<size_t>(y) * kWidth + x) * 3 + channel] = 250;
    }
  }
  return frame;
}

struct Recording {
  Bytes beforeTrailer;  // the file as it was after the last frame
  Bytes finished;
};

// Writes kFrames moving-bar pictures and reads the file back twice, before and after closing.
// `keyFrames` of 0 leaves the attribute unset. The checks are EXPECTs because gtest's ASSERTs
// cannot be used in a function that returns a value; if the file cannot be created, both snapshots
// come back empty.
Recording Record(const std::string& path, const char* compression, float keyFrames = 0) {
  Recording recording;
  int error = -1;
  ImageFile* file = ImageFileNew(path.c_str(), "AVI", &error);
  EXPECT_NE(file, nullptr) << error;
  if (!file) return recording;
  ImageFileSetCompression(file, compression);
  if (keyFrames > 0) ImageFileSetAttribute(file, "KEYFRAMES", keyFrames);
  EXPECT_EQ(ImageFileWriteInfo(file, kWidth, kHeight, kImageColorRgb, kImageDataByte), 0);
  for (int index = 0; index < kFrames; ++index)
    EXPECT_EQ(ImageFileWriteData(file, MovingBar(index).data()), 0);
  // Must be read while the file is still open: closing it writes the trailer, and this snapshot
  // stands for a recording whose program stopped before that.
  recording.beforeTrailer = ReadBytes(path);
  EXPECT_EQ(ImageFileCloseResult(file), 0);
  recording.finished = ReadBytes(path);
  return recording;
}

// Reads four bytes, lowest first; the caller makes sure that `at + 3` is inside the file. The top
// byte is widened to unsigned before the shift, since a byte of 0x80 or more shifted by 24 would
// not fit an int.
uint32_t Le32(const Bytes& bytes, size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
         static_cast<uint32_t>(bytes[at + 3]) << 24;
}

// Where a finished single-RIFF recording keeps its frame chunks and index.
struct Chunks {
  std::vector<size_t> frames;  // chunk headers
  // Sizes as the chunk headers give them: without the 8 header bytes and without the pad byte.
  std::vector<size_t> sizes;
  // Offset of the idx1 header. 0 means none was found, which no real index can have because it
  // comes after "movi".
  size_t index = 0;
};

Chunks FindChunks(const Bytes& file) {
  Chunks chunks;
  const std::string text(file.begin(), file.end());
  size_t at = text.find("movi");
  if (at == std::string::npos) return chunks;
  // Skips the "movi" tag itself, then goes from header to header. The test keeps a cut-off header
  // at the end of the file from being read.
  for (at += 4; at + 8 <= file.size();) {
    const std::string id = text.substr(at, 4);
    const size_t size = Le32(file, at + 4);
    if (id == "idx1") {
      chunks.index = at;
      break;
    }
    // The first two characters are the stream number and "dc" marks compressed video data, so
    // "00dc" is a frame. Chunks of other kinds are stepped over.
    if (id.substr(2) == "dc") {
      chunks.frames.push_back(at);
      chunks.sizes.push_back(size);
    }
    // RIFF chunks start at even offsets, and the pad byte is not counted in the size: a chunk of
    // size 5 takes 8 + 5 + 1 = 14 bytes.
    at += 8 + size + (size & 1);
  }
  return chunks;
}

int CountFrames(const std::string& path) {
  const std::string text = RunCommand(
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
      "stream=nb_read_frames -of csv=p=0 '" +
      path + "'");
  // No output from ffprobe gives -1, which cannot be mistaken for a file with 0 frames.
  return text.empty() ? -1 : std::atoi(text.c_str());
}

// Whatever ffmpeg says while decoding every frame: empty for a clean file.
std::string DecodeComplaints(const std::string& path) {
  return RunCommand("ffmpeg -v error -i '" + path + "' -f null - 2>&1");
}

// The key-frame marks of a recording's idx1 index, "K" or "_" per frame.
// (ffprobe's packet flags come from the codec parsers, not the index.)
std::string IndexKeyMarks(const Bytes& file) {
  const Chunks chunks = FindChunks(file);
  std::string marks;
  if (chunks.index == 0) return marks;
  // An idx1 entry is 16 bytes: chunk id, flags, offset and size. Ten frames make an index of 160
  // bytes. The flags are therefore 4 bytes into the entry, and 0x10 in them is the key-frame bit.
  const size_t count = Le32(file, chunks.index + 4) / 16;
  for (size_t entry = 0; entry < count; ++entry)
    marks += (Le32(file, chunks.index + 8 + entry * 16 + 4) & 0x10) ? 'K' : '_';
  return marks;
}

class AviRepair : public ::testing::Test {
 protected:
  // Runs once, before the first test, because every recording here is made in the AVI format.
  static void SetUpTestSuite() { RegisterAviFormat(); }
  ScratchFolder dir;
};

TEST_F(AviRepair, CutRecordingsKeepExactlyTheirCompleteFrames) {
  const Recording raw = Record(dir / "raw.avi", "RAW");
  const Chunks chunks = FindChunks(raw.finished);
  ASSERT_EQ(chunks.frames.size(), static_cast<size_t>(kFrames));
  ASSERT_GT(chunks.index, 0u);
  const std::vector<size_t>& frame = chunks.frames;

  // `frame[n]` is the offset of frame n's header, so a cut anywhere inside chunk n leaves n
  // complete frames: 1000 bytes into the data of frame 4 leaves frames 0 to 3. The offsets come
  // from the finished file and are also used on the snapshot before the trailer, which relies on
  // both having their chunks in the same places.
  const struct {
    const char* name;
    Bytes contents;
    int frames;
  } cases[] = {
      {"before_first_frame", {raw.finished.begin(), raw.finished.begin() + frame[0]}, 0},
      {"in_frame_data", {raw.finished.begin(), raw.finished.begin() + frame[4] + 8 + 1000}, 4},
      {"in_chunk_header", {raw.finished.begin(), raw.finished.begin() + frame[6] + 3}, 6},
      {"at_chunk_boundary", {raw.finished.begin(), raw.finished.begin() + frame[7]}, 7},
      {"after_last_frame", {raw.finished.begin(), raw.finished.begin() + chunks.index}, 10},
      {"in_index",
       {raw.finished.begin(), raw.finished.begin() + chunks.index + 8 + 3 * 16 + 5},
       10},
      {"before_trailer", raw.beforeTrailer, 10},
      {"before_trailer_in_frame",
       {raw.beforeTrailer.begin(), raw.beforeTrailer.begin() + frame[9] + 100},
       9},
      {"whole", raw.finished, 10},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    const std::string path = dir / (std::string(entry.name) + ".avi");
    WriteBytes(path, entry.contents);
    AviRepairReport report;
    // The repair works on the file in place, so the checks below read the same path again.
    ASSERT_EQ(RepairAviFile(path.c_str(), &report), kImageErrNone);
    EXPECT_EQ(report.frames, entry.frames);
    EXPECT_TRUE(report.indexed);
    EXPECT_EQ(report.osError, 0);
    EXPECT_EQ(CountFrames(path), entry.frames);
    EXPECT_EQ(DecodeComplaints(path), "");
    if (entry.frames == kFrames) {
      // Nothing lost: the repair gives what the muxer's own trailer gives.
      EXPECT_EQ(ReadBytes(path), raw.finished);
    }
  }
}

TEST_F(AviRepair, IndexMarksTheSameKeyFramesAsTheMuxer) {
  // Inter-frame codecs with a key frame every third frame; MJPEG's odd-sized
  // frames carry pad bytes.
  const struct {
    const char* compression;
    bool allKey;
  } cases[] = {{"MJPEG", true}, {"MPEG4", false}, {"H264", false}};
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.compression);
    const std::string good = dir / (std::string(entry.compression) + ".avi");
    const Recording recording = Record(good, entry.compression, 3);
    const Chunks chunks = FindChunks(recording.finished);
    ASSERT_EQ(chunks.frames.size(), static_cast<size_t>(kFrames));
    // The muxer's own marks are the reference that the rebuilt index is compared with.
    const std::string marks = IndexKeyMarks(recording.finished);
    ASSERT_EQ(marks.size(), static_cast<size_t>(kFrames));
    // Makes sure the codec gave the kind of stream the case is meant for: only key frames for
    // MJPEG, at least one other frame for the rest.
    EXPECT_EQ(marks.find('_') == std::string::npos, entry.allKey) << marks;

    const std::string cut = dir / (std::string(entry.compression) + "_cut.avi");
    // Cuts through the middle of frame 7's data, so frames 0 to 6 are complete and the marks must
    // be the first seven of the original.
    WriteBytes(cut, {recording.finished.begin(),
                     recording.finished.begin() + chunks.frames[7] + 8 + chunks.sizes[7] / 2});
    ASSERT_EQ(RepairAviFile(cut.c_str()), kImageErrNone);
    EXPECT_EQ(CountFrames(cut), 7);
    EXPECT_EQ(DecodeComplaints(cut), "");
    EXPECT_EQ(IndexKeyMarks(ReadBytes(cut)), marks.substr(0, 7));
  }
}

TEST_F(AviRepair, AFrameMissingOnlyItsPadByteIsKept) {
  const Recording recording = Record(dir / "mjpeg.avi", "MJPEG");
  const Chunks chunks = FindChunks(recording.finished);
  size_t odd = 0;
  // Stops at the first frame of odd size, or at the last frame if there is none; the test after
  // the loop tells the two apart.
  while (odd + 1 < chunks.frames.size() && chunks.sizes[odd] % 2 == 0)
    ++odd;
  if (chunks.sizes[odd] % 2 == 0) GTEST_SKIP() << "no frame of odd size";
  const std::string path = dir / "no_pad.avi";
  // Ends the file right after the data. A frame of 5001 bytes takes 5010 with header and padding;
  // 5009 of them are kept.
  const size_t dataEnd = chunks.frames[odd] + 8 + chunks.sizes[odd];
  WriteBytes(path, {recording.finished.begin(), recording.finished.begin() + dataEnd});
  ASSERT_EQ(RepairAviFile(path.c_str()), kImageErrNone);
  EXPECT_EQ(CountFrames(path), static_cast<int>(odd) + 1);
  EXPECT_EQ(DecodeComplaints(path), "");
}

TEST_F(AviRepair, FilesWithoutAFrameListAreLeftAsTheyWere) {
  const Recording recording = Record(dir / "good.avi", "RAW");
  const Chunks chunks = FindChunks(recording.finished);
  // Stepping back 12 bytes from the first frame removes the list's tag, size and "movi" type, so
  // the file has complete headers but no frame list.
  const struct {
    const char* name;
    Bytes contents;
    int expected;
  } cases[] = {
      {"header_cut", {recording.finished.begin(), recording.finished.begin() + 200}, kImageErrData},
      {"no_movi",
       {recording.finished.begin(), recording.finished.begin() + chunks.frames[0] - 12},
       kImageErrData},
      {"text", Bytes(4000, 'x'), kImageErrData},
      {"empty", {}, kImageErrData},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    const std::string path = dir / entry.name;
    WriteBytes(path, entry.contents);
    EXPECT_EQ(RepairAviFile(path.c_str()), entry.expected);
    // A refused file must keep every byte, so that a failed repair cannot make things worse.
    EXPECT_EQ(ReadBytes(path), entry.contents);
  }
  AviRepairReport report;
  // A file that cannot be opened has its own error code, and the report carries the system's
  // reason.
  EXPECT_EQ(RepairAviFile((dir / "missing.avi").c_str(), &report), kImageErrOpen);
  EXPECT_EQ(report.osError, ENOENT);
}

}  // namespace
