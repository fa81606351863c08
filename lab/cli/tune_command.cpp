// sga-lab tune: automatic configuration by iterated racing, its options and its printing.
#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include "lab/cli/commands.hpp"
#include "lab/core/error.hpp"
#include "lab/core/manifest.hpp"
#include "lab/tune/ledger.hpp"
#include "lab/tune/tuning.hpp"

namespace sga::lab {

namespace {

struct TuneCommandOptions {
  std::string out;
  std::int64_t maxRuns = 0;
  std::int32_t evals = 10000;
  std::string cost = "regret";
  std::string test;
  std::string pop = "10:1000";
  bool logPop = false;
  std::string crossover = "uniform,two-point";
  std::string pcross = "0:100";
  std::string pmut = "0:100";
  std::string tournament = "1:50";
  double confidence = 0.95;
  std::int64_t testRuns = 1000;
  std::uint64_t seed = 1;
  std::string defaults = "100,uniform,75,5,3";
  unsigned jobs = 1;
  bool resume = false;
  bool quiet = false;
};

tune::TuningOptions tuningOptions(const TuneCommandOptions& given) {
  tune::TuningOptions options;
  options.out = given.out;
  options.maxRuns = given.maxRuns;
  const std::optional<tune::CostKind> cost = tune::parseCost(given.cost);
  if (!cost) {
    throw LabError(EXIT_INVALID,
                   "--cost takes regret, success or hit (got \"" + given.cost + "\")");
  }
  options.cost = *cost;
  if (given.test.empty()) {
    options.test =
        *cost == tune::CostKind::Success ? tune::TestKind::Friedman : tune::TestKind::TTest;
  } else if (const std::optional<tune::TestKind> test = tune::parseTest(given.test)) {
    options.test = *test;
  } else {
    throw LabError(EXIT_INVALID, "--test takes t or F (got \"" + given.test + "\")");
  }
  try {
    options.space.domains[0] = tune::parseInterval("--pop", given.pop);
    options.space.domains[0].log = given.logPop;
    options.space.domains[1] = tune::parseCrossovers(given.crossover);
    options.space.domains[2] = tune::parseInterval("--pcross", given.pcross);
    options.space.domains[3] = tune::parseInterval("--pmut", given.pmut);
    options.space.domains[4] = tune::parseInterval("--tournament", given.tournament);
    options.defaults = tune::parseValues(given.defaults);
  } catch (const std::invalid_argument& error) {
    throw LabError(EXIT_INVALID, error.what());
  }
  options.space.Evals = given.evals;
  options.confidence = given.confidence;
  options.testRuns = given.testRuns;
  options.seed = given.seed;
  options.jobs = given.jobs;
  options.resume = given.resume;
  options.quiet = given.quiet;
  options.command = processCommandLine();
  return options;
}

std::string departureList() {
  std::string text;
  for (const std::string& departure : tune::departures()) {
    text += (text.empty() ? "" : "; ") + departure;
  }
  return text;
}

}  // namespace

void addTuneCommand(CLI::App& app) {
  auto options = std::make_shared<TuneCommandOptions>();
  CLI::App* command = app.add_subcommand(
      "tune",
      "Finds the best setting of PopSize, Crossover, Pcross, Pmut and Tournament for a fixed "
      "Evals by iterated racing with irace's published rules and defaults: iterations "
      "floor(2 + log2 N) and more while budget remains, each sampling new configurations "
      "around the elites and racing them seed by seed (first test after 5 seeds, at least "
      "floor(2 + log2 N) survivors, elitist, a race ends after 2 further tests once the "
      "earlier seeds are seen). Prints the budget plan first and refuses a budget below its "
      "minimum. The "
      "test decides what best means: the t-test compares mean costs (for regret and hit), "
      "the F-test ranks (for success, a yes or no). The final elites and --default then run "
      "on --test-runs held-out seeds. DIR holds scenario.json, journal.csv (one line per "
      "run), configurations.csv, race.csv, elites.csv, test.csv and manifest.json; its "
      "files are the same for any --jobs and after a kill and --resume. Ctrl-C stops after "
      "the runs in progress and prints the command that resumes. Departures from irace: " +
          departureList() + ".");
  command->add_option("--out", options->out, "Tuning directory (new, or one to --resume)")
      ->required()
      ->type_name("DIR");
  command->add_option("--max-runs", options->maxRuns, "The tuning budget, in runs")
      ->required()
      ->type_name("RUNS");
  command->add_option("--evals", options->evals, "Evals of every run")->capture_default_str();
  command
      ->add_option("--cost", options->cost,
                   "regret (the optimum as printed minus the final fbest), success (reached "
                   "the optimum or not) or hit (evaluations to the optimum, unhit runs "
                   "10 x (Evals + PopSize))")
      ->capture_default_str();
  command->add_option("--pop", options->pop, "PopSize interval A:B")->capture_default_str();
  command->add_flag("--log-pop", options->logPop, "Sample PopSize on a log scale");
  command->add_option("--crossover", options->crossover, "Crossover kinds to choose among")
      ->capture_default_str();
  command->add_option("--pcross", options->pcross, "Pcross interval A:B")->capture_default_str();
  command->add_option("--pmut", options->pmut, "Pmut interval A:B")->capture_default_str();
  command->add_option("--tournament", options->tournament, "Tournament interval A:B")
      ->capture_default_str();
  command->add_option("--test", options->test,
                      "The elimination test: t (paired t-tests against the best mean) or F "
                      "(Friedman with its post-hoc); default t for regret and hit, F for "
                      "success");
  command->add_option("--confidence", options->confidence, "Confidence of the tests")
      ->capture_default_str();
  command
      ->add_option("--test-runs", options->testRuns,
                   "Held-out seeds the final elites and the default run on; 0: none")
      ->capture_default_str()
      ->type_name("N");
  command->add_option("--seed", options->seed, "The tuner's seed")->capture_default_str();
  command
      ->add_option("--default", options->defaults,
                   "The configuration the elites are tested against, "
                   "PopSize,Crossover,Pcross,Pmut,Tournament")
      ->capture_default_str();
  addJobsOption(*command, options->jobs);
  command->add_flag("--resume", options->resume,
                    "Go on with the tuning in DIR: the runs in its journal are replayed, none "
                    "run again; the options must be those it was started with");
  command->add_flag("--quiet", options->quiet, "No progress lines on standard error");
  command->callback([options] {
    runCommand([&] {
      const tune::TuningOptions tuning = tuningOptions(*options);
      const tune::StopOnSignals signals;
      tune::runTuning(tuning, std::cout, std::cerr);
    });
  });
}

}  // namespace sga::lab
