#include "engine/draw_buffer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "engine/chromosome.hpp"
#include "engine/index_reduction.hpp"

using namespace sga;

namespace {

TEST(DrawBuffer, GivesTheGeneratorsDrawsAndTheirBitsInOrderWhateverTheRequests) {
  // Requests of every size, skips within and beyond the computed draws, and every percent
  // the test can take, with each copy of the computation the processor can run; each field
  // of bits is read where the next draws start.
  std::mt19937 generator(5);
  const std::uint32_t seeds[] = {1u, 0u, 4294967295u, 2531011u};
  const std::int32_t percents[] = {5, 0, 50, 99, 100, -7, 130};
  for (const InstructionSet instructions :
       {InstructionSet::BASELINE, InstructionSet::AVX2, InstructionSet::AVX512}) {
    if (!supports(instructions)) {
      continue;
    }
    for (std::size_t c = 0; c < std::size(seeds) * std::size(percents); ++c) {
      const std::uint32_t seed = seeds[c % std::size(seeds)];
      const std::int32_t percent = percents[c % std::size(percents)];
      RandomSource plain;
      seedRandom(plain, seed);
      DrawBuffer buffer;
      buffer.instructions = instructions;
      syncDraws(buffer, seed, percent);
      for (int request = 0; request < 1500; ++request) {
        const int kind = std::uniform_int_distribution<int>(0, 40)(generator);
        if (kind == 0) {
          const auto skip = std::uniform_int_distribution<std::uint64_t>(0, 9000)(generator);
          skipDraws(buffer, skip);
          for (std::uint64_t k = 0; k < skip; ++k) {
            nextDraw(plain);
          }
          ASSERT_EQ(drawState(buffer), plain.state) << "skip " << skip;
          continue;
        }
        const int count = kind == 1 ? DrawBuffer::MAX_REQUEST
                                    : std::uniform_int_distribution<int>(1, 96)(generator);
        ensureDraws(buffer, std::max(count, 2 * GENE_COUNT));
        RandomSource ahead = plain;
        std::uint32_t passing = 0;
        std::uint64_t passing48 = 0;
        std::uint64_t odd48 = 0;
        std::uint32_t oddFirst = 0;
        std::uint32_t oddSecond = 0;
        for (std::uint32_t k = 0; k < 2 * GENE_COUNT; ++k) {
          const int draw = nextDraw(ahead);
          const bool passes = draw % 100 < percent;
          if (k < GENE_COUNT) {
            passing |= static_cast<std::uint32_t>(passes) << k;
          }
          passing48 |= std::uint64_t{passes} << k;
          odd48 |= static_cast<std::uint64_t>(draw & 1) << k;
          (k % 2 == 0 ? oddFirst : oddSecond) |= static_cast<std::uint32_t>(draw & 1) << (k / 2);
        }
        constexpr std::uint64_t FIELD48 = (std::uint64_t{1} << (2 * GENE_COUNT)) - 1;
        ASSERT_EQ(passingField(buffer, buffer.position), passing) << seed << " " << percent;
        ASSERT_EQ(passingField48(buffer, buffer.position) & FIELD48, passing48) << seed;
        ASSERT_EQ(oddField48(buffer, buffer.position) & FIELD48, odd48) << seed;
        if (instructions != InstructionSet::AVX512) {  // the AVX-512 copy leaves them out
          ASSERT_EQ(oddEverySecond(buffer, buffer.position), oddFirst) << seed;
          ASSERT_EQ(oddEverySecond(buffer, buffer.position + 1), oddSecond) << seed;
        }
        const std::uint16_t* draws = takeDraws(buffer, count);
        for (int k = 0; k < count; ++k) {
          ASSERT_EQ(draws[k], nextDraw(plain)) << seed << " request " << request << " draw " << k;
        }
        ASSERT_EQ(drawState(buffer), plain.state);
      }
    }
  }
}

TEST(DrawBuffer, JumpsAheadAsManyStepsTakenOneByOne) {
  RandomSource plain;
  seedRandom(plain, 77);
  std::uint64_t taken = 0;
  for (const std::uint64_t steps : {0u, 1u, 2u, 3u, 64u, 1000u, 4096u, 65537u, 1000003u}) {
    for (; taken < steps; ++taken) {
      nextDraw(plain);
    }
    ASSERT_EQ(jumpState(77, steps), plain.state) << steps;
  }
  // The period is 2^32: a whole period and more lands where the remainder does.
  EXPECT_EQ(jumpState(77, (std::uint64_t{1} << 32) + 1000003u), plain.state);
}

TEST(DrawBuffer, ComputesTheBitsAnotherCopyReadsWhenSyncedForIt) {
  // Draws computed by the AVX-512 copy lack the odd bits of every second draw; synced for
  // another copy at the same state, the buffer computes them again.
  if (!supports(InstructionSet::AVX512)) {
    GTEST_SKIP() << "no AVX-512";
  }
  DrawBuffer buffer;
  buffer.instructions = InstructionSet::AVX512;
  syncDraws(buffer, 9, 5);
  takeDraws(buffer, 1000);
  const std::uint32_t state = drawState(buffer);
  buffer.instructions = InstructionSet::AVX2;
  syncDraws(buffer, state, 5);
  ensureDraws(buffer, 2 * GENE_COUNT);
  RandomSource plain;
  seedRandom(plain, state);
  std::uint32_t oddFirst = 0;
  std::uint32_t oddSecond = 0;
  for (std::uint32_t k = 0; k < 2 * GENE_COUNT; ++k) {
    (k % 2 == 0 ? oddFirst : oddSecond) |= static_cast<std::uint32_t>(nextDraw(plain) & 1)
                                           << (k / 2);
  }
  EXPECT_EQ(oddEverySecond(buffer, buffer.position), oddFirst);
  EXPECT_EQ(oddEverySecond(buffer, buffer.position + 1), oddSecond);
}

TEST(DrawBuffer, RestartsWhenTheStateIsNotWhereItsDrawsLeftOff) {
  DrawBuffer buffer;
  syncDraws(buffer, 1);
  EXPECT_EQ(takeDraw(buffer), 41);
  syncDraws(buffer, drawState(buffer));  // where it left off: carries on
  EXPECT_EQ(takeDraw(buffer), 18467);
  syncDraws(buffer, 0);  // elsewhere: starts over from that state
  EXPECT_EQ(takeDraw(buffer), 38);
  EXPECT_EQ(drawState(buffer), 0u * 214013u + 2531011u);
}

TEST(IndexReduction, EqualsTheRemainderForEveryDraw) {
  for (const std::uint32_t n : {1u, 2u, 3u, 5u, 7u, 24u, 99u, 100u, 1000u, 4097u, 12345u, 32767u,
                                32768u, 32769u, 65536u, 1000000u, 2147483647u}) {
    const IndexReduction reduction = makeIndexReduction(n);
    for (std::uint32_t draw = 0; draw <= 32767; ++draw) {
      ASSERT_EQ(reduceIndex(reduction, draw), draw % n) << draw << " mod " << n;
    }
  }
  // Every n a draw can reach, at the draws nearest to multiples, where a rounded quotient
  // would show first.
  for (std::uint32_t n = 1; n <= 32768; ++n) {
    const IndexReduction reduction = makeIndexReduction(n);
    for (std::uint32_t multiple = n; multiple <= 32768; multiple += n) {
      ASSERT_EQ(reduceIndex(reduction, multiple - 1), (multiple - 1) % n) << n;
      if (multiple <= 32767) {
        ASSERT_EQ(reduceIndex(reduction, multiple), 0u) << n;
      }
    }
  }
}

}  // namespace
