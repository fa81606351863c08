// sga-lab effects on crafted full-factorial studies: the decomposition written to effects.csv
// against R (test/fixtures/statistics/make-effects.R), the rank tests offered by the residuals,
// the hit metric's penalty, and the designs it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/lab_files.hpp"
#include "support/lab_run.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;

namespace {

using nlohmann::json;

constexpr std::int64_t OPTIMUM = 109950852579;  // 10.9950852579 in units of 1e-10
constexpr const char* HEADER =
    "config,PopSize,Evals,Crossover,Pcross,Pmut,Tournament,Seed,evaluations,fbest,favg,x\n";

std::string decimal(std::int64_t units) {
  char text[40];
  std::snprintf(text, sizeof text, "%s%lld.%010lld", units < 0 ? "-" : "",
                static_cast<long long>(std::llabs(units) / 10000000000LL),
                static_cast<long long>(std::llabs(units) % 10000000000LL));
  return text;
}

/// One run of a crafted study: its configuration's Pcross, Pmut and Tournament, its seed and
/// final fbest (units of 1e-10); PopSize 10, Evals 30, every run ends at 30 evaluations.
struct CraftedRun {
  int pcross;
  int pmut;
  int tournament;
  int seed;
  std::int64_t fbest;
};

void writeStudy(const fs::path& dir, const std::vector<CraftedRun>& runs) {
  std::vector<std::vector<int>> configurations;
  std::ostringstream rows;
  rows << HEADER;
  for (const CraftedRun& run : runs) {
    const std::vector<int> key{run.pcross, run.pmut, run.tournament};
    std::size_t id = 0;
    while (id < configurations.size() && configurations[id] != key) {
      ++id;
    }
    if (id == configurations.size()) {
      configurations.push_back(key);
    }
    rows << id << ",10,30,0," << run.pcross << ',' << run.pmut << ',' << run.tournament << ','
         << run.seed << ",30," << decimal(run.fbest) << ",1.0,1.0\n";
  }
  writeFile(dir / "final.csv", rows.str());
  writeFile(dir / "runs.csv", rows.str());
}

/// The fixture case `name` as a study whose regret is the case's response less its minimum:
/// factors A, B, C are Pcross (50, 60, ...), Pmut (1, 2, ...) and Tournament (2, 3, ...); the
/// runs of a configuration are seeds 1, 2, ... Sums of squares, F and p are those of the case.
json writeFixtureStudy(const fs::path& dir, const std::string& name) {
  std::ifstream in(std::string(SGA_FIXTURES) + "/statistics/effects.json");
  const json cases = json::parse(in);
  for (const json& c : cases) {
    if (c["name"] != name) {
      continue;
    }
    const std::size_t factors = c["counts"].size();
    std::vector<std::int64_t> units;
    for (const json& y : c["y"]) {
      units.push_back(std::llround(y.get<double>() * 1e10));
    }
    const std::int64_t least = *std::min_element(units.begin(), units.end());
    std::vector<CraftedRun> runs;
    std::vector<std::vector<std::size_t>> seen;
    for (std::size_t i = 0; i < units.size(); ++i) {
      const std::vector<std::size_t> levels = c["levels"][i];
      const int seed = static_cast<int>(std::count(seen.begin(), seen.end(), levels)) + 1;
      seen.push_back(levels);
      const auto level = [&](std::size_t f) {
        return f < factors ? static_cast<int>(levels[f]) : 0;
      };
      runs.push_back(
          {50 + 10 * level(0), 1 + level(1), 2 + level(2), seed, OPTIMUM - (units[i] - least)});
    }
    writeStudy(dir, runs);
    return c;
  }
  ADD_FAILURE() << "no case " << name;
  return {};
}

std::vector<std::vector<std::string>> csvRows(const fs::path& path) {
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : lines(readFile(path))) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream cells(line);
    while (std::getline(cells, field, ',')) {
      fields.push_back(field);
    }
    if (!line.empty() && line.back() == ',') {
      fields.emplace_back();
    }
    rows.push_back(fields);
  }
  return rows;
}

void expectClose(const std::string& actual, double expected) {
  ASSERT_FALSE(actual.empty()) << "expected " << expected;
  EXPECT_NEAR(std::stod(actual), expected, 1e-9 * std::fabs(expected)) << "expected " << expected;
}

TEST(Effects, DecompositionAgreesWithR) {
  // Balanced: type I (R's anova of aov); unbalanced: type II (car::Anova).
  for (const std::string name : {"balanced_3x2x4", "unbalanced_3x2x3", "unbalanced_skewed_2x4"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    const json c = writeFixtureStudy(dir.path(), name);
    const LabOutcome outcome = runSgaLab({"effects", dir.path().string(), "--jobs", "2", "--wide"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const bool balanced = name.starts_with("balanced");
    EXPECT_NE(outcome.out.find(balanced ? "(balanced): sequential (type I)"
                                        : "(unbalanced): type II sums of squares"),
              std::string::npos)
        << outcome.out;
    const std::vector<std::vector<std::string>> rows = csvRows(dir.path() / "effects.csv");
    ASSERT_EQ(rows.size(), 1 + c["terms"].size() + 2);
    EXPECT_EQ(rows[0][4], "term");
    const std::string suffix = balanced ? "1" : "2";
    const std::vector<std::string> names{"Pcross", "Pmut", "Tournament"};
    for (std::size_t t = 0; t < c["terms"].size(); ++t) {
      const std::vector<std::string>& row = rows[1 + t];
      std::string term = c["terms"][t];
      for (std::size_t f = 0; f < 3; ++f) {
        const std::size_t at = term.find(static_cast<char>('A' + f));
        if (at != std::string::npos) {
          term.replace(at, 1, names[f]);
        }
      }
      SCOPED_TRACE(term);
      EXPECT_EQ(row[0], "regret");
      EXPECT_EQ(row[3], balanced ? "I" : "II");
      EXPECT_EQ(row[4], term);
      EXPECT_EQ(row[5], std::to_string(c["df"][t].get<int>()));
      expectClose(row[6], c["ss" + suffix][t]);
      expectClose(row[9], c["f" + suffix][t]);
      expectClose(row[10], c["p" + suffix][t]);
    }
    const std::vector<std::string>& residual = rows[rows.size() - 2];
    EXPECT_EQ(residual[4], "residual");
    EXPECT_EQ(residual[5], std::to_string(c["df"].back().get<int>()));
    expectClose(residual[6], c["ss1"].back());
    EXPECT_NE(outcome.out.find("the F tests stand"), std::string::npos) << outcome.out;
  }
}

/// Pmut 1 or 2 by Tournament 2 or 3, seeds 1-6: Pmut 2 reaches the optimum on every seed,
/// Pmut 1 on seeds 1 and 2 only, one unit short otherwise.
std::vector<CraftedRun> hitStudy() {
  std::vector<CraftedRun> runs;
  for (int pmut = 1; pmut <= 2; ++pmut) {
    for (int tournament = 2; tournament <= 3; ++tournament) {
      for (int seed = 1; seed <= 6; ++seed) {
        runs.push_back(
            {75, pmut, tournament, seed, pmut == 2 || seed <= 2 ? OPTIMUM : OPTIMUM - 1});
      }
    }
  }
  return runs;
}

TEST(Effects, SkewedResidualsOfferFriedmanAndHitScoresAPenalty) {
  TempDir dir;
  writeStudy(dir.path(), hitStudy());
  LabOutcome outcome =
      runSgaLab({"effects", dir.path().string(), "--metric", "hit", "--jobs", "2", "--wide"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_NE(outcome.out.find("8 of 24 runs never reached the optimum and score 10 x (Evals + "
                             "PopSize)"),
            std::string::npos)
      << outcome.out;
  EXPECT_NE(outcome.out.find("residuals far from normal (Anderson-Darling"), std::string::npos)
      << outcome.out;
  EXPECT_NE(outcome.out.find("blocks the other factors' values and the seed"), std::string::npos);
  std::vector<std::vector<std::string>> rows = csvRows(dir.path() / "effects.csv");
  // A hit at the one report point costs 30 + 10 evaluations, a miss 10 x (30 + 10): Pmut 1
  // averages (4 x 40 + 8 x 400) / 12 = 280, Pmut 2 40, both 120 from the mean of 160.
  ASSERT_EQ(rows.size(), 1u + 3u + 2u);
  EXPECT_EQ(rows[1][4], "Pmut");
  expectClose(rows[1][6], 24.0 * 120 * 120);
  EXPECT_EQ(rows[2][4], "Tournament");
  EXPECT_NEAR(std::stod(rows[2][6]), 0.0, 1e-6);
  // Tournament explains nothing: exactly, with F 0 and p 1 (not rounding noise over the residual).
  EXPECT_EQ(rows[2][6], "0");
  EXPECT_EQ(rows[2][9], "0");
  EXPECT_EQ(rows[2][10], "1");
  // Friedman on Pmut, blocks Tournament x seed: Pmut 2 ahead in the 8 blocks of seeds 3-6,
  // tied in the other 4: chi-square 12 x 32 / (72 - 24) = 8 on 1 df.
  expectClose(rows[1][11], 8.0);
  expectClose(rows[1][12], std::erfc(2.0));
  EXPECT_EQ(rows[3][11], "");  // no rank test of an interaction

  outcome = runSgaLab({"effects", dir.path().string(), "--metric", "success", "--budget", "20",
                       "--count", "offspring", "--jobs", "2"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  rows = csvRows(dir.path() / "effects.csv");
  EXPECT_EQ(rows[1][0], "success");
  EXPECT_EQ(rows[1][1], "20");
  EXPECT_EQ(rows[1][2], "offspring");
}

// --where and --configs choose the design, and the file is named after the selection.
TEST(Effects, DecomposesTheSelectionIntoAFileNamedAfterIt) {
  TempDir dir;
  writeStudy(dir.path(), hitStudy());
  LabOutcome outcome =
      runSgaLab({"effects", dir.path().string(), "--where", "Pmut=1", "--jobs", "2"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_FALSE(fs::exists(dir.path() / "effects.csv"));
  const std::vector<std::vector<std::string>> rows = csvRows(dir.path() / "effects-Pmut=1.csv");
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows[1][4], "Tournament");  // Pmut no longer varies
  for (const auto& row : rows) {
    EXPECT_NE(row[4], "Pmut");
  }
  // Three of the four configurations are no full-factorial grid.
  outcome = runSgaLab({"effects", dir.path().string(), "--configs", "1,2,3", "--jobs", "2"});
  EXPECT_EQ(outcome.status, 2);
  EXPECT_NE(outcome.err.find("not a full-factorial grid: 3 of the 4"), std::string::npos)
      << outcome.err;
  EXPECT_EQ(lines(outcome.err).size(), 1u) << outcome.err;
}

TEST(Effects, RefusesWhatIsNotAFullFactorial) {
  std::vector<CraftedRun> missing = hitStudy();
  missing.erase(
      std::remove_if(missing.begin(), missing.end(),
                     [](const CraftedRun& run) { return run.pmut == 2 && run.tournament == 3; }),
      missing.end());
  std::vector<CraftedRun> single;
  for (const CraftedRun& run : hitStudy()) {
    if (run.pmut == 1 && run.tournament == 2) {
      single.push_back(run);
    }
  }
  const std::vector<std::pair<std::vector<CraftedRun>, std::string>> cases{
      {missing, "not a full-factorial grid: 3 of the 4 combinations of Pmut (2) x Tournament (2)"},
      {single, "no parameter varies"},
  };
  for (const auto& [runs, message] : cases) {
    TempDir dir;
    writeStudy(dir.path(), runs);
    const LabOutcome outcome = runSgaLab({"effects", dir.path().string(), "--jobs", "2"});
    EXPECT_EQ(outcome.status, 2);
    EXPECT_NE(outcome.err.find(message), std::string::npos) << outcome.err;
    EXPECT_EQ(lines(outcome.err).size(), 1u) << outcome.err;
    EXPECT_FALSE(fs::exists(dir.path() / "effects.csv"));
  }
  TempDir dir;
  writeStudy(dir.path(), hitStudy());
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"--metric", "auc"}, {"--budget", "0"}}) {
    std::vector<std::string> arguments{"effects", dir.path().string()};
    arguments.insert(arguments.end(), bad.begin(), bad.end());
    EXPECT_EQ(runSgaLab(arguments).status, 2) << bad[0];
  }
  EXPECT_FALSE(fs::exists(dir.path() / "effects.csv"));
}

}  // namespace
