// Owners of FFmpeg's objects, so that each is freed once whichever way a
// function leaves. Declared without FFmpeg's headers, which stay out of ours.
#pragma once

#include <memory>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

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

using CodecHandle = std::unique_ptr<AVCodecContext, CodecFreer>;
using FrameHandle = std::unique_ptr<AVFrame, FrameFreer>;
using PacketHandle = std::unique_ptr<AVPacket, PacketFreer>;
using SwsHandle = std::unique_ptr<SwsContext, SwsFreer>;
