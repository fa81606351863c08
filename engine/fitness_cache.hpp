#pragma once

#include <emmintrin.h>

#include <array>
#include <bit>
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
/// top bits of the product choose a bucket and the low fifteen, kept as the tag, tell which
/// value a way of the bucket holds. A bucket is one cache line: the tags of its six ways, read
/// together by one vector comparison, and their fitness, so a lookup touches one line.
struct alignas(64) CacheBucket {
  static constexpr std::uint16_t WAYS = 6;
  /// Per way: 0 when empty, else the tag with its top bit set; then the way the next miss
  /// replaces (in turn) and a 0, neither of which a tag can equal.
  std::array<std::uint16_t, 8> tags;
  std::array<double, WAYS> fitness;
};
static_assert(sizeof(CacheBucket) == 64);

struct FitnessCache {
  /// Frees the storage of the buckets.
  struct Release {
    void operator()(void* storage) const noexcept { std::free(storage); }
  };
  /// Zeroed pages the system gives as they are first touched: no clearing.
  std::unique_ptr<void, Release> storage;
  CacheBucket* buckets = nullptr;  ///< within `storage`, the first on a line's start
  std::size_t entries = 0;         ///< the fitnessCacheEntries it was made for
  std::size_t bucketCount = 0;     ///< a power of two
  std::uint32_t shift = 24;        ///< 24 - log2(buckets): the product's bits below the bucket's
  std::int32_t resting = 0;        ///< generations left that score without the cache
};

/// After a generation that scored through the cache: when nearly every lookup missed, the
/// next generations score without it (the lookups would cost more than the few hits save),
/// until one of them looks again.
void noteMisses(FitnessCache& cache, std::size_t lookups, std::size_t misses);

/// The size of the cache of a run of `popSize` individuals and a budget of `evals`, counted in
/// slots of a table of one value a slot: about twice the values the run can score, a power of
/// two within fixed bounds. A bucket of six ways stands for sixteen such slots: any of its ways
/// takes any of its values, so fewer values that come back were pushed out by one sharing
/// their place, and a long run misses no more often (of the lookups, compute-bound 7.03 %
/// against 7.00 %, two-point 6.6 % against 7.0 %) in 4 MB at most instead of 10.
std::size_t fitnessCacheEntries(std::int32_t popSize, std::int32_t evals);

/// Bytes of the cache of a run of `popSize` individuals and a budget of `evals`.
std::size_t fitnessCacheBytes(std::int32_t popSize, std::int32_t evals);

/// An empty cache sized for the run; its only allocation, zeroed pages the system gives as
/// they are first touched.
FitnessCache makeFitnessCache(std::int32_t popSize, std::int32_t evals);

/// The permuted value: bucket in the top bits, tag below.
inline std::uint32_t cacheKey(std::uint32_t value) {
  return (value * 2654435769u) & 0xFFFFFFu;
}

/// The bucket `value` is kept in.
inline std::size_t cacheBucket(const FitnessCache& cache, std::uint32_t value) {
  return cacheKey(value) >> cache.shift;
}

/// The tag stored for `value`: the key's low fifteen bits, which hold every bit below the
/// bucket's (there are at least 2^9 buckets), marked as filled by the top bit.
inline std::uint16_t cacheTag(std::uint32_t value) {
  return static_cast<std::uint16_t>(cacheKey(value) | 0x8000u);
}

/// Bits 2w and 2w + 1 set for each way w of `bucket` holding `tag`: one comparison of the
/// bucket's eight tag words.
inline std::uint32_t matchingWays(const CacheBucket& bucket, std::uint16_t tag) {
  const __m128i tags = _mm_load_si128(reinterpret_cast<const __m128i*>(bucket.tags.data()));
  const __m128i equal = _mm_cmpeq_epi16(tags, _mm_set1_epi16(static_cast<short>(tag)));
  return static_cast<std::uint32_t>(_mm_movemask_epi8(equal));
}

/// The fitness of the first way `matches` names, else of the last way (readable, no
/// fitness of the value): no branch.
inline double wayFitness(const CacheBucket& bucket, std::uint32_t matches) {
  return bucket.fitness[static_cast<std::size_t>(std::countr_zero(matches | 0x400u)) / 2];
}

/// Remembers `fitness` for `value` in the way its bucket replaces next.
inline void storeFitness(FitnessCache& cache, std::uint32_t value, double fitness) {
  CacheBucket& bucket = cache.buckets[cacheBucket(cache, value)];
  const std::uint16_t way = bucket.tags[CacheBucket::WAYS];
  bucket.tags[way] = cacheTag(value);
  bucket.fitness[way] = fitness;
  bucket.tags[CacheBucket::WAYS] =
      static_cast<std::uint16_t>(way + 1 == CacheBucket::WAYS ? 0 : way + 1);
}

/// Scores `value` with the objective and remembers it.
double scoreValue(FitnessCache& cache, std::uint32_t value);

/// The fitness of the chromosome with binary value `value`, from the cache or scored now.
inline double cachedFitness(FitnessCache& cache, std::uint32_t value) {
  const CacheBucket& bucket = cache.buckets[cacheBucket(cache, value)];
  const std::uint32_t matches = matchingWays(bucket, cacheTag(value));
  return matches != 0 ? wayFitness(bucket, matches) : scoreValue(cache, value);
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
      const CacheBucket& bucket = cache.buckets[cacheBucket(cache, value)];
      const std::uint32_t matches = matchingWays(bucket, cacheTag(value));
      fitness[at] = wayFitness(bucket, matches);
      where[misses] = static_cast<std::uint32_t>(k);
      misses += matches == 0 ? 1 : 0;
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
      storeFitness(cache, missing[k], scored[k]);
    }
  }
  return misses;
}

/// The lookups of cachedFitnessAt for `count` (at most CACHE_BATCH) slots listed in `slots`,
/// with AVX-512: writes fitness[slots[k]] for every k (a miss's is not the value's) and lists
/// the k that missed in `where`; returns how many. The keys, buckets and tags of sixteen
/// lookups are computed at once (the values gathered), then each bucket is compared alone.
std::size_t lookUpAvx512(const FitnessCache& cache, const std::uint32_t* values, double* fitness,
                         const std::uint32_t* slots, std::size_t count, std::uint32_t* where);
/// lookUpAvx512 with AVX2, eight at a time.
std::size_t lookUpAvx2(const FitnessCache& cache, const std::uint32_t* values, double* fitness,
                       const std::uint32_t* slots, std::size_t count, std::uint32_t* where);

/// cachedFitnessAt of the offspring in the slots `slots` lists.
[[gnu::always_inline]] inline std::size_t cachedFitnessOfSlots(
    FitnessCache& cache, const std::uint32_t* values, double* fitness, const std::uint32_t* slots,
    std::size_t count, bool useCache, InstructionSet instructions) {
  // A few lookups (a small population's generation) are cheaper one by one than a call.
  constexpr std::size_t VECTOR_FROM = 64;
  const InstructionSet set = resolve(instructions);
  if (!useCache || count < VECTOR_FROM || set == InstructionSet::BASELINE) {
    return cachedFitnessAt(
        cache, values, fitness, [slots](std::size_t k) { return slots[k]; }, count, useCache,
        instructions);
  }
  std::array<std::uint32_t, CACHE_BATCH> where;
  const std::size_t misses = set == InstructionSet::AVX512
                                 ? lookUpAvx512(cache, values, fitness, slots, count, where.data())
                                 : lookUpAvx2(cache, values, fitness, slots, count, where.data());
  if (misses == 0) {
    return 0;
  }
  std::array<std::uint32_t, CACHE_BATCH> missing;
  std::array<double, CACHE_BATCH> scored;
  for (std::size_t k = 0; k < misses; ++k) {
    where[k] = slots[where[k]];
    missing[k] = values[where[k]];
  }
  fitnessOfValues(missing.data(), scored.data(), misses, instructions);
  for (std::size_t k = 0; k < misses; ++k) {
    fitness[where[k]] = scored[k];
    storeFitness(cache, missing[k], scored[k]);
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
  __builtin_prefetch(&cache.buckets[cacheBucket(cache, value)]);
}

}  // namespace sga
