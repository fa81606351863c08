// sga-lab compare: configurations tested pairwise on final fbest and on their successes.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "lab/analysis/stats/optimum.hpp"
#include "lab/analysis/study/compare.hpp"
#include "lab/cli/command_options.hpp"
#include "lab/cli/commands.hpp"
#include "lab/core/directory.hpp"

namespace sga::lab {

using namespace analysis;
namespace fs = std::filesystem;

namespace {

// The values of one compare command, filled in while the command line is parsed and read by
// runCompare afterwards. Left untouched, they ask for every configuration against the first one,
// unpaired, at the end of each run. An empty factor or pairs and a negative baseline mean that the
// option was not given.
struct CompareOptions {
  CommonOptions common;
  TargetOptions target;
  std::int64_t baseline = -1;  ///< configuration id; -1: the first configuration
  std::string factor;
  std::string pairs;
  bool paired = false;
  std::int64_t budget = 0;
  std::string family = "all";
};

/// The parameter `name` names in any letter case, spelled as the grid spells it; `name` itself
/// when it names none (compareConfigurations refuses it).
std::string factorName(const std::string& name) {
  // The lengths are compared first because std::equal reads as many characters of canonical as
  // name has. An empty name comes back empty, so a command without --factor passes through here
  // unchanged.
  for (const ConfigParameter& parameter : CONFIG_PARAMETERS) {
    const std::string_view canonical = parameter.name;
    if (canonical.size() == name.size() &&
        std::equal(name.begin(), name.end(), canonical.begin(), [](char a, char b) {
          // std::tolower is undefined for negative values other than EOF, which a plain char can
          // hold, hence the casts.
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        })) {
      return std::string(canonical);
    }
  }
  return name;
}

void runCompare(const CompareOptions& options) {
  // Counts the modes asked for. Id 0 is a real baseline and counts, so --baseline 0 with --factor
  // gives 2 and is refused, while no mode at all gives 0 and leaves the default baseline. This
  // comes before the optimum is searched for and any result is read, so that a contradictory
  // command ends at once.
  const int modes = (options.baseline < 0 ? 0 : 1) + (options.factor.empty() ? 0 : 1) +
                    (options.pairs.empty() ? 0 : 1);
  if (modes > 1) {
    throw LabError(EXIT_INVALID, "--baseline, --factor and --pairs exclude each other");
  }
  const Decimal optimum = toDecimal(findOptimum(options.common.jobs).fitness);
  const EvaluationCount count = evaluationCount(options.common);
  // A budget needs each run's improvements to know its best at that point, so they are read just
  // when one is given; with budget 0 atBudget hands the experiment back as it is. At least 2
  // configurations must remain after the selection, as a single one has nothing to be compared
  // with.
  const Experiment experiment =
      atBudget(readFor(options.common.dir, optimum, options.budget != 0, 2, "compare",
                       chooseSelection(options.common.select)),
               options.budget, count);
  const Target target = chooseTarget(options.target, optimum);
  const double alpha = options.common.alpha;
  const TableFormat format = tableFormat(options.common);

  // Has to live until the end of the function: when DIR cannot be written, the files lie in a
  // scratch directory that its destructor removes, and writtenText below still reads one of them.
  const AnalysisOutput output(options.common.dir, options.common.out);
  const Comparison comparison = compareConfigurations(experiment, output.directory(),
                                                      {.baseline = options.baseline,
                                                       .wholeTable = options.family == "all",
                                                       .factor = factorName(options.factor),
                                                       .pairs = options.pairs,
                                                       .paired = options.paired,
                                                       .target = target.value});
  // Must come before printAnalysis, whose CSV text is read back from the written file.
  writeComparisons(experiment, comparison, alpha, count);
  std::ostringstream notes;
  notes << outstandingRunsLine(experiment) << selectionLine(experiment);
  notes << "final fbest: " << comparison.title << "; "
        << (options.paired ? "Wilcoxon signed-rank (V) where the seeds are shared, else " : "")
        << "two-sided Mann-Whitney (U); A12 > 0.5 when the config beats the one it is "
           "compared with; successes (final fbest >= "
        << formatDecimal(target.value) << ", " << target.rule
        << ") by Fisher's exact test, Holm-adjusted alike\n";
  // Says which p value the verdict goes by, which matters for the levels of a factor alone: with
  // the whole table as one family it is "p Holm overall", otherwise the "p Holm" of each stratum.
  if (!options.factor.empty()) {
    notes << "verdict: " << (comparison.wholeTable ? "p Holm overall" : "p Holm") << " below alpha "
          << alpha
          << (comparison.wholeTable ? " (--family all: every test of the table one family)"
                                    : " (--family stratum: each stratum its own family)")
          << '\n';
  }
  const std::string note = finalCountNote(experiment, count);
  if (!note.empty()) {
    notes << note << " (" << countingText(count) << ")\n";
  }
  const TextTableLayout layout = textLayout(options.common);
  // A table of exactly MAX_PRINTED_PAIRS pairs is complete and gets no such note.
  if (comparison.pairs && comparison.pairCount > MAX_PRINTED_PAIRS) {
    notes << "the table shows the first " << MAX_PRINTED_PAIRS << " of " << comparison.pairCount
          << " pairs; every pair is in " << comparison.longPath.filename().string() << '\n';
  }
  // Both paths can name the same file, which is then listed once.
  std::vector<fs::path> written = {comparison.path};
  if (comparison.longPath != comparison.path) {
    written.push_back(comparison.longPath);
  }
  // With --format csv the output is the text of longPath, so it is not cut to the pairs the
  // printed table shows.
  printAnalysis(notes.str(), comparisonTable(experiment, comparison, alpha, format, layout),
                writtenText(comparison.longPath), output.writtenLine(written), format, layout,
                options.common.quiet);
  // Last, because it throws when the files went to the scratch directory; by then the table has
  // been printed.
  output.finish();
}

}  // namespace

void addCompareCommand(CLI::App& app) {
  // Parsing writes through references into these options after this function has returned, so the
  // callback shares their ownership and keeps them alive.
  auto options = std::make_shared<CompareOptions>();
  CLI::App* command = app.add_subcommand(
      "compare",
      "Rank tests of final fbest and Fisher's exact tests of successes: against a baseline "
      "(default), between the levels of a factor, or between all pairs; writes "
      "DIR/compare-*.csv");
  addCommonOptions(*command, options->common, true);
  addTargetOptions(*command, options->target);
  addAlpha(*command, options->common.alpha);
  addBudgetOption(*command, options->budget);
  // The check refuses negative ids, so -1 can come from the default alone and keeps its meaning of
  // "not given".
  command
      ->add_option("--baseline", options->baseline,
                   "configuration id to compare against (default: the first)")
      ->type_name("ID")
      ->check(CLI::NonNegativeNumber);
  command->add_option("--factor", options->factor,
                      "compare the levels of this parameter within every combination of the "
                      "others");
  command->add_option("--pairs", options->pairs, "all: compare every pair of configurations");
  // The transform replaces the word by its listed spelling, "ALL" by "all" for example, which the
  // exact comparison with "all" in runCompare relies on.
  command
      ->add_option("--family", options->family,
                   "the verdict's Holm family with --factor: all (every test of the table) or "
                   "stratum (each stratum apart)")
      ->transform(CLI::IsMember({"all", "stratum"}, CLI::ignore_case))
      ->capture_default_str();
  command->add_flag("--paired", options->paired,
                    "Wilcoxon signed-rank test by seed where two configurations share their "
                    "seeds");
  // The lock is held while runCompare reads and writes, and is released before runCommand reports
  // a failure, since leaving the inner function destroys it.
  command->callback([options] {
    runCommand([&] {
      requireDirectory(options->common.dir);
      const DirectoryLock lock = shareDirectory(options->common.dir);
      runCompare(*options);
    });
  });
}

}  // namespace sga::lab
