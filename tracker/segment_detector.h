// The segment detector: finds straight segments in the edge picture with no
// prior knowledge. The picture is cut into square cells; a cell whose edge
// pixels form an elongated cloud gets a principal direction, and neighbouring
// cells whose joint cloud keeps that direction share a label. Each label that
// spans two cells or more becomes a fitted segment (segment_extraction.h).
#pragma once

#include <cstdint>
#include <vector>

#include "geometry/primitives.h"

constexpr int kCandidateCount = 100;  // candidate segments per detection, and tracked segments

struct SegmentDetector {
  int imageWidth = 0;
  int imageHeight = 0;
  int cellWidth = 0;
  int cellHeight = 0;
  int cellsAcross = 0;
  int cellsDown = 0;
  std::vector<int32_t> cellLabels;       // row x cellsAcross + column; 0 = no label
  std::vector<uint8_t> labelCellCounts;  // by label; counts wrap at 256
  std::vector<int32_t> labelCandidates;  // by label: its candidate during extraction, or -1
  // Candidate k's pixels are entries [k x candidateCapacity, + candidatePointCounts[k]).
  int candidateCapacity = 0;
  std::vector<Point2D> candidatePoints;
  std::vector<uint8_t> candidateWeights;
  int candidatePointCounts[kCandidateCount] = {};
  // The edge filter's work rows: three of horizontal smoothing and three of
  // the full smoothing, imageWidth each (16 bits hold every value).
  std::vector<int16_t> smoothBuffer;
  std::vector<LineSegment> detectorModelLines;
  int detectorModelLineCount = 0;
  float cosThreshold = 0.997f;
  float trackBoxes[kCandidateCount][4] = {};  // min x, min y, max x, max y
  float trackTolerances[kCandidateCount] = {};
};

// The one detector of the program; zero until InitSegmentDetector succeeds.
extern SegmentDetector segmentDetector;

// Sets the detector up for width x height pictures cut into cells, and reads
// its copy of the line model. Returns 1, or 0 when the model file cannot be
// opened, its count cannot be read or a record does not hold four numbers,
// or the sizes are unusable. Releases any earlier set-up first. The edge
// filter (picture size and work buffer) is set up before the model is read,
// so the edge picture still works when the model file is missing; the cell
// and candidate buffers exist only after success.
int InitSegmentDetector(int width, int height, int cellWidth, int cellHeight,
                        const char* modelFile);

// Releases every buffer and clears the record; safe to call repeatedly.
void FreeSegmentDetector();

// True when InitSegmentDetector succeeded: detection and tracking may run.
bool SegmentDetectorReady();

// Labels the cells of edgeImage and extracts segments into the start of
// `segments`. Returns how many; 0 when fewer than 4 labels arise, nothing
// survives, or the detector is not set up (then `segments` is untouched).
int DetectSegments(const uint8_t* edgeImage, float minElongation, LineSegment* segments,
                   float cosScale);
