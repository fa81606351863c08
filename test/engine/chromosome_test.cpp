/*
 * Checks the path from genes to fitness: genes are read as a binary number, scaled to x between 0
 * and 50, and scored by the objective. Whole numbers are turned into genes by a helper, so the
 * expected x can be worked out directly from the number.
 */
#include "engine/chromosome.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace sga;

namespace {

Genes genesOf(std::uint32_t value) {
  Genes genes{};
  for (int j = 0; j < GENE_COUNT; ++j) {
    // Bit j goes to gene j, so 5 gives 1, 0, 1 and then zeros.
    genes[j] = static_cast<std::int32_t>((value >> j) & 1u);
  }
  return genes;
}

TEST(Chromosome, DecodesGeneZeroAsTheLeastSignificantDigit) {
  struct Case {
    std::uint32_t value;
    double x;
  };
  const double step = 50.0 / 16777215.0;
  for (const Case c : {Case{0, 0.0}, Case{1, step}, Case{5, 5 / 16777215.0 * 50.0},
                       Case{1u << 23, 8388608 / 16777215.0 * 50.0}, Case{16777215, 50.0}}) {
    const Genes genes = genesOf(c.value);
    EXPECT_EQ(decodeValue(genes), static_cast<double>(c.value));
    EXPECT_EQ(decodeX(genes), c.x) << c.value;
  }
  EXPECT_GT(decodeX(genesOf(1u << 23)), 25.0);
}

TEST(Chromosome, ObjectiveAtTheEndsOfTheInterval) {
  Individual low{genesOf(0), -1.0};
  evaluate(low);
  EXPECT_EQ(low.fitness, 0.0);

  Individual high{genesOf(16777215), -1.0};
  evaluate(high);
  // The double nearest to pi is not pi, so the sines come out tiny instead of zero; the exact
  // comparison also fixes how the expression is computed.
  EXPECT_EQ(high.fitness, std::sin(50.0 * PI_LITERAL) + 10.0 * std::sin(PI_LITERAL));
  EXPECT_NE(high.fitness, 0.0);
  EXPECT_LT(std::abs(high.fitness), 1e-6);
  EXPECT_EQ(high.genes, genesOf(16777215));
}

TEST(Chromosome, GlobalMaximumLiesNearTheMiddleJustUnderEleven) {
  double best = -100.0;
  double bestX = 0.0;
  // Steps of 64 values are about 0.00019 apart in x, fine enough for the 0.1 tolerance below.
  for (std::uint32_t value = 0; value < (1u << 24); value += 64) {
    const double x = decodeX(genesOf(value));
    if (objective(x) > best) {
      best = objective(x);
      bestX = x;
    }
  }
  EXPECT_NEAR(bestX, 24.5, 0.1);
  EXPECT_GT(best, 10.9);
  EXPECT_LT(best, 11.0);
}

}  // namespace
