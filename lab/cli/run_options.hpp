#pragma once

#include <set>
#include <string>
#include <vector>

#include "lab/core/grid.hpp"
#include "lab/core/manifest.hpp"
#include "lab/core/record.hpp"

namespace CLI {
class App;
}

namespace sga::lab {

/// The grid options of `sga-lab run` as given: value lists of the six parameters and seeds.
struct GridOptions {
  std::string PopSize = "100";
  std::string Evals = "10000";
  std::string Crossover = "uniform";
  std::string Pcross = "75";
  std::string Pmut = "5";
  std::string Tournament = "3";
  std::string seeds = "1:30";
};

/// A grid option and the list of the grid it gives.
struct GridOptionList {
  const char* name;
  std::vector<std::int32_t> Grid::*list;
};
/// The grid options in declaration order.
inline constexpr GridOptionList GRID_OPTION_LISTS[] = {
    {"--pop", &Grid::PopSize},   {"--evals", &Grid::Evals}, {"--crossover", &Grid::Crossover},
    {"--pcross", &Grid::Pcross}, {"--pmut", &Grid::Pmut},   {"--tournament", &Grid::Tournament},
    {"--seeds", &Grid::seeds}};

/// A value list as an option takes it, runs of consecutive values as ranges: "1:30,45".
std::string formatValueList(const std::vector<std::int32_t>& values);

/// Declares --pop, --evals, --crossover, --pcross, --pmut, --tournament and --seeds.
void addGridOptions(CLI::App& command, GridOptions& options);

/// The grid the options give; throws CLI::ValidationError naming the option at fault, LabError
/// (EXIT_INVALID) for a grid of more than MAX_GRID_RUNS runs.
Grid parseGrid(const GridOptions& options);

/// The recording that --record, --stats and --compress name (each empty or false when not
/// given); throws LabError (EXIT_INVALID) for --compress with a mode that writes no runs.csv.
RecordFormat recordFormatOf(const std::string& record, const std::string& stats, bool compress);

/// Refuses (EXIT_INVALID) to grow the study in `out`, which records as `stored`, with a
/// --record or --stats given (not empty) or --compress given (true) that differs from its own:
/// the runs done there would differ.
void refuseOtherRecording(const std::string& out, const RecordFormat& stored,
                          const std::string& record, const std::string& stats, bool compress);

/// The options as arguments of `sga-lab run`, every list with its value, in declaration order.
std::vector<std::string> gridArguments(const GridOptions& options);

/// The command line `command` of `sga-lab run` (as a manifest stores it) as one line for a
/// POSIX shell that completes its runs: --out names `directory`, --shard slurm becomes the
/// `shard` it stood for, and --resume is added when missing.
std::string resumeCommand(std::vector<std::string> command, const std::string& directory,
                          Shard shard);

/// The grid lists as arguments of `sga-lab run`, in declaration order.
std::vector<std::string> gridArguments(const Grid& grid);

/// The grid `stored` grows into: each list whose option is in `given` united with the stored
/// one (uniteValueLists), the others as stored. Throws CLI::ValidationError naming the option
/// at fault, LabError (EXIT_INVALID) when the grid grows past MAX_GRID_RUNS.
Grid grownGrid(const Grid& stored, const GridOptions& options, const std::set<std::string>& given);

/// The manifest of the study in `out` that --extend grows: refuses a directory without one and a
/// shard directory, whose slice would change as its grid grows.
Manifest studyToGrow(const std::string& out);

/// "--pop 2,9 to 2,9,40, --seeds 1:6 to 1:10": the lists that differ between two grids.
std::string gridChanges(const Grid& from, const Grid& to);

/// Ends the command with a message, before anything is written, when sga would refuse a
/// configuration or its populations cannot fit in memory.
void refuseImpossibleRuns(const std::vector<Configuration>& configs);

}  // namespace sga::lab
