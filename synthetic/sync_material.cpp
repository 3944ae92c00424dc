/*
 * Films both cameras of a set-up into video files and writes down what each frame truly saw. A
 * checked set-up yields one room that both sides film, so their times share one counter clock.
 * Each rendered frame goes straight to its video, while its truth is collected and turned into CSV
 * and JSON text once both videos are finished. The new files then replace the old ones in a fixed
 * order: the old marker goes before the first video is swapped, and the new one is written after
 * everything else. Each step that can fail returns false with its reason in the error text.
 */
#include "synthetic/sync_material.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/json_text.h"
#include "base/whole_file.h"
#include "media/image_file.h"
#include "media/jpeg_writer.h"
#include "media/mjpeg_avi.h"

namespace {

// Ten significant digits, without trailing zeros: 30 gives "30" and 1000.0 / 30 gives
// "33.33333333". The longest such text, with sign and exponent, stays far below the 64 characters.
std::string Number(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

// A JSON string (a copy of vistaro-sync's, which this layer cannot reach).
// One side's video, frame by frame, into `path`.
class SideVideo {
 public:
  // Only stores the path and a copy of the set-up; the file appears in Open. The order is Open,
  // then Write per frame, then Finish once, and a failed Open must not be followed by either.
  SideVideo(std::string path, const SyncCameraSetup& camera)
      : path_(std::move(path)), camera_(camera) {}
  SideVideo(const SideVideo&) = delete;
  SideVideo& operator=(const SideVideo&) = delete;

  // The JPEG quality picks the container writer here once. Exactly one of the two pointers is set
  // on success, and Write and Finish go by that pointer, not by the quality.
  bool Open(std::string* error) {
    if (camera_.jpegQuality > 0) {
      return MjpegAviWriter::Create(path_, camera_.width, camera_.height, camera_.fileFps, &mjpeg_,
                                    error);
    }
    RegisterAviFormat();
    int code = 0;
    image_.reset(ImageFileNew(path_.c_str(), "AVI", &code));
    if (!image_) return Fail("cannot create", code, error);
    // Codec and rate must be settled before the picture's size is written, which starts the video.
    ImageFileSetCompression(image_.get(), "FFV1");
    ImageFileSetAttribute(image_.get(), "FPS", static_cast<float>(camera_.fileFps));
    code = ImageFileWriteInfo(image_.get(), camera_.width, camera_.height, kImageColorRgb,
                              kImageDataByte);
    // Fail returns false, so this reads as success, or else the error text set and false returned.
    return code == kImageErrNone || Fail("cannot start the video", code, error);
  }

  // Takes packed RGB of the set-up's size, bottom row first, and appends it as the next frame.
  // Nothing else records timing, so frames must arrive in file order.
  bool Write(const std::vector<uint8_t>& rgb, std::string* error) {
    if (mjpeg_) {
      JpegSettings settings;
      settings.quality = camera_.jpegQuality;
      settings.fullChroma = false;  // 4:2:0, as webcams send it
      // Matches the renderer's row order; without it the JPEG pictures would stand on their heads.
      settings.bottomRowFirst = true;
      std::string reason;
      if (!EncodeJpeg(rgb.data(), camera_.width, camera_.height, settings, &jpeg_, &reason)) {
        *error = path_ + ": cannot compress a frame: " + reason;
        return false;
      }
      return mjpeg_->WriteFrame(jpeg_, error);
    }
    const int code = ImageFileWriteData(image_.get(), rgb.data());
    return code == kImageErrNone || Fail("cannot write a frame", code, error);
  }

  // Closing can still fail, for instance on a full disk, so a video counts as written only when
  // this returns true.
  bool Finish(std::string* error) {
    if (mjpeg_) return mjpeg_->Finish(error);
    std::string reason;
    // Ownership is given up with release, so the destructor does not close the file a second time.
    const int code = ImageFileCloseResult(image_.release(), &reason);
    if (code == kImageErrNone) return true;
    *error = path_ + ": cannot finish the video" + (reason.empty() ? "" : ": " + reason);
    return false;
  }

 private:
  // Builds the message with path and error number. Returns false each time so that callers can
  // return its result directly.
  bool Fail(const char* what, int code, std::string* error) {
    *error = path_ + ": " + what + " (image error " + std::to_string(code) + ")";
    return false;
  }

  std::string path_;
  SyncCameraSetup camera_;
  struct Closer {
    // Runs when a lossless video is abandoned before Finish, as after a failed Write; the outcome
    // of closing no longer matters then.
    void operator()(ImageFile* file) const { ImageFileClose(file); }
  };
  std::unique_ptr<ImageFile, Closer> image_;
  std::unique_ptr<MjpegAviWriter> mjpeg_;
  // The compressed frame, kept as a member so that its storage can be reused from frame to frame.
  std::vector<uint8_t> jpeg_;
};

const char* ResponseName(ResponseCurve response) {
  switch (response) {
    case ResponseCurve::kLinear:
      return "linear";
    case ResponseCurve::kSrgb:
      return "srgb";
    case ResponseCurve::kSCurve:
      return "s-curve";
  }
  return "?";
}

// One camera's set-up as a JSON object on a single line, with the period and the frame counts
// taken from the recording's truth.
std::string CameraJson(const SyncPairSetup& pair, const SyncCameraSetup& c,
                       const RecordingTruth& truth) {
  const CameraView& v = c.path.view;
  // Records the distance that applies: a set strip width overrides distanceM, so writing distanceM
  // itself would mislead a reader of the file.
  const double distanceM =
      v.stripWidthPx > 0
          ? DistanceForStripWidth(pair.room, pair.desktop, c.focalPx, v.yawDeg, v.stripWidthPx)
          : v.distanceM;
  std::string s = "{";
  // Puts the value in as it stands, so text values must bring their own quotes. A size above 1
  // means that something follows the opening brace, hence the comma.
  auto field = [&](const char* name, const std::string& value) {
    if (s.size() > 1) s += ", ";
    s += std::string("\"") + name + "\": " + value;
  };
  field("width", std::to_string(c.width));
  field("height", std::to_string(c.height));
  field("focal_px", Number(c.focalPx));
  field("k1", Number(c.k1));
  field("k2", Number(c.k2));
  field("yaw_deg", Number(v.yawDeg));
  field("pitch_deg", Number(v.pitchDeg));
  field("roll_deg", Number(v.rollDeg));
  field("strip_width_px", Number(v.stripWidthPx));
  field("distance_m", Number(distanceM));
  field("aim_x_m", Number(v.aimX));
  field("aim_y_m", Number(v.aimY));
  field("pan_deg_per_s", Number(c.path.panDegPerSecond));
  field("bump_at_ms", Number(c.path.bumpAtMs));
  field("bump_hold_ms", Number(c.path.bumpHoldMs));
  field("bump_deg", Number(c.path.bumpDeg));
  field("fps", Number(c.clock.fps));
  field("ppm", Number(c.clock.ppm));
  field("start_ms", Number(c.clock.startMs));
  field("period_ms", Number(truth.periodMs));
  field("exposure_ms", Number(c.exposureMs));
  field("readout_ms", Number(c.readoutMs));
  field("gain", Number(c.gain));
  field("response", std::string("\"") + ResponseName(c.response) + "\"");
  field("blur_px", Number(c.blurPx));
  field("read_noise", Number(c.readNoise));
  field("shot_noise", Number(c.shotNoise));
  field("jpeg_quality", std::to_string(c.jpegQuality));
  field("codec", c.jpegQuality > 0 ? "\"mjpeg\"" : "\"ffv1\"");
  field("drop_probability", Number(c.dropProbability));
  field("repeat_probability", Number(c.repeatProbability));
  field("seed", std::to_string(c.seed));
  field("file_fps", std::to_string(c.fileFps));
  field("supersampling", std::to_string(c.supersampling));
  field("frames", std::to_string(truth.frames.size()));
  field("dropped", std::to_string(truth.dropped.size()));
  return s + "}";
}

// Lays out the sections by hand, with a comma after each but the last. The digits' source is free
// text and goes through JsonString; the other values are numbers or fixed words.
std::string PairJson(const SyncPairSetup& setup, const SyncPairTruth& truth) {
  const CounterTiming& t = setup.timing;
  const CounterDesktopSetup& d = setup.desktop;
  std::string s = "{\n";
  s += "  \"seconds\": " + Number(setup.seconds) + ",\n";
  s += "  \"counter\": {\"period_ms\": " + std::to_string(kCounterPeriodMs) +
       ", \"first_number\": " + std::to_string(t.firstNumber) +
       ", \"jitter_ms\": " + Number(t.jitterMs) + ", \"refresh_hz\": " + Number(t.refreshHz) +
       ", \"refresh_phase_ms\": " + Number(t.refreshPhaseMs) + ", \"lcd_ms\": " + Number(t.lcdMs) +
       ", \"seed\": " + std::to_string(t.seed) + "},\n";
  s += "  \"screen\": {\"width\": " + std::to_string(d.width) +
       ", \"height\": " + std::to_string(d.height) +
       ", \"diagonal_inch\": " + Number(setup.room.screenDiagonalInch) +
       ", \"brightness\": " + Number(d.brightness) +
       ", \"gradient\": " + Number(setup.room.screenGradient) +
       ", \"clutter\": " + (d.clutter ? "true" : "false") +
       ", \"clutter_seed\": " + std::to_string(d.seed) +
       ", \"digits\": " + JsonString(setup.digitsSource) + "},\n";
  s += "  \"dialog\": {\"x\": " + std::to_string(d.dialog.x) +
       ", \"y\": " + std::to_string(d.dialog.y) +
       ", \"canvas_width\": " + std::to_string(d.dialog.canvasWidth) +
       ", \"canvas_height\": " + std::to_string(d.dialog.canvasHeight) +
       ", \"frame_px\": " + std::to_string(d.dialog.frameWidth) +
       ", \"title_px\": " + std::to_string(d.dialog.titleHeight) + ", \"theme\": \"" +
       (d.dialog.dark ? "dark" : "light") + "\"},\n";
  s += "  \"room\": {\"light\": " + Number(setup.room.roomLight) +
       ", \"furniture\": " + (setup.room.furniture ? "true" : "false") + "},\n";
  s += "  \"left\": " + CameraJson(setup, setup.left, truth.left) + ",\n";
  s += "  \"right\": " + CameraJson(setup, setup.right, truth.right) + "\n}\n";
  return s;
}

void AppendSide(const char* side, const RecordingTruth& truth, std::string* csv) {
  for (const FrameTruth& f : truth.frames) {
    std::string numbers, shares;
    for (int i = 0; i < f.seen.count; ++i) {
      if (i) {
        numbers += '|';
        shares += '|';
      }
      numbers += std::to_string(f.seen.numbers[i]);
      shares += Number(f.seen.shares[i]);
    }
    *csv += std::string(side) + ',' + std::to_string(f.index) + ',' +
            std::to_string(f.cameraFrame) + ',' + Number(f.startMs) + ',' + Number(f.endMs) + ',' +
            numbers + ',' + shares + ',' + (f.inView ? '1' : '0') + ',' + (f.repeated ? '1' : '0') +
            ',' + Number(f.stripWidthPx) + '\n';
  }
}

bool RenderVideo(const SyncRoom& room, const SyncCameraSetup& camera, double seconds,
                 const std::string& path, RecordingTruth* truth, std::string* error) {
  SideVideo video(path, camera);
  if (!video.Open(error)) return false;
  // RenderSyncSide returns the same way after the last frame and after a refused one, so this flag
  // tells a failed write from a normal end.
  bool ok = true;
  *truth = RenderSyncSide(room, camera, seconds,
                          [&](const std::vector<uint8_t>& rgb, const FrameTruth&) {
                            ok = video.Write(rgb, error);
                            return ok;
                          });
  // After a failed write the video is not finished, and the write's own error text is kept.
  return ok && video.Finish(error);
}

}  // namespace

std::string SyncTruthCsv(const SyncPairTruth& truth) {
  std::string csv =
      "side,index,camera_frame,start_ms,end_ms,numbers,shares,in_view,repeated,strip_px\n";
  AppendSide("left", truth.left, &csv);
  AppendSide("right", truth.right, &csv);
  return csv;
}

// A side without drops adds no lines, so a pair without any gives just the header.
std::string SyncDropsCsv(const SyncPairTruth& truth) {
  std::string csv = "side,camera_frame\n";
  for (long long c : truth.left.dropped)
    csv += "left," + std::to_string(c) + '\n';
  for (long long c : truth.right.dropped)
    csv += "right," + std::to_string(c) + '\n';
  return csv;
}

bool SyncPairPreset(const std::string& name, SyncPairSetup* setup) {
  // Built apart and copied at the end, so an unknown name leaves the caller's set-up untouched.
  SyncPairSetup made;
  SyncCameraSetup& left = made.left;
  SyncCameraSetup& right = made.right;
  for (SyncCameraSetup* c : {&left, &right}) {
    // Light 1, a full white at brightness 1, lands at 85 % of full scale and leaves headroom for
    // noise.
    c->gain = 0.85;
    c->blurPx = 0.6;
    c->readNoise = 2;
    c->shotNoise = 0.5;
  }
  // A stereo pair looking past the monitor at the desk: the counter is off
  // the picture's centre, differently on each side.
  left.path.view.aimX = 0.04;
  left.path.view.aimY = 0.02;
  right.path.view.aimX = -0.03;
  right.path.view.aimY = 0.025;
  // Different seeds keep the two sides' noise, drops and repeats from coinciding.
  left.seed = 11;
  right.seed = 12;
  if (name == "issue-frontal") {
    made.seconds = 10;
    for (SyncCameraSetup* c : {&left, &right}) {
      // Setting the strip width makes the camera distance follow from it, in place of the default
      // 0.7 m.
      c->path.view.stripWidthPx = 75;
      c->clock.fps = 30;
      c->exposureMs = 6;
      c->jpegQuality = 0;
    }
    // With 6 ms exposures, the first left one covers 5 to 11 ms and the first right one 12 to 18
    // ms, so the two never overlap within such a pair.
    left.clock.startMs = 5;
    right.clock.startMs = 12;  // the right exposures 7 ms after the left
  } else if (name == "issue-angled") {
    made.seconds = 20;
    for (SyncCameraSetup* c : {&left, &right}) {
      c->path.view.stripWidthPx = 60;
      c->path.view.pitchDeg = 6;
      c->jpegQuality = 75;
      c->dropProbability = 0.02;
    }
    left.path.view.yawDeg = 25;
    right.path.view.yawDeg = 23;
    // Rate, clock error in ppm, start in ms. The left period is 33.3373 ms and the right 39.9968
    // ms; over 20 s the clock errors alone shift the sides by 2.4 + 1.6 = 4 ms.
    left.clock = {30, 120, 4};
    right.clock = {25, -80, 17};
    left.exposureMs = 8;
    right.exposureMs = 10;
  } else if (name == "issue-dim") {
    made.seconds = 20;
    made.room.roomLight = 0.04;
    made.desktop.brightness = 0.6;
    for (SyncCameraSetup* c : {&left, &right}) {
      c->path.view.stripWidthPx = 50;
      c->path.view.pitchDeg = 8;
      c->exposureMs = 15;
      c->jpegQuality = 60;
      c->readNoise = 4;
      c->shotNoise = 0.8;
      // The rig is knocked aside at 8 s and put back 3 s later.
      c->path.bumpAtMs = 8000;
      c->path.bumpHoldMs = 3000;
      c->path.bumpDeg = 45;
    }
    left.path.view.yawDeg = 36;
    right.path.view.yawDeg = 33;
    // At equal nominal rates the left side starts 7 ms after the right, and 350 ppm between the
    // clocks widens that to about 14 ms over 20 s.
    left.clock = {30, 200, 9};
    right.clock = {30, -150, 2};
    // Light above 1 / 3.2, about 0.31, reaches full scale on the left, but on the right only above
    // about 0.77.
    left.gain = 3.2;  // auto exposure lifts the dim room and clips the screen
    right.gain = 1.3;
  } else {
    return false;
  }
  *setup = made;
  return true;
}

// Stops at the first broken rule, the left camera before the right. Many tests are written as a
// negated "in range", because a NaN fails every comparison and is then refused too.
bool CheckSyncPairSetup(const SyncPairSetup& setup, std::string* error) {
  if (!(setup.seconds > 0 && setup.seconds <= 36000)) {
    *error = "the length must be above 0 s and at most 10 hours";
    return false;
  }
  for (const SyncCameraSetup* camera : {&setup.left, &setup.right}) {
    const std::string side = camera == &setup.left ? "left" : "right";
    auto fail = [&](const std::string& what) {
      *error = side + " camera: " + what;
      return false;
    };
    if (camera->width < 16 || camera->height < 16 || camera->width > 4096 ||
        camera->height > 4096 || camera->width % 2 || camera->height % 2)
      return fail("the picture must be 16 to 4096 pixels each way, in even numbers");
    // Checked before PeriodMs is used below, which divides by the rate.
    if (!(camera->clock.fps >= 1 && camera->clock.fps <= 120))
      return fail("the rate must be 1 to 120 frames per second");
    if (!(std::fabs(camera->clock.ppm) <= 20000)) return fail("the clock is off by over 2 %");
    if (!(camera->exposureMs > 0)) return fail("the exposure must last");
    // The period includes the clock error. At 30 fps and 0 ppm it is 33.33 ms, so 40 ms is
    // refused; an exposure that fills the period exactly passes.
    if (camera->exposureMs > camera->clock.PeriodMs())
      return fail("an exposure of " + Number(camera->exposureMs) +
                  " ms does not fit in a frame period of " + Number(camera->clock.PeriodMs()) +
                  " ms");
    if (!(camera->readoutMs >= 0)) return fail("the readout cannot be negative");
    if (!(camera->gain > 0) || !(camera->focalPx > 0) || !(camera->blurPx >= 0) ||
        !(camera->readNoise >= 0) || !(camera->shotNoise >= 0))
      return fail("gain and focal length must be positive, blur and noise not negative");
    if (camera->jpegQuality < 0 || camera->jpegQuality > 100)
      return fail("the JPEG quality must be 1 to 100, or 0 for lossless");
    // A drop probability of 1 is excluded because such a camera would never record a frame.
    if (!(camera->dropProbability >= 0 && camera->dropProbability < 1) ||
        !(camera->repeatProbability >= 0 && camera->repeatProbability < 1))
      return fail("drop and repeat probabilities must be in [0, 1)");
    if (camera->fileFps < 1 || camera->fileFps > 1000)
      return fail("the file's rate must be 1 to 1000");
    if (camera->supersampling < 1 || camera->supersampling > 16)
      return fail("supersampling must be 1 to 16");
  }
  return true;
}

bool WriteSyncPair(const SyncPairSetup& setup, const std::string& folder, SyncPairTruth* truth,
                   std::string* error) {
  if (!CheckSyncPairSetup(setup, error)) return false;
  // An empty folder means the current directory, and "out" and "out/" both give "out/".
  const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  const std::string names[2] = {"left.avi", "right.avi"};
  // The partial files lie in the target folder itself, so the later rename stays within one file
  // system and needs no copying.
  const std::string partial[2] = {prefix + ".left.avi.partial", prefix + ".right.avi.partial"};
  SyncPairTruth made;
  {
    const SyncRoom room(setup.room, setup.desktop, setup.timing);
    if (!RenderVideo(room, setup.left, setup.seconds, partial[0], &made.left, error) ||
        !RenderVideo(room, setup.right, setup.seconds, partial[1], &made.right, error)) {
      // The older pair, marker included, is still whole at this point. Removing a partial file
      // that was never created fails harmlessly.
      std::remove(partial[0].c_str());
      std::remove(partial[1].c_str());
      return false;
    }
  }
  // An older pair's marker goes first: until the new one is written, the
  // folder holds no finished pair.
  const std::string marker = prefix + "pair.json";
  // A missing marker is the normal case for a fresh folder. With any other error the old marker
  // could remain and vouch for the new videos, so the swap is not begun.
  if (std::remove(marker.c_str()) != 0 && errno != ENOENT) {
    *error = marker + ": " + std::strerror(errno);
    std::remove(partial[0].c_str());
    std::remove(partial[1].c_str());
    return false;
  }
  for (int side = 0; side < 2; ++side) {
    if (std::rename(partial[side].c_str(), (prefix + names[side]).c_str()) != 0) {
      *error = prefix + names[side] + ": " + std::strerror(errno);
      // Takes back what has been moved: if the right video fails, the new left.avi goes as well as
      // the right partial file. The error text is built first, since remove may change errno.
      for (int s = 0; s < 2; ++s) {
        std::remove(partial[s].c_str());
        if (s < side) std::remove((prefix + names[s]).c_str());
      }
      return false;
    }
  }
  // The chain stops at the first failure, so the marker is written only after both CSV files have
  // succeeded.
  if (!WriteWholeFile(prefix + "truth.csv", SyncTruthCsv(made), error) ||
      !WriteWholeFile(prefix + "drops.csv", SyncDropsCsv(made), error) ||
      !WriteWholeFile(marker, PairJson(setup, made), error)) {
    for (const char* name : {"left.avi", "right.avi", "truth.csv", "drops.csv"})
      std::remove((prefix + name).c_str());
    return false;
  }
  // The caller may pass null when only the files matter. Moving is fine here because the texts
  // have already been made from it.
  if (truth) *truth = std::move(made);
  return true;
}
