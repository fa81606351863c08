#pragma once

#include <cstdint>

namespace sga {

/// The run's pseudo-random generator: a 32-bit linear congruential state.
struct RandomSource {
  std::uint32_t state = 0;
};

/// Sets the state to `seed`; called once per run before the first draw.
inline void seedRandom(RandomSource& random, std::uint32_t seed) {
  random.state = seed;
}

/// Advances the state and returns a draw from 0 to 32767.
inline int nextDraw(RandomSource& random) {
  random.state = random.state * 214013u + 2531011u;
  return static_cast<int>((random.state >> 16) & 0x7FFFu);
}

/// One draw reduced to a percent test: true when the draw modulo 100 is below `percent`.
inline bool percentTest(RandomSource& random, int percent) {
  return nextDraw(random) % 100 < percent;
}

/// One draw reduced to a coin: true when the draw is odd.
inline bool oddDraw(RandomSource& random) {
  return (nextDraw(random) & 1) != 0;
}

/// One draw reduced to an index in [0, n) for n >= 1.
inline int drawIndex(RandomSource& random, int n) {
  return nextDraw(random) % n;
}

}  // namespace sga
