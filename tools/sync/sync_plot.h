// vistaro-sync's plot: above, each side's counter time against its frame
// index (left blue, right red); below, the right-minus-left offset of each
// paired left frame. As SVG text, or as a PNG picture drawn with the same
// layout (lines and points only, no lettering).
#pragma once

#include <string>

#include "tools/sync/sync_report.h"

std::string SyncPlotSvg(const SyncResult& result);
std::string SyncPlotPng(const SyncResult& result);
