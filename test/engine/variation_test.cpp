/*
 * Checks both crossovers and the mutation gene by gene against a second source with the same seed,
 * which supplies the draws that each operator should have used. Crossing all ones with all zeros
 * makes each offspring gene show which parent it came from. The final states are compared too,
 * since an operator that takes a different number of draws would shift everything drawn after it.
 */
#include "engine/variation.hpp"

#include <gtest/gtest.h>

using namespace sga;

namespace {

constexpr Genes zeros() {
  return Genes{};
}
Genes ones() {
  Genes genes;
  genes.fill(1);
  return genes;
}

RandomSource seeded(std::uint32_t seed) {
  RandomSource random;
  seedRandom(random, seed);
  return random;
}

TEST(UniformCrossover, OddDrawsTakeParentOneWithOffspringOneDrawingFirst) {
  for (std::uint32_t seed = 0; seed < 50; ++seed) {
    RandomSource random = seeded(seed);
    RandomSource reference = random;
    Genes child1;
    Genes child2;
    uniformCrossover(ones(), zeros(), child1, child2, random);
    for (int j = 0; j < GENE_COUNT; ++j) {
      // Parent 1 is all ones, so the gene equals the draw's parity. Each position takes two draws,
      // offspring 1 first, which makes 48 in all.
      EXPECT_EQ(child1[j], nextDraw(reference) % 2);
      EXPECT_EQ(child2[j], nextDraw(reference) % 2);
    }
    EXPECT_EQ(random.state, reference.state);
  }
}

TEST(TwoPointCrossover, ExchangesOneNonEmptyMiddleSegment) {
  bool sawWidest = false;
  for (std::uint32_t seed = 0; seed < 3000; ++seed) {
    RandomSource random = seeded(seed);
    Genes child1;
    Genes child2;
    twoPointCrossover(zeros(), ones(), child1, child2, random);

    // Offspring 1 is parent 1's zeros with parent 2's ones in [a, b); offspring 2 mirrors it.
    int a = 0;
    // The cuts are recovered from the offspring itself: ones at genes 3 to 6 only give a = 3 and b
    // = 7.
    while (a < GENE_COUNT && child1[a] == 0) {
      ++a;
    }
    int b = a;
    while (b < GENE_COUNT && child1[b] == 1) {
      ++b;
    }
    ASSERT_LT(a, b) << seed;
    // The larger cut is at most 23 and the segment ends before it, so gene 23 is not exchanged.
    ASSERT_LT(b, GENE_COUNT) << seed;
    for (int j = b; j < GENE_COUNT; ++j) {
      EXPECT_EQ(child1[j], 0) << seed;
    }
    for (int j = 0; j < GENE_COUNT; ++j) {
      EXPECT_EQ(child2[j], 1 - child1[j]);
    }

    // The cut points are the first two different draws modulo 24.
    RandomSource reference = seeded(seed);
    const int cut1 = nextDraw(reference) % 24;
    int cut2 = nextDraw(reference) % 24;
    // Only the second cut is drawn again when both are equal; this keeps the segment from being
    // empty.
    while (cut2 == cut1) {
      cut2 = nextDraw(reference) % 24;
    }
    EXPECT_EQ(a, std::min(cut1, cut2));
    EXPECT_EQ(b, std::max(cut1, cut2));
    EXPECT_EQ(random.state, reference.state);
    // Cuts 0 and 23 give the longest possible segment, genes 0 to 22; at least one seed has to
    // reach it.
    sawWidest = sawWidest || (a == 0 && b == 23);
  }
  EXPECT_TRUE(sawWidest);
}

TEST(Crossover, IdenticalParentsGiveIdenticalOffspring) {
  Genes parent = zeros();
  for (int j = 0; j < GENE_COUNT; j += 3) {
    parent[j] = 1;
  }
  // Both operators have the same signature, so one loop can call them through a pointer. With
  // equal parents the draws cannot affect the offspring.
  for (auto crossover : {uniformCrossover, twoPointCrossover}) {
    RandomSource random = seeded(77);
    Genes child1;
    Genes child2;
    crossover(parent, parent, child1, child2, random);
    EXPECT_EQ(child1, parent);
    EXPECT_EQ(child2, parent);
  }
}

TEST(Mutate, FlipsGenesThatPassThePercentTestAlwaysTakingTwentyFourDraws) {
  Genes pattern = zeros();
  for (int j = 0; j < GENE_COUNT; j += 2) {
    pattern[j] = 1;
  }
  // The remainder lies between 0 and 99, so -1 and 0 flip nothing, while 100 and 250 flip every
  // gene.
  for (const int pmut : {-1, 0, 5, 50, 99, 100, 250}) {
    RandomSource random = seeded(31);
    RandomSource reference = random;
    Genes genes = pattern;
    mutate(genes, random, pmut);
    for (int j = 0; j < GENE_COUNT; ++j) {
      const bool flipped = nextDraw(reference) % 100 < pmut;
      EXPECT_EQ(genes[j], flipped ? 1 - pattern[j] : pattern[j]) << pmut;
    }
    // The draws are used up even when no gene flips, so the state after a mutation does not depend
    // on the rate.
    EXPECT_EQ(random.state, reference.state);
    if (pmut <= 0) {
      EXPECT_EQ(genes, pattern);
    }
    if (pmut >= 100) {
      for (int j = 0; j < GENE_COUNT; ++j) {
        EXPECT_EQ(genes[j], 1 - pattern[j]);
      }
    }
  }
}

}  // namespace
