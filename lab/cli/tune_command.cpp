// sga-lab tune: automatic configuration by iterated racing, its options and its printing.
#include <CLI/CLI.hpp>
#include <charconv>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "lab/analysis/read/decimal.hpp"
#include "lab/analysis/stats/optimum.hpp"
#include "lab/cli/commands.hpp"
#include "lab/core/error.hpp"
#include "lab/core/grid.hpp"
#include "lab/core/manifest.hpp"
#include "lab/tune/export_irace.hpp"
#include "lab/tune/ledger.hpp"
#include "lab/tune/study.hpp"
#include "lab/tune/tuning.hpp"
#include "run/parameters.hpp"

namespace sga::lab {

namespace {

// One struct serves four uses of the command: a tuning, a study of repeated tunings, the irace
// export and the cost of a single run. The parameter fields stay text because their meaning
// depends on the use: intervals for a tuning, single values with --run-cost.
struct TuneCommandOptions {
  std::string out;
  // 0 means not given. tuningOptions() insists on a budget; the export and --run-cost do without
  // one.
  std::int64_t maxRuns = 0;
  std::int32_t evals = 10000;
  std::string cost = "regret";
  // Empty means the default, which depends on the cost and is settled in tuningOptions().
  std::string test;
  std::string pop = "10:1000";
  bool logPop = false;
  std::string crossover = "uniform,two-point";
  std::string pcross = "0:100";
  std::string pmut = "0:100";
  std::string tournament = "1:50";
  double confidence = 0.95;
  std::int64_t testRuns = 1000;
  std::string seed = "1";  ///< the tuner's, 0..2^64-1; with --run-cost a run's, as run takes it
  std::string defaults = "100,uniform,75,5,3";
  unsigned jobs = 1;
  bool resume = false;
  bool quiet = false;
  std::string exportFormat;           ///< "irace": write the tuning's scenario for irace
  std::vector<std::string> paths;     ///< with --export: TUNEDIR OUT
  bool runCost = false;               ///< print the cost of one run instead of tuning
  std::string optimum;                ///< with --run-cost: the optimum as printed
  std::optional<std::string> repeat;  ///< R tunings of seeds S..S+R-1; none: one tuning
  std::optional<std::string> shard;   ///< with --repeat: K/N, the repetitions K, K+N, ...
};

/// The whole number --seed gives, refused with one line (in run's words for its seeds) unless
/// it is one from the least to the largest `Integer`.
template <typename Integer>
Integer seedValue(const std::string& text) {
  std::string_view digits = text;
  // std::from_chars does not accept a plus sign, so one is dropped here.
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
  }
  const std::string_view magnitude =
      !digits.empty() && digits.front() == '-' ? digits.substr(1) : digits;
  // Checking the digits first means that a later failure of from_chars can only be about the
  // range, which lets the two messages differ.
  if (magnitude.empty() || magnitude.find_first_not_of("0123456789") != std::string_view::npos) {
    throw LabError(EXIT_INVALID, "--seed: \"" + text + "\" is not an integer");
  }
  // Zero is handled apart because from_chars takes no minus sign for an unsigned type: "-0" would
  // otherwise be reported as out of range for the tuner's seed.
  if (magnitude.find_first_not_of('0') == std::string_view::npos) {
    return 0;  // -0 too
  }
  Integer value = 0;
  // Parses into the exact type asked for, so the limits follow from `Integer`. "-5" fails for an
  // unsigned 64-bit seed but is fine for a 32-bit run seed, where "3000000000" fails for being too
  // large.
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) {
    throw LabError(EXIT_INVALID, "--seed: \"" + text + "\" is outside " +
                                     std::to_string(std::numeric_limits<Integer>::min()) + ".." +
                                     std::to_string(std::numeric_limits<Integer>::max()));
  }
  return value;
}

/// --repeat R and --shard K/N read; nothing for a single tuning. Throws LabError for values
/// that are not these, and for --shard without --repeat.
std::optional<tune::StudyOptions> studyOptions(const TuneCommandOptions& given,
                                               const tune::TuningOptions& tuning) {
  // No --repeat means a single tuning, which is not an error; --shard alone is, because there
  // would be nothing to share out.
  if (!given.repeat) {
    if (given.shard) {
      throw LabError(EXIT_INVALID, "--shard K/N shares out the tunings of --repeat R; give both");
    }
    return std::nullopt;
  }
  tune::StudyOptions study;
  study.tuning = tuning;
  const std::string& text = *given.repeat;
  // Six digits at most keep std::stoll far from overflow. Other text becomes -1, which the range
  // check below refuses with the same message as 0, quoting what was typed. Should MAX_REPETITIONS
  // ever exceed 999999, this length limit must grow with it.
  const bool digits = !text.empty() && text.size() <= 6 &&
                      text.find_first_not_of("0123456789") == std::string::npos;
  study.repeat = digits ? std::stoll(text) : -1;
  if (study.repeat < 1 || study.repeat > tune::MAX_REPETITIONS) {
    throw LabError(EXIT_INVALID, "--repeat takes a count of tunings from 1 to " +
                                     std::to_string(tune::MAX_REPETITIONS) + " (got \"" + text +
                                     "\")");
  }
  if (given.shard) {
    try {
      // parseShard() reports bad text with std::invalid_argument; it is turned into a LabError
      // here so that the user sees the option's name and the exit code is that of an invalid
      // command line.
      study.shard = parseShard(*given.shard);
    } catch (const std::invalid_argument& error) {
      throw LabError(EXIT_INVALID, std::string("--shard: ") + error.what());
    }
  }
  // Asked only once the tuning, the repetitions and the shard are all filled in, since the answer
  // may depend on how they combine.
  if (const std::string refusal = tune::studyRefusal(study); !refusal.empty()) {
    throw LabError(EXIT_INVALID, refusal);
  }
  return study;
}

// Turns the texts into the tuner's options or throws a LabError with EXIT_INVALID; nothing is run
// or written. tuneStudyRepeat() relies on that to check a command line beforehand.
tune::TuningOptions tuningOptions(const TuneCommandOptions& given) {
  // Checked here and not by marking the options as required, because --export and --run-cost are
  // valid without them.
  if (given.out.empty() || given.maxRuns == 0) {
    throw LabError(EXIT_INVALID, "tune needs --out DIR and --max-runs RUNS");
  }
  tune::TuningOptions options;
  options.out = given.out;
  options.maxRuns = given.maxRuns;
  const std::optional<tune::CostKind> cost = tune::parseCost(given.cost);
  if (!cost) {
    throw LabError(EXIT_INVALID,
                   "--cost takes regret, success or hit (got \"" + given.cost + "\")");
  }
  options.cost = *cost;
  // A success cost is only yes or no per run, for which ranks are used (Friedman); the other costs
  // default to the t-test on means. An explicit --test overrides either.
  if (given.test.empty()) {
    options.test =
        *cost == tune::CostKind::Success ? tune::TestKind::Friedman : tune::TestKind::TTest;
  } else if (const std::optional<tune::TestKind> test = tune::parseTest(given.test)) {
    options.test = *test;
  } else {
    throw LabError(EXIT_INVALID, "--test takes t or F (got \"" + given.test + "\")");
  }
  try {
    // The positions are fixed: 0 PopSize, 1 Crossover, 2 Pcross, 3 Pmut, 4 Tournament.
    // printRunCost() and the value list of --default follow the same order, so a change here must
    // be made there too.
    options.space.domains[0] = tune::parseInterval("--pop", given.pop);
    // Set after the assignment above, which replaces the whole domain and would wipe out an
    // earlier value.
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
  // The tuner's seed uses the full unsigned 64-bit range, unlike the seed of a run, which is read
  // as a signed 32-bit number in printRunCost().
  options.seed = seedValue<std::uint64_t>(given.seed);
  options.jobs = given.jobs;
  options.resume = given.resume;
  options.quiet = given.quiet;
  options.command = processCommandLine();
  return options;
}

/// --run-cost: one run of the single values given, its cost on standard output.
void printRunCost(const TuneCommandOptions& given) {
  const std::optional<tune::CostKind> cost = tune::parseCost(given.cost);
  if (!cost) {
    throw LabError(EXIT_INVALID,
                   "--cost takes regret, success or hit (got \"" + given.cost + "\")");
  }
  tune::Values values{};
  try {
    // In the order of TUNED_PARAMETERS, with one entry for each of the TUNED_COUNT parameters the
    // loop visits. Crossover stands at index 1, the only one parsed as a list of kinds instead of
    // an interval.
    const std::string* texts[] = {&given.pop, &given.crossover, &given.pcross, &given.pmut,
                                  &given.tournament};
    for (std::size_t p = 0; p < tune::TUNED_COUNT; ++p) {
      const tune::Domain domain =
          p == 1 ? tune::parseCrossovers(*texts[p])
                 : tune::parseInterval(tune::TUNED_PARAMETERS[p].option, *texts[p]);
      // A single value is a domain whose ends meet and that has no second category. The defaults
      // do not qualify: "10:1000" has two ends and "uniform,two-point" two kinds, so each of the
      // five parameters has to be given with --run-cost.
      if (domain.low != domain.high || domain.categories.size() > 1) {
        throw std::invalid_argument(std::string(tune::TUNED_PARAMETERS[p].option) +
                                    " takes one value with --run-cost");
      }
      values[p] = domain.low;
    }
  } catch (const std::invalid_argument& error) {
    throw LabError(EXIT_INVALID, error.what());
  }
  tune::Space space;
  space.Evals = given.evals;
  const RunParameters parameters =
      tune::runParameters(space, values, seedValue<std::int32_t>(given.seed));
  // refusalReason() speaks first; the message about --evals is used only when it has no objection
  // of its own.
  if (const std::string refusal = refusalReason(parameters); !refusal.empty() || given.evals < 1) {
    throw LabError(EXIT_INVALID, refusal.empty() ? "--evals must be at least 1" : refusal);
  }
  // An optimum given on the command line spares the search for it, which would otherwise be
  // repeated for every run a racing program starts.
  std::int64_t optimum = 0;
  if (given.optimum.empty()) {
    optimum = analysis::toDecimal(analysis::findOptimum(given.jobs).fitness);
  } else if (const std::optional<std::int64_t> parsed = analysis::parseDecimal(given.optimum)) {
    optimum = *parsed;
  } else {
    throw LabError(EXIT_INVALID,
                   "--optimum takes a decimal number (got \"" + given.optimum + "\")");
  }
  // Nothing else goes to standard output, because irace reads the cost from what its target runner
  // prints.
  std::cout << tune::formatCost(*cost, tune::runCost(parameters, *cost, optimum)) << "\n";
}

// Joins the departures with "; " and puts nothing before the first, so an empty list gives an
// empty text.
std::string departureList() {
  std::string text;
  for (const std::string& departure : tune::departures()) {
    text += (text.empty() ? "" : "; ") + departure;
  }
  return text;
}

/// The options of `tune`, for the command and for checking a study's before it is submitted.
void addTuneOptions(CLI::App& command, TuneCommandOptions& options) {
  // Not marked as required, since two of the command's uses need no tuning directory;
  // tuningOptions() asks for it when a tuning is meant.
  command.add_option("--out", options.out, "Tuning directory (new, or one to --resume)")
      ->type_name("DIR");
  command.add_option("--max-runs", options.maxRuns, "The tuning budget, in runs")
      ->type_name("RUNS");
  command.add_option("--evals", options.evals, "Evals of every run")->capture_default_str();
  command
      .add_option("--cost", options.cost,
                  "regret (the optimum as printed minus the final fbest), success (reached "
                  "the optimum or not) or hit (evaluations to the optimum, unhit runs "
                  "10 x (Evals + PopSize))")
      ->capture_default_str();
  command.add_option("--pop", options.pop, "PopSize interval A:B")->capture_default_str();
  command.add_flag("--log-pop", options.logPop, "Sample PopSize on a log scale");
  command.add_option("--crossover", options.crossover, "Crossover kinds to choose among")
      ->capture_default_str();
  command.add_option("--pcross", options.pcross, "Pcross interval A:B")->capture_default_str();
  command.add_option("--pmut", options.pmut, "Pmut interval A:B")->capture_default_str();
  command.add_option("--tournament", options.tournament, "Tournament interval A:B")
      ->capture_default_str();
  command.add_option("--test", options.test,
                     "The elimination test: t (irace's t-test against the best mean: a mean "
                     "apart is dropped outright where either has no variance or the best "
                     "costs no more on any seed, else by a two-sided paired t-test) or F "
                     "(Friedman with its post-hoc); default t for regret and hit, F for "
                     "success");
  command.add_option("--confidence", options.confidence, "Confidence of the tests")
      ->capture_default_str();
  command
      .add_option("--test-runs", options.testRuns,
                  "Held-out seeds the final elites and the default run on; 0: none")
      ->capture_default_str()
      ->type_name("N");
  command
      .add_option("--seed", options.seed,
                  "The tuner's seed, 0 to 18446744073709551615 (with --run-cost the run's, as "
                  "run takes its seeds)")
      ->capture_default_str()
      ->type_name("S");
  command
      .add_option("--default", options.defaults,
                  "The configuration the elites are tested against, "
                  "PopSize,Crossover,Pcross,Pmut,Tournament")
      ->capture_default_str();
  addJobsOption(command, options.jobs);
  command.add_flag("--resume", options.resume,
                   "Go on with the tuning in DIR: the runs in its journal are replayed, none "
                   "run again; the options must be those it was started with, and a tuning "
                   "begun under other rules is refused where this build's decisions part "
                   "from its journal");
  command.add_flag("--quiet", options.quiet, "No progress lines on standard error");
  command
      .add_option("--export", options.exportFormat,
                  "With TUNEDIR OUT: write the tuning's scenario for irace into OUT "
                  "(parameters.txt, scenario.txt, instances.txt, target-runner)")
      ->check(CLI::IsMember({"irace"}))
      ->type_name("irace");
  // A positional argument, as the name has no dashes. CLI11 accepts none, one or two here; the
  // callback narrows that to exactly two with --export and, for a tuning, to none.
  command.add_option("directories", options.paths, "With --export: TUNEDIR OUT")
      ->type_name("TUNEDIR OUT")
      ->expected(0, 2);
  command.add_flag("--run-cost", options.runCost,
                   "Print the cost of one run of the single values given (as the exported "
                   "target runner does) instead of tuning");
  command.add_option("--optimum", options.optimum,
                     "With --run-cost: the optimum as printed, instead of computing it");
  // Bound to an optional, so that an option left out can be told from one given with bad text,
  // which studyOptions() then refuses.
  command
      .add_option("--repeat", options.repeat,
                  "Run R independent tunings, tuner seeds S..S+R-1 of --seed S, into "
                  "DIR/repetitions/1..R, and the tables of their elites")
      ->type_name("R");
  command
      .add_option("--shard", options.shard,
                  "With --repeat: only the repetitions K, K+N, ...; sga-lab merge joins the "
                  "shards")
      ->type_name("K/N");
}

}  // namespace

// Checks the arguments of a tuning study before it is submitted as a job array and returns its
// number of repetitions. It parses with the same options as the real command and goes through the
// same conversions, so a bad value is reported now and not by each job later.
std::int64_t tuneStudyRepeat(const std::vector<std::string>& arguments) {
  CLI::App app("tune");
  TuneCommandOptions given;
  addTuneOptions(app, given);
  // CLI11 takes arguments from the back of the vector when it parses one, so they have to be
  // handed over in reverse.
  std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& error) {
    throw LabError(EXIT_INVALID, std::string("tune: ") + error.what());
  }
  // These would clash with what the array sets for its jobs, so they are refused when typed.
  // count() looks at the command line and not at the value, hence defaults do not trigger this.
  for (const char* name : {"--out", "--shard", "--jobs", "--resume", "--export", "--run-cost"}) {
    if (app.count(name) > 0) {
      throw LabError(EXIT_INVALID,
                     std::string("tune: ") + name + " is the array's to set; leave it out");
    }
  }
  if (!given.repeat) {
    throw LabError(EXIT_INVALID, "tune: a job array of tunings needs --repeat R");
  }
  // Only there to satisfy tuningOptions(), which refuses an empty directory; no directory is made
  // here.
  given.out = "study";
  const std::optional<tune::StudyOptions> study = studyOptions(given, tuningOptions(given));
  // The optional is set at this point: studyOptions() returns nothing only without --repeat, which
  // was refused above, and otherwise throws on bad values.
  return study->repeat;
}

void addTuneCommand(CLI::App& app) {
  // Owned jointly with the callback, as parsing fills the struct only after this function has
  // returned.
  auto options = std::make_shared<TuneCommandOptions>();
  CLI::App* command = app.add_subcommand(
      "tune",
      "Finds the best setting of PopSize, Crossover, Pcross, Pmut and Tournament for a fixed "
      "Evals by iterated racing with irace's published rules and defaults: iterations "
      "floor(2 + log2 N) and more while budget remains, each sampling new configurations "
      "around the elites and racing them seed by seed (first test after 5 seeds, at least "
      "floor(2 + log2 N) survivors, elitist, a race ends after 2 tests in a row that drop "
      "nothing once the earlier seeds are seen). A model whose draws "
      "repeat earlier configurations is restarted with widened spreads, so a tuning spends "
      "its budget; it stops early only when every configuration of the space has been "
      "drawn (\"the space is exhausted\"). Prints the budget plan first "
      "and refuses a budget below its "
      "minimum. The "
      "test decides what best means: the t-test compares mean costs (for regret and hit), "
      "the F-test ranks (for success, a yes or no). The final elites and --default then run "
      "on --test-runs held-out seeds, and the ablation from --default to elite 1 runs raced on "
      "them. DIR holds scenario.json, journal.csv (one line per "
      "run), configurations.csv, race.csv, elites.csv, test.csv, ablation.csv and manifest.json; "
      "its "
      "files are the same for any --jobs and after a kill and --resume. Ctrl-C stops after "
      "the runs in progress and prints the command that resumes. With --repeat R, DIR holds R "
      "tunings in DIR/repetitions/K (seed S+K-1, the files of one tuning), with "
      "repetitions.csv (each final elite and its held-out test), elites-summary.csv (the "
      "elites' values), test-summary.csv (their held-out mean costs against the "
      "default's) and ablation-summary.csv (the parameters each step of their ablation paths "
      "changes); --shard K/N runs repetitions K, K+N, ... and sga-lab merge joins the "
      "shards into the files one process writes. Departures from irace: " +
          departureList() + ".");
  addTuneOptions(*command, *options);
  command->callback([options] {
    runCommand([&] {
      // A study repeats whole tunings, so it is refused together with the two uses that run none.
      // This must come before the branches below, which return early and would silently ignore
      // --repeat.
      if (options->repeat && (options->runCost || !options->exportFormat.empty())) {
        throw LabError(EXIT_INVALID,
                       "--repeat makes a study of tunings; it goes with neither "
                       "--run-cost nor --export");
      }
      if (options->runCost) {
        printRunCost(*options);
        return;
      }
      if (!options->exportFormat.empty()) {
        if (options->paths.size() != 2) {
          throw LabError(EXIT_INVALID, "--export irace takes TUNEDIR OUT");
        }
        // On Linux this link names the running executable. irace starts its target runner as a
        // separate program, so the export needs the path of the binary itself and not the name it
        // was called by.
        tune::exportIrace(options->paths[0], options->paths[1],
                          std::filesystem::read_symlink("/proc/self/exe"));
        std::cout << "Exported the tuning in " << options->paths[0] << " for irace into "
                  << options->paths[1] << "; run it there with irace --scenario scenario.txt\n";
        return;
      }
      // Reached only without --export. Stray words would otherwise go unnoticed, since CLI11 has
      // accepted up to two of them.
      if (!options->paths.empty()) {
        throw LabError(EXIT_INVALID, "tune takes no arguments but with --export irace");
      }
      // Built before the study, which carries a copy of it. Both are checked in full before a run
      // starts.
      const tune::TuningOptions tuning = tuningOptions(*options);
      const std::optional<tune::StudyOptions> study = studyOptions(*options, tuning);
      // A named local, so it stays in force for the whole tuning or study and ends with it. It is
      // created after the options are checked, just before the long work that Ctrl-C may need to
      // stop.
      const tune::StopOnSignals signals;
      if (study) {
        // Results go to standard output and the second stream is standard error, so output can be
        // piped without progress lines mixed in.
        tune::runTuningStudy(*study, std::cout, std::cerr);
      } else {
        tune::runTuning(tuning, std::cout, std::cerr);
      }
    });
  });
}

}  // namespace sga::lab
