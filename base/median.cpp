/*
 * Finds the median by partial selection on its own copy of the values, without a full sort.
 */
#include "base/median.h"

#include <algorithm>

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  const size_t middle = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + middle, values.end());
  double m = values[middle];
  // For 4, 1, 3, 2 the selected value is 3 and the largest before it is 2, giving 2.5.
  if (values.size() % 2 == 0)
    m = (m + *std::max_element(values.begin(), values.begin() + middle)) / 2;
  return m;
}
