/*
 * Hands out decoded pictures, either decoding on the caller's thread or taking them from a ring of
 * slots that one decoder thread fills. Open starts that thread; it advances decoded_ and Next
 * advances taken_, both under lock_, and changed_ wakes whichever side is waiting. Decoding itself
 * runs outside the lock, since the counts keep the two sides on different slots.
 */
#include "tools/sync/decoded_frames.h"

DecodedFrames::~DecodedFrames() {
  if (!decoder_.joinable()) return;
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop_ = true;
  }
  changed_.notify_all();
  decoder_.join();
}

bool DecodedFrames::Open(const std::string& path, bool ahead, std::string* error) {
  if (!reader_.Open(path, error)) return false;
  framesPerSecond_ = reader_.FramesPerSecond();
  ahead_ = ahead;
  if (ahead_) decoder_ = std::thread(&DecodedFrames::DecodeAhead, this);
  return true;
}

void DecodedFrames::DecodeAhead() {
  for (;;) {
    long long next;
    {
      std::unique_lock<std::mutex> hold(lock_);
      // With decoded_ 5 and taken_ 2 the decoder waits: slot 5 % 4 = 1 still holds frame 1, which
      // the reader has.
      changed_.wait(hold, [&] { return stop_ || decoded_ - taken_ < kAhead; });
      if (stop_) return;
      next = decoded_;
    }
    // The slot is free: the reader holds at most the frame before `taken_`.
    DecodedPicture& slot = slots_[next % slots_.size()];
    std::string error;
    const ReadStatus status = reader_.NextPicture(&slot, &error);
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (status == ReadStatus::Frame) {
        ++decoded_;
      } else {
        finished_ = true;
        endStatus_ = status;
        endError_ = error;
      }
    }
    changed_.notify_all();
    if (status != ReadStatus::Frame) return;
  }
}

ReadStatus DecodedFrames::Next(const DecodedPicture** picture, std::string* error) {
  if (!ahead_) {
    *picture = &slots_[0];
    return reader_.NextPicture(&slots_[0], error);
  }
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [&] { return decoded_ > taken_ || finished_; });
  // Frames decoded before the end or failure are handed out first.
  if (decoded_ == taken_) {
    *error = endError_;
    return endStatus_;
  }
  *picture = &slots_[taken_ % slots_.size()];
  ++taken_;
  hold.unlock();
  // The frame taken before this one is given back: the decoder may go on.
  changed_.notify_all();
  return ReadStatus::Frame;
}
