// An AVI file of Motion JPEG frames compressed elsewhere: each frame's JPEG
// bytes are stored as they are, so the file holds exactly the quantisation a
// webcam of that JPEG quality sends (the AVI writer's MJPEG encoder is rate
// controlled instead).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class MjpegAviWriter {
 public:
  // Creates (or truncates) `path` and writes its header for frames of
  // `width` x `height` at `framesPerSecond` (a whole number of frames per
  // second of the file, like the program's recordings). False with a
  // message naming the path in `error`.
  static bool Create(const std::string& path, int width, int height, int framesPerSecond,
                     std::unique_ptr<MjpegAviWriter>* writer, std::string* error);
  MjpegAviWriter();  // closed; use Create
  ~MjpegAviWriter();
  MjpegAviWriter(const MjpegAviWriter&) = delete;
  MjpegAviWriter& operator=(const MjpegAviWriter&) = delete;

  // Appends one frame: a whole baseline JPEG of the size given to Create.
  bool WriteFrame(const std::vector<uint8_t>& jpeg, std::string* error);
  // Writes the index and closes the file. Without it the file is left
  // unfinished: callers write to a temporary name.
  bool Finish(std::string* error);

 private:
  struct Muxer;
  bool Fail(const std::string& what, int avError, std::string* error);

  std::unique_ptr<Muxer> muxer_;
  std::string path_;
  long long nextPts_ = 0;
};
