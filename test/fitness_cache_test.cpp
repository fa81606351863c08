/*
 * Checks that a fitness looked up through the cache has the same bits as the one evaluate stores,
 * even when many values compete for few entries, and that the number of entries follows the
 * population size between a lower and an upper bound.
 */
#include "engine/fitness_cache.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <random>

#include "engine/chromosome.hpp"

using namespace sga;

namespace {

Individual individualOf(std::uint32_t value) {
  Individual individual;
  for (std::size_t j = 0; j < GENE_COUNT; ++j) {
    individual.genes[j] = static_cast<std::int32_t>((value >> j) & 1u);
  }
  return individual;
}

TEST(FitnessCache, GivesTheBitsEvaluateStoresAlsoAfterCollisions) {
  // The smallest cache and values drawn from 20000: slots are shared and entries
  // are replaced all the time, and values come back after being replaced.
  FitnessCache cache = makeFitnessCache(2);
  ASSERT_EQ(cache.entries.size(), fitnessCacheEntries(2));
  std::mt19937 generator(3);
  std::uniform_int_distribution<std::uint32_t> pick(0, 20000);
  for (int i = 0; i < 100000; ++i) {
    // Value 0 comes first, to meet a cache nothing has been stored in, and again fourth. Later
    // products stay below 2^32, and the odd factor keeps the 20001 picks distinct, far more than
    // the 4096 entries.
    const std::uint32_t value =
        i < 4 ? std::array{0u, 16777215u, 1u << 23, 0u}[i] : pick(generator) * 4099u % 16777216u;
    Individual individual = individualOf(value);
    evaluate(individual);
    ASSERT_EQ(std::bit_cast<std::uint64_t>(cachedFitness(cache, value)),
              std::bit_cast<std::uint64_t>(individual.fitness))
        << value;
  }
}

TEST(FitnessCache, SizeGrowsWithThePopulationWithinBounds) {
  EXPECT_EQ(fitnessCacheEntries(2), 4096u);
  EXPECT_EQ(fitnessCacheEntries(100), 8192u);
  EXPECT_EQ(fitnessCacheEntries(1000), 65536u);
  EXPECT_EQ(fitnessCacheEntries(2147483647), 65536u);
}

}  // namespace
