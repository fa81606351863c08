#include "engine/fitness_cache.hpp"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <new>

#include "engine/chromosome.hpp"

namespace sga {

namespace {
constexpr std::size_t MIN_ENTRIES = 4096;
constexpr std::size_t MAX_ENTRIES = std::size_t{1} << 20;
// cacheTag keeps fifteen bits of the key: every bit below the slot's at any size.
static_assert(MIN_ENTRIES >= (std::size_t{1} << 9));
constexpr std::size_t PER_INDIVIDUAL = 1024;
/// 640 KB of tags and fitness, within a core's nearest large cache: a table this size costs
/// little more to look up than a smaller one, and a small population's wandering values fill
/// it in a long run; in a short one, clearing it and its first touches cost more than the
/// misses it saves, so it grows with the run, by one slot for RUN_PER_ENTRY values scored.
constexpr std::size_t NEAR_ENTRIES = std::size_t{1} << 16;
constexpr std::size_t RUN_PER_ENTRY = 8;
/// A generation says how useful the cache is from this many lookups on; when it is not, the
/// cache rests for this many generations.
constexpr std::size_t MIN_LOOKUPS = 256;
constexpr std::int32_t RESTING_GENERATIONS = 15;
}  // namespace

std::size_t fitnessCacheEntries(std::int32_t popSize, std::int32_t evals) {
  // A run scores its initial population, then at least one generation and at most the budget
  // plus one generation of offspring; a small population, though, keeps coming back to few
  // values, and a table larger than that and than the nearest large cache only leaves it.
  const std::size_t size = static_cast<std::size_t>(std::max(popSize, 1));
  const std::size_t budget = static_cast<std::size_t>(std::max(evals, 0));
  const std::size_t scored = size + std::max(budget, size);
  const std::size_t near = std::min(NEAR_ENTRIES, scored / RUN_PER_ENTRY);
  const std::size_t wanted =
      std::min({2 * scored, std::max(PER_INDIVIDUAL * size, near), MAX_ENTRIES});
  return std::clamp(std::bit_ceil(wanted), MIN_ENTRIES, MAX_ENTRIES);
}

namespace {
/// Slots of fitnessCacheEntries a bucket stands for.
constexpr std::size_t ENTRIES_PER_BUCKET = 16;
/// The fewest buckets: fifteen bits of tag hold everything below the bucket's bits.
constexpr std::size_t MIN_BUCKETS = 512;

std::size_t bucketsFor(std::size_t entries) {
  return std::max(entries / ENTRIES_PER_BUCKET, MIN_BUCKETS);
}
}  // namespace

std::size_t fitnessCacheBytes(std::int32_t popSize, std::int32_t evals) {
  return (bucketsFor(fitnessCacheEntries(popSize, evals)) + 1) * sizeof(CacheBucket);
}

FitnessCache makeFitnessCache(std::int32_t popSize, std::int32_t evals) {
  FitnessCache cache;
  cache.entries = fitnessCacheEntries(popSize, evals);
  const std::size_t buckets = bucketsFor(cache.entries);
  cache.bucketCount = buckets;
  // calloc of a large block maps fresh zero pages without writing them; one bucket more
  // leaves room to start the first on a line.
  cache.storage.reset(std::calloc(buckets + 1, sizeof(CacheBucket)));
  if (cache.storage == nullptr) {
    throw std::bad_alloc();
  }
  const auto address = reinterpret_cast<std::uintptr_t>(cache.storage.get());
  const std::uintptr_t line = alignof(CacheBucket);
  cache.buckets = reinterpret_cast<CacheBucket*>((address + line - 1) & ~(line - 1));
  cache.shift = static_cast<std::uint32_t>(24 - std::countr_zero(buckets));
  return cache;
}

double scoreValue(FitnessCache& cache, std::uint32_t value) {
  const double fitness = fitnessOfValue(value);
  storeFitness(cache, value, fitness);
  return fitness;
}

void noteMisses(FitnessCache& cache, std::size_t lookups, std::size_t misses) {
  if (lookups >= MIN_LOOKUPS && misses * 8 >= lookups * 7) {
    cache.resting = RESTING_GENERATIONS;
  }
}

/// The second half of a vector pass of lookups: each bucket, at its byte offset, asked for
/// again and then its eight tag words compared with the lookup's tag at once. The fitness of a
/// hit goes to its slot; the lookups that missed are listed in `where`; returns their count.
[[gnu::always_inline]] inline std::size_t compareBuckets(const FitnessCache& cache,
                                                         const std::uint32_t* offsets,
                                                         const std::uint32_t* tags, double* fitness,
                                                         const std::uint32_t* slots,
                                                         std::size_t count, std::uint32_t* where) {
  const auto* base = reinterpret_cast<const unsigned char*>(cache.buckets);
  // The lines asked for as the offspring were bred have often left the nearest cache since
  // (and never arrive for a page not yet touched): asked for again, a pass ahead.
  for (std::size_t k = 0; k < count; ++k) {
    __builtin_prefetch(base + offsets[k]);
  }
  std::size_t misses = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const auto& bucket = *reinterpret_cast<const CacheBucket*>(base + offsets[k]);
    const std::uint32_t matches = matchingWays(bucket, static_cast<std::uint16_t>(tags[k]));
    fitness[slots[k]] = wayFitness(bucket, matches);
    where[misses] = static_cast<std::uint32_t>(k);
    misses += matches == 0 ? 1 : 0;
  }
  return misses;
}

// GCC 12's AVX-512 headers start their results from a deliberately undefined register, which
// -Wuninitialized (or, optimised less, -Wmaybe-uninitialized) reports wherever they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

__attribute__((target("avx512f,avx512bw,avx512vl,avx2,bmi2"))) std::size_t lookUpAvx512(
    const FitnessCache& cache, const std::uint32_t* values, double* fitness,
    const std::uint32_t* slots, std::size_t count, std::uint32_t* where) {
  // First the byte offset of each lookup's bucket and its tag, sixteen at a time, ...
  alignas(64) std::array<std::uint32_t, CACHE_BATCH> offsets;
  alignas(64) std::array<std::uint32_t, CACHE_BATCH> tags;
  const __m512i multiplier = _mm512_set1_epi32(static_cast<int>(2654435769u));
  const __m512i low24 = _mm512_set1_epi32(0xFFFFFF);
  const __m512i filled = _mm512_set1_epi32(0x8000);
  const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(cache.shift));
  for (std::size_t k = 0; k < count; k += 16) {
    const auto active =
        static_cast<__mmask16>(count - k >= 16 ? 0xFFFFu : (1u << (count - k)) - 1u);
    const __m512i at = _mm512_maskz_loadu_epi32(active, slots + k);
    const __m512i value =
        _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), active, at, values, 4);
    const __m512i key = _mm512_and_si512(_mm512_mullo_epi32(value, multiplier), low24);
    _mm512_store_si512(&offsets[k], _mm512_slli_epi32(_mm512_srl_epi32(key, shift), 6));
    _mm512_store_si512(&tags[k], _mm512_or_si512(key, filled));
  }
  // ... then each bucket's eight tag words compared with its tag at once.
  return compareBuckets(cache, offsets.data(), tags.data(), fitness, slots, count, where);
}

#pragma GCC diagnostic pop

__attribute__((target("avx2,bmi2"))) std::size_t lookUpAvx2(
    const FitnessCache& cache, const std::uint32_t* values, double* fitness,
    const std::uint32_t* slots, std::size_t count, std::uint32_t* where) {
  // lookUpAvx512 eight at a time; the last few keys one by one.
  alignas(32) std::array<std::uint32_t, CACHE_BATCH> offsets;
  alignas(32) std::array<std::uint32_t, CACHE_BATCH> tags;
  const __m256i multiplier = _mm256_set1_epi32(static_cast<int>(2654435769u));
  const __m256i low24 = _mm256_set1_epi32(0xFFFFFF);
  const __m256i filled = _mm256_set1_epi32(0x8000);
  const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(cache.shift));
  std::size_t k = 0;
  for (; k + 8 <= count; k += 8) {
    const __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(slots + k));
    const __m256i value = _mm256_i32gather_epi32(reinterpret_cast<const int*>(values), at, 4);
    const __m256i key = _mm256_and_si256(_mm256_mullo_epi32(value, multiplier), low24);
    _mm256_store_si256(reinterpret_cast<__m256i*>(&offsets[k]),
                       _mm256_slli_epi32(_mm256_srl_epi32(key, shift), 6));
    _mm256_store_si256(reinterpret_cast<__m256i*>(&tags[k]), _mm256_or_si256(key, filled));
  }
  for (; k < count; ++k) {
    const std::uint32_t value = values[slots[k]];
    offsets[k] = static_cast<std::uint32_t>(cacheBucket(cache, value) * sizeof(CacheBucket));
    tags[k] = cacheTag(value);
  }
  return compareBuckets(cache, offsets.data(), tags.data(), fitness, slots, count, where);
}

std::size_t cachedFitnessOf(FitnessCache& cache, const std::uint32_t* values, double* fitness,
                            std::size_t count, InstructionSet instructions) {
  std::size_t misses = 0;
  for (std::size_t start = 0; start < count; start += CACHE_BATCH) {
    misses += cachedFitnessAt(
        cache, values, fitness, [start](std::size_t k) { return start + k; },
        std::min(CACHE_BATCH, count - start), true, instructions);
  }
  return misses;
}

}  // namespace sga
