// Plane-to-image homography of the pattern from corner correspondences.
#pragma once

#include "geometry/primitives.h"

// Row stride of the matrices SolveSmallSystem works on.
constexpr int kSmallSystemStride = 10;

// Least-squares homography mapping modelPoints[i] onto imagePoints[i], with
// its scale fixed by w = 1 at the centroid of the model points used. Only the
// first count - 1 correspondences take part (the last one never does), and
// at most the first 200 of them: five correspondences are the minimum. The
// error minimised is the algebraic one on the raw coordinates. Returns 1 when
// solved, 0 when the system is singular (fewer than four usable
// correspondences, or degenerate ones); `out` is written in either case and
// holds no valid homography after a 0.
int EstimateHomography(Homography* out, int count, const Point2D* modelPoints,
                       const Point2D* imagePoints);

// Solves the n x n system matrix * x = rhs (1 <= n <= 10) by Gaussian
// elimination with scaled partial pivoting in single precision, leaving x in
// rhs. Returns 1 on success, 0 when the system is singular to within 1e-10 or
// n is out of range. The matrix is destroyed.
int SolveSmallSystem(int n, float (*matrix)[kSmallSystemStride], float* rhs);
