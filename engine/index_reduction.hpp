#pragma once

#include <cstdint>

namespace sga {

/// Reduces a draw (0 to 32767) modulo a fixed n >= 1 by two multiplications instead of a
/// division, with exactly the result of `draw % n`: the low 32 bits of c * draw are the
/// fraction draw / n in fixed point, and that fraction times n, shifted, is the remainder.
///
/// For n <= 32768 take c = ceil(2^32 / n) (0 for n = 1), so c * n = 2^32 + e with 0 <= e < n.
/// Writing draw = q * n + r, c * draw = q * 2^32 + (q * e + c * r), and the bracket is below
/// 2^32 (c * r <= 2^32 + n - c with c >= 2^17, q * e < 2^15): it is the low 32 bits. Times n
/// it is r * 2^32 + e * draw, and e * draw < 2^15 * 2^15 leaves r as the top half. For
/// n > 32768 every draw is its own remainder, which c = 2^17 with a divisor of 2^15 gives.
struct IndexReduction {
  std::uint32_t multiplier = 0;
  std::uint32_t divisor = 1;
};

/// The reduction modulo `n` (n >= 1).
inline IndexReduction makeIndexReduction(std::uint32_t n) {
  IndexReduction reduction;
  if (n > 32768u) {
    reduction.multiplier = 1u << 17;
    reduction.divisor = 1u << 15;
    return reduction;
  }
  reduction.multiplier = static_cast<std::uint32_t>(((std::uint64_t{1} << 32) + n - 1) / n);
  reduction.divisor = n;
  return reduction;
}

/// `draw % n` for a draw from 0 to 32767.
inline std::uint32_t reduceIndex(const IndexReduction& reduction, std::uint32_t draw) {
  const std::uint32_t fraction = reduction.multiplier * draw;
  return static_cast<std::uint32_t>((std::uint64_t{fraction} * reduction.divisor) >> 32);
}

}  // namespace sga
