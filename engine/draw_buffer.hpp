#pragma once

#include <array>
#include <cstdint>

#include "engine/random_source.hpp"

namespace sga {

/// Draws of the run's generator computed ahead in blocks. The state after k steps from s is
/// A_k * s + C_k modulo 2^32, so every draw of a block is computed on its own from the
/// block's starting state, without the step-by-step chain, and the block vectorises. The
/// draws come out in exactly the generator's order; only the moment they are computed moves.
struct DrawBuffer {
  /// Draws computed per refill; a request never asks for more than this.
  static constexpr int CAPACITY = 1024;

  std::array<std::uint16_t, CAPACITY> draws{};
  int position = 0;             ///< index of the next unread draw
  int end = 0;                  ///< draws computed so far
  std::uint32_t baseState = 0;  ///< generator state before draws[0]
  std::uint32_t endState = 0;   ///< generator state after draws[end - 1]
};

/// The generator state after the draws read so far: what a RandomSource that had made the
/// same draws one by one would hold.
std::uint32_t drawState(const DrawBuffer& buffer);

/// Makes the next draws those that follow `state`; keeps the draws already computed when they
/// are exactly those.
void syncDraws(DrawBuffer& buffer, std::uint32_t state);

/// Moves the unread draws to the front and computes the ones that follow them to fill the
/// buffer.
void refillDraws(DrawBuffer& buffer);

/// The next `count` draws (at most CAPACITY), consumed; valid until the next request.
inline const std::uint16_t* takeDraws(DrawBuffer& buffer, int count) {
  if (buffer.end - buffer.position < count) {
    refillDraws(buffer);
  }
  const std::uint16_t* draws = &buffer.draws[static_cast<std::size_t>(buffer.position)];
  buffer.position += count;
  return draws;
}

/// The next single draw, consumed.
inline int takeDraw(DrawBuffer& buffer) {
  return *takeDraws(buffer, 1);
}

}  // namespace sga
