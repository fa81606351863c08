/*
 * Builds a run's scored starting generation from a seed and condenses a generation into its best,
 * sum and mean. Seeding comes first and the draws follow a fixed order, so a seed determines the
 * genes.
 */
#include "engine/population.hpp"

namespace sga {

void initPopulation(Population& current, RandomSource& random, std::uint32_t seed) {
  seedRandom(random, seed);
  for (Individual& individual : current) {
    for (std::int32_t& gene : individual.genes) {
      gene = percentTest(random, 50) ? 1 : 0;
    }
    // The upper twelve genes drawn above are overwritten here, yet their draws still count:
    // skipping them would shift all later draws.
    const std::int32_t block = oddDraw(random) ? 0 : 1;
    for (int j = GENE_COUNT / 2; j < GENE_COUNT; ++j) {
      individual.genes[j] = block;
    }
  }
  for (Individual& individual : current) {
    evaluate(individual);
  }
}

Statistics computeStatistics(const Population& population) {
  Statistics statistics;
  statistics.fbest = -10000.0;
  for (std::size_t i = 0; i < population.size(); ++i) {
    const double fitness = population[i].fitness;
    // Fitness 3, 5, 5 gives bestIndex 2.
    if (fitness >= statistics.fbest) {
      statistics.fbest = fitness;
      statistics.bestIndex = static_cast<int>(i);
    }
    statistics.sum += fitness;
  }
  statistics.favg = statistics.sum / static_cast<double>(population.size());
  return statistics;
}

}  // namespace sga
