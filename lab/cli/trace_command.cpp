// sga-lab trace: one run of sga, every generation with the draws that made it, as JSON lines.
#include <CLI/CLI.hpp>
#include <charconv>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "lab/cli/commands.hpp"
#include "lab/cli/run_options.hpp"
#include "lab/core/atomic_file.hpp"
#include "lab/core/directory.hpp"
#include "lab/core/grid.hpp"
#include "lab/core/store/index.hpp"
#include "lab/trace/trace.hpp"
#include "run/driver.hpp"
#include "run/parameters.hpp"

namespace sga::lab {

namespace {

using trace::GenerationRange;

// The parameters stay text until writeTrace() converts them, because Crossover may be given by
// name and the list syntax of a grid has to be recognised before it can be refused.
struct TraceOptions {
  std::string out;
  GridOptions parameters;  ///< one value each, with run's defaults; its seeds are not used
  std::string Seed = "1";
  std::string generations = "0:";
};

// Reuses the grid's list parser and then insists on a single entry: "100" gives 100, while
// "50,100" parses well but is refused for having two values. Both failures become a
// ValidationError that names the option, since the parser's own message need not say which option
// was wrong.
std::int32_t oneValue(const std::string& option, const std::string& text,
                      bool crossoverNames = false) {
  std::vector<std::int32_t> values;
  try {
    values = parseValueList(text, crossoverNames);
  } catch (const std::invalid_argument& error) {
    throw CLI::ValidationError(option, error.what());
  }
  if (values.size() != 1) {
    throw CLI::ValidationError(option, "takes one value, not a list (got \"" + text + "\")");
  }
  return values.front();
}

// Accepts a plain whole number from 0 up that fills the entire text. "12x" fails because parsing
// stops before the end, "-1" because it is negative, and a number too large for 64 bits through
// the error code. std::from_chars also takes no leading blank or plus sign.
std::optional<std::int64_t> generationNumber(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0) {
    return std::nullopt;
  }
  return value;
}

/// "A:B", "A:" (to the end) or "A" (that generation only), 0 being the initial population.
GenerationRange parseGenerations(const std::string& text) {
  const std::size_t colon = text.find(':');
  // Without a colon `find` returns npos, and substr(0, npos) is the whole text, so "5" gives first
  // = last = 5. ":5" has an empty first part, which generationNumber() refuses.
  const std::optional<std::int64_t> first = generationNumber(text.substr(0, colon));
  std::optional<std::int64_t> last = first;
  if (colon != std::string::npos) {
    const std::string rest = text.substr(colon + 1);
    // An open end becomes the largest 64-bit number, so "3:" means from generation 3 on without
    // knowing here how long the run is.
    last = rest.empty() ? std::optional<std::int64_t>(INT64_MAX) : generationNumber(rest);
  }
  if (!first || !last || *last < *first) {
    throw CLI::ValidationError(
        "--generations",
        "expects A:B, A: or A with whole numbers 0 <= A <= B (got \"" + text + "\")");
  }
  return {*first, *last};
}

/// The results directory (one with a manifest, or a study's) that holds `out`, if any: a
/// trace written there would replace a study's files without its lock.
std::optional<std::filesystem::path> resultsDirectoryHolding(const std::string& out) {
  namespace fs = std::filesystem;
  std::error_code error;
  // Links and ".." are resolved first, so that a path leading into a results directory by a detour
  // is recognised too. The file need not exist yet, hence the weakly canonical form.
  const fs::path file = fs::weakly_canonical(fs::absolute(out), error);
  // Climbs from the file's own directory to the root: /a/b/t.jsonl looks at /a/b, /a and /. The
  // nearest match is returned.
  for (fs::path dir = file.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    // A study is recognised by two subdirectories together; one of them alone is not enough.
    if (fs::exists(dir / MANIFEST_FILE, error) ||
        (fs::is_directory(dir / SHARDS_DIRECTORY, error) &&
         fs::is_directory(dir / "slurm", error))) {
      return dir;
    }
    // The parent of a root directory is that root again, so without this test the loop would never
    // end.
    if (dir == dir.root_path()) {
      break;
    }
  }
  return std::nullopt;
}

// Refusals come before the output file is opened, so a rejected command line leaves FILE as it
// was. The checks build on each other: the generation count and the size of the trace are worked
// out only for parameters that refusalReason() has accepted.
void writeTrace(const TraceOptions& options) {
  if (const auto dir = resultsDirectoryHolding(options.out)) {
    failCommand(EXIT_INVALID, "--out " + options.out + " lies in the results directory " +
                                  dir->string() + "; write the trace elsewhere");
  }
  RunParameters parameters;
  parameters.PopSize = oneValue("--pop", options.parameters.PopSize);
  parameters.Evals = oneValue("--evals", options.parameters.Evals);
  // The extra argument allows names such as uniform besides numbers; the other parameters take
  // numbers only.
  parameters.Crossover = oneValue("--crossover", options.parameters.Crossover, true);
  parameters.Pcross = oneValue("--pcross", options.parameters.Pcross);
  parameters.Pmut = oneValue("--pmut", options.parameters.Pmut);
  parameters.Tournament = oneValue("--tournament", options.parameters.Tournament);
  parameters.Seed = oneValue("--seed", options.Seed);
  const GenerationRange range = parseGenerations(options.generations);

  if (const std::string reason = refusalReason(parameters); !reason.empty()) {
    failCommand(EXIT_INVALID, reason);
  }
  const std::int64_t generations = generationCount(parameters);
  // Generations run from 0 to `generations` inclusive, so a start equal to the count is still
  // valid. The end is not checked, because an open range such as "0:" has INT64_MAX there.
  if (range.first > generations) {
    failCommand(EXIT_INVALID, "--generations starts at " + std::to_string(range.first) +
                                  ", but the run has only generations 0 to " +
                                  std::to_string(generations));
  }
  // The limit is on what the chosen range would write, not on the run as a whole, so a long run
  // can still be traced by asking for fewer generations.
  if (const std::int64_t items = trace::traceItems(parameters, range);
      items > trace::MAX_TRACE_ITEMS) {
    failCommand(EXIT_INVALID, "the trace would hold " + std::to_string(items) +
                                  " individuals and tournament entrants, more than " +
                                  std::to_string(trace::MAX_TRACE_ITEMS) +
                                  "; write fewer generations with --generations A:B");
  }
  // Reported as EXIT_FAILED, unlike the refusals above, which blame the options with EXIT_INVALID.
  if (const std::string reason = storageRefusal(parameters.PopSize); !reason.empty()) {
    failCommand(EXIT_FAILED, reason);
  }

  AtomicFile file(options.out);
  // Lines go to the file as the run produces them. If traceRun() throws, commit() below is not
  // reached and the trace stays uncommitted.
  trace::traceRun(parameters, range, [&file](const std::string& line) { file.write(line); });
  file.commit();
}

}  // namespace

void addTraceCommand(CLI::App& app) {
  auto options = std::make_shared<TraceOptions>();
  CLI::App* command = app.add_subcommand(
      "trace",
      "Runs sga once and writes FILE: a JSON header line, then one JSON line per generation "
      "(0 is the initial population) with every individual, the elite, every tournament, "
      "each pair's crossover and mutations, and fbest and favg as sga prints them.");
  command->add_option("--out", options->out, "Trace file (JSON lines)")
      ->required()
      ->type_name("FILE");
  // Binds a text field inside `*options`; the reference stays valid because the callback shares
  // ownership of the struct. The default shown in the help is the field's value at this moment, so
  // defaults must be set before this call.
  const auto addValue = [command](const char* name, std::string& value, const char* what) {
    command->add_option(name, value, what)->capture_default_str()->type_name("N");
  };
  addValue("--pop", options->parameters.PopSize, "PopSize");
  addValue("--evals", options->parameters.Evals, "Evals (evaluation budget)");
  addValue("--crossover", options->parameters.Crossover,
           "Crossover: uniform (0), two-point (1) or an integer");
  addValue("--pcross", options->parameters.Pcross, "Pcross (percent)");
  addValue("--pmut", options->parameters.Pmut, "Pmut (percent per gene)");
  addValue("--tournament", options->parameters.Tournament, "Tournament size");
  addValue("--seed", options->Seed, "Seed");
  command
      ->add_option("--generations", options->generations,
                   "Generations written: A:B, A: (to the end) or A; 0 is the initial population")
      ->capture_default_str()
      ->type_name("A:B");
  command->callback([options] { runCommand([&] { writeTrace(*options); }); });
}

}  // namespace sga::lab
