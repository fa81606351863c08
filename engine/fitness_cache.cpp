#include "engine/fitness_cache.hpp"

#include <algorithm>
#include <array>
#include <bit>

#include "engine/chromosome.hpp"
#include "engine/fitness_batch.hpp"

namespace sga {

namespace {
constexpr std::size_t MIN_ENTRIES = 4096;
constexpr std::size_t MAX_ENTRIES = std::size_t{1} << 20;
constexpr std::size_t PER_INDIVIDUAL = 1024;
/// A generation says how useful the cache is from this many lookups on; when it is not, the
/// cache rests for this many generations.
constexpr std::size_t MIN_LOOKUPS = 256;
constexpr std::int32_t RESTING_GENERATIONS = 15;
}  // namespace

std::size_t fitnessCacheEntries(std::int32_t popSize, std::int32_t evals) {
  // A run scores its initial population, then at least one generation and at most the budget
  // plus one generation of offspring; a small population, though, keeps coming back to few
  // values, and a table larger than that only leaves the nearest caches.
  const std::size_t size = static_cast<std::size_t>(std::max(popSize, 1));
  const std::size_t budget = static_cast<std::size_t>(std::max(evals, 0));
  const std::size_t scored = size + std::max(budget, size);
  const std::size_t wanted = std::min({2 * scored, PER_INDIVIDUAL * size, MAX_ENTRIES});
  return std::clamp(std::bit_ceil(wanted), MIN_ENTRIES, MAX_ENTRIES);
}

FitnessCache makeFitnessCache(std::int32_t popSize, std::int32_t evals) {
  FitnessCache cache;
  const std::size_t entries = fitnessCacheEntries(popSize, evals);
  cache.tags.resize(entries);
  cache.fitness.resize(entries);
  cache.shift = static_cast<std::uint32_t>(24 - std::countr_zero(entries));
  return cache;
}

double scoreValue(FitnessCache& cache, std::uint32_t value) {
  const double fitness = fitnessOfValue(value);
  const std::size_t slot = cacheSlot(cache, value);
  cache.tags[slot] = cacheTag(cache, value);
  cache.fitness[slot] = fitness;
  return fitness;
}

void noteMisses(FitnessCache& cache, std::size_t lookups, std::size_t misses) {
  if (lookups >= MIN_LOOKUPS && misses * 8 >= lookups * 7) {
    cache.resting = RESTING_GENERATIONS;
  }
}

std::size_t cachedFitnessOf(FitnessCache& cache, const std::uint32_t* values, double* fitness,
                            std::size_t count, InstructionSet instructions) {
  std::size_t missed = 0;
  constexpr std::size_t CHUNK = 64;
  std::array<std::uint32_t, CHUNK> missing;
  std::array<std::uint32_t, CHUNK> where;
  std::array<double, CHUNK> scored;
  for (std::size_t start = 0; start < count; start += CHUNK) {
    const std::size_t size = std::min(CHUNK, count - start);
    // Every value is listed, and the list moves on past the misses only: no branch.
    std::size_t misses = 0;
    for (std::size_t k = 0; k < size; ++k) {
      const std::uint32_t value = values[start + k];
      const std::size_t slot = cacheSlot(cache, value);
      const bool hit = cache.tags[slot] == cacheTag(cache, value);
      fitness[start + k] = hit ? cache.fitness[slot] : 0.0;
      missing[misses] = value;
      where[misses] = static_cast<std::uint32_t>(start + k);
      misses += hit ? 0 : 1;
    }
    missed += misses;
    fitnessOfValues(missing.data(), scored.data(), misses, instructions);
    for (std::size_t k = 0; k < misses; ++k) {
      const std::size_t slot = cacheSlot(cache, missing[k]);
      cache.tags[slot] = cacheTag(cache, missing[k]);
      cache.fitness[slot] = scored[k];
      fitness[where[k]] = scored[k];
    }
  }
  return missed;
}

}  // namespace sga
