// sga-lab rank: every configuration ranked on final fbest at once.
#include <CLI/CLI.hpp>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lab/analysis/stats/optimum.hpp"
#include "lab/analysis/study/rank.hpp"
#include "lab/analysis/tables/table.hpp"
#include "lab/cli/command_options.hpp"
#include "lab/cli/commands.hpp"
#include "lab/core/directory.hpp"

namespace sga::lab {

using namespace analysis;
namespace fs = std::filesystem;

namespace {

// A budget of 0 means that none was given; runRank turns it into the flag it passes to readFor.
struct RankOptions {
  CommonOptions common;
  std::int64_t budget = 0;
};

// Reads the runs, cuts them to the budget, ranks the configurations, writes rank.csv and then
// prints. The wording of the notes follows analysis.complete, so that the tests named are the ones
// that fit the design.
void runRank(const RankOptions& options) {
  const EvaluationCount count = evaluationCount(options.common);
  // Works from the inside out: the optimum as a decimal, then the runs selected, then atBudget
  // with the way evaluations are counted. Everything after this sees just the result of atBudget.
  const Experiment experiment =
      atBudget(readFor(options.common.dir, toDecimal(findOptimum(options.common.jobs).fitness),
                       options.budget != 0, 1, "rank", chooseSelection(options.common.select)),
               options.budget, count);
  const double alpha = options.common.alpha;
  const RankAnalysis analysis = rankConfigurations(experiment, alpha);
  const std::vector<ConfigurationResults>& all = experiment.configurations;
  // Blocks are seeds: the design is complete when the configurations share one seed list, and the
  // rank test may then compare within a seed.
  const std::string design = analysis.complete
                                 ? "complete blocks (every configuration on the same " +
                                       std::to_string(analysis.blocks) +
                                       (analysis.blocks == 1 ? " seed)" : " seeds)")
                                 : "independent samples (the configurations' seed lists differ)";
  const AnalysisOutput output(options.common.dir, options.common.out);
  // Written before anything is printed, because the printed text names this path.
  const fs::path path = writeRankCsv(output.directory(), experiment, analysis, alpha);
  std::ostringstream notes;
  notes << outstandingRunsLine(experiment) << selectionLine(experiment);
  notes << "final fbest of " << all.size() << " configuration" << (all.size() == 1 ? "" : "s")
        << " ranked together, 1 best\n"
        << "design: " << design << '\n';
  // One configuration has nothing to be compared with, and its degrees of freedom would be 0.
  // Otherwise they are the configurations less one: 5 configurations give 4.
  if (all.size() < 2) {
    notes << "one configuration: nothing to test\n";
  } else if (analysis.complete) {
    // The single-seed case is tested before the NaN so that the right reason is printed. With 1
    // seed and 3 untied configurations chi-square is 2, and F = (1 - 1) * 2 / (1 * 2 - 2) is 0 /
    // 0; with more seeds, a NaN is put down to ties.
    notes << "Friedman chi-square " << formatNumber(analysis.friedman.chiSquare, "%.4g") << " on "
          << all.size() - 1 << " df, p " << formatP(analysis.friedman.p)
          << (analysis.blocks < 2 ? std::string("; Iman-Davenport F undefined with one seed")
              : std::isnan(analysis.friedman.f)
                  ? std::string("; Iman-Davenport F undefined (every seed ties all configurations)")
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
  // An empty note means there is nothing to say about the final counts, and then the way of
  // counting is not mentioned either.
  const std::string note = finalCountNote(experiment, count);
  if (!note.empty()) {
    notes << note << " (" << countingText(count) << ")\n";
  }
  const TextTableLayout layout = textLayout(options.common);
  const TableFormat format = tableFormat(options.common);
  printAnalysis(notes.str(), rankTable(experiment, analysis, format, layout), writtenText(path),
                output.writtenLine({path}), format, layout, options.common.quiet);
  output.finish();
}

}  // namespace

void addRankCommand(CLI::App& app) {
  auto options = std::make_shared<RankOptions>();
  CLI::App* command = app.add_subcommand(
      "rank",
      "Ranks all configurations at once: Friedman with Nemenyi's critical difference (same "
      "seeds) or Kruskal-Wallis with Dunn's tests; writes DIR/rank.csv");
  addCommonOptions(*command, options->common, true);
  // Bound to the field in CommonOptions, which is where runRank reads alpha for both the ranking
  // and the CSV file.
  addAlpha(*command, options->common.alpha);
  addBudgetOption(*command, options->budget);
  // The lock is taken once the directory is known to exist, and is held until the ranking is
  // written and printed.
  command->callback([options] {
    runCommand([&] {
      requireDirectory(options->common.dir);
      const DirectoryLock lock = shareDirectory(options->common.dir);
      runRank(*options);
    });
  });
}

}  // namespace sga::lab
