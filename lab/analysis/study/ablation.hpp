#pragma once

// `ablation`: the path from one configuration to another, one parameter at a time. At each
// step every parameter not yet changed is set to its target value in turn, each candidate runs
// on the same seeds, and the one with the lowest mean final regret is kept; the path ends at
// the target configuration. The runs come from a function the caller gives (the command runs
// them on the engine), so the path is decided here and nothing here runs the algorithm.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lab/analysis/read/decimal.hpp"
#include "lab/analysis/stats/rank_tests.hpp"
#include "lab/analysis/tables/table_format.hpp"
#include "lab/analysis/tables/text_table.hpp"
#include "run/parameters.hpp"

namespace sga::lab::analysis {

/// The parameters an ablation changes, in the order of CONFIG ("100,uniform,75,5,3").
inline constexpr std::string_view ABLATED_PARAMETERS[] = {"PopSize", "Crossover", "Pcross", "Pmut",
                                                          "Tournament"};

/// "100,uniform,75,5,3" into the five parameters of `base` (Crossover as uniform, two-point or
/// an integer); throws std::invalid_argument naming what is wrong.
RunParameters parseAblationConfig(std::string_view text, RunParameters base);
/// The five parameters as CONFIG writes them.
std::string formatAblationConfig(const RunParameters& parameters);

/// Final fbest of each seed's run of a configuration, seeds in a fixed order.
using FinalFitness = std::function<std::vector<Decimal>(const RunParameters&)>;

struct AblationStep {
  std::size_t step = 0;   ///< 0 for the starting configuration
  std::string parameter;  ///< changed at this step; empty at step 0
  RunParameters parameters;
  double meanRegret = 0.0;
  double medianRegret = 0.0;
  std::size_t successes = 0;  ///< runs whose final fbest reaches the optimum
  std::size_t runs = 0;
  /// The paired Wilcoxon signed-rank test of the regrets against the step before (not at 0).
  std::optional<SignedRankTest> againstPrevious;
  std::size_t candidates = 0;  ///< configurations tried at this step
};

/// The path from `from` to `to` (which must differ in at least one ablated parameter; throws
/// std::invalid_argument otherwise): ties of mean regret go to the parameter first in
/// ABLATED_PARAMETERS; a candidate sga would refuse is passed over (throws when every one of
/// a step is).
std::vector<AblationStep> ablate(const RunParameters& from, const RunParameters& to,
                                 Decimal optimum, const FinalFitness& finals);

/// Writes `path` (ablation.csv), one row per step; returns it.
std::filesystem::path writeAblationCsv(const std::filesystem::path& path,
                                       const std::vector<AblationStep>& steps);

/// The path as a printed table.
std::string ablationTable(const std::vector<AblationStep>& steps, TableFormat format,
                          TextTableLayout layout);

}  // namespace sga::lab::analysis
