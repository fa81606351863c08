#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "lab/analysis/experiment.hpp"
#include "lab/analysis/statistics.hpp"

namespace sga::lab::analysis {

/// Significance level at which a Holm-adjusted difference is called better or worse.
inline constexpr double ALPHA = 0.05;

/// Final fbest of one configuration against the baseline's.
struct Comparison {
  std::size_t configuration = 0;  ///< index into the experiment's configurations
  RankTest test;                  ///< the configuration's sample as x, the baseline's as y
  double pHolm = 1.0;             ///< p adjusted by Holm's method over all comparisons
  double a12 = 0.5;  ///< chance that a run of the configuration beats one of the baseline
  double median = 0.0;
  double baselineMedian = 0.0;
};

/// Compares every other configuration with configuration `baseline`.
std::vector<Comparison> compareWithBaseline(const Experiment& experiment, std::size_t baseline);

/// "better", "worse" or "not significant": the direction of A12 when the Holm-adjusted p is
/// below ALPHA.
std::string verdict(const Comparison& comparison);

/// Writes one CSV row per comparison to `path`.
void writeCompareCsv(const std::filesystem::path& path, const Experiment& experiment,
                     std::size_t baseline, const std::vector<Comparison>& comparisons);

/// The comparisons as an aligned text table.
std::string compareTable(const Experiment& experiment, std::size_t baseline,
                         const std::vector<Comparison>& comparisons);

}  // namespace sga::lab::analysis
