#pragma once

// The tuner's random numbers: each draw is a pure function of (tuner seed, purpose,
// iteration, index, counter), so no draw depends on the order in which others were made,
// on threads, or on a restart.

#include <cstdint>

namespace sga::lab::tune {

/// What a stream of draws is for; each purpose has streams of its own.
enum class Purpose : std::uint32_t {
  Sample = 1,        ///< new configurations: index = slot in the iteration
  TrainingSeed = 2,  ///< training seeds: index = position in the seed sequence
  TestSeed = 3,      ///< held-out seeds: index = position
  Fill = 4,          ///< uniform draws of a slot whose model draws all repeat: index = slot
};

/// The key of one stream.
struct StreamKey {
  std::uint64_t seed = 0;
  Purpose purpose = Purpose::Sample;
  std::uint32_t iteration = 0;
  std::uint64_t index = 0;
};

/// Draw number `counter` of the stream: 64 well-mixed bits.
std::uint64_t drawBits(const StreamKey& key, std::uint32_t counter);
/// The same as a double in [0, 1) with 53 random bits.
double drawUniform(const StreamKey& key, std::uint32_t counter);

}  // namespace sga::lab::tune
