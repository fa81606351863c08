#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/cpu_features.hpp"
#include "engine/random_source.hpp"

static_assert(std::endian::native == std::endian::little, "bit fields are read as little-endian");

namespace sga {

/// Draws of the run's generator computed ahead in blocks. The state after k steps from s is
/// A_k * s + C_k modulo 2^32, so every draw of a block is computed on its own from the
/// block's starting state, without the step-by-step chain, and the block vectorises. The
/// draws come out in exactly the generator's order; only the moment they are computed moves.
///
/// Beside each draw the buffer keeps, as bits, what the generation step reads of most draws:
/// whether the draw is odd (a uniform crossover gene) and whether it passes the percent test
/// against `threshold` (a mutation). A run of consecutive draws then reads as a bit field.
struct DrawBuffer {
  /// Draws held; a multiple of 64.
  static constexpr int CAPACITY = 4096;
  /// The most draws a single request may ask for.
  static constexpr int MAX_REQUEST = 1024;
  static constexpr int WORDS = CAPACITY / 64;

  std::array<std::uint16_t, CAPACITY> draws{};
  /// Bit k: draw k passes the percent test. One spare word for field reads near the end.
  std::array<std::uint64_t, WORDS + 1> passing{};
  /// Bit k: draw k is odd. One spare word.
  std::array<std::uint64_t, WORDS + 1> odd{};
  /// Bit i of `oddAtEven`: draw 2i is odd; of `oddAtOdd`: draw 2i + 1 is odd. A spare word each.
  /// Only with `oddPairsKept`: the AVX-512 copy leaves them out, as its pair loop reads `odd`.
  std::array<std::uint32_t, WORDS + 2> oddAtEven{};
  std::array<std::uint32_t, WORDS + 2> oddAtOdd{};
  bool oddPairsKept = true;     ///< every draw computed since the last restart has them
  int position = 0;             ///< index of the next unread draw
  int end = 0;                  ///< draws computed so far
  std::uint32_t baseState = 0;  ///< generator state before draws[0]
  std::uint32_t threshold = 0;  ///< the percent test of `passing`: draw % 100 < threshold
  InstructionSet instructions = InstructionSet::WIDEST;  ///< the copy of the computation to run
  /// drawState as rememberDrawState last gave it, for `knownBase` and `knownPosition`: what
  /// syncDraws then compares with, without the jump.
  std::uint32_t knownBase = 0;
  int knownPosition = -1;
  std::uint32_t knownState = 0;
};

/// `state` advanced by `steps` steps of the generator, in a number of operations logarithmic
/// in `steps`.
std::uint32_t jumpState(std::uint32_t state, std::uint64_t steps);

/// The generator state after the draws read so far: what a RandomSource that had made the
/// same draws one by one would hold.
std::uint32_t drawState(const DrawBuffer& buffer);

/// drawState, remembered for the syncDraws that follows.
std::uint32_t rememberDrawState(DrawBuffer& buffer);

/// Makes the next draws those that follow `state`, with `passing` bits for `percent` (taken
/// as the percent test takes it). Keeps the draws already computed when they are exactly those
/// and have the bits `instructions` reads (oddAtEven and oddAtOdd but with AVX-512).
void syncDraws(DrawBuffer& buffer, std::uint32_t state, std::int32_t percent = 0);

/// Moves the unread draws to the front and computes the ones that follow them to fill the
/// buffer.
void refillDraws(DrawBuffer& buffer);

/// Makes at least `count` (at most MAX_REQUEST) unread draws available from `position` on.
inline void ensureDraws(DrawBuffer& buffer, int count) {
  if (buffer.end - buffer.position < count) {
    refillDraws(buffer);
  }
}

/// The next `count` draws (at most MAX_REQUEST), consumed; valid until the next request.
inline const std::uint16_t* takeDraws(DrawBuffer& buffer, int count) {
  ensureDraws(buffer, count);
  const std::uint16_t* draws = &buffer.draws[static_cast<std::size_t>(buffer.position)];
  buffer.position += count;
  return draws;
}

/// The next single draw, consumed.
inline int takeDraw(DrawBuffer& buffer) {
  return *takeDraws(buffer, 1);
}

/// Consumes the next `count` draws without reading them; past the computed ones the generator
/// jumps ahead without computing them.
void skipDraws(DrawBuffer& buffer, std::uint64_t count);

/// The 24 bits of `bits` from bit `first` on, lowest first.
inline std::uint32_t bitField24(const void* bits, std::ptrdiff_t first) {
  std::uint64_t word = 0;
  std::memcpy(&word, static_cast<const unsigned char*>(bits) + (first >> 3), sizeof word);
  return static_cast<std::uint32_t>(word >> (first & 7)) & 0xFFFFFFu;
}

/// Bit j (0 to 23): draw `first` + j passes the percent test; the draws must be computed.
inline std::uint32_t passingField(const DrawBuffer& buffer, std::ptrdiff_t first) {
  return bitField24(buffer.passing.data(), first);
}

/// The 48 bits of `bits` from bit `first` on, lowest first, in the low bits (above them, some
/// of the bits that follow).
inline std::uint64_t bitField48(const std::uint64_t* bits, std::ptrdiff_t first) {
  std::uint64_t word = 0;
  std::memcpy(&word, reinterpret_cast<const unsigned char*>(bits) + (first >> 3), sizeof word);
  return word >> (first & 7);
}

/// Bit j (0 to 47): draw `first` + j passes the percent test; the draws must be computed.
inline std::uint64_t passingField48(const DrawBuffer& buffer, std::ptrdiff_t first) {
  return bitField48(buffer.passing.data(), first);
}

/// Bit j (0 to 47): draw `first` + j is odd; the draws must be computed.
inline std::uint64_t oddField48(const DrawBuffer& buffer, std::ptrdiff_t first) {
  return bitField48(buffer.odd.data(), first);
}

/// Bit j (0 to 23): draw `first` + 2j is odd; the draws must be computed with oddPairsKept.
inline std::uint32_t oddEverySecond(const DrawBuffer& buffer, std::ptrdiff_t first) {
  const std::uint32_t* set = (first & 1) != 0 ? buffer.oddAtOdd.data() : buffer.oddAtEven.data();
  return bitField24(set, first >> 1);
}

/// `draw % 100` for a draw from 0 to 32767, by a multiplication: 20972 / 2^21 exceeds 1/100 by
/// less than 1 / (100 * 2^15), too little to carry any such draw past a multiple of 100.
constexpr std::uint32_t percentOf(std::uint32_t draw) {
  return draw - ((draw * 20972u) >> 21) * 100u;
}

}  // namespace sga
