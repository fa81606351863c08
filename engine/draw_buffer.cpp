#include "engine/draw_buffer.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "engine/cpu_features.hpp"

namespace sga {

namespace {

constexpr std::uint32_t MULTIPLIER = 214013u;
constexpr std::uint32_t INCREMENT = 2531011u;
constexpr int BLOCK = 64;  // draws computed together, one word of bits

constexpr bool percentOfIsExact() {
  for (std::uint32_t draw = 0; draw <= 32767u; ++draw) {
    if (percentOf(draw) != draw % 100u) {
      return false;
    }
  }
  return true;
}
static_assert(percentOfIsExact());

/// A_k and C_k for k = 1 to BLOCK: k steps of the generator as one affine map.
struct JumpTable {
  alignas(64) std::array<std::uint32_t, BLOCK> multiplier{};
  alignas(64) std::array<std::uint32_t, BLOCK> increment{};
};

constexpr JumpTable makeJumpTable() {
  JumpTable table;
  std::uint32_t a = 1u;
  std::uint32_t c = 0u;
  for (std::size_t k = 0; k < BLOCK; ++k) {
    a *= MULTIPLIER;
    c = c * MULTIPLIER + INCREMENT;
    table.multiplier[k] = a;
    table.increment[k] = c;
  }
  return table;
}

constexpr JumpTable JUMPS = makeJumpTable();

/// A_k and C_k for k = 64 h, h = 0 to CAPACITY / 64: with JUMPS, any jump within a buffer in
/// two steps.
struct BlockJumpTable {
  std::array<std::uint32_t, DrawBuffer::WORDS + 1> multiplier{};
  std::array<std::uint32_t, DrawBuffer::WORDS + 1> increment{};
};

constexpr BlockJumpTable makeBlockJumpTable() {
  BlockJumpTable table;
  table.multiplier[0] = 1u;
  table.increment[0] = 0u;
  for (std::size_t h = 1; h < table.multiplier.size(); ++h) {
    table.multiplier[h] = JUMPS.multiplier[BLOCK - 1] * table.multiplier[h - 1];
    table.increment[h] =
        JUMPS.multiplier[BLOCK - 1] * table.increment[h - 1] + JUMPS.increment[BLOCK - 1];
  }
  return table;
}

constexpr BlockJumpTable BLOCK_JUMPS = makeBlockJumpTable();

/// The even-numbered bits of `bits`, packed into the low half.
[[gnu::always_inline]] inline std::uint32_t evenBits(std::uint64_t bits) {
  bits &= 0x5555555555555555u;
  bits = (bits | (bits >> 1)) & 0x3333333333333333u;
  bits = (bits | (bits >> 2)) & 0x0F0F0F0F0F0F0F0Fu;
  bits = (bits | (bits >> 4)) & 0x00FF00FF00FF00FFu;
  bits = (bits | (bits >> 8)) & 0x0000FFFF0000FFFFu;
  bits = (bits | (bits >> 16)) & 0x00000000FFFFFFFFu;
  return static_cast<std::uint32_t>(bits);
}

[[gnu::always_inline]] inline void storeOddBits(DrawBuffer& buffer, std::size_t word,
                                                std::uint64_t odd) {
  buffer.odd[word] = odd;
  buffer.oddAtEven[word] = evenBits(odd);
  buffer.oddAtOdd[word] = evenBits(odd >> 1);
}

/// Computes draws [first, first + BLOCK) and their bits from `state`, the state before draw
/// `first`; `first` is a multiple of BLOCK.
void computeBlockBaseline(DrawBuffer& buffer, int first, std::uint32_t state) {
  std::uint64_t odd = 0;
  std::uint64_t passing = 0;
  for (std::size_t k = 0; k < BLOCK; ++k) {
    const std::uint32_t next = JUMPS.multiplier[k] * state + JUMPS.increment[k];
    const std::uint32_t draw = (next >> 16) & 0x7FFFu;
    buffer.draws[static_cast<std::size_t>(first) + k] = static_cast<std::uint16_t>(draw);
    odd |= std::uint64_t{draw & 1u} << k;
    passing |= std::uint64_t{percentOf(draw) < buffer.threshold} << k;
  }
  const auto word = static_cast<std::size_t>(first / BLOCK);
  buffer.passing[word] = passing;
  storeOddBits(buffer, word, odd);
}

/// computeBlockBaseline with AVX2: eight states at a time, sixteen draws per test.
__attribute__((target("avx2"))) void computeBlockAvx2(DrawBuffer& buffer, int first,
                                                      std::uint32_t state) {
  const __m256i start = _mm256_set1_epi32(static_cast<int>(state));
  const __m256i low15 = _mm256_set1_epi16(0x7FFF);
  const __m256i magic = _mm256_set1_epi16(20972);
  __m256i hundred = _mm256_set1_epi16(100);
  asm("" : "+x"(hundred));  // one multiplication, not five shifts and additions (below)
  const __m256i threshold = _mm256_set1_epi16(static_cast<short>(buffer.threshold));
  std::uint64_t odd = 0;
  std::uint64_t passing = 0;
  for (int half = 0; half < 2; ++half) {
    __m256i tests[2];
    for (int part = 0; part < 2; ++part) {
      __m256i draws[2];
      for (int lanes = 0; lanes < 2; ++lanes) {
        const int k = 32 * half + 16 * part + 8 * lanes;
        const __m256i a = _mm256_load_si256(reinterpret_cast<const __m256i*>(&JUMPS.multiplier[k]));
        const __m256i c = _mm256_load_si256(reinterpret_cast<const __m256i*>(&JUMPS.increment[k]));
        const __m256i next = _mm256_add_epi32(_mm256_mullo_epi32(a, start), c);
        // Bit 16 of the state is bit 0 of the draw.
        const auto oddLanes = static_cast<std::uint32_t>(
            _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_slli_epi32(next, 15))));
        odd |= std::uint64_t{oddLanes} << k;
        draws[lanes] = _mm256_srli_epi32(next, 16);
      }
      // Sixteen draws in order: the pack interleaves 128-bit halves, the permutation undoes it.
      const __m256i packed = _mm256_and_si256(
          _mm256_permute4x64_epi64(_mm256_packus_epi32(draws[0], draws[1]), 0xD8), low15);
      _mm256_storeu_si256(
          reinterpret_cast<__m256i*>(
              &buffer.draws[static_cast<std::size_t>(first + 32 * half + 16 * part)]),
          packed);
      const __m256i quotient = _mm256_srli_epi16(_mm256_mulhi_epu16(packed, magic), 5);
      const __m256i remainder = _mm256_sub_epi16(packed, _mm256_mullo_epi16(quotient, hundred));
      tests[part] = _mm256_cmpgt_epi16(threshold, remainder);
    }
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packs_epi16(tests[0], tests[1]), 0xD8);
    passing |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(bytes))}
               << (32 * half);
  }
  const auto word = static_cast<std::size_t>(first / BLOCK);
  buffer.passing[word] = passing;
  storeOddBits(buffer, word, odd);
}

// GCC 12's AVX-512 headers start their results from a deliberately undefined register, which
// -Wuninitialized (or, optimised less, -Wmaybe-uninitialized) reports wherever they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

/// Word 2 i + 1 of two registers taken together, i = 0 to 31: the high halves of their 32
/// doublewords, in order.
constexpr std::array<std::uint16_t, 32> makeHighHalves() {
  std::array<std::uint16_t, 32> words{};
  for (std::size_t i = 0; i < words.size(); ++i) {
    words[i] = static_cast<std::uint16_t>(2 * i + 1);
  }
  return words;
}
alignas(64) constexpr std::array<std::uint16_t, 32> HIGH_HALVES = makeHighHalves();

/// computeBlockBaseline with AVX-512, but without oddAtEven and oddAtOdd (the pair loop that
/// runs with these blocks deals out the odd bits itself: two fewer bit extractions and stores
/// a block), for every block from `first` to the end of the buffer,
/// `state` the state before draw `first`: the 64 states of a block are four registers of
/// sixteen, kept from block to block and moved on 64 steps at once (one multiplication and one
/// addition per sixteen draws); thirty-two draws per test, the tests' results straight as bits.
__attribute__((target("avx512f,avx512bw"))) void computeBlocksAvx512(DrawBuffer& buffer, int first,
                                                                     std::uint32_t state) {
  const __m512i start = _mm512_set1_epi32(static_cast<int>(state));
  const __m512i blockMultiplier = _mm512_set1_epi32(static_cast<int>(JUMPS.multiplier[BLOCK - 1]));
  const __m512i blockIncrement = _mm512_set1_epi32(static_cast<int>(JUMPS.increment[BLOCK - 1]));
  const __m512i highHalves = _mm512_load_si512(HIGH_HALVES.data());
  const __m512i low15 = _mm512_set1_epi16(0x7FFF);
  const __m512i one = _mm512_set1_epi16(1);
  const __m512i magic = _mm512_set1_epi16(20972);
  __m512i hundred = _mm512_set1_epi16(100);
  // Hidden from the optimiser, which would otherwise multiply by 100 with five shifts and
  // additions where one multiplication does.
  asm("" : "+v"(hundred));
  const __m512i threshold = _mm512_set1_epi16(static_cast<short>(buffer.threshold));
  __m512i states[4];
  for (std::size_t r = 0; r < 4; ++r) {
    const __m512i a = _mm512_load_si512(&JUMPS.multiplier[16 * r]);
    const __m512i c = _mm512_load_si512(&JUMPS.increment[16 * r]);
    states[r] = _mm512_add_epi32(_mm512_mullo_epi32(a, start), c);
  }
  for (int block = first; block < DrawBuffer::CAPACITY; block += BLOCK) {
    std::uint64_t odd = 0;
    std::uint64_t passing = 0;
    for (std::size_t half = 0; half < 2; ++half) {
      // The draws are the high halves of the states less their top bit: one permutation takes
      // the 32 high halves of two registers in order.
      const __m512i packed = _mm512_and_si512(
          _mm512_permutex2var_epi16(states[2 * half], highHalves, states[2 * half + 1]), low15);
      _mm512_storeu_si512(&buffer.draws[static_cast<std::size_t>(block) + 32 * half], packed);
      odd |= std::uint64_t{_mm512_test_epi16_mask(packed, one)} << (32 * half);
      const __m512i quotient = _mm512_srli_epi16(_mm512_mulhi_epu16(packed, magic), 5);
      const __m512i remainder = _mm512_sub_epi16(packed, _mm512_mullo_epi16(quotient, hundred));
      passing |= std::uint64_t{_mm512_cmplt_epu16_mask(remainder, threshold)} << (32 * half);
      for (std::size_t r = 2 * half; r < 2 * half + 2; ++r) {
        states[r] =
            _mm512_add_epi32(_mm512_mullo_epi32(states[r], blockMultiplier), blockIncrement);
      }
    }
    const auto word = static_cast<std::size_t>(block / BLOCK);
    buffer.passing[word] = passing;
    buffer.odd[word] = odd;
  }
  buffer.oddPairsKept = false;
}

#pragma GCC diagnostic pop

/// Computes draws [first, CAPACITY) with their bits, `first` a multiple of BLOCK.
void computeFrom(DrawBuffer& buffer, int first) {
  std::uint32_t state = jumpState(buffer.baseState, static_cast<std::uint64_t>(first));
  const std::uint32_t blockMultiplier = JUMPS.multiplier[BLOCK - 1];
  const std::uint32_t blockIncrement = JUMPS.increment[BLOCK - 1];
  const InstructionSet instructions = resolve(buffer.instructions);
  if (instructions == InstructionSet::AVX512) {
    computeBlocksAvx512(buffer, first, state);
    return;
  }
  for (int block = first; block < DrawBuffer::CAPACITY; block += BLOCK) {
    if (instructions == InstructionSet::AVX2) {
      computeBlockAvx2(buffer, block, state);
    } else {
      computeBlockBaseline(buffer, block, state);
    }
    state = blockMultiplier * state + blockIncrement;
  }
}

void restartAt(DrawBuffer& buffer, std::uint32_t state) {
  buffer.position = 0;
  buffer.end = 0;
  buffer.baseState = state;
  buffer.oddPairsKept = true;
}

}  // namespace

std::uint32_t jumpState(std::uint32_t state, std::uint64_t steps) {
  if (steps <= static_cast<std::uint64_t>(DrawBuffer::CAPACITY)) {
    // Whole blocks, then the rest, from the tables.
    const auto blocks = static_cast<std::size_t>(steps / BLOCK);
    const auto rest = static_cast<std::size_t>(steps % BLOCK);
    state = BLOCK_JUMPS.multiplier[blocks] * state + BLOCK_JUMPS.increment[blocks];
    return rest == 0 ? state : JUMPS.multiplier[rest - 1] * state + JUMPS.increment[rest - 1];
  }
  // The affine map of 2^i steps is squared for each binary digit of `steps`.
  std::uint32_t multiplier = MULTIPLIER;
  std::uint32_t increment = INCREMENT;
  for (; steps != 0; steps >>= 1) {
    if ((steps & 1) != 0) {
      state = multiplier * state + increment;
    }
    increment = (multiplier + 1u) * increment;
    multiplier *= multiplier;
  }
  return state;
}

std::uint32_t drawState(const DrawBuffer& buffer) {
  return jumpState(buffer.baseState, static_cast<std::uint64_t>(buffer.position));
}

std::uint32_t rememberDrawState(DrawBuffer& buffer) {
  buffer.knownBase = buffer.baseState;
  buffer.knownPosition = buffer.position;
  buffer.knownState = drawState(buffer);
  return buffer.knownState;
}

void syncDraws(DrawBuffer& buffer, std::uint32_t state, std::int32_t percent) {
  const auto threshold = static_cast<std::uint32_t>(std::clamp(percent, 0, 100));
  // The generator's future depends on its state alone: when the draws read so far end in
  // `state`, the unread ones are already the right ones. The state they end in depends only
  // on the base state and the position, and is remembered for the last ones asked.
  const bool known =
      buffer.knownPosition == buffer.position && buffer.knownBase == buffer.baseState;
  const bool bitsRead =
      buffer.oddPairsKept || resolve(buffer.instructions) == InstructionSet::AVX512;
  if (threshold == buffer.threshold && bitsRead &&
      (known ? buffer.knownState : drawState(buffer)) == state) {
    return;
  }
  buffer.threshold = threshold;
  restartAt(buffer, state);
}

void refillDraws(DrawBuffer& buffer) {
  // Whole blocks are dropped from the front, so the unread draws keep their places within
  // their words of bits and the words move as they are, a block at a time by fixed-size
  // copies the compiler inlines (a call to memmove for each array cost about as much as the
  // copying): each block goes to a place already read. Usually one or two blocks are kept.
  const int dropped = buffer.position / BLOCK * BLOCK;
  const int words = dropped / BLOCK;
  const int keptWords = words == 0 ? 0 : (buffer.end - dropped + BLOCK - 1) / BLOCK;
  for (int w = 0; w < keptWords; ++w) {
    std::memcpy(&buffer.draws[static_cast<std::size_t>(w * BLOCK)],
                &buffer.draws[static_cast<std::size_t>((words + w) * BLOCK)],
                BLOCK * sizeof(std::uint16_t));
    const auto to = static_cast<std::size_t>(w);
    const auto from = static_cast<std::size_t>(words + w);
    buffer.passing[to] = buffer.passing[from];
    buffer.odd[to] = buffer.odd[from];
    buffer.oddAtEven[to] = buffer.oddAtEven[from];
    buffer.oddAtOdd[to] = buffer.oddAtOdd[from];
  }
  buffer.baseState = jumpState(buffer.baseState, static_cast<std::uint64_t>(dropped));
  buffer.position -= dropped;
  buffer.end -= dropped;
  // The partly filled last block, if any, is computed again whole: the same draws.
  computeFrom(buffer, buffer.end / BLOCK * BLOCK);
  buffer.end = DrawBuffer::CAPACITY;
}

void skipDraws(DrawBuffer& buffer, std::uint64_t count) {
  const auto unread = static_cast<std::uint64_t>(buffer.end - buffer.position);
  if (count <= unread) {
    buffer.position += static_cast<int>(count);
    return;
  }
  restartAt(buffer, jumpState(drawState(buffer), count));
}

}  // namespace sga
