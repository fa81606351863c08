#pragma once

// `ablation`: the path from one configuration to another, one parameter at a time. At each
// step every parameter not yet changed is set to its target value in turn, each candidate runs
// on the same seeds, and the one with the lowest mean final regret is kept; the path ends at
// the target configuration. Raced, the candidates of a step run on the seeds block by block and
// a test after each block drops those found worse, the best of the survivors being kept and
// run on every seed. The runs come from a function the caller gives (engineFinals runs them on
// the engine), so the path is decided here from costs alone.

#include <cstddef>
#include <cstdint>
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
/// Final fbest of each configuration's runs on seeds [first, last) of the ablation's seeds, in
/// seed order: one row per configuration given.
using BlockFinals = std::function<std::vector<std::vector<Decimal>>(
    const std::vector<RunParameters>&, std::size_t first, std::size_t last)>;

/// The runs of BlockFinals made by the engine on `seeds` with `jobs` threads, as `run` makes them.
BlockFinals engineFinals(std::vector<std::int32_t> seeds, unsigned jobs);

/// How the candidates of a step are compared. Not raced, each runs on every seed. Raced, they
/// run on blocks of `block` seeds; after each block, with three or more alive, Friedman's test
/// of their regrets (seeds as blocks) at `alpha` and, when it rejects, the post-hoc of each
/// against the best mean rank (Holm over them) drops those it finds worse at `alpha`; with two
/// alive, the paired Wilcoxon signed-rank test drops the worse. The race ends with one alive or
/// the seeds spent; of the survivors the lowest mean regret on the seeds seen is kept.
struct AblationRace {
  bool race = false;
  std::size_t block = 5;
  double alpha = 0.05;
};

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
  std::size_t runsMade = 0;    ///< runs the step made (the start's at step 0), raced or not
};

/// Runs an ablation makes, against those it would make with every candidate on every seed.
struct AblationRuns {
  std::size_t made = 0;
  std::size_t full = 0;
};
AblationRuns ablationRuns(const std::vector<AblationStep>& steps);
/// The rule of a raced ablation and the runs it saved, as printed notes.
std::string ablationRaceNotes(const AblationRace& race, const AblationRuns& runs);

/// The path from `from` to `to` (which must differ in at least one ablated parameter; throws
/// std::invalid_argument otherwise): ties of mean regret go to the parameter first in
/// ABLATED_PARAMETERS; a candidate sga would refuse is passed over (throws when every one of
/// a step is).
std::vector<AblationStep> ablate(const RunParameters& from, const RunParameters& to,
                                 Decimal optimum, const FinalFitness& finals);
/// The same on `seeds` seeds whose runs `finals` makes, raced as `race` says.
std::vector<AblationStep> ablate(const RunParameters& from, const RunParameters& to,
                                 Decimal optimum, std::size_t seeds, const BlockFinals& finals,
                                 const AblationRace& race);

/// Writes `path` (ablation.csv), one row per step; returns it.
std::filesystem::path writeAblationCsv(const std::filesystem::path& path,
                                       const std::vector<AblationStep>& steps);

/// The path as a printed table.
std::string ablationTable(const std::vector<AblationStep>& steps, TableFormat format,
                          TextTableLayout layout);

}  // namespace sga::lab::analysis
