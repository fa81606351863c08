// The fast generation step against the plain one, which takes one draw at a time through the
// engine's operators: over many random parameter sets both must leave exactly the same run.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/cpu_features.hpp"
#include "run/breeding.hpp"
#include "run/driver.hpp"
#include "run/parameters.hpp"

using namespace sga;

namespace {

std::string describe(const RunParameters& p) {
  return std::to_string(p.PopSize) + " " + std::to_string(p.Evals) + " " +
         std::to_string(p.Crossover) + " " + std::to_string(p.Pcross) + " " +
         std::to_string(p.Pmut) + " " + std::to_string(p.Tournament) + " " + std::to_string(p.Seed);
}

/// Everything a generation leaves that anyone can read, compared exactly (doubles bit for bit
/// through ==, which is exact for the finite values a run produces).
void expectSameRun(const RunState& fast, const RunState& plain, const std::string& where) {
  ASSERT_EQ(fast.random.state, plain.random.state) << where;
  ASSERT_EQ(fast.evaluations, plain.evaluations) << where;
  ASSERT_EQ(fast.statistics.fbest, plain.statistics.fbest) << where;
  ASSERT_EQ(fast.statistics.favg, plain.statistics.favg) << where;
  ASSERT_EQ(fast.statistics.sum, plain.statistics.sum) << where;
  ASSERT_EQ(fast.statistics.bestIndex, plain.statistics.bestIndex) << where;
  const auto best = static_cast<std::size_t>(fast.statistics.bestIndex);
  ASSERT_EQ(decodeX(fast.current[best].genes), decodeX(plain.current[best].genes)) << where;
  ASSERT_EQ(fast.current.size(), plain.current.size()) << where;
  for (std::size_t i = 0; i < fast.current.size(); ++i) {
    ASSERT_EQ(fast.current[i].genes, plain.current[i].genes) << where << " individual " << i;
    ASSERT_EQ(fast.current[i].fitness, plain.current[i].fitness) << where << " individual " << i;
  }
  for (std::size_t k = 0; k < 2; ++k) {
    ASSERT_EQ(fast.offspring[k].genes, plain.offspring[k].genes) << where << " offspring " << k;
    ASSERT_EQ(fast.offspring[k].fitness, plain.offspring[k].fitness) << where;
  }
}

/// The instruction sets this processor can run the fast copies for.
std::vector<InstructionSet> supportedInstructionSets() {
  std::vector<InstructionSet> sets;
  for (const InstructionSet set :
       {InstructionSet::AVX512, InstructionSet::AVX2, InstructionSet::BASELINE}) {
    if (supports(set)) {
      sets.push_back(set);
    }
  }
  return sets;
}

/// The packed current population of `fast` against the individuals of `plain`.
void expectSamePackedPopulation(const RunState& fast, const RunState& plain,
                                const std::string& where) {
  ASSERT_TRUE(fast.packed) << where;
  ASSERT_EQ(fast.random.state, plain.random.state) << where;
  ASSERT_EQ(fast.evaluations, plain.evaluations) << where;
  ASSERT_EQ(fast.statistics.fbest, plain.statistics.fbest) << where;
  ASSERT_EQ(fast.statistics.sum, plain.statistics.sum) << where;
  ASSERT_EQ(fast.statistics.bestIndex, plain.statistics.bestIndex) << where;
  ASSERT_EQ(bestIndividual(fast).genes, bestIndividual(plain).genes) << where;
  for (std::size_t i = 0; i < plain.current.size(); ++i) {
    ASSERT_EQ(fast.packedCurrent.values[i], chromosomeValue(plain.current[i].genes))
        << where << " individual " << i;
    ASSERT_EQ(fast.packedCurrent.fitness[i], plain.current[i].fitness) << where << " " << i;
  }
}

/// Runs both steps side by side to the budget, comparing after every generation: the fast
/// one in turns of generations that leave the population packed and that unpack it.
void expectSameWholeRun(const RunParameters& parameters,
                        InstructionSet instructions = InstructionSet::WIDEST) {
  ASSERT_EQ(refusalReason(parameters), "") << describe(parameters);
  RunState fast = createRun(parameters);
  fast.instructions = instructions;
  RunState plain = createRun(parameters);
  const bool packedFirst = (parameters.Seed & 1) != 0;
  startRunPlain(plain);
  if (packedFirst) {
    // The start leaves its sum to the first step, a packed one that leaves its own too.
    fast.sumLater = true;
    startRunPacked(fast);
    ASSERT_EQ(fast.statistics.fbest, plain.statistics.fbest) << describe(parameters);
    ASSERT_EQ(fast.statistics.bestIndex, plain.statistics.bestIndex) << describe(parameters);
  } else {
    startRun(fast);
  }
  int generation = 0;
  do {
    const std::string where = describe(parameters) + " generation " + std::to_string(generation);
    if (generation % 3 == (packedFirst ? 0 : 2)) {
      // Every other such step leaves the sum to the next: the population it read is added up
      // in its pair loop, its own by completeSum.
      const double readSum = plain.statistics.sum;
      fast.sumLater = generation % 2 == 0;
      breedGenerationPacked(fast);
      breedGenerationPlain(plain);
      if (fast.sumLater) {
        ASSERT_EQ(fast.previousSum, readSum) << where;
        completeSum(fast);
        fast.sumLater = false;
      }
      expectSamePackedPopulation(fast, plain, where);
      if (testing::Test::HasFatalFailure()) {
        return;
      }
      ++generation;
      continue;
    }
    breedGeneration(fast);
    breedGenerationPlain(plain);
    expectSameRun(fast, plain, where);
    if (testing::Test::HasFatalFailure()) {
      return;
    }
    ++generation;
  } while (!budgetReached(plain));
  EXPECT_TRUE(budgetReached(fast));
}

RunParameters randomParameters(std::mt19937& generator) {
  auto pick = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(generator);
  };
  RunParameters p;
  // Mostly small populations, both parities, and 2 often; now and then a large one.
  const int size = pick(0, 9);
  p.PopSize = size == 0 ? 2 : size < 7 ? pick(2, 40) : pick(41, 600);
  p.Evals = pick(-5, 3000);
  p.Crossover = std::array{0, 0, 1, -3, 7}[static_cast<std::size_t>(pick(0, 4))];
  p.Pcross = pick(0, 3) == 0 ? pick(-50, 160) : pick(0, 100);
  p.Pmut = pick(0, 3) == 0 ? pick(-20, 130) : pick(0, 30);
  switch (pick(0, 5)) {
    case 0:  // a single draw per tournament
      p.Tournament = pick(-5, 1);
      break;
    case 1:  // the largest accepted, where the search for a second parent is longest
      p.PopSize = std::min(p.PopSize, 9);
      p.Evals = std::min(p.Evals, 300);
      p.Tournament = maxTournament(p.PopSize);
      break;
    default:
      p.Tournament = pick(2, std::min(maxTournament(p.PopSize), 12));
      break;
  }
  p.Seed = static_cast<std::int32_t>(generator());
  return p;
}

TEST(FastGeneration, MatchesThePlainStepOverRandomParameterSets) {
  std::mt19937 generator(20261221);
  const std::vector<InstructionSet> sets = supportedInstructionSets();
  for (std::size_t set = 0; set < 300; ++set) {
    expectSameWholeRun(randomParameters(generator), sets[set % sets.size()]);
    if (HasFatalFailure()) {
      return;
    }
  }
}

TEST(FastGeneration, MatchesThePlainStepOnTheEdgesOfTheParameters) {
  RunParameters p;
  struct Case {
    std::int32_t popSize, evals, crossover, pcross, pmut, tournament, seed;
  };
  const Case cases[] = {
      {100, 10000, 0, 75, 5, 3, 1},  // the defaults
      {2, 400, 0, 75, 5, 3, 1},      // one pair, offspring 2 always dropped
      {3, 400, 1, 100, 100, 1, 0},   // every pair crossed, every gene flipped
      {4, 400, 5, 0, 0, 2, -1},      // copies only, no mutation
      {2, 200, 0, 75, 5, maxTournament(2), 9},
      {300, 0, 1, 75, 5, 1100, 4},    // tournaments longer than a draw block
      {1000, 40000, 0, 75, 5, 1, 6},  // no selection pressure: the fitness cache rests
      {40000, 0, 0, 75, 5, 3, 2},     // indices beyond every draw: the remainder is the draw
      {32768, 0, 1, 75, 5, 3, 3},
      {32769, 0, 0, 75, 5, 3, 5},
  };
  for (const InstructionSet set : supportedInstructionSets()) {
    for (const Case& c : cases) {
      p = {c.popSize, c.evals, c.crossover, c.pcross, c.pmut, c.tournament, c.seed};
      expectSameWholeRun(p, set);
    }
  }
}

TEST(TinyGenerations, ManyInOneCallGiveWhatAsManyPlainStepsGive) {
  // Populations of two and three, every tournament size they accept, both crossovers and the
  // extremes of the percentages; calls of one to a hundred generations, each generation's
  // summary against the plain step's statistics, and the whole run after each call.
  std::mt19937 generator(29);
  const std::vector<InstructionSet> sets = supportedInstructionSets();
  const std::size_t counts[] = {1, 2, 7, 64, 100, 3};
  for (std::size_t set = 0; set < 60; ++set) {
    RunParameters p;
    p.PopSize = 2 + static_cast<std::int32_t>(set % 2);
    p.Crossover = static_cast<std::int32_t>(set / 2 % 2);
    p.Tournament = 1 + static_cast<std::int32_t>(generator() % maxTournament(p.PopSize));
    p.Pcross = std::array{75, 0, 100, 40}[set % 4];
    p.Pmut = std::array{5, 0, 100, 30, 1}[set % 5];
    p.Seed = static_cast<std::int32_t>(generator());
    RunState fast = createRun(p);
    fast.instructions = sets[set % sets.size()];
    RunState plain = createRun(p);
    startRunPacked(fast);
    startRunPlain(plain);
    ASSERT_TRUE(breedsTiny(fast));
    for (const std::size_t count : counts) {
      std::vector<GenerationSummary> summaries(count);
      std::vector<GenerationSummary> reported;
      const GenerationReporter reporter{
          [](void* context, const GenerationSummary* bred, std::size_t n) {
            static_cast<std::vector<GenerationSummary>*>(context)->insert(
                static_cast<std::vector<GenerationSummary>*>(context)->end(), bred, bred + n);
          },
          &reported};
      breedTinyGenerations(fast, count, summaries.data(), reporter);
      ASSERT_EQ(reported.size(), count);
      for (std::size_t g = 0; g < count; ++g) {
        breedGenerationPlain(plain);
        const std::string where =
            describe(p) + " call of " + std::to_string(count) + ", generation " + std::to_string(g);
        ASSERT_EQ(reported[g].statistics.favg, summaries[g].statistics.favg) << where;
        ASSERT_EQ(reported[g].bestValue, summaries[g].bestValue) << where;
        const Statistics& statistics = summaries[g].statistics;
        ASSERT_EQ(statistics.fbest, plain.statistics.fbest) << where;
        ASSERT_EQ(statistics.favg, plain.statistics.favg) << where;
        ASSERT_EQ(statistics.sum, plain.statistics.sum) << where;
        ASSERT_EQ(statistics.bestIndex, plain.statistics.bestIndex) << where;
        ASSERT_EQ(
            summaries[g].bestValue,
            chromosomeValue(plain.current[static_cast<std::size_t>(statistics.bestIndex)].genes))
            << where;
      }
      unpackPopulation(fast);
      expectSameRun(fast, plain, describe(p) + " after a call of " + std::to_string(count));
      if (HasFatalFailure()) {
        return;
      }
      packPopulation(fast);
    }
  }
}

TEST(FastStart, MatchesThePlainInitialPopulation) {
  // Sizes on both sides of the table of initial values, odd ones that end within a block of
  // lanes, and seeds with both kinds of first draw.
  std::mt19937 generator(13);
  const std::vector<InstructionSet> sets = supportedInstructionSets();
  const std::int32_t sizes[] = {2, 3, 17, 100, 4095, 4096, 5003, 70001};
  for (std::size_t k = 0; k < 3 * std::size(sizes); ++k) {
    RunParameters p;
    p.PopSize = sizes[k % std::size(sizes)];
    p.Seed = k < std::size(sizes) ? static_cast<std::int32_t>(k) - 1
                                  : static_cast<std::int32_t>(generator());
    RunState fast = createRun(p);
    fast.instructions = sets[k % sets.size()];
    RunState plain = createRun(p);
    startRun(fast);
    startRunPlain(plain);
    const std::string where = describe(p);
    ASSERT_EQ(fast.random.state, plain.random.state) << where;
    ASSERT_EQ(fast.statistics.fbest, plain.statistics.fbest) << where;
    ASSERT_EQ(fast.statistics.favg, plain.statistics.favg) << where;
    ASSERT_EQ(fast.statistics.bestIndex, plain.statistics.bestIndex) << where;
    ASSERT_EQ(fast.current.size(), plain.current.size()) << where;
    for (std::size_t i = 0; i < plain.current.size(); ++i) {
      ASSERT_EQ(fast.current[i].genes, plain.current[i].genes) << where << " individual " << i;
      ASSERT_EQ(fast.current[i].fitness, plain.current[i].fitness) << where << " " << i;
    }
  }
}

TEST(FastGeneration, FollowsAGeneratorMovedBetweenGenerationsAndMixesWithThePlainStep) {
  RunParameters p;
  p.PopSize = 21;
  RunState fast = createRun(p);
  RunState plain = createRun(p);
  startRun(fast);
  startRunPlain(plain);
  for (int generation = 0; generation < 60; ++generation) {
    if (generation % 7 == 3) {
      // Someone moves the generator: the draws computed ahead must not be used.
      fast.random.state = plain.random.state = 12345u * static_cast<std::uint32_t>(generation);
    }
    if (generation % 5 == 1) {
      breedGenerationPlain(fast);
    } else {
      breedGeneration(fast);
    }
    breedGenerationPlain(plain);
    expectSameRun(fast, plain, "generation " + std::to_string(generation));
  }
}

TEST(FastGeneration, RunsOnSeveralThreadsAtOnceGiveWhatEachGivesAlone) {
  // Each run keeps its draws, cache and working storage to itself: runs bred side by side on
  // threads end exactly where the same runs end bred one after the other.
  std::vector<RunParameters> sets;
  for (std::int32_t k = 0; k < 6; ++k) {
    RunParameters p;
    p.PopSize = 2 + 37 * k;
    p.Evals = 20000;
    p.Crossover = k % 2;
    p.Seed = 100 + k;
    sets.push_back(p);
  }
  auto finish = [](const RunParameters& p) {
    RunState run = createRun(p);
    startRun(run);
    do {
      breedGeneration(run);
    } while (!budgetReached(run));
    return run;
  };
  std::vector<RunState> together(sets.size());
  {
    std::vector<std::thread> threads;
    for (std::size_t k = 0; k < sets.size(); ++k) {
      threads.emplace_back([&, k] { together[k] = finish(sets[k]); });
    }
    for (std::thread& thread : threads) {
      thread.join();
    }
  }
  for (std::size_t k = 0; k < sets.size(); ++k) {
    expectSameRun(together[k], finish(sets[k]), describe(sets[k]));
  }
}

}  // namespace
