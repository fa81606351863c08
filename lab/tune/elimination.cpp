#include "lab/tune/elimination.hpp"

#include <algorithm>
#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/students_t.hpp>
#include <cmath>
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
      for (const double rank : rankSums(one)) {
        squares += rank * rank;
      }
    }
  }
  const double kd = static_cast<double>(k);
  const double nd = static_cast<double>(n);
  const double correction = nd * kd * (kd + 1.0) * (kd + 1.0) / 4.0;
  double spread = 0.0;
  double sumSquares = 0.0;
  for (const double sum : sums) {
    spread += (sum - nd * (kd + 1.0) / 2.0) * (sum - nd * (kd + 1.0) / 2.0);
    sumSquares += sum * sum;
  }
  const double denominator = squares - correction;
  if (!(denominator > 0.0)) {
    return result;  // every seed ties all configurations: nothing to tell apart
  }
  result.statistic = (kd - 1.0) * spread / denominator;
  const boost::math::chi_squared_distribution<double> chi(kd - 1.0);
  result.p = boost::math::cdf(boost::math::complement(chi, result.statistic));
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

Elimination tRace(const std::vector<std::vector<double>>& costs, double alpha) {
  const std::size_t k = costs.size();
  const std::size_t n = costs.front().size();
  Elimination result;
  result.drop.assign(k, false);
  std::vector<double> means(k);
  for (std::size_t c = 0; c < k; ++c) {
    means[c] = meanOf(costs[c]);
  }
  result.best = firstLeast(means);
  bool first = true;
  for (std::size_t c = 0; c < k; ++c) {
    if (c == result.best) {
      continue;
    }
    std::vector<double> differences(n);
    for (std::size_t s = 0; s < n; ++s) {
      differences[s] = costs[c][s] - costs[result.best][s];
    }
    const double mean = meanOf(differences);
    double squares = 0.0;
    for (const double difference : differences) {
      squares += (difference - mean) * (difference - mean);
    }
    const double sd = std::sqrt(squares / static_cast<double>(n - 1));
    double statistic = 0.0;
    double p = 1.0;
    if (sd > 0.0) {
      statistic = mean / (sd / std::sqrt(static_cast<double>(n)));
      const boost::math::students_t_distribution<double> t(static_cast<double>(n - 1));
      // One-sided: is the configuration's mean cost above the best's?
      p = boost::math::cdf(boost::math::complement(t, statistic));
    } else if (mean != 0.0) {
      // The same difference on every seed: certainly worse.
      statistic = std::copysign(INFINITY, mean);
      p = 0.0;
    }
    if (first || p < result.p) {
      result.p = p;
      result.statistic = statistic;
      first = false;
    }
    result.drop[c] = p < alpha && mean > 0.0;
  }
  return result;
}

}  // namespace

Elimination eliminate(TestKind test, const std::vector<std::vector<double>>& costs,
                      double confidence) {
  const double alpha = 1.0 - confidence;
  return test == TestKind::Friedman ? friedmanRace(costs, alpha) : tRace(costs, alpha);
}

std::vector<std::size_t> rankOrder(TestKind test, const std::vector<std::vector<double>>& costs) {
  std::vector<double> key;
  if (test == TestKind::Friedman) {
    key = rankSums(costs);
  } else {
    for (const std::vector<double>& row : costs) {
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
