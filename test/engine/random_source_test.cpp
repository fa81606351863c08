/*
 * Pins down the generator: known first draws for given seeds, the range of the draws, and the
 * number of draws each derived helper takes. Two sources with the same seed are stepped side by
 * side, so a helper taking one draw too many or too few shows up as a different state.
 */
#include "engine/random_source.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace sga;

namespace {

std::vector<int> firstDraws(std::uint32_t seed, int count) {
  RandomSource random;
  seedRandom(random, seed);
  std::vector<int> draws;
  for (int i = 0; i < count; ++i) {
    draws.push_back(nextDraw(random));
  }
  return draws;
}

TEST(RandomSource, KnownSequences) {
  EXPECT_EQ(firstDraws(1, 3), (std::vector<int>{41, 18467, 6334}));
  EXPECT_EQ(firstDraws(0, 1), (std::vector<int>{38}));
  // A negative seed is taken as its unsigned value.
  EXPECT_EQ(firstDraws(static_cast<std::uint32_t>(-1), 4), firstDraws(4294967295u, 4));
}

TEST(RandomSource, DrawsStayWithinFifteenBitsAndCoverThem) {
  RandomSource random;
  seedRandom(random, 12345);
  // Each extreme starts at the opposite end, so the checks below hold only if both 0 and 32767 are
  // really drawn.
  int lowest = 32767;
  int highest = 0;
  for (int i = 0; i < 1'000'000; ++i) {
    const int draw = nextDraw(random);
    lowest = std::min(lowest, draw);
    highest = std::max(highest, draw);
  }
  EXPECT_EQ(lowest, 0);
  EXPECT_EQ(highest, 32767);
}

TEST(RandomSource, ReducedDrawsEachTakeOneDraw) {
  RandomSource reduced;
  RandomSource plain;
  seedRandom(reduced, 7);
  seedRandom(plain, 7);
  for (int i = 0; i < 1000; ++i) {
    EXPECT_TRUE(percentTest(reduced, 100));
    EXPECT_FALSE(percentTest(reduced, 0));
    const bool odd = oddDraw(reduced);
    const int index = drawIndex(reduced, 24);
    // These two steps stand for the two percent tests, whose outcomes are fixed because a
    // remainder of 100 lies between 0 and 99. The odd draw and the index then use the third and
    // fourth draws.
    nextDraw(plain);
    nextDraw(plain);
    EXPECT_EQ(odd, nextDraw(plain) % 2 == 1);
    EXPECT_EQ(index, nextDraw(plain) % 24);
  }
  EXPECT_EQ(reduced.state, plain.state);
}

}  // namespace
