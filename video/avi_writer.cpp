/*
 * Writes bottom-up RGB pictures to an AVI file through FFmpeg. Create opens the file, WriteInfo
 * sets up the encoder and writes the header, WriteFrame is called once per picture, and Finish
 * flushes the encoder and completes the file. Each picture passes through the scaler, which flips
 * and converts it, then the encoder, and Drain hands the resulting packets to the muxer. state_
 * enforces this order, and a failure after set-up goes through Fail, which deletes the partial
 * file and keeps the error for later WriteFrame and Finish calls.
 */
#include "video/avi_writer.h"

#include <cerrno>
#include <cstdio>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libavutil/rational.h>
#include <libswscale/swscale.h>
}

#include "video/compression_dialog.h"
#include "video/image_file.h"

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

// FFmpeg builds differ in the encoders they include, so the table is filtered at run time. Table
// order is kept, and the pointers stay valid because kOffers is static.
std::vector<const CodecOffer*> Available() {
  std::vector<const CodecOffer*> offers;
  for (const CodecOffer& offer : kOffers) {
    if (avcodec_find_encoder_by_name(offer.encoder)) offers.push_back(&offer);
  }
  return offers;
}

// Only running out of memory keeps its own meaning; any other FFmpeg error becomes the fallback,
// which tells the caller which stage failed.
int FromAvError(int code, int fallback) {
  return code == AVERROR(ENOMEM) ? kImageErrMemory : fallback;
}

}  // namespace

void AviWriter::FormatFreer::operator()(AVFormatContext* context) const {
  // avformat_free_context does not close the file, so that comes first. After Finish has closed
  // it, pb is null and this step is skipped.
  if (context->pb) avio_closep(&context->pb);
  avformat_free_context(context);
}
void AviWriter::CodecFreer::operator()(AVCodecContext* context) const {
  avcodec_free_context(&context);
}
void AviWriter::FrameFreer::operator()(AVFrame* frame) const {
  av_frame_free(&frame);
}
void AviWriter::PacketFreer::operator()(AVPacket* packet) const {
  av_packet_free(&packet);
}
void AviWriter::SwsFreer::operator()(SwsContext* context) const {
  sws_freeContext(context);
}

// A label's position is the codec index the dialog gives back, so the order must match the list
// OpenEncoder indexes.
std::vector<std::string> AviWriter::OfferedLabels() {
  std::vector<std::string> labels;
  for (const CodecOffer* offer : Available())
    labels.push_back(offer->label);
  return labels;
}

// *writer is set only on success; on failure the caller's pointer is left as it was.
int AviWriter::Create(const char* path, std::unique_ptr<AviWriter>* writer) {
  if (!path || !*path) return kImageErrOpen;
  auto created = std::make_unique<AviWriter>();
  created->path_ = path;
  AVFormatContext* raw = nullptr;
  int result = avformat_alloc_output_context2(&raw, nullptr, "avi", path);
  if (result < 0 || !raw) return FromAvError(result, kImageErrFormat);
  created->format_.reset(raw);
  result = avio_open(&created->format_->pb, path, AVIO_FLAG_WRITE);
  if (result < 0) {
    // With format_ empty, a Fail call from the destructor sees no file of its own and does not
    // delete whatever already stands at the path.
    created->format_.reset();
    return FromAvError(result, kImageErrOpen);
  }
  *writer = std::move(created);
  return kImageErrNone;
}

// A writer dropped before Finish deletes its file, since an AVI without its trailer is incomplete.
AviWriter::~AviWriter() {
  if (state_ == State::Created || state_ == State::Writing) Fail(kImageErrState);
}

int AviWriter::Fail(int error) {
  // Noted before the resets, because format_ also tells whether this writer has a file to delete.
  // The file is closed before removal, as some systems refuse to delete an open one.
  bool hadFile = format_ != nullptr;
  scaler_.reset();
  frame_.reset();
  packet_.reset();
  encoder_.reset();
  format_.reset();  // closes the file
  if (hadFile) std::remove(path_.c_str());
  state_ = State::Failed;
  error_ = error;
  return error;
}

int AviWriter::WriteInfo(int width, int height, int colorMode, int dataType) {
  // A call in the wrong state is refused without Fail, so a repeated WriteInfo does not destroy a
  // recording in progress.
  if (state_ != State::Created) return kImageErrState;
  if (width <= 0 || height <= 0 || colorMode != kImageColorRgb || dataType != kImageDataByte) {
    return Fail(kImageErrFormat);
  }
  // The negated test also rejects NaN.
  if (!(fps_ > 0.0f)) return Fail(kImageErrFormat);
  width_ = width;
  height_ = height;
  int result = OpenEncoder(width, height);
  if (result != kImageErrNone) return Fail(result);
  state_ = State::Writing;
  return kImageErrNone;
}

// Returns at the first error and leaves half-built objects in the members; WriteInfo passes the
// error to Fail, which releases them.
int AviWriter::OpenEncoder(int width, int height) {
  std::vector<const CodecOffer*> offers = Available();
  const CodecOffer* chosen = nullptr;
  if (compression_ == "CUSTOM") {
    CompressionSettings settings;
    settings.kbitPerSecond = kbitPerSecond_;
    settings.keyFrameInterval = keyFrameInterval_;
    if (!ChooseCompression(OfferedLabels(), &settings)) return kImageErrCancelled;
    // The index counts available offers, not rows of kOffers. at() throws if it is out of range.
    chosen = offers.at(settings.codec);
    kbitPerSecond_ = settings.kbitPerSecond;
    keyFrameInterval_ = settings.keyFrameInterval;
  } else {
    for (const CodecOffer* offer : offers) {
      if (compression_ == offer->name) chosen = offer;
    }
  }
  if (!chosen) return kImageErrFormat;
  const AVCodec* codec = avcodec_find_encoder_by_name(chosen->encoder);
  if (!codec) return kImageErrFormat;

  // The time base is the inverse of the frame rate, so one tick is one frame: 25 fps gives 25/1
  // and a time base of 1/25.
  AVRational rate = av_d2q(fps_, 1000000);
  encoder_.reset(avcodec_alloc_context3(codec));
  if (!encoder_) return kImageErrMemory;
  encoder_->width = width;
  encoder_->height = height;
  encoder_->pix_fmt = chosen->pixelFormat;
  encoder_->time_base = av_inv_q(rate);
  encoder_->framerate = rate;
  encoder_->gop_size = keyFrameInterval_;
  encoder_->max_b_frames = 0;  // AVI has no reordering of its own: no B-frames
  if (chosen->lossy) encoder_->bit_rate = static_cast<int64_t>(kbitPerSecond_) * 1000;
  if (chosen->pixelFormat == AV_PIX_FMT_YUVJ420P) encoder_->color_range = AVCOL_RANGE_JPEG;
  // Such containers keep the codec's headers once in the file header instead of in the packets.
  // The encoder must know this before it is opened.
  if (format_->oformat->flags & AVFMT_GLOBALHEADER) {
    encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  }
  if (std::string(chosen->encoder) == "libx264") {
    av_opt_set(encoder_->priv_data, "preset", "veryfast", 0);
  }
  int result = avcodec_open2(encoder_.get(), codec, nullptr);
  if (result < 0) return FromAvError(result, kImageErrFormat);

  AVStream* stream = avformat_new_stream(format_.get(), nullptr);
  if (!stream) return kImageErrMemory;
  streamIndex_ = stream->index;
  // Only a request: avformat_write_header may choose another time base, which is why Drain
  // rescales each packet.
  stream->time_base = encoder_->time_base;
  stream->avg_frame_rate = rate;
  stream->r_frame_rate = rate;
  result = avcodec_parameters_from_context(stream->codecpar, encoder_.get());
  if (result < 0) return FromAvError(result, kImageErrFormat);
  result = avformat_write_header(format_.get(), nullptr);
  if (result < 0) return FromAvError(result, kImageErrAccess);

  frame_.reset(av_frame_alloc());
  packet_.reset(av_packet_alloc());
  if (!frame_ || !packet_) return kImageErrMemory;
  frame_->format = encoder_->pix_fmt;
  frame_->width = width;
  frame_->height = height;
  // The buffer is sized from the format, width and height, so those must be set first.
  result = av_frame_get_buffer(frame_.get(), 0);
  if (result < 0) return FromAvError(result, kImageErrMemory);
  // yuvj420p is yuv420p in full range: tell the scaler so, rather than
  // through the deprecated format.
  bool fullRange = encoder_->pix_fmt == AV_PIX_FMT_YUVJ420P;
  AVPixelFormat scaledFormat = fullRange ? AV_PIX_FMT_YUV420P : encoder_->pix_fmt;
  scaler_.reset(sws_getContext(width, height, AV_PIX_FMT_RGB24, width, height, scaledFormat,
                               SWS_BICUBIC, nullptr, nullptr, nullptr));
  if (!scaler_) return kImageErrFormat;
  if (fullRange) {
    const int* coefficients = sws_getCoefficients(SWS_CS_DEFAULT);
    // The two ones mark source and target as full range, so values are not squeezed into video
    // range. Brightness 0 and 1 << 16 (1.0 in 16.16 fixed point) leave the picture unchanged.
    sws_setColorspaceDetails(scaler_.get(), coefficients, 1, coefficients, 1, 0, 1 << 16, 1 << 16);
  }
  return kImageErrNone;
}

int AviWriter::WriteFrame(const void* rgbBottomUp) {
  if (state_ == State::Failed) return error_;
  if (state_ != State::Writing) return kImageErrState;
  // A null picture is refused but does not end the recording; the next frame can still be written.
  if (!rgbBottomUp) return kImageErrFormat;
  // The encoder may still hold the previous picture's buffer; this gives the frame a fresh one in
  // that case, so the old picture is not overwritten.
  int result = av_frame_make_writable(frame_.get());
  if (result < 0) return Fail(FromAvError(result, kImageErrMemory));
  // The buffer is bottom row first: start at its last row and step backwards,
  // so the scaler flips it to the top-down order encoders expect.
  const int rowBytes = width_ * 3;
  // Rows must be packed without padding. At 320x240 a row is 960 bytes, so reading starts at byte
  // 229440 and moves back 960 per row.
  const uint8_t* source[1] = {static_cast<const uint8_t*>(rgbBottomUp) +
                              static_cast<size_t>(height_ - 1) * rowBytes};
  const int sourceStride[1] = {-rowBytes};
  sws_scale(scaler_.get(), source, sourceStride, 0, height_, frame_->data, frame_->linesize);
  frame_->pts = nextPts_++;
  result = avcodec_send_frame(encoder_.get(), frame_.get());
  if (result < 0) return Fail(FromAvError(result, kImageErrAccess));
  result = Drain(false);
  return result == kImageErrNone ? result : Fail(result);
}

// One frame may yield no packet or several, so this reads until the encoder has no more. EAGAIN
// then means it wants another frame; while flushing none will come, so the end is AVERROR_EOF and
// EAGAIN counts as an error.
int AviWriter::Drain(bool flushing) {
  for (;;) {
    int result = avcodec_receive_packet(encoder_.get(), packet_.get());
    if (result == AVERROR(EAGAIN) && !flushing) return kImageErrNone;
    if (result == AVERROR_EOF) return kImageErrNone;
    if (result < 0) return FromAvError(result, kImageErrAccess);
    AVStream* stream = format_->streams[streamIndex_];
    // Converts encoder ticks to stream ticks: frame 3 at 1/25 would become 120 in a stream
    // counting in 1/1000.
    av_packet_rescale_ts(packet_.get(), encoder_->time_base, stream->time_base);
    packet_->stream_index = streamIndex_;
    result = av_interleaved_write_frame(format_.get(), packet_.get());  // takes the payload
    if (result < 0) return FromAvError(result, kImageErrAccess);
  }
}

// Calling it again after success does nothing and reports success.
int AviWriter::Finish() {
  if (state_ == State::Finished) return kImageErrNone;
  if (state_ == State::Failed) return error_;
  if (state_ != State::Writing) return Fail(kImageErrState);  // never got its info
  int result = avcodec_send_frame(encoder_.get(), nullptr);   // flush
  if (result < 0) return Fail(FromAvError(result, kImageErrAccess));
  // The delayed packets must be written before the trailer, which closes the stream data.
  result = Drain(true);
  if (result != kImageErrNone) return Fail(result);
  result = av_write_trailer(format_.get());
  if (result < 0) return Fail(FromAvError(result, kImageErrAccess));
  // Closed here rather than by the deleter because closing writes out buffered bytes and can fail,
  // and the deleter would lose that result.
  result = avio_closep(&format_->pb);
  if (result < 0) return Fail(FromAvError(result, kImageErrAccess));
  scaler_.reset();
  frame_.reset();
  packet_.reset();
  encoder_.reset();
  format_.reset();
  state_ = State::Finished;
  return kImageErrNone;
}
