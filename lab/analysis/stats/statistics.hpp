#pragma once

// The statistics every analysis builds on, computed on plain vectors of doubles: mean and
// deviation, quantiles (type 7), Mann-Whitney's test, Holm's adjustment, A12. The other tests,
// the optimum and the anytime measures sit beside it; the tests check each against SciPy or R.

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace sga::lab::analysis {

/// Arithmetic mean; NaN for no values.
double mean(const std::vector<double>& values);
/// Sample standard deviation (divisor n - 1); NaN for fewer than two values.
double standardDeviation(const std::vector<double>& values);
/// The p-quantile by linear interpolation between order statistics (Hyndman and Fan's
/// type 7, the default of R and NumPy): h = (n - 1) p, between the values at floor(h) and
/// floor(h) + 1. NaN for no values.
double quantile(std::vector<double> values, double p);
/// The same of `count` values in ascending order, the k-th smallest (from 0) being at(k); NaN
/// for no values. Reads at most two values.
template <typename At>
double sortedQuantile(std::size_t count, double p, const At& at) {
  if (count == 0) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  const double h = static_cast<double>(count - 1) * p;
  const auto low = static_cast<std::size_t>(std::floor(h));
  if (low + 1 >= count) {
    return at(count - 1);
  }
  const double lower = at(low);
  return lower + (h - static_cast<double>(low)) * (at(low + 1) - lower);
}

/// Result of a two-sided Mann-Whitney U test of sample x against sample y.
struct RankTest {
  double u = 0.0;      ///< U of x: pairs with x above y, plus half the tied pairs
  double p = 1.0;      ///< two-sided p-value
  bool exact = false;  ///< p from the exact null distribution, not the normal approximation
};

/// Largest sample size for which the exact distribution is used (when there are no ties).
inline constexpr int EXACT_LIMIT = 49;

/// Two-sided Mann-Whitney U test. Exact null distribution when both samples have at most
/// EXACT_LIMIT values and no value occurs twice in the pooled sample; otherwise the normal
/// approximation with the tie-corrected variance and a continuity correction of 1/2, which
/// `allowExact` false forces. When every pooled value is equal the p-value is 1. Both samples
/// must be non-empty.
RankTest mannWhitney(const std::vector<double>& x, const std::vector<double>& y,
                     bool allowExact = true);

/// Holm's step-down adjustment of p-values, returned in the given order.
std::vector<double> holmAdjust(const std::vector<double>& p);

/// Vargha and Delaney's A12: the probability that a value of x exceeds one of y, ties
/// counting half.
double varghaDelaneyA12(const std::vector<double>& x, const std::vector<double>& y);

}  // namespace sga::lab::analysis
