#pragma once

// The held-out test: the final elites and the default on seeds no race saw, side by side,
// each elite against the default by Wilcoxon's signed-rank test and Vargha and Delaney's A12.

#include <cstdint>
#include <string>
#include <vector>

#include "lab/tune/space.hpp"
#include "lab/tune/target.hpp"

namespace sga::lab::tune {

struct TestedConfiguration {
  std::string role;  ///< "elite 1", ..., "default"
  int id = 0;        ///< 0 for the default
  Values values{};
  std::vector<std::int64_t> costs;  ///< per held-out seed, in seed order
};

struct TestSummary {
  std::size_t runs = 0;
  double mean = 0.0;  ///< in the cost's own unit
  double median = 0.0;
  double successRate = 0.0;  ///< runs that reached the optimum
  double wilcoxonP = 1.0;    ///< paired against the default; NaN for the default itself
  double a12 = 0.5;          ///< P(cost below the default's), ties half; NaN for the default
  std::vector<std::string> atBound;  ///< "PopSize at its upper bound 1000", ...
};

/// A number as the tuning's tables write it: ten significant digits, NA for NaN.
std::string csvNumber(double value);

/// Summaries of `tested`, whose last one is the default.
std::vector<TestSummary> summariseTest(const std::vector<TestedConfiguration>& tested,
                                       CostKind cost, const Space& space);

/// test.csv's text.
std::string testCsv(const std::vector<TestedConfiguration>& tested,
                    const std::vector<TestSummary>& summaries, CostKind cost);

/// The elites and the test as printed at the end, with a warning for each elite at a bound.
std::string testReport(const std::vector<TestedConfiguration>& tested,
                       const std::vector<TestSummary>& summaries, CostKind cost, const Space& space,
                       std::int64_t testRuns);

}  // namespace sga::lab::tune
