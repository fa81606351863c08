/*
 * Turns command-line text into the typed values the analysis commands use, and holds the steps
 * they share around their own computation. The add functions bind options to a caller's struct and
 * attach checks; converters such as chooseTarget, aucDefinition and tableFormat later dereference
 * the parsed values untested, so they depend on those checks having run. readFor loads an
 * experiment and narrows it to the selection. AnalysisOutput decides where files go: a command
 * writes into its directory, prints through printAnalysis and calls finish at the end, which fails
 * the command if the files were not kept.
 */
#include "lab/cli/command_options.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <vector>

#include "lab/analysis/read/reading.hpp"
#include "lab/analysis/stats/budget.hpp"
#include "lab/analysis/tables/text_table.hpp"
#include "lab/cli/commands.hpp"
#include "lab/core/atomic_file.hpp"
#include "lab/core/error.hpp"
#include "lab/core/manifest.hpp"
#include "lab/core/store/store.hpp"
#include "lab/slurm/slurm.hpp"

namespace sga::lab {

using namespace analysis;
namespace fs = std::filesystem;

/// A number from the command line in any decimal notation, read exactly from its text.
std::optional<Decimal> parseNumber(const std::string& text) {
  return parseDecimalNotation(text);
}

namespace {

/// The values of the list `text`, each read by `read` (nothing for what it does not accept,
/// which `refusal` then names).
template <typename Value, typename Read>
std::vector<Value> listValues(const std::string& option, const std::string& text, Read read,
                              const std::string& refusal) {
  if (text.empty()) {
    throw CLI::ValidationError(option, "the list is empty");
  }
  std::vector<Value> values;
  std::size_t begin = 0;
  while (true) {
    // Clamping npos to the size lets the last item end like the others. For 10,20 the first pass
    // takes 0 to 2, and the second starts at 3, ends at 5, the size, and returns.
    const std::size_t comma = std::min(text.find(',', begin), text.size());
    const std::string item = text.substr(begin, comma - begin);
    // Also catches a trailing comma: after 10, the next item begins at the size, 3, where substr
    // still works and gives an empty text.
    if (item.empty()) {
      throw CLI::ValidationError(option, "the list \"" + text + "\" has an empty item");
    }
    const std::optional<Value> value = read(item);
    if (!value) {
      throw CLI::ValidationError(option, refusal + item);
    }
    // Compares the values read, not their spelling, so 0.5 and 0.50 count as a repeat. The list
    // keeps the order in which it was given.
    if (std::find(values.begin(), values.end(), *value) != values.end()) {
      throw CLI::ValidationError(option, item + " appears more than once");
    }
    values.push_back(*value);
    if (comma == text.size()) {
      return values;
    }
    begin = comma + 1;
  }
}

}  // namespace

std::vector<Decimal> numberList(const std::string& option, const std::string& text) {
  return listValues<Decimal>(option, text, parseNumber, "not a number: ");
}

std::vector<std::int64_t> budgetList(const std::string& option, const std::string& text) {
  return listValues<std::int64_t>(
      option, text,
      [](const std::string& item) -> std::optional<std::int64_t> {
        // The reader enforces the upper bound and the next line the lower one. Zero becomes
        // nothing, so it gets the same refusal as text that is no number.
        const std::optional<std::int64_t> value = parseWholeNotation(item, MAX_BUDGET);
        return value && *value > 0 ? value : std::nullopt;
      },
      "not a whole number of evaluations from 1 to " + std::to_string(MAX_BUDGET) + ": ");
}

// In a CLI11 validator an empty result means the text is accepted, and anything else is the error
// message. Options checked here can later be passed to parseNumber and dereferenced.
const CLI::Validator NUMBER(
    [](const std::string& text) {
      return parseNumber(text) ? std::string() : "not a number: " + text;
    },
    "a number");

// Uses the same bounded reader as chooseTarget, so a tolerance accepted here is sure to parse
// there.
const CLI::Validator NON_NEGATIVE_NUMBER(
    [](const std::string& text) {
      // A tolerance beyond any fitness lets every run succeed, however large it is.
      const std::optional<Decimal> value = parseDecimalNotationBounded(text);
      return value && *value >= 0 ? std::string() : "not a number >= 0: " + text;
    },
    "a number >= 0");

// The path is bound by reference, as are the variables in the other add functions, so the caller's
// object must live until parsing is over.
void addDirectory(CLI::App& command, fs::path& dir) {
  command
      .add_option("DIR", dir,
                  "results directory of sga-lab run or merge (runs.csv, final.csv); with runs "
                  "outstanding, or a study's shard directories, its finished runs")
      ->required();
}

Experiment readResults(const fs::path& dir, Decimal optimum, bool progress) {
  return readResultsDirectory(dir, optimum, progress);
}

// An empty name is refused because AnalysisOutput takes an empty path to mean that --out was not
// given.
void addOutOption(CLI::App& command, fs::path& out) {
  command
      .add_option("--out", out,
                  "directory for the files written (made when missing; default DIR, which may "
                  "then be read-only)")
      ->type_name("DIR2")
      ->check(CLI::Validator(
          [](const std::string& text) {
            return text.empty() ? std::string("the directory name is empty") : std::string();
          },
          "DIR2"));
}

// Settles on one of three places: the directory from --out, created if missing; the results
// directory if it can be written; otherwise a fresh scratch directory, so the tables can still be
// computed and printed from a read-only one.
AnalysisOutput::AnalysisOutput(const fs::path& dir, const fs::path& out) : dir_(dir) {
  if (!out.empty()) {
    std::error_code error;
    fs::create_directories(out, error);
    if (error) {
      throw LabError(EXIT_FAILED, systemFailure("create", out, error.value()));
    }
    directory_ = out;
    return;
  }
  // AT_EACCESS tests the effective user and group, the ones file creation is judged by, whereas
  // plain access would test the real ones.
  if (faccessat(AT_FDCWD, dir.c_str(), W_OK, AT_EACCESS) == 0) {
    directory_ = dir;
    return;
  }
  // Saved at once, because later library calls may change errno and finish needs the reason why
  // the results directory was refused.
  error_ = errno;
  const char* const base = std::getenv("TMPDIR");
  std::string pattern =
      (fs::path(base != nullptr && *base != '\0' ? base : "/tmp") / "sga-lab-analysis-XXXXXX")
          .string();
  // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and pattern
  // holds the real directory name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw LabError(EXIT_FAILED, systemFailure("create a directory like", pattern, errno));
  }
  // Left empty in the two other cases; that is how the destructor knows not to delete a directory
  // belonging to the user.
  scratch_ = pattern;
  directory_ = scratch_;
}

// Removes the scratch directory on an exception too. The error_code overload is used because a
// throw from a destructor would end the program.
AnalysisOutput::~AnalysisOutput() {
  if (!scratch_.empty()) {
    std::error_code ignored;
    fs::remove_all(scratch_, ignored);  // made by mkdtemp above, this command's alone
  }
}

// Gives an empty text when the files are not kept, so that printAnalysis does not announce paths
// that are about to vanish.
std::string AnalysisOutput::writtenLine(const std::vector<fs::path>& files) const {
  if (!kept()) {
    return {};
  }
  std::string line = "written:";
  for (const fs::path& file : files) {
    line += ' ' + file.string();
  }
  return line + '\n';
}

// Throws with the errno value saved by the constructor. Called after printing, it makes the
// command fail although its table has already been shown.
void AnalysisOutput::finish() const {
  if (!kept()) {
    throw LabError(EXIT_FAILED, systemFailure("write into", dir_, error_) +
                                    "; nothing was written: give --out DIR2 for the files");
  }
}

void addTargetOptions(CLI::App& command, TargetOptions& options) {
  CLI::Option* target =
      command
          .add_option("--target", options.target,
                      "success means a final fbest, as printed with ten decimals, of at least T")
          ->type_name("T")
          ->check(NUMBER);
  CLI::Option* tolerance =
      command
          .add_option("--tolerance", options.tolerance,
                      "success means fbest >= the optimum as printed minus EPS (default 0: the "
                      "optimum itself at printed precision)")
          ->type_name("EPS")
          ->check(NON_NEGATIVE_NUMBER);
  // At most one of the two can be given, so chooseTarget may test them in order without losing
  // one.
  target->excludes(tolerance);
}

void addWideOption(CLI::App& command, bool& wide) {
  command.add_flag("--wide", wide,
                   "text tables with every column and one line per row, and notes unwrapped, "
                   "however wide (default: fitted to " +
                       std::to_string(TABLE_WIDTH) + " columns)");
}

// Empty texts mean options not given. With neither, the tolerance is 0 and success means the
// printed optimum itself; with an optimum of 1 and a tolerance of 0.01, it starts at 0.99.
Target chooseTarget(const TargetOptions& options, Decimal optimum) {
  if (!options.target.empty()) {
    return fitnessTarget(*parseNumber(options.target));
  }
  return optimumTarget(
      optimum, options.tolerance.empty() ? 0 : *parseDecimalNotationBounded(options.tolerance));
}

void addSelectionOptions(CLI::App& command, SelectionOptions& options) {
  command.add_option("--configs", options.configs, "only these configuration ids")
      ->delimiter(',')
      ->type_name("ID,...");
  command
      .add_option("--where", options.where,
                  "only configurations with these values (Crossover also uniform, two-point)")
      ->delimiter(',')
      ->type_name("NAME=VALUE,...");
}

Selection chooseSelection(const SelectionOptions& options) {
  return parseSelection(options.configs, options.where);
}

// Zero lies outside the accepted range, so it can stand for an option not given, as atBudget
// assumes. The upper limit is half the largest value, which lets two budgets be added without
// overflow.
void addBudgetOption(CLI::App& command, std::int64_t& budget) {
  command
      .add_option("--budget", budget,
                  "each run's best so far at B evaluations (counted as --count says), from "
                  "runs.csv, instead of its final values")
      ->type_name("B")
      ->check(CLI::Range(std::int64_t{1}, std::numeric_limits<std::int64_t>::max() / 2));
}

// A budget of 0 returns the experiment unchanged. The call is qualified because this function has
// the same name and would otherwise be a candidate itself.
Experiment atBudget(Experiment experiment, std::int64_t budget, EvaluationCount count) {
  return budget == 0 ? experiment : analysis::atBudget(experiment, budget, count);
}

namespace {

/// A:B with whole numbers 1 <= A < B; nothing otherwise.
std::optional<std::pair<std::int64_t, std::int64_t>> parseAucRange(const std::string& text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) {
    return std::nullopt;
  }
  std::int64_t from = 0;
  std::int64_t to = 0;
  const char* end = text.data() + text.size();
  // from_chars skips no spaces and stops at the first character it cannot use, so the test below
  // also compares the end pointers. For 1:1000 the parts are read from 0 to 1 and 2 to 6; 10:500x
  // stops before the x and is refused. A number too large for 64 bits is reported through ec.
  const auto first = std::from_chars(text.data(), text.data() + colon, from);
  const auto second = std::from_chars(text.data() + colon + 1, end, to);
  if (colon == 0 || first.ec != std::errc() || first.ptr != text.data() + colon ||
      second.ec != std::errc() || second.ptr != end || colon + 1 == text.size() || from < 1 ||
      to <= from) {
    return std::nullopt;
  }
  return std::make_pair(from, to);
}

}  // namespace

// The flag targets is false for a command that defines --targets itself, as anytime does.
void addAucOptions(CLI::App& command, AucOptions& options, bool targets) {
  command
      .add_option("--auc-range", options.range,
                  "evaluations A:B (1 <= A < B) the ECDF area spans on a log scale (default: 1 "
                  "to each configuration's Evals + PopSize, or Evals with --count offspring)")
      ->type_name("A:B")
      ->check(CLI::Validator(
          [](const std::string& text) {
            return parseAucRange(text) ? std::string()
                                       : "not A:B with whole numbers 1 <= A < B: " + text;
          },
          "A:B"));
  if (targets) {
    command
        .add_option("--targets", options.targets,
                    "fitness targets of the ECDF area (default f* - 10^k, k = 1 .. -9, and f*)")
        ->delimiter(',')
        ->check(NUMBER);
  }
}

AucDefinition aucDefinition(const AucOptions& options) {
  AucDefinition definition;
  // A range not given fails to parse, which leaves from and to at their defaults. A range that was
  // given has passed the same parser as a check.
  if (const auto range = parseAucRange(options.range)) {
    definition.from = range->first;
    definition.to = range->second;
  }
  for (const std::string& text : options.targets) {
    definition.targets.push_back(*parseNumber(text));
  }
  return definition;
}

void addQuietOption(CLI::App& command, bool& quiet) {
  command.add_flag("--quiet", quiet, "print the table alone: no notes, no files written");
}

// Keeps the output usable in its format: text puts notes and file names around the table, CSV
// sends them to stderr so that stdout holds data alone, and the markup formats turn them into
// comments ahead of the table.
void printAnalysis(const std::string& notes, const std::string& table, const std::string& csv,
                   const std::string& files, TableFormat format, const TextTableLayout& layout,
                   bool quiet) {
  switch (format) {
    case TableFormat::Text:
      if (!quiet) {
        std::cout << fitText(notes, layout) << '\n';
      }
      std::cout << table;
      if (!quiet && !files.empty()) {
        std::cout << '\n' << files;
      }
      return;
    case TableFormat::Csv:
      if (!quiet) {
        std::cerr << notes;
      }
      // A command whose table is already laid out as CSV passes an empty csv text, and the table
      // is printed instead.
      std::cout << (csv.empty() ? table : csv);
      // Pushes the table out before the file names go to stderr, so the two keep their order when
      // both streams reach one terminal.
      std::cout.flush();
      if (!quiet) {
        std::cerr << files;
      }
      return;
    case TableFormat::Markdown:
    case TableFormat::Latex:
      if (!quiet) {
        std::cout << noteComments(notes + files, format) << '\n';
      }
      std::cout << table;
      return;
  }
}

// Opened in binary so that the bytes come back unchanged. A file that cannot be opened gives an
// empty text, just as an empty file does.
std::string writtenText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void addCommonOptions(CLI::App& command, CommonOptions& options, bool counts) {
  addDirectory(command, options.dir);
  addOutOption(command, options.out);
  addQuietOption(command, options.quiet);
  addSelectionOptions(command, options.select);
  command.add_option("--format", options.format, "layout of the printed tables")
      ->transform(CLI::IsMember({"text", "csv", "markdown", "latex"}, CLI::ignore_case))
      ->capture_default_str();
  addWideOption(command, options.wide);
  addJobsOption(command, options.jobs);
  // Without counts the option is not offered, and options.count keeps the default from its struct.
  if (counts) {
    command
        .add_option("--count", options.count,
                    "evaluations counted: all (the initial population's PopSize included) or "
                    "offspring (the program's own count)")
        ->transform(CLI::IsMember({"all", "offspring"}, CLI::ignore_case))
        ->capture_default_str();
  }
}

void addAlpha(CLI::App& command, double& alpha) {
  command.add_option("--alpha", alpha, "significance level")
      ->check(CLI::Range(1e-12, 0.5))
      ->capture_default_str();
}

// Relies on the IsMember transform in addCommonOptions, which lets through no other words than the
// four formats.
TableFormat tableFormat(const CommonOptions& options) {
  return *parseTableFormat(options.format);
}

TextTableLayout textLayout(const CommonOptions& options) {
  return {.wide = options.wide};
}

// Compares with the lower-case word stored by the transform; anything else, including an untouched
// default of another value, counts as all evaluations.
EvaluationCount evaluationCount(const CommonOptions& options) {
  return options.count == "offspring" ? EvaluationCount::Offspring : EvaluationCount::All;
}

/// The experiment in `dir`, checked against `optimum`: of final.csv alone unless `progress`
/// (each run's improvements from runs.csv too).
Experiment readFor(const fs::path& dir, Decimal optimum, bool progress, std::size_t least,
                   const std::string& what, const Selection& selection) {
  Experiment experiment = readResults(dir, optimum, progress);
  if (!selection.empty()) {
    experiment = selectConfigurations(experiment, selection);
  }
  // Checked after the selection, so it counts the configurations that are left. With a least of 2
  // and one match, the message names the directory, the selection and the 1 that was found.
  if (experiment.configurations.size() < least) {
    throw LabError(EXIT_INVALID,
                   what + " needs at least " +
                       (least == 2 ? std::string("two configurations")
                                   : std::to_string(least) + " configurations") +
                       "; " + dir.string() +
                       (selection.empty() ? "" : " with " + selectionText(selection)) + " has " +
                       std::to_string(experiment.configurations.size()));
  }
  return experiment;
}

}  // namespace sga::lab
