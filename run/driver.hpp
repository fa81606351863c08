#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/draw_buffer.hpp"
#include "engine/fitness_cache.hpp"
#include "engine/index_reduction.hpp"
#include "engine/population.hpp"
#include "engine/random_source.hpp"
#include "report/report.hpp"
#include "run/parameters.hpp"

namespace sga {

/// Everything one run owns. Runs share nothing, so many can live in one process.
struct RunState {
  RunParameters parameters;
  RandomSource random;
  Population current;
  Population next;
  OffspringPair offspring;
  Statistics statistics;
  std::int64_t evaluations = 0;  ///< offspring evaluations so far; wide enough for any budget

  // Working storage of the fast generation step; it changes no result.
  DrawBuffer draws;             ///< draws computed ahead of `random`, which stays authoritative
  FitnessCache cache;           ///< fitness of recently scored chromosome values
  IndexReduction parentIndex;   ///< draw modulo PopSize without division
  std::vector<double> fitness;  ///< the current population's fitness by index, for tournaments
  std::vector<std::uint32_t> values;  ///< offspring chromosome values by slot, one spare slot
};

/// Bytes of storage a run with `popSize` individuals per population needs: the individuals
/// and the working storage of the fast generation step.
std::size_t runStorageBytes(std::int32_t popSize);

/// Memory the system can give without swapping: MemAvailable, else all physical memory.
std::uint64_t availableMemoryBytes();

/// Why storage for `popSize` cannot be had on this machine, or an empty string.
std::string storageRefusal(std::int32_t popSize);
/// The same with `availableBytes` of memory available.
std::string storageRefusal(std::int32_t popSize, std::uint64_t availableBytes);

/// Allocates both populations for valid parameters; all storage the run will use.
RunState createRun(const RunParameters& parameters);

/// Seeds the generator, fills and scores the initial population, computes its statistics.
void startRun(RunState& run);

/// Breeds one generation into the next population, swaps the two, updates the statistics.
void breedGeneration(RunState& run);

/// breedGeneration one draw at a time through the engine's plain operators: the reference
/// the fast step is checked against. Both leave the same state.
void breedGenerationPlain(RunState& run);

/// True once the evaluation count has reached the budget.
inline bool budgetReached(const RunState& run) {
  return run.evaluations >= run.parameters.Evals;
}

/// Where a run reports: progress lines to `console`, best records to `results`.
struct RunOutput {
  Sink& console;
  Sink& results;
};

/// Runs `run` from its initial population to the spent budget, emitting every report, the
/// final line and record twice. Stops early and returns false when an output fails.
bool executeRun(RunState& run, RunOutput output);

}  // namespace sga
