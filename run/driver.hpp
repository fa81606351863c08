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

/// A population as the fast generation step keeps it: each chromosome as its 24-bit binary
/// value, and the fitness by index, with one spare slot each for an offspring without a place.
struct PackedPopulation {
  std::vector<std::uint32_t> values;
  std::vector<double> fitness;
};

/// Everything one run owns. Runs share nothing, so many can live in one process.
///
/// The current population is held in one of two forms: as individuals in `current`, or, when
/// `packed` is set, as values in `packedCurrent` (and `current` is out of date). startRun and
/// breedGeneration leave it in `current`; their packed forms, for drivers that read only the
/// statistics and the best individual, leave it packed.
struct RunState {
  RunParameters parameters;
  RandomSource random;
  Population current;
  Population next;
  OffspringPair offspring;
  Statistics statistics;
  std::int64_t evaluations = 0;  ///< offspring evaluations so far; wide enough for any budget
  bool packed = false;           ///< the current population is in `packedCurrent`
  /// The fast start and step leave `statistics.sum` and `favg` at 0: the next fast step adds
  /// the population up while its pair loop reads it, and completeSum does when none follows.
  bool sumLater = false;
  double previousSum = 0.0;  ///< with sumLater: the sum of the population the last step bred from

  // Working storage of the fast generation step; it changes no result.
  PackedPopulation packedCurrent;
  PackedPopulation packedNext;
  DrawBuffer draws;            ///< draws computed ahead of `random`, which stays authoritative
  FitnessCache cache;          ///< fitness of chromosome values already scored
  IndexReduction parentIndex;  ///< draw modulo PopSize without division
  std::vector<std::uint32_t> pending;  ///< slots of offspring left to score, one spare
  InstructionSet instructions = InstructionSet::WIDEST;  ///< the copies of the hot loops to run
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

/// Allocates all storage the run will use for valid parameters. The individuals' storage is
/// reserved, and only written once a population is kept in that form.
RunState createRun(const RunParameters& parameters);

/// Makes `run` what createRun(parameters) gives, keeping its storage when it has the sizes
/// `parameters` need (else allocating anew): a driver of many runs pays no allocation, and
/// no zeroing, per run. The fitness cache keeps the values it holds, which are the same bits.
void reuseRun(RunState& run, const RunParameters& parameters);

/// Seeds the generator, fills and scores the initial population, computes its statistics.
void startRun(RunState& run);

/// startRun leaving the population packed.
void startRunPacked(RunState& run);

/// startRun one draw and one evaluation at a time through the engine's plain operators: the
/// reference the fast start is checked against.
void startRunPlain(RunState& run);

/// Breeds one generation into the next population, swaps the two, updates the statistics.
void breedGeneration(RunState& run);

/// breedGeneration leaving the population packed.
void breedGenerationPacked(RunState& run);

/// breedGeneration one draw at a time through the engine's plain operators: the reference
/// the fast step is checked against. Both leave the same state.
void breedGenerationPlain(RunState& run);

/// Sets `statistics.sum` and `favg` of the packed current population.
void completeSum(RunState& run);

/// Packs the current population, which then lives in `packedCurrent`.
void packPopulation(RunState& run);

/// Writes a packed current population back into `current`.
void unpackPopulation(RunState& run);

/// The current population's best individual, in either form.
Individual bestIndividual(const RunState& run);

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
/// final line and record twice. Stops early and returns false when an output fails. Leaves
/// the population packed.
bool executeRun(RunState& run, RunOutput output);

}  // namespace sga
