#pragma once

// `compare`: the final fbest of configurations tested pairwise by rank tests and their
// successes by Fisher's exact test, against a baseline, between the levels of a factor within
// every stratum of the others, or between all pairs, Holm-adjusted; the tests as CSV files in
// the results directory and as a printed table.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "lab/analysis/read/experiment.hpp"
#include "lab/analysis/stats/anytime_measures.hpp"
#include "lab/analysis/study/study.hpp"
#include "lab/analysis/tables/table_format.hpp"
#include "lab/analysis/tables/text_table.hpp"

namespace sga::lab::analysis {

/// One group of comparisons adjusted together: a stratum, the baseline, or all pairs.
struct ComparisonGroup {
  std::string label;
  std::vector<PairComparison> comparisons;
};

/// Which configurations are compared, as asked on the command line: with a `factor`, its
/// levels within every stratum; with `pairs` ("all"), every pair; otherwise every configuration
/// against `baseline` (a configuration id; -1: the first).
struct CompareChoices {
  std::int64_t baseline = -1;
  /// The family of the verdict's Holm adjustment: each stratum, or every test of the table.
  bool wholeTable = true;
  std::string factor;
  std::string pairs;
  bool paired = false;  ///< Wilcoxon signed-rank where two configurations share their seeds
  Decimal target = 0;   ///< final fbest counted a success
};

/// Most comparisons of all pairs printed; the files hold every pair.
inline constexpr std::size_t MAX_PRINTED_PAIRS = 50;

/// The comparisons made, in groups adjusted together, and the files they go to. Of all pairs,
/// `groups` holds only the first MAX_PRINTED_PAIRS (pair (i, j), i < j, after every pair of a
/// smaller i), and every pair's Holm-adjusted p-values are kept alone, so that the files are
/// written pair by pair with the tests made again: memory stays at 16 bytes a pair.
struct Comparison {
  std::vector<ComparisonGroup> groups;
  std::string title;               ///< what was compared with what, for the notes
  std::filesystem::path path;      ///< compare-*.csv
  std::filesystem::path longPath;  ///< one row per test: `path` itself, but for all pairs
  std::string factor;
  bool pairs = false;
  Decimal target = 0;
  bool wholeTable = true;  ///< the verdict's family: the table (all) or the stratum
  bool paired = false;
  std::size_t pairCount = 0;           ///< of all pairs: n (n - 1) / 2
  std::vector<double> pairHolm;        ///< of all pairs: p Holm of each pair's rank test
  std::vector<double> pairFisherHolm;  ///< and of its Fisher's test
};

/// "all" or "stratum": the family of the verdicts of `comparison`.
std::string familyName(const Comparison& comparison);

/// The comparisons `choices` asks for of the configurations of `experiment`, read from `dir`;
/// throws LabError (EXIT_INVALID) for an unknown factor, pairs mode or baseline, and
/// (EXIT_FAILED) when no two configurations differ in the factor alone.
Comparison compareConfigurations(const Experiment& experiment, const std::filesystem::path& dir,
                                 const CompareChoices& choices);

/// Writes the comparisons' files (with a note beside each when runs are outstanding): the
/// long form, one row per test, and for all pairs the matrix of Holm-adjusted p-values.
void writeComparisons(const Experiment& experiment, const Comparison& comparison, double alpha,
                      EvaluationCount count);

/// The comparisons as a printed table, one row per comparison. In strata of the factor when
/// there is one, the configurations named by their level of it; otherwise each configuration
/// by its id and the parameters that differ, in columns of their own, and the one it is
/// compared with by its label.
std::string comparisonTable(const Experiment& experiment, const Comparison& comparison,
                            double alpha, TableFormat format, TextTableLayout layout);

}  // namespace sga::lab::analysis
