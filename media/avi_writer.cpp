#include "media/avi_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <system_error>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/rational.h>
#include <libswscale/swscale.h>
}

#include "media/avi_repair.h"
#include "media/image_file.h"
#include "media/rgb_to_yuv.h"

namespace {

struct CodecOffer {
  const char* name;     // as given to ImageFileSetCompression
  const char* label;    // as shown in the dialog
  const char* encoder;  // FFmpeg encoder name
  AVPixelFormat pixelFormat;
  bool lossy;  // uses the data rate
};

// Encoders that work for 320x240 AVI. Pixel formats are set here because
// left alone some encoders pick ones few players handle (libx264: yuv444p);
// MJPEG wants full-range yuvj420p; AVI's uncompressed layout is BGR.
constexpr CodecOffer kOffers[] = {
    {"RAW", "Uncompressed RGB", "rawvideo", AV_PIX_FMT_BGR24, false},
    {"MJPEG", "Motion JPEG", "mjpeg", AV_PIX_FMT_YUVJ420P, true},
    {"FFV1", "FFV1 (lossless)", "ffv1", AV_PIX_FMT_BGR0, false},
    {"HUFFYUV", "HuffYUV (lossless)", "huffyuv", AV_PIX_FMT_RGB24, false},
    {"MPEG4", "MPEG-4 Visual", "mpeg4", AV_PIX_FMT_YUV420P, true},
    {"H264", "H.264 (x264)", "libx264", AV_PIX_FMT_YUV420P, true},
};

// Indexes into kOffers of the encoders this FFmpeg build has.
std::vector<int> Available() {
  std::vector<int> offers;
  for (int index = 0; index < static_cast<int>(std::size(kOffers)); ++index) {
    if (avcodec_find_encoder_by_name(kOffers[index].encoder)) offers.push_back(index);
  }
  return offers;
}

int FromAvError(int code, int fallback) {
  return code == AVERROR(ENOMEM) ? kImageErrMemory : fallback;
}

// The errno an FFmpeg error code carries, or 0 for FFmpeg's own codes.
int SystemError(int avError) {
  const int error = AVUNERROR(avError);
  return avError < 0 && error > 0 && error < 4096 ? error : 0;
}

// Small writes are collected; each packet is flushed by the muxer, so the
// file on disk always ends at a chunk the repair can find.
constexpr int kIoBufferBytes = 1 << 16;

}  // namespace

void AviWriter::FormatFreer::operator()(AVFormatContext* context) const {
  avformat_free_context(context);  // the I/O context is ours: not closed here
}
void AviWriter::IoFreer::operator()(AVIOContext* context) const {
  av_freep(&context->buffer);
  avio_context_free(&context);
}

void AviWriter::Descriptor::Reset(int fd) {
  Close();
  fd_ = fd;
}

int AviWriter::Descriptor::Close() {
  if (fd_ < 0) return 0;
  // Linux frees the descriptor even when close reports an error: no retry.
  const int result = close(fd_);
  fd_ = -1;
  return result == 0 ? 0 : errno;
}

std::vector<std::string> AviWriter::OfferedLabels() {
  std::vector<std::string> labels;
  for (int offer : Available())
    labels.push_back(kOffers[offer].label);
  return labels;
}

int AviWriter::Create(const char* path, std::unique_ptr<AviWriter>* writer) {
  if (!path || !*path) return kImageErrOpen;
  auto created = std::make_unique<AviWriter>();
  created->path_ = path;
  AVFormatContext* raw = nullptr;
  const int result = avformat_alloc_output_context2(&raw, nullptr, "avi", nullptr);
  if (result < 0 || !raw) return FromAvError(result, kImageErrFormat);
  created->format_.reset(raw);
  const int opened = created->OpenFile();
  if (opened != kImageErrNone) return opened;
  *writer = std::move(created);
  return kImageErrNone;
}

int AviWriter::OpenFile() {
  // O_NONBLOCK: a FIFO nobody reads fails (ENXIO) instead of hanging here.
  const int flags = O_WRONLY | O_CLOEXEC | O_NONBLOCK;
  int fd = -1;
  for (int attempt = 0; attempt < 3; ++attempt) {
    fd = open(path_.c_str(), flags | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
      created_ = true;
      break;
    }
    if (errno != EEXIST) break;
    fd = open(path_.c_str(), flags);
    if (fd >= 0 || errno != ENOENT) break;  // else removed in between: create it
  }
  if (fd < 0) return errno == ENOMEM ? kImageErrMemory : kImageErrOpen;
  fd_.Reset(fd);
  struct stat status {};
  if (fstat(fd, &status) != 0) return kImageErrOpen;
  regular_ = S_ISREG(status.st_mode);
  device_ = status.st_dev;
  inode_ = status.st_ino;
  if (regular_) {
    // The repair reads the file back: the same file, open for both. A
    // write-only file keeps the first descriptor and goes unrepaired.
    const int both = open(path_.c_str(), O_RDWR | O_CLOEXEC);
    struct stat again {};
    if (both >= 0 && fstat(both, &again) == 0 && again.st_dev == status.st_dev &&
        again.st_ino == status.st_ino) {
      fd_.Reset(both);
    } else if (both >= 0) {
      close(both);
    }
  }
  const int current = fcntl(fd_.get(), F_GETFL);
  if (current != -1) fcntl(fd_.get(), F_SETFL, current & ~O_NONBLOCK);
  return kImageErrNone;
}

AviWriter::~AviWriter() {
  if (state_ == State::Writing) Finish();
  if (state_ == State::Created) Discard(kImageErrState);
}

void AviWriter::ReleaseLibraries() {
  scaler_.reset();
  frame_.reset();
  packet_.reset();
  encoder_.reset();
  format_.reset();
  io_.reset();
}

void AviWriter::RemoveIfCreatedHere() {
  if (!created_ || !regular_) return;
  // Only while the descriptor is open can its inode not belong to another
  // file that took the name.
  struct stat now {};
  if (lstat(path_.c_str(), &now) == 0 && S_ISREG(now.st_mode) && now.st_dev == device_ &&
      now.st_ino == inode_) {
    unlink(path_.c_str());
  }
}

void AviWriter::NoteFailure(int error, int avError) {
  if (!osError_) osError_ = SystemError(avError);
  state_ = State::Failed;
  error_ = error;
  errorText_ = osError_ ? std::generic_category().message(osError_) : std::string();
}

int AviWriter::Discard(int error, int avError) {
  ReleaseLibraries();
  RemoveIfCreatedHere();
  fd_.Close();
  NoteFailure(error, avError);
  return error;
}

int AviWriter::Stop(int error, int avError) {
  // A failure outside the file (encoder, memory) leaves the muxer's buffer
  // unwritten: it holds complete chunks, which belong in the file.
  if (io_ && io_->error >= 0) avio_flush(io_.get());
  ReleaseLibraries();  // no trailer: the repair writes what belongs there
  if (regular_) {
    AviRepairReport report;
    RepairAviFile(fd_.get(), &report);
    if (!osError_) osError_ = report.osError;
  }
  const int closed = fd_.Close();
  if (!osError_) osError_ = closed;
  NoteFailure(error, avError);
  return error;
}

int AviWriter::WritePacket(void* opaque, uint8_t* data, int size) {
  auto* writer = static_cast<AviWriter*>(opaque);
  int left = size;
  while (left > 0) {
    const ssize_t done = write(writer->fd_.get(), data, static_cast<size_t>(left));
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      // Past a file-size limit (SIGXFSZ ignored) EFBIG, on a full disk ENOSPC.
      const int error = done < 0 ? errno : EIO;
      if (!writer->osError_) writer->osError_ = error;
      return AVERROR(error);
    }
    data += done;
    left -= static_cast<int>(done);
  }
  return size;
}

int64_t AviWriter::Seek(void* opaque, int64_t offset, int whence) {
  auto* writer = static_cast<AviWriter*>(opaque);
  if (whence & AVSEEK_SIZE) {
    struct stat status {};
    if (fstat(writer->fd_.get(), &status) != 0) return AVERROR(errno);
    return status.st_size;
  }
  const off_t position = lseek(writer->fd_.get(), offset, whence & ~AVSEEK_FORCE);
  if (position < 0) {
    if (!writer->osError_) writer->osError_ = errno;
    return AVERROR(errno);
  }
  return position;
}

int AviWriter::WriteInfo(int width, int height, int colorMode, int dataType) {
  if (state_ != State::Created) return kImageErrState;
  if (width <= 0 || height <= 0 || colorMode != kImageColorRgb || dataType != kImageDataByte) {
    return Discard(kImageErrFormat);
  }
  if (!(fps_ > 0.0f)) return Discard(kImageErrFormat);
  width_ = width;
  height_ = height;
  int offer = -1;
  int result = ChooseCodec(&offer);
  if (result == kImageErrNone) result = OpenEncoder(offer, width, height);
  // Until here the file is untouched.
  if (result == kImageErrNone) result = StartFile();
  if (result != kImageErrNone) return Discard(result);
  state_ = State::Writing;
  return kImageErrNone;
}

int AviWriter::ChooseCodec(int* offer) {
  const std::vector<int> offers = Available();
  if (compression_ == "CUSTOM") {
    if (!chooser_) return kImageErrFormat;
    CompressionSettings settings;
    settings.kbitPerSecond = kbitPerSecond_;
    settings.keyFrameInterval = keyFrameInterval_;
    if (!chooser_(OfferedLabels(), &settings)) return kImageErrCancelled;
    *offer = offers.at(settings.codec);
    kbitPerSecond_ = settings.kbitPerSecond;
    keyFrameInterval_ = settings.keyFrameInterval;
    return kImageErrNone;
  }
  for (int each : offers) {
    if (compression_ == kOffers[each].name) *offer = each;
  }
  return *offer >= 0 ? kImageErrNone : kImageErrFormat;
}

int AviWriter::OpenEncoder(int offer, int width, int height) {
  const CodecOffer& chosen = kOffers[offer];
  const AVCodec* codec = avcodec_find_encoder_by_name(chosen.encoder);
  if (!codec) return kImageErrFormat;

  const AVRational rate = av_d2q(fps_, 1000000);
  encoder_.reset(avcodec_alloc_context3(codec));
  if (!encoder_) return kImageErrMemory;
  encoder_->width = width;
  encoder_->height = height;
  encoder_->pix_fmt = chosen.pixelFormat;
  encoder_->time_base = av_inv_q(rate);
  encoder_->framerate = rate;
  encoder_->gop_size = keyFrameInterval_;
  encoder_->max_b_frames = 0;  // AVI has no reordering of its own: no B-frames
  if (chosen.lossy) encoder_->bit_rate = static_cast<int64_t>(kbitPerSecond_) * 1000;
  if (chosen.pixelFormat == AV_PIX_FMT_YUVJ420P) encoder_->color_range = AVCOL_RANGE_JPEG;
  if (format_->oformat->flags & AVFMT_GLOBALHEADER) {
    encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  }
  if (std::string(chosen.encoder) == "libx264") {
    av_opt_set(encoder_->priv_data, "preset", "veryfast", 0);
  }
  int result = avcodec_open2(encoder_.get(), codec, nullptr);
  if (result < 0) return FromAvError(result, kImageErrFormat);

  frame_.reset(av_frame_alloc());
  packet_.reset(av_packet_alloc());
  if (!frame_ || !packet_) return kImageErrMemory;
  frame_->format = encoder_->pix_fmt;
  frame_->width = width;
  frame_->height = height;
  result = av_frame_get_buffer(frame_.get(), 0);
  if (result < 0) return FromAvError(result, kImageErrMemory);
  // The lossy codecs take 4:2:0 (yuvj420p: in full range), converted by
  // our own code (rgb_to_yuv.h); the others a reordering of RGB, which the
  // scaler does as a plain copy.
  yuv420_ = encoder_->pix_fmt == AV_PIX_FMT_YUV420P || encoder_->pix_fmt == AV_PIX_FMT_YUVJ420P;
  fullRange_ = encoder_->pix_fmt == AV_PIX_FMT_YUVJ420P;
  if (!yuv420_) {
    scaler_.reset(sws_getContext(width, height, AV_PIX_FMT_RGB24, width, height, encoder_->pix_fmt,
                                 SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!scaler_) return kImageErrFormat;
  }
  return kImageErrNone;
}

int AviWriter::StartFile() {
  if (regular_ && ftruncate(fd_.get(), 0) != 0) {
    osError_ = errno;
    return kImageErrAccess;
  }
  // A FIFO or socket cannot seek: the muxer then writes a stream with no
  // index and no patched sizes.
  const bool seekable = lseek(fd_.get(), 0, SEEK_CUR) >= 0;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
  if (!buffer) return kImageErrMemory;
  io_.reset(avio_alloc_context(buffer, kIoBufferBytes, 1, this, nullptr, WritePacket,
                               seekable ? Seek : nullptr));
  if (!io_) {
    av_free(buffer);
    return kImageErrMemory;
  }
  format_->pb = io_.get();
  format_->flags |= AVFMT_FLAG_CUSTOM_IO;

  AVStream* stream = avformat_new_stream(format_.get(), nullptr);
  if (!stream) return kImageErrMemory;
  streamIndex_ = stream->index;
  stream->time_base = encoder_->time_base;
  stream->avg_frame_rate = encoder_->framerate;
  stream->r_frame_rate = encoder_->framerate;
  int result = avcodec_parameters_from_context(stream->codecpar, encoder_.get());
  if (result < 0) return FromAvError(result, kImageErrFormat);
  result = avformat_write_header(format_.get(), nullptr);
  if (result >= 0) {
    // On disk now, so that a full disk fails the info, not the first frame.
    avio_flush(io_.get());
    result = io_->error;
  }
  if (result < 0) {
    if (!osError_) osError_ = SystemError(result);
    return FromAvError(result, kImageErrAccess);
  }
  return kImageErrNone;
}

int AviWriter::WriteFrame(const void* rgbBottomUp) {
  if (state_ == State::Failed) return error_;
  if (state_ != State::Writing) return kImageErrState;
  if (!rgbBottomUp) return kImageErrFormat;
  int result = av_frame_make_writable(frame_.get());
  if (result < 0) return Stop(FromAvError(result, kImageErrMemory), result);
  if (yuv420_) {
    RgbToYuv420(static_cast<const uint8_t*>(rgbBottomUp), width_, height_, fullRange_, frame_->data,
                frame_->linesize);
  } else {
    // The buffer is bottom row first: start at its last row and step
    // backwards, so the scaler flips it to the top-down order encoders expect.
    const int rowBytes = width_ * 3;
    const uint8_t* source[1] = {static_cast<const uint8_t*>(rgbBottomUp) +
                                static_cast<size_t>(height_ - 1) * rowBytes};
    const int sourceStride[1] = {-rowBytes};
    sws_scale(scaler_.get(), source, sourceStride, 0, height_, frame_->data, frame_->linesize);
  }
  frame_->pts = nextPts_++;
  result = avcodec_send_frame(encoder_.get(), frame_.get());
  if (result < 0) return Stop(FromAvError(result, kImageErrAccess), result);
  result = Drain(false);
  return result < 0 ? Stop(FromAvError(result, kImageErrAccess), result) : kImageErrNone;
}

// Returns 0 or an FFmpeg error code.
int AviWriter::Drain(bool flushing) {
  for (;;) {
    int result = avcodec_receive_packet(encoder_.get(), packet_.get());
    if (result == AVERROR(EAGAIN) && !flushing) return 0;
    if (result == AVERROR_EOF) return 0;
    if (result < 0) return result;
    const AVStream* stream = format_->streams[streamIndex_];
    av_packet_rescale_ts(packet_.get(), encoder_->time_base, stream->time_base);
    packet_->stream_index = streamIndex_;
    result = av_interleaved_write_frame(format_.get(), packet_.get());  // takes the payload
    if (result < 0) return result;
  }
}

int AviWriter::Finish() {
  if (state_ == State::Finished) return kImageErrNone;
  if (state_ == State::Failed) return error_;
  if (state_ != State::Writing) return Discard(kImageErrState);  // never got its info
  int result = avcodec_send_frame(encoder_.get(), nullptr);      // flush
  if (result >= 0) result = Drain(true);
  if (result >= 0) result = av_write_trailer(format_.get());
  if (result >= 0) {
    avio_flush(io_.get());
    result = io_->error;
  }
  if (result < 0) return Stop(FromAvError(result, kImageErrAccess), result);
  ReleaseLibraries();
  const int closed = fd_.Close();
  if (closed != 0) {
    osError_ = closed;
    NoteFailure(kImageErrAccess, 0);
    return kImageErrAccess;
  }
  state_ = State::Finished;
  return kImageErrNone;
}
