#include "lab/analysis/stats/statistics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

using namespace sga;
using namespace sga::lab::analysis;

namespace {

using Sample = std::vector<double>;

/// U of x by counting pairs, ties half: the definition, independent of ranking.
double pairCount(const Sample& x, const Sample& y) {
  double u = 0.0;
  for (const double a : x) {
    for (const double b : y) {
      u += a > b ? 1.0 : a == b ? 0.5 : 0.0;
    }
  }
  return u;
}

/// The null distribution of U by enumerating every way to split the pooled values into
/// groups of the two sizes: the share of splits with U at most, and at least, the observed
/// U, and the mean and variance of U over all splits.
struct Enumerated {
  double lower = 0.0;
  double upper = 0.0;
  double mean = 0.0;
  double variance = 0.0;
};

Enumerated enumerate(const Sample& x, const Sample& y) {
  Sample pooled = x;
  pooled.insert(pooled.end(), y.begin(), y.end());
  const int total = static_cast<int>(pooled.size());
  const double observed = pairCount(x, y);
  double splits = 0.0;
  double sum = 0.0;
  double squares = 0.0;
  Enumerated result;
  for (std::uint32_t mask = 0; mask < (1U << total); ++mask) {
    if (std::popcount(mask) != static_cast<int>(x.size())) {
      continue;
    }
    Sample a;
    Sample b;
    for (int i = 0; i < total; ++i) {
      ((mask >> i) & 1U ? a : b).push_back(pooled[static_cast<std::size_t>(i)]);
    }
    const double u = pairCount(a, b);
    splits += 1.0;
    sum += u;
    squares += u * u;
    result.lower += u <= observed ? 1.0 : 0.0;
    result.upper += u >= observed ? 1.0 : 0.0;
  }
  result.lower /= splits;
  result.upper /= splits;
  result.mean = sum / splits;
  result.variance = squares / splits - result.mean * result.mean;
  return result;
}

TEST(Descriptive, MeanAndSampleStandardDeviation) {
  // 2 4 4 4 5 5 7 9: mean 5, squared deviations sum to 32, sample variance 32 / 7.
  const Sample values = {9, 2, 5, 4, 4, 7, 4, 5};
  EXPECT_DOUBLE_EQ(mean(values), 5.0);
  EXPECT_DOUBLE_EQ(standardDeviation(values), std::sqrt(32.0 / 7.0));
  EXPECT_TRUE(std::isnan(standardDeviation({3.0})));
  EXPECT_TRUE(std::isnan(mean({})));
}

TEST(Descriptive, QuantilesInterpolateBetweenOrderStatistics) {
  // R: quantile(c(1, 2, 3, 4)) gives 1, 1.75, 2.5, 3.25, 4; quantile(c(1, 3, 10), 0.25) 2.
  struct Case {
    Sample values;
    double p;
    double expected;
  };
  const Case cases[] = {{{4, 1, 3, 2}, 0.0, 1.0}, {{4, 1, 3, 2}, 0.25, 1.75},
                        {{4, 1, 3, 2}, 0.5, 2.5}, {{4, 1, 3, 2}, 0.75, 3.25},
                        {{4, 1, 3, 2}, 1.0, 4.0}, {{10, 1, 3}, 0.25, 2.0},
                        {{10, 1, 3}, 0.5, 3.0},   {{7}, 0.75, 7.0}};
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(quantile(c.values, c.p), c.expected) << "p " << c.p;
  }
  EXPECT_TRUE(std::isnan(quantile({}, 0.5)));
}

TEST(MannWhitney, PublishedExamples) {
  // Hollander and Wolfe (1973, p. 69), the two-sample example of R's wilcox.test help page:
  // W = 35 and one-sided exact p = 0.1272, so two-sided 0.2544.
  const Sample x = {0.80, 0.83, 1.89, 1.04, 1.45, 1.38, 1.91, 1.64, 0.73, 1.46};
  const Sample y = {1.15, 0.88, 0.90, 0.74, 1.21};
  const RankTest test = mannWhitney(x, y);
  EXPECT_TRUE(test.exact);
  EXPECT_DOUBLE_EQ(test.u, 35.0);
  EXPECT_NEAR(test.p, 0.2544, 5e-5);

  // SciPy's mannwhitneyu documentation (after Conover): U = 17, exact p = 0.1111, and
  // 0.11134688653314041 by the normal approximation with continuity correction.
  const Sample males = {19, 22, 16, 29, 24};
  const Sample females = {20, 11, 17, 12};
  EXPECT_DOUBLE_EQ(mannWhitney(males, females).u, 17.0);
  EXPECT_NEAR(mannWhitney(males, females).p, 1.0 / 9.0, 1e-12);
  const RankTest normal = mannWhitney(males, females, false);
  EXPECT_FALSE(normal.exact);
  EXPECT_NEAR(normal.p, 0.11134688653314041, 1e-12);
}

TEST(MannWhitney, ExactPValueEqualsFullEnumeration) {
  std::mt19937 generator(7);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  for (const auto& [m, n] : {std::pair{1, 1}, {1, 6}, {3, 4}, {5, 5}, {7, 6}, {2, 9}}) {
    Sample x;
    Sample y;
    for (int i = 0; i < m; ++i) {
      x.push_back(uniform(generator) + 0.2);  // shifted, so that p varies
    }
    for (int i = 0; i < n; ++i) {
      y.push_back(uniform(generator));
    }
    const RankTest test = mannWhitney(x, y);
    const Enumerated enumerated = enumerate(x, y);
    ASSERT_TRUE(test.exact);
    EXPECT_DOUBLE_EQ(test.u, pairCount(x, y));
    EXPECT_NEAR(test.p, std::min(1.0, 2.0 * std::min(enumerated.lower, enumerated.upper)), 1e-12)
        << m << " and " << n;
  }
}

TEST(MannWhitney, TiesUseTheNormalApproximationWithThePermutationVariance) {
  // x = 1 2 2 3, y = 2 3 4 5. Midranks: 1; 2 2 2 -> 3; 3 3 -> 5.5; 7; 8. R_x = 12.5,
  // U = 2.5. Tie-corrected variance 16/12 (9 - 30/56) = 11.2857; z = (2.5 - 8 + 0.5) / 3.3594
  // = -1.48835, two-sided p = 0.136658.
  const Sample x = {1, 2, 2, 3};
  const Sample y = {2, 3, 4, 5};
  const RankTest test = mannWhitney(x, y);
  EXPECT_FALSE(test.exact);
  EXPECT_DOUBLE_EQ(test.u, 2.5);
  EXPECT_NEAR(test.p, 0.136658, 1e-6);

  // The tie-corrected variance is the exact variance of U over all splits of the tied
  // values; check it, through the p-value, on samples full of ties.
  const Sample cases[][2] = {{{1, 1, 2, 3, 3}, {1, 2, 2, 4}},
                             {{5, 5, 5, 6}, {5, 6, 6, 6, 7, 7}},
                             {{0, 0, 0, 0, 1}, {0, 1, 1, 1, 1, 1, 1}}};
  for (const auto& c : cases) {
    const Enumerated enumerated = enumerate(c[0], c[1]);
    const double difference = pairCount(c[0], c[1]) - enumerated.mean;
    const double z = (std::fabs(difference) - 0.5) / std::sqrt(enumerated.variance);
    EXPECT_NEAR(mannWhitney(c[0], c[1]).p, std::erfc(z / std::sqrt(2.0)), 1e-12);
  }
}

TEST(MannWhitney, EdgeCases) {
  // Every value equal: nothing to tell apart.
  EXPECT_DOUBLE_EQ(mannWhitney({3, 3, 3}, {3, 3}).p, 1.0);
  // Exact up to 49 values per sample, the normal approximation beyond.
  Sample small;
  Sample large;
  for (int i = 0; i < 50; ++i) {
    large.push_back(i * 2.0);
    if (i < 49) {
      small.push_back(i * 2.0 + 1.0);
    }
  }
  EXPECT_TRUE(mannWhitney(small, Sample(large.begin(), large.begin() + 49)).exact);
  EXPECT_FALSE(mannWhitney(small, large).exact);
  // Complete separation of 49 and 49 values: p = 2 / C(98, 49), far below any threshold,
  // and the symmetric case gives the same p.
  Sample low(small.begin(), small.end());
  Sample high;
  for (const double value : low) {
    high.push_back(value + 1000.0);
  }
  const RankTest separated = mannWhitney(high, low);
  EXPECT_DOUBLE_EQ(separated.u, 49.0 * 49.0);
  EXPECT_GT(separated.p, 0.0);
  EXPECT_LT(separated.p, 1e-27);
  EXPECT_DOUBLE_EQ(mannWhitney(low, high).p, separated.p);
}

TEST(Holm, StepDownAdjustment) {
  // Sorted 0.005 0.01 0.03 0.04 times 4 3 2 1: 0.02 0.03 0.06 0.04, made monotone: 0.06.
  const std::vector<double> adjusted = holmAdjust({0.01, 0.04, 0.03, 0.005});
  const std::vector<double> expected = {0.03, 0.06, 0.06, 0.02};
  ASSERT_EQ(adjusted.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR(adjusted[i], expected[i], 1e-15) << i;
  }
  // Capped at 1; a single p-value is left alone.
  EXPECT_EQ(holmAdjust({0.5, 0.6}), (std::vector<double>{1.0, 1.0}));
  EXPECT_EQ(holmAdjust({0.3}), (std::vector<double>{0.3}));
  EXPECT_TRUE(holmAdjust({}).empty());
}

TEST(VarghaDelaney, CountsWinsAndHalfTies) {
  // x = 1 2 2 3 against y = 2 3 4 5: 0 + 0.5 + 0.5 + 1.5 = 2.5 of 16 pairs.
  EXPECT_DOUBLE_EQ(varghaDelaneyA12({1, 2, 2, 3}, {2, 3, 4, 5}), 2.5 / 16.0);
  EXPECT_DOUBLE_EQ(varghaDelaneyA12({2, 3, 4, 5}, {1, 2, 2, 3}), 13.5 / 16.0);
  EXPECT_DOUBLE_EQ(varghaDelaneyA12({4, 4}, {4}), 0.5);
  EXPECT_DOUBLE_EQ(varghaDelaneyA12({9}, {1, 2, 3}), 1.0);
}

}  // namespace
