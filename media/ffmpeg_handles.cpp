/*
 * Hands each FFmpeg object back to the library's matching free function when its owning handle
 * lets go.
 */
#include "media/ffmpeg_handles.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

void CodecFreer::operator()(AVCodecContext* context) const {
  // FFmpeg nulls only this by-value copy; the unique_ptr resets its own pointer.
  avcodec_free_context(&context);
}
void FrameFreer::operator()(AVFrame* frame) const {
  av_frame_free(&frame);
}
void PacketFreer::operator()(AVPacket* packet) const {
  av_packet_free(&packet);
}
void SwsFreer::operator()(SwsContext* context) const {
  sws_freeContext(context);
}
