#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lab/analysis/read/experiment.hpp"
#include "lab/analysis/stats/anytime_measures.hpp"
#include "lab/analysis/tables/table_format.hpp"
#include "lab/analysis/tables/text_table.hpp"

namespace sga::lab::analysis {

/// The final best fitness a run must reach to count as a success: fbest as printed (ten
/// decimals) at least `value`.
struct Target {
  Decimal value = 0;
  std::string rule;  ///< how the value was chosen, in words
};

/// The optimum as printed, lowered by `tolerance` (0: hitting it at the printed precision).
Target optimumTarget(Decimal optimum, Decimal tolerance);
/// A target given as a fitness value.
Target fitnessTarget(Decimal value);

/// Final results of one configuration's runs.
struct ConfigSummary {
  std::size_t runs = 0;
  double mean = 0.0;  ///< final fbest
  double sd = 0.0;
  double min = 0.0;
  double q1 = 0.0;
  double median = 0.0;
  double q3 = 0.0;
  double max = 0.0;
  double regretMedian = 0.0;  ///< median of optimum (as printed) - final fbest
  std::size_t successes = 0;  ///< runs whose final fbest reaches the target
  double successRate = 0.0;
  double hitMedian = 0.0;  ///< median evaluations to the first hit over successes; NaN if none
  /// Expected running time: evaluations spent by all runs (to the first hit, or all of them
  /// when it never came) divided by the successes; infinite without any.
  double ert = 0.0;
  /// Area under the runtime ECDF (ecdfAuc) on log10 evaluations from aucFrom to aucTo; NaN
  /// until computed.
  double auc = 0.0;
  std::int64_t aucFrom = 0;
  std::int64_t aucTo = 0;
};

/// What a summary column's functions read: one configuration's summary and the study's target.
struct SummaryCell {
  const ConfigSummary& summary;
  const Target& target;
  EvaluationCount count;
};

/// One column of summary.csv and of the printed summary, in the order both give them: its
/// name in the CSV (empty: not there), its label in the table (empty: not there), and its
/// value formatted for each. A new statistic is a member of ConfigSummary, its computation in
/// summarise and a row here.
struct SummaryColumn {
  std::string_view csvName;
  std::string_view label;
  std::string (*csv)(const SummaryCell&);
  std::string (*text)(const SummaryCell&);
};

/// The columns after the configuration's id and parameters.
extern const std::vector<SummaryColumn> SUMMARY_COLUMNS;

/// Summarises one configuration against the optimum and the target (both as printed),
/// counting evaluations as `count` says; the area under the ECDF is left NaN.
ConfigSummary summarise(const ConfigurationResults& configuration, Decimal optimum, Decimal target,
                        EvaluationCount count);

/// summarise of every configuration of `experiment`, each with its ECDF area as `auc` defines
/// it, as `summary` writes them.
std::vector<ConfigSummary> summariseConfigurations(const Experiment& experiment, Decimal optimum,
                                                   const Target& target, EvaluationCount count,
                                                   const AucDefinition& auc);

/// Writes one CSV row per configuration (with its parameters) to `path`.
void writeSummaryCsv(const std::filesystem::path& path, const Experiment& experiment,
                     const std::vector<ConfigSummary>& summaries, const Target& target,
                     EvaluationCount count);

/// The summaries in `format` with the parameters that differ; text fitted to `layout`.
std::string summaryTable(const Experiment& experiment, const std::vector<ConfigSummary>& summaries,
                         TableFormat format, const TextTableLayout& layout);

}  // namespace sga::lab::analysis
