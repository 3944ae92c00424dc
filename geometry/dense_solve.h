// A small dense linear solver in double precision for the robust lock's
// least-squares steps (at most 9 unknowns).
#pragma once

constexpr int kMaxDenseUnknowns = 9;

// Solves a x = b for n unknowns (1 <= n <= kMaxDenseUnknowns) by Gaussian
// elimination with partial pivoting; a is n x n, row-major with row stride
// kMaxDenseUnknowns, and is destroyed; x is left in b. Returns false when a
// pivot is below 1e-12 times the largest entry (singular to working
// precision) or the input is not finite.
bool SolveDense(int n, double (*a)[kMaxDenseUnknowns], double* b);
