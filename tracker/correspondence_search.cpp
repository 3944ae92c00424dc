#include "tracker/correspondence_search.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <utility>

#include "tracker/segment_detector.h"
#include "tracker/tracker_state.h"

namespace {

// ---------------------------------------------------------------------------
// The same search for ScoreCandidateSet, reorganised. Its score depends only
// on which positions are labelled, so the result is the first assignment in
// visiting order whose score equals the highest score of any consistent
// assignment. Phase 1 finds that score by branch and bound, labelling first;
// phase 2 walks the tree in the defined order, skipping subtrees that cannot
// reach it, and stops at the first assignment that does. Side and
// parallelism relations are computed once into tables, and consistency is
// checked incrementally: for a reference line i, every labelled line j with
// a model side sigmaM(j|i) != 0 needs an image side sigmaI(j|i) != 0 with the
// same product sigmaM * sigmaI (the picture may be mirrored about i, but all
// lines the same way), which is the pairwise condition of the full test.

struct FastSearch {
  int n = 0;
  int m = 0;
  int8_t modelSide[kMaxSearchModelLines][kMaxSearchModelLines];  // side of a relative to b
  bool modelParallel[kMaxSearchModelLines][kMaxSearchModelLines];
  int8_t imageSide[kMaxSearchSegments][kMaxSearchSegments];
  bool imageParallel[kMaxSearchSegments][kMaxSearchSegments];
  float term[kMaxSearchSegments];  // squared length, as the score adds it
  // topSum[d][k]: the k largest terms among positions d.. (double, for bounds).
  double topSum[kMaxSearchSegments + 1][kMaxSearchSegments + 1];
  // Phase 1 visits the positions longest segment first (consistency does not
  // depend on the order); orderedTerm[k] is the term of the k-th visited, so
  // the largest terms still to come are the next ones.
  int order[kMaxSearchSegments];
  double orderedTerm[kMaxSearchSegments + 1];

  uint8_t assign[kMaxSearchSegments];
  int8_t flip[kMaxSearchSegments];  // per labelled reference: sigmaM * sigmaI, 0 = open
  bool used[kMaxSearchModelLines];
  int labelled[kMaxSearchSegments];
  int labelledCount = 0;

  float target = 0.0f;  // phase 2: the best score
  float best = 0.0f;    // phase 1: best so far
  bool haveBest = false;
  bool found = false;
};
// The search context: module state, as the recursion and the tests read it.
struct SearchContext {
  uint8_t* labels = nullptr;
  int n = 0;
  LineSegment* segments = nullptr;
  ScoreCallback score = nullptr;
  const LineSegment* model = nullptr;
  int m = 0;
  uint8_t assignment[kMaxSearchSegments] = {};
  // The parallelism test's y scale and cos^2 threshold, set by each search.
  float parallelYScale = 2.0f;
  float parallelMinCos2 = 0.65f;
  FastSearch fast;  // the tables of the reorganised search
};
SearchContext context;

bool IsVertical(const LineSegment& l) {
  return std::fabs(l.x2 - l.x1) < 1e-5f;
}
bool IsHorizontal(const LineSegment& l) {
  return std::fabs(l.y2 - l.y1) < 1e-5f;
}

bool ModelLinesParallel(const LineSegment& a, const LineSegment& b) {
  return (IsVertical(a) && IsVertical(b)) || (IsHorizontal(a) && IsHorizontal(b));
}

// Side of a's end points relative to the line through b; end points whose
// squared cross product is below `tolerance` lie on the line.
int LineSide(const LineSegment& a, const LineSegment& b, float tolerance) {
  const float dx = b.x2 - b.x1;
  const float dy = b.y2 - b.y1;
  const float c = b.x1 * b.y2 - b.x2 * b.y1;
  float s1 = a.y1 * dx + c - a.x1 * dy;
  float s2 = a.y2 * dx + c - a.x2 * dy;
  if (s1 * s1 < tolerance) s1 = 0.0f;
  if (s2 * s2 < tolerance) s2 = 0.0f;
  if ((s1 == 0.0f && s2 == 0.0f) || s1 * s2 < 0.0f) return 0;
  if (s1 >= 0.0f && s2 >= 0.0f) return 1;
  return -1;
}

// ---------------------------------------------------------------------------
// The search as defined: every consistent assignment is visited in order and
// scored through the callback. Used for any callback but ScoreCandidateSet.

bool ExtendAssignment(int d) {
  SearchContext& c = context;
  if (d == c.n) return c.score(c.labels, c.n, c.segments, c.m, c.model, c.assignment) != 0;
  for (int v = -1; v < c.m; ++v) {
    c.assignment[d] = v < 0 ? kNoModelLine : static_cast<uint8_t>(v);
    if (IsAssignmentConsistent(c.segments, d, c.assignment) && ExtendAssignment(d + 1)) return true;
  }
  return false;
}

// An upper bound on the float score of any completion: the exact sum with
// the largest remaining terms, widened for the rounding of up to 100 float
// additions.
double Bound(int d, float prefix) {
  const int room = std::min(context.fast.m - context.fast.labelledCount, context.fast.n - d);
  return (static_cast<double>(prefix) + context.fast.topSum[d][room]) * (1.0 + 1e-5);
}

// Tries label v at position d; on success records what it changed in `undo`
// (positions whose flip was set) and returns true.
bool TryLabel(int d, int v, int* undo, int* undoCount) {
  FastSearch& f = context.fast;
  *undoCount = 0;
  if (f.used[v]) return false;
  int8_t ownFlip = 0;
  for (int t = 0; t < f.labelledCount; ++t) {
    const int i = f.labelled[t];
    const int mi = f.assign[i];
    if (f.modelParallel[mi][v] != f.imageParallel[i][d]) return false;
    // i as reference for the new line.
    const int r1 = f.modelSide[v][mi];
    if (r1 != 0) {
      const int r2 = f.imageSide[d][i];
      if (r2 == 0) return false;
      const int8_t rho = static_cast<int8_t>(r1 * r2);
      if (f.flip[i] != 0 && f.flip[i] != rho) return false;
    }
    // The new line as reference for i.
    const int s1 = f.modelSide[mi][v];
    if (s1 != 0) {
      const int s2 = f.imageSide[i][d];
      if (s2 == 0) return false;
      const int8_t rho = static_cast<int8_t>(s1 * s2);
      if (ownFlip != 0 && ownFlip != rho) return false;
      ownFlip = rho;
    }
  }
  // Consistent: commit the flips the new line fixes.
  for (int t = 0; t < f.labelledCount; ++t) {
    const int i = f.labelled[t];
    const int r1 = f.modelSide[v][f.assign[i]];
    if (r1 != 0 && f.flip[i] == 0) {
      f.flip[i] = static_cast<int8_t>(r1 * f.imageSide[d][i]);
      undo[(*undoCount)++] = i;
    }
  }
  f.flip[d] = ownFlip;
  f.assign[d] = static_cast<uint8_t>(v);
  f.used[v] = true;
  f.labelled[f.labelledCount++] = d;
  return true;
}

void Untry(int d, const int* undo, int undoCount) {
  FastSearch& f = context.fast;
  for (int u = 0; u < undoCount; ++u)
    f.flip[undo[u]] = 0;
  f.flip[d] = 0;
  f.used[f.assign[d]] = false;
  f.assign[d] = kNoModelLine;
  --f.labelledCount;
}

// The score as ScoreCandidateSet adds it: in position order, in float.
float ExactScore() {
  float score = 0.0f;
  for (int i = 0; i < context.fast.n; ++i) {
    if (context.fast.assign[i] != kNoModelLine) score = context.fast.term[i] + score;
  }
  return score;
}

// Phase 1: the highest score. Positions are taken longest segment first and
// labels before "no model line", so good assignments come early and the
// bound cuts the rest.
void FindBestScore(int depth, double labelledSum) {
  FastSearch& f = context.fast;
  if (f.haveBest) {
    const int room = std::min(f.m - f.labelledCount, f.n - depth);
    double top = 0.0;
    for (int k = depth; k < depth + room; ++k)
      top += f.orderedTerm[k];
    if ((labelledSum + top) * (1.0 + 1e-5) <= f.best) return;
  }
  if (depth == f.n) {
    if (f.labelledCount == 0) return;
    const float score = ExactScore();
    if (!f.haveBest || score > f.best) {
      f.best = score;
      f.haveBest = true;
    }
    return;
  }
  const int d = f.order[depth];
  int undo[kMaxSearchSegments];
  int undoCount = 0;
  if (f.labelledCount < f.m) {
    for (int v = 0; v < f.m; ++v) {
      if (!TryLabel(d, v, undo, &undoCount)) continue;
      FindBestScore(depth + 1, labelledSum + f.term[d]);
      Untry(d, undo, undoCount);
    }
  }
  f.assign[d] = kNoModelLine;
  FindBestScore(depth + 1, labelledSum);
}

// Phase 2: the defined visiting order; stops at the first assignment scoring
// the target.
void FindFirstBest(int d, float prefix) {
  FastSearch& f = context.fast;
  if (f.found || Bound(d, prefix) < f.target) return;
  if (d == f.n) {
    if (f.labelledCount > 0 && prefix == f.target) f.found = true;
    return;
  }
  f.assign[d] = kNoModelLine;
  FindFirstBest(d + 1, prefix);
  if (f.found) return;
  int undo[kMaxSearchSegments];
  int undoCount = 0;
  const float withTerm = f.term[d] + prefix;
  for (int v = 0; v < f.m && !f.found; ++v) {
    if (!TryLabel(d, v, undo, &undoCount)) continue;
    FindFirstBest(d + 1, withTerm);
    if (!f.found) Untry(d, undo, undoCount);
  }
}

// Returns false when a score could be other than finite; the defined search
// then runs instead (a NaN score never compares greater, and a float sum that
// overflows to infinity ties with every other, which the bounds rely on not
// happening).
bool RunFastSearch() {
  SearchContext& c = context;
  FastSearch& f = context.fast;
  f.n = c.n;
  f.m = c.m;
  double total = 0.0;
  for (int i = 0; i < f.n; ++i) {
    const LineSegment& s = c.segments[i];
    const float dx = s.x2 - s.x1;
    const float dy = s.y2 - s.y1;
    f.term[i] = dx * dx + dy * dy;
    if (!std::isfinite(f.term[i])) return false;
    total += f.term[i];
  }
  if (total * (1.0 + 1e-5) >= std::numeric_limits<float>::max()) return false;
  for (int a = 0; a < f.m; ++a) {
    for (int b = 0; b < f.m; ++b) {
      f.modelSide[a][b] = static_cast<int8_t>(ModelLineSide(c.model[a], c.model[b]));
      f.modelParallel[a][b] = ModelLinesParallel(c.model[a], c.model[b]);
    }
  }
  for (int a = 0; a < f.n; ++a) {
    for (int b = 0; b < f.n; ++b) {
      f.imageSide[a][b] = static_cast<int8_t>(ImageLineSide(c.segments[a], c.segments[b]));
      f.imageParallel[a][b] = SegmentsNearlyParallel(c.segments[a], c.segments[b]);
    }
  }
  double sorted[kMaxSearchSegments];
  for (int d = 0; d <= f.n; ++d) {
    const int remaining = f.n - d;
    for (int i = 0; i < remaining; ++i)
      sorted[i] = f.term[d + i];
    std::sort(sorted, sorted + remaining, std::greater<double>());
    f.topSum[d][0] = 0.0;
    for (int k = 1; k <= f.n; ++k) {
      f.topSum[d][k] = f.topSum[d][k - 1] + (k <= remaining ? sorted[k - 1] : 0.0);
    }
  }

  for (int i = 0; i < f.n; ++i)
    f.order[i] = i;
  std::stable_sort(f.order, f.order + f.n, [&](int a, int b) { return f.term[a] > f.term[b]; });
  for (int k = 0; k < f.n; ++k)
    f.orderedTerm[k] = f.term[f.order[k]];

  const auto reset = [&] {
    std::fill(f.assign, f.assign + f.n, kNoModelLine);
    std::fill(f.flip, f.flip + f.n, 0);
    std::fill(f.used, f.used + f.m, false);
    f.labelledCount = 0;
  };
  reset();
  f.haveBest = false;
  FindBestScore(0, 0.0);
  // There is always a labelled assignment when the model has a line: one
  // labelled segment is consistent with anything.
  reset();
  f.target = f.best;
  f.found = false;
  FindFirstBest(0, 0.0f);

  TrackerState& ts = trackerState;
  ts.scoreReset = 0;
  ts.bestScore = f.target;
  std::copy(f.assign, f.assign + f.n, c.labels);
  return true;
}

}  // namespace

int ModelLineSide(const LineSegment& a, const LineSegment& b) {
  return LineSide(a, b, 1e-7f);
}

int ImageLineSide(const LineSegment& a, const LineSegment& b) {
  const float dx = b.x2 - b.x1;
  const float dy = b.y2 - b.y1;
  // End points within sqrt(5) pixels of the line count as on it.
  return LineSide(a, b, 5.0f * (dx * dx + dy * dy));
}

bool SegmentsNearlyParallel(const LineSegment& a, const LineSegment& b) {
  const float ax = a.x2 - a.x1;
  const float ay = context.parallelYScale * (a.y2 - a.y1);
  const float bx = b.x2 - b.x1;
  const float by = context.parallelYScale * (b.y2 - b.y1);
  const float dot = ax * bx + ay * by;
  return context.parallelMinCos2 * (ax * ax + ay * ay) * (bx * bx + by * by) < dot * dot;
}

bool IsAssignmentConsistent(const LineSegment* segments, int d, const uint8_t* assignment) {
  const uint8_t value = assignment[d];
  if (value == kNoModelLine) return true;
  const LineSegment* model = segmentDetector.detectorModelLines.data();
  for (int i = 0; i < d; ++i) {
    if (assignment[i] == value) return false;
  }
  for (int i = 0; i < d; ++i) {
    if (assignment[i] == kNoModelLine) continue;
    if (ModelLinesParallel(model[assignment[i]], model[value]) !=
        SegmentsNearlyParallel(segments[i], segments[d])) {
      return false;
    }
  }
  for (int i = 0; i <= d; ++i) {
    if (assignment[i] == kNoModelLine) continue;
    for (int j = 0; j <= d; ++j) {
      if (j == i || assignment[j] == kNoModelLine) continue;
      const int r1 = ModelLineSide(model[assignment[j]], model[assignment[i]]);
      if (r1 == 0) continue;
      const int r2 = ImageLineSide(segments[j], segments[i]);
      if (r2 == 0) return false;
      for (int k = 0; k <= d; ++k) {
        if (k == i || k == j || assignment[k] == kNoModelLine) continue;
        const int r3 = ModelLineSide(model[assignment[k]], model[assignment[i]]);
        if (r3 == 0) continue;
        const int r4 = ImageLineSide(segments[k], segments[i]);
        if (r4 == 0 || r1 * r3 != r2 * r4) return false;
      }
    }
  }
  return true;
}

int ScoreCandidateSet(uint8_t* bestLabels, int n, const LineSegment* segments, int,
                      const LineSegment*, const uint8_t* assignment) {
  TrackerState& ts = trackerState;
  bool anyLabel = false;
  float score = 0.0f;
  for (int i = 0; i < n; ++i) {
    if (assignment[i] == kNoModelLine) continue;
    anyLabel = true;
    const float dx = segments[i].x2 - segments[i].x1;
    const float dy = segments[i].y2 - segments[i].y1;
    score = dx * dx + dy * dy + score;
  }
  if (!anyLabel) {
    ts.scoreReset = 1;
    return 0;
  }
  if (ts.scoreReset == 1 || score > ts.bestScore) {
    ts.bestScore = score;
    std::copy(assignment, assignment + n, bestLabels);
    ts.scoreReset = 0;
  }
  return 0;
}

void SearchCorrespondence(uint8_t* labels, int n, LineSegment* segments, float yScaleFactor,
                          float cos2Factor, ScoreCallback score) {
  if (n < 1) return;
  SearchContext& c = context;
  c.labels = labels;
  c.n = n;
  c.segments = segments;
  c.score = score;
  c.model = segmentDetector.detectorModelLines.data();
  c.m = segmentDetector.detectorModelLineCount;
  context.parallelYScale = 2.0f * yScaleFactor;
  context.parallelMinCos2 = 0.65f * cos2Factor;

  if (c.m > kMaxSearchModelLines || n > kMaxSearchSegments) {
    std::fill(labels, labels + n, kNoModelLine);
    return;
  }
  if (c.m == 0) {
    // Only the assignment without model lines exists: it is scored, and the
    // labels are not written.
    uint8_t none[kMaxSearchSegments];
    std::fill(none, none + n, kNoModelLine);
    if (score(labels, n, segments, 0, c.model, none) != 0) return;
  } else if (score != ScoreCandidateSet || !RunFastSearch()) {
    if (ExtendAssignment(0)) return;
  }

  // Put the segment of model line j at position j.
  for (int j = 0; j < n; ++j) {
    if (labels[j] == j) continue;
    for (int k = j + 1; k < n; ++k) {
      if (labels[k] != j) continue;
      std::swap(segments[j], segments[k]);
      std::swap(labels[j], labels[k]);
      break;
    }
  }
}
