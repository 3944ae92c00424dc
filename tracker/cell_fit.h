// Principal direction of the edge pixels of one cell, or of two cells together.
#pragma once

#include <cstdint>

// Weighted scatter of the non-zero edge pixels of the cell whose lowest
// corner pixel is (x0, y0). Returns 1 with the unit direction (vx, vy), vy >= 0,
// of the larger eigenvalue when the cell's edge weights add up to at least 5
// and the cloud is at least minElongation times longer (in variance) than
// wide; else 0.
int FitCellDirection(const uint8_t* edgeImage, int x0, int y0, float minElongation, float* vx,
                     float* vy);

// The same over the union of two cells (A's pixels first, then B's), with no
// minimum on the total weight.
int FitCellPairDirection(const uint8_t* edgeImage, int xA, int yA, int xB, int yB,
                         float minElongation, float* vx, float* vy);
