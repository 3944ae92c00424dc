/*
 * Stores ready-made JPEG frames in an AVI through libavformat, without encoding anything. Create
 * sets up the container, its one video stream and the header, and hands out a writer only when all
 * of that worked. WriteFrame then stamps each frame with a running count, and Finish writes the
 * index and closes the file. The headerWritten and finished flags keep frames between those two
 * steps.
 */
#include "media/mjpeg_avi.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

#include "media/ffmpeg_handles.h"

// Owns the libavformat state, so any early return in Create cleans up by destroying the writer.
// The file is closed first, because freeing the context does not close it. The stream belongs to
// the context and is not freed separately.
struct MjpegAviWriter::Muxer {
  AVFormatContext* format = nullptr;
  AVStream* stream = nullptr;
  bool headerWritten = false;
  bool finished = false;
  ~Muxer() {
    if (!format) return;
    if (format->pb) avio_closep(&format->pb);
    avformat_free_context(format);
  }
};

MjpegAviWriter::MjpegAviWriter() : muxer_(std::make_unique<Muxer>()) {}
MjpegAviWriter::~MjpegAviWriter() = default;

// Returns false in every case, so a caller can report and leave in one statement.
bool MjpegAviWriter::Fail(const std::string& what, int avError, std::string* error) {
  if (error) {
    char reason[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(avError, reason, sizeof reason);
    *error = path_ + ": " + what + ": " + reason;
  }
  return false;
}

bool MjpegAviWriter::Create(const std::string& path, int width, int height, int framesPerSecond,
                            std::unique_ptr<MjpegAviWriter>* writer, std::string* error) {
  auto made = std::make_unique<MjpegAviWriter>();
  made->path_ = path;
  if (width <= 0 || height <= 0 || framesPerSecond <= 0) {
    if (error) *error = path + ": bad frame size or rate";
    return false;
  }
  Muxer& m = *made->muxer_;
  // Naming "avi" outright means the path's extension does not choose the container, so temporary
  // names work.
  int result = avformat_alloc_output_context2(&m.format, nullptr, "avi", path.c_str());
  if (result < 0 || !m.format) return made->Fail("cannot make an AVI", result, error);
  m.stream = avformat_new_stream(m.format, nullptr);
  if (!m.stream) return made->Fail("cannot add a stream", AVERROR(ENOMEM), error);
  AVCodecParameters* parameters = m.stream->codecpar;
  parameters->codec_type = AVMEDIA_TYPE_VIDEO;
  parameters->codec_id = AV_CODEC_ID_MJPEG;
  parameters->codec_tag = MKTAG('M', 'J', 'P', 'G');
  parameters->width = width;
  parameters->height = height;
  // Full-range 4:2:0, which is what EncodeJpeg produces with its default settings. No encoder is
  // opened here, so these parameters must describe the incoming frames.
  parameters->format = AV_PIX_FMT_YUVJ420P;
  m.stream->time_base = AVRational{1, framesPerSecond};
  m.stream->avg_frame_rate = AVRational{framesPerSecond, 1};
  m.stream->r_frame_rate = AVRational{framesPerSecond, 1};
  result = avio_open(&m.format->pb, path.c_str(), AVIO_FLAG_WRITE);
  if (result < 0) return made->Fail("cannot create", result, error);
  // Needs the stream parameters and the open file from above. The muxer may replace the stream's
  // time base here.
  result = avformat_write_header(m.format, nullptr);
  if (result < 0) return made->Fail("cannot write the header", result, error);
  m.headerWritten = true;
  *writer = std::move(made);
  return true;
}

bool MjpegAviWriter::WriteFrame(const std::vector<uint8_t>& jpeg, std::string* error) {
  Muxer& m = *muxer_;
  if (!m.headerWritten || m.finished) {
    if (error) *error = path_ + ": frame after the end";
    return false;
  }
  PacketHandle packet(av_packet_alloc());
  if (!packet || av_new_packet(packet.get(), static_cast<int>(jpeg.size())) < 0) {
    return Fail("cannot hold a frame", AVERROR(ENOMEM), error);
  }
  std::memcpy(packet->data, jpeg.data(), jpeg.size());
  packet->stream_index = m.stream->index;
  // Each JPEG decodes on its own, so every frame is a key frame.
  packet->flags |= AV_PKT_FLAG_KEY;
  // Packet times count frames; the muxer's stream time base may differ.
  packet->pts = packet->dts =
      av_rescale_q(nextPts_, AVRational{1, m.stream->avg_frame_rate.num}, m.stream->time_base);
  // One frame in the stream's units: at 25 frames a second with a time base of 1/50 the duration
  // is 2, and frame 3 starts at 6.
  packet->duration =
      av_rescale_q(1, AVRational{1, m.stream->avg_frame_rate.num}, m.stream->time_base);
  // Counted before the write, so a frame that fails still uses up its time slot.
  ++nextPts_;
  const int result = av_write_frame(m.format, packet.get());
  if (result < 0) return Fail("cannot write a frame", result, error);
  return true;
}

bool MjpegAviWriter::Finish(std::string* error) {
  Muxer& m = *muxer_;
  // A second call, or one on a writer that was never opened, does nothing and succeeds.
  if (!m.headerWritten || m.finished) return true;
  // Set before the trailer is tried, so a failed finish is not repeated and later frames are
  // refused.
  m.finished = true;
  int result = av_write_trailer(m.format);
  if (result < 0) return Fail("cannot write the index", result, error);
  // Closing flushes buffered bytes, so a write error can first show up here. It also nulls pb,
  // which keeps ~Muxer from closing it again.
  result = avio_closep(&m.format->pb);
  if (result < 0) return Fail("cannot close", result, error);
  return true;
}
