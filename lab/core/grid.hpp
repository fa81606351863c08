#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "run/parameters.hpp"

namespace sga::lab {

/// The value lists of an experiment; every configuration runs once per seed.
struct Grid {
  std::vector<std::int32_t> PopSize{100};
  std::vector<std::int32_t> Evals{10000};
  std::vector<std::int32_t> Crossover{0};
  std::vector<std::int32_t> Pcross{75};
  std::vector<std::int32_t> Pmut{5};
  std::vector<std::int32_t> Tournament{3};
  std::vector<std::int32_t> seeds{};  ///< in the order given

  bool operator==(const Grid&) const = default;
};

/// The value list of each configuration parameter, in the order of CONFIG_PARAMETERS.
inline constexpr std::vector<std::int32_t> Grid::*GRID_LISTS[] = {
    &Grid::PopSize, &Grid::Evals, &Grid::Crossover, &Grid::Pcross, &Grid::Pmut, &Grid::Tournament};
static_assert(std::size(GRID_LISTS) == CONFIG_PARAMETER_COUNT);

/// One combination of the six parameters other than the seed; ids count from 1.
struct Configuration {
  int id = 0;
  RunParameters parameters;  ///< Seed is left at its default
};

/// One run of the grid: its place in the canonical order and its seven parameters.
struct PlannedRun {
  std::size_t index = 0;         ///< 0-based position in the canonical order of the whole grid
  int config = 0;                ///< configuration id
  std::size_t seedPosition = 0;  ///< position of the seed in the seed list
  RunParameters parameters;
};

/// The K-th of N deterministic slices of a run list.
struct Shard {
  int index = 1;  ///< K, from 1 to count
  int count = 1;  ///< N

  bool operator==(const Shard&) const = default;
};

/// Largest number of runs a grid may hold.
inline constexpr std::size_t MAX_GRID_RUNS = 10'000'000;

/// Parses a comma-separated list of integers and ranges A:B or A:B:STEP (STEP > 0, A <= B).
/// With `crossoverNames`, "uniform" stands for 0 and "two-point" for 1. Throws
/// std::invalid_argument with a message for empty items, bad numbers, values outside the
/// signed 32-bit range, empty or oversized ranges and repeated values.
std::vector<std::int32_t> parseValueList(std::string_view text, bool crossoverNames = false);

/// The pairs of `seeds` that give identical runs, in the order of the list: the generator
/// never sees a seed's highest bit, so S and S + 2^31 (as unsigned 32-bit values, that is S
/// and S - 2^31 among signed ones) run alike.
std::vector<std::pair<std::int32_t, std::int32_t>> identicalSeedPairs(
    const std::vector<std::int32_t>& seeds);

/// Parses "K/N" with 1 <= K <= N; throws std::invalid_argument.
Shard parseShard(std::string_view text);

/// The cross product of the six parameter lists, outermost first: PopSize, Evals, Crossover,
/// Pcross, Pmut, Tournament; ids 1, 2, 3, ... in that order.
std::vector<Configuration> configurations(const Grid& grid);

/// Number of runs of the grid, saturating at MAX_GRID_RUNS + 1.
std::size_t gridRunCount(const Grid& grid);

/// The runs of `shard` in canonical order (configuration id, then seed position): run i of
/// the whole grid belongs to shard i mod N + 1.
std::vector<PlannedRun> plannedRuns(const std::vector<Configuration>& configs,
                                    const std::vector<std::int32_t>& seeds, Shard shard);

/// A hash naming the configurations and seeds, equal exactly for equal grids.
std::string gridFingerprint(const std::vector<Configuration>& configs,
                            const std::vector<std::int32_t>& seeds);

/// The union of two value lists: `a` itself when both are the same list, in the same order;
/// otherwise every value of either, once, in ascending order. Commutative and associative,
/// so that a grid grown by steps equals the grid grown at once.
std::vector<std::int32_t> uniteValueLists(const std::vector<std::int32_t>& a,
                                          const std::vector<std::int32_t>& b);

/// The grid whose every list, the seeds included, is the union of those of `a` and `b`.
Grid uniteGrids(const Grid& a, const Grid& b);

/// Where each run of the grid `from` is in the grid `to`, which holds all of them: the
/// index in the canonical order of `to` of run i of `from`, configurations matched by their
/// parameter values and seeds by value.
std::vector<std::size_t> runPlaces(const Grid& from, const Grid& to);

/// Why a grid cannot be run, and the exit status that says so; an empty message when it can.
struct GridRefusal {
  int status = 0;
  std::string message;
};

/// Refuses every configuration sga itself would refuse (status 2), and a grid whose largest
/// PopSize needs more than `availableBytes` of memory (status 1); the message names the
/// first configuration at fault.
GridRefusal gridRefusal(const std::vector<Configuration>& configs, std::uint64_t availableBytes);

/// "configuration ID (PopSize ..., Evals ..., ...)".
std::string describe(const Configuration& config);

/// Generations a run breeds before its budget is reached; at least one.
std::int64_t generationCount(const RunParameters& parameters);

/// Offspring evaluations a whole run performs.
std::int64_t runEvaluations(const RunParameters& parameters);

}  // namespace sga::lab
