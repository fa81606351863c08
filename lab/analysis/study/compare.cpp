/*
 * Chooses pairs of configurations, tests each pair, adjusts the p-values for multiple testing and
 * renders the outcome as CSV rows, a p-value matrix and a printed table. compareConfigurations
 * comes first: the Comparison it fills, with its tests, file paths and family flags, is what
 * writeComparisons and comparisonTable read. A test names its two configurations by their index in
 * experiment.configurations, not by id, so the same experiment in the same order must be passed to
 * each step. For all pairs the adjusted p-values are kept by position alone, which ties the
 * writing loops to the order in which the pairs were first tested.
 */
#include "lab/analysis/study/compare.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <sstream>
#include <utility>

#include "lab/analysis/read/selection.hpp"
#include "lab/analysis/stats/statistics.hpp"
#include "lab/analysis/tables/table.hpp"
#include "lab/core/atomic_file.hpp"
#include "lab/core/error.hpp"
#include "run/parameters.hpp"

namespace sga::lab::analysis {

namespace fs = std::filesystem;

namespace {

// Returns the index into experiment.configurations, which is what comparePair takes, not the id.
// The ids passed over on the way are collected, so that a failed search can list them in the error
// after the name of the option.
std::size_t findConfiguration(const Experiment& experiment, std::int64_t id,
                              const std::string& option) {
  std::string known;
  for (std::size_t i = 0; i < experiment.configurations.size(); ++i) {
    if (experiment.configurations[i].id == id) {
      return i;
    }
    known += (i == 0 ? "" : ", ") + std::to_string(experiment.configurations[i].id);
  }
  throw LabError(EXIT_INVALID, option + ": no configuration " + std::to_string(id) +
                                   " (there are " + known + ")");
}

// The column order must match longFields field by field. Callers put their own columns before it
// and append "counting" after it, so it carries neither a leading comma nor a line end.
const char* LONG_HEADER =
    "config,PopSize,Evals,Crossover,Pcross,Pmut,Tournament,vs_config,vs_PopSize,vs_Evals,"
    "vs_Crossover,vs_Pcross,vs_Pmut,vs_Tournament,runs,runs_vs,fbest_median,fbest_median_vs,test,"
    "statistic,method,p,p_holm,"
    "p_holm_all,A12,verdict,family,target,successes,successes_vs,p_fisher,p_fisher_holm";

// Gives one row without a line end, in the order of LONG_HEADER. parameterFields follows each id
// with no comma between, so it has to bring its own leading comma. The first configuration fills
// the plain columns and the second the "vs" ones.
std::string longFields(const Experiment& experiment, const PairComparison& c,
                       const Comparison& comparison, double alpha) {
  const Decimal target = comparison.target;
  const std::vector<ConfigurationResults>& all = experiment.configurations;
  std::ostringstream line;
  line << all[c.first].id << parameterFields(all[c.first].parameters) << ',' << all[c.second].id
       << parameterFields(all[c.second].parameters) << ',' << c.runs1 << ',' << c.runs2 << ','
       << formatTenPlaces(c.median1) << ',' << formatTenPlaces(c.median2) << ','
       << (c.paired ? "wilcoxon-signed-rank" : "mann-whitney") << ','
       << formatNumber(c.statistic, "%.10g") << ',' << (c.exact ? "exact" : "normal") << ','
       << formatNumber(c.p, "%.10g") << ',' << formatNumber(c.pHolm, "%.10g") << ','
       << formatNumber(c.pHolmAll, "%.10g") << ',' << formatNumber(c.a12, "%.10g") << ','
       << pairVerdict(c, alpha, comparison.wholeTable) << ',' << familyName(comparison) << ','
       << formatDecimal(target) << ',' << c.successes1 << ',' << c.successes2 << ','
       << formatNumber(c.pFisher, "%.10g") << ',' << formatNumber(c.pFisherHolm, "%.10g");
  return line.str();
}

}  // namespace

Comparison compareConfigurations(const Experiment& experiment, const fs::path& dir,
                                 const CompareChoices& choices) {
  const std::vector<ConfigurationResults>& all = experiment.configurations;
  Comparison result;
  // These references write straight into the result, so each branch below only has to set its
  // groups, title and provisional path.
  std::vector<ComparisonGroup>& groups = result.groups;
  std::string& title = result.title;
  fs::path& path = result.path;
  if (!choices.factor.empty()) {
    const bool known = std::any_of(
        std::begin(CONFIG_PARAMETERS), std::end(CONFIG_PARAMETERS),
        [&](const ConfigParameter& parameter) { return parameter.name == choices.factor; });
    if (!known) {
      std::string names;
      for (const ConfigParameter& parameter : CONFIG_PARAMETERS) {
        names += (names.empty() ? "" : ", ") + std::string(parameter.name);
      }
      throw LabError(EXIT_INVALID,
                     "--factor: no parameter " + choices.factor + " (there are " + names + ")");
    }
    for (const Stratum& stratum : factorStrata(experiment, choices.factor)) {
      ComparisonGroup group{stratum.label, {}};
      const std::vector<std::size_t>& members = stratum.configurations;
      // Each unordered pair of the stratum is tested once, the later member against the earlier
      // one: members 0, 1 and 2 give (1,0), (2,0) and (2,1).
      for (std::size_t j = 1; j < members.size(); ++j) {
        for (std::size_t i = 0; i < j; ++i) {
          group.comparisons.push_back(
              comparePair(experiment, members[j], members[i], choices.paired, choices.target));
        }
      }
      adjustTogether(group.comparisons);
      // A stratum with a single configuration yields no pair and is dropped, so an empty groups
      // list further down means that nothing could be compared.
      if (!group.comparisons.empty()) {
        groups.push_back(group);
      }
    }
    // Also Holm over every test of the table, all strata as one family.
    std::vector<double> p;
    // The p-values are gathered group by group and handed back below in the same nested order; the
    // two loops must stay alike or adjusted values land on the wrong tests. Two strata with one
    // test each, p 0.03 and 0.04, keep these values within their strata, but over the table both
    // become 0.06: 0.03 is doubled, and the larger p may not end up below it.
    for (const ComparisonGroup& group : groups) {
      for (const PairComparison& c : group.comparisons) {
        p.push_back(c.p);
      }
    }
    const std::vector<double> adjusted = holmAdjust(p);
    std::size_t at = 0;
    for (ComparisonGroup& group : groups) {
      for (PairComparison& c : group.comparisons) {
        c.pHolmAll = adjusted[at++];
      }
    }
    if (groups.empty()) {
      throw LabError(EXIT_FAILED,
                     "--factor " + choices.factor + ": no two configurations differ in it alone");
    }
    title = "levels of " + choices.factor +
            " against each other within every combination of the other parameters, "
            "Holm-adjusted within each (p Holm) and over the whole table (p Holm overall)";
    path = dir / ("compare-" + choices.factor);
  } else if (!choices.pairs.empty()) {
    if (choices.pairs != "all") {
      throw LabError(EXIT_INVALID, "--pairs: only 'all' is known, not " + choices.pairs);
    }
    // The p-values of every pair, Holm-adjusted together; the comparisons of the first pairs,
    // which are printed.
    ComparisonGroup group;
    std::vector<double>& p = result.pairHolm;
    std::vector<double>& fisher = result.pairFisherHolm;
    // Four configurations give 4 * 3 / 2 = 6 pairs; none or one gives 0, since the product is then
    // zero.
    result.pairCount = all.size() * (all.size() - 1) / 2;
    p.reserve(result.pairCount);
    fisher.reserve(result.pairCount);
    // Pairs run (0,1), (0,2), ..., (1,2), ...; writePairs and its pairIndex rely on exactly this
    // order to find a pair's adjusted p-values.
    for (std::size_t i = 0; i < all.size(); ++i) {
      for (std::size_t j = i + 1; j < all.size(); ++j) {
        PairComparison c = comparePair(experiment, j, i, choices.paired, choices.target);
        p.push_back(c.p);
        fisher.push_back(c.pFisher);
        // Holding whole comparisons for the first pairs only bounds the memory; the p-values of
        // the others have already been saved above.
        if (group.comparisons.size() < MAX_PRINTED_PAIRS) {
          group.comparisons.push_back(std::move(c));
        }
      }
    }
    // p and fisher are references to the result's vectors, so the raw p-values are replaced in
    // place. The rank tests and Fisher's tests are adjusted as two separate families.
    p = holmAdjust(p);
    fisher = holmAdjust(fisher);
    // The kept comparisons are the first ones tested, so position k means the same pair in both
    // lists. With one family, the group's adjustment and the table's are the same number.
    for (std::size_t k = 0; k < group.comparisons.size(); ++k) {
      group.comparisons[k].pHolm = p[k];
      group.comparisons[k].pHolmAll = p[k];
      group.comparisons[k].pFisherHolm = fisher[k];
    }
    // The group is added even when it holds no pair, because writePairs reads the first group
    // without checking.
    groups.push_back(group);
    title = "every pair of configurations, Holm-adjusted over all pairs";
    path = dir / "compare-pairs";
  } else {
    // A negative baseline picks the first configuration. Otherwise the id is turned into an index,
    // which the loop below compares with i to leave out the baseline's test against itself.
    const std::size_t baseline =
        choices.baseline < 0 ? 0 : findConfiguration(experiment, choices.baseline, "--baseline");
    ComparisonGroup group;
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (i != baseline) {
        group.comparisons.push_back(
            comparePair(experiment, i, baseline, choices.paired, choices.target));
      }
    }
    adjustTogether(group.comparisons);
    // The label is the baseline's id, which writeComparisons puts in the leading "baseline"
    // column.
    group.label = std::to_string(all[baseline].id);
    groups.push_back(group);
    title = "every configuration against configuration " + std::to_string(all[baseline].id) +
            ", Holm-adjusted over all comparisons";
    path = dir / ("compare-baseline-" + std::to_string(all[baseline].id));
  }

  // Named after what they hold: paired or not, and the selection.
  result.longPath = choices.pairs.empty() ? path : dir / "compare-pairs-tests";
  // "-stratum" is added only when there is a factor and the verdict follows the stratum: factor
  // Pmut with paired tests then gives "compare-Pmut-paired-stratum" as the base of the name. This
  // keeps results of different choices from overwriting each other.
  const std::string paired = std::string(choices.paired ? "-paired" : "") +
                             (choices.wholeTable || choices.factor.empty() ? "" : "-stratum");
  // longPath took its copy of the plain name before this line; taken afterwards, it would get the
  // suffix twice. Without pairs both names come out equal, so the long form goes to path itself.
  path = dir / selectionFileName(path.filename().string() + paired, ".csv", experiment.selection);
  result.longPath = dir / selectionFileName(result.longPath.filename().string() + paired, ".csv",
                                            experiment.selection);
  result.factor = choices.factor;
  result.pairs = !choices.pairs.empty();
  result.target = choices.target;
  result.paired = choices.paired;
  // Without strata the table is one family.
  result.wholeTable = choices.wholeTable || choices.factor.empty();
  return result;
}

std::string familyName(const Comparison& comparison) {
  return comparison.wholeTable ? "all" : "stratum";
}

namespace {

/// The files of all pairs, written pair by pair: each pair's tests made again, with the
/// adjusted p-values kept.
void writePairs(const Experiment& experiment, const Comparison& comparison, double alpha,
                EvaluationCount count) {
  const std::vector<ConfigurationResults>& all = experiment.configurations;
  const std::size_t n = all.size();
  {
    // The inner block ends the life of this file object before the matrix file is opened under the
    // same name.
    AtomicFile file(comparison.longPath);
    file.write(std::string(LONG_HEADER) + ",counting\n");
    const std::vector<PairComparison>& printed = comparison.groups.front().comparisons;
    std::size_t k = 0;
    for (std::size_t i = 0; i < n; ++i) {
      // k counts the pairs in the order in which compareConfigurations tested them, and so indexes
      // pairHolm and pairFisherHolm directly.
      for (std::size_t j = i + 1; j < n; ++j, ++k) {
        // The first pairs are reused and the rest tested again. The repeat needs the same argument
        // order, j before i, and the same pairing and target, or the row would not belong to the
        // p-values kept for it.
        PairComparison c = k < printed.size() ? printed[k]
                                              : comparePair(experiment, j, i, comparison.paired,
                                                            comparison.target);
        // A repeated test knows only its raw p-values, since Holm's adjustment depends on all the
        // pairs together; the adjusted ones therefore come from the kept lists.
        c.pHolm = c.pHolmAll = comparison.pairHolm[k];
        c.pFisherHolm = comparison.pairFisherHolm[k];
        file.write(longFields(experiment, c, comparison, alpha) + ',' + countingName(count) + '\n');
      }
    }
    file.commit();
    noteOutstandingRuns(comparison.longPath, experiment);
  }
  // The n x n matrix of Holm-adjusted p-values; the diagonal stays empty.
  AtomicFile file(comparison.path);
  std::string line = "p_holm";
  for (const ConfigurationResults& c : all) {
    line += ',' + std::to_string(c.id);
  }
  file.write(line + '\n');
  // The pairs of smaller i come first, then the offset within row i. With n = 4, (0,1) is 0, (1,2)
  // is 4 - 1 + 0 = 3 and (2,3) is 8 - 3 + 0 = 5, the last of six.
  const auto pairIndex = [n](std::size_t i, std::size_t j) {  // i < j
    return i * n - i * (i + 1) / 2 + (j - i - 1);
  };
  for (std::size_t i = 0; i < n; ++i) {
    line = std::to_string(all[i].id);
    // The comma is written even on the diagonal, so the columns stay aligned with the header.
    // Below the diagonal the indices are swapped, which makes the matrix symmetric.
    for (std::size_t j = 0; j < n; ++j) {
      line += ',';
      if (i != j) {
        line +=
            formatNumber(comparison.pairHolm[i < j ? pairIndex(i, j) : pairIndex(j, i)], "%.10g");
      }
    }
    file.write(line + '\n');
  }
  file.commit();
  noteOutstandingRuns(comparison.path, experiment);
}

}  // namespace

void writeComparisons(const Experiment& experiment, const Comparison& comparison, double alpha,
                      EvaluationCount count) {
  if (comparison.pairs) {
    writePairs(experiment, comparison, alpha, count);
    return;
  }
  // The long form: one row per comparison.
  std::ostringstream out;
  // The leading columns must agree with those written per row below: factor and stratum when there
  // is a factor, otherwise the baseline alone.
  const std::string lead = !comparison.factor.empty() ? "factor,stratum," : "baseline,";
  out << lead << LONG_HEADER << ",counting\n";
  for (const ComparisonGroup& group : comparison.groups) {
    for (const PairComparison& c : group.comparisons) {
      if (!comparison.factor.empty()) {
        out << comparison.factor << ',' << csvField(group.label) << ',';
      } else {
        out << csvField(group.label) << ',';
      }
      out << longFields(experiment, c, comparison, alpha) << ',' << countingName(count) << '\n';
    }
  }
  writeFileAtomically(comparison.longPath, out.str());
  noteOutstandingRuns(comparison.longPath, experiment);
}

// Header and rows are built separately, so a column added to one needs its cell at the same
// position in the other. The layout is taken by value because its number of key columns is set
// here.
std::string comparisonTable(const Experiment& experiment, const Comparison& comparison,
                            double alpha, TableFormat format, TextTableLayout layout) {
  const std::vector<ComparisonGroup>& groups = comparison.groups;
  const std::string& factor = comparison.factor;
  const std::vector<ConfigurationResults>& all = experiment.configurations;
  std::vector<std::string> labels = configurationLabels(experiment);
  const bool strata = !factor.empty();
  // Within a stratum a configuration is told apart by its level of the factor, so its label
  // becomes that level with the id in brackets.
  if (strata) {
    for (std::size_t i = 0; i < labels.size(); ++i) {
      labels[i] = parameterText(all[i].parameters, factor) + " (" + std::to_string(all[i].id) + ")";
    }
  }
  const std::vector<std::string> differing =
      strata ? std::vector<std::string>{} : differingParameters(experiment);
  std::vector<std::pair<std::string, bool>> columns;  // header, right-aligned
  if (strata) {
    columns.emplace_back("stratum", false);
    columns.emplace_back(factor, false);
  } else {
    columns.emplace_back("config", false);
    for (const std::string& name : differing) {
      columns.emplace_back(name, false);
    }
  }
  // Must come before the test columns are added: just the columns that identify a row count as
  // keys, two with strata, otherwise the id plus one per differing parameter.
  layout.keyColumns = columns.size();
  for (const char* name :
       {"against", "fbest median", "fbest median (against)", "test", "statistic", "p", "p Holm"}) {
    // The names are wrapped in std::string because comparing the bare pointers would compare
    // addresses, not text.
    columns.emplace_back(name, std::string(name) != "against" && std::string(name) != "test");
  }
  if (strata) {
    columns.emplace_back("p Holm overall", true);
  }
  for (const char* name :
       {"A12", "verdict", "successes", "successes (against)", "p Fisher", "p Fisher Holm"}) {
    const bool verdict = std::string(name) == "verdict";
    columns.emplace_back(verdict && strata ? "verdict (" + familyName(comparison) + ")" : name,
                         !verdict);
  }
  TableRows rows(1);
  std::vector<bool> right;
  for (const auto& [name, alignRight] : columns) {
    rows.front().push_back(name);
    right.push_back(alignRight);
  }
  for (const ComparisonGroup& group : groups) {
    for (const PairComparison& c : group.comparisons) {
      std::vector<std::string> row;
      // An empty stratum label is shown as "-" so that the cell is not blank.
      if (strata) {
        row.push_back(group.label.empty() ? "-" : group.label);
        row.push_back(labels[c.first]);
      } else {
        row.push_back(std::to_string(all[c.first].id));
        for (const std::string& name : differing) {
          row.push_back(parameterText(all[c.first].parameters, name));
        }
      }
      // V marks the signed-rank test and U the Mann-Whitney test. Tied values share averaged
      // ranks, so the statistic can end in one half.
      for (const std::string& cell :
           {labels[c.second], formatTenPlaces(c.median1), formatTenPlaces(c.median2),
            std::string(c.paired ? "V" : "U") + (c.exact ? " exact" : " normal"),
            formatHalves(c.statistic), formatP(c.p), formatP(c.pHolm)}) {
        row.push_back(cell);
      }
      // The extra cell depends on the same condition as its header; otherwise the cells after it
      // would shift by a column.
      if (strata) {
        row.push_back(formatP(c.pHolmAll));
      }
      for (const std::string& cell :
           {formatNumber(c.a12, "%.3f"), pairVerdict(c, alpha, comparison.wholeTable),
            std::to_string(c.successes1) + "/" + std::to_string(c.runs1),
            std::to_string(c.successes2) + "/" + std::to_string(c.runs2), formatP(c.pFisher),
            formatP(c.pFisherHolm)}) {
        row.push_back(cell);
      }
      rows.push_back(row);
    }
  }
  return printedTable(rows, right, format, layout);
}

}  // namespace sga::lab::analysis
