#pragma once

// `effects`: the exact analysis of variance of a full-factorial study. Each run is scored by
// one metric (at a budget, if given); the factors are the parameters that vary, their levels
// the values they take; main effects and two-way interactions are decomposed by
// factorialAnova (linear_model.hpp), with Friedman's test per factor offered when the
// residuals are far from normal. Written to DIR/effects.csv and printed.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lab/analysis/read/experiment.hpp"
#include "lab/analysis/stats/anytime_measures.hpp"
#include "lab/analysis/stats/linear_model.hpp"
#include "lab/analysis/tables/table_format.hpp"
#include "lab/analysis/tables/text_table.hpp"

namespace sga::lab::analysis {

/// What a run is scored by, lower better except fbest and success.
enum class EffectMetric { Regret, Fbest, Success, Hit };

/// One metric of `effects` as the option names it, with its meaning for the notes.
struct EffectMetricEntry {
  EffectMetric metric;
  std::string_view name;
  std::string_view meaning;
};

/// Every metric, in the order --help lists them.
inline constexpr EffectMetricEntry EFFECT_METRICS[] = {
    {EffectMetric::Regret, "regret", "regret: optimum minus the run's best fitness"},
    {EffectMetric::Fbest, "fbest", "fbest: the run's best fitness"},
    {EffectMetric::Success, "success", "success: 1 when the run reached the optimum, else 0"},
    {EffectMetric::Hit, "hit",
     "hit: evaluations to the optimum; a run that never reaches it scores 10 x (Evals + "
     "PopSize)"},
};

/// The metric `name` names; nothing for another name.
std::optional<EffectMetric> effectMetricNamed(std::string_view name);
const EffectMetricEntry& effectMetricEntry(EffectMetric metric);

/// What `effects` is asked.
struct EffectsRequest {
  EffectMetric metric = EffectMetric::Regret;
  Decimal optimum = 0;
  std::optional<std::int64_t> budget;  ///< evaluations under `count`; the whole run by default
  EvaluationCount count = EvaluationCount::All;
  /// The rule offering the rank-based tests: Anderson-Darling p of the residuals below this.
  double normalityLevel = 0.01;
};

struct EffectsAnalysis {
  std::vector<std::string> factors;               ///< the parameters that vary, column order
  std::vector<std::vector<std::int64_t>> levels;  ///< per factor, its values ascending
  std::size_t runs = 0;
  std::size_t minCellRuns = 0;  ///< the fewest and most runs of one configuration
  std::size_t maxCellRuns = 0;
  std::size_t unhit = 0;  ///< runs scored as never reaching the optimum (metric hit)
  SumsOfSquares type = SumsOfSquares::Sequential;
  AnovaTable table;
  /// Of the residuals, when there are at least 8 not all equal.
  std::optional<AndersonDarlingTest> normality;
  bool rankOffered = false;
  bool seedBlocks =
      false;  ///< Friedman's blocks include the seed (every configuration on the same seeds)
  std::vector<FriedmanTest> friedman;  ///< per factor, when rankOffered
};

/// The analysis of `experiment`. Throws LabError (EXIT_INVALID) when no parameter varies, or
/// when the configurations with runs are not every combination of the varying parameters'
/// values.
EffectsAnalysis analyseEffects(const Experiment& experiment, const EffectsRequest& request);

/// "PopSize:Pmut" for a term of the analysis.
std::string termName(const EffectsAnalysis& analysis, const AnovaTerm& term);

/// The lines said above the table: the design, the sums of squares, the metric, normality.
std::string effectsNotes(const EffectsAnalysis& analysis, const EffectsRequest& request);

/// Writes DIR/effects.csv, one row per term and one for the residual, with a note beside it
/// when runs are outstanding; returns its path.
std::filesystem::path writeEffectsCsv(const std::filesystem::path& dir,
                                      const Experiment& experiment, const EffectsAnalysis& analysis,
                                      const EffectsRequest& request);

/// The decomposition as a printed table, terms in model order, then the residual and total.
std::string effectsTable(const EffectsAnalysis& analysis, TableFormat format,
                         TextTableLayout layout);

}  // namespace sga::lab::analysis
