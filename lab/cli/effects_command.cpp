// sga-lab effects: the exact analysis of variance of a full-factorial study.
#include <CLI/CLI.hpp>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "lab/analysis/stats/optimum.hpp"
#include "lab/analysis/study/effects.hpp"
#include "lab/cli/command_options.hpp"
#include "lab/cli/commands.hpp"
#include "lab/core/directory.hpp"

namespace sga::lab {

using namespace analysis;

namespace {

// The values of one effects command, from parsing to runEffects. The metric stays text until then,
// and its default has to be a name effectMetricNamed knows, because the option's check sees typed
// values alone.
struct EffectsOptions {
  CommonOptions common;
  std::string metric = "regret";
  std::int64_t budget = 0;  ///< 0: the whole run
};

void runEffects(const EffectsOptions& options) {
  EffectsRequest request;
  // Dereferenced without a test because the check on --metric has already refused every name that
  // gives no value.
  request.metric = *effectMetricNamed(options.metric);
  request.count = evaluationCount(options.common);
  // Zero leaves the optional empty, which stands for scoring each run at its end.
  if (options.budget > 0) {
    request.budget = options.budget;
  }
  request.optimum = toDecimal(findOptimum(options.common.jobs).fitness);
  // Scoring at a budget, or by when a run reached the optimum, takes each run's improvements; the
  // other metrics at the end of the run do without them.
  const bool progress = request.budget.has_value() || request.metric == EffectMetric::Hit;
  const Experiment experiment = readFor(options.common.dir, request.optimum, progress, 1, "effects",
                                        chooseSelection(options.common.select));
  const EffectsAnalysis analysis = analyseEffects(experiment, request);
  // Created after the analysis, so a study that analyseEffects refuses does not leave a newly made
  // --out directory behind. It must outlive the writtenText call below, which reads the file
  // before a scratch directory would be removed.
  const AnalysisOutput output(options.common.dir, options.common.out);
  const std::filesystem::path path =
      writeEffectsCsv(output.directory(), experiment, analysis, request);
  const TextTableLayout layout = textLayout(options.common);
  const TableFormat format = tableFormat(options.common);
  printAnalysis(
      outstandingRunsLine(experiment) + selectionLine(experiment) + effectsNotes(analysis, request),
      effectsTable(analysis, format, layout), writtenText(path), output.writtenLine({path}), format,
      layout, options.common.quiet);
  // Throws when the file was not kept, hence after the table is printed.
  output.finish();
}

}  // namespace

void addEffectsCommand(CLI::App& app) {
  // Shared with the callback, which runs after this function has returned.
  auto options = std::make_shared<EffectsOptions>();
  CLI::App* command = app.add_subcommand(
      "effects",
      "Decomposes a per-run metric of a full-factorial study into main effects and two-way "
      "interactions of the varying parameters (sums of squares, df, eta squared, F, p); "
      "writes DIR/effects.csv");
  addCommonOptions(*command, options->common, true);
  // Joins the metric names for the help text, with a bar before each but the first: entries "a"
  // and "b" give "a|b". Taking them from EFFECT_METRICS keeps the help in step with the names
  // accepted.
  std::string metrics;
  for (const EffectMetricEntry& entry : EFFECT_METRICS) {
    metrics.append(metrics.empty() ? "" : "|").append(entry.name);
  }
  command
      ->add_option("--metric", options->metric,
                   "the score of a run: " + metrics +
                       " (default regret; hit scores a run that never reaches the optimum "
                       "10 x (Evals + PopSize))")
      ->type_name("METRIC")
      ->check([](const std::string& text) {
        // CLI11 takes an empty string as acceptance and other text as the error message.
        return effectMetricNamed(text) ? std::string() : "not a metric: " + text;
      });
  // The range starts at 1, so a budget of 0 in runEffects always means that the option was not
  // given.
  command
      ->add_option("--budget", options->budget,
                   "score each run at B evaluations, counted as --count says (default: at its "
                   "end)")
      ->type_name("B")
      ->check(CLI::Range(std::int64_t{1}, std::int64_t{1} << 53));
  // The directory is checked before it is locked, and the lock lasts until runEffects has returned
  // or thrown.
  command->callback([options] {
    runCommand([&] {
      requireDirectory(options->common.dir);
      const DirectoryLock lock = shareDirectory(options->common.dir);
      runEffects(*options);
    });
  });
}

}  // namespace sga::lab
