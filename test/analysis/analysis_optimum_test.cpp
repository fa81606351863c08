#include "lab/analysis/stats/optimum.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace sga;
using namespace sga::lab::analysis;

namespace {

std::string printed(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.10f", value);
  return buffer;
}

/// The best chromosome by a plain scan: every value in turn, genes set bit by bit, scored
/// by the program's own evaluate; the first of equal fitness kept.
struct PlainScan {
  Individual best;
  std::uint32_t value = 0;
  std::vector<std::uint32_t> samePrinted;
};

PlainScan plainScan() {
  PlainScan scan;
  scan.best.fitness = -1e300;
  std::vector<double> fitness(CHROMOSOME_COUNT);
  Individual individual;
  for (std::uint32_t value = 0; value < CHROMOSOME_COUNT; ++value) {
    for (int j = 0; j < GENE_COUNT; ++j) {
      individual.genes[static_cast<std::size_t>(j)] = (value >> j) & 1U ? 1 : 0;
    }
    evaluate(individual);
    fitness[value] = individual.fitness;
    if (individual.fitness > scan.best.fitness) {
      scan.best = individual;
      scan.value = value;
    }
  }
  const std::string best = printed(scan.best.fitness);
  for (std::uint32_t value = 0; value < CHROMOSOME_COUNT; ++value) {
    // Printing alike means lying within 1e-10; only those few need formatting.
    if (fitness[value] > scan.best.fitness - 1e-9 && printed(fitness[value]) == best) {
      scan.samePrinted.push_back(value);
    }
  }
  return scan;
}

TEST(Optimum, ParallelSearchEqualsPlainScanForAnyThreadCount) {
  const PlainScan scan = plainScan();
  // The maximum lies near x = 24.5 with a value just under 11.
  EXPECT_GT(scan.best.fitness, 10.99);
  EXPECT_LT(scan.best.fitness, 11.0);
  for (const unsigned threads : {1U, 7U, 0U}) {
    const Optimum optimum = findOptimum(threads);
    EXPECT_EQ(optimum.fitness, scan.best.fitness) << threads << " threads";
    EXPECT_EQ(optimum.value, scan.value) << threads << " threads";
    EXPECT_EQ(optimum.genes, scan.best.genes) << threads << " threads";
    EXPECT_EQ(optimum.x, decodeX(scan.best.genes)) << threads << " threads";
    EXPECT_EQ(optimum.samePrinted, scan.samePrinted) << threads << " threads";
  }
}

TEST(Optimum, GenesOfValueReadBackAsTheValue) {
  for (const std::uint32_t value : {0U, 1U, 2U, 8388608U, 8221504U, CHROMOSOME_COUNT - 1}) {
    EXPECT_EQ(decodeValue(genesOfValue(value)), static_cast<double>(value)) << value;
  }
  EXPECT_EQ(genesOfValue(1)[0], 1);
  EXPECT_EQ(genesOfValue(8388608)[23], 1);
}

}  // namespace
