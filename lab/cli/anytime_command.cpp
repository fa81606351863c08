// sga-lab anytime: fixed-target, fixed-budget and runtime-ECDF views.
#include <CLI/CLI.hpp>
#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "lab/analysis/stats/optimum.hpp"
#include "lab/analysis/study/anytime_tables.hpp"
#include "lab/cli/command_options.hpp"
#include "lab/cli/commands.hpp"
#include "lab/core/directory.hpp"

namespace sga::lab {

using namespace analysis;
namespace fs = std::filesystem;

namespace {

// The parser fills the two optional texts, and the callback then turns them into targets and
// budgets. A vector left empty means that the list was not given and the default applies.
struct AnytimeOptions {
  CommonOptions common;
  std::optional<std::string> targetList;  ///< as given; none for the default ladder
  std::optional<std::string> budgetList;
  std::vector<Decimal> targets;  ///< read from the lists
  std::vector<std::int64_t> budgets;
  AucOptions auc;
};

// Expects the lists to be parsed and the directory to be locked already. It writes the three
// tables first, then prints notes built from what was written, and reports an unwritable directory
// last.
void runAnytime(const AnytimeOptions& options) {
  const Decimal optimum = toDecimal(findOptimum(options.common.jobs).fitness);
  // The least count of 1 makes readFor refuse a selection that matches no configuration, so the
  // tables have at least one to work on.
  const Experiment experiment = readFor(options.common.dir, optimum, true, 1, "anytime",
                                        chooseSelection(options.common.select));
  const EvaluationCount count = evaluationCount(options.common);
  const AucDefinition auc = aucDefinition(options.auc);
  const AnalysisOutput output(options.common.dir, options.common.out);
  const AnytimeTables tables = writeAnytimeTables(output.directory(), experiment, optimum,
                                                  options.targets, options.budgets, count, auc);
  // Taken from the tables rather than the options, whose lists are empty when defaults apply. The
  // notes read front and back, so both lists must hold at least one value.
  const std::vector<Decimal>& ladder = tables.targets;
  const std::vector<std::int64_t>& budgets = tables.budgets;
  std::ostringstream notes;
  notes << outstandingRunsLine(experiment) << selectionLine(experiment);
  notes << "anytime: " << ladder.size() << " targets from " << formatDecimal(ladder.front())
        << " to " << formatDecimal(ladder.back())
        << (options.targets.empty() ? " (f* - 10^k, k = 1 .. -9, and f*)" : "") << "; "
        << budgets.size() << " budgets from " << budgets.front() << " to " << budgets.back() << "\n"
        << countingText(count) << '\n'
        << "hits of last target: runs reaching " << formatDecimal(ladder.back())
        << "; ERT: expected running time in evaluations; ECDF: share of (run, target) pairs hit "
           "by the largest budget; "
        << aucText({auc.from, auc.to, options.targets}, count, experiment.budget) << "\n";
  const TextTableLayout layout = textLayout(options.common);
  const TableFormat format = tableFormat(options.common);
  // The empty third argument means there is no separate CSV text, so with --format csv the table
  // itself is printed.
  printAnalysis(notes.str(), anytimeTable(tables, format, layout), {},
                output.writtenLine({tables.targetsPath, tables.budgetsPath, tables.ecdfPath}),
                format, layout, options.common.quiet);
  // Must stay last: when the files could only go to a scratch directory, the user still gets the
  // table before this throws and the command fails.
  output.finish();
}

}  // namespace

void addAnytimeCommand(CLI::App& app) {
  auto options = std::make_shared<AnytimeOptions>();
  CLI::App* command = app.add_subcommand(
      "anytime",
      "Fixed-target, fixed-budget and runtime-ECDF views over a ladder of targets; writes "
      "DIR/targets.csv, budgets.csv, ecdf.csv");
  addCommonOptions(*command, options->common, true);
  command->add_option("--targets", options->targetList, "fitness targets (default f* - 10^k)")
      ->type_name("LIST");
  command
      ->add_option("--budgets", options->budgetList,
                   "evaluation budgets, whole numbers from 1 to " + std::to_string(MAX_BUDGET) +
                       " (default 10 per decade)")
      ->type_name("LIST");
  // Passing false leaves out the --targets option of addAucOptions. This command has already
  // defined that name for its ladder, and CLI11 throws when a name is added twice.
  addAucOptions(*command, options->auc, false);
  command->callback([options] {
    runCommand([&] {
      // The lists are checked before the directory is read or locked.
      if (options->targetList) {
        options->targets = numberList("--targets", *options->targetList);
      }
      if (options->budgetList) {
        options->budgets = budgetList("--budgets", *options->budgetList);
      }
      // The lock lives to the end of the inner lambda and so covers reading, writing and printing.
      requireDirectory(options->common.dir);
      const DirectoryLock lock = shareDirectory(options->common.dir);
      runAnytime(*options);
    });
  });
}

}  // namespace sga::lab
