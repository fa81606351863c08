#include "engine/fitness_cache.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <random>
#include <vector>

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
  FitnessCache cache = makeFitnessCache(2, 0);
  ASSERT_EQ(cache.entries, fitnessCacheEntries(2, 0));
  ASSERT_EQ(cache.entries, 4096u);
  std::mt19937 generator(3);
  std::uniform_int_distribution<std::uint32_t> pick(0, 20000);
  for (int i = 0; i < 100000; ++i) {
    const std::uint32_t value =
        i < 4 ? std::array{0u, 16777215u, 1u << 23, 0u}[i] : pick(generator) * 4099u % 16777216u;
    Individual individual = individualOf(value);
    evaluate(individual);
    ASSERT_EQ(std::bit_cast<std::uint64_t>(cachedFitness(cache, value)),
              std::bit_cast<std::uint64_t>(individual.fitness))
        << value;
  }
}

TEST(FitnessCache, SizeFollowsTheValuesARunCanScoreWithinBounds) {
  EXPECT_EQ(fitnessCacheEntries(2, 100), 4096u);
  EXPECT_EQ(fitnessCacheEntries(2, 20000), 4096u);
  EXPECT_EQ(fitnessCacheEntries(2, 100000), 16384u);  // a small population, a long run
  EXPECT_EQ(fitnessCacheEntries(2, 400000), 65536u);
  EXPECT_EQ(fitnessCacheEntries(10, 10000000), 65536u);
  EXPECT_EQ(fitnessCacheEntries(100, 10000000), 131072u);
  EXPECT_EQ(fitnessCacheEntries(100, 10000), 32768u);
  EXPECT_EQ(fitnessCacheEntries(100, -5), 4096u);
  EXPECT_EQ(fitnessCacheEntries(1000, 10000000), 1u << 20);
  EXPECT_EQ(fitnessCacheEntries(1000000, 1), 1u << 20);
  EXPECT_EQ(fitnessCacheEntries(2147483647, 2147483647), 1u << 20);
}

TEST(FitnessCache, EveryBucketAndTagPairStandsForOneValue) {
  // The bucket and the tag together must tell every 24-bit value apart, at every size.
  for (const std::int32_t evals : {0, 100000, 10000000}) {
    const FitnessCache cache = makeFitnessCache(2, evals);
    std::vector<bool> seen(std::size_t{1} << 24);
    for (std::uint32_t value = 0; value < (1u << 24); ++value) {
      const std::size_t slot = cacheBucket(cache, value);
      const std::uint16_t tag = cacheTag(value);
      ASSERT_LT(slot, cache.bucketCount);
      ASSERT_NE(tag & 0x8000u, 0u);  // never the empty slot's 0
      const std::size_t key = (slot << cache.shift) | (tag & ((1u << cache.shift) - 1u));
      ASSERT_FALSE(seen[key]) << value;
      seen[key] = true;
    }
  }
}

TEST(FitnessCache, BatchesGiveTheBitsAndCountTheMisses) {
  // Batches of the pair loop's sizes: values repeated within a batch and between batches,
  // nine values of one bucket (more than its ways: each evicts another in turn), an empty
  // way's tag and value 0.
  FitnessCache cache = makeFitnessCache(2, 0);
  constexpr std::uint32_t INVERSE = [] {
    std::uint32_t x = 2654435769u;  // the key's multiplier, odd: Newton's steps invert it
    for (int step = 0; step < 5; ++step) {
      x *= 2u - 2654435769u * x;
    }
    return x;
  }();
  const auto valueOfKey = [&](std::uint32_t key) { return (key * INVERSE) & 0xFFFFFFu; };
  std::vector<std::uint32_t> values;
  for (std::uint32_t k = 0; k < 700; ++k) {
    values.push_back(k % 3 == 0 ? 0u : (k * 2654435769u) & 0xFFFFFFu);
    values.push_back(valueOfKey((7u << cache.shift) | (k % 9)));
    ASSERT_EQ(cacheBucket(cache, values.back()), 7u);
  }
  std::vector<double> fitness(values.size());
  std::size_t misses = cachedFitnessOf(cache, values.data(), fitness.data(), values.size());
  for (std::size_t k = 0; k < values.size(); ++k) {
    ASSERT_EQ(std::bit_cast<std::uint64_t>(fitness[k]),
              std::bit_cast<std::uint64_t>(fitnessOfValue(values[k])))
        << k;
  }
  EXPECT_GT(misses, 0u);
  EXPECT_LT(misses, values.size());
  // Distinct values in distinct buckets: all missing, then all found.
  FitnessCache fresh = makeFitnessCache(2, 0);
  std::vector<std::uint32_t> distinct;
  for (std::uint32_t slot = 0; slot < 300; ++slot) {
    distinct.push_back(valueOfKey((slot << fresh.shift) | (slot % 5)));
  }
  std::vector<double> first(distinct.size());
  std::vector<double> again(distinct.size());
  std::vector<std::size_t> slots;
  for (const std::uint32_t value : distinct) {
    slots.push_back(cacheBucket(fresh, value));
  }
  std::sort(slots.begin(), slots.end());
  ASSERT_EQ(std::unique(slots.begin(), slots.end()), slots.end());
  EXPECT_EQ(cachedFitnessOf(fresh, distinct.data(), first.data(), distinct.size()),
            distinct.size());
  EXPECT_EQ(cachedFitnessOf(fresh, distinct.data(), again.data(), distinct.size()), 0u);
  for (std::size_t k = 0; k < distinct.size(); ++k) {
    ASSERT_EQ(std::bit_cast<std::uint64_t>(first[k]), std::bit_cast<std::uint64_t>(again[k]));
    ASSERT_EQ(std::bit_cast<std::uint64_t>(again[k]),
              std::bit_cast<std::uint64_t>(fitnessOfValue(distinct[k])));
  }
}

TEST(FitnessCache, EveryCopyOfTheLookupsGivesTheSameBitsAndMisses) {
  // The pair loop's batches through every copy the processor can run: listed slots in any
  // order, batches of 1 to 256, values that come back, share a bucket or are new.
  std::vector<std::uint32_t> values(5000);
  std::mt19937 generator(11);
  for (std::uint32_t& value : values) {
    value = std::uniform_int_distribution<std::uint32_t>(0, 2999)(generator) * 5557u & 0xFFFFFFu;
  }
  std::vector<std::uint32_t> slots(values.size());
  for (std::size_t k = 0; k < slots.size(); ++k) {
    slots[k] = static_cast<std::uint32_t>((k * 1237u) % slots.size());
  }
  std::vector<std::size_t> firstMisses;
  for (const InstructionSet instructions :
       {InstructionSet::BASELINE, InstructionSet::AVX2, InstructionSet::AVX512}) {
    if (!supports(instructions)) {
      continue;
    }
    FitnessCache cache = makeFitnessCache(2, 0);
    std::vector<double> fitness(values.size());
    std::vector<std::size_t> misses;
    for (std::size_t start = 0, size = 1; start < slots.size();
         start += size, size = size * 37 % CACHE_BATCH + 1) {
      const std::size_t count = std::min(size, slots.size() - start);
      misses.push_back(cachedFitnessOfSlots(cache, values.data(), fitness.data(),
                                            slots.data() + start, count, true, instructions));
    }
    for (std::size_t k = 0; k < values.size(); ++k) {
      ASSERT_EQ(std::bit_cast<std::uint64_t>(fitness[k]),
                std::bit_cast<std::uint64_t>(fitnessOfValue(values[k])))
          << k;
    }
    if (firstMisses.empty()) {
      firstMisses = misses;
    } else {
      EXPECT_EQ(misses, firstMisses);
    }
  }
}

}  // namespace
