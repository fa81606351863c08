#pragma once

// The tests a study makes of its configurations: pairs compared on final fbest and successes,
// the strata of a factor, every configuration ranked at once. compare.hpp, rank.hpp,
// summary.hpp and anytime_tables.hpp turn them into the files and tables of the commands.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lab/analysis/read/experiment.hpp"
#include "lab/analysis/stats/anytime_measures.hpp"
#include "lab/analysis/stats/rank_tests.hpp"

namespace sga::lab::analysis {

/// The final fbest of one configuration tested against another's, with their successes.
struct PairComparison {
  std::size_t first = 0;   ///< index of the configuration tested (x)
  std::size_t second = 0;  ///< index of the one it is tested against (y)
  /// Wilcoxon signed-rank over the shared seeds; otherwise Mann-Whitney U.
  bool paired = false;
  /// U of the first (pairs it wins, ties half), or V: the rank sum of the seeds where the first
  /// is ahead.
  double statistic = 0.0;
  bool exact = false;  ///< p from the exact null distribution
  double p = 1.0;
  double pHolm = 1.0;  ///< adjusted by Holm over the comparisons made together
  double a12 = 0.5;    ///< chance that a run of the first beats one of the second
  double median1 = 0.0;
  double median2 = 0.0;
  std::size_t runs1 = 0;
  std::size_t runs2 = 0;
  std::size_t successes1 = 0;  ///< runs whose final fbest reaches the target
  std::size_t successes2 = 0;
  double pFisher = 1.0;  ///< Fisher's exact test of the successes, two-sided
  double pFisherHolm = 1.0;
  /// Holm over a larger family when the comparisons were also adjusted in groups (every
  /// stratum of a factor together); otherwise pHolm.
  double pHolmAll = 1.0;
};

/// Whether two configurations were run on the same seeds, each once.
bool sharesSeeds(const ConfigurationResults& a, const ConfigurationResults& b);

/// Compares configuration `first` with `second` of the experiment; signed-rank when `paired`
/// is asked for and the two share their seeds, Mann-Whitney otherwise.
PairComparison comparePair(const Experiment& experiment, std::size_t first, std::size_t second,
                           bool paired, Decimal target);

/// Holm's adjustment over all the given comparisons, of the rank tests and of Fisher's tests.
void adjustTogether(std::vector<PairComparison>& comparisons);

/// "better", "worse" or "not significant": the first against the second, by the rank test's
/// Holm-adjusted p at `alpha`, adjusted within its group or with `wholeTable` over every test
/// of the table as one family.
std::string pairVerdict(const PairComparison& comparison, double alpha, bool wholeTable = false);

/// The name of the test used: "Wilcoxon signed-rank" or "Mann-Whitney U".
std::string testName(const PairComparison& comparison);

/// Configurations that agree on every parameter but one factor.
struct Stratum {
  std::string label;  ///< the other differing parameters ("Pmut=5"); empty when none differ
  std::vector<std::size_t> configurations;  ///< in file order
};

/// The strata of `factor` (the name of one of CONFIG_PARAMETERS): configurations grouped by the
/// values of the other five parameters, in order of first appearance.
std::vector<Stratum> factorStrata(const Experiment& experiment, std::string_view factor);

/// Every configuration ranked on final fbest at once.
struct RankAnalysis {
  /// Every configuration on the same seeds: Friedman with seeds as blocks; otherwise
  /// Kruskal-Wallis.
  bool complete = false;
  std::size_t blocks = 0;  ///< seeds (complete design)
  FriedmanTest friedman;
  KruskalWallisTest kruskal;
  std::vector<double> averageRanks;  ///< per configuration, 1 best
  std::size_t best = 0;              ///< the best-ranked configuration
  std::vector<PostHoc> postHoc;      ///< every other configuration against the best
  double criticalDifference = 0.0;   ///< Nemenyi's (complete design); NaN otherwise
  /// Groups of configurations the critical difference does not separate (complete design).
  std::vector<std::vector<std::size_t>> groups;
  /// Per configuration, twice its rank sum (midranks are halves, so this is whole) and the ranks
  /// summed (its seeds' blocks, or its runs among all pooled): the average rank, exactly.
  std::vector<std::int64_t> twiceRankSums;
  std::vector<std::int64_t> rankCounts;
};

/// Whether configuration `a` ranks strictly before `b` (a lower average rank), compared
/// exactly from the rank sums, so that equal averages tie whatever their rounding.
bool ranksBefore(const RankAnalysis& analysis, std::size_t a, std::size_t b);

/// Ranks the experiment's configurations (at least one) at significance level `alpha`.
RankAnalysis rankConfigurations(const Experiment& experiment, double alpha);

/// "" when every run of every configuration ends at the same evaluation count; otherwise a
/// sentence saying from which to which they end.
std::string finalCountNote(const Experiment& experiment, EvaluationCount count);

}  // namespace sga::lab::analysis
