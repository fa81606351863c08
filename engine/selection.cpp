/*
 * Picks parents by tournament, working on indices into the population. Draws are made in sequence
 * from the shared generator, so their order affects everything drawn afterwards.
 */
#include "engine/selection.hpp"

namespace sga {

int tournament(const Population& population, RandomSource& random, int size) {
  const int n = static_cast<int>(population.size());
  int winner = drawIndex(random, n);
  for (int round = 1; round < size; ++round) {
    const int challenger = drawIndex(random, n);
    if (population[winner].fitness < population[challenger].fitness) {
      winner = challenger;
    }
  }
  return winner;
}

Parents selectParents(const Population& population, RandomSource& random, int size) {
  Parents parents;
  parents.first = tournament(population, random, size);
  do {
    // Each rerun spends another full tournament of draws, so the number used per pair varies.
    parents.second = tournament(population, random, size);
  } while (parents.second == parents.first);
  return parents;
}

}  // namespace sga
