/*
 * Registers three subcommands that analyse a results directory, and holds the functions that carry
 * them out. CLI11 writes the parsed values into an options struct owned by a shared_ptr; the
 * subcommand's callback then checks the directory, locks it and calls the matching run function.
 * Those functions share one path: find the optimum, read the experiment checked against it, pass
 * it to the analysis library, write CSV files into the directory, and last print notes, a table
 * and the written paths. The optimum has to come first because reading the results takes it as an
 * argument.
 */
#include "lab/cli/study_commands.hpp"

#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "lab/analysis/read/experiment.hpp"
#include "lab/analysis/stats/anytime_measures.hpp"
#include "lab/analysis/stats/optimum.hpp"
#include "lab/analysis/study/anytime_tables.hpp"
#include "lab/analysis/study/compare.hpp"
#include "lab/analysis/study/rank.hpp"
#include "lab/analysis/tables/table.hpp"
#include "lab/analysis/tables/table_format.hpp"
#include "lab/analysis/tables/text_table.hpp"
#include "lab/cli/command_options.hpp"
#include "lab/cli/commands.hpp"
#include "lab/core/directory.hpp"
#include "lab/core/error.hpp"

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
  // Holds "all" or "offspring" in lower case once parsed; evaluationCount() reads whatever is not
  // "offspring" as all.
  std::string count = "all";
  // Offered on the command line by compare and rank only; anytime runs no tests and leaves it at
  // the default.
  double alpha = 0.05;
  unsigned jobs = 1;
};

struct CompareOptions {
  CommonOptions common;
  TargetOptions target;
  std::int64_t baseline = -1;  ///< configuration id; -1: the first configuration
  std::string factor;
  // Kept as text and handed on to compareConfigurations; here it only matters whether it is empty,
  // which means the mode was not asked for.
  std::string pairs;
  bool paired = false;
};

struct RankOptions {
  CommonOptions common;
};

struct AnytimeOptions {
  CommonOptions common;
  // Texts that passed the NUMBER check, turned into decimals in runAnytime(); an empty list asks
  // for the default ladder.
  std::vector<std::string> targets;
  std::vector<std::int64_t> budgets;
};

// CLI11 keeps references to the fields bound here and fills them during parsing, so `options` must
// outlive this call. The transforms with ignore_case also replace what was typed by the spelling
// in the list ("CSV" is stored as "csv"), which is why later code can compare exact lower-case
// strings.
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

// The bounds keep alpha above 0 and at most one half, so a percentage such as 5 is refused at
// parsing instead of making every difference significant.
void addAlpha(CLI::App& command, double& alpha) {
  command.add_option("--alpha", alpha, "significance level")
      ->check(CLI::Range(1e-12, 0.5))
      ->capture_default_str();
}

// The result is dereferenced unchecked because --format admits only the names in its IsMember
// list. A format added to that list must also be known to parseTableFormat().
TableFormat tableFormat(const CommonOptions& options) {
  return *parseTableFormat(options.format);
}

TextTableLayout textLayout(const CommonOptions& options) {
  return {.wide = options.wide};
}

EvaluationCount evaluationCount(const CommonOptions& options) {
  return options.count == "offspring" ? EvaluationCount::Offspring : EvaluationCount::All;
}

/// The experiment in `dir`, checked against `optimum`: of final.csv alone unless `progress`
/// (each run's improvements from runs.csv too).
Experiment readFor(const fs::path& dir, Decimal optimum, bool progress, std::size_t least,
                   const std::string& what) {
  // With `progress` false the runs' improvements are not read, so callers that need hitting times
  // must pass true.
  Experiment experiment = readResults(dir, optimum, progress);
  // Too few configurations is a matter of the data, not of the command line, so it ends with
  // EXIT_FAILED where bad options give EXIT_INVALID. Callers rely on this check: after it,
  // `configurations` has at least `least` entries.
  if (experiment.configurations.size() < least) {
    throw LabError(EXIT_FAILED, what + " needs at least " +
                                    (least == 2 ? std::string("two configurations")
                                                : std::to_string(least) + " configurations") +
                                    "; " + dir.string() + " has " +
                                    std::to_string(experiment.configurations.size()));
  }
  return experiment;
}

// ---- compare ------------------------------------------------------------------------------

void runCompare(const CompareOptions& options) {
  // Counts the modes given. The baseline counts from 0 upwards, since 0 is a valid id and -1 means
  // not given: --baseline 0 with --factor makes 2 and is refused, while no mode at all makes 0 and
  // leaves the comparison against the first configuration.
  const int modes = (options.baseline < 0 ? 0 : 1) + (options.factor.empty() ? 0 : 1) +
                    (options.pairs.empty() ? 0 : 1);
  if (modes > 1) {
    throw LabError(EXIT_INVALID, "--baseline, --factor and --pairs exclude each other");
  }
  // Found only after the options are known to agree, so that a contradictory command line fails
  // before this work starts.
  const Decimal optimum = toDecimal(findOptimum(options.common.jobs).fitness);
  // The tests use final values only, so runs.csv is not needed; a comparison takes at least two
  // configurations.
  const Experiment experiment = readFor(options.common.dir, optimum, false, 2, "compare");
  const EvaluationCount count = evaluationCount(options.common);
  const Target target = chooseTarget(options.target, optimum);
  const double alpha = options.common.alpha;
  const TableFormat format = tableFormat(options.common);

  // Alpha is not part of the comparison itself. It is passed separately to writeComparisons() and
  // comparisonTable(), and both must get the same value or the file and the printed table would
  // disagree about significance.
  const Comparison comparison = compareConfigurations(experiment, options.common.dir,
                                                      {.baseline = options.baseline,
                                                       .factor = options.factor,
                                                       .pairs = options.pairs,
                                                       .paired = options.paired,
                                                       .target = target.value});
  // Written before anything is printed, so a failure to write ends the command before it reports
  // the paths as written.
  writeComparisons(experiment, comparison, alpha, count);
  std::ostringstream notes;
  notes << outstandingRunsLine(experiment);
  notes << "final fbest: " << comparison.title << "; "
        << (options.paired ? "Wilcoxon signed-rank (V) where the seeds are shared, else " : "")
        << "two-sided Mann-Whitney (U); A12 > 0.5 when the config beats the one it is "
           "compared with; successes (final fbest >= "
        << formatDecimal(target.value) << ", " << target.rule
        << ") by Fisher's exact test, Holm-adjusted alike\n";
  // An empty note means there is nothing to say about how evaluations were counted, and the line
  // is left out.
  const std::string note = finalCountNote(experiment, count);
  if (!note.empty()) {
    notes << note << " (" << countingText(count) << ")\n";
  }
  const TextTableLayout layout = textLayout(options.common);
  std::cout << fitText(notes.str(), layout) << '\n'
            << comparisonTable(experiment, comparison, alpha, format, layout)
            << "\nwritten: " << comparison.path.string();
  // The two paths can be equal, in which case a single file was written and is named once.
  if (comparison.longPath != comparison.path) {
    std::cout << ' ' << comparison.longPath.string();
  }
  std::cout << '\n';
}

// ---- rank ---------------------------------------------------------------------------------

void runRank(const RankOptions& options) {
  // One configuration is enough here, unlike in compare: it is ranked and listed, and only the
  // tests are left out below.
  const Experiment experiment = readFor(
      options.common.dir, toDecimal(findOptimum(options.common.jobs).fitness), false, 1, "rank");
  const EvaluationCount count = evaluationCount(options.common);
  const double alpha = options.common.alpha;
  // `complete` in the result steers the rest of this function: with the same seeds everywhere,
  // each seed is a block for the Friedman test; otherwise the samples are treated as independent
  // and Kruskal-Wallis applies.
  const RankAnalysis analysis = rankConfigurations(experiment, alpha);
  const std::vector<ConfigurationResults>& all = experiment.configurations;
  const std::string design = analysis.complete
                                 ? "complete blocks (every configuration on the same " +
                                       std::to_string(analysis.blocks) +
                                       (analysis.blocks == 1 ? " seed)" : " seeds)")
                                 : "independent samples (the configurations' seed lists differ)";
  const fs::path path = writeRankCsv(options.common.dir, experiment, analysis, alpha);
  std::ostringstream notes;
  notes << outstandingRunsLine(experiment);
  notes << "final fbest of " << all.size() << " configuration" << (all.size() == 1 ? "" : "s")
        << " ranked together, 1 best\n"
        << "design: " << design << '\n';
  // Tests need two groups. This branch also keeps the degrees of freedom printed below,
  // configurations - 1, at 1 or more: 4 configurations give 3.
  if (all.size() < 2) {
    notes << "one configuration: nothing to test\n";
  } else if (analysis.complete) {
    // The Iman-Davenport F has (k - 1)(n - 1) degrees of freedom in its denominator for k
    // configurations and n seeds. With one seed that is 0 whatever k is, so the text says
    // undefined instead of printing a number.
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
    notes << note << " (" << countingText(count) << ")\n";
  }
  const TextTableLayout layout = textLayout(options.common);
  std::cout << fitText(notes.str(), layout) << '\n'
            << rankTable(experiment, analysis, tableFormat(options.common), layout)
            << "\nwritten: " << path.string() << '\n';
}

// ---- anytime ------------------------------------------------------------------------------

void runAnytime(const AnytimeOptions& options) {
  // The decimal form is used from here on, so that targets, results and optimum are compared in
  // one fixed-point scale rather than as floating-point numbers.
  const Decimal optimum = toDecimal(findOptimum(options.common.jobs).fitness);
  // Passing true reads each run's improvements, without which one could not tell when a target was
  // reached or what a run had at a smaller budget.
  const Experiment experiment = readFor(options.common.dir, optimum, true, 1, "anytime");
  const EvaluationCount count = evaluationCount(options.common);
  std::vector<Decimal> targets;
  for (const std::string& text : options.targets) {
    // Each text has passed the NUMBER check of --targets, so the parse is taken to succeed and is
    // not tested again.
    targets.push_back(*parseNumber(text));
  }
  // An empty `targets` or `budgets` asks for the defaults. The lists really used come back in the
  // result, so the notes below are built from `tables` and not from the options.
  const AnytimeTables tables =
      writeAnytimeTables(options.common.dir, experiment, optimum, targets, options.budgets, count);
  const std::vector<Decimal>& ladder = tables.targets;
  const std::vector<std::int64_t>& budgets = tables.budgets;
  std::ostringstream notes;
  notes << outstandingRunsLine(experiment);
  // The formula is printed only when the ladder was the default one. It describes 12 targets: k
  // from 1 down to -9 gives 11, from f* - 10 to f* - 10^-9, and f* itself is the last. Calling
  // front() and back() needs both lists to hold at least one entry.
  notes << "anytime: " << ladder.size() << " targets from " << formatDecimal(ladder.front())
        << " to " << formatDecimal(ladder.back())
        << (options.targets.empty() ? " (f* - 10^k, k = 1 .. -9, and f*)" : "") << "; "
        << budgets.size() << " budgets from " << budgets.front() << " to " << budgets.back() << "\n"
        << countingText(count) << '\n'
        << "hits of last target: runs reaching " << formatDecimal(ladder.back())
        << "; ERT: expected running time in evaluations; ECDF: share of (run, target) pairs hit "
           "by the largest budget; ECDF AUC: area under that ECDF on log10 evaluations, "
           "normalised to [0, 1]\n";
  const TextTableLayout layout = textLayout(options.common);
  std::cout << fitText(notes.str(), layout) << '\n'
            << anytimeTable(tables, tableFormat(options.common), layout)
            << "\nwritten: " << tables.targetsPath.string() << ' ' << tables.budgetsPath.string()
            << ' ' << tables.ecdfPath.string() << '\n';
}

}  // namespace

// Each block below has its own `options` and `command`, so the three subcommands share no state
// although their option names overlap.
void addStudyCommands(CLI::App& app) {
  {
    // Parsing happens after this function has returned. The callback's copy of the shared_ptr
    // keeps the struct alive until then, along with the fields CLI11 refers to.
    auto options = std::make_shared<CompareOptions>();
    CLI::App* command = app.add_subcommand(
        "compare",
        "Rank tests of final fbest and Fisher's exact tests of successes: against a baseline "
        "(default), between the levels of a factor, or between all pairs; writes "
        "DIR/compare-*.csv");
    addCommonOptions(*command, options->common, true);
    addTargetOptions(*command, options->target);
    addAlpha(*command, options->common.alpha);
    // The check refuses negative ids, so a user cannot type the -1 that stands for no baseline
    // given.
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
        // The lock must be a named local: it is held until runCompare() has read the results and
        // written its files, whereas a temporary would be released at the end of the statement.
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
        // Taken before reading, so that the ranking and rank.csv come from one state of the
        // directory.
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
    // A comma separates values inside one argument, so --targets 3.5,3.8 gives two targets.
    command->add_option("--targets", options->targets, "fitness targets (default f* - 10^k)")
        ->delimiter(',')
        ->check(NUMBER);
    // Each budget must be a positive whole number. A Decimal is a count of units of 1/DECIMAL_ONE,
    // so a whole number leaves no remainder: 2.5 is refused for its remainder and 0 for not being
    // above 0. An empty string is how a CLI11 validator accepts a value; other text becomes the
    // error message.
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
