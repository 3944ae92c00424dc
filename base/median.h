// The median of a sample: the middle value, or the mean of the two middle
// ones for an even count; 0 for none.
#pragma once

#include <vector>

double Median(std::vector<double> values);
