// Writes one video stream to an AVI file with FFmpeg (internal to the imaging
// adapter). Frames come in as packed RGB, bottom row first.
#pragma once

#include <memory>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

class AviWriter {
 public:
  // Creates the file now (so a bad path fails here); returns an image error code.
  static int Create(const char* path, std::unique_ptr<AviWriter>* writer);
  AviWriter() = default;  // closed; use Create
  ~AviWriter();           // an unfinished file is removed
  AviWriter(const AviWriter&) = delete;
  AviWriter& operator=(const AviWriter&) = delete;

  // The labels in the codec dialog of the encoders this FFmpeg build has.
  static std::vector<std::string> OfferedLabels();

  void SetCompression(const std::string& name) { compression_ = name; }
  void SetFramesPerSecond(float fps) { fps_ = fps; }
  void SetDataRate(int kbitPerSecond) { kbitPerSecond_ = kbitPerSecond; }
  void SetKeyFrameInterval(int frames) { keyFrameInterval_ = frames; }

  int WriteInfo(int width, int height, int colorMode, int dataType);
  int WriteFrame(const void* rgbBottomUp);
  // Flushes the encoder, writes the trailer and closes the file.
  int Finish();

 private:
  struct FormatFreer {
    void operator()(AVFormatContext* context) const;
  };
  struct CodecFreer {
    void operator()(AVCodecContext* context) const;
  };
  struct FrameFreer {
    void operator()(AVFrame* frame) const;
  };
  struct PacketFreer {
    void operator()(AVPacket* packet) const;
  };
  struct SwsFreer {
    void operator()(SwsContext* context) const;
  };

  int OpenEncoder(int width, int height);
  int Drain(bool flushing);
  // Closes and removes the file after a failure; returns `error`, which
  // later calls report.
  int Fail(int error);

  std::string path_;
  std::string compression_ = "RAW";
  float fps_ = 15.0f;
  int kbitPerSecond_ = 2000;
  int keyFrameInterval_ = 15;
  enum class State { Created, Writing, Finished, Failed } state_ = State::Created;
  int width_ = 0;
  int height_ = 0;
  long long nextPts_ = 0;
  std::unique_ptr<AVFormatContext, FormatFreer> format_;
  std::unique_ptr<AVCodecContext, CodecFreer> encoder_;
  std::unique_ptr<AVFrame, FrameFreer> frame_;
  std::unique_ptr<AVPacket, PacketFreer> packet_;
  std::unique_ptr<SwsContext, SwsFreer> scaler_;
  int streamIndex_ = 0;
  int error_ = 0;
};
