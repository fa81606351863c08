#pragma once

// The statistical tests that drop configurations from a race: Friedman's test with its
// rank post-hoc (Wilcoxon's signed-rank test when two are left), or irace's paired t-tests
// of each configuration against the best mean. Costs are minimised.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace sga::lab::tune {

enum class TestKind { Friedman, TTest };

/// "F" or "t".
std::string_view testName(TestKind test);
/// The test of that name, or nothing.
std::optional<TestKind> parseTest(std::string_view name);

/// One test of the alive configurations on the seeds of a race.
struct Elimination {
  double statistic =
      0.0;               ///< Friedman's T, Wilcoxon's V, or the t of the smallest p (inf: untested)
  double p = 1.0;        ///< of the test as a whole (the smallest of the t-tests)
  std::size_t best = 0;  ///< the best: least rank sum (F) or mean (t), the first on ties
  std::vector<bool> drop;  ///< per configuration: the test finds it worse than the best
};

/// Tests `costs[c][s]`, configuration c on seed s (every row as long), at `confidence`.
Elimination eliminate(TestKind test, const std::vector<std::vector<double>>& costs,
                      double confidence);

/// Rank sums per configuration over the seeds, midranks on ties, 1 the least cost.
std::vector<double> rankSums(const std::vector<std::vector<double>>& costs);

/// Configurations from best to worst: by rank sum (F) or mean (t), then by index.
std::vector<std::size_t> rankOrder(TestKind test, const std::vector<std::vector<double>>& costs);

}  // namespace sga::lab::tune
