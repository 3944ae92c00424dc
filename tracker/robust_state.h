// The robust lock's own state: the poses it accepted and its work buffers.
// Like the exact lock's, one record lives for the whole run and a frame
// allocates nothing.
#pragma once

#include "geometry/plane_homography.h"
#include "tracker/candidate_labellings.h"
#include "tracker/correspondence_search.h"
#include "tracker/edge_samples.h"
#include "tracker/homography_refinement.h"
#include "tracker/lens_estimation.h"
#include "tracker/lock_verification.h"
#include "tracker/picture_lens.h"

// A labelling, and those leaving one or two of its lines out: for the
// default model's seven lines 1 + 7 + 21.
constexpr int kMaxLabellingHypotheses = 64;

// What the robust lock takes from the line model, worked out once when the
// tracker is set up (TrackerInit) rather than on every frame.
struct ModelFrame {
  // Where the model sits, for the homography's scale and the refinement's
  // conditioning: the centroid of the model corners the exact lock would fit
  // (all but the last), and half the model's extent.
  double centreX = 0, centreY = 0, scale = 1;
  double points[10] = {};  // box corners and centre, where motion is measured
  AbsenceLines absence;    // where the printed pattern has no ink
  // Every model line meets another, so detection may drop the segments that
  // meet none.
  bool everyLineJoined = false;
};

struct RobustTracker {
  // Accepted poses in a row: 0 = no lock, 1 = one pose (no motion known yet),
  // 2 or more = the last two are consecutive frames.
  int acceptedInRow = 0;
  PlaneHomography current;   // the last accepted pose
  PlaneHomography previous;  // the one accepted in the frame before it
  // Frames in a row without an accepted pose since the last one; the lock
  // lost a moment ago may be taken up again where it was. kNeverLocked:
  // nothing accepted since the start.
  int framesLost = kNeverLocked;
  static constexpr int kNeverLocked = 1 << 30;
  // A first lock waits for the next frame to confirm it.
  bool candidateWaiting = false;
  PlaneHomography candidate;
  // The last frame found nothing: neither a pose nor a candidate. While the
  // picture's segments stay where they were, most searches are skipped.
  bool foundNothing = false;
  int searchesSkipped = 0;

  ModelFrame model;

  // The lens the lock looks through: a known one (a camera file), or the
  // estimate from the pattern's lines, which stays at k1 = k2 = 0 (the
  // pinhole path, taken exactly as without a lens) until the evidence is
  // clear. Poses are of the ideal picture.
  bool lensKnown = false;
  PictureLens lens;
  LensEvidence lensEvidence;

  // Work space, reused every frame.
  EdgeSampleSet samples;
  EdgeSampleSet scratch;
  EdgeSampleSet ideal;  // the samples as the lens's ideal picture has them
  LensFitWork lensWork;
  LineSegment detected[kMaxSearchSegments];  // the last search's segments, in detection order
  int detectedCount = 0;
  LineSegment joined[kMaxSearchSegments];    // those of them that take part in a junction
  LineSegment pooled[kMaxSearchSegments];    // those of them a search may run over
  LineSegment searched[kMaxSearchSegments];  // the ones a search runs over (it reorders them)
  Labelling hypotheses[kMaxLabellingHypotheses];
  Labelling idealLabelling;  // a hypothesis's segments taken through the lens
  CornerWork cornerWork;
  RefinementWork refinementWork;
};

extern RobustTracker robustTracker;

// Drops the lock and any waiting candidate: the next robust step detects,
// and needs two frames for a first lock.
void ResetRobustTracker();
