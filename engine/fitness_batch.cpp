#include "engine/fitness_batch.hpp"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "engine/chromosome.hpp"

// This file is compiled without contracting a multiplication and an addition into one fused
// operation: the exact products and sums below depend on every operation being rounded where
// it is written.

namespace sga {

namespace {

/// sin and cos of m pi / 32 for m = 0 to 15 (a quarter turn), each as the nearest double and
/// the nearest double to what remains. Made with mpmath at 300 bits:
///   for m in range(16): v = mpmath.sin(m * mpmath.pi / 32); hi = float(v); lo = float(v - hi)
/// (and the same with mpmath.cos).
struct alignas(64) StepTable {
  double sinHigh[16];
  double sinLow[16];
  double cosHigh[16];
  double cosLow[16];
};

constexpr StepTable STEPS = {
    // sinHigh
    {0x0.0p+0, 0x1.917a6bc29b42cp-4, 0x1.8f8b83c69a60bp-3, 0x1.294062ed59f06p-2,
     0x1.87de2a6aea963p-2, 0x1.e2b5d3806f63bp-2, 0x1.1c73b39ae68c8p-1, 0x1.44cf325091dd6p-1,
     0x1.6a09e667f3bcdp-1, 0x1.8bc806b151741p-1, 0x1.a9b66290ea1a3p-1, 0x1.c38b2f180bdb1p-1,
     0x1.d906bcf328d46p-1, 0x1.e9f4156c62ddap-1, 0x1.f6297cff75cb0p-1, 0x1.fd88da3d12526p-1},
    // sinLow
    {0x0.0p+0, -0x1.e2718d26ed688p-60, -0x1.26d19b9ff8d82p-57, -0x1.5d28da2c4612dp-56,
     -0x1.72cedd3d5a610p-57, 0x1.e0d891d3c6841p-58, 0x1.b25dd267f6600p-55, 0x1.8076a2cfdc6b3p-57,
     -0x1.bdd3413b26456p-55, -0x1.2c5e12ed1336dp-55, 0x1.9f630e8b6dac8p-60, -0x1.6e0b1757c8d07p-56,
     0x1.457e610231ac2p-56, 0x1.760b1e2e3f81ep-55, 0x1.562172a361fd3p-56, -0x1.87df6378811c7p-55},
    // cosHigh
    {0x1.0000000000000p+0, 0x1.fd88da3d12526p-1, 0x1.f6297cff75cb0p-1, 0x1.e9f4156c62ddap-1,
     0x1.d906bcf328d46p-1, 0x1.c38b2f180bdb1p-1, 0x1.a9b66290ea1a3p-1, 0x1.8bc806b151741p-1,
     0x1.6a09e667f3bcdp-1, 0x1.44cf325091dd6p-1, 0x1.1c73b39ae68c8p-1, 0x1.e2b5d3806f63bp-2,
     0x1.87de2a6aea963p-2, 0x1.294062ed59f06p-2, 0x1.8f8b83c69a60bp-3, 0x1.917a6bc29b42cp-4},
    // cosLow
    {0x0.0p+0, -0x1.87df6378811c7p-55, 0x1.562172a361fd3p-56, 0x1.760b1e2e3f81ep-55,
     0x1.457e610231ac2p-56, -0x1.6e0b1757c8d07p-56, 0x1.9f630e8b6dac8p-60, -0x1.2c5e12ed1336dp-55,
     -0x1.bdd3413b26456p-55, 0x1.8076a2cfdc6b3p-57, 0x1.b25dd267f6600p-55, 0x1.e0d891d3c6841p-58,
     -0x1.72cedd3d5a610p-57, -0x1.5d28da2c4612dp-56, -0x1.26d19b9ff8d82p-57,
     -0x1.e2718d26ed688p-60},
};

/// 32 / pi, and pi / 32 in three parts: the first has 42 significant bits, so that its product
/// with a step count below 2^11 is exact; the three together carry pi / 32 to about 2^-153.
constexpr double STEPS_PER_UNIT = 0x1.45f306dc9c883p+3;
constexpr double STEP_1 = 0x1.921fb54442800p-4;
constexpr double STEP_2 = 0x1.4611a62633146p-46;
constexpr double STEP_3 = -0x1.fc8f8cbb5bf6cp-101;
/// Added to a number below 2^51 it leaves the nearest integer in the low bits.
constexpr double ROUNDER = 0x1.8p52;
/// A computed sine is kept when its remainder is below this many units in the last place of
/// it. The computation's error is about 0.005 units (against mpmath at 200 bits, on 60 000
/// arguments); over all 2^24 chromosomes glibc 2.36 rounds to the farther double only for
/// values within 0.018 units of halfway, and this keeps a sine only when it is at least 0.031
/// units from halfway. The test of every chromosome's fitness is what shows it exact.
constexpr double KEPT_REMAINDER = 0.5 - 0x1p-5;

// GCC 12's AVX-512 headers start their results from a deliberately undefined register, which
// -Wuninitialized (or, optimised less, -Wmaybe-uninitialized) reports wherever they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#define SGA_AVX512 __attribute__((target("avx512f,avx512vl,fma")))

/// sin and cos of n pi / 32 from a part (high or low) of the quarter turn's table: m = n mod
/// 16 picks the entry, `odd` (the quadrant is odd) swaps sin and cos, and the signs are
/// those of the quadrant.
SGA_AVX512 inline void turned(const double* sinPart, const double* cosPart, __m512i steps,
                              __mmask8 odd, __m512i sinSign, __m512i cosSign, __m512d& sinA,
                              __m512d& cosA) {
  const __m512d s =
      _mm512_permutex2var_pd(_mm512_load_pd(sinPart), steps, _mm512_load_pd(sinPart + 8));
  const __m512d c =
      _mm512_permutex2var_pd(_mm512_load_pd(cosPart), steps, _mm512_load_pd(cosPart + 8));
  sinA = _mm512_castsi512_pd(
      _mm512_xor_si512(_mm512_castpd_si512(_mm512_mask_blend_pd(odd, s, c)), sinSign));
  cosA = _mm512_castsi512_pd(
      _mm512_xor_si512(_mm512_castpd_si512(_mm512_mask_blend_pd(odd, c, s)), cosSign));
}

/// sin(y) for eight values 0 <= y < 200, and the lanes whose double the standard library is
/// sure to give as well (`kept`).
SGA_AVX512 inline __m512d sines(__m512d y, __mmask8& kept) {
  // y = n pi / 32 + r, |r| <= pi / 64 and n < 2^11, r as a pair of doubles.
  const __m512d shifted =
      _mm512_fmadd_pd(y, _mm512_set1_pd(STEPS_PER_UNIT), _mm512_set1_pd(ROUNDER));
  const __m512d n = _mm512_sub_pd(shifted, _mm512_set1_pd(ROUNDER));
  const __m512d r0 = _mm512_fnmadd_pd(n, _mm512_set1_pd(STEP_1), y);
  const __m512d p = _mm512_mul_pd(n, _mm512_set1_pd(STEP_2));
  const __m512d pError = _mm512_fmsub_pd(n, _mm512_set1_pd(STEP_2), p);
  const __m512d rHigh = _mm512_sub_pd(r0, p);
  const __m512d rounded = _mm512_sub_pd(rHigh, r0);
  __m512d rLow =
      _mm512_sub_pd(_mm512_sub_pd(r0, _mm512_sub_pd(rHigh, rounded)), _mm512_add_pd(p, rounded));
  rLow = _mm512_fnmadd_pd(n, _mm512_set1_pd(STEP_3), _mm512_sub_pd(rLow, pError));

  // sin(a + r) = sin a + cos a r + sin a (cos r - 1) + cos a (sin r - r).
  // n = 16 quadrant + m: the quadrant turns (sin, cos) of m pi / 32 by quarter turns.
  const __m512i steps = _mm512_castpd_si512(shifted);
  const __mmask8 odd = _mm512_test_epi64_mask(steps, _mm512_set1_epi64(16));
  const __m512i sinSign = _mm512_slli_epi64(_mm512_and_si512(steps, _mm512_set1_epi64(32)), 58);
  const __m512i cosSign = _mm512_slli_epi64(
      _mm512_and_si512(_mm512_xor_si512(steps, _mm512_srli_epi64(steps, 1)), _mm512_set1_epi64(16)),
      59);
  __m512d sinHigh;
  __m512d cosHigh;
  __m512d sinLow;
  __m512d cosLow;
  turned(STEPS.sinHigh, STEPS.cosHigh, steps, odd, sinSign, cosSign, sinHigh, cosHigh);
  turned(STEPS.sinLow, STEPS.cosLow, steps, odd, sinSign, cosSign, sinLow, cosLow);
  const __m512d r2 = _mm512_mul_pd(rHigh, rHigh);
  __m512d sinPoly = _mm512_set1_pd(-1.0 / 39916800.0);
  sinPoly = _mm512_fmadd_pd(sinPoly, r2, _mm512_set1_pd(1.0 / 362880.0));
  sinPoly = _mm512_fmadd_pd(sinPoly, r2, _mm512_set1_pd(-1.0 / 5040.0));
  sinPoly = _mm512_fmadd_pd(sinPoly, r2, _mm512_set1_pd(1.0 / 120.0));
  sinPoly = _mm512_fmadd_pd(sinPoly, r2, _mm512_set1_pd(-1.0 / 6.0));
  const __m512d sinMinusR = _mm512_mul_pd(_mm512_mul_pd(rHigh, r2), sinPoly);
  __m512d cosPoly = _mm512_set1_pd(1.0 / 479001600.0);
  cosPoly = _mm512_fmadd_pd(cosPoly, r2, _mm512_set1_pd(-1.0 / 3628800.0));
  cosPoly = _mm512_fmadd_pd(cosPoly, r2, _mm512_set1_pd(1.0 / 40320.0));
  cosPoly = _mm512_fmadd_pd(cosPoly, r2, _mm512_set1_pd(-1.0 / 720.0));
  cosPoly = _mm512_fmadd_pd(cosPoly, r2, _mm512_set1_pd(1.0 / 24.0));
  cosPoly = _mm512_fmadd_pd(cosPoly, r2, _mm512_set1_pd(-0.5));
  const __m512d cosMinusOne = _mm512_mul_pd(r2, cosPoly);

  // The leading sum sin a + cos a r exactly as a pair of doubles, then the small rest.
  const __m512d q = _mm512_mul_pd(cosHigh, rHigh);
  const __m512d qError = _mm512_fmsub_pd(cosHigh, rHigh, q);
  const __m512d high = _mm512_add_pd(sinHigh, q);
  const __m512d back = _mm512_sub_pd(high, sinHigh);
  const __m512d low =
      _mm512_add_pd(_mm512_sub_pd(sinHigh, _mm512_sub_pd(high, back)), _mm512_sub_pd(q, back));
  __m512d tail = _mm512_add_pd(_mm512_add_pd(low, qError), sinLow);
  tail = _mm512_fmadd_pd(cosLow, rHigh, tail);
  tail = _mm512_fmadd_pd(cosHigh, rLow, tail);
  tail = _mm512_fmadd_pd(sinHigh, cosMinusOne, tail);
  tail = _mm512_fmadd_pd(cosHigh, sinMinusR, tail);
  tail = _mm512_fmadd_pd(cosHigh, _mm512_mul_pd(rLow, cosMinusOne), tail);
  tail = _mm512_fnmadd_pd(sinHigh, _mm512_mul_pd(rHigh, rLow), tail);
  const __m512d result = _mm512_add_pd(high, tail);
  const __m512d remainder = _mm512_add_pd(_mm512_sub_pd(high, result), tail);

  // The unit in the last place of the result from its exponent. A result that is a power of
  // two (or zero) has a finer spacing below it and is left to the standard library.
  const __m512i bits = _mm512_castpd_si512(result);
  const __m512i exponent = _mm512_and_si512(bits, _mm512_set1_epi64(0x7FF0000000000000));
  const __m512d unit =
      _mm512_castsi512_pd(_mm512_sub_epi64(exponent, _mm512_set1_epi64(std::int64_t{52} << 52)));
  const __mmask8 fraction = _mm512_test_epi64_mask(bits, _mm512_set1_epi64(0x000FFFFFFFFFFFFF));
  kept = fraction & _mm512_cmp_pd_mask(_mm512_abs_pd(remainder),
                                       _mm512_mul_pd(unit, _mm512_set1_pd(KEPT_REMAINDER)),
                                       _CMP_LT_OQ);
  return result;
}

/// The values of a chunk, at most eight groups of eight lanes, taken together: the vector
/// loop has no branch, and the few sines left to the standard library are computed after it.
constexpr std::size_t CHUNK = 64;

struct ChunkSines {
  alignas(64) std::array<double, CHUNK> sine;
  alignas(64) std::array<double, CHUNK> argument;
  std::uint64_t unsettled = 0;  ///< bit i: sine[i] is to come from std::sin(argument[i])
};

/// Stores the eight sines of `y` at lane offset `first` of `chunk`.
SGA_AVX512 inline void storeSines(ChunkSines& chunk, std::size_t first, __m512d y,
                                  __mmask8 active) {
  __mmask8 kept = 0;
  _mm512_store_pd(&chunk.sine[first], sines(y, kept));
  _mm512_store_pd(&chunk.argument[first], y);
  chunk.unsettled |= std::uint64_t{static_cast<std::uint8_t>(active & ~kept)} << first;
}

/// Replaces the unsettled sines by the standard library's.
inline void settle(ChunkSines& chunk) {
  for (std::uint64_t left = chunk.unsettled; left != 0; left &= left - 1) {
    const auto i = static_cast<std::size_t>(std::countr_zero(left));
    chunk.sine[i] = std::sin(chunk.argument[i]);
  }
}

SGA_AVX512 void fitnessOfValuesAvx512(const std::uint32_t* values, double* fitness,
                                      std::size_t count) {
  ChunkSines whole;
  ChunkSines scaled;
  for (std::size_t start = 0; start < count; start += CHUNK) {
    const std::size_t size = std::min(CHUNK, count - start);
    whole.unsettled = 0;
    scaled.unsettled = 0;
    for (std::size_t first = 0; first < size; first += 8) {
      const auto active =
          static_cast<__mmask8>((1u << std::min<std::size_t>(8, size - first)) - 1u);
      const __m256i v = _mm256_maskz_loadu_epi32(active, values + start + first);
      // objective(xOfValue(value)) operation by operation.
      const __m512d value = _mm512_cvtepu32_pd(v);
      const __m512d x =
          _mm512_add_pd(_mm512_mul_pd(_mm512_div_pd(value, _mm512_set1_pd(16777216.0 - 1.0)),
                                      _mm512_set1_pd(RANGE)),
                        _mm512_set1_pd(LB));
      const __m512d y = _mm512_mul_pd(x, _mm512_set1_pd(PI_LITERAL));
      storeSines(whole, first, y, active);
      storeSines(scaled, first, _mm512_div_pd(y, _mm512_set1_pd(RANGE)), active);
    }
    settle(whole);
    settle(scaled);
    for (std::size_t first = 0; first < size; first += 8) {
      const auto active =
          static_cast<__mmask8>((1u << std::min<std::size_t>(8, size - first)) - 1u);
      const __m512d sum =
          _mm512_add_pd(_mm512_load_pd(&whole.sine[first]),
                        _mm512_mul_pd(_mm512_set1_pd(10.0), _mm512_load_pd(&scaled.sine[first])));
      _mm512_mask_storeu_pd(fitness + start + first, active, sum);
    }
  }
}

/// fitnessOfValuesAvx512 of one value: its two sines in lanes 0 and 1, the rest zero.
SGA_AVX512 double fitnessOfOneValueAvx512(std::uint32_t v) {
  const double value = v;
  const double x = value / (16777216.0 - 1.0) * RANGE + LB;
  const double y = x * PI_LITERAL;
  const double yScaled = y / RANGE;
  __mmask8 kept = 0;
  const __m128d both =
      _mm512_castpd512_pd128(sines(_mm512_zextpd128_pd512(_mm_setr_pd(y, yScaled)), kept));
  const double whole = (kept & 1) != 0 ? _mm_cvtsd_f64(both) : std::sin(y);
  const double scaled =
      (kept & 2) != 0 ? _mm_cvtsd_f64(_mm_unpackhi_pd(both, both)) : std::sin(yScaled);
  return whole + 10.0 * scaled;
}

#pragma GCC diagnostic pop

}  // namespace

double fitnessOfOneValue(std::uint32_t value, InstructionSet instructions) {
  if (resolve(instructions) == InstructionSet::AVX512) {
    return fitnessOfOneValueAvx512(value);
  }
  return fitnessOfValue(value);
}

void fitnessOfValues(const std::uint32_t* values, double* fitness, std::size_t count,
                     InstructionSet instructions) {
  if (resolve(instructions) == InstructionSet::AVX512) {
    fitnessOfValuesAvx512(values, fitness, count);
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    fitness[i] = fitnessOfValue(values[i]);
  }
}

}  // namespace sga
