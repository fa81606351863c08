#pragma once

#include "engine/chromosome.hpp"
#include "engine/random_source.hpp"

namespace sga {

/// Each offspring gene comes from parent 1 on an odd draw, from parent 2 on an even one;
/// two draws per gene, offspring 1's first.
void uniformCrossover(const Genes& parent1, const Genes& parent2, Genes& offspring1,
                      Genes& offspring2, RandomSource& random);

/// Exchanges the segment [a, b) between two distinct cut points a < b drawn modulo 24.
void twoPointCrossover(const Genes& parent1, const Genes& parent2, Genes& offspring1,
                       Genes& offspring2, RandomSource& random);

/// Flips each gene whose draw passes the percent test against `pmut`; always 24 draws.
void mutate(Genes& genes, RandomSource& random, int pmut);

}  // namespace sga
