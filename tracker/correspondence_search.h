// Which detected segment is which model line: a depth-first search over
// every assignment of model lines to segments, pruned by the model's
// parallelism and side relations, keeping the best-scored assignment.
#pragma once

#include <cstdint>

#include "geometry/primitives.h"

// Scores one complete assignment; returns non-zero to stop the search.
using ScoreCallback = int (*)(uint8_t* bestLabels, int n, const LineSegment* segments,
                              int modelLineCount, const LineSegment* modelLines,
                              const uint8_t* assignment);

constexpr uint8_t kNoModelLine = 0xFF;
constexpr int kMaxSearchSegments = 100;  // detection never delivers more
constexpr int kMaxSearchModelLines = 255;

// Assigns model lines (the detector's copy of the model) to segments[0, n)
// and writes the best assignment to labels[0, n), then reorders the segments
// (and labels) so that the segment of model line j stands at position j.
// yScaleFactor and cos2Factor scale the image parallelism test. The search
// state lives in module state: not re-entrant. With more than
// kMaxSearchModelLines model lines or more than kMaxSearchSegments segments
// no search is possible: every label becomes 0xFF and nothing is reordered.
void SearchCorrespondence(uint8_t* labels, int n, LineSegment* segments, float yScaleFactor,
                          float cos2Factor, ScoreCallback score);

// The system's scoring: the sum of the squared lengths of the labelled
// segments; the first assignment with the highest score wins. Keeps its
// state in trackerState.bestScore and scoreReset. Always returns 0.
int ScoreCandidateSet(uint8_t* bestLabels, int n, const LineSegment* segments, int modelLineCount,
                      const LineSegment* modelLines, const uint8_t* assignment);

// The search's tests, exposed for checking them one by one.
bool IsAssignmentConsistent(const LineSegment* segments, int position, const uint8_t* assignment);
bool SegmentsNearlyParallel(const LineSegment& a, const LineSegment& b);
// Side of segment a's end points relative to the line through b: +1, -1, or
// 0 when both are on the line or the segment crosses it.
int ModelLineSide(const LineSegment& a, const LineSegment& b);
int ImageLineSide(const LineSegment& a, const LineSegment& b);
