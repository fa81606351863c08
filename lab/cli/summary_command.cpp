// sga-lab summary: final fbest statistics, successes, ERT and the ECDF area per configuration.
#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lab/analysis/stats/optimum.hpp"
#include "lab/cli/command_options.hpp"
#include "lab/cli/commands.hpp"
#include "lab/core/directory.hpp"

namespace sga::lab {

using namespace analysis;
namespace fs = std::filesystem;

namespace {

struct SummaryOptions {
  fs::path dir;
  // Empty unless --out is given; AnalysisOutput receives it together with `dir` and settles the
  // directory written to.
  fs::path out;
  TargetOptions target;
  SelectionOptions select;
  // Stays 0 unless --budget is given, and is passed to atBudget() either way.
  std::int64_t budget = 0;
  AucOptions auc;
  std::string count = "all";
  std::string format = "text";
  bool wide = false;
  bool quiet = false;
  unsigned jobs = 1;
};

// Both values go through toDecimal(), so what is printed has the same rounding as the optimum the
// results are compared with.
void describeOptimum(std::ostream& out, const Optimum& optimum) {
  out << "optimum: fbest " << formatDecimal(toDecimal(optimum.fitness)) << " at x "
      << formatDecimal(toDecimal(optimum.x)) << '\n';
}

// The order matters: the optimum is needed to read and check the results, the experiment is cut to
// the budget before it is summarised, and the CSV file is written before the notes and the table
// are printed.
void runSummary(const SummaryOptions& options) {
  const Optimum found = findOptimum(options.jobs);
  const Decimal optimum = toDecimal(found.fitness);
  const EvaluationCount count =
      options.count == "offspring" ? EvaluationCount::Offspring : EvaluationCount::All;
  // atBudget() takes the experiment just read and its result is the only one kept, so every later
  // step works on the same cut data. Improvements are read too (true), since evaluations to a hit
  // cannot be derived from final values.
  const Experiment experiment =
      atBudget(readFor(options.dir, optimum, true, 1, "summary", chooseSelection(options.select)),
               options.budget, count);
  const Target target = chooseTarget(options.target, optimum);
  const AucDefinition auc = aucDefinition(options.auc);
  const std::vector<ConfigSummary> summaries =
      summariseConfigurations(experiment, optimum, target, count, auc);
  const AnalysisOutput output(options.dir, options.out);
  // The selection is part of what makes the file name, so the name must be built from the
  // experiment's own selection and not from the raw options.
  const fs::path path =
      output.directory() / selectionFileName("summary", ".csv", experiment.selection);
  writeSummaryCsv(path, experiment, summaries, target, count);
  // Takes the path of the CSV file, so it follows the writing of that file.
  noteOutstandingRuns(path, experiment);
  const TextTableLayout layout{.wide = options.wide};
  std::ostringstream notes;
  notes << outstandingRunsLine(experiment) << selectionLine(experiment);
  describeOptimum(notes, found);
  notes << "success: final fbest >= " << formatDecimal(target.value) << " (" << target.rule << ")\n"
        << countingText(count)
        << "; regret: the optimum as printed minus final fbest; ERT: expected running time, the "
           "evaluations spent by all runs (each up to its first hit) / successes; "
        << aucText(auc, count, experiment.budget) << "\n"
        << recordingNote(experiment.format) << "\n";
  // Dereferenced unchecked, as --format lets through only the names in its IsMember list.
  const TableFormat format = *parseTableFormat(options.format);
  printAnalysis(notes.str(), summaryTable(experiment, summaries, format, layout), writtenText(path),
                output.writtenLine({path}), format, layout, options.quiet);
  // Comes last, so an exception while writing or printing leaves the output unfinished.
  output.finish();
}

}  // namespace

void addSummaryCommand(CLI::App& app) {
  // Shared with the callback, because CLI11 fills the fields and runs the callback only after this
  // function has returned.
  auto options = std::make_shared<SummaryOptions>();
  CLI::App* command = app.add_subcommand(
      "summary",
      "Per configuration: final fbest statistics, regret, success rate, evaluations to hit, "
      "ERT, area under the runtime ECDF; writes DIR/summary.csv");
  addDirectory(*command, options->dir);
  addOutOption(*command, options->out);
  addTargetOptions(*command, options->target);
  addSelectionOptions(*command, options->select);
  addBudgetOption(*command, options->budget);
  addAucOptions(*command, options->auc, true);
  addJobsOption(*command, options->jobs);
  command
      ->add_option("--count", options->count,
                   "evaluations counted: all (the initial population's PopSize included) or "
                   "offspring (the program's own count)")
      ->transform(CLI::IsMember({"all", "offspring"}, CLI::ignore_case))
      ->capture_default_str();
  command->add_option("--format", options->format, "layout of the printed table")
      ->transform(CLI::IsMember({"text", "csv", "markdown", "latex"}, CLI::ignore_case))
      ->capture_default_str();
  addWideOption(*command, options->wide);
  addQuietOption(*command, options->quiet);
  command->callback([options] {
    runCommand([&] {
      requireDirectory(options->dir);
      // This command calls shareDirectory() where compare, rank and anytime call lockDirectory().
      // The lock is a named local, so it lasts until runSummary() returns.
      const DirectoryLock lock = shareDirectory(options->dir);
      runSummary(*options);
    });
  });
}

}  // namespace sga::lab
