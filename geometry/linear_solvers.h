// Small dense solvers in single precision for the camera calibration. Both
// work in caller-owned or fixed-capacity storage and never touch the heap.
#pragma once

// Row length (and capacity in rows) of the square matrix SolveLinearSystem
// works on: element (k, l) sits at index kLinearSystemStride * k + l.
constexpr int kLinearSystemStride = 137;
// Row length of the design matrix SolveLeastSquares reads: element (r, c)
// sits at index kDesignRowLength * r + c, so at most this many unknowns.
constexpr int kDesignRowLength = 5;

// Solves m * x = v for the leading n x n block of `m` (row stride
// kLinearSystemStride) by Gaussian elimination with scaled partial pivoting.
// Returns 0 with x in v; -1 when a row of the active block has no element of
// magnitude 1e-10 or more, or the last pivot is 1e-10 or less; 1 when a column
// has no usable pivot. `m` is left partially reduced, and on failure v partly
// transformed. An order outside 1..kLinearSystemStride returns -1 and touches
// nothing.
int SolveLinearSystem(int n, float* m, float* v);

// Least-squares solution of the m x n system a * x = b through its normal
// equations; `a` holds m rows of kDesignRowLength floats of which only the
// first n are read. Returns 1 with x in b[0..n-1] (b[n..m-1] keep their
// values), or 0 with b unchanged when the normal equations cannot be solved or
// the shape is unusable (m < n, n outside 1..kDesignRowLength).
int SolveLeastSquares(int m, int n, const float* a, float* b);
