/*
 * Checks tournament selection by predicting it: the source is copied, the coming indices are read
 * from the copy, and the result is compared with the winner worked out from them. Parent selection
 * runs one tournament for the first parent and repeats a second one until it gives another index.
 * Comparing the final states also checks how many draws were used, which matters because later
 * draws depend on it.
 */
#include "engine/selection.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace sga;

namespace {

Population withFitness(const std::vector<double>& values) {
  Population population;
  for (double value : values) {
    population.push_back(Individual{{}, value});
  }
  return population;
}

/// The indices the next `count` draws of `random` point at, without advancing it.
std::vector<int> upcomingIndices(RandomSource random, int count, int n) {
  std::vector<int> indices;
  for (int i = 0; i < count; ++i) {
    indices.push_back(drawIndex(random, n));
  }
  return indices;
}

TEST(Tournament, WinsOnStrictlyGreaterFitnessOnly) {
  // The top fitness 4.0 occurs at indices 0, 2 and 4, so ties for the win are common.
  const Population population = withFitness({4.0, 1.0, 4.0, 2.0, 4.0, 3.0, 0.5});
  RandomSource random;
  seedRandom(random, 99);
  for (int trial = 0; trial < 500; ++trial) {
    const std::vector<int> drawn = upcomingIndices(random, 4, 7);
    int expected = drawn[0];
    for (int index : drawn) {
      // Strictly less keeps the earlier index on a tie: drawing 4, 0, 2 leaves 4 as the winner.
      if (population[expected].fitness < population[index].fitness) {
        expected = index;
      }
    }
    EXPECT_EQ(tournament(population, random, 4), expected);
  }
}

TEST(Tournament, AmongEqualFitnessTheFirstDrawnWins) {
  const Population population = withFitness(std::vector<double>(10, 2.0));
  RandomSource random;
  seedRandom(random, 5);
  for (int trial = 0; trial < 100; ++trial) {
    // The index has to be read before the tournament, which advances the source.
    const int first = upcomingIndices(random, 1, 10)[0];
    EXPECT_EQ(tournament(population, random, 6), first);
  }
}

TEST(Tournament, TakesOneDrawPerRoundAndAtLeastOne) {
  const Population population = withFitness({1.0, 2.0, 3.0});
  // Each pair is a tournament size and the draws it should take. Sizes 0 and -5 still take one,
  // and 40 rounds among three individuals show that indices may repeat.
  for (const auto& [size, draws] : {std::pair{3, 3}, {1, 1}, {0, 1}, {-5, 1}, {40, 40}}) {
    RandomSource random;
    RandomSource reference;
    seedRandom(random, 3);
    seedRandom(reference, 3);
    tournament(population, random, size);
    for (int i = 0; i < draws; ++i) {
      nextDraw(reference);
    }
    EXPECT_EQ(random.state, reference.state) << size;
  }
}

TEST(SelectParents, ParentsAlwaysDiffer) {
  // With size 8 the best individual is missed in only about one tournament in ten, (3/4)^8, so the
  // second parent often needs several attempts.
  for (const int size : {1, 2, 3, 8}) {
    const Population population = withFitness({1.0, 9.0, 2.0, 3.0});
    RandomSource random;
    seedRandom(random, static_cast<std::uint32_t>(size));
    for (int pair = 0; pair < 1000; ++pair) {
      const Parents parents = selectParents(population, random, size);
      EXPECT_NE(parents.first, parents.second);
    }
  }
}

TEST(SelectParents, WithTwoIndividualsTheSecondParentIsTheOther) {
  const Population population = withFitness({1.0, 1.0});
  RandomSource random;
  seedRandom(random, 4294967295u);
  for (int pair = 0; pair < 200; ++pair) {
    const int expectedFirst = upcomingIndices(random, 1, 2)[0];
    const Parents parents = selectParents(population, random, 1);
    EXPECT_EQ(parents.first, expectedFirst);
    // A tournament of size 1 returns the index it draws, so the second one is repeated until it
    // draws the other index.
    EXPECT_EQ(parents.second, 1 - parents.first);
  }
}

TEST(SelectParents, RepeatsTheWholeSecondTournamentWhileItPicksTheFirstParent) {
  // Index 2 is the single best: a second tournament that draws it returns it again.
  const Population population = withFitness({1.0, 2.0, 9.0, 3.0, 4.0});
  RandomSource random;
  seedRandom(random, 2024);
  for (int pair = 0; pair < 300; ++pair) {
    // The replay works on a copy, leaving the source where selectParents must start.
    RandomSource replay = random;
    const int first = tournament(population, replay, 3);
    int second = 0;
    do {
      // The indices are read from a copy of the replay, so the tournament on the next line meets
      // the same three draws.
      const std::vector<int> drawn = upcomingIndices(replay, 3, 5);
      second = tournament(population, replay, 3);
      const bool drewFirst = std::find(drawn.begin(), drawn.end(), first) != drawn.end();
      // Only for the best individual does being drawn mean winning. Another first parent can be
      // drawn again and still lose to a fitter one, so the equivalence is not checked for it.
      if (first == 2) {
        EXPECT_EQ(second == first, drewFirst);
      }
    } while (second == first);

    const Parents parents = selectParents(population, random, 3);
    EXPECT_EQ(parents.first, first);
    EXPECT_EQ(parents.second, second);
    // Equal states mean that both sides ran the same number of second tournaments, at three draws
    // each.
    EXPECT_EQ(random.state, replay.state);
  }
}

}  // namespace
