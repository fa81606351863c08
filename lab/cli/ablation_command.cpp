// sga-lab ablation: the path from one configuration to another, one parameter at a time.
#include <CLI/CLI.hpp>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "lab/analysis/stats/optimum.hpp"
#include "lab/analysis/study/ablation.hpp"
#include "lab/analysis/tables/table.hpp"
#include "lab/cli/command_options.hpp"
#include "lab/cli/commands.hpp"
#include "lab/core/grid.hpp"
#include "lab/core/runner.hpp"

namespace sga::lab {

using namespace analysis;
namespace fs = std::filesystem;

namespace {

// The member values are the defaults of the command line, and the help shows those of the options
// that ask for it with capture_default_str.
struct AblationOptions {
  std::string from;
  std::string to;
  std::int32_t evals = 10000;
  std::string seeds = "1:30";
  fs::path out = ".";
  std::string format = "text";
  bool wide = false;
  bool race = false;
  unsigned jobs = 1;
};

// Checks the input, runs the ablation, writes the CSV and then prints. Bad configurations, seeds
// or output directory end in a LabError with EXIT_INVALID before the optimum is looked up or any
// run starts.
void runAblation(const AblationOptions& options) {
  RunParameters base;
  // Set before parsing, because both configurations are parsed with this base.
  base.Evals = options.evals;
  RunParameters from;
  RunParameters to;
  std::vector<std::int32_t> seeds;
  try {
    from = parseAblationConfig(options.from, base);
    to = parseAblationConfig(options.to, base);
    seeds = parseValueList(options.seeds);
  } catch (const std::invalid_argument& error) {
    throw LabError(EXIT_INVALID, std::string("ablation: ") + error.what());
  }
  // Both ends pass the same check: an empty reason means the configuration is accepted, and any
  // other text becomes part of the error. The starting configuration is reported first if both are
  // refused.
  for (const RunParameters* end : {&from, &to}) {
    const std::string reason = refusalReason(*end);
    if (!reason.empty()) {
      throw LabError(EXIT_INVALID, "ablation: " + formatAblationConfig(*end) + ": " + reason);
    }
  }
  // The directory has to exist already. Testing it here means that a mistyped path is reported
  // before time is spent on runs, not when the CSV is due.
  if (!fs::is_directory(options.out)) {
    throw LabError(EXIT_INVALID, "ablation: --out " + options.out.string() + " is not a directory");
  }
  const Decimal optimum = toDecimal(findOptimum(options.jobs).fitness);
  AblationRace race;
  race.race = options.race;
  std::vector<AblationStep> steps;
  try {
    // The number of seeds and the function that supplies the final results come from the same list
    // and must stay in agreement. An invalid_argument from this call is reported like one from
    // parsing.
    steps = ablate(from, to, optimum, seeds.size(), engineFinals(seeds, options.jobs), race);
  } catch (const std::invalid_argument& error) {
    throw LabError(EXIT_INVALID, std::string("ablation: ") + error.what());
  }
  const fs::path path = writeAblationCsv(options.out / "ablation.csv", steps);
  noteOutstandingRuns(path, Experiment{});  // the command line that made it
  TextTableLayout layout;
  layout.wide = options.wide;
  std::ostringstream notes;
  notes << "ablation from " << formatAblationConfig(from) << " to " << formatAblationConfig(to)
        << " (PopSize,Crossover,Pcross,Pmut,Tournament), Evals " << options.evals << ", "
        << seeds.size() << (seeds.size() == 1 ? " seed" : " seeds") << " shared by every step\n"
        << "each step sets, of the parameters not yet changed, the one whose change gives the "
           "lowest mean final regret; p: paired Wilcoxon signed-rank test against the step "
           "before\n";
  // These notes are built from the finished steps, so they can't be put together before ablate
  // returns.
  if (options.race) {
    notes << ablationRaceNotes(race, ablationRuns(steps));
  }
  // The format can be dereferenced because the default "text" has a parse and the check on
  // --format rejects names that parseTableFormat doesn't know. The notes are wrapped here, while
  // the table receives the layout and does its own fitting.
  std::cout << fitText(notes.str(), layout) << '\n'
            << ablationTable(steps, *parseTableFormat(options.format), layout)
            << "\nwritten: " << path.string() << '\n';
}

}  // namespace

void addAblationCommand(CLI::App& app) {
  // The options bind to the members of this object and the callback reads them during parsing,
  // after this function has returned. The callback's copy of the pointer keeps the object alive
  // until then.
  auto options = std::make_shared<AblationOptions>();
  CLI::App* command = app.add_subcommand(
      "ablation",
      "Walks from one configuration to another one parameter at a time, keeping at each step "
      "the change with the lowest mean regret, every step on the same seeds; writes "
      "ablation.csv");
  command->add_option("--from", options->from, "The starting CONFIG, like 100,uniform,75,5,3")
      ->type_name("CONFIG")
      ->required();
  command->add_option("--to", options->to, "The target CONFIG")->type_name("CONFIG")->required();
  // The upper bound is the largest value of the 32-bit member; the lower one excludes zero and
  // negative budgets.
  command->add_option("--evals", options->evals, "Evals of every run")
      ->type_name("E")
      ->capture_default_str()
      ->check(CLI::Range(1, 2147483647));
  command->add_option("--seeds", options->seeds, "Seeds, a list as for run")
      ->type_name("LIST")
      ->capture_default_str();
  command->add_option("--out", options->out, "Directory of ablation.csv")
      ->type_name("DIR")
      ->capture_default_str();
  command->add_option("--format", options->format, "text, csv, markdown or latex")
      ->type_name("FORMAT")
      ->capture_default_str()
      ->check([](const std::string& text) {
        // CLI11 takes an empty string from a check as acceptance and anything else as the error
        // message, so an unknown format stops the command at parsing.
        return parseTableFormat(text) ? std::string() : "not a table format: " + text;
      });
  command->add_flag("--race", options->race,
                    "Race the candidates of each step over blocks of 5 seeds, dropping those "
                    "Friedman's test and its post-hoc (Wilcoxon's with two left) find worse at "
                    "0.05; the one kept still runs on every seed");
  addWideOption(*command, options->wide);
  addJobsOption(*command, options->jobs);
  // The outer lambda holds the pointer by value because it outlives this function. The inner one
  // can use a reference, as it is handed to runCommand while the outer one is still running.
  command->callback([options] { runCommand([&] { runAblation(*options); }); });
}

}  // namespace sga::lab
