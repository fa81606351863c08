/*
 * Summarises samples, compares two of them by rank or by pairwise wins, and adjusts sets of
 * p-values. The two-sample test ranks the pooled values first; the tie sum from that step then
 * helps decide between counting the exact distribution and the normal approximation. The functions
 * share no state and leave the caller's vectors unchanged. Summaries that lack enough values
 * return NaN instead of throwing.
 */
#include "lab/analysis/stats/statistics.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace sga::lab::analysis {

namespace {

constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();

/// Midranks (1-based) of the pooled sample x then y, and the sum of t^3 - t over the groups of
/// t tied values.
struct Ranks {
  std::vector<double> rank;
  double tieSum = 0.0;
};

// The ranks keep the pooled order, so the first x.size() entries belong to x. For x = {1, 2} and y
// = {2} they are 1, 2.5, 2.5 with a tie sum of 6. Values must not be NaN, or the run scan would
// not advance.
Ranks rankPooled(const std::vector<double>& x, const std::vector<double>& y) {
  std::vector<double> pooled = x;
  pooled.insert(pooled.end(), y.begin(), y.end());
  std::vector<std::size_t> order(pooled.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return pooled[a] < pooled[b]; });
  Ranks ranks;
  ranks.rank.resize(pooled.size());
  for (std::size_t i = 0; i < order.size();) {
    std::size_t j = i;
    while (j < order.size() && pooled[order[j]] == pooled[order[i]]) {
      ++j;
    }
    const double midrank = (static_cast<double>(i + 1) + static_cast<double>(j)) / 2.0;
    for (std::size_t k = i; k < j; ++k) {
      ranks.rank[order[k]] = midrank;
    }
    const double t = static_cast<double>(j - i);
    ranks.tieSum += t * t * t - t;
    i = j;
  }
  return ranks;
}

/// Number of ways, for each U = 0 .. m n, that m of m + n distinct ranks give that U.
std::vector<double> exactCounts(int m, int n) {
  // ways[k][s]: choices of k ranks among those seen so far with rank sum s (ranks from 1).
  const int total = m + n;
  // A bound on the sum, as each of the m chosen ranks is at most m + n.
  const int maxSum = m * total;
  std::vector<std::vector<double>> ways(static_cast<std::size_t>(m) + 1,
                                        std::vector<double>(static_cast<std::size_t>(maxSum) + 1));
  ways[0][0] = 1.0;
  for (int rank = 1; rank <= total; ++rank) {
    // Counting k down leaves the row for k - 1 without this rank until it has been read, so no
    // choice holds a rank twice.
    for (int k = std::min(rank, m); k >= 1; --k) {
      auto& to = ways[static_cast<std::size_t>(k)];
      const auto& from = ways[static_cast<std::size_t>(k) - 1];
      for (int s = maxSum; s >= rank; --s) {
        to[static_cast<std::size_t>(s)] += from[static_cast<std::size_t>(s - rank)];
      }
    }
  }
  // The smallest possible rank sum corresponds to U = 0. For m = n = 2 the sums 3 to 7 become the
  // counts 1 1 2 1 1.
  const int minSum = m * (m + 1) / 2;
  std::vector<double> counts(static_cast<std::size_t>(m) * static_cast<std::size_t>(n) + 1);
  for (std::size_t u = 0; u < counts.size(); ++u) {
    counts[u] = ways[static_cast<std::size_t>(m)][u + static_cast<std::size_t>(minSum)];
  }
  return counts;
}

}  // namespace

double mean(const std::vector<double>& values) {
  if (values.empty()) {
    return NOT_A_NUMBER;
  }
  return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

double standardDeviation(const std::vector<double>& values) {
  if (values.size() < 2) {
    return NOT_A_NUMBER;
  }
  const double centre = mean(values);
  double squares = 0.0;
  for (const double value : values) {
    squares += (value - centre) * (value - centre);
  }
  // Divides by n - 1 because the centre is estimated from the same values.
  return std::sqrt(squares / static_cast<double>(values.size() - 1));
}

// Takes its own copy because it has to sort.
double quantile(std::vector<double> values, double p) {
  if (values.empty()) {
    return NOT_A_NUMBER;
  }
  std::sort(values.begin(), values.end());
  return sortedQuantile(values.size(), p, [&](std::size_t k) { return values[k]; });
}

// u counts the pairs in which x exceeds y, ties as half. For x = {3, 4} and y = {1, 2} the rank
// sum 7 gives u = 4, which one of 6 arrangements reaches, so the exact p is 2 / 6.
RankTest mannWhitney(const std::vector<double>& x, const std::vector<double>& y, bool allowExact) {
  const Ranks ranks = rankPooled(x, y);
  const double m = static_cast<double>(x.size());
  const double n = static_cast<double>(y.size());
  double rankSum = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    rankSum += ranks.rank[i];
  }
  RankTest test;
  test.u = rankSum - m * (m + 1.0) / 2.0;

  const bool small = x.size() <= EXACT_LIMIT && y.size() <= EXACT_LIMIT;
  if (allowExact && small && ranks.tieSum == 0.0) {
    const std::vector<double> counts =
        exactCounts(static_cast<int>(x.size()), static_cast<int>(y.size()));
    // Without ties the rank sum is whole, so u is an exact index into the counts.
    const auto u = static_cast<std::size_t>(test.u);
    double all = 0.0;
    double lower = 0.0;
    for (std::size_t k = 0; k < counts.size(); ++k) {
      all += counts[k];
      lower += k <= u ? counts[k] : 0.0;
    }
    double upper = 0.0;
    // Starts at u, which the lower tail also includes; the doubled tail can therefore pass 1 and
    // is capped.
    for (std::size_t k = u; k < counts.size(); ++k) {
      upper += counts[k];
    }
    test.exact = true;
    test.p = std::min(1.0, 2.0 * std::min(lower, upper) / all);
    return test;
  }

  const double total = m + n;
  const double variance = m * n / 12.0 * ((total + 1.0) - ranks.tieSum / (total * (total - 1.0)));
  // The negated comparison also catches the NaN that arises with fewer than two pooled values.
  if (!(variance > 0.0)) {
    test.p = 1.0;  // every value equal: nothing tells the samples apart
    return test;
  }
  const double difference = test.u - m * n / 2.0;
  // Moves the difference half a unit towards its expected value of zero.
  const double corrected = difference - (difference > 0.0 ? 0.5 : difference < 0.0 ? -0.5 : 0.0);
  const double z = corrected / std::sqrt(variance);
  // erfc(|z| / sqrt 2) is the two-sided normal tail, with no loss of small values to subtraction
  // from 1.
  test.p = std::min(1.0, std::erfc(std::fabs(z) / std::sqrt(2.0)));
  return test;
}

// Returns the adjusted values in input order. {0.01, 0.04, 0.03} scales to 0.03, 0.04 and 0.06,
// and the result is {0.03, 0.06, 0.06}.
std::vector<double> holmAdjust(const std::vector<double>& p) {
  std::vector<std::size_t> order(p.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return p[a] < p[b]; });
  std::vector<double> adjusted(p.size());
  double running = 0.0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const double scaled = static_cast<double>(order.size() - i) * p[order[i]];
    // The running maximum keeps a larger p from getting a smaller adjusted value than the one
    // before it.
    running = std::max(running, std::min(1.0, scaled));
    adjusted[order[i]] = running;
  }
  return adjusted;
}

// 0.5 means neither sample tends to be larger. x = {3, 4} against y = {3} scores 0.5 + 1 over 2
// pairs, or 0.75. Both samples must be non-empty, since the result is divided by the number of
// pairs.
double varghaDelaneyA12(const std::vector<double>& x, const std::vector<double>& y) {
  double wins = 0.0;
  for (const double a : x) {
    for (const double b : y) {
      wins += a > b ? 1.0 : a == b ? 0.5 : 0.0;
    }
  }
  return wins / (static_cast<double>(x.size()) * static_cast<double>(y.size()));
}

}  // namespace sga::lab::analysis
