#pragma once

#include "run/driver.hpp"

namespace sga {

/// Seeds the generator and fills `run.packedCurrent` with the initial population, taking the
/// same draws as the plain start and giving the same values and fitness; sets the statistics.
void initPackedPopulation(RunState& run);

/// Breeds the next generation from the packed current population into the packed next one
/// (the elite in slot 0, then offspring pair by pair) and makes it current, taking the same
/// draws in the same order as the plain operators and giving the same values and fitness;
/// leaves the last pair in `run.offspring`, the generator state in `run.random` and the new
/// population's statistics, as the plain step does.
void breedPackedGeneration(RunState& run);

/// What the reports of one generation read: its statistics and its best individual's value.
struct GenerationSummary {
  Statistics statistics;
  std::uint32_t bestValue = 0;
};

/// Populations up to this size breed one pair a generation.
inline constexpr std::int32_t TINY_POPULATION = 3;

/// Whether breedTinyGenerations takes its own path for `run`: a packed population of at most
/// TINY_POPULATION, its sum in every step, a cache that does not rest.
bool breedsTiny(const RunState& run);

/// Called with the summaries of generations bred, in order.
struct GenerationReporter {
  void (*report)(void* context, const GenerationSummary* summaries, std::size_t count) = nullptr;
  void* context = nullptr;
};

/// Breeds `count` (at least 1) generations as `count` calls of breedPackedGeneration do, and
/// puts each generation's statistics and best value into `summaries`, handing them all to
/// `reporter` too. The population, the draws and the generator stay in local form from one
/// generation to the next; only the last generation's dropped offspring is scored, since only
/// the offspring pair left shows it.
void breedTinyGenerations(RunState& run, std::size_t count, GenerationSummary* summaries,
                          GenerationReporter reporter = {});

}  // namespace sga
