/*
 * Turns samples into ranks, ranks into test statistics, and those into p-values and post-hoc
 * comparisons. The signed-rank test ranks magnitudes upwards, while the tests of several
 * treatments rank negated values, so there a low rank means a large value. The Friedman and
 * Kruskal-Wallis results carry the mean ranks, counts or tie sum that the matching post-hoc
 * function reads, so the test has to run first. Both post-hoc functions compare against one
 * reference and end in the same Holm adjustment. No state is kept between calls.
 */
#include "lab/analysis/stats/rank_tests.hpp"

#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/fisher_f.hpp>
#include <boost/math/distributions/normal.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>

#include "lab/analysis/stats/statistics.hpp"
#include "lab/analysis/stats/studentized_range.hpp"

namespace sga::lab::analysis {

namespace {

constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();

/// Midranks (1-based) of `values`, rank 1 for the smallest, and the sum of t^3 - t over the
/// groups of t tied values.
struct Midranks {
  std::vector<double> rank;
  double tieSum = 0.0;
};

// Sorts indices instead of values, so each rank can be written back to its value's original
// position. {5, 3, 5} gives ranks {2.5, 1, 2.5} and a tie sum of 6. Values must not be NaN,
// because the scan for a tied run moves on only when a value equals itself.
Midranks midranks(const std::vector<double>& values) {
  std::vector<std::size_t> order(values.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return values[a] < values[b]; });
  Midranks result;
  result.rank.resize(values.size());
  for (std::size_t i = 0; i < order.size();) {
    std::size_t j = i;
    while (j < order.size() && values[order[j]] == values[order[i]]) {
      ++j;
    }
    // Zero-based positions i to j - 1 hold the ranks i + 1 to j, and the mean of that run is half
    // the sum of its ends.
    const double midrank = (static_cast<double>(i + 1) + static_cast<double>(j)) / 2.0;
    for (std::size_t k = i; k < j; ++k) {
      result.rank[order[k]] = midrank;
    }
    const double t = static_cast<double>(j - i);
    // An untied value adds exactly 0, a pair 6 and a triple 24, so callers may compare the sum
    // with 0.0 to detect ties.
    result.tieSum += t * t * t - t;
    i = j;
  }
  return result;
}

/// Two-sided normal p-value of z.
double normalTwoSided(double z) {
  const boost::math::normal_distribution<double> normal;
  // The complement computes the upper tail directly, which keeps small p-values that 1 - cdf would
  // round to 0.
  return std::min(1.0, 2.0 * boost::math::cdf(boost::math::complement(normal, std::fabs(z))));
}

double chiSquareUpper(double statistic, double df) {
  const boost::math::chi_squared_distribution<double> law(df);
  // Rounding can leave a statistic just below zero, outside the domain of the distribution, hence
  // the clamp.
  return boost::math::cdf(boost::math::complement(law, std::max(0.0, statistic)));
}

/// Number of subsets of the ranks 1 .. n with each sum 0 .. n (n + 1) / 2.
std::vector<double> signedRankCounts(std::size_t n) {
  const std::size_t maxSum = n * (n + 1) / 2;
  std::vector<double> ways(maxSum + 1, 0.0);
  ways[0] = 1.0;
  for (std::size_t rank = 1; rank <= n; ++rank) {
    // Sums run downwards so that ways[s - rank] does not yet include this rank, and each rank is
    // used at most once. For n = 3 the counts are 1 1 1 2 1 1 1, which add up to 2^3.
    for (std::size_t s = maxSum; s >= rank; --s) {
      ways[s] += ways[s - rank];
    }
  }
  return ways;
}

// Fills pHolm from the raw p of the comparisons passed in and keeps their order, so the list must
// be complete before the call: the adjustment depends on how many there are.
std::vector<PostHoc> holmOver(std::vector<PostHoc> comparisons) {
  std::vector<double> p;
  for (const PostHoc& c : comparisons) {
    p.push_back(c.p);
  }
  const std::vector<double> adjusted = holmAdjust(p);
  for (std::size_t i = 0; i < comparisons.size(); ++i) {
    comparisons[i].pHolm = adjusted[i];
  }
  return comparisons;
}

}  // namespace

// Differences {1, 2, 3} give v = 6; one of the 8 sign patterns reaches that sum, so the exact p is
// 2 * 1 / 8 = 0.25.
SignedRankTest wilcoxonSignedRank(const std::vector<double>& differences) {
  std::vector<double> nonZero;
  for (const double d : differences) {
    if (d != 0.0) {
      nonZero.push_back(d);
    }
  }
  const bool zeros = nonZero.size() != differences.size();
  SignedRankTest test;
  test.pairs = nonZero.size();
  if (nonZero.empty()) {
    return test;  // nothing tells the pairs apart
  }
  std::vector<double> magnitudes;
  for (const double d : nonZero) {
    magnitudes.push_back(std::fabs(d));
  }
  const Midranks ranks = midranks(magnitudes);
  for (std::size_t i = 0; i < nonZero.size(); ++i) {
    test.v += nonZero[i] > 0.0 ? ranks.rank[i] : 0.0;
  }
  const double n = static_cast<double>(nonZero.size());
  // The counted distribution assumes the distinct ranks 1 to n, which ties break. Below 50 pairs
  // the counts total less than 2^50, so doubles hold them exactly.
  if (nonZero.size() < 50 && !zeros && ranks.tieSum == 0.0) {
    const std::vector<double> counts = signedRankCounts(nonZero.size());
    // Without ties each rank is a whole number, so the conversion loses nothing.
    const auto v = static_cast<std::size_t>(test.v);
    double all = 0.0;
    double lower = 0.0;
    double upper = 0.0;
    for (std::size_t s = 0; s < counts.size(); ++s) {
      all += counts[s];
      lower += s <= v ? counts[s] : 0.0;
      upper += s >= v ? counts[s] : 0.0;
    }
    test.exact = true;
    // Both tails include the observed sum, so twice the smaller one can exceed the total and needs
    // the cap at 1.
    test.p = std::min(1.0, 2.0 * std::min(lower, upper) / all);
    return test;
  }
  const double centred = test.v - n * (n + 1.0) / 4.0;
  // The tie term lowers the variance but cannot bring it to zero, even if all magnitudes are
  // equal: two tied pairs leave 1.25 - 0.125.
  const double sigma = std::sqrt(n * (n + 1.0) * (2.0 * n + 1.0) / 24.0 - ranks.tieSum / 48.0);
  // The correction moves the statistic towards zero. Here centred is a multiple of 0.5, so the
  // shift cannot change its sign.
  const double correction = centred > 0.0 ? 0.5 : centred < 0.0 ? -0.5 : 0.0;
  test.p = normalTwoSided((centred - correction) / sigma);
  return test;
}

std::vector<std::vector<double>> blockRanks(const std::vector<std::vector<double>>& blocks) {
  std::vector<std::vector<double>> ranks;
  for (const std::vector<double>& block : blocks) {
    if (block.size() != blocks.front().size()) {
      throw std::invalid_argument("every block must hold every treatment once");
    }
    std::vector<double> negated;
    for (const double value : block) {
      // Negating makes the ascending midranks give rank 1 to the largest value: {0.9, 0.7, 0.9}
      // becomes ranks {1.5, 3, 1.5}.
      negated.push_back(-value);
    }
    ranks.push_back(midranks(negated).rank);
  }
  return ranks;
}

FriedmanTest friedman(const std::vector<std::vector<double>>& blocks) {
  FriedmanTest test;
  test.blocks = blocks.size();
  test.treatments = blocks.empty() ? 0 : blocks.front().size();
  // F stays undefined unless the code below reaches a case that sets it, so the early returns need
  // no handling of their own.
  test.f = NOT_A_NUMBER;
  test.pF = NOT_A_NUMBER;
  const std::vector<std::vector<double>> ranks = blockRanks(blocks);
  const double n = static_cast<double>(test.blocks);
  const double k = static_cast<double>(test.treatments);
  test.averageRanks.assign(test.treatments, 0.0);
  // Rank sums are sums of halves, exact in doubles: the statistic is exactly 0 when they agree.
  std::vector<double> rankSums(test.treatments, 0.0);
  double tieSum = 0.0;
  for (const std::vector<double>& block : ranks) {
    for (std::size_t j = 0; j < block.size(); ++j) {
      test.averageRanks[j] += block[j] / n;
      rankSums[j] += block[j];
    }
    // blockRanks returns ranks without tie sums, so ties are counted again here. Equal midranks
    // within a block mark exactly the tied values.
    std::vector<double> sorted = block;
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t i = 0; i < sorted.size();) {
      std::size_t j = i;
      while (j < sorted.size() && sorted[j] == sorted[i]) {
        ++j;
      }
      const double t = static_cast<double>(j - i);
      tieSum += t * t * t - t;
      i = j;
    }
  }
  if (test.blocks == 0 || test.treatments < 2) {
    return test;
  }
  double squares = 0.0;
  for (const double rankSum : rankSums) {
    // Without treatment effects each rank sum is expected to be n (k + 1) / 2.
    squares += (rankSum - n * (k + 1.0) / 2.0) * (rankSum - n * (k + 1.0) / 2.0);
  }
  // A block of all ties adds k^3 - k to the tie sum, which over k - 1 is k (k + 1). If all blocks
  // are like that, the denominator vanishes, and the relative threshold below absorbs rounding.
  const double denominator = n * k * (k + 1.0) - tieSum / (k - 1.0);
  if (!(denominator > 1e-9 * n * k * (k + 1.0))) {
    return test;  // every block all ties
  }
  test.chiSquare = 12.0 * squares / denominator;
  test.p = chiSquareUpper(test.chiSquare, k - 1.0);
  if (test.blocks < 2) {
    return test;
  }
  // The statistic cannot exceed n (k - 1), which it reaches when the blocks rank alike without
  // ties. Two blocks ranked 1, 2, 3 give squares 8, denominator 24 and statistic 4, so no room is
  // left and F is infinite.
  const double room = n * (k - 1.0) - test.chiSquare;
  if (room <= 1e-9 * n * (k - 1.0)) {
    test.f = std::numeric_limits<double>::infinity();
    test.pF = 0.0;
    return test;
  }
  test.f = (n - 1.0) * test.chiSquare / room;
  const boost::math::fisher_f_distribution<double> law(k - 1.0, (k - 1.0) * (n - 1.0));
  test.pF = boost::math::cdf(boost::math::complement(law, test.f));
  return test;
}

double nemenyiCriticalDifference(std::size_t treatments, std::size_t blocks, double alpha) {
  // Nothing can be compared here, and returning early avoids a division by zero blocks.
  if (treatments < 2 || blocks == 0) {
    return 0.0;
  }
  const double k = static_cast<double>(treatments);
  const double q =
      studentizedRangeQuantile(1.0 - alpha, static_cast<int>(treatments), INFINITE_DF) /
      std::sqrt(2.0);
  return q * std::sqrt(k * (k + 1.0) / (6.0 * static_cast<double>(blocks)));
}

// A positive z means the treatment ranks worse than the reference. With k = 3 and n = 6 the error
// is sqrt(12 / 36) = 0.577, so a rank difference of 1 gives z = 1.73. The reference must be a
// valid treatment index.
std::vector<PostHoc> friedmanPostHoc(const FriedmanTest& test, std::size_t reference) {
  const double k = static_cast<double>(test.treatments);
  const double error = std::sqrt(k * (k + 1.0) / (6.0 * static_cast<double>(test.blocks)));
  std::vector<PostHoc> comparisons;
  for (std::size_t j = 0; j < test.treatments; ++j) {
    if (j != reference) {
      PostHoc c;
      c.treatment = j;
      c.z = (test.averageRanks[j] - test.averageRanks[reference]) / error;
      c.p = normalTwoSided(c.z);
      comparisons.push_back(c);
    }
  }
  return holmOver(comparisons);
}

// An empty vector yields 0, which is then not a valid index.
std::size_t bestRanked(const std::vector<double>& averageRanks) {
  return static_cast<std::size_t>(std::min_element(averageRanks.begin(), averageRanks.end()) -
                                  averageRanks.begin());
}

// Average ranks {1.0, 1.5, 2.2, 4.0} with cd = 1 give the groups {0, 1}, {1, 2} and {3}: groups
// may overlap, and a treatment separated from all others stands alone.
std::vector<std::vector<std::size_t>> criticalDifferenceGroups(
    const std::vector<double>& averageRanks, double cd) {
  std::vector<std::size_t> order(averageRanks.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return averageRanks[a] < averageRanks[b]; });
  std::vector<std::vector<std::size_t>> groups;
  std::size_t reached = 0;  // one past the last position any group holds so far
  for (std::size_t i = 0; i < order.size(); ++i) {
    std::size_t end = i + 1;
    while (end < order.size() && averageRanks[order[end]] - averageRanks[order[i]] < cd) {
      ++end;
    }
    // The end of a run never moves back as its start advances, so a run that ends no later than
    // reached lies inside an earlier group.
    if (end > reached) {
      groups.emplace_back(order.begin() + static_cast<std::ptrdiff_t>(i),
                          order.begin() + static_cast<std::ptrdiff_t>(end));
      reached = end;
    }
  }
  return groups;
}

KruskalWallisTest kruskalWallis(const std::vector<std::vector<double>>& samples) {
  std::vector<double> pooled;
  KruskalWallisTest test;
  for (const std::vector<double>& sample : samples) {
    if (sample.empty()) {
      throw std::invalid_argument("every sample of a Kruskal-Wallis test needs a value");
    }
    for (const double value : sample) {
      pooled.push_back(-value);
    }
    test.sizes.push_back(sample.size());
  }
  const Midranks ranks = midranks(pooled);
  test.tieSum = ranks.tieSum;
  std::size_t at = 0;
  double weighted = 0.0;
  for (const std::size_t size : test.sizes) {
    double sum = 0.0;
    for (std::size_t i = 0; i < size; ++i) {
      // The pooled values lie in sample order, so one running index hands each sample its own
      // ranks.
      sum += ranks.rank[at++];
    }
    test.meanRanks.push_back(sum / static_cast<double>(size));
    weighted += sum * sum / static_cast<double>(size);
  }
  const double n = static_cast<double>(pooled.size());
  // Falls to 0 when all values are equal, since the tie sum is then n^3 - n; dividing by it below
  // would be undefined.
  const double correction = 1.0 - test.tieSum / (n * n * n - n);
  if (samples.size() < 2 || !(correction > 1e-12)) {
    return test;  // one sample, or every value equal
  }
  // Samples {3, 4} and {1, 2} have rank sums 3 and 7, so weighted is 4.5 + 24.5 = 29 and H = 17.4
  // - 15 = 2.4.
  test.h = (12.0 * weighted / (n * (n + 1.0)) - 3.0 * (n + 1.0)) / correction;
  test.p = chiSquareUpper(test.h, static_cast<double>(samples.size()) - 1.0);
  return test;
}

std::vector<PostHoc> dunnPostHoc(const KruskalWallisTest& test, std::size_t reference) {
  double n = 0.0;
  for (const std::size_t size : test.sizes) {
    n += static_cast<double>(size);
  }
  // Zero, up to rounding, when every value is equal: then no comparison shows anything.
  const double full = n * (n + 1.0) / 12.0;
  // Four equal values have tie sum 60, and 60 / 36 cancels 20 / 12. The clamp keeps rounding from
  // putting a negative number under the square root.
  const double spread = std::max(0.0, full - test.tieSum / (12.0 * (n - 1.0)));
  std::vector<PostHoc> comparisons;
  for (std::size_t j = 0; j < test.sizes.size(); ++j) {
    if (j == reference) {
      continue;
    }
    PostHoc c;
    c.treatment = j;
    const double error = std::sqrt(spread * (1.0 / static_cast<double>(test.sizes[j]) +
                                             1.0 / static_cast<double>(test.sizes[reference])));
    // The threshold is relative to the untied variance, and z = 0 replaces a division by a
    // vanishing error, which makes p equal to 1.
    c.z = spread > 1e-12 * full ? (test.meanRanks[j] - test.meanRanks[reference]) / error : 0.0;
    c.p = normalTwoSided(c.z);
    comparisons.push_back(c);
  }
  return holmOver(comparisons);
}

}  // namespace sga::lab::analysis
