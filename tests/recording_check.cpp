// Checks a recording the program made of the demo camera against the frames
// the camera rendered. Run in the build folder (modelo.mdl).
//
//   recording_check raw|processed FILE.avi NEAR [lossless]
//     identifies every frame of the file: "raw" as a demo frame, "processed"
//     as the edge picture the tracker makes of one (threshold 25), searching
//     from demo frame NEAR (the camera's time at the recording's start,
//     times 30) for the first and onwards from there for the others. Each
//     frame must be one of them, upright, and come after the one before (or
//     repeat it: a pass without a new frame records the picture again).
//     "lossless": every pixel equal; else the best match must be close (peak
//     signal to noise ratio of 30 dB or more).
//     Prints one line per frame and a summary; exit 0 when all hold.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "geometry/line_model.h"
#include "media/frame_reader.h"
#include "synthetic/demo_camera.h"
#include "tracker/frame_pipeline.h"

namespace {

constexpr int kW = 320, kH = 240;
constexpr size_t kBytes = static_cast<size_t>(kW) * kH * 3;
// A lossy frame is a demo frame when it is this close to it. Any other
// picture, or one upside down, is far below; the frames next to it in time
// can come near, where the camera hardly moves and only the sensor noise,
// which compression smooths, tells them apart (the lossless files show the
// exact frames).
constexpr double kMinPsnr = 30.0;

class Truth {
 public:
  Truth(SyntheticScene scene, bool processed) : scene_(std::move(scene)), processed_(processed) {}

  const std::vector<uint8_t>& Frame(long long k) {
    auto found = cache_.find(k);
    if (found != cache_.end()) return found->second;
    std::vector<uint8_t> rgb(kBytes);
    RenderSyntheticFrame(scene_, DemoCameraPose(k, kW), kW, kH, rgb.data(),
                         static_cast<uint32_t>(k));
    if (processed_) {
      const int flags[3] = {0, 0, 0};
      std::vector<uint8_t> edges(kBytes);
      ProcessLeftFrame(kW, kH, rgb.data(), flags, 25.0f, edges.data());
      rgb.swap(edges);
    }
    if (cache_.size() > 400) cache_.clear();
    return cache_.emplace(k, std::move(rgb)).first->second;
  }

 private:
  SyntheticScene scene_;
  bool processed_;
  std::map<long long, std::vector<uint8_t>> cache_;
};

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double squares = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = static_cast<double>(a[i]) - b[i];
    squares += d * d;
  }
  if (squares == 0) return 99.0;
  return 10 * std::log10(255.0 * 255.0 * a.size() / squares);
}

struct Match {
  long long frame = -1;
  double psnr = 0;
  double runnerUp = 0;  // the best PSNR among the other frames searched
};

// The best of frames [from, to] for `picture`.
Match Best(Truth& truth, const std::vector<uint8_t>& picture, long long from, long long to) {
  Match match;
  for (long long k = std::max(0LL, from); k <= to; ++k) {
    const double psnr = Psnr(picture, truth.Frame(k));
    if (psnr > match.psnr) {
      match.runnerUp = match.psnr;
      match.psnr = psnr;
      match.frame = k;
    } else if (psnr > match.runnerUp) {
      match.runnerUp = psnr;
    }
  }
  return match;
}

}  // namespace

int main(int argc, char** argv) {
  const bool lossless = argc == 5 && std::strcmp(argv[4], "lossless") == 0;
  if ((argc != 4 && !lossless) ||
      (std::strcmp(argv[1], "raw") != 0 && std::strcmp(argv[1], "processed") != 0)) {
    std::fprintf(stderr, "usage: recording_check raw|processed FILE.avi NEAR [lossless]\n");
    return 2;
  }
  const bool processed = std::strcmp(argv[1], "processed") == 0;
  LineSegment lines[kMaxSegments];
  const int count = ReadLineModel("modelo.mdl", lines);
  if (count <= 0) {
    std::fprintf(stderr, "recording_check: cannot read modelo.mdl\n");
    return 2;
  }
  if (processed) TrackerInit(kW, kH, "modelo.mdl");
  Truth truth(DemoScene(std::vector<LineSegment>(lines, lines + count)), processed);

  FrameReader reader;
  std::string error;
  if (!reader.Open(argv[2], &error)) {
    std::fprintf(stderr, "recording_check: %s\n", error.c_str());
    return 2;
  }
  std::vector<uint8_t> picture;
  int width = 0, height = 0, index = 0, failures = 0;
  long long previous = -1, first = -1;
  double worstPsnr = 99, smallestMargin = 99;
  const long long near = std::atoll(argv[3]);
  for (;;) {
    const ReadStatus status = reader.Next(&picture, &width, &height, &error);
    if (status == ReadStatus::End) break;
    if (status == ReadStatus::Error || width != kW || height != kH) {
      std::printf("frame %d: cannot be decoded as a %dx%d picture (%s)  <- FAIL\n", index, kW, kH,
                  error.c_str());
      ++failures;
      break;
    }
    Match match;
    if (previous < 0) {
      // The first frame: outwards from NEAR, 2 s, then 20 s either way.
      match = Best(truth, picture, near - 60, near + 60);
      if (match.psnr < kMinPsnr) match = Best(truth, picture, near - 600, near + 600);
    } else {
      // Each pass records the frame it took: the same or a later one. The
      // window grows while the best lies at its end.
      long long to = previous + 6;
      match = Best(truth, picture, previous, to);
      while (match.frame == to && to < previous + 90) {
        to += 6;
        match = Best(truth, picture, previous, to);
      }
    }
    const double margin = match.psnr - match.runnerUp;
    const bool ok = match.frame >= 0 && match.frame >= previous &&
                    (lossless ? match.psnr >= 99 : match.psnr >= kMinPsnr);
    std::printf("frame %d: demo frame %lld, PSNR %.1f dB, next best %.1f dB%s\n", index,
                match.frame, match.psnr, match.runnerUp, ok ? "" : "  <- FAIL");
    failures += !ok;
    if (first < 0) first = match.frame;
    previous = match.frame;
    worstPsnr = std::min(worstPsnr, match.psnr);
    smallestMargin = std::min(smallestMargin, margin);
    ++index;
  }
  if (processed) TrackerShutdown();
  std::printf(
      "%d frames: %s demo frames %lld..%lld, upright, in order; worst PSNR %.1f dB, smallest "
      "margin %.1f dB; %d failed\n",
      index, processed ? "edge pictures of" : "", first, previous, worstPsnr, smallestMargin,
      failures);
  return failures == 0 && index > 0 ? 0 : 1;
}
