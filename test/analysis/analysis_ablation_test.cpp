// The ablation path on made-up costs (its order, ties, refusals, the test between steps) and
// sga-lab ablation on the engine, whose steps must cost what `run` finds for the same
// configurations and seeds.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "lab/analysis/study/ablation.hpp"
#include "support/lab_files.hpp"
#include "support/lab_run.hpp"
#include "support/process.hpp"

using namespace sga;
using namespace sga::lab::analysis;
namespace fs = std::filesystem;

namespace {

constexpr Decimal OPTIMUM = 109950852579;

/// Four seeds; regret in units of 1e-10: 1000 + seed, less 300 + seed for two-point crossover,
/// 100 for Pmut 1 and 200 for Tournament 2 (but only 50 once the crossover is two-point).
std::vector<Decimal> madeUp(const RunParameters& p) {
  std::vector<Decimal> finals;
  for (int seed = 1; seed <= 4; ++seed) {
    Decimal regret = 1000 + seed;
    regret -= p.Crossover == 1 ? 300 + seed : 0;
    regret -= p.Pmut == 1 ? 100 : 0;
    regret -= p.Tournament == 2 ? (p.Crossover == 1 ? 50 : 200) : 0;
    finals.push_back(OPTIMUM - regret);
  }
  return finals;
}

TEST(Ablation, KeepsTheBestChangeAtEachStep) {
  const RunParameters from = parseAblationConfig("100,uniform,75,5,3", RunParameters{});
  const RunParameters to = parseAblationConfig("100,two-point,75,1,2", RunParameters{});
  const std::vector<AblationStep> steps = ablate(from, to, OPTIMUM, madeUp);
  ASSERT_EQ(steps.size(), 4u);
  // The interaction shows: Tournament 2 alone would gain more than Pmut 1, after the crossover
  // less.
  const std::vector<std::string> changed{"", "Crossover", "Pmut", "Tournament"};
  const std::vector<std::size_t> candidates{1, 3, 2, 1};
  const std::vector<double> means{1002.5e-10, 700e-10, 600e-10, 550e-10};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(steps[i].step, i);
    EXPECT_EQ(steps[i].parameter, changed[i]);
    EXPECT_EQ(steps[i].candidates, candidates[i]);
    EXPECT_NEAR(steps[i].meanRegret, means[i], 1e-15);
    EXPECT_EQ(steps[i].runs, 4u);
    EXPECT_EQ(steps[i].againstPrevious.has_value(), i > 0);
  }
  // Every seed lower, by distinct amounts: V = 0, the exact two-sided p of 4 pairs 2 / 16.
  EXPECT_EQ(steps[1].againstPrevious->v, 0.0);
  EXPECT_DOUBLE_EQ(steps[1].againstPrevious->p, 0.125);
  EXPECT_EQ(formatAblationConfig(steps.back().parameters), "100,two-point,75,1,2");

  // Equal gains tie: the parameter first in CONFIG order goes first.
  const auto flat = [](const RunParameters& p) {
    return std::vector<Decimal>(3, OPTIMUM - 10 + (p.Pmut == 1 ? 5 : 0) + (p.Pcross == 90 ? 5 : 0));
  };
  const std::vector<AblationStep> tied =
      ablate(from, parseAblationConfig("100,uniform,90,1,3", RunParameters{}), OPTIMUM, flat);
  ASSERT_EQ(tied.size(), 3u);
  EXPECT_EQ(tied[1].parameter, "Pcross");
  EXPECT_EQ(tied[3 - 1].successes, 3u);
}

TEST(Ablation, RefusesWhatItCannotWalk) {
  const RunParameters from = parseAblationConfig("100,uniform,75,5,3", RunParameters{});
  EXPECT_THROW(ablate(from, from, OPTIMUM, madeUp), std::invalid_argument);
  for (const char* bad : {"100,uniform,75,5", "100,uniform,75,5,3,1", "100,three-point,75,5,3",
                          "100,uniform,75:80,5,3", "x,uniform,75,5,3", ""}) {
    EXPECT_THROW(parseAblationConfig(bad, RunParameters{}), std::invalid_argument) << bad;
  }
  // A tournament of 100 is too large for a population of 2 (sga refuses it): the path from
  // 2,uniform,75,5,3 to 100,uniform,75,5,100 grows the population first, however good the
  // refused mix would look.
  const std::vector<AblationStep> steps =
      ablate(parseAblationConfig("2,uniform,75,5,3", RunParameters{}),
             parseAblationConfig("100,uniform,75,5,100", RunParameters{}), OPTIMUM,
             [](const RunParameters& p) {
               return std::vector<Decimal>(2, OPTIMUM - (p.Tournament == 100 ? 1 : 50));
             });
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[1].parameter, "PopSize");
}

/// Twenty seeds; regret 1000 + seed, less 500 for Pmut 1, less 400 + (seed % 3) for Pcross 90,
/// more 300 for Tournament 5; each configuration's runs recorded as seed ranges.
struct RecordedRuns {
  std::map<std::string, std::vector<std::pair<std::size_t, std::size_t>>> ranges;
  BlockFinals finals() {
    return [this](const std::vector<RunParameters>& configurations, std::size_t first,
                  std::size_t last) {
      std::vector<std::vector<Decimal>> rows;
      for (const RunParameters& p : configurations) {
        ranges[formatAblationConfig(p)].emplace_back(first, last);
        std::vector<Decimal>& row = rows.emplace_back();
        for (std::size_t seed = first + 1; seed <= last; ++seed) {
          Decimal regret = 1000 + static_cast<Decimal>(seed);
          regret -= p.Pmut == 1 ? 500 : 0;
          regret -= p.Pcross == 90 ? 400 + static_cast<Decimal>(seed % 3) : 0;
          regret += p.Tournament == 5 ? 300 : 0;
          row.push_back(OPTIMUM - regret);
        }
      }
      return rows;
    };
  }
};

TEST(Ablation, RaceDropsTheWorseEarlyAndKeepsThePath) {
  const RunParameters from = parseAblationConfig("100,uniform,75,5,3", RunParameters{});
  const RunParameters to = parseAblationConfig("100,uniform,90,1,5", RunParameters{});
  RecordedRuns full;
  const std::vector<AblationStep> every = ablate(from, to, OPTIMUM, 20, full.finals(), {});
  RecordedRuns raced;
  AblationRace race;
  race.race = true;
  const std::vector<AblationStep> steps = ablate(from, to, OPTIMUM, 20, raced.finals(), race);
  ASSERT_EQ(steps.size(), 4u);
  const std::vector<std::string> changed{"", "Pmut", "Pcross", "Tournament"};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(steps[i].parameter, changed[i]);
    EXPECT_EQ(every[i].parameter, changed[i]);
    // Every step still on every seed, so its row is the full ablation's.
    EXPECT_EQ(steps[i].runs, 20u);
    EXPECT_EQ(steps[i].meanRegret, every[i].meanRegret);
    EXPECT_EQ(steps[i].candidates, every[i].candidates);
    EXPECT_EQ(steps[i].againstPrevious.has_value(), i > 0);
    if (i > 0) {
      EXPECT_EQ(steps[i].againstPrevious->p, every[i].againstPrevious->p);
    }
  }
  // Step 1 of three: after 5 seeds Friedman's T = 10 (p 0.0067) and the post-hoc drop
  // Tournament 5 (z 3.16, Holm p 0.003), not Pcross 90 (z 1.58); after 10 seeds Wilcoxon's
  // exact p 2/1024 drops Pcross 90; Pmut 1 alone runs the other 10.
  using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;
  EXPECT_EQ(raced.ranges.at("100,uniform,75,5,5"), (Ranges{{0, 5}}));
  EXPECT_EQ(raced.ranges.at("100,uniform,90,5,3"), (Ranges{{0, 5}, {5, 10}}));
  EXPECT_EQ(raced.ranges.at("100,uniform,75,1,3"), (Ranges{{0, 5}, {5, 10}, {10, 20}}));
  EXPECT_EQ(steps[1].runsMade, 15u + 10u + 10u);
  EXPECT_EQ(ablationRuns(every).made, ablationRuns(every).full);
  EXPECT_EQ(ablationRuns(steps).full, 20u * (1 + 3 + 2 + 1));
  EXPECT_LT(ablationRuns(steps).made, ablationRuns(steps).full);

  // Costs no test tells apart (a tie on every seed) race to the end; the lower mean is kept.
  const std::vector<AblationStep> tied = ablate(
      from, parseAblationConfig("100,uniform,75,5,4", RunParameters{}), OPTIMUM, 12,
      [](const std::vector<RunParameters>& configurations, std::size_t first, std::size_t last) {
        return std::vector<std::vector<Decimal>>(configurations.size(),
                                                 std::vector<Decimal>(last - first, OPTIMUM - 7));
      },
      race);
  ASSERT_EQ(tied.size(), 2u);
  EXPECT_EQ(tied[1].runsMade, 12u);
  EXPECT_EQ(tied[1].againstPrevious->p, 1.0);
}

std::vector<std::string> finalFbest(const fs::path& dir) {
  std::vector<std::string> fbest;
  const std::vector<std::string> rows = lines(readFile(dir / "final.csv"));
  for (std::size_t i = 1; i < rows.size(); ++i) {
    std::string row = rows[i];
    for (int comma = 0; comma < 9; ++comma) {
      row.erase(0, row.find(',') + 1);
    }
    fbest.push_back(row.substr(0, row.find(',')));
  }
  return fbest;
}

TEST(Ablation, StepsCostWhatRunFinds) {
  TempDir dir;
  LabOutcome outcome =
      runSgaLab({"ablation", "--from", "30,uniform,75,5,3", "--to", "20,two-point,75,10,3",
                 "--evals", "600", "--seeds", "1:6", "--jobs", "3", "--out", dir.path().string()});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const std::vector<std::string> csv = lines(readFile(dir.path() / "ablation.csv"));
  ASSERT_EQ(csv.size(), 1u + 4u) << readFile(dir.path() / "ablation.csv");
  EXPECT_TRUE(csv[1].starts_with("0,,30,0,75,5,3,600,6,1,")) << csv[1];
  EXPECT_TRUE(csv[4].starts_with("3,")) << csv[4];
  EXPECT_NE(csv[4].find(",20,1,75,10,3,600,6,1,"), std::string::npos) << csv[4];
  // The first and last steps against the same runs made by `run`.
  for (const auto& [row, arguments] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {csv[1], {"--pop", "30", "--crossover", "uniform", "--pmut", "5"}},
           {csv[4], {"--pop", "20", "--crossover", "two-point", "--pmut", "10"}}}) {
    TempDir runDir;
    std::vector<std::string> run{"run",     "--out",  (runDir.path() / "r").string(),
                                 "--evals", "600",    "--seeds",
                                 "1:6",     "--jobs", "2"};
    run.insert(run.end(), arguments.begin(), arguments.end());
    ASSERT_EQ(runSgaLab(run).status, 0);
    const std::vector<std::string> fbest = finalFbest(runDir.path() / "r");
    ASSERT_EQ(fbest.size(), 6u);
    double regret = 0.0;
    std::size_t successes = 0;
    for (const std::string& f : fbest) {
      regret += 10.9950852579 - std::stod(f);
      successes += f == "10.9950852579" ? 1 : 0;
    }
    std::vector<std::string> fields;
    std::string cell;
    std::istringstream in(row);
    while (std::getline(in, cell, ',')) {
      fields.push_back(cell);
    }
    EXPECT_NEAR(std::stod(fields[10]), regret / 6, 1e-9) << row;
    EXPECT_EQ(fields[12], std::to_string(successes)) << row;
  }
  EXPECT_NE(outcome.out.find("written: "), std::string::npos);

  // Raced: the same rows where the path agrees, whatever --jobs, and the runs saved said.
  for (const char* jobs : {"1", "4"}) {
    TempDir raced;
    const LabOutcome race = runSgaLab({"ablation", "--from", "30,uniform,75,5,3", "--to",
                                       "20,two-point,75,10,3", "--evals", "600", "--seeds", "1:6",
                                       "--race", "--jobs", jobs, "--out", raced.path().string()});
    ASSERT_EQ(race.status, 0) << race.err;
    EXPECT_EQ(readFile(raced.path() / "ablation.csv"), readFile(dir.path() / "ablation.csv"));
    EXPECT_NE(race.out.find(" % saved)"), std::string::npos) << race.out;
  }

  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"--from", "30,uniform,75,5,3", "--to", "30,uniform,75,5,3"},
           {"--from", "30,uniform,75,5", "--to", "30,uniform,75,5,3"},
           {"--from", "30,uniform,75,5,3", "--to", "1,uniform,75,5,3"},
           {"--from", "30,uniform,75,5,3", "--to", "20,uniform,75,5,3", "--seeds", "3:1"}}) {
    TempDir empty;
    std::vector<std::string> arguments{"ablation", "--evals", "600", "--out",
                                       empty.path().string()};
    arguments.insert(arguments.end(), bad.begin(), bad.end());
    outcome = runSgaLab(arguments);
    EXPECT_EQ(outcome.status, 2) << bad[3];
    EXPECT_EQ(lines(outcome.err).size(), 1u) << outcome.err;
    EXPECT_FALSE(fs::exists(empty.path() / "ablation.csv"));
  }
}

/// The cells of a CSV line.
std::vector<std::string> cells(const std::string& line) {
  std::vector<std::string> fields;
  std::string cell;
  std::istringstream in(line);
  while (std::getline(in, cell, ',')) {
    fields.push_back(cell);
  }
  if (!line.empty() && line.back() == ',') {
    fields.emplace_back();
  }
  return fields;
}

// irace's ablation() on the same two configurations, seeds and costs
// (test/fixtures/ablation/make-ablation.R): the parameters change in the same order at every
// step whose best candidate is clearly ahead of the next (paired Wilcoxon p < 0.01 in irace's
// costs), until a step that is not; raced or not.
TEST(Ablation, OrderIsIracesWhereTheDifferencesAreClear) {
  const std::vector<std::string> irace =
      lines(readFile(fs::path(SGA_FIXTURES) / "ablation" / "irace-ablation.csv"));
  ASSERT_EQ(irace.size(), 1u + 6u);
  for (const bool race : {false, true}) {
    SCOPED_TRACE(race ? "raced" : "every candidate on every seed");
    TempDir dir;
    std::vector<std::string> arguments{"ablation",
                                       "--from",
                                       "100,uniform,75,5,3",
                                       "--to",
                                       "10,two-point,10,30,8",
                                       "--evals",
                                       "3000",
                                       "--seeds",
                                       "1:100",
                                       "--jobs",
                                       "4",
                                       "--out",
                                       dir.path().string()};
    if (race) {
      arguments.push_back("--race");
    }
    const LabOutcome outcome = runSgaLab(arguments);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const std::vector<std::string> ours = lines(readFile(dir.path() / "ablation.csv"));
    ASSERT_EQ(ours.size(), irace.size());
    std::size_t clearChoices = 0;
    for (std::size_t i = 1; i < irace.size(); ++i) {
      const std::vector<std::string> theirs = cells(irace[i]);
      const std::vector<std::string> mine = cells(ours[i]);
      ASSERT_EQ(theirs.size(), 6u) << irace[i];
      SCOPED_TRACE(irace[i] + " | " + ours[i]);
      if (theirs[5] != "1") {
        break;  // not clear: the paths may part from here on
      }
      EXPECT_EQ(mine[1], theirs[1]);
      EXPECT_EQ(mine[9], theirs[3]);  // the candidates tried
      EXPECT_NEAR(std::stod(mine[10]), std::stod(theirs[2]), 1e-9 * std::stod(theirs[2]));
      clearChoices += theirs[3] != "1" ? 1 : 0;
    }
    EXPECT_GE(clearChoices, 2u);
  }
}

}  // namespace
