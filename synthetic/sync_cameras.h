// Two webcams filming the program's Counter dialog on a monitor in a room,
// each with its own clock, exposure, optics, sensor and compression, and the
// exact truth of what each recorded frame saw. A frame integrates linear
// light over its exposure: the exposure is cut where the screen changes and
// the pieces are mixed by duration (by light, with a slow LCD), so the
// truth's shares are exactly what the pixels hold before noise.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "synthetic/counter_desktop.h"
#include "synthetic/room_render.h"

// The room around the monitor. Room coordinates: metres, the screen in the
// plane z = 0 centred on the origin, x right, y up, the viewer at z > 0.
struct RoomLayout {
  double screenDiagonalInch = 24;  // the desktop's pixels fill it
  double roomLight = 0.3;          // linear light off a white wall
  // Uneven light on the screen: it falls by this fraction from its left edge
  // to its right (a reflection, a viewing-angle falloff).
  double screenGradient = 0;
  bool furniture = true;  // bezel, stand, desk, wall, things on the desk
};

// What both cameras film: the room, the monitor's picture and the counter.
class SyncRoom {
 public:
  SyncRoom(const RoomLayout& layout, const CounterDesktopSetup& desktop,
           const CounterTiming& timing);
  SyncRoom(const SyncRoom&) = delete;
  SyncRoom& operator=(const SyncRoom&) = delete;
  const RoomScene& Scene() const { return scene_; }
  const CounterDesktop& Desktop() const { return desktop_; }
  const CounterClock& Clock() const { return clock_; }
  const RoomLayout& Layout() const { return layout_; }
  // The room point of screen pixel coordinates (sx, sy).
  void ScreenPoint(double sx, double sy, double point[3]) const;
  // The digit strip's corners (lower-left, lower-right, upper-right,
  // upper-left) in the room.
  void StripCorners(double corners[4][3]) const;
  // The digit strip's width in metres on such a monitor.
  static double StripWidthM(const RoomLayout& layout, const CounterDesktopSetup& desktop);

 private:
  struct Paint {
    float albedo[3];
    int pattern;  // 0 plain, 1 wood grain, 2 paper with lines, 3 wall
    float light;
  };
  static bool ScreenTexture(const void* context, double u, double v, float rgb[3], int* cell,
                            int* texel, float* scale);
  static bool PaintTexture(const void* context, double u, double v, float rgb[3], int* cell,
                           int* texel, float* scale);
  void AddQuad(const double origin[3], const double uAxis[3], const double vAxis[3],
               const Paint* paint);

  RoomLayout layout_;
  CounterDesktop desktop_;
  CounterClock clock_;
  double screenWidthM_ = 0, screenHeightM_ = 0;
  std::vector<std::unique_ptr<Paint>> paints_;
  RoomScene scene_;
};

// Where a camera looks from: it aims at the digit strip's centre (shifted
// by `aimX`, `aimY` metres on the screen, so the counter need not sit in the
// middle of the picture), turned by `yawDeg` (to the right of the screen's
// normal), tilted by `pitchDeg` (from above), rolled by `rollDeg` about its
// axis, from `distanceM` away, or, when `stripWidthPx` is set, from the
// distance at which the strip looks about that wide.
struct CameraView {
  double yawDeg = 0, pitchDeg = 0, rollDeg = 0;
  double distanceM = 0.7;
  double stripWidthPx = 0;
  double aimX = 0, aimY = 0;
};

// The distance from which a camera of focal length `focalPx` sees the digit
// strip `widthPx` wide when turned by `yawDeg` (approximately: the truth
// gives each frame's width).
double DistanceForStripWidth(const RoomLayout& layout, const CounterDesktopSetup& desktop,
                             double focalPx, double yawDeg, double widthPx);

// The camera's movement over counter time: a steady pan (it turns on the
// spot), and a bump that turns it by `bumpDeg` within 300 ms at `bumpAtMs`,
// holds it there for `bumpHoldMs` and turns it back.
struct PoseTrack {
  CameraView view;
  double panDegPerSecond = 0;
  double bumpAtMs = -1;  // < 0: no bump
  double bumpHoldMs = 0;
  double bumpDeg = 0;
  bool Moves() const { return panDegPerSecond != 0 || (bumpAtMs >= 0 && bumpDeg != 0); }
  // The extra turn (degrees) at `ms`.
  double TurnAt(double ms) const;
};

// A camera clock: frame c starts at startMs + c·(1000/fps)·(1 + ppm·10⁻⁶)
// counter ms.
struct CameraClockSetup {
  double fps = 30, ppm = 0, startMs = 0;
  double PeriodMs() const { return 1000.0 / fps * (1 + ppm * 1e-6); }
};

enum class ResponseCurve { kLinear, kSrgb, kSCurve };

struct SyncCameraSetup {
  int width = 320, height = 240;
  double focalPx = 300, k1 = 0, k2 = 0;
  PoseTrack path;
  CameraClockSetup clock;
  double exposureMs = 10;
  double readoutMs = 0;  // rolling shutter: the last row starts this much later
  // Light (1 = full white of a monitor at brightness 1) to 8-bit full scale:
  // the product of exposure and amplification that auto exposure settles on.
  double gain = 1;
  ResponseCurve response = ResponseCurve::kSrgb;
  double blurPx = 0.6;     // lens blur, Gaussian sigma
  double readNoise = 2;    // sigma in 8-bit linear units
  double shotNoise = 0.5;  // sigma = shotNoise·sqrt(signal in 8-bit linear units)
  int jpegQuality = 0;     // 1..100 Motion JPEG; 0 lossless
  double dropProbability = 0, repeatProbability = 0;
  uint32_t seed = 1;
  int fileFps = 15;       // the file's nominal rate, like the program's recordings
  int supersampling = 4;  // rays per pixel along each axis
};

// One frame of the file.
struct FrameTruth {
  int index = 0;                  // in the file
  long long cameraFrame = 0;      // the camera's own count, dropped frames included
  double startMs = 0, endMs = 0;  // the strip's rows' exposure, counter ms
  NumberMix seen;                 // what the strip showed, by share of the exposure
  bool inView = false;            // the whole strip stayed inside the picture
  bool repeated = false;          // the file repeats the frame before
  double stripWidthPx = 0;
};

struct RecordingTruth {
  std::vector<FrameTruth> frames;
  std::vector<long long> dropped;  // camera frames that never reached the file
  double periodMs = 0;
  double exposureMs = 0;
};

// Renders one camera's frames in order.
class SyncCamera {
 public:
  static constexpr int kResponseSteps = 4096;
  SyncCamera(const SyncCameraSetup& setup, const SyncRoom& room);
  // The next recorded frame (dropped ones skipped, repeats repeated) as
  // packed RGB, bottom row first; its truth in `truth`. False once the
  // camera's next frame starts after `endMs`.
  bool Next(double endMs, std::vector<uint8_t>* rgb, FrameTruth* truth);
  // The linear light of an exposure, before gain, blur and noise: RGB,
  // top row first; smeared when the camera turns meanwhile. For tests and
  // for the frames themselves.
  void Expose(double startMs, double exposureMs, std::vector<float>* linear);
  const std::vector<long long>& Dropped() const { return dropped_; }
  // The pose at counter time `ms`.
  RoomCamera CameraAt(double ms) const;

 private:
  static constexpr int kMostPieces = 12;  // of an exposure while the camera turns
  void ExposeStill(double startMs, double exposureMs, int supersampling,
                   std::vector<float>* linear);
  void Develop(const std::vector<float>& linear, std::vector<uint8_t>* rgb);
  uint64_t NextNoise();
  // The hit map for the pose at `ms`, cast again only when the pose moved.
  void Prepare(double ms, int supersampling);
  void StripTruth(const RoomCamera& camera, FrameTruth* truth) const;

  SyncCameraSetup setup_;
  const SyncRoom& room_;
  RoomHitMap hitMap_;
  bool mapBuilt_ = false;
  double mapTurn_ = 0;
  int mapSupersampling_ = 0;
  uint64_t noise_;          // the sensor noise's state
  std::mt19937_64 events_;  // drops and repeats, apart from the noise
  bool repeatDue_ = false;
  float response_[kResponseSteps + 1];  // 8-bit output of linear x = i/kResponseSteps
  long long nextCameraFrame_ = 0;
  int nextIndex_ = 0;
  std::vector<uint8_t> lastFrame_;
  FrameTruth lastTruth_;
  std::vector<long long> dropped_;
  // Work space, kept between frames.
  std::vector<float> linear_, piece_, blurred_, across_, changing_;
  std::vector<float> kernel_;  // the lens blur
  std::vector<float> padded_;
  std::vector<NumberMix> rowMix_;
};
