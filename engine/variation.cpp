/*
 * Recombines and flips genes held as 0 or 1, taking its randomness from the generator passed in.
 */
#include "engine/variation.hpp"

#include <algorithm>

namespace sga {

void uniformCrossover(const Genes& parent1, const Genes& parent2, Genes& offspring1,
                      Genes& offspring2, RandomSource& random) {
  for (int j = 0; j < GENE_COUNT; ++j) {
    // The two choices are independent, so both offspring may inherit the same parent's gene.
    offspring1[j] = oddDraw(random) ? parent1[j] : parent2[j];
    offspring2[j] = oddDraw(random) ? parent1[j] : parent2[j];
  }
}

void twoPointCrossover(const Genes& parent1, const Genes& parent2, Genes& offspring1,
                       Genes& offspring2, RandomSource& random) {
  const int cut1 = drawIndex(random, GENE_COUNT);
  int cut2 = drawIndex(random, GENE_COUNT);
  // Equal cuts would exchange nothing; only the second is redrawn.
  while (cut2 == cut1) {
    cut2 = drawIndex(random, GENE_COUNT);
  }
  const int a = std::min(cut1, cut2);
  const int b = std::max(cut1, cut2);
  for (int j = 0; j < GENE_COUNT; ++j) {
    // Cuts 5 and 2 exchange genes 2, 3 and 4. As b is at most GENE_COUNT - 1, the last gene is
    // never exchanged.
    const bool exchanged = j >= a && j < b;
    offspring1[j] = exchanged ? parent2[j] : parent1[j];
    offspring2[j] = exchanged ? parent1[j] : parent2[j];
  }
}

void mutate(Genes& genes, RandomSource& random, int pmut) {
  for (std::int32_t& gene : genes) {
    if (percentTest(random, pmut)) {
      gene = 1 - gene;
    }
  }
}

}  // namespace sga
