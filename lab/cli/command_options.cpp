#include "lab/cli/command_options.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "lab/analysis/read/reading.hpp"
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
    const std::size_t comma = std::min(text.find(',', begin), text.size());
    const std::string item = text.substr(begin, comma - begin);
    if (item.empty()) {
      throw CLI::ValidationError(option, "the list \"" + text + "\" has an empty item");
    }
    const std::optional<Value> value = read(item);
    if (!value) {
      throw CLI::ValidationError(option, refusal + item);
    }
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
        const std::optional<std::int64_t> value = parseWholeNotation(item, MAX_BUDGET);
        return value && *value > 0 ? value : std::nullopt;
      },
      "not a whole number of evaluations from 1 to " + std::to_string(MAX_BUDGET) + ": ");
}

const CLI::Validator NUMBER(
    [](const std::string& text) {
      return parseNumber(text) ? std::string() : "not a number: " + text;
    },
    "a number");

const CLI::Validator NON_NEGATIVE_NUMBER(
    [](const std::string& text) {
      // A tolerance beyond any fitness lets every run succeed, however large it is.
      const std::optional<Decimal> value = parseDecimalNotationBounded(text);
      return value && *value >= 0 ? std::string() : "not a number >= 0: " + text;
    },
    "a number >= 0");

void addDirectory(CLI::App& command, fs::path& dir) {
  command
      .add_option("DIR", dir,
                  "results directory of sga-lab run or merge (runs.csv, final.csv); with runs "
                  "outstanding, or a study's shard directories, its finished runs")
      ->required();
}

namespace {

/// The run directories in DIR and DIR/shards, by name.
std::vector<fs::path> shardDirectories(const fs::path& dir) {
  std::vector<fs::path> found;
  for (const fs::path& parent : {dir, dir / SHARDS_DIRECTORY}) {
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(parent, error)) {
      if (entry.is_directory() && fs::exists(entry.path() / MANIFEST_FILE)) {
        found.push_back(entry.path());
      }
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

Experiment readResults(const fs::path& dir, Decimal optimum, bool progress) {
  const bool assembled = fs::exists(dir / FINAL_FILE);
  if (fs::exists(dir / MANIFEST_FILE)) {
    // Results written by hand may come with a manifest of their own making.
    std::optional<Manifest> manifest;
    try {
      manifest = readManifest(dir);
    } catch (const LabError&) {
      if (!assembled) {
        throw;
      }
    }
    if (manifest && manifest->finished.empty()) {
      return readFinishedRuns({dir}, false, optimum, progress);
    }
  } else if (!assembled) {
    const std::vector<fs::path> shards = shardDirectories(dir);
    if (!shards.empty()) {
      return readFinishedRuns(shards, true, optimum, progress);
    }
  }
  return progress ? readExperiment(dir, optimum) : readFinalResults(dir, optimum);
}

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
  if (faccessat(AT_FDCWD, dir.c_str(), W_OK, AT_EACCESS) == 0) {
    directory_ = dir;
    return;
  }
  error_ = errno;
  const char* const base = std::getenv("TMPDIR");
  std::string pattern =
      (fs::path(base != nullptr && *base != '\0' ? base : "/tmp") / "sga-lab-analysis-XXXXXX")
          .string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw LabError(EXIT_FAILED, systemFailure("create a directory like", pattern, errno));
  }
  scratch_ = pattern;
  directory_ = scratch_;
}

AnalysisOutput::~AnalysisOutput() {
  if (!scratch_.empty()) {
    std::error_code ignored;
    fs::remove_all(scratch_, ignored);  // made by mkdtemp above, this command's alone
  }
}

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
  target->excludes(tolerance);
}

void addWideOption(CLI::App& command, bool& wide) {
  command.add_flag("--wide", wide,
                   "text tables with every column and one line per row, and notes unwrapped, "
                   "however wide (default: fitted to " +
                       std::to_string(TABLE_WIDTH) + " columns)");
}

Target chooseTarget(const TargetOptions& options, Decimal optimum) {
  if (!options.target.empty()) {
    return fitnessTarget(*parseNumber(options.target));
  }
  return optimumTarget(
      optimum, options.tolerance.empty() ? 0 : *parseDecimalNotationBounded(options.tolerance));
}

void addCommonOptions(CLI::App& command, CommonOptions& options, bool counts) {
  addDirectory(command, options.dir);
  addOutOption(command, options.out);
  command.add_option("--format", options.format, "layout of the printed tables")
      ->transform(CLI::IsMember({"text", "csv", "markdown", "latex"}, CLI::ignore_case))
      ->capture_default_str();
  addWideOption(command, options.wide);
  addJobsOption(command, options.jobs);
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

TableFormat tableFormat(const CommonOptions& options) {
  return *parseTableFormat(options.format);
}

TextTableLayout textLayout(const CommonOptions& options) {
  return {.wide = options.wide};
}

EvaluationCount evaluationCount(const CommonOptions& options) {
  return options.count == "offspring" ? EvaluationCount::Offspring : EvaluationCount::All;
}

/// The experiment in `dir`, checked against `optimum`: of final.csv alone unless `progress`
/// (each run's improvements from runs.csv too).
Experiment readFor(const fs::path& dir, Decimal optimum, bool progress, std::size_t least,
                   const std::string& what) {
  Experiment experiment = readResults(dir, optimum, progress);
  if (experiment.configurations.size() < least) {
    throw LabError(EXIT_INVALID, what + " needs at least " +
                                     (least == 2 ? std::string("two configurations")
                                                 : std::to_string(least) + " configurations") +
                                     "; " + dir.string() + " has " +
                                     std::to_string(experiment.configurations.size()));
  }
  return experiment;
}

}  // namespace sga::lab
