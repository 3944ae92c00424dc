// What a capture channel does with its device, apart from any window:
// connecting it as the channels do, and a frame loop pass's grab. The shell's
// channels and vistaro-demo-record both go through these, so the program and
// the recorder take frames alike.
#pragma once

#include <cstdint>

struct CaptureObject;

// A live device that stops delivering must not freeze the frame loop: a
// grab waits this long.
constexpr int kGrabTimeoutMs = 1000;

enum class ConnectResult { kConnected, kCannotConnect, kCannotGoLive };

// Connects `object` to device `index` and makes it live, then sets the last
// 320 x 240 format of the device's list; a device without one gets format
// `*format` (the one chosen at the last connect), and a 320 x 240 one is
// kept in `*format`. On failure the object is left disconnected.
ConnectResult ConnectLive(CaptureObject* object, int index, int* format);

// A pass's grab into `rgb` (the device's current size): in live mode a live
// grab of a live device, bounded by kGrabTimeoutMs, and `*quiet` says
// whether nothing came; in one-frame mode a single-frame grab of a connected
// device. -1 when no grab was attempted, else 1 when a new frame came and 0
// when none did (`rgb` then keeps the previous picture).
int GrabPass(CaptureObject* object, uint8_t* rgb, bool oneFrameMode, bool* quiet);
