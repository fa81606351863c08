// Anytime measures on test/fixtures/analysis/two-configs against values computed once with
// pandas and NumPy (test/fixtures/statistics/make-anytime.py), and their edge cases.
#include "lab/analysis/read/reading.hpp"
#include "lab/analysis/stats/anytime_measures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/cases.hpp"

using namespace sga;
using namespace sga::lab::analysis;

namespace {

using nlohmann::json;

// Parsed once, on the first call, and shared by the tests after that. The reference is const, so
// `[]` on a key the JSON lacks is undefined behaviour in nlohmann::json instead of inserting a
// null: keep the keys used here in step with the file.
const json& fixture() {
  static const json value = [] {
    std::ifstream in(std::string(SGA_FIXTURES) + "/statistics/anytime.json");
    return json::parse(in);
  }();
  return value;
}

// Read once as well. It takes its optimum from fixture(), so the results and the expected values
// rest on the same number.
const Experiment& experiment() {
  static const Experiment value = readExperiment(
      std::string(SGA_FIXTURES) + "/analysis/two-configs", fixture()["optimum"].get<Decimal>());
  return value;
}

/// NaN stands for JSON null (not defined), infinity for an ERT without successes.
void expectValue(double actual, const json& expected) {
  // JSON has no way to write NaN or infinity, so null has to accept both; a caller that must tell
  // them apart checks again itself. Numbers are compared absolutely up to 1 and relatively above:
  // an actual value of 60 may be off by 6e-8, one of 0.5 by 1e-9.
  if (expected.is_null()) {
    EXPECT_TRUE(std::isnan(actual) || std::isinf(actual)) << actual;
  } else {
    EXPECT_NEAR(actual, expected.get<double>(), 1e-9 * std::max(1.0, std::fabs(actual)));
  }
}

// `name` is the key under the fixture's "counts" whose numbers belong to `count`, so the two must
// change together.
struct CountCase {
  std::string name;
  EvaluationCount count;
};

class AnytimeFixture : public ::testing::TestWithParam<CountCase> {};

TEST_P(AnytimeFixture, AgreesWithPandas) {
  const json& expected = fixture()["counts"][GetParam().name];
  const EvaluationCount count = GetParam().count;
  const std::vector<Decimal> targets = targetLadder(fixture()["optimum"].get<Decimal>());
  EXPECT_EQ(targets, fixture()["targets"].get<std::vector<Decimal>>());
  // The ends come from the fixture for each way of counting, since counting the initial population
  // shifts every run's evaluations.
  const std::vector<std::int64_t> budgets =
      budgetLadder(expected["first"].get<std::int64_t>(), expected["last"].get<std::int64_t>());
  EXPECT_EQ(budgets, expected["budgets"].get<std::vector<std::int64_t>>());

  // Configurations are matched by position, not by id. The size checks here and below are ASSERTs
  // because the loops index both sides.
  ASSERT_EQ(experiment().configurations.size(), expected["configs"].size());
  for (std::size_t c = 0; c < expected["configs"].size(); ++c) {
    const json& want = expected["configs"][c];
    const ConfigurationResults& configuration = experiment().configurations[c];
    SCOPED_TRACE("config " + std::to_string(configuration.id));

    const std::vector<TargetResult> hits = fixedTarget(configuration, targets, count);
    ASSERT_EQ(hits.size(), targets.size());
    for (std::size_t t = 0; t < hits.size(); ++t) {
      SCOPED_TRACE("target " + std::to_string(t));
      const json& w = want["fixed_target"][t];
      EXPECT_EQ(hits[t].target, w["target"].get<Decimal>());
      EXPECT_EQ(hits[t].successes, w["successes"].get<std::size_t>());
      // Every run counts here, whether it hit the target or not; in the fixed-budget rows below,
      // `runs` can be smaller, as a run without a value yet is left out.
      EXPECT_EQ(hits[t].runs, configuration.runs.size());
      expectValue(hits[t].ert, w["ert"]);
      // Narrows what expectValue lets through: a null ERT must be infinite, not NaN, and a number
      // must not be infinite.
      EXPECT_EQ(std::isinf(hits[t].ert), w["ert"].is_null());
      expectValue(hits[t].q1, w["q1"]);
      expectValue(hits[t].median, w["median"]);
      expectValue(hits[t].q3, w["q3"]);
    }

    const std::vector<BudgetResult> best = fixedBudget(configuration, budgets, count);
    ASSERT_EQ(best.size(), budgets.size());
    for (std::size_t b = 0; b < best.size(); ++b) {
      SCOPED_TRACE("budget " + std::to_string(budgets[b]));
      const json& w = want["fixed_budget"][b];
      EXPECT_EQ(best[b].runs, w["runs"].get<std::size_t>());
      expectValue(best[b].min, w["min"]);
      expectValue(best[b].q1, w["q1"]);
      expectValue(best[b].median, w["median"]);
      expectValue(best[b].q3, w["q3"]);
      expectValue(best[b].max, w["max"]);
      expectValue(best[b].mean, w["mean"]);
    }

    const std::vector<std::int64_t> sample = runtimeSample(configuration, targets, count);
    // The same (run, target) pairs, in whichever order.
    std::vector<std::int64_t> sorted = sample;
    auto wanted = want["sample"].get<std::vector<std::int64_t>>();
    std::sort(sorted.begin(), sorted.end());
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(sorted, wanted);
    // Uses the unsorted sample: the shares depend only on how many pairs were hit by each budget,
    // not on their order.
    const std::vector<double> shares = runtimeEcdf(sample, budgets);
    for (std::size_t b = 0; b < shares.size(); ++b) {
      expectValue(shares[b], want["ecdf"][b]);
    }
    // The reference integrates the step function numerically on a fine grid, from 1 to the
    // configuration's Evals + PopSize (Evals counting offspring).
    const AucRange range = aucRange(configuration, {}, count, 0);
    EXPECT_EQ(std::vector<std::int64_t>({range.from, range.to}),
              want["auc_range"].get<std::vector<std::int64_t>>());
    // The tolerance is far wider than the 1e-9 used elsewhere, to leave room for the error of the
    // reference's grid.
    EXPECT_NEAR(ecdfAuc(configuration, fixture()["optimum"].get<Decimal>(), {}, count, 0),
                want["auc"].get<double>(), 1e-4);
  }
}

INSTANTIATE_TEST_SUITE_P(Counts, AnytimeFixture,
                         ::testing::Values(CountCase{"all", EvaluationCount::All},
                                           CountCase{"offspring", EvaluationCount::Offspring}),
                         CaseName{});

// A Decimal counts units of 1e-10, so the ladder can be compared without rounding. The first
// target lies 10 below the optimum and the eleventh 1e-9 below; the optimum itself comes last.
TEST(Anytime, TargetLadderIsExactDecimals) {
  const Decimal optimum = 109'950'852'579;  // 10.9950852579
  const std::vector<Decimal> targets = targetLadder(optimum);
  ASSERT_EQ(targets.size(), 12U);
  EXPECT_EQ(formatDecimal(targets.front()), "0.9950852579");
  EXPECT_EQ(formatDecimal(targets[10]), "10.9950852569");
  EXPECT_EQ(targets.back(), optimum);
}

TEST(Anytime, BudgetLadder) {
  struct Case {
    std::int64_t first;
    std::int64_t last;
    std::vector<std::int64_t> budgets;
  };
  // The grid has ten steps per decade, rounded to whole evaluations: 10^2.1 = 125.9 gives 126 and
  // 10^2.2 = 158.5 gives 158. Near 1 several steps round to the same number, which appears once,
  // and a range whose end lies before its start is empty.
  const Case cases[] = {
      {100, 1000, {100, 126, 158, 200, 251, 316, 398, 501, 631, 794, 1000}},
      {120, 200, {120, 126, 158, 200}},  // the ends themselves, then the grid inside
      {0, 3, {1, 2, 3}},                 // no budget below one evaluation
      {7, 7, {7}},
      {50, 40, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(budgetLadder(c.first, c.last), c.budgets) << c.first << ".." << c.last;
  }
}

TEST(Anytime, NeverHitTargetsAndOneSeed) {
  ConfigurationResults configuration;
  configuration.parameters.values[0] = 20;  // PopSize
  sga::lab::analysis::Run run;
  run.seed = 1;
  // Report points at 0, 20 and 40 evaluations with fbest 5, 6, 6: the last is no improvement.
  run.improvements = {{0, 5 * DECIMAL_ONE}, {20, 6 * DECIMAL_ONE}};
  // 40 offspring evaluations, so the run ends at 60 once the 20 of the initial population are
  // counted.
  run.final = {40, 6 * DECIMAL_ONE};
  configuration.runs = {run};

  const std::vector<TargetResult> hits =
      fixedTarget(configuration, {5 * DECIMAL_ONE, 7 * DECIMAL_ONE}, EvaluationCount::All);
  EXPECT_EQ(hits[0].successes, 1U);
  EXPECT_EQ(hits[0].ert, 20.0);  // hit by the initial population: PopSize evaluations
  EXPECT_EQ(hits[0].median, 20.0);
  EXPECT_EQ(hits[1].successes, 0U);
  // With no success the ERT has nothing to divide by and is infinite, while the median hit time,
  // taken over the hits alone, is undefined.
  EXPECT_TRUE(std::isinf(hits[1].ert));
  EXPECT_TRUE(std::isnan(hits[1].median));

  // Before the initial population no run has a value; past its end a run keeps its final one.
  const std::vector<BudgetResult> best =
      fixedBudget(configuration, {10, 40, 1000}, EvaluationCount::All);
  EXPECT_EQ(best[0].runs, 0U);
  EXPECT_TRUE(std::isnan(best[0].median));
  // The improvement at 20 offspring evaluations falls exactly on budget 40 (20 + 20) and already
  // counts.
  EXPECT_EQ(best[1].median, 6.0);
  EXPECT_EQ(best[2].max, 6.0);

  const std::vector<std::int64_t> sample =
      runtimeSample(configuration, {5 * DECIMAL_ONE, 7 * DECIMAL_ONE}, EvaluationCount::All);
  // One entry per run and target, with -1 for a target never reached. Such pairs stay in the
  // denominator, so the shares below stop at 0.5.
  EXPECT_EQ(sample, (std::vector<std::int64_t>{20, -1}));
  EXPECT_EQ(runtimeEcdf(sample, {10, 20, 60}), (std::vector<double>{0.0, 0.5, 0.5}));
  // The share is 0.5 from 20 on, so its average over 20 to 60 is 0.5 too.
  EXPECT_DOUBLE_EQ(runtimeEcdfArea(sample, 20, 60), 0.5);
  // Half the pairs, hit from log10 20 on, of the two decades from 10 to 1000.
  EXPECT_DOUBLE_EQ(runtimeEcdfArea(sample, 10, 1000), 0.5 * (3.0 - std::log10(20.0)) / 2.0);
  // Pairs that were never hit give a true area of 0, but an empty sample or a range of no width
  // leaves nothing to average over, hence NaN.
  EXPECT_EQ(runtimeEcdfArea({-1, -1}, 10, 1000), 0.0);
  EXPECT_TRUE(std::isnan(runtimeEcdfArea({}, 10, 1000)));
  EXPECT_TRUE(std::isnan(runtimeEcdfArea(sample, 10, 10)));
}

// Run files count offspring only: All adds PopSize, so even the report point at 0 has cost 100.
TEST(Anytime, CountedEvaluations) {
  EXPECT_EQ(countedEvaluations(0, 100, EvaluationCount::All), 100);
  EXPECT_EQ(countedEvaluations(900, 100, EvaluationCount::All), 1000);
  EXPECT_EQ(countedEvaluations(900, 100, EvaluationCount::Offspring), 900);
}

}  // namespace
