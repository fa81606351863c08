#pragma once

#include <string>
#include <vector>

#include "lab/core/grid.hpp"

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

/// The grid the options give; throws CLI::ValidationError naming the option at fault.
Grid parseGrid(const GridOptions& options);

/// The options as arguments of `sga-lab run`, every list with its value, in declaration order.
std::vector<std::string> gridArguments(const GridOptions& options);

/// The command line `command` of `sga-lab run` (as a manifest stores it) as one line for a
/// POSIX shell that completes its runs: --out names `directory`, --shard slurm becomes the
/// `shard` it stood for, and --resume is added when missing.
std::string resumeCommand(std::vector<std::string> command, const std::string& directory,
                          Shard shard);

/// Ends the command with a message, before anything is written, when sga would refuse a
/// configuration or its populations cannot fit in memory.
void refuseImpossibleRuns(const std::vector<Configuration>& configs);

}  // namespace sga::lab
