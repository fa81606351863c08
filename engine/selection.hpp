#pragma once

#include "engine/population.hpp"
#include "engine/random_source.hpp"

namespace sga {

/// The two parents of one pair: different indices into the current population.
struct Parents {
  int first = 0;
  int second = 0;
};

/// Index of the winner of a tournament of max(size, 1) draws with replacement; a challenger
/// wins only with strictly greater fitness.
int tournament(const Population& population, RandomSource& random, int size);

/// Two tournaments of `size`; the second is rerun until its winner differs from the first.
/// The population must hold at least two individuals.
Parents selectParents(const Population& population, RandomSource& random, int size);

}  // namespace sga
