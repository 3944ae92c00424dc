#include "tracker/robust_lock.h"

#include <algorithm>
#include <cmath>

#include "tracker/homography_refinement.h"
#include "tracker/junction_filter.h"
#include "tracker/lens_estimation.h"
#include "tracker/lock_acquisition.h"
#include "tracker/lock_status.h"
#include "tracker/motion_prediction.h"
#include "tracker/pose_update.h"
#include "tracker/robust_state.h"
#include "tracker/segment_detector.h"
#include "tracker/tracker_state.h"

namespace {

constexpr int kMinDetectedSegments = 4;  // two horizontal and two vertical lines
constexpr int kRefinedCandidates = 3;    // candidates refined and verified per detection
constexpr float kMinCandidateSupport = 0.4f;
// A candidate for a first lock needs more before it is refined: the pattern's
// own start at 0.9 or more (a strong lens not yet estimated included), while
// a look-alike's mostly lie between 0.4 and 0.7.
constexpr float kMinFirstLockCandidateSupport = 0.65f;
// With nothing found and the same segments as the frame before (within this
// many pixels), the search is not run again, but for every
// kFullSearchEvery-th frame.
constexpr double kSameSegmentReach = 1.0;
constexpr int kFullSearchEvery = 8;
// While searching for a first lock, each pool of segments is cut to its
// longest: a search's cost grows with a power of the segment count as high
// as the model's line count (a 26-segment pool costs a nine-line model 50
// ms), the pattern's lines are among the longest things on most desks, and
// a search that finds nothing is the dearest.
constexpr int kMaxFirstLockPool = 16;
// A detected segment takes part in a junction when a crossing line meets it
// within this many pixels of its ends: a pattern line is often detected a
// little short of its corners.
constexpr double kJunctionReach = 8.0;
constexpr double kModelJunctionTolerance = 1e-3;  // of the model's extent

// A lock lost this many frames ago or fewer may be taken up again under the
// holding bar, where it was.
constexpr int kRelockFrames = 30;
// How near: the model box's corners and centre within this share of the
// box's diagonal, or kRelockPixels, of where the last pose had them.
constexpr double kRelockShare = 0.3;
constexpr double kRelockPixels = 24.0;

struct Outcome {
  PlaneHomography pose;
  LockVerification verification;
  double rms = -1;
};

// The lens the lock looks through this frame, or null for a pinhole: the
// path without a lens is kept exactly as it is.
const PictureLens* BentLens() {
  const RobustTracker& rt = robustTracker;
  return LensDistorts(rt.lens) ? &rt.lens : nullptr;
}

// What the fit and the verification read: the samples as searched, or
// through a lens, as its ideal picture has them.
const EdgeSampleSet& FittedSamples(const PictureLens* lens) {
  RobustTracker& rt = robustTracker;
  if (!lens) return rt.samples;
  UndistortEdgeSamples(*lens, rt.samples, &rt.ideal);
  return rt.ideal;
}

void UndistortSegment(const PictureLens& lens, LineSegment* s) {
  double x = 0, y = 0;
  UndistortPicturePoint(lens, s->x1, s->y1, &x, &y);
  s->x1 = static_cast<float>(x);
  s->y1 = static_cast<float>(y);
  UndistortPicturePoint(lens, s->x2, s->y2, &x, &y);
  s->x2 = static_cast<float>(x);
  s->y2 = static_cast<float>(y);
}

// Re-finds the model lines around g, narrowing the band pass by pass, and
// refines g on what was found.
bool FitToEdges(const TrackerState& ts, const ModelFrame& frame, const double* ranges, int passes,
                int width, int height, PlaneHomography* g, double* rms) {
  RobustTracker& rt = robustTracker;
  const PictureLens* lens = BentLens();
  RefinementResult refinement;
  for (int pass = 0; pass < passes; ++pass) {
    SamplePlacement placement;
    // The wide first pass only needs to pull the pose in; the narrow last
    // one, whose samples the verification reads too, samples densely.
    placement.spacing = pass + 1 < passes ? 8.0 : 5.0;
    placement.clearance = std::min(ranges[pass], 6.0) + 2.0;
    rt.samples.count = 0;
    rt.samples.outside = 0;
    PlaceEdgeSamples(*g, ts.modelLines, ts.modelLineCount, 0, ts.modelLines, ts.modelLineCount,
                     width, height, placement, &rt.samples, lens);
    SearchEdgesAlongNormals(ts.grayImage.data(), width, height, ranges[pass], &rt.samples);
    if (!RefineHomography(FittedSamples(lens), frame.centreX, frame.centreY, frame.scale,
                          pass == 0 ? 2 : 1, &rt.refinementWork, g, &refinement)) {
      return false;
    }
  }
  *rms = refinement.rms;
  return NormalizeHomographyAt(g, frame.centreX, frame.centreY);
}

bool Verify(const TrackerState& ts, const PlaneHomography& g, double rms, int width, int height,
            LockVerification* v) {
  RobustTracker& rt = robustTracker;
  const PictureLens* lens = BentLens();
  // The fit left the ideal samples of its last pass in rt.ideal.
  *v = VerifyLock(g, ts.grayImage.data(), width, height, ts.modelLines, ts.modelLineCount,
                  rt.model.absence, rms, lens ? &rt.ideal : &rt.samples, &rt.scratch, lens);
  return v->accepted;
}

// Follows the pose `current` (after `previous` in the frame before it, when
// known) into this frame.
bool TrackStep(const TrackerState& ts, const ModelFrame& frame, const PlaneHomography& current,
               const PlaneHomography* previous, int width, int height, Outcome* out) {
  const MotionPrediction prediction = PredictMotion(current, previous, frame.points, 5);
  PlaneHomography g = prediction.predicted;
  const double ranges[2] = {prediction.searchRange, 2.0};
  double rms = 0;
  if (!FitToEdges(ts, frame, ranges, 2, width, height, &g, &rms)) return false;
  out->pose = g;
  out->rms = rms;
  return Verify(ts, g, rms, width, height, &out->verification);
}

bool PassesFirstLockBar(const Outcome& o, const ModelFrame& frame, int width, int height) {
  const double box[4] = {frame.points[0], frame.points[1], frame.points[4], frame.points[5]};
  return PassesFirstLockBar(o.verification, o.pose, o.rms, box, width, height);
}

// No lock for longer than a moment: a pose found now is a first lock.
bool SearchingForAFirstLock() {
  return robustTracker.framesLost > kRelockFrames;
}

// The lock was lost a moment ago and g puts the pattern about where it was.
bool NearTheLostLock(const PlaneHomography& g, const ModelFrame& frame) {
  const RobustTracker& rt = robustTracker;
  if (SearchingForAFirstLock()) return false;
  double was[5][2], now[5][2];
  for (int i = 0; i < 5; ++i) {
    const double X = frame.points[2 * i], Y = frame.points[2 * i + 1];
    if (!MapPlanePoint(rt.current, X, Y, &was[i][0], &was[i][1]) ||
        !MapPlanePoint(g, X, Y, &now[i][0], &now[i][1])) {
      return false;
    }
  }
  const double diagonal = std::hypot(was[2][0] - was[0][0], was[2][1] - was[0][1]);
  const double reach = std::max(kRelockPixels, kRelockShare * diagonal);
  for (int i = 0; i < 5; ++i)
    if (std::hypot(now[i][0] - was[i][0], now[i][1] - was[i][1]) > reach) return false;
  return true;
}

// Share of quickly placed samples of g with an edge near them: the ranking
// of candidate labellings before the best are refined. Counting stops once
// the share cannot reach `floor` (the share is then under it).
float QuickSupport(const TrackerState& ts, const PlaneHomography& g, float floor, int width,
                   int height) {
  RobustTracker& rt = robustTracker;
  SamplePlacement placement;
  placement.spacing = 6.0;
  rt.scratch.count = 0;
  rt.scratch.outside = 0;
  PlaceEdgeSamples(g, ts.modelLines, ts.modelLineCount, 0, ts.modelLines, ts.modelLineCount, width,
                   height, placement, &rt.scratch, BentLens());
  const int count = rt.scratch.count;
  if (count == 0) return 0;
  const int needed = static_cast<int>(std::ceil(floor * count));
  int hits = 0;
  for (int i = 0; i < count; ++i) {
    if (hits + (count - i) < needed) break;
    hits += EdgeUnderSample(ts.grayImage.data(), width, height, rt.scratch.samples[i], 2.0);
  }
  return static_cast<float>(hits) / count;
}

// Ranks hypotheses[0, count) by how much of the model the edge picture
// shows where each one's homography puts it; the best few are refined on the
// edges and verified. True, with the best verified pose in `out`, when one
// passes.
bool TryHypotheses(const TrackerState& ts, const ModelFrame& frame, const Labelling* hypotheses,
                   int count, int width, int height, Outcome* out) {
  struct Ranked {
    PlaneHomography g;
    float support = 0;
  };
  Ranked best[kRefinedCandidates];
  int ranked = 0;
  const PictureLens* lens = BentLens();
  for (int c = 0; c < count; ++c) {
    PlaneHomography g;
    // The segments' ends lie on the lines' curves; through the lens they
    // are points of the straight lines.
    const Labelling* labelling = &hypotheses[c];
    if (lens) {
      Labelling& ideal = robustTracker.idealLabelling;
      ideal = hypotheses[c];
      for (int k = 0; k < ideal.count; ++k)
        UndistortSegment(*lens, &ideal.lines[k].segment);
      labelling = &ideal;
    }
    if (!LabellingHomography(*labelling, ts.modelLines, ts.modelLineCount, width, height,
                             &robustTracker.cornerWork, &g)) {
      continue;
    }
    const float floor =
        SearchingForAFirstLock() ? kMinFirstLockCandidateSupport : kMinCandidateSupport;
    const float support = QuickSupport(ts, g, floor, width, height);
    if (support < floor) continue;
    // Keep the kRefinedCandidates best, best first; ties keep the earlier.
    int at = ranked;
    while (at > 0 && best[at - 1].support < support)
      --at;
    if (at == kRefinedCandidates) continue;
    for (int k = std::min(ranked, kRefinedCandidates - 1); k > at; --k)
      best[k] = best[k - 1];
    best[at] = Ranked{g, support};
    ranked = std::min(ranked + 1, kRefinedCandidates);
  }

  bool found = false;
  for (int c = 0; c < ranked; ++c) {
    PlaneHomography g = best[c].g;
    const double ranges[2] = {3.0, 2.0};
    double rms = 0;
    if (!FitToEdges(ts, frame, ranges, 2, width, height, &g, &rms)) continue;
    LockVerification v;
    if (!Verify(ts, g, rms, width, height, &v)) continue;
    if (!found || v.quality > out->verification.quality) {
      out->pose = g;
      out->verification = v;
      out->rms = rms;
      found = true;
    }
  }
  return found;
}

// A labelling as it stands, then, if that fails, the labellings leaving one
// of its lines out, then (with `leaveOutTwo`) two: a stray line among them
// spoils the corners, its absence does not.
bool TryLabelling(const TrackerState& ts, const ModelFrame& frame, const Labelling& labelling,
                  bool leaveOutTwo, int width, int height, Outcome* out) {
  RobustTracker& rt = robustTracker;
  if (TryHypotheses(ts, frame, &labelling, 1, width, height, out)) return true;
  int count = LeaveOutVariants(labelling, false, rt.hypotheses, kMaxLabellingHypotheses);
  if (TryHypotheses(ts, frame, rt.hypotheses, count, width, height, out)) return true;
  if (!leaveOutTwo) return false;
  count = LeaveOutVariants(labelling, true, rt.hypotheses, kMaxLabellingHypotheses);
  // The first labelling.count are the single leave-outs, tried already.
  return TryHypotheses(ts, frame, rt.hypotheses + labelling.count, count - labelling.count, width,
                       height, out);
}

// The longest labelling of pool[0, n) and its leave-out variants; then, as a
// stray segment may have pushed the pattern's own segments onto other model
// lines (or a mirrored reading), the longest labellings of the pool without
// each of that labelling's segments in turn.
bool TryPool(TrackerState& ts, const ModelFrame& frame, const LineSegment* pool, int n,
             bool leaveOutTwo, bool withoutEach, int width, int height, Outcome* out) {
  RobustTracker& rt = robustTracker;
  if (n < kMinDetectedSegments) return false;
  Labelling longest;
  std::copy(pool, pool + n, rt.searched);
  if (!LongestLabelling(rt.searched, n, ts.segmentLabels.data(), &longest)) return false;
  if (TryLabelling(ts, frame, longest, leaveOutTwo, width, height, out)) return true;
  if (!withoutEach) return false;
  for (int k = 0; k < longest.count; ++k) {
    const LineSegment& stray = longest.lines[k].segment;
    int m = 0;
    for (int i = 0; i < n; ++i) {
      const LineSegment& s = pool[i];
      if (s.x1 == stray.x1 && s.y1 == stray.y1 && s.x2 == stray.x2 && s.y2 == stray.y2) continue;
      rt.searched[m++] = s;
    }
    Labelling other;
    if (m < kMinDetectedSegments ||
        !LongestLabelling(rt.searched, m, ts.segmentLabels.data(), &other)) {
      continue;
    }
    if (TryLabelling(ts, frame, other, false, width, height, out)) return true;
  }
  return false;
}

// The `keep` longest of in[0, n) in their order (ties keep the earlier),
// written to out (which may be in); returns how many.
int LongestSegments(const LineSegment* in, int n, int keep, LineSegment* out) {
  if (n <= keep) {
    if (out != in) std::copy(in, in + n, out);
    return n;
  }
  int order[kMaxSearchSegments];
  for (int i = 0; i < n; ++i)
    order[i] = i;
  const auto length2 = [in](int i) {
    const double dx = in[i].x2 - in[i].x1, dy = in[i].y2 - in[i].y1;
    return dx * dx + dy * dy;
  };
  std::nth_element(order, order + keep, order + n, [&](int a, int b) {
    const double la = length2(a), lb = length2(b);
    return la > lb || (la == lb && a < b);
  });
  std::sort(order, order + keep);
  // Ascending indices: each one read is at or after the place it goes to.
  for (int k = 0; k < keep; ++k)
    out[k] = in[order[k]];
  return keep;
}

bool SameEnds(const LineSegment& a, const LineSegment& b, double reach) {
  const auto near = [reach](float x1, float y1, float x2, float y2) {
    return std::fabs(x1 - x2) <= reach && std::fabs(y1 - y2) <= reach;
  };
  return (near(a.x1, a.y1, b.x1, b.y1) && near(a.x2, a.y2, b.x2, b.y2)) ||
         (near(a.x1, a.y1, b.x2, b.y2) && near(a.x2, a.y2, b.x1, b.y1));
}

// Every segment of a[0, n) has one of b[0, m) at both its ends, and the
// other way round.
bool SameSegments(const LineSegment* a, int n, const LineSegment* b, int m, double reach) {
  if (n != m) return false;
  for (int i = 0; i < n; ++i) {
    bool found = false;
    for (int j = 0; j < m && !found; ++j)
      found = SameEnds(a[i], b[j], reach);
    if (!found) return false;
  }
  return true;
}

bool DetectStep(TrackerState& ts, const ModelFrame& frame, int width, int height, Outcome* out) {
  RobustTracker& rt = robustTracker;
  const int n =
      std::min(DetectSegments(ts.edgeImage.data(), 20.0f, ts.segments, 1.0f), kMaxSearchSegments);
  if (n < kMinDetectedSegments) return false;
  // Searching, and the picture's lines where they were when the search
  // found nothing: it would find nothing again.
  if (SearchingForAFirstLock() && rt.foundNothing && rt.searchesSkipped + 1 < kFullSearchEvery &&
      SameSegments(ts.segments, n, rt.detected, rt.detectedCount, kSameSegmentReach)) {
    ++rt.searchesSkipped;
    return false;
  }
  rt.searchesSkipped = 0;
  std::copy(ts.segments, ts.segments + n, rt.detected);
  rt.detectedCount = n;

  const int limit = SearchingForAFirstLock() ? kMaxFirstLockPool : kMaxSearchSegments;
  const int all = LongestSegments(rt.detected, n, limit, rt.pooled);
  // First without the segments that meet no other: most of the desk's
  // clutter, and a much smaller search. Only for a model whose every line
  // meets another.
  if (frame.everyLineJoined) {
    const int joined = KeepJoinedSegments(rt.detected, n, kJunctionReach, rt.joined);
    if (joined < n) {
      const int kept = LongestSegments(rt.joined, joined, limit, rt.joined);
      if (TryPool(ts, frame, rt.joined, kept, false, true, width, height, out)) return true;
      // A pattern line detected too short to reach its junctions.
      return TryPool(ts, frame, rt.pooled, all, true, false, width, height, out);
    }
  }
  return TryPool(ts, frame, rt.pooled, all, true, true, width, height, out);
}

// Publishes an accepted pose where the augmented view and the tools read it.
void Publish(TrackerState& ts, const PlaneHomography& g, int width, int height) {
  ts.homography = ToFloatHomography(g);
  const int lines = std::min(ts.modelLineCount, kMaxSegments);
  for (int j = 0; j < lines; ++j) {
    LineSegment& s = ts.segments[j];
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    MapPlanePoint(g, ts.modelLines[j].x1, ts.modelLines[j].y1, &x1, &y1);
    MapPlanePoint(g, ts.modelLines[j].x2, ts.modelLines[j].y2, &x2, &y2);
    s.x1 = static_cast<float>(x1);
    s.y1 = static_cast<float>(y1);
    s.x2 = static_cast<float>(x2);
    s.y2 = static_cast<float>(y2);
    s.tracked = 1;
    ts.segmentLabels[j] = static_cast<uint8_t>(std::min(j, 254));
  }
  ts.segmentCount = lines;
  ts.imageCornerCount = ts.modelCornerCount;
  for (int k = 0; k < ts.modelCornerCount; ++k) {
    double x = 0, y = 0;
    MapPlanePoint(g, ts.modelCorners[k].x, ts.modelCorners[k].y, &x, &y);
    ts.imageCorners[k].x = static_cast<float>(x);
    ts.imageCorners[k].y = static_cast<float>(y);
  }
  ++ts.trackedFrameCount;
  UpdatePoseFromHomography(ts, width, height);
}

// No lens known: the estimate starts afresh at a pinhole, on a scale of half
// the picture's diagonal.
void StartLensEstimate() {
  RobustTracker& rt = robustTracker;
  const TrackerState& ts = trackerState;
  rt.lens =
      PinholeLens(ts.imageWidth, ts.imageHeight, 0.5 * std::hypot(ts.imageWidth, ts.imageHeight));
  rt.lensEvidence = LensEvidence{};
}

}  // namespace

void RunRobustLock(int width, int height) {
  TrackerState& ts = trackerState;
  RobustTracker& rt = robustTracker;
  if (ts.modelLineCount < 2) {
    RecordLockOutcome(false, 0.0f);
    return;
  }
  const ModelFrame& frame = rt.model;

  Outcome outcome;
  bool accepted = false;
  bool tracked = false;
  if (rt.acceptedInRow > 0) {
    accepted = TrackStep(ts, frame, rt.current, rt.acceptedInRow >= 2 ? &rt.previous : nullptr,
                         width, height, &outcome);
    tracked = accepted;
  }
  // Last frame's candidate, followed into this one, must clear the first
  // lock's bar again.
  bool confirmed = false;
  if (!accepted && rt.candidateWaiting) {
    Outcome followed;
    confirmed = TrackStep(ts, frame, rt.candidate, nullptr, width, height, &followed) &&
                PassesFirstLockBar(followed, frame, width, height);
    if (confirmed) outcome = followed;
    accepted = tracked = confirmed;
  }
  rt.candidateWaiting = false;
  // A lost lock is searched for again in the same frame: found about where
  // it was lost, it is taken up again; anywhere else, it is a candidate.
  if (!accepted && DetectStep(ts, frame, width, height, &outcome)) {
    if (NearTheLostLock(outcome.pose, frame)) {
      accepted = true;
    } else {
      rt.candidateWaiting = PassesFirstLockBar(outcome, frame, width, height);
      rt.candidate = outcome.pose;
    }
  }

  rt.foundNothing = !accepted && !rt.candidateWaiting;
  if (!accepted) {
    rt.acceptedInRow = 0;
    rt.framesLost = std::min(rt.framesLost + 1, RobustTracker::kNeverLocked);
    ts.segmentCount = 0;
    ts.trackedFrameCount = 0;
    RecordLockOutcome(false, outcome.verification.quality);
    return;
  }
  rt.framesLost = 0;
  if (confirmed) {
    rt.previous = rt.candidate;
    rt.current = outcome.pose;
    rt.acceptedInRow = 2;
    ts.trackedFrameCount = 0;
  } else {
    rt.previous = rt.current;
    rt.current = outcome.pose;
    rt.acceptedInRow = tracked ? rt.acceptedInRow + 1 : 1;
    if (!tracked) ts.trackedFrameCount = 0;
  }
  Publish(ts, outcome.pose, width, height);
  RecordLockOutcome(true, outcome.verification.quality);
  // A tracked frame's samples are those of its accepted pose: evidence on
  // the lens, when none is known.
  if (tracked && !rt.lensKnown) {
    AddLensEvidence(rt.samples, outcome.pose, rt.lens, frame.centreX, frame.centreY, frame.scale,
                    &rt.lensWork, &rt.lensEvidence);
    ChooseEstimatedLens(&rt.lensEvidence, &rt.lens);
  }
}

void SetRobustLens(const PictureLens* lens) {
  RobustTracker& rt = robustTracker;
  rt.lensKnown = lens != nullptr;
  if (lens) {
    rt.lens = *lens;
  } else {
    StartLensEstimate();
  }
}

const PictureLens& CurrentRobustLens() {
  return robustTracker.lens;
}

bool RobustCandidateWaiting() {
  return robustTracker.candidateWaiting;
}

bool RobustLensKnown() {
  return robustTracker.lensKnown;
}

void GridPointsInFrame(Point2D* points) {
  const TrackerState& ts = trackerState;
  const bool bent =
      CurrentTrackingMode() == TrackingMode::kRobust && LensDistorts(robustTracker.lens);
  for (int j = 0; j < kCalibrationPoints; ++j) {
    points[j] = ts.gridImagePoints[j];
    if (!bent) continue;
    double x = 0, y = 0;
    DistortPicturePoint(robustTracker.lens, points[j].x, points[j].y, &x, &y);
    points[j].x = static_cast<float>(x);
    points[j].y = static_cast<float>(y);
  }
}

void RobustLensTerms(double* k1, double* k2) {
  const RobustTracker& rt = robustTracker;
  const double focal = trackerState.calibFocal;
  // The estimate's terms are on a fixed scale; the camera's are on its focal
  // length.
  const double ratio = rt.lensKnown || !(focal > 0) ? 1.0 : focal / rt.lens.scaleX;
  *k1 = rt.lens.k1 * ratio * ratio;
  *k2 = rt.lens.k2 * ratio * ratio * ratio * ratio;
}

void PrepareRobustModel() {
  const TrackerState& ts = trackerState;
  if (!robustTracker.lensKnown) StartLensEstimate();
  ModelFrame& f = robustTracker.model;
  f = ModelFrame{};
  const int used = ts.modelCornerCount - 1;
  if (used >= 1) {
    for (int i = 0; i < used; ++i) {
      f.centreX += ts.modelCorners[i].x;
      f.centreY += ts.modelCorners[i].y;
    }
    f.centreX /= used;
    f.centreY /= used;
  } else {
    f.centreX = 0.5 * (ts.modelMinX + ts.modelMaxX);
    f.centreY = 0.5 * (ts.modelMinY + ts.modelMaxY);
  }
  const double extent = std::max(ts.modelMaxX - ts.modelMinX, ts.modelMaxY - ts.modelMinY);
  f.scale = std::max(0.5 * extent, 1e-3);
  const double corners[10] = {ts.modelMinX,
                              ts.modelMinY,
                              ts.modelMaxX,
                              ts.modelMinY,
                              ts.modelMaxX,
                              ts.modelMaxY,
                              ts.modelMinX,
                              ts.modelMaxY,
                              0.5 * (ts.modelMinX + ts.modelMaxX),
                              0.5 * (ts.modelMinY + ts.modelMaxY)};
  std::copy(corners, corners + 10, f.points);
  BuildAbsenceLines(ts.modelLines, ts.modelLineCount, &f.absence);
  f.everyLineJoined =
      EveryLineMeetsAnother(ts.modelLines, ts.modelLineCount, kModelJunctionTolerance * extent);
}
