#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/population.hpp"
#include "run/driver.hpp"
#include "run/parameters.hpp"

namespace sga::lab::trace {

/// The generations a trace writes, 0 being the initial population; both ends included.
struct GenerationRange {
  std::int64_t first = 0;
  std::int64_t last = INT64_MAX;
};

/// Largest number of items a trace may hold: each individual written counts one, and so does
/// each entrant of the tournaments that choose the parents (redrawn tournaments not counted).
inline constexpr std::int64_t MAX_TRACE_ITEMS = 2'000'000;

/// One tournament: the drawn indices in draw order and the index that won.
struct TournamentTrace {
  int parent = 1;  ///< 1 for parent 1; 2 for parent 2, the last such one being accepted
  std::vector<int> entrants;
  int winner = 0;
};

/// How a pair's offspring got their genes before mutation.
enum class Recombination { None, Uniform, TwoPoint };

/// Everything that happened to make one pair of offspring.
struct PairTrace {
  std::vector<TournamentTrace> tournaments;  ///< in draw order
  int parent1 = 0;                           ///< index into the previous generation
  int parent2 = 0;
  int crossoverDraw = 0;  ///< the crossover decision's draw modulo 100
  Recombination recombination = Recombination::None;
  /// Uniform: bit j set when offspring k's gene j is parent 1's.
  std::array<std::uint32_t, 2> fromParent1{};
  std::vector<int> cuts;  ///< two-point: every cut point drawn, redraws included
  int segmentBegin = 0;   ///< two-point: genes [segmentBegin, segmentEnd) exchanged
  int segmentEnd = 0;
  std::array<std::uint32_t, 2> mutated{};  ///< bit j set when offspring k's gene j flipped
  int slot1 = 0;                           ///< offspring 1's slot in the new generation
  int slot2 = -1;                          ///< offspring 2's slot, -1 when it was dropped
};

/// One generation as the trace records it.
struct GenerationTrace {
  std::int64_t generation = 0;  ///< 0 for the initial population
  std::int64_t evaluations = 0;
  int eliteFrom = -1;  ///< slot 0's index in the previous generation; -1 for generation 0
  std::vector<PairTrace> pairs;
  const Population* population = nullptr;  ///< the generation's individuals
  Statistics statistics;
};

/// Breeds one generation exactly as breedGenerationPlain does, through the same engine
/// operators and the same draws, and records in `trace` what each step drew and did;
/// `trace.generation` counts on by one and `trace.population` is the new generation.
void breedGenerationTraced(RunState& run, GenerationTrace& trace);

/// Number of generations written for `range` over a run of `generations` generations.
std::int64_t generationsWritten(std::int64_t generations, GenerationRange range);

/// Items (see MAX_TRACE_ITEMS) the trace of `range` holds for these parameters.
std::int64_t traceItems(const RunParameters& parameters, GenerationRange range);

/// The first line of a trace: the parameters, the run's generation count and the range.
std::string traceHeaderLine(const RunParameters& parameters, GenerationRange range);

/// One generation as a JSON line ending in a line feed.
std::string traceGenerationLine(const GenerationTrace& trace);

/// Runs `parameters` (valid, as refusalReason and storageRefusal accept them) and hands
/// `write` the header and then one line per generation of `range`; stops after the range.
void traceRun(const RunParameters& parameters, GenerationRange range,
              const std::function<void(const std::string&)>& write);

}  // namespace sga::lab::trace
