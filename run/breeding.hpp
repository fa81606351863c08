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

}  // namespace sga
