#pragma once

#include <limits>

namespace sga::lab::analysis {

/// Degrees of freedom standing for an infinite number (the variance known exactly).
inline constexpr double INFINITE_DF = std::numeric_limits<double>::infinity();

/// P(Q <= q) for the studentized range Q of `k` independent standard normal values divided by
/// an independent estimate of their standard deviation on `df` degrees of freedom (INFINITE_DF:
/// the range itself), by numerical integration. 0 for q <= 0; needs k >= 2 and df > 0.
double studentizedRangeCdf(double q, int k, double df);

/// The q with studentizedRangeCdf(q, k, df) = p, for 0 < p < 1.
double studentizedRangeQuantile(double p, int k, double df);

}  // namespace sga::lab::analysis
