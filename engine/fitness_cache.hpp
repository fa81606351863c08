#pragma once

#include <cstdint>
#include <vector>

namespace sga {

/// Fitness depends only on the chromosome's 24-bit value, so a run remembers the fitness of
/// recently scored values. A hit returns the bits the objective computed for that value; the
/// results are the same as scoring every time. One per run, never shared between runs.
struct FitnessCache {
  struct Entry {
    double fitness = 0.0;
    std::uint32_t value = EMPTY;  ///< the chromosome value scored, or EMPTY
  };
  static constexpr std::uint32_t EMPTY = 0xFFFFFFFFu;

  std::vector<Entry> entries;  ///< a power of two of them, each value in one place
  std::uint32_t shift = 32;    ///< 32 - log2(entries.size())
};

/// Entries a run with `popSize` individuals uses: 64 per individual, within fixed bounds.
std::size_t fitnessCacheEntries(std::int32_t popSize);

/// An empty cache sized for `popSize`; its only allocation.
FitnessCache makeFitnessCache(std::int32_t popSize);

/// Where `value` is kept: the top bits of a multiplicative hash.
inline std::size_t cacheSlot(const FitnessCache& cache, std::uint32_t value) {
  return (value * 2654435769u) >> cache.shift;
}

/// Scores `value` with the objective and remembers it.
double scoreValue(FitnessCache& cache, std::uint32_t value);

/// The fitness of the chromosome with binary value `value`, from the cache or scored now.
inline double cachedFitness(FitnessCache& cache, std::uint32_t value) {
  const FitnessCache::Entry& entry = cache.entries[cacheSlot(cache, value)];
  return entry.value == value ? entry.fitness : scoreValue(cache, value);
}

}  // namespace sga
