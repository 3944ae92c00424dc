#include "media/frame_reader.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>
#include <utility>

#include "media/ffmpeg_handles.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

namespace fs = std::filesystem;

struct FormatCloser {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};

// Owns an AVDictionary; `get()` hands its address to FFmpeg, which may
// replace or free the dictionary.
class Dictionary {
 public:
  Dictionary() = default;
  ~Dictionary() { av_dict_free(&dict_); }
  Dictionary(const Dictionary&) = delete;
  Dictionary& operator=(const Dictionary&) = delete;
  AVDictionary** get() { return &dict_; }

 private:
  AVDictionary* dict_ = nullptr;
};

// Drops a packet's payload whichever way the loop leaves.
class PacketUnref {
 public:
  explicit PacketUnref(AVPacket* packet) : packet_(packet) {}
  ~PacketUnref() { av_packet_unref(packet_); }
  PacketUnref(const PacketUnref&) = delete;
  PacketUnref& operator=(const PacketUnref&) = delete;

 private:
  AVPacket* packet_;
};

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  if (av_strerror(code, text, sizeof(text)) < 0) return "error " + std::to_string(code);
  return text;
}

void SetError(std::string* error, std::string message) {
  if (error) *error = std::move(message);
}

bool HasImageExtension(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  std::string extension = name.substr(dot + 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == "png" || extension == "jpg" || extension == "jpeg";
}

// swscale wants the deprecated full-range yuvj formats as their plain yuv
// twins with the range given separately; it warns otherwise.
AVPixelFormat PlainYuvFormat(AVPixelFormat format, bool* fullRange) {
  switch (format) {
    case AV_PIX_FMT_YUVJ420P:
      *fullRange = true;
      return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P:
      *fullRange = true;
      return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P:
      *fullRange = true;
      return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P:
      *fullRange = true;
      return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P:
      *fullRange = true;
      return AV_PIX_FMT_YUV411P;
    default:
      return format;
  }
}

bool IsYuv(AVPixelFormat format) {
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
  return desc && desc->nb_components >= 3 &&
         !(desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL));
}

}  // namespace

// One opened media file: demuxer, decoder and converter for its best video
// stream.
class FrameReader::MediaDecoder {
 public:
  explicit MediaDecoder(std::string name) : name_(std::move(name)) {}

  // Messages start with `name`. `probeStreams` reads ahead to fill in stream
  // parameters, which containers need and single images do not.
  static std::unique_ptr<MediaDecoder> Open(const std::string& path, const std::string& name,
                                            bool probeStreams, std::string* error) {
    auto decoder = std::make_unique<MediaDecoder>(name);
    if (!decoder->OpenFile(path, probeStreams, error)) return nullptr;
    return decoder;
  }

  // The stream's frame rate, 0 when the container does not say.
  double FramesPerSecond() const {
    const AVStream* stream = format_->streams[streamIndex_];
    const AVRational rate =
        stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    return rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0.0;
  }

  ReadStatus NextPicture(DecodedPicture* picture, std::string* error) {
    if (failed_) return Fail(lastError_, error);
    for (;;) {
      int ret = avcodec_receive_frame(codec_.get(), frame_.get());
      if (ret == 0) {
        const AVFrame& frame = *frame_;
        if (frame.decode_error_flags != 0 || (frame.flags & AV_FRAME_FLAG_CORRUPT)) {
          av_frame_unref(frame_.get());
          return Fail("cannot decode: corrupt picture", error);
        }
        if (frame.width <= 0 || frame.height <= 0) {
          av_frame_unref(frame_.get());
          return Fail("cannot decode: empty picture", error);
        }
        if (!picture->frame_) picture->frame_.reset(av_frame_alloc());
        if (!picture->frame_) {
          av_frame_unref(frame_.get());
          return Fail("out of memory", error);
        }
        av_frame_unref(picture->frame_.get());
        av_frame_move_ref(picture->frame_.get(), frame_.get());
        return ReadStatus::Frame;
      }
      if (ret == AVERROR_EOF) return ReadStatus::End;
      if (ret != AVERROR(EAGAIN)) return Fail("cannot decode: " + AvError(ret), error);
      if (flushing_) return Fail("cannot decode: decoder stalled at the end", error);

      ret = av_read_frame(format_.get(), packet_.get());
      if (ret == AVERROR_EOF) {
        // An empty packet drains the frames the decoder still holds back.
        flushing_ = true;
        ret = avcodec_send_packet(codec_.get(), nullptr);
        if (ret < 0) return Fail("cannot decode: " + AvError(ret), error);
        continue;
      }
      if (ret < 0) return Fail("cannot read: " + AvError(ret), error);
      const PacketUnref unref(packet_.get());
      if (packet_->stream_index != streamIndex_) continue;
      if (packet_->flags & AV_PKT_FLAG_CORRUPT) return Fail("cannot read: corrupt packet", error);
      ret = avcodec_send_packet(codec_.get(), packet_.get());
      if (ret < 0) return Fail("cannot decode: " + AvError(ret), error);
    }
  }

 private:
  bool OpenFile(const std::string& path, bool probeStreams, std::string* error) {
    Dictionary options;
    // A file name is never an image-sequence pattern ("%03d"), and "file:"
    // keeps a colon in it from reading as a protocol.
    av_dict_set(options.get(), "pattern_type", "none", 0);
    AVFormatContext* rawFormat = nullptr;
    int ret = avformat_open_input(&rawFormat, ("file:" + path).c_str(), nullptr, options.get());
    if (ret < 0) return OpenFailed("cannot open: " + AvError(ret), error);
    format_.reset(rawFormat);

    if (probeStreams) {
      ret = avformat_find_stream_info(format_.get(), nullptr);
      if (ret < 0) return OpenFailed("cannot read: " + AvError(ret), error);
    }

    streamIndex_ = av_find_best_stream(format_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (streamIndex_ < 0) return OpenFailed("no video stream", error);
    const AVCodecParameters* parameters = format_->streams[streamIndex_]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    if (!codec) {
      // An unknown codec is named "none": name the stream's codec tag instead.
      char tag[AV_FOURCC_MAX_STRING_SIZE] = {};
      av_fourcc_make_string(tag, parameters->codec_tag);
      const std::string name = parameters->codec_id != AV_CODEC_ID_NONE
                                   ? avcodec_get_name(parameters->codec_id)
                                   : std::string("codec tag ") + tag;
      return OpenFailed("no decoder for its video (" + name + ")", error);
    }
    for (unsigned i = 0; i < format_->nb_streams; ++i)
      if (static_cast<int>(i) != streamIndex_) format_->streams[i]->discard = AVDISCARD_ALL;

    codec_.reset(avcodec_alloc_context3(codec));
    frame_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
    if (!codec_ || !frame_ || !packet_) return OpenFailed("out of memory", error);
    ret = avcodec_parameters_to_context(codec_.get(), parameters);
    if (ret < 0) return OpenFailed("cannot decode: " + AvError(ret), error);
    // A damaged file must fail, never come out as a partly grey picture:
    // decoders stop on bitstream errors, and frames they flag as corrupt are
    // handed out (not silently dropped, which would shift the frame count) so
    // NextPicture can refuse them.
    codec_->err_recognition |= AV_EF_EXPLODE;
    codec_->flags |= AV_CODEC_FLAG_OUTPUT_CORRUPT;
    ret = avcodec_open2(codec_.get(), codec, nullptr);
    if (ret < 0) return OpenFailed("cannot open decoder: " + AvError(ret), error);
    return true;
  }

  ReadStatus Fail(const std::string& reason, std::string* error) {
    failed_ = true;
    lastError_ = reason;
    SetError(error, name_ + ": " + reason);
    return ReadStatus::Error;
  }

  bool OpenFailed(const std::string& reason, std::string* error) {
    Fail(reason, error);
    return false;
  }

 public:
  // A frame that came out of the decoder but cannot be used fails the video
  // as a decoding error does.
  ReadStatus Failed(const std::string& reason, std::string* error) { return Fail(reason, error); }

 private:
  std::string name_;
  std::unique_ptr<AVFormatContext, FormatCloser> format_;
  CodecHandle codec_;
  FrameHandle frame_;
  PacketHandle packet_;
  int streamIndex_ = -1;
  bool flushing_ = false;
  bool failed_ = false;
  std::string lastError_;
};

DecodedPicture::DecodedPicture() = default;
DecodedPicture::~DecodedPicture() = default;
DecodedPicture::DecodedPicture(DecodedPicture&&) noexcept = default;
DecodedPicture& DecodedPicture::operator=(DecodedPicture&&) noexcept = default;
int DecodedPicture::Width() const {
  return frame_ ? frame_->width : 0;
}
int DecodedPicture::Height() const {
  return frame_ ? frame_->height : 0;
}

PictureConverter::PictureConverter() = default;
PictureConverter::~PictureConverter() = default;
PictureConverter::PictureConverter(PictureConverter&&) noexcept = default;
PictureConverter& PictureConverter::operator=(PictureConverter&&) noexcept = default;

bool PictureConverter::Convert(const DecodedPicture& picture, int firstRow, int endRow,
                               std::vector<uint8_t>* rgb, std::string* error) {
  if (!picture.frame_) {
    SetError(error, "no picture");
    return false;
  }
  const AVFrame& frame = *picture.frame_;
  const int height = frame.height;
  bool fullRange = frame.color_range == AVCOL_RANGE_JPEG;
  const AVPixelFormat format = PlainYuvFormat(static_cast<AVPixelFormat>(frame.format), &fullRange);
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
  if (!desc) {
    SetError(error, "cannot convert from pixel format " + std::to_string(frame.format));
    return false;
  }
  // Rows are made apart only from whole chroma rows, in a picture of whole
  // chroma rows: the point sampler then maps each row to the same chroma
  // row as in the whole picture.
  const int chromaRows = 1 << desc->log2_chroma_h;
  firstRow = std::max(0, firstRow) / chromaRows * chromaRows;
  endRow =
      std::min(height, (std::max(firstRow, endRow) + chromaRows - 1) / chromaRows * chromaRows);
  // (A palette is no row of the picture.)
  if (height % chromaRows != 0 || (desc->flags & AV_PIX_FMT_FLAG_PAL))
    firstRow = 0, endRow = height;
  const int rows = endRow - firstRow;
  if (rows <= 0) return true;

  // Point sampling and bit-exact, accurately rounded arithmetic keep
  // lossless RGB sources exact.
  const int flags = SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_BITEXACT;
  sws_.reset(sws_getCachedContext(sws_.release(), frame.width, rows, format, frame.width, rows,
                                  AV_PIX_FMT_RGB24, flags, nullptr, nullptr, nullptr));
  if (!sws_) {
    SetError(error, std::string("cannot convert from ") + av_get_pix_fmt_name(format));
    return false;
  }
  if (IsYuv(format)) {
    const int* coefficients = sws_getCoefficients(frame.colorspace);
    sws_setColorspaceDetails(sws_.get(), coefficients, fullRange ? 1 : 0,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
  }

  // The source rows: each plane from its own first row (chroma planes of a
  // subsampled format have fewer).
  const uint8_t* src[4] = {};
  for (int plane = 0; plane < 4 && frame.data[plane]; ++plane) {
    bool image = false, chroma = false;
    for (int c = 0; c < desc->nb_components; ++c) {
      if (desc->comp[c].plane != plane) continue;
      image = true;
      chroma |= (c == 1 || c == 2) && !(desc->flags & AV_PIX_FMT_FLAG_RGB);
    }
    const int planeRow = !image ? 0 : chroma ? firstRow >> desc->log2_chroma_h : firstRow;
    src[plane] = frame.data[plane] + static_cast<ptrdiff_t>(planeRow) * frame.linesize[plane];
  }

  const size_t rowBytes = static_cast<size_t>(frame.width) * 3;
  rgb->resize(rowBytes * height);
  // Bottom row first: picture row y is buffer row height - 1 - y, so the
  // rows are written from the buffer's row height - 1 - firstRow upwards.
  uint8_t* const dst[4] = {rgb->data() + rowBytes * (height - 1 - firstRow), nullptr, nullptr,
                           nullptr};
  const int dstStride[4] = {-static_cast<int>(rowBytes), 0, 0, 0};
  const int ret = sws_scale(sws_.get(), src, frame.linesize, 0, rows, dst, dstStride);
  if (ret < 0) {
    SetError(error, "cannot convert: " + AvError(ret));
    return false;
  }
  return true;
}

FrameReader::FrameReader() = default;
FrameReader::~FrameReader() = default;
FrameReader::FrameReader(FrameReader&&) noexcept = default;
FrameReader& FrameReader::operator=(FrameReader&&) noexcept = default;

bool FrameReader::Open(const std::string& path, std::string* error) {
  *this = FrameReader();
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    std::vector<std::string> files;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      std::error_code typeError;
      if (it->is_regular_file(typeError) && HasImageExtension(name)) files.push_back(name);
    }
    if (ec) {
      SetError(error, path + ": cannot list directory: " + ec.message());
      return false;
    }
    if (files.empty()) {
      SetError(error, "no PNG or JPEG files in " + path);
      return false;
    }
    std::sort(files.begin(), files.end());
    directory_ = path;
    files_ = std::move(files);
  } else {
    video_ = MediaDecoder::Open(path, path, true, error);
    if (!video_) return false;
    currentName_ = path;
  }
  isOpen_ = true;
  return true;
}

ReadStatus FrameReader::NextPicture(DecodedPicture* picture, std::string* error) {
  if (!isOpen_) {
    SetError(error, "no file or directory open");
    return ReadStatus::Error;
  }
  if (video_) return video_->NextPicture(picture, error);

  if (nextFile_ >= files_.size()) return ReadStatus::End;
  currentName_ = files_[nextFile_++];
  // Each image is decoded on its own, so one bad file spoils only its frame.
  const std::string path = (fs::path(directory_) / currentName_).string();
  const std::unique_ptr<MediaDecoder> image = MediaDecoder::Open(path, currentName_, false, error);
  if (!image) return ReadStatus::Error;
  const ReadStatus status = image->NextPicture(picture, error);
  if (status == ReadStatus::End) {
    SetError(error, currentName_ + ": cannot decode: no picture in the file");
    return ReadStatus::Error;
  }
  return status;
}

ReadStatus FrameReader::Next(std::vector<uint8_t>* rgb, int* width, int* height,
                             std::string* error) {
  const ReadStatus status = NextPicture(&picture_, error);
  if (status != ReadStatus::Frame) return status;
  return ConvertWhole(picture_, rgb, width, height, error);
}

ReadStatus FrameReader::ConvertWhole(const DecodedPicture& picture, std::vector<uint8_t>* rgb,
                                     int* width, int* height, std::string* error) {
  std::string reason;
  if (!converter_.Convert(picture, 0, picture.Height(), rgb, &reason)) {
    // A video stays failed, as after a decoding error; an image spoils only
    // its own frame.
    if (video_) return video_->Failed(reason, error);
    SetError(error, currentName_ + ": " + reason);
    return ReadStatus::Error;
  }
  *width = picture.Width();
  *height = picture.Height();
  return ReadStatus::Frame;
}

double FrameReader::FramesPerSecond() const {
  return video_ ? video_->FramesPerSecond() : 0.0;
}

void QuietVideoLibraryLog() {
  av_log_set_level(AV_LOG_FATAL);
}
