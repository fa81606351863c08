#pragma once

#include <cstdint>

namespace sga {

/// Reduces a draw (0 to 32767) modulo a fixed n >= 1 by one multiplication instead of a
/// division, with exactly the result of `draw % n`.
///
/// For n <= 32768 take m = floor(2^32 / n) + 1, so m * n = 2^32 + e with 0 < e <= n. Writing
/// draw = q * n + r, draw * m / 2^32 = q + (r + draw * e / 2^32) / n, and draw * e < 2^15 *
/// 2^15 < 2^32 keeps the bracket below n: the quotient is exactly q. For n > 32767 every
/// draw is its own remainder, which m = 0 gives.
struct IndexReduction {
  std::uint64_t multiplier = 0;
  std::uint32_t n = 1;
};

/// The reduction modulo `n` (n >= 1).
inline IndexReduction makeIndexReduction(std::uint32_t n) {
  IndexReduction reduction;
  reduction.n = n;
  reduction.multiplier = n <= 32768u ? (std::uint64_t{1} << 32) / n + 1 : 0;
  return reduction;
}

/// `draw % n` for a draw from 0 to 32767.
inline std::uint32_t reduceIndex(const IndexReduction& reduction, std::uint32_t draw) {
  const auto quotient = static_cast<std::uint32_t>((draw * reduction.multiplier) >> 32);
  return draw - quotient * reduction.n;
}

}  // namespace sga
