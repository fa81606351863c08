#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/chromosome.hpp"
#include "engine/random_source.hpp"

namespace sga {

/// The individuals of one generation, indexed 0 to size - 1.
using Population = std::vector<Individual>;
/// The two offspring of a pair: offspring 1 at index 0, offspring 2 at index 1.
using OffspringPair = std::array<Individual, 2>;

/// Summary of the current population.
struct Statistics {
  double fbest = 0.0;  ///< highest fitness
  double favg = 0.0;   ///< mean fitness
  double sum = 0.0;    ///< sum of all fitness values, in index order
  int bestIndex = 0;   ///< index holding fbest; the highest such index on ties
};

/// Seeds `random` and fills `current` at random, then scores it. Each individual takes
/// 24 gene draws and one more that sets its twelve most significant genes all to 1 (even)
/// or all to 0 (odd).
void initPopulation(Population& current, RandomSource& random, std::uint32_t seed);

/// Copies genes and fitness of `source` into `destination`.
inline void copyIndividual(Individual& destination, const Individual& source) {
  destination = source;
}

/// The statistics of `population`, which must not be empty.
Statistics computeStatistics(const Population& population);

}  // namespace sga
