/*
 * Hashes a stream key and a counter into 64 bits, folding in one part per round of a bijective
 * mixer and keeping no state.
 */
#include "lab/tune/counter_random.hpp"

namespace sga::lab::tune {

namespace {

/// SplitMix64's finaliser: a bijection of 64 bits with full avalanche.
std::uint64_t mix(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

}  // namespace

std::uint64_t drawBits(const StreamKey& key, std::uint32_t counter) {
  constexpr std::uint64_t GOLDEN = 0x9e3779b97f4a7c15ULL;
  std::uint64_t h = mix(key.seed + GOLDEN);
  h = mix(h ^ (static_cast<std::uint64_t>(key.purpose) << 32 | key.iteration));
  h = mix(h ^ (key.index + GOLDEN));
  return mix(h ^ (std::uint64_t{counter} * GOLDEN + 1));
}

double drawUniform(const StreamKey& key, std::uint32_t counter) {
  // Keeping the top 53 bits, as many as a double's significand holds, makes the result exact and
  // at most 1 - 2^-53.
  return static_cast<double>(drawBits(key, counter) >> 11) * 0x1.0p-53;
}

}  // namespace sga::lab::tune
