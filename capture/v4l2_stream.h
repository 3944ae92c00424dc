// Streaming capture from an open camera in the format it is set to: four
// memory-mapped buffers cycled by a capture thread, which keeps the newest
// frame as packed RGB, bottom row first.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/v4l2_pixel_conversion.h"

class V4l2Device;

class V4l2Stream {
 public:
  // Requests, maps and queues the buffers, switches streaming on and starts
  // the capture thread; nullptr, with the reason in `error`, on failure.
  static std::unique_ptr<V4l2Stream> Start(V4l2Device& device, const V4l2FrameLayout& layout,
                                           std::string* error);
  V4l2Stream(V4l2Device& device, const V4l2FrameLayout& layout);
  // Ends the thread, switches streaming off, unmaps and frees the buffers.
  ~V4l2Stream();
  V4l2Stream(const V4l2Stream&) = delete;
  V4l2Stream& operator=(const V4l2Stream&) = delete;

  // Waits up to timeoutMs (-1: no limit) for a frame newer than the last one
  // returned and copies it. False on timeout, and at once when the stream
  // has ended (the device failed or went away).
  bool Grab(uint8_t* rgb, int timeoutMs);
  // Why the stream ended on its own ("" while it runs, or stopped); taken
  // once.
  std::string TakeFailure();

 private:
  class Mapping;

  bool Begin(std::string* error);
  void Run();
  void Publish();
  // Ends the stream for good; `what` failed with errno (nullptr: stopped).
  void End(const char* what);

  V4l2Device& device_;
  V4l2FrameConverter converter_;  // capture thread only
  std::vector<std::unique_ptr<Mapping>> buffers_;
  bool requested_ = false;
  bool streaming_ = false;
  std::thread thread_;
  std::atomic<bool> stopping_{false};

  std::mutex frameMutex_;
  std::condition_variable frameReady_;
  std::vector<uint8_t> working_;  // capture thread only
  std::vector<uint8_t> latest_;   // guarded by frameMutex_, as are the next three
  uint64_t sequence_ = 0;
  uint64_t lastGrabbed_ = 0;
  bool ended_ = false;
  std::string failure_;
};
