// vistaro-sync's results as text: the table for the terminal, the CSV of
// frame pairs and the JSON document.
#pragma once

#include <string>
#include <vector>

#include "tools/sync/sync_analysis.h"

// One side's recording and what was read off it.
struct SyncSide {
  std::string file;
  double fileFramesPerSecond = 0;  // the container's rate, 0 when unknown
  std::vector<int> numbers;        // per frame, kUnreadable when unread
  // Per frame, what the reader saw: one number, or a blend across a tick
  // (`numbers` then holds the number before it).
  std::vector<FrameObservation> observations;
  SideAnalysis analysis;
};

struct SyncResult {
  std::string digitSource;  // where the digit pictures came from
  SyncSide left, right;
  PairingSummary pairing;
};

// A summary per side, the pairing summary and, with `perFrame`, one line per
// left frame.
std::string FormatSyncTable(const SyncResult& result, bool perFrame);
// One row per left frame: left_frame,left_number,right_frame,right_number,
// offset_ms; unread numbers and missing partners are empty.
std::string FormatSyncCsv(const SyncResult& result);
// The same content as one JSON document.
std::string FormatSyncJson(const SyncResult& result);
