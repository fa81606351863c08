#include "lab/cli/study_commands.hpp"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "lab/analysis/read/experiment.hpp"
#include "lab/analysis/stats/anytime_measures.hpp"
#include "lab/analysis/stats/optimum.hpp"
#include "lab/analysis/stats/statistics.hpp"
#include "lab/analysis/study/study.hpp"
#include "lab/analysis/tables/table.hpp"
#include "lab/analysis/tables/table_format.hpp"
#include "lab/analysis/tables/text_table.hpp"
#include "lab/cli/command_options.hpp"
#include "lab/cli/commands.hpp"
#include "lab/core/atomic_file.hpp"
#include "lab/core/directory.hpp"
#include "lab/core/error.hpp"
#include "run/parameters.hpp"

namespace sga::lab {

using namespace analysis;
namespace fs = std::filesystem;

namespace {

using Rows = std::vector<std::vector<std::string>>;

/// Options every study command shares.
struct CommonOptions {
  fs::path dir;
  std::string format = "text";
  bool wide = false;
  std::string count = "all";
  double alpha = 0.05;
  unsigned jobs = 1;
};

struct CompareOptions {
  CommonOptions common;
  TargetOptions target;
  std::int64_t baseline = -1;  ///< configuration id; -1: the first configuration
  std::string factor;
  std::string pairs;
  bool paired = false;
};

struct RankOptions {
  CommonOptions common;
};

struct AnytimeOptions {
  CommonOptions common;
  std::vector<std::string> targets;
  std::vector<std::int64_t> budgets;
};

void addCommonOptions(CLI::App& command, CommonOptions& options, bool counts) {
  addDirectory(command, options.dir);
  command.add_option("--format", options.format, "layout of the printed tables")
      ->transform(CLI::IsMember({"text", "csv", "markdown", "latex"}, CLI::ignore_case))
      ->capture_default_str();
  addWideOption(command, options.wide);
  addJobsOption(command, options.jobs);
  if (counts) {
    command
        .add_option("--count", options.count,
                    "evaluations counted: all (the initial population's PopSize included) or "
                    "offspring (the program's own count)")
        ->transform(CLI::IsMember({"all", "offspring"}, CLI::ignore_case))
        ->capture_default_str();
  }
}

void addAlpha(CLI::App& command, double& alpha) {
  command.add_option("--alpha", alpha, "significance level")
      ->check(CLI::Range(1e-12, 0.5))
      ->capture_default_str();
}

TableFormat tableFormat(const CommonOptions& options) {
  return *parseTableFormat(options.format);
}

TextTableLayout textLayout(const CommonOptions& options) {
  return {.wide = options.wide};
}

EvaluationCount evaluationCount(const CommonOptions& options) {
  return options.count == "offspring" ? EvaluationCount::Offspring : EvaluationCount::All;
}

std::string countText(EvaluationCount count) {
  return count == EvaluationCount::All
             ? "evaluations: all, the initial population (PopSize) included"
             : "evaluations: offspring only, as the program counts them";
}

std::string countField(EvaluationCount count) {
  return count == EvaluationCount::All ? "all" : "offspring";
}

std::string fixed(double value) {
  return formatNumber(value, "%.10f");
}

/// The experiment in `dir`, checked against `optimum`: of final.csv alone unless `progress`
/// (each run's improvements from runs.csv too).
Experiment readFor(const fs::path& dir, Decimal optimum, bool progress, std::size_t least,
                   const std::string& what) {
  Experiment experiment = readResults(dir, optimum, progress);
  if (experiment.configurations.size() < least) {
    throw LabError(EXIT_FAILED, what + " needs at least " +
                                    (least == 2 ? std::string("two configurations")
                                                : std::to_string(least) + " configurations") +
                                    "; " + dir.string() + " has " +
                                    std::to_string(experiment.configurations.size()));
  }
  return experiment;
}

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

// ---- compare ------------------------------------------------------------------------------

/// One group of comparisons adjusted together: a stratum, the baseline, or all pairs.
struct ComparisonGroup {
  std::string label;
  std::vector<PairComparison> comparisons;
};

const char* LONG_HEADER =
    "config,PopSize,Evals,Crossover,Pcross,Pmut,Tournament,vs_config,vs_PopSize,vs_Evals,"
    "vs_Crossover,vs_Pcross,vs_Pmut,vs_Tournament,runs,runs_vs,fbest_median,fbest_median_vs,test,"
    "statistic,method,p,p_holm,"
    "p_holm_all,A12,verdict,target,successes,successes_vs,p_fisher,p_fisher_holm";

std::string longFields(const Experiment& experiment, const PairComparison& c, Decimal target,
                       double alpha) {
  const std::vector<ConfigurationResults>& all = experiment.configurations;
  std::ostringstream line;
  line << all[c.first].id << parameterFields(all[c.first].parameters) << ',' << all[c.second].id
       << parameterFields(all[c.second].parameters) << ',' << c.runs1 << ',' << c.runs2 << ','
       << fixed(c.median1) << ',' << fixed(c.median2) << ','
       << (c.paired ? "wilcoxon-signed-rank" : "mann-whitney") << ','
       << formatNumber(c.statistic, "%.10g") << ',' << (c.exact ? "exact" : "normal") << ','
       << formatNumber(c.p, "%.10g") << ',' << formatNumber(c.pHolm, "%.10g") << ','
       << formatNumber(c.pHolmAll, "%.10g") << ',' << formatNumber(c.a12, "%.10g") << ','
       << pairVerdict(c, alpha) << ',' << formatDecimal(target) << ',' << c.successes1 << ','
       << c.successes2 << ',' << formatNumber(c.pFisher, "%.10g") << ','
       << formatNumber(c.pFisherHolm, "%.10g");
  return line.str();
}

/// The comparisons as a printed table, one row per comparison. In strata of `factor` when it
/// is given, the configurations named by their level of it; otherwise each configuration by
/// its id and the parameters that differ, in columns of their own, and the one it is compared
/// with by its label.
std::string comparisonTable(const Experiment& experiment,
                            const std::vector<ComparisonGroup>& groups, const std::string& factor,
                            double alpha, TableFormat format, TextTableLayout layout) {
  const std::vector<ConfigurationResults>& all = experiment.configurations;
  std::vector<std::string> labels = configurationLabels(experiment);
  const bool strata = !factor.empty();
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
  layout.keyColumns = columns.size();
  for (const char* name :
       {"against", "fbest median", "fbest median (against)", "test", "statistic", "p", "p Holm"}) {
    columns.emplace_back(name, std::string(name) != "against" && std::string(name) != "test");
  }
  if (strata) {
    columns.emplace_back("p Holm overall", true);
  }
  for (const char* name :
       {"A12", "verdict", "successes", "successes (against)", "p Fisher", "p Fisher Holm"}) {
    columns.emplace_back(name, std::string(name) != "verdict");
  }
  Rows rows(1);
  std::vector<bool> right;
  for (const auto& [name, alignRight] : columns) {
    rows.front().push_back(name);
    right.push_back(alignRight);
  }
  for (const ComparisonGroup& group : groups) {
    for (const PairComparison& c : group.comparisons) {
      std::vector<std::string> row;
      if (strata) {
        row.push_back(group.label.empty() ? "-" : group.label);
        row.push_back(labels[c.first]);
      } else {
        row.push_back(std::to_string(all[c.first].id));
        for (const std::string& name : differing) {
          row.push_back(parameterText(all[c.first].parameters, name));
        }
      }
      for (const std::string& cell :
           {labels[c.second], fixed(c.median1), fixed(c.median2),
            std::string(c.paired ? "V" : "U") + (c.exact ? " exact" : " normal"),
            formatHalves(c.statistic), formatP(c.p), formatP(c.pHolm)}) {
        row.push_back(cell);
      }
      if (strata) {
        row.push_back(formatP(c.pHolmAll));
      }
      for (const std::string& cell : {formatNumber(c.a12, "%.3f"), pairVerdict(c, alpha),
                                      std::to_string(c.successes1) + "/" + std::to_string(c.runs1),
                                      std::to_string(c.successes2) + "/" + std::to_string(c.runs2),
                                      formatP(c.pFisher), formatP(c.pFisherHolm)}) {
        row.push_back(cell);
      }
      rows.push_back(row);
    }
  }
  return printedTable(rows, right, format, layout);
}

void runCompare(const CompareOptions& options) {
  const int modes = (options.baseline < 0 ? 0 : 1) + (options.factor.empty() ? 0 : 1) +
                    (options.pairs.empty() ? 0 : 1);
  if (modes > 1) {
    throw LabError(EXIT_INVALID, "--baseline, --factor and --pairs exclude each other");
  }
  const Decimal optimum = toDecimal(findOptimum(options.common.jobs).fitness);
  const Experiment experiment = readFor(options.common.dir, optimum, false, 2, "compare");
  const EvaluationCount count = evaluationCount(options.common);
  const Target target = chooseTarget(options.target, optimum);
  const double alpha = options.common.alpha;
  const TableFormat format = tableFormat(options.common);
  const std::vector<ConfigurationResults>& all = experiment.configurations;

  std::vector<ComparisonGroup> groups;
  std::string title;
  fs::path path;
  if (!options.factor.empty()) {
    const bool known = std::any_of(
        std::begin(CONFIG_PARAMETERS), std::end(CONFIG_PARAMETERS),
        [&](const ConfigParameter& parameter) { return parameter.name == options.factor; });
    if (!known) {
      throw LabError(EXIT_INVALID, "--factor: no parameter " + options.factor +
                                       " (there are PopSize, Evals, Crossover, Pcross, Pmut, "
                                       "Tournament)");
    }
    for (const Stratum& stratum : factorStrata(experiment, options.factor)) {
      ComparisonGroup group{stratum.label, {}};
      const std::vector<std::size_t>& members = stratum.configurations;
      for (std::size_t j = 1; j < members.size(); ++j) {
        for (std::size_t i = 0; i < j; ++i) {
          group.comparisons.push_back(
              comparePair(experiment, members[j], members[i], options.paired, target.value));
        }
      }
      adjustTogether(group.comparisons);
      if (!group.comparisons.empty()) {
        groups.push_back(group);
      }
    }
    // Also Holm over every test of the table, all strata as one family.
    std::vector<double> p;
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
                     "--factor " + options.factor + ": no two configurations differ in it alone");
    }
    title = "levels of " + options.factor +
            " against each other within every combination of the other parameters, "
            "Holm-adjusted within each (p Holm) and over the whole table (p Holm overall)";
    path = options.common.dir / ("compare-" + options.factor + ".csv");
  } else if (!options.pairs.empty()) {
    if (options.pairs != "all") {
      throw LabError(EXIT_INVALID, "--pairs: only 'all' is known, not " + options.pairs);
    }
    ComparisonGroup group;
    for (std::size_t i = 0; i < all.size(); ++i) {
      for (std::size_t j = i + 1; j < all.size(); ++j) {
        group.comparisons.push_back(comparePair(experiment, j, i, options.paired, target.value));
      }
    }
    adjustTogether(group.comparisons);
    groups.push_back(group);
    title = "every pair of configurations, Holm-adjusted over all pairs";
    path = options.common.dir / "compare-pairs.csv";
  } else {
    const std::size_t baseline =
        options.baseline < 0 ? 0 : findConfiguration(experiment, options.baseline, "--baseline");
    ComparisonGroup group;
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (i != baseline) {
        group.comparisons.push_back(
            comparePair(experiment, i, baseline, options.paired, target.value));
      }
    }
    adjustTogether(group.comparisons);
    group.label = std::to_string(all[baseline].id);
    groups.push_back(group);
    title = "every configuration against configuration " + std::to_string(all[baseline].id) +
            ", Holm-adjusted over all comparisons";
    path = options.common.dir / ("compare-baseline-" + std::to_string(all[baseline].id) + ".csv");
  }

  // The long form: one row per comparison.
  const fs::path longPath =
      options.pairs.empty() ? path : options.common.dir / "compare-pairs-tests.csv";
  {
    std::ostringstream out;
    const std::string lead = !options.factor.empty() ? "factor,stratum,"
                             : options.pairs.empty() ? "baseline,"
                                                     : "";
    out << lead << LONG_HEADER << ",counting\n";
    for (const ComparisonGroup& group : groups) {
      for (const PairComparison& c : group.comparisons) {
        if (!options.factor.empty()) {
          out << options.factor << ',' << csvField(group.label) << ',';
        } else if (options.pairs.empty()) {
          out << csvField(group.label) << ',';
        }
        out << longFields(experiment, c, target.value, alpha) << ',' << countField(count) << '\n';
      }
    }
    writeFileAtomically(longPath, out.str());
    noteOutstandingRuns(longPath, experiment);
  }
  if (!options.pairs.empty()) {
    // The n x n matrix of Holm-adjusted p-values; the diagonal stays empty.
    std::vector<std::vector<double>> matrix(all.size(),
                                            std::vector<double>(all.size(), std::nan("")));
    for (const PairComparison& c : groups.front().comparisons) {
      matrix[c.first][c.second] = c.pHolm;
      matrix[c.second][c.first] = c.pHolm;
    }
    std::ostringstream out;
    out << "p_holm";
    for (const ConfigurationResults& c : all) {
      out << ',' << c.id;
    }
    out << '\n';
    for (std::size_t i = 0; i < all.size(); ++i) {
      out << all[i].id;
      for (std::size_t j = 0; j < all.size(); ++j) {
        out << ',' << formatNumber(matrix[i][j], "%.10g");
      }
      out << '\n';
    }
    writeFileAtomically(path, out.str());
    noteOutstandingRuns(path, experiment);
  }

  std::ostringstream notes;
  notes << outstandingRunsLine(experiment);
  notes << "final fbest: " << title << "; "
        << (options.paired ? "Wilcoxon signed-rank (V) where the seeds are shared, else " : "")
        << "two-sided Mann-Whitney (U); A12 > 0.5 when the config beats the one it is "
           "compared with; successes (final fbest >= "
        << formatDecimal(target.value) << ", " << target.rule
        << ") by Fisher's exact test, Holm-adjusted alike\n";
  const std::string note = finalCountNote(experiment, count);
  if (!note.empty()) {
    notes << note << " (" << countText(count) << ")\n";
  }
  const TextTableLayout layout = textLayout(options.common);
  std::cout << fitText(notes.str(), layout) << '\n'
            << comparisonTable(experiment, groups, options.factor, alpha, format, layout)
            << "\nwritten: " << path.string();
  if (longPath != path) {
    std::cout << ' ' << longPath.string();
  }
  std::cout << '\n';
}

// ---- rank ---------------------------------------------------------------------------------

/// "a", "b", ... for the critical-difference groups holding the configuration.
std::string groupLetters(const RankAnalysis& analysis, std::size_t configuration) {
  std::string letters;
  for (std::size_t g = 0; g < analysis.groups.size(); ++g) {
    const auto& members = analysis.groups[g];
    if (std::find(members.begin(), members.end(), configuration) != members.end()) {
      letters +=
          g < 26 ? std::string(1, static_cast<char>('a' + g)) : "[" + std::to_string(g + 1) + "]";
    }
  }
  return letters;
}

/// Competition ranks of the average ranks: 1 best, ties sharing the better position.
std::vector<std::size_t> positions(const std::vector<double>& averageRanks) {
  std::vector<std::size_t> result;
  for (const double rank : averageRanks) {
    result.push_back(
        1 + static_cast<std::size_t>(std::count_if(averageRanks.begin(), averageRanks.end(),
                                                   [&](double other) { return other < rank; })));
  }
  return result;
}

void runRank(const RankOptions& options) {
  const Experiment experiment = readFor(
      options.common.dir, toDecimal(findOptimum(options.common.jobs).fitness), false, 1, "rank");
  const EvaluationCount count = evaluationCount(options.common);
  const double alpha = options.common.alpha;
  const RankAnalysis analysis = rankConfigurations(experiment, alpha);
  const std::vector<ConfigurationResults>& all = experiment.configurations;
  const std::vector<std::size_t> place = positions(analysis.averageRanks);
  std::vector<const PostHoc*> against(all.size(), nullptr);
  for (const PostHoc& h : analysis.postHoc) {
    against[h.treatment] = &h;
  }
  const std::string design = analysis.complete
                                 ? "complete blocks (every configuration on the same " +
                                       std::to_string(analysis.blocks) +
                                       (analysis.blocks == 1 ? " seed)" : " seeds)")
                                 : "independent samples (the configurations' seed lists differ)";
  const fs::path path = options.common.dir / "rank.csv";
  {
    std::ostringstream out;
    out << "design,test,statistic,p,iman_davenport_F,iman_davenport_p,critical_difference,alpha,"
           "config,"
        << configParameterHeader()
        << ",runs,fbest_median,average_rank,position,cd_groups,best,z_vs_best,p_vs_best,"
           "p_holm_vs_best\n";
    for (std::size_t i = 0; i < all.size(); ++i) {
      std::vector<double> finals;
      for (const Run& run : all[i].runs) {
        finals.push_back(toDouble(run.final.fbest));
      }
      out << (analysis.complete ? "complete-blocks" : "independent") << ','
          << (analysis.complete ? "friedman" : "kruskal-wallis") << ','
          << formatNumber(analysis.complete ? analysis.friedman.chiSquare : analysis.kruskal.h,
                          "%.10g")
          << ','
          << formatNumber(analysis.complete ? analysis.friedman.p : analysis.kruskal.p, "%.10g")
          << ',' << (analysis.complete ? formatNumber(analysis.friedman.f, "%.10g") : "") << ','
          << (analysis.complete ? formatNumber(analysis.friedman.pF, "%.10g") : "") << ','
          << formatNumber(analysis.criticalDifference, "%.10g") << ',' << formatNumber(alpha, "%g")
          << ',' << all[i].id << parameterFields(all[i].parameters) << ',' << all[i].runs.size()
          << ',' << fixed(quantile(finals, 0.5)) << ','
          << formatNumber(analysis.averageRanks[i], "%.10g") << ',' << place[i] << ','
          << groupLetters(analysis, i) << ',' << all[analysis.best].id << ','
          << (against[i] ? formatNumber(against[i]->z, "%.10g") : "") << ','
          << (against[i] ? formatNumber(against[i]->p, "%.10g") : "") << ','
          << (against[i] ? formatNumber(against[i]->pHolm, "%.10g") : "") << '\n';
    }
    writeFileAtomically(path, out.str());
    noteOutstandingRuns(path, experiment);
  }

  std::ostringstream notes;
  notes << outstandingRunsLine(experiment);
  notes << "final fbest of " << all.size() << " configuration" << (all.size() == 1 ? "" : "s")
        << " ranked together, 1 best\n"
        << "design: " << design << '\n';
  if (all.size() < 2) {
    notes << "one configuration: nothing to test\n";
  } else if (analysis.complete) {
    notes << "Friedman chi-square " << formatNumber(analysis.friedman.chiSquare, "%.4g") << " on "
          << all.size() - 1 << " df, p " << formatP(analysis.friedman.p)
          << (analysis.blocks < 2
                  ? std::string("; Iman-Davenport F undefined with one seed")
                  : "; Iman-Davenport F " + formatNumber(analysis.friedman.f, "%.4g") + ", p " +
                        formatP(analysis.friedman.pF))
          << '\n'
          << "Nemenyi critical difference at alpha " << alpha << ": "
          << formatNumber(analysis.criticalDifference, "%.3f")
          << " (configurations sharing a group letter are not separated by it); post-hoc "
             "z tests against the best, Holm-adjusted\n";
  } else {
    notes << "Kruskal-Wallis H " << formatNumber(analysis.kruskal.h, "%.4g") << " on "
          << all.size() - 1 << " df, p " << formatP(analysis.kruskal.p)
          << "; Dunn's tests against the best, Holm-adjusted\n";
  }
  const std::string note = finalCountNote(experiment, count);
  if (!note.empty()) {
    notes << note << " (" << countText(count) << ")\n";
  }
  const std::vector<std::string> labels = configurationLabels(experiment);
  std::vector<std::size_t> order(all.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    order[i] = i;
  }
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return analysis.averageRanks[a] < analysis.averageRanks[b];
  });
  Rows rows = {{"position", "config", "runs", "average rank", "CD groups", "z vs best", "p Holm"}};
  for (const std::size_t i : order) {
    rows.push_back({std::to_string(place[i]), labels[i], std::to_string(all[i].runs.size()),
                    formatNumber(analysis.averageRanks[i], "%.3f"), groupLetters(analysis, i),
                    against[i] ? formatNumber(against[i]->z, "%.3f") : "best",
                    against[i] ? formatP(against[i]->pHolm) : "-"});
  }
  TextTableLayout layout = textLayout(options.common);
  layout.keyColumns = 2;  // position and config
  std::cout << fitText(notes.str(), layout) << '\n'
            << printedTable(rows, {true, false, true, true, false, true, true},
                            tableFormat(options.common), layout)
            << "\nwritten: " << path.string() << '\n';
}

// ---- anytime ------------------------------------------------------------------------------

void runAnytime(const AnytimeOptions& options) {
  const Decimal optimum = toDecimal(findOptimum(options.common.jobs).fitness);
  const Experiment experiment = readFor(options.common.dir, optimum, true, 1, "anytime");
  const EvaluationCount count = evaluationCount(options.common);
  const std::vector<ConfigurationResults>& all = experiment.configurations;
  std::vector<Decimal> targets;
  for (const std::string& text : options.targets) {
    targets.push_back(*parseNumber(text));
  }
  if (targets.empty()) {
    targets = targetLadder(optimum);
  }
  std::vector<std::int64_t> budgets = options.budgets;
  if (budgets.empty()) {
    const EvaluationSpan span = evaluationSpan(experiment, count);
    budgets = budgetLadder(span.first, span.last);
  }
  std::sort(budgets.begin(), budgets.end());
  budgets.erase(std::unique(budgets.begin(), budgets.end()), budgets.end());
  const std::string counting = countField(count);

  const fs::path targetsPath = options.common.dir / "targets.csv";
  const fs::path budgetsPath = options.common.dir / "budgets.csv";
  const fs::path ecdfPath = options.common.dir / "ecdf.csv";
  std::ostringstream targetsOut;
  std::ostringstream budgetsOut;
  std::ostringstream ecdfOut;
  targetsOut << "config," << configParameterHeader()
             << ",counting,target,runs,successes,ert,hit_q1,hit_median,hit_q3\n";
  budgetsOut << "config," << configParameterHeader()
             << ",counting,budget,runs,fbest_min,fbest_q1,fbest_median,fbest_q3,fbest_max,"
                "fbest_mean\n";
  ecdfOut << "config," << configParameterHeader() << ",counting,budget,share,auc\n";
  const std::vector<std::string> labels = configurationLabels(experiment);
  Rows rows = {{"config", "runs", "hits of last target", "ERT to last target",
                "ECDF at last budget", "ECDF AUC"}};
  for (std::size_t i = 0; i < all.size(); ++i) {
    const ConfigurationResults& c = all[i];
    const std::string lead =
        std::to_string(c.id) + parameterFields(c.parameters) + ',' + counting + ',';
    const std::vector<TargetResult> hits = fixedTarget(c, targets, count);
    for (const TargetResult& t : hits) {
      targetsOut << lead << formatDecimal(t.target) << ',' << t.runs << ',' << t.successes << ','
                 << formatNumber(t.ert, "%.10g") << ',' << formatNumber(t.q1, "%.10g") << ','
                 << formatNumber(t.median, "%.10g") << ',' << formatNumber(t.q3, "%.10g") << '\n';
    }
    for (const BudgetResult& b : fixedBudget(c, budgets, count)) {
      budgetsOut << lead << b.budget << ',' << b.runs << ',' << fixed(b.min) << ',' << fixed(b.q1)
                 << ',' << fixed(b.median) << ',' << fixed(b.q3) << ',' << fixed(b.max) << ','
                 << fixed(b.mean) << '\n';
    }
    const std::vector<std::int64_t> sample = runtimeSample(c, targets, count);
    const std::vector<double> shares = runtimeEcdf(sample, budgets);
    const double area = runtimeEcdfArea(sample, budgets.front(), budgets.back());
    for (std::size_t b = 0; b < budgets.size(); ++b) {
      ecdfOut << lead << budgets[b] << ',' << formatNumber(shares[b], "%.10g") << ','
              << formatNumber(area, "%.10g") << '\n';
    }
    const TargetResult& top = hits.back();
    rows.push_back({labels[i], std::to_string(c.runs.size()),
                    std::to_string(top.successes) + "/" + std::to_string(top.runs),
                    formatNumber(top.ert, "%.0f"),
                    formatNumber(shares.empty() ? std::nan("") : shares.back(), "%.3f"),
                    formatNumber(area, "%.3f")});
  }
  writeFileAtomically(targetsPath, targetsOut.str());
  writeFileAtomically(budgetsPath, budgetsOut.str());
  writeFileAtomically(ecdfPath, ecdfOut.str());
  for (const fs::path& written : {targetsPath, budgetsPath, ecdfPath}) {
    noteOutstandingRuns(written, experiment);
  }

  std::ostringstream notes;
  notes << outstandingRunsLine(experiment);
  notes << "anytime: " << targets.size() << " targets from " << formatDecimal(targets.front())
        << " to " << formatDecimal(targets.back())
        << (options.targets.empty() ? " (f* - 10^k, k = 1 .. -9, and f*)" : "") << "; "
        << budgets.size() << " budgets from " << budgets.front() << " to " << budgets.back() << "\n"
        << countText(count) << '\n'
        << "hits of last target: runs reaching " << formatDecimal(targets.back())
        << "; ERT: expected running time in evaluations; ECDF: share of (run, target) pairs hit "
           "by the largest budget; ECDF AUC: area under that ECDF on log10 evaluations, "
           "normalised to [0, 1]\n";
  const TextTableLayout layout = textLayout(options.common);
  std::cout << fitText(notes.str(), layout) << '\n'
            << printedTable(rows, {false, true, true, true, true, true},
                            tableFormat(options.common), layout)
            << "\nwritten: " << targetsPath.string() << ' ' << budgetsPath.string() << ' '
            << ecdfPath.string() << '\n';
}

}  // namespace

void addStudyCommands(CLI::App& app) {
  {
    auto options = std::make_shared<CompareOptions>();
    CLI::App* command = app.add_subcommand(
        "compare",
        "Rank tests of final fbest and Fisher's exact tests of successes: against a baseline "
        "(default), between the levels of a factor, or between all pairs; writes "
        "DIR/compare-*.csv");
    addCommonOptions(*command, options->common, true);
    addTargetOptions(*command, options->target);
    addAlpha(*command, options->common.alpha);
    command
        ->add_option("--baseline", options->baseline,
                     "configuration id to compare against (default: the first)")
        ->type_name("ID")
        ->check(CLI::NonNegativeNumber);
    command->add_option("--factor", options->factor,
                        "compare the levels of this parameter within every combination of the "
                        "others");
    command->add_option("--pairs", options->pairs, "all: compare every pair of configurations");
    command->add_flag("--paired", options->paired,
                      "Wilcoxon signed-rank test by seed where two configurations share their "
                      "seeds");
    command->callback([options] {
      runCommand([&] {
        requireDirectory(options->common.dir);
        const DirectoryLock lock = lockDirectory(options->common.dir);
        runCompare(*options);
      });
    });
  }
  {
    auto options = std::make_shared<RankOptions>();
    CLI::App* command = app.add_subcommand(
        "rank",
        "Ranks all configurations at once: Friedman with Nemenyi's critical difference (same "
        "seeds) or Kruskal-Wallis with Dunn's tests; writes DIR/rank.csv");
    addCommonOptions(*command, options->common, true);
    addAlpha(*command, options->common.alpha);
    command->callback([options] {
      runCommand([&] {
        requireDirectory(options->common.dir);
        const DirectoryLock lock = lockDirectory(options->common.dir);
        runRank(*options);
      });
    });
  }
  {
    auto options = std::make_shared<AnytimeOptions>();
    CLI::App* command = app.add_subcommand(
        "anytime",
        "Fixed-target, fixed-budget and runtime-ECDF views over a ladder of targets; writes "
        "DIR/targets.csv, budgets.csv, ecdf.csv");
    addCommonOptions(*command, options->common, true);
    command->add_option("--targets", options->targets, "fitness targets (default f* - 10^k)")
        ->delimiter(',')
        ->check(NUMBER);
    command->add_option("--budgets", options->budgets, "evaluation budgets (default 10 per decade)")
        ->delimiter(',')
        ->check(CLI::Validator(
            [](const std::string& text) {
              const std::optional<Decimal> value = parseDecimal(text);
              return value && *value > 0 && *value % DECIMAL_ONE == 0
                         ? std::string()
                         : "not a whole number of evaluations above 0: " + text;
            },
            "N"));
    command->callback([options] {
      runCommand([&] {
        requireDirectory(options->common.dir);
        const DirectoryLock lock = lockDirectory(options->common.dir);
        runAnytime(*options);
      });
    });
  }
}

}  // namespace sga::lab
