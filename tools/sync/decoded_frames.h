// The frames of one recording in order, decoded when they are asked for or,
// ahead of the reader, on a thread of its own: a reader that spends about as
// long on a frame as the decoder then finds the next one ready. Frames are
// handed out as decoded; the reader makes RGB of the rows it reads.
#pragma once

#include <array>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "media/frame_reader.h"

class DecodedFrames {
 public:
  DecodedFrames() = default;
  ~DecodedFrames();
  DecodedFrames(const DecodedFrames&) = delete;
  DecodedFrames& operator=(const DecodedFrames&) = delete;

  // Opens `path` on the calling thread (a file that cannot be opened is said
  // at once); with `ahead`, a thread decodes up to kAhead frames before they
  // are taken.
  bool Open(const std::string& path, bool ahead, std::string* error);

  // The video's frame rate, 0 when unknown.
  double FramesPerSecond() const { return framesPerSecond_; }

  // The next frame as decoded; it stays valid until the next call. End after
  // the last frame; Error with the decoder's reason, after which every call
  // says the same.
  ReadStatus Next(const DecodedPicture** picture, std::string* error);

  static constexpr int kAhead = 3;

 private:
  void DecodeAhead();

  FrameReader reader_;
  double framesPerSecond_ = 0;
  bool ahead_ = false;
  // Frame i is decoded into slots_[i % slots]; the reader still holds the
  // last frame it took, so the decoder stays kAhead frames ahead at most.
  std::array<DecodedPicture, kAhead + 1> slots_;
  std::mutex lock_;
  std::condition_variable changed_;
  long long decoded_ = 0;  // frames decoded so far
  long long taken_ = 0;    // frames handed to the reader so far
  bool finished_ = false;  // the decoder reached the end or failed
  ReadStatus endStatus_ = ReadStatus::End;
  std::string endError_;
  bool stop_ = false;  // the reader is gone
  std::thread decoder_;
};
