/*
 * Checks how a population is filled from the random draws, how its statistics are computed and how
 * one individual is copied onto another. The statistics tests build populations with chosen
 * fitness values and blank genes, so their fitness is unrelated to their genes.
 */
#include "engine/population.hpp"

#include <gtest/gtest.h>

using namespace sga;

namespace {

TEST(Population, InitialGenesFollowTheDrawsAndTheBlockRule) {
  Population population(50);
  RandomSource random;
  initPopulation(population, random, 1);

  // The first draws with seed 1 are 41 and 18467: genes 0 and 1 of the first individual.
  EXPECT_EQ(population[0].genes[0], 1);
  // Both draws are odd, yet the genes are 1 and 0, so a gene is not simply the parity of its draw.
  EXPECT_EQ(population[0].genes[1], 0);

  int low = 0;
  for (const Individual& individual : population) {
    for (int j = 13; j < GENE_COUNT; ++j) {
      EXPECT_EQ(individual.genes[j], individual.genes[12]);
    }
    const double x = decodeX(individual.genes);
    // Genes 12 to 23 are equal. If they are 0, the value is at most 4095 and x at most about
    // 0.012; if they are 1, the value is at least 16773120 and x at least about 49.988.
    EXPECT_TRUE(x < 0.02 || x > 49.9) << x;
    low += x < 0.02 ? 1 : 0;
    Individual scored = individual;
    evaluate(scored);
    EXPECT_EQ(scored.fitness, individual.fitness);
  }
  EXPECT_GT(low, 0);
  EXPECT_LT(low, 50);

  // Twenty-five draws per individual.
  RandomSource reference;
  seedRandom(reference, 1);
  for (int i = 0; i < 50 * 25; ++i) {
    nextDraw(reference);
  }
  // Equal states show that exactly these 1250 draws were used, which comparing genes alone would
  // not.
  EXPECT_EQ(random.state, reference.state);
}

Population withFitness(std::initializer_list<double> values) {
  Population population;
  for (double value : values) {
    population.push_back(Individual{{}, value});
  }
  return population;
}

TEST(Population, StatisticsPreferTheHighestIndexOnTies) {
  struct Case {
    Population population;
    double fbest;
    int bestIndex;
  };
  // The all-negative case would fail if the search for the best started from 0 instead of from a
  // member's fitness.
  const Case cases[] = {
      {withFitness({1.0, 3.0, 2.0}), 3.0, 1},
      {withFitness({3.0, 1.0, 3.0, 2.0}), 3.0, 2},
      {withFitness({5.0, 5.0, 5.0, 5.0}), 5.0, 3},
      {withFitness({-7.0, -2.5, -9.0}), -2.5, 1},
  };
  for (const Case& c : cases) {
    const Statistics statistics = computeStatistics(c.population);
    EXPECT_EQ(statistics.fbest, c.fbest);
    EXPECT_EQ(statistics.bestIndex, c.bestIndex);
  }
}

TEST(Population, AverageIsTheSumInIndexOrderOverTheSize) {
  const Statistics statistics = computeStatistics(withFitness({0.1, 0.1, 0.1}));
  EXPECT_EQ(statistics.sum, 0.1 + 0.1 + 0.1);
  EXPECT_EQ(statistics.favg, (0.1 + 0.1 + 0.1) / 3);
  // In doubles the sum is 0.30000000000000004, and a third of it is just above 0.1; the rounding
  // is part of the expected result.
  EXPECT_NE(statistics.favg, 0.1);
}

TEST(Population, CopyingTakesGenesAndFitness) {
  Population population = withFitness({1.0, 2.0});
  population[1].genes.fill(1);
  copyIndividual(population[0], population[1]);
  EXPECT_EQ(population[0].genes, population[1].genes);
  EXPECT_EQ(population[0].fitness, 2.0);
}

}  // namespace
