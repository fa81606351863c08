#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lab/analysis/read/experiment.hpp"

namespace sga::lab::analysis {

/// How evaluations are counted: every evaluation, the initial population's PopSize included
/// (the benchmarking convention), or only the offspring, as the program counts them.
enum class EvaluationCount { All, Offspring };

/// A report point's evaluation count under `count`, for a population of `popSize`.
std::int64_t countedEvaluations(std::int64_t evaluations, std::int64_t popSize,
                                EvaluationCount count);

/// How `count` counts, in words for the notes of a table.
std::string countingText(EvaluationCount count);
/// "all" or "offspring", as the option names it and the CSV files write it.
std::string countingName(EvaluationCount count);

/// The default ladder of targets, ascending: f* - 10^k for k = 1, 0, -1, ..., -9, then f*.
std::vector<Decimal> targetLadder(Decimal optimum);

/// Fixed-target view of one configuration at one target.
struct TargetResult {
  Decimal target = 0;
  std::size_t runs = 0;
  std::size_t successes = 0;  ///< runs whose fbest reaches the target at some report point
  /// Expected running time: evaluations of all runs (to the first hit, or the whole run when
  /// it never comes) over the successes; infinite without any.
  double ert = 0.0;
  double q1 = 0.0;  ///< quartiles of the evaluations to the first hit over successes; NaN if none
  double median = 0.0;
  double q3 = 0.0;
};

/// The evaluation count of the first report point whose fbest reaches `target` (the final one
/// when the run has no improvements); nothing when the run never reaches it.
std::optional<std::int64_t> firstHit(const Run& run, Decimal target);

/// The evaluations (under `count`) of the first report point of `run` whose fbest reaches
/// `target`; -1 when none does.
std::int64_t firstHitEvaluations(const Run& run, Decimal target, std::int64_t popSize,
                                 EvaluationCount count);

/// One result per target, in the given order.
std::vector<TargetResult> fixedTarget(const ConfigurationResults& configuration,
                                      const std::vector<Decimal>& targets, EvaluationCount count);

/// The evaluations (under `count`) of the earliest report point of any run, at least 1, and
/// of the latest final one: the span the default budgets and the ECDF's area cover.
struct EvaluationSpan {
  std::int64_t first = 1;
  std::int64_t last = 1;
};
EvaluationSpan evaluationSpan(const Experiment& experiment, EvaluationCount count);

/// Budgets spaced logarithmically, 10 per decade: the distinct roundings of 10^(i/10) within
/// [first, last], with first (at least 1) and last themselves included. Empty when last < first.
std::vector<std::int64_t> budgetLadder(std::int64_t first, std::int64_t last);

/// Fixed-budget view of one configuration at one budget: the best fitness each run has reached
/// by then (its last report point within the budget; its final one past its end).
struct BudgetResult {
  std::int64_t budget = 0;
  std::size_t runs = 0;  ///< runs with a report point within the budget; the rest give no value
  double min = 0.0;      ///< of the best-so-far fitness over those runs; NaN when there are none
  double q1 = 0.0;
  double median = 0.0;
  double q3 = 0.0;
  double max = 0.0;
  double mean = 0.0;
};

/// One result per budget, in the given order.
std::vector<BudgetResult> fixedBudget(const ConfigurationResults& configuration,
                                      const std::vector<std::int64_t>& budgets,
                                      EvaluationCount count);

/// The first-hit evaluations of every (run, target) pair of the configuration, -1 for a pair
/// never hit: the runtime distribution aggregated over the targets and the runs.
std::vector<std::int64_t> runtimeSample(const ConfigurationResults& configuration,
                                        const std::vector<Decimal>& targets, EvaluationCount count);

/// The share of the sample's pairs hit within each budget (the ECDF at the budgets).
std::vector<double> runtimeEcdf(const std::vector<std::int64_t>& sample,
                                const std::vector<std::int64_t>& budgets);

/// Area under the sample's ECDF against log10 evaluations from `from` to `to` (from >= 1),
/// over log10(to / from): 1 when every pair is hit by `from`, 0 when none is by `to`. NaN for
/// an empty sample or from >= to.
double runtimeEcdfArea(const std::vector<std::int64_t>& sample, std::int64_t from, std::int64_t to);

/// The one definition of a configuration's ECDF area, the same in every table and picture: the
/// share of (run, target) pairs hit, integrated over log10 evaluations from `from` to `to` and
/// normalised to [0, 1]. The defaults depend on the configuration alone.
struct AucDefinition {
  std::int64_t from = 0;         ///< 0: 1 evaluation
  std::int64_t to = 0;           ///< 0: the configuration's Evals + PopSize (Evals, offspring)
  std::vector<Decimal> targets;  ///< empty: targetLadder of the optimum
};

/// The evaluations [from, to] of `configuration`'s area under `count`; `budget` (0: none), the
/// count its runs were cut at, stands for its Evals.
struct AucRange {
  std::int64_t from = 1;
  std::int64_t to = 1;
};
AucRange aucRange(const ConfigurationResults& configuration, const AucDefinition& definition,
                  EvaluationCount count, std::int64_t budget);

/// The area of `configuration` as `definition` takes it; NaN for an empty range.
double ecdfAuc(const ConfigurationResults& configuration, Decimal optimum,
               const AucDefinition& definition, EvaluationCount count, std::int64_t budget);

/// The definition in words, for the notes above a table.
std::string aucText(const AucDefinition& definition, EvaluationCount count, std::int64_t budget);

}  // namespace sga::lab::analysis
