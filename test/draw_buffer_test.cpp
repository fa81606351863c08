/*
 * Compares buffered draws with the ones nextDraw gives from the same seed, and reduceIndex with
 * the plain remainder. A buffer has to be synced to a state before draws are taken from it;
 * drawState then tells where the generator would stand after the draws handed out so far. Syncing
 * to that same state continues the sequence, while another state restarts it.
 */
#include "engine/draw_buffer.hpp"

#include <gtest/gtest.h>

#include <random>

#include "engine/index_reduction.hpp"

using namespace sga;

namespace {

TEST(DrawBuffer, GivesTheGeneratorsDrawsInOrderWhateverTheRequestSizes) {
  std::mt19937 generator(5);
  for (const std::uint32_t seed : {1u, 0u, 4294967295u, 2531011u}) {
    RandomSource plain;
    seedRandom(plain, seed);
    DrawBuffer buffer;
    syncDraws(buffer, seed);
    for (int request = 0; request < 3000; ++request) {
      // Requests 0, 97, 194 and so on ask for a full CAPACITY; the sizes of 1 to 96 between them
      // make those large requests start at varying places in the sequence.
      const int count = request % 97 == 0 ? DrawBuffer::CAPACITY
                                          : std::uniform_int_distribution<int>(1, 96)(generator);
      const std::uint16_t* draws = takeDraws(buffer, count);
      for (int k = 0; k < count; ++k) {
        ASSERT_EQ(draws[k], nextDraw(plain)) << seed << " request " << request << " draw " << k;
      }
      ASSERT_EQ(drawState(buffer), plain.state);
    }
  }
}

TEST(DrawBuffer, RestartsWhenTheStateIsNotWhereItsDrawsLeftOff) {
  DrawBuffer buffer;
  syncDraws(buffer, 1);
  EXPECT_EQ(takeDraw(buffer), 41);
  syncDraws(buffer, drawState(buffer));  // where it left off: carries on
  EXPECT_EQ(takeDraw(buffer), 18467);
  syncDraws(buffer, 0);  // elsewhere: starts over from that state
  EXPECT_EQ(takeDraw(buffer), 38);
  // One step from state 0 leaves just the increment, 2531011, and 2531011 / 65536 rounds down to
  // the 38 drawn above.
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
    // For n = 5 this checks 4 and 5, 9 and 10, and so on. The bound is 32768 so that 32767 is
    // still checked as a multiple less one; 32768 itself is no draw, hence the test below.
    for (std::uint32_t multiple = n; multiple <= 32768; multiple += n) {
      ASSERT_EQ(reduceIndex(reduction, multiple - 1), (multiple - 1) % n) << n;
      if (multiple <= 32767) {
        ASSERT_EQ(reduceIndex(reduction, multiple), 0u) << n;
      }
    }
  }
}

}  // namespace
