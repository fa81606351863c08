#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "engine/cpu_features.hpp"
#include "engine/fitness_batch.hpp"

namespace sga {

/// Fitness depends only on the chromosome's 24-bit value, so a run remembers the fitness of
/// values already scored. A hit returns the bits the objective computed for that value; the
/// results are the same as scoring every time. One per run, never shared between runs.
///
/// The value is mixed by a multiplication modulo 2^24, which permutes the 24-bit values: the
/// top bits of the product choose the slot and the rest, kept as the slot's tag, tell which
/// value the slot holds. Tags and fitness are kept apart, so the tags, read for every lookup,
/// take little room.
struct FitnessCache {
  /// Frees the storage of the tags and fitness.
  struct Release {
    void operator()(void* storage) const noexcept { std::free(storage); }
  };
  /// Zeroed pages the system gives as they are first touched: no clearing, and an empty
  /// slot's fitness reads as 0.
  std::unique_ptr<void, Release> storage;
  std::uint16_t* tags = nullptr;  ///< per slot: 0 when empty, else the tag of its value
  double* fitness = nullptr;      ///< per slot, within `storage` like the tags
  std::size_t entries = 0;        ///< slots
  std::uint32_t shift = 24;       ///< 24 - log2(slots): the product's bits below the slot's
  std::int32_t resting = 0;       ///< generations left that score without the cache
};

/// After a generation that scored through the cache: when nearly every lookup missed, the
/// next generations score without it (the lookups would cost more than the few hits save),
/// until one of them looks again.
void noteMisses(FitnessCache& cache, std::size_t lookups, std::size_t misses);

/// Slots a run of `popSize` individuals and a budget of `evals` uses: about twice the values it
/// can score, a power of two within fixed bounds.
std::size_t fitnessCacheEntries(std::int32_t popSize, std::int32_t evals);

/// Bytes of the cache of a run of `popSize` individuals and a budget of `evals`.
std::size_t fitnessCacheBytes(std::int32_t popSize, std::int32_t evals);

/// An empty cache sized for the run; its only allocation.
FitnessCache makeFitnessCache(std::int32_t popSize, std::int32_t evals);

/// The permuted value: slot in the top bits, tag below.
inline std::uint32_t cacheKey(std::uint32_t value) {
  return (value * 2654435769u) & 0xFFFFFFu;
}

/// Where `value` is kept.
inline std::size_t cacheSlot(const FitnessCache& cache, std::uint32_t value) {
  return cacheKey(value) >> cache.shift;
}

/// The tag stored for `value` in its slot: the key's low fifteen bits, which hold every bit
/// below the slot's (there are at least 2^12 slots), marked as filled by the top bit.
inline std::uint16_t cacheTag(std::uint32_t value) {
  return static_cast<std::uint16_t>(cacheKey(value) | 0x8000u);
}

/// Scores `value` with the objective and remembers it.
double scoreValue(FitnessCache& cache, std::uint32_t value);

/// The fitness of the chromosome with binary value `value`, from the cache or scored now.
inline double cachedFitness(FitnessCache& cache, std::uint32_t value) {
  const std::size_t slot = cacheSlot(cache, value);
  return cache.tags[slot] == cacheTag(value) ? cache.fitness[slot] : scoreValue(cache, value);
}

/// Most values cachedFitnessAt takes at once.
inline constexpr std::size_t CACHE_BATCH = 256;

/// For k below `count` (at most CACHE_BATCH), fitness[slotOf(k)] = cachedFitness of
/// values[slotOf(k)], the misses scored together by fitnessOfValues; without `useCache` every
/// value is scored and none remembered. Returns the misses (all values without the cache).
template <typename SlotOf>
[[gnu::always_inline]] inline std::size_t cachedFitnessAt(FitnessCache& cache,
                                                          const std::uint32_t* values,
                                                          double* fitness, SlotOf slotOf,
                                                          std::size_t count, bool useCache,
                                                          InstructionSet instructions) {
  std::array<std::uint32_t, CACHE_BATCH> missing;
  std::array<std::uint32_t, CACHE_BATCH> where;
  std::array<double, CACHE_BATCH> scored;
  std::size_t misses = 0;
  if (useCache) {
    // Without a branch: every slot's fitness is written (a miss's is replaced below) and
    // every lookup listed by its place in the batch, the list moving on past the misses only.
    for (std::size_t k = 0; k < count; ++k) {
      const auto at = static_cast<std::uint32_t>(slotOf(k));
      const std::uint32_t value = values[at];
      const std::size_t slot = cacheSlot(cache, value);
      fitness[at] = cache.fitness[slot];
      where[misses] = static_cast<std::uint32_t>(k);
      misses += cache.tags[slot] != cacheTag(value) ? 1 : 0;
    }
    if (misses == 0) {
      return 0;  // the common case of a small population: no call to the batch at all
    }
    for (std::size_t k = 0; k < misses; ++k) {
      where[k] = static_cast<std::uint32_t>(slotOf(where[k]));
      missing[k] = values[where[k]];
    }
  } else {
    for (std::size_t k = 0; k < count; ++k) {
      where[k] = static_cast<std::uint32_t>(slotOf(k));
      missing[k] = values[where[k]];
    }
    misses = count;
  }
  fitnessOfValues(missing.data(), scored.data(), misses, instructions);
  for (std::size_t k = 0; k < misses; ++k) {
    fitness[where[k]] = scored[k];
    if (useCache) {
      const std::size_t slot = cacheSlot(cache, missing[k]);
      cache.tags[slot] = cacheTag(missing[k]);
      cache.fitness[slot] = scored[k];
    }
  }
  return misses;
}

/// cachedFitness of `count` values into `fitness`; the values the cache lacks are scored
/// together by fitnessOfValues. Returns how many it lacked.
std::size_t cachedFitnessOf(FitnessCache& cache, const std::uint32_t* values, double* fitness,
                            std::size_t count,
                            InstructionSet instructions = InstructionSet::WIDEST);

/// Asks for the cache lines of `value`'s slot ahead of its lookup.
inline void prefetchFitness(const FitnessCache& cache, std::uint32_t value) {
  const std::size_t slot = cacheSlot(cache, value);
  __builtin_prefetch(&cache.tags[slot]);
  __builtin_prefetch(&cache.fitness[slot]);
}

}  // namespace sga
