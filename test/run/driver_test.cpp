/*
 * Drives runs through createRun, startRun and breedGeneration until budgetReached, or through
 * executeRun as a whole, and checks counts, reports, elitism and repeatability. A state is created
 * or reused for its parameters, then started, then bred at least once before the budget is looked
 * at. The helper execute sends both reports to temporary files and returns their text, so that
 * whole runs can be compared as strings.
 */
#include "run/driver.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <string>

using namespace sga;

namespace {

RunParameters parametersFor(std::int32_t popSize, std::int32_t evals, std::int32_t crossover = 0,
                            std::uint32_t seed = 1) {
  RunParameters parameters;
  parameters.PopSize = popSize;
  parameters.Evals = evals;
  parameters.Crossover = crossover;
  parameters.Seed = static_cast<std::int32_t>(seed);
  return parameters;
}

std::string contentOf(std::FILE* stream) {
  std::string text;
  std::rewind(stream);
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, stream)) > 0;) {
    text.append(buffer, n);
  }
  return text;
}

struct Reports {
  std::string console;
  std::string results;
};

// Runs to the end on a new state, or on *reused after reuseRun has set it up for these parameters.
// The caller's state is left as the run ended, ready for another reuse.
Reports execute(const RunParameters& parameters, RunState* reused = nullptr) {
  Sink console{std::tmpfile()};
  Sink results{std::tmpfile()};
  RunState fresh;
  if (reused == nullptr) {
    fresh = createRun(parameters);
  } else {
    reuseRun(*reused, parameters);
  }
  RunState& run = reused != nullptr ? *reused : fresh;
  EXPECT_TRUE(executeRun(run, {console, results}));
  // Read before the closes below, which delete the temporary files.
  Reports reports{contentOf(console.stream), contentOf(results.stream)};
  std::fclose(console.stream);
  std::fclose(results.stream);
  return reports;
}

TEST(Driver, GenerationCountsFollowPopulationAndBudget) {
  struct Case {
    std::int32_t popSize;
    std::int32_t evals;
    int generations;
    std::int64_t finalCount;
  };
  // A generation adds PopSize rounded down to an even number, and the initial population is not
  // counted. For {5, 13} the count goes 4, 8, 12, 16 and takes four generations, since 12 is still
  // below 13; {2, 50} stops on reaching 50 exactly. Budgets of 0 and -5 still give one generation.
  const Case cases[] = {
      {100, 10000, 100, 10000}, {5, 13, 4, 16},  {2, 50, 25, 50}, {2, 51, 26, 52}, {7, 1, 1, 6},
      {20, 0, 1, 20},           {20, -5, 1, 20}, {3, 3, 2, 4},
  };
  for (const Case& c : cases) {
    RunState run = createRun(parametersFor(c.popSize, c.evals));
    startRun(run);
    int generations = 0;
    do {
      breedGeneration(run);
      ++generations;
    } while (!budgetReached(run));
    EXPECT_EQ(generations, c.generations) << c.popSize << " " << c.evals;
    EXPECT_EQ(run.evaluations, c.finalCount) << c.popSize << " " << c.evals;
  }
}

TEST(Driver, ReportsInitialEveryGenerationAndTheLastTwice) {
  const Reports reports = execute(parametersFor(5, 13));
  EXPECT_EQ(std::count(reports.console.begin(), reports.console.end(), '\n'), 4 + 2);
  EXPECT_EQ(std::count(reports.results.begin(), reports.results.end(), '\n'), 4 + 2);
  EXPECT_TRUE(reports.console.starts_with("(0)\tfbest: "));
  const std::size_t last = reports.console.rfind("(16)");
  // Searching back from just before the last match finds another one only if the final count was
  // reported twice.
  EXPECT_NE(reports.console.rfind("(16)", last - 1), std::string::npos);
}

TEST(Driver, EliteKeepsTheBestAndFbestNeverDecreases) {
  for (const std::int32_t crossover : {0, 1}) {
    RunState run = createRun(parametersFor(9, 2000, crossover, 17));
    startRun(run);
    do {
      // Copied by value, because breedGeneration replaces the population it comes from.
      const Individual elite = run.current[static_cast<std::size_t>(run.statistics.bestIndex)];
      const double previousBest = run.statistics.fbest;
      breedGeneration(run);
      EXPECT_EQ(run.current[0].genes, elite.genes);
      EXPECT_EQ(run.current[0].fitness, elite.fitness);
      EXPECT_GE(run.statistics.fbest, previousBest);
      for (const Individual& individual : run.current) {
        // Scoring a copy again shows that the stored fitness belongs to the genes it stands
        // beside.
        Individual rescored = individual;
        evaluate(rescored);
        EXPECT_EQ(rescored.fitness, individual.fitness);
      }
    } while (!budgetReached(run));
  }
}

TEST(Driver, SameParametersGiveTheSameRunAndRunsDoNotInterfere) {
  const RunParameters a = parametersFor(30, 3000, 0, 11);
  const RunParameters b = parametersFor(31, 2000, 1, 12);
  const Reports first = execute(a);
  EXPECT_EQ(execute(a).console, first.console);
  EXPECT_EQ(execute(a).results, first.results);
  EXPECT_NE(execute(b).console, first.console);

  // Two runs advanced in lockstep give what each gives alone.
  RunState left = createRun(a);
  RunState right = createRun(b);
  RunState alone = createRun(a);
  startRun(left);
  startRun(right);
  startRun(alone);
  for (int generation = 0; generation < 20; ++generation) {
    breedGeneration(left);
    breedGeneration(right);
    breedGeneration(alone);
  }
  EXPECT_EQ(left.random.state, alone.random.state);
  EXPECT_EQ(left.statistics.fbest, alone.statistics.fbest);
  EXPECT_EQ(left.statistics.favg, alone.statistics.favg);
}

TEST(Driver, ReusedRunStateGivesWhatAFreshOneGives) {
  // One state carried through runs of the same size (storage and fitness cache kept, the
  // generator mid-buffer), another size, and back, on both crossovers and PopSize 4096.
  const RunParameters sequence[] = {
      parametersFor(30, 3000, 0, 11),  parametersFor(30, 3000, 1, 12),
      parametersFor(30, 500, 0, 11),   parametersFor(31, 2000, 1, 13),
      parametersFor(30, 3000, 0, 11),  parametersFor(4096, 9000, 0, 14),
      parametersFor(4096, 9000, 1, 14)};
  // Not started yet, so the first reuse meets a state fresh from createRun, while the later ones
  // meet what the run before them left behind.
  RunState state = createRun(sequence[0]);
  for (const RunParameters& parameters : sequence) {
    SCOPED_TRACE(testing::Message() << "PopSize " << parameters.PopSize << " Evals "
                                    << parameters.Evals << " Seed " << parameters.Seed);
    const Reports fresh = execute(parameters);
    const Reports reused = execute(parameters, &state);
    EXPECT_EQ(reused.console, fresh.console);
    EXPECT_EQ(reused.results, fresh.results);
  }
}

TEST(Driver, EvaluationCountDoesNotOverflowNearTheLargestBudget) {
  RunState run = createRun(parametersFor(4, std::numeric_limits<std::int32_t>::max()));
  startRun(run);
  // Set directly, as breeding up to it would take over 500 million generations. The next four
  // evaluations carry the count to the 32-bit maximum plus 3; a 32-bit count would wrap to a
  // negative value and stay below the budget.
  run.evaluations = std::numeric_limits<std::int32_t>::max() - 1;
  breedGeneration(run);
  EXPECT_EQ(run.evaluations, std::int64_t{std::numeric_limits<std::int32_t>::max()} + 3);
  EXPECT_TRUE(budgetReached(run));
}

TEST(Driver, StopsAtTheFirstFailedOutput) {
  Sink console{std::tmpfile()};
  Sink results = openResultsFile("/dev/full");
  // This budget is a million generations, so a count below it shows that the run ended on the
  // failed write and not by finishing.
  RunState run = createRun(parametersFor(2, 2000000));
  EXPECT_FALSE(executeRun(run, {console, results}));
  EXPECT_NE(results.error, 0);
  EXPECT_LT(run.evaluations, 2000000);
  std::fclose(console.stream);
  closeResultsFile(results);
}

TEST(Driver, RefusesStorageBeyondTheMachine) {
  EXPECT_EQ(storageRefusal(100), "");
  EXPECT_NE(storageRefusal(std::numeric_limits<std::int32_t>::max()).find("memory"),
            std::string::npos);
}

}  // namespace
