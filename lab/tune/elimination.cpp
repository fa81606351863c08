/*
 * Judges configurations by a matrix of costs with a row per configuration and a column per seed,
 * lower being better. eliminate turns the confidence into a significance level and hands the
 * matrix to the Friedman race, which works on ranks within each seed, or to the t-test race, which
 * works on the costs themselves; both return the best row and a drop flag per row. rankOrder sorts
 * the rows by the same kind of score. No state is kept between calls.
 */
#include "lab/tune/elimination.hpp"

#include <algorithm>
#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/students_t.hpp>
#include <cmath>
#include <limits>
#include <numeric>

#include "lab/analysis/stats/rank_tests.hpp"

namespace sga::lab::tune {

std::string_view testName(TestKind test) {
  return test == TestKind::Friedman ? "F" : "t";
}

std::optional<TestKind> parseTest(std::string_view name) {
  if (name == "F") {
    return TestKind::Friedman;
  }
  if (name == "t") {
    return TestKind::TTest;
  }
  return std::nullopt;
}

std::vector<double> rankSums(const std::vector<std::vector<double>>& costs) {
  const std::size_t k = costs.size();
  std::vector<double> sums(k, 0.0);
  const std::size_t seeds = k == 0 ? 0 : costs.front().size();
  std::vector<std::size_t> order(k);
  for (std::size_t s = 0; s < seeds; ++s) {
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return costs[a][s] < costs[b][s]; });
    // Each pass takes one group of equal costs. Costs 5, 3, 5 sort as 3, 5, 5: the first gets rank
    // 1, and the pair at i = 1, j = 2 gets (1 + 2) / 2 + 1 = 2.5 each.
    for (std::size_t i = 0; i < k;) {
      std::size_t j = i;
      while (j + 1 < k && costs[order[j + 1]][s] == costs[order[i]][s]) {
        ++j;
      }
      const double midrank = static_cast<double>(i + j) / 2.0 + 1.0;
      for (std::size_t t = i; t <= j; ++t) {
        sums[order[t]] += midrank;
      }
      i = j + 1;
    }
  }
  return sums;
}

namespace {

double meanOf(const std::vector<double>& values) {
  double sum = 0.0;
  for (const double value : values) {
    sum += value;
  }
  return sum / static_cast<double>(values.size());
}

std::size_t firstLeast(const std::vector<double>& values) {
  return static_cast<std::size_t>(std::min_element(values.begin(), values.end()) - values.begin());
}

Elimination friedmanRace(const std::vector<std::vector<double>>& costs, double alpha) {
  const std::size_t k = costs.size();
  const std::size_t n = costs.front().size();
  Elimination result;
  result.drop.assign(k, false);
  const std::vector<double> sums = rankSums(costs);
  result.best = firstLeast(sums);
  if (k == 2) {
    std::vector<double> differences(n);
    for (std::size_t s = 0; s < n; ++s) {
      differences[s] = costs[0][s] - costs[1][s];
    }
    const analysis::SignedRankTest test = analysis::wilcoxonSignedRank(differences);
    result.statistic = test.v;
    result.p = test.p;
    // The test says whether the two differ and the rank sums say which is worse; with equal sums
    // neither is dropped, even at a small p.
    if (test.p < alpha && sums[0] != sums[1]) {
      result.drop[sums[0] > sums[1] ? 0 : 1] = true;
    }
    return result;
  }
  // Conover's form of Friedman's statistic, with ties in the sum of squared ranks.
  double squares = 0.0;
  {
    std::vector<std::vector<double>> one(k, std::vector<double>(1));
    for (std::size_t s = 0; s < n; ++s) {
      for (std::size_t c = 0; c < k; ++c) {
        one[c][0] = costs[c][s];
      }
      // Ranking a single column returns that seed's own ranks. Three distinct costs add 1 + 4 + 9
      // = 14, while a tie for the last two adds 1 + 6.25 + 6.25 = 13.5.
      for (const double rank : rankSums(one)) {
        squares += rank * rank;
      }
    }
  }
  const double kd = static_cast<double>(k);
  const double nd = static_cast<double>(n);
  // What squares would be if every rank were the average (k + 1) / 2; for k = 3 and one seed, 3 *
  // 4 = 12.
  const double correction = nd * kd * (kd + 1.0) * (kd + 1.0) / 4.0;
  double spread = 0.0;
  double sumSquares = 0.0;
  for (const double sum : sums) {
    spread += (sum - nd * (kd + 1.0) / 2.0) * (sum - nd * (kd + 1.0) / 2.0);
    sumSquares += sum * sum;
  }
  const double denominator = squares - correction;
  // A lone configuration ends here too: its rank is 1 on each seed, so squares and correction both
  // equal n. The negated form also catches NaN.
  if (!(denominator > 0.0)) {
    return result;  // every seed ties all configurations: nothing to tell apart
  }
  // Two seeds that agree on ranks 1, 2, 3 give sums 2, 4, 6, so spread is 8, the denominator 28 -
  // 24 = 4 and the statistic 2 * 8 / 4 = 4.
  result.statistic = (kd - 1.0) * spread / denominator;
  const boost::math::chi_squared_distribution<double> chi(kd - 1.0);
  result.p = boost::math::cdf(boost::math::complement(chi, result.statistic));
  // One seed without a full tie gives a statistic of k - 1, for k = 3 a p of about 0.37, so a
  // usual alpha returns before df can be 0.
  if (!(result.p < alpha)) {
    return result;
  }
  const double df = (nd - 1.0) * (kd - 1.0);
  const boost::math::students_t_distribution<double> t(df);
  const double quantile = boost::math::quantile(t, 1.0 - alpha / 2.0);
  const double critical = quantile * std::sqrt(2.0 * (nd * squares - sumSquares) / df);
  for (std::size_t c = 0; c < k; ++c) {
    result.drop[c] = sums[c] - sums[result.best] > critical;
  }
  return result;
}

// R's mean: a long double sum, then the mean of the residuals added back.
long double rMean(const std::vector<double>& values) {
  const long double n = static_cast<long double>(values.size());
  long double sum = 0.0L;
  for (const double value : values) {
    sum += value;
  }
  long double mean = sum / n;
  // Left out for an infinite mean, where value - mean could be inf - inf and turn the result into
  // NaN.
  if (std::isfinite(static_cast<double>(mean))) {
    long double residual = 0.0L;
    for (const double value : values) {
      residual += value - mean;
    }
    mean += residual / n;
  }
  return mean;
}

// R's var: the sum of squares about R's mean, over n - 1.
double rVariance(const std::vector<double>& values) {
  const long double mean = rMean(values);
  long double squares = 0.0L;
  for (const double value : values) {
    squares += (value - mean) * (value - mean);
  }
  return static_cast<double>(squares / static_cast<long double>(values.size() - 1));
}

// R's all.equal on two numbers: relative difference at most sqrt(epsilon), or absolute
// where the target is nearer zero than that.
bool allEqual(double target, double current) {
  if (target == current) {
    return true;
  }
  // About 1.5e-8: means 1000 and 1000.00001 differ by a relative 1e-8 and count as equal.
  const double tolerance = std::sqrt(std::numeric_limits<double>::epsilon());
  const double scale = std::fabs(target) > tolerance ? std::fabs(target) : 1.0;
  return std::fabs(target - current) / scale <= tolerance;
}

// irace's t-test race: the mean equal to the best's keeps a configuration; a mean apart drops
// it outright where either has (near) zero variance or the best costs no more on any seed,
// and otherwise by a two-sided paired t-test (where the differences are constant, R refuses
// the test and irace drops).
Elimination tRace(const std::vector<std::vector<double>>& costs, double alpha) {
  const std::size_t k = costs.size();
  const std::size_t n = costs.front().size();
  Elimination result;
  result.drop.assign(k, false);
  std::vector<double> means(k);
  for (std::size_t c = 0; c < k; ++c) {
    // colMeans: a long double sum over n.
    long double sum = 0.0L;
    for (const double value : costs[c]) {
      sum += value;
    }
    means[c] = static_cast<double>(sum / static_cast<long double>(n));
  }
  result.best = firstLeast(means);
  const std::vector<double>& best = costs[result.best];
  const double nearZero = 10.0 * std::numeric_limits<double>::epsilon();
  const double bestVariance = rVariance(best);
  bool first = true;
  for (std::size_t c = 0; c < k; ++c) {
    double p = 0.0;
    double statistic = 0.0;
    // The best meets itself here, gets p = 1 and is kept. With one seed the variances are 0 / 0,
    // NaN, and compare false, but for a mean apart the best's only cost is then below the other's
    // and the outright drop applies.
    if (allEqual(means[result.best], means[c])) {
      p = 1.0;
    } else if (std::min(bestVariance, rVariance(costs[c])) < nearZero ||
               std::equal(best.begin(), best.end(), costs[c].begin(),
                          [](double b, double other) { return b <= other; })) {
      statistic = INFINITY;  // certainly worse: no test
    } else {
      std::vector<double> differences(n);
      for (std::size_t s = 0; s < n; ++s) {
        differences[s] = costs[c][s] - best[s];
      }
      const double mean = static_cast<double>(rMean(differences));
      const double stderror = std::sqrt(rVariance(differences) / static_cast<double>(n));
      if (stderror < nearZero * std::fabs(mean)) {
        statistic = std::copysign(INFINITY, mean);
      } else {
        // Differences -1, 2, 5 have mean 2 and variance 9, so t = 2 / sqrt(3) = 1.15 and, with 2
        // degrees of freedom, p is about 0.37.
        statistic = mean / stderror;
        const boost::math::students_t_distribution<double> t(static_cast<double>(n - 1));
        p = 2.0 * boost::math::cdf(t, -std::fabs(statistic));
      }
    }
    // Strictly smaller, so among equal p the earliest configuration's statistic is reported.
    if (first || p < result.p) {
      result.p = p;
      result.statistic = statistic;
      first = false;
    }
    result.drop[c] = p < alpha;
  }
  return result;
}

}  // namespace

Elimination eliminate(TestKind test, const std::vector<std::vector<double>>& costs,
                      double confidence) {
  // Both races read the first row, so costs needs at least one configuration.
  const double alpha = 1.0 - confidence;
  return test == TestKind::Friedman ? friedmanRace(costs, alpha) : tRace(costs, alpha);
}

std::vector<std::size_t> rankOrder(TestKind test, const std::vector<std::vector<double>>& costs) {
  std::vector<double> key;
  if (test == TestKind::Friedman) {
    key = rankSums(costs);
  } else {
    for (const std::vector<double>& row : costs) {
      // A row with no costs scores 0, as 0 / 0 would give NaN, which the sort's comparison cannot
      // order.
      key.push_back(row.empty() ? 0.0 : meanOf(row));
    }
  }
  std::vector<std::size_t> order(costs.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return key[a] < key[b]; });
  return order;
}

}  // namespace sga::lab::tune
