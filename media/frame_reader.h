// A frame source for the batch tracker: a directory of still images or a video
// file, decoded with FFmpeg and delivered as packed RGB24 frames.
//
// Frames come bottom row first (the first row of the buffer is the picture's
// bottom row), because the tracker counts y from the bottom, as the capture
// path does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/ffmpeg_handles.h"

enum class ReadStatus { Frame, End, Error };

// One decoded frame as its decoder gave it (its own pixel format), made RGB
// whole or in part by a PictureConverter, on any thread.
class DecodedPicture {
 public:
  DecodedPicture();
  ~DecodedPicture();
  DecodedPicture(DecodedPicture&&) noexcept;
  DecodedPicture& operator=(DecodedPicture&&) noexcept;
  DecodedPicture(const DecodedPicture&) = delete;
  DecodedPicture& operator=(const DecodedPicture&) = delete;

  int Width() const;
  int Height() const;

 private:
  friend class FrameReader;
  friend class PictureConverter;
  FrameHandle frame_;
};

// Makes decoded pictures packed RGB24, bottom row first, exactly as
// FrameReader::Next gives them; keeps its converter between calls.
class PictureConverter {
 public:
  PictureConverter();
  ~PictureConverter();
  PictureConverter(PictureConverter&&) noexcept;
  PictureConverter& operator=(PictureConverter&&) noexcept;
  PictureConverter(const PictureConverter&) = delete;
  PictureConverter& operator=(const PictureConverter&) = delete;

  // Rows [firstRow, endRow) of the picture (y from the top row, clipped to
  // the picture) into `rgb`, which is sized width x height x 3; its other
  // rows keep what they held. The rows come out as they do in a whole
  // conversion: a format whose rows cannot be made apart from the others
  // (vertically subsampled chroma in an odd number of rows) is made whole.
  // False with the reason (no file name) when the format cannot be made RGB.
  bool Convert(const DecodedPicture& picture, int firstRow, int endRow, std::vector<uint8_t>* rgb,
               std::string* error);

 private:
  SwsHandle sws_;
};

class FrameReader {
 public:
  FrameReader();
  ~FrameReader();
  FrameReader(FrameReader&&) noexcept;
  FrameReader& operator=(FrameReader&&) noexcept;
  FrameReader(const FrameReader&) = delete;
  FrameReader& operator=(const FrameReader&) = delete;

  // A directory yields its regular files named *.png, *.jpg or *.jpeg (any
  // case), in byte-wise name order, one frame each. Anything else is opened
  // as a video; a single image file is a one-frame video. On failure returns
  // false with a message naming the path, and the reader is left closed.
  bool Open(const std::string& path, std::string* error);

  // Decodes the next frame into `rgb` (width x height x 3 bytes, R,G,B, bottom
  // row first). End after the last frame, and on every call after that. In a
  // directory, a file that cannot be read is an Error and the next call goes
  // on with the next file; a video stays failed after an Error.
  ReadStatus Next(std::vector<uint8_t>* rgb, int* width, int* height, std::string* error);

  // The same, with the frame left as decoded, for a PictureConverter to make
  // RGB (whole or only the rows needed) elsewhere. A picture the decoder
  // marks corrupt is an Error here.
  ReadStatus NextPicture(DecodedPicture* picture, std::string* error);

  // A video's frame rate, 0 when unknown or for a directory.
  double FramesPerSecond() const;

  // The file name of the current frame (directory) or the video path.
  const std::string& CurrentName() const { return currentName_; }

 private:
  class MediaDecoder;

  ReadStatus ConvertWhole(const DecodedPicture& picture, std::vector<uint8_t>* rgb, int* width,
                          int* height, std::string* error);

  std::unique_ptr<MediaDecoder> video_;  // null in directory mode
  PictureConverter converter_;           // for Next
  DecodedPicture picture_;               // Next's frame before conversion
  std::string directory_;
  std::vector<std::string> files_;
  size_t nextFile_ = 0;
  bool isOpen_ = false;
  std::string currentName_;
};

// Leaves FFmpeg's own log lines out of standard error: the programs say in
// their own words what failed, and a damaged file played in a loop would
// repeat the library's view of the same fault many times a second.
void QuietVideoLibraryLog();
