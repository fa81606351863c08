#include "engine/fitness_cache.hpp"

#include <algorithm>
#include <bit>

#include "engine/chromosome.hpp"

namespace sga {

namespace {
constexpr std::size_t MIN_ENTRIES = 4096;
constexpr std::size_t MAX_ENTRIES = std::size_t{1} << 16;
}  // namespace

std::size_t fitnessCacheEntries(std::int32_t popSize) {
  const std::size_t wanted = 64 * static_cast<std::size_t>(std::max(popSize, 1));
  return std::clamp(std::bit_ceil(std::min(wanted, MAX_ENTRIES)), MIN_ENTRIES, MAX_ENTRIES);
}

FitnessCache makeFitnessCache(std::int32_t popSize) {
  FitnessCache cache;
  const std::size_t entries = fitnessCacheEntries(popSize);
  cache.entries.resize(entries);
  cache.shift = static_cast<std::uint32_t>(32 - std::countr_zero(entries));
  return cache;
}

double scoreValue(FitnessCache& cache, std::uint32_t value) {
  const double fitness = fitnessOfValue(value);
  cache.entries[cacheSlot(cache, value)] = {fitness, value};
  return fitness;
}

}  // namespace sga
