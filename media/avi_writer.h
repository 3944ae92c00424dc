// Writes one video stream to an AVI file with FFmpeg (internal to the imaging
// adapter). Frames come in as packed RGB, bottom row first.
//
// The file is the user's: an existing one is only truncated once the codec
// is chosen and the encoder opened, only a file this writer created is ever
// removed (and only a regular one), and a recording that fails part way
// (disk full, file-size limit, I/O error) keeps its complete frames in a
// file that plays (see avi_repair.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "media/ffmpeg_handles.h"
#include "media/image_file.h"

struct AVFormatContext;
struct AVIOContext;

class AviWriter {
 public:
  // Opens `path` for writing without truncating it (creating it if absent),
  // so a bad path fails here; returns an image error code.
  static int Create(const char* path, std::unique_ptr<AviWriter>* writer);
  AviWriter() = default;  // closed; use Create
  // Finishes a recording in progress; a file created here that never got
  // its info is removed.
  ~AviWriter();
  AviWriter(const AviWriter&) = delete;
  AviWriter& operator=(const AviWriter&) = delete;

  // The labels in the codec dialog of the encoders this FFmpeg build has.
  static std::vector<std::string> OfferedLabels();

  void SetCompression(const std::string& name) { compression_ = name; }
  void SetCompressionChooser(CompressionChooser chooser) { chooser_ = chooser; }
  void SetFramesPerSecond(float fps) { fps_ = fps; }
  void SetDataRate(int kbitPerSecond) { kbitPerSecond_ = kbitPerSecond; }
  void SetKeyFrameInterval(int frames) { keyFrameInterval_ = frames; }

  // Chooses the codec (the chooser for "CUSTOM"), then truncates the file and
  // writes its header. Any failure closes the file; one created here is
  // removed, an existing one is left as it was if the failure came before
  // the truncation.
  int WriteInfo(int width, int height, int colorMode, int dataType);
  // A failure stops the recording at once: the file is cut back to its last
  // complete frame, given its index and closed, and this and every later
  // call return the failure's code (kImageErrAccess, kImageErrMemory).
  int WriteFrame(const void* rgbBottomUp);
  // Flushes the encoder, writes the trailer and closes the file; a failure
  // here keeps the complete frames as WriteFrame's does.
  int Finish();
  // The operating system's reason for the failure that stopped the file
  // ("No space left on device"), or "" if there is none.
  const std::string& ErrorText() const { return errorText_; }

 private:
  struct FormatFreer {
    void operator()(AVFormatContext* context) const;
  };
  struct IoFreer {
    void operator()(AVIOContext* context) const;
  };
  // The file's descriptor, closed on destruction.
  class Descriptor {
   public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { Close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void Reset(int fd);
    // Closes now; returns errno of a failed close, else 0.
    int Close();

   private:
    int fd_ = -1;
  };

  int OpenFile();
  // `offer` indexes the writer's table of codecs.
  int ChooseCodec(int* offer);
  int OpenEncoder(int offer, int width, int height);
  int StartFile();
  int Drain(bool flushing);
  void ReleaseLibraries();
  void RemoveIfCreatedHere();
  // Before any frame: closes the file, removes it if created here; returns
  // `error`, which later calls report.
  int Discard(int error, int avError = 0);
  // After the header: closes the file with its complete frames playable;
  // returns `error`, which later calls report.
  int Stop(int error, int avError = 0);
  void NoteFailure(int error, int avError);

  static int WritePacket(void* opaque, uint8_t* data, int size);
  static int64_t Seek(void* opaque, int64_t offset, int whence);

  std::string path_;
  Descriptor fd_;
  bool created_ = false;  // this writer made the file
  bool regular_ = false;  // a regular file (not a device, FIFO or socket)
  unsigned long long device_ = 0;
  unsigned long long inode_ = 0;

  std::string compression_ = "RAW";
  CompressionChooser chooser_ = nullptr;  // asked for "CUSTOM"
  float fps_ = 15.0f;
  int kbitPerSecond_ = 2000;
  int keyFrameInterval_ = 15;
  enum class State { Created, Writing, Finished, Failed } state_ = State::Created;
  int width_ = 0;
  int height_ = 0;
  long long nextPts_ = 0;
  std::unique_ptr<AVIOContext, IoFreer> io_;  // outlives format_, which writes through it
  std::unique_ptr<AVFormatContext, FormatFreer> format_;
  CodecHandle encoder_;
  FrameHandle frame_;
  PacketHandle packet_;
  SwsHandle scaler_;     // RGB reorderings only
  bool yuv420_ = false;  // 4:2:0 by RgbToYuv420
  bool fullRange_ = false;
  int streamIndex_ = 0;
  int error_ = 0;
  int osError_ = 0;  // errno of the first failed system call on the file
  std::string errorText_;
};
