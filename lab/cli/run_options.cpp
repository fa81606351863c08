/*
 * Turns the grid and recording options of a command line into checked values, and turns grids and
 * stored command lines back into text. The texts in GridOptions pass through parseGrid into a Grid
 * of integer lists; for a study that grows, studyToGrow supplies the stored manifest and grownGrid
 * unites its lists with those given. GRID_OPTION_LISTS pairs option names with Grid members, so
 * the loops that grow, compare and print grids walk the lists in one order. Refusals leave as
 * exceptions or through failCommand.
 */
#include "lab/cli/run_options.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "lab/cli/commands.hpp"
#include "lab/core/error.hpp"
#include "lab/slurm/slurm.hpp"
#include "run/driver.hpp"

namespace sga::lab {

namespace {

// Rethrows the parser's std::invalid_argument as a CLI::ValidationError carrying the option's
// name, so a user who mistypes one of seven lists learns which. crossoverNames is true for
// --crossover alone, where words such as uniform may stand for integers.
std::vector<std::int32_t> valueList(const std::string& option, const std::string& text,
                                    bool crossoverNames = false) {
  try {
    return parseValueList(text, crossoverNames);
  } catch (const std::invalid_argument& error) {
    throw CLI::ValidationError(option, error.what());
  }
}

}  // namespace

void addGridOptions(CLI::App& command, GridOptions& options) {
  // The options bind to the strings by reference, so the GridOptions must outlive the parse. Its
  // initial values must be in place by now, since capture_default_str records them for the help
  // text at this moment.
  const auto addList = [&command](const char* name, std::string& values, const char* what) {
    command.add_option(name, values, what)->capture_default_str()->type_name("LIST");
  };
  addList("--pop", options.PopSize, "PopSize values");
  addList("--evals", options.Evals, "Evals values (evaluation budgets)");
  addList("--crossover", options.Crossover,
          "Crossover values: uniform (0), two-point (1) or integers");
  addList("--pcross", options.Pcross, "Pcross values (percent)");
  addList("--pmut", options.Pmut, "Pmut values (percent per gene)");
  addList("--tournament", options.Tournament, "Tournament sizes");
  addList("--seeds", options.seeds,
          "Seeds, a list like the others: every configuration runs once with each. A single "
          "number is one seed (--seeds 30 is the seed 30 alone; 1:30 are thirty seeds). Seeds "
          "S and S - 2^31 give identical runs");
}

Grid parseGrid(const GridOptions& options) {
  Grid grid;
  grid.PopSize = valueList("--pop", options.PopSize);
  grid.Evals = valueList("--evals", options.Evals);
  grid.Crossover = valueList("--crossover", options.Crossover, true);
  grid.Pcross = valueList("--pcross", options.Pcross);
  grid.Pmut = valueList("--pmut", options.Pmut);
  grid.Tournament = valueList("--tournament", options.Tournament);
  grid.seeds = valueList("--seeds", options.seeds);
  // The limit applies to the product of the lists, so it can be checked once they are parsed: two
  // PopSize values, three Pmut values and seeds 1:30 already make 2 * 3 * 30 = 180 runs.
  if (gridRunCount(grid) > MAX_GRID_RUNS) {
    throw LabError(EXIT_INVALID, "the grid has more than " + std::to_string(MAX_GRID_RUNS) +
                                     " runs; split it into several");
  }
  return grid;
}

RecordFormat recordFormatOf(const std::string& record, const std::string& stats, bool compress) {
  RecordFormat format;
  // Without a mode in the text the recording falls back to Generations, and stats likewise to
  // Default. The check of --compress below then judges that fallback mode.
  format.mode = parseRecordMode(record).value_or(RecordMode::Generations);
  format.stats = parseRecordStats(stats).value_or(RecordStats::Default);
  format.compress = compress;
  if (format.compress && !recordModeInfo(format.mode).writesRuns) {
    throw LabError(EXIT_INVALID, "--compress: --record " +
                                     std::string(recordModeName(format.mode)) +
                                     " writes no runs.csv to compress");
  }
  return format;
}

void refuseOtherRecording(const std::string& out, const RecordFormat& stored,
                          const std::string& record, const std::string& stats, bool compress) {
  // This call also rejects --compress beside a mode without runs.csv, before the comparison
  // starts.
  const RecordFormat given = recordFormatOf(record, stats, compress);
  std::string differences;
  const auto differs = [&](const char* option, bool isGiven, const std::string& there,
                           const std::string& here) {
    if (isGiven && there != here) {
      differences += std::string(differences.empty() ? "" : "; ") + option + " is " + there +
                     " there, " + here + " here";
    }
  };
  differs("--record", !record.empty(), std::string(recordModeName(stored.mode)), record);
  differs("--stats", !stats.empty(), std::string(recordStatsInfo(stored.stats).name), stats);
  // With compress false the option counts as not given, so a directory that compresses accepts a
  // command without --compress. The reverse, uncompressed there and --compress here, is a
  // difference.
  differs("--compress", compress, stored.compress ? "given" : "not given",
          given.compress ? "given" : "not given");
  if (!differences.empty()) {
    throw LabError(EXIT_INVALID, "\"" + out +
                                     "\" cannot grow with another recording: " + differences +
                                     " (the runs done there would differ); leave those options "
                                     "out to record as the directory does");
  }
}

std::vector<std::string> gridArguments(const GridOptions& options) {
  return {"--pop",           options.PopSize,    "--evals",      options.Evals, "--crossover",
          options.Crossover, "--pcross",         options.Pcross, "--pmut",      options.Pmut,
          "--tournament",    options.Tournament, "--seeds",      options.seeds};
}

std::string resumeCommand(std::vector<std::string> command, const std::string& directory,
                          Shard shard) {
  const std::string shardText = std::to_string(shard.index) + "/" + std::to_string(shard.count);
  // valueNext guards the reads of command[i + 1], so an option standing last without its value is
  // left alone. With directory /d and shard 3/8, "run --out x --shard slurm" becomes "run --out /d
  // --shard 3/8 --resume", while an explicit --shard 2/8 is kept.
  for (std::size_t i = 0; i < command.size(); ++i) {
    const bool valueNext = i + 1 < command.size();
    if (command[i] == "--out" && valueNext) {
      command[i + 1] = directory;
    } else if (command[i].rfind("--out=", 0) == 0) {
      command[i] = "--out=" + directory;
    } else if (command[i] == "--shard" && valueNext && command[i + 1] == "slurm") {
      command[i + 1] = shardText;
    } else if (command[i] == "--shard=slurm") {
      command[i] = "--shard=" + shardText;
    }
  }
  if (std::find(command.begin(), command.end(), "--resume") == command.end()) {
    command.push_back("--resume");
  }
  std::string text;
  for (const std::string& word : command) {
    text += (text.empty() ? "" : " ") + shellQuoted(word);
  }
  return text;
}

std::vector<std::string> gridArguments(const Grid& grid) {
  std::vector<std::string> arguments;
  for (const GridOptionList& option : GRID_OPTION_LISTS) {
    arguments.insert(arguments.end(), {option.name, formatValueList(grid.*option.list)});
  }
  return arguments;
}

Grid grownGrid(const Grid& stored, const GridOptions& options, const std::set<std::string>& given) {
  const Grid givenGrid = parseGrid(options);
  Grid grown = stored;
  for (const GridOptionList& option : GRID_OPTION_LISTS) {
    // parseGrid fills the lists that were not given with the option defaults, so they must be
    // skipped here. Extending a study of seeds 1:6 by --pmut alone would otherwise bring in the
    // default seeds 1:30 as well.
    if (given.count(option.name) != 0) {
      grown.*option.list = uniteValueLists(stored.*option.list, givenGrid.*option.list);
    }
  }
  if (gridRunCount(grown) > MAX_GRID_RUNS) {
    throw LabError(EXIT_INVALID, "the grown grid has more than " + std::to_string(MAX_GRID_RUNS) +
                                     " runs; split it into several");
  }
  return grown;
}

Manifest studyToGrow(const std::string& out) {
  if (!std::filesystem::exists(std::filesystem::path(out) / MANIFEST_FILE)) {
    failCommand(EXIT_INVALID, "\"" + out +
                                  "\" holds no study to extend (it has no manifest.json); leave "
                                  "out --extend to start one");
  }
  Manifest stored = readManifest(out);
  if (!(stored.shard == Shard{})) {
    failCommand(EXIT_INVALID, "\"" + out + "\" holds shard " + std::to_string(stored.shard.index) +
                                  "/" + std::to_string(stored.shard.count) +
                                  ", whose slice would change as the grid grows; merge the "
                                  "shards and extend the merged directory");
  }
  return stored;
}

std::string gridChanges(const Grid& from, const Grid& to) {
  std::string text;
  for (const GridOptionList& option : GRID_OPTION_LISTS) {
    if (from.*option.list != to.*option.list) {
      text += std::string(text.empty() ? "" : ", ") + option.name + " " +
              formatValueList(from.*option.list) + " to " + formatValueList(to.*option.list);
    }
  }
  return text;
}

std::string formatValueList(const std::vector<std::int32_t>& values) {
  std::string text;
  // Each pass writes one run of consecutive values, from i to j. A run of three or more becomes a
  // range, a pair stays two values: 1,2,3,7,8 gives "1:3,7,8". The order is kept, not sorted, so
  // 3,1,2 gives "3,1,2". The comparison is made in 64 bits because adding 1 to the largest 32-bit
  // value would overflow.
  for (std::size_t i = 0; i < values.size();) {
    std::size_t j = i;
    while (j + 1 < values.size() && static_cast<std::int64_t>(values[j + 1]) == values[j] + 1LL) {
      ++j;
    }
    text += (text.empty() ? "" : ",") + std::to_string(values[i]);
    if (j >= i + 2) {
      text += ":" + std::to_string(values[j]);
    } else if (j == i + 1) {
      text += "," + std::to_string(values[j]);
    }
    i = j + 1;
  }
  return text;
}

void refuseImpossibleRuns(const std::vector<Configuration>& configs) {
  // An empty message means no refusal. The memory is measured at the call, so the same grid may
  // pass on one machine and be refused on another.
  if (const GridRefusal refusal = gridRefusal(configs, availableMemoryBytes());
      !refusal.message.empty()) {
    failCommand(refusal.status, refusal.message);
  }
}

}  // namespace sga::lab
