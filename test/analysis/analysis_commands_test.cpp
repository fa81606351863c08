#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "lab/analysis/plot/gnuplot.hpp"
#include "lab/analysis/plot/pictures.hpp"
#include "lab/analysis/plot/plot.hpp"
#include "lab/analysis/stats/optimum.hpp"
#include "lab/analysis/stats/statistics.hpp"
#include "lab/analysis/tables/text_table.hpp"
#include "lab/core/directory.hpp"
#include "support/gnuplot.hpp"
#include "support/lab_files.hpp"
#include "support/lab_run.hpp"
#include "support/process.hpp"

using namespace sga;
using namespace sga::lab::analysis;

namespace fs = std::filesystem;

namespace {

using Outcome = LabOutcome;

/// The lines of a file after the header, and the header's fields by name.
struct Csv {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> lines;

  std::string at(std::size_t row, const std::string& column) const {
    for (std::size_t c = 0; c < header.size(); ++c) {
      if (header[c] == column) {
        return rows.at(row).at(c);
      }
    }
    ADD_FAILURE() << "no column " << column;
    return {};
  }
};

Csv readCsv(const fs::path& path) {
  Csv csv;
  std::istringstream in(readFile(path));
  std::string line;
  for (bool first = true; std::getline(in, line); first = false) {
    std::vector<std::string> fields;
    std::istringstream cells(line);
    std::string cell;
    while (std::getline(cells, cell, ',')) {
      fields.push_back(cell);
    }
    if (!line.empty() && line.back() == ',') {
      fields.emplace_back();
    }
    if (first) {
      csv.header = fields;
    } else {
      csv.rows.push_back(fields);
      csv.lines.push_back(line);
    }
  }
  return csv;
}

// The fixture two-configs: configuration 0 (uniform) with seeds 1-4 and final fbest
// 10.9950852579 (optimum, first reached at 20 evaluations), 10.9950852571, 10.9950852579
// (already in the initial population, 0 evaluations) and 10.5; configuration 1 (two-point)
// with seeds 1-3 and final fbest 10.9950852578 (one unit of the last digit short, from 10
// evaluations on), 10.9950852578 (from 30) and 10.9 (from 30). Every run spends 30.
const std::string OPTIMUM = "10.9950852579";

TEST(Summary, DefaultTargetIsTheOptimumAtPrintedPrecision) {
  TempDir dir;
  const fs::path experiment = copyFixture(dir.path(), "two-configs");
  const Outcome outcome = runSgaLab({"summary", experiment.string(), "--wide"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;

  const Csv csv = readCsv(experiment / "summary.csv");
  EXPECT_EQ(
      csv.header,
      (std::vector<std::string>{
          "config",        "PopSize",    "Evals",        "Crossover",    "Pcross",
          "Pmut",          "Tournament", "runs",         "fbest_mean",   "fbest_sd",
          "fbest_min",     "fbest_q1",   "fbest_median", "fbest_q3",     "fbest_max",
          "regret_median", "target",     "successes",    "success_rate", "hit_evaluations_median",
          "ert",           "ecdf_auc",   "auc_from",     "auc_to",       "counting"}));
  // Configuration 0, sorted 10.5, ...571, ...579, ...579: mean 43.4852557729 / 4; sample
  // sd 0.247542628817; quartiles by interpolation at h = 0.75, 1.5, 2.25; regrets 0, 0,
  // 8e-10, 0.495... (median 4e-10); hits at 20 and 0 offspring evaluations, counted with the
  // initial population's 10 as 30 and 10 (median 20); ERT (30 + 40 + 10 + 40) / 2 = 60.
  // Configuration 1: sorted 10.9, ...578, ...578; sd 0.0548974991868; no run reaches the
  // optimum as printed, so no hit median and an infinite ERT. AUC as anytime.json holds it.
  ASSERT_EQ(csv.lines.size(), 2U);
  // Each line up to its ERT, the 21st field.
  const auto upToErt = [](const std::string& line) {
    std::size_t at = 0;
    for (int field = 0; field < 21; ++field) {
      at = line.find(',', at) + 1;
    }
    return line.substr(0, at - 1);
  };
  EXPECT_EQ(upToErt(csv.lines[0]),
            "0,10,30,0,75,5,3,4,10.8713139432,0.2475426288,10.5000000000,10.8713139428,"
            "10.9950852575,10.9950852579,10.9950852579,0.0000000004," +
                OPTIMUM + ",2,0.5,20,60");
  EXPECT_EQ(upToErt(csv.lines[1]),
            "1,10,30,1,75,5,3,3,10.9633901719,0.05489749919,10.9000000000,10.9475426289,"
            "10.9950852578,10.9950852578,10.9950852578,0.0000000001," +
                OPTIMUM + ",0,0,,inf");
  // The areas as make-anytime.py integrates them numerically, from 1 to Evals + PopSize.
  EXPECT_NEAR(std::stod(csv.at(0, "ecdf_auc")), 0.15096932, 1e-5);
  EXPECT_NEAR(std::stod(csv.at(1, "ecdf_auc")), 0.11177632, 1e-5);
  EXPECT_EQ(csv.at(0, "auc_from"), "1");
  EXPECT_EQ(csv.at(0, "auc_to"), "40");
  EXPECT_EQ(csv.at(1, "counting"), "all");

  // The table, one line per configuration: the optimum, the varying parameter, aligned columns.
  EXPECT_NE(outcome.out.find("optimum: fbest " + OPTIMUM), std::string::npos) << outcome.out;
  std::istringstream lines(outcome.out);
  std::vector<std::string> table;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("config", 0) == 0 || line.rfind("0 ", 0) == 0 || line.rfind("1 ", 0) == 0) {
      table.push_back(line);
    }
  }
  ASSERT_EQ(table.size(), 3U) << outcome.out;
  EXPECT_NE(table[0].find("Crossover"), std::string::npos);
  EXPECT_NE(table[1].find("uniform"), std::string::npos);
  EXPECT_NE(table[2].find("two-point"), std::string::npos);
  EXPECT_NE(table[2].find("0/3"), std::string::npos);
  EXPECT_NE(table[2].find("inf"), std::string::npos);
  EXPECT_EQ(table[0].size(), table[1].size());  // the last column is right-aligned
  EXPECT_EQ(table[1].size(), table[2].size());
}

TEST(Summary, TargetAndToleranceMoveTheLineOfSuccess) {
  struct Case {
    std::vector<std::string> options;
    std::string target;
    std::string successes[2];
    std::string rate[2];
    std::string hitMedian[2];
    std::string ert[2];
  };
  // Evaluations as the program counts them (offspring only), as in the files.
  const Case cases[] = {
      // 10.9 is reached by seeds 1, 2, 3 of configuration 0 (at 10, 20, 0) and by every seed
      // of configuration 1 (at 10, 20, 30).
      {{"--target", "10.9"},
       "10.9000000000",
       {"3", "3"},
       {"0.75", "1"},
       {"10", "20"},
       {"20", "20"}},
      // One unit below the optimum lets in configuration 1's seeds 1 and 2 (at 10 and 30).
      {{"--tolerance", "0.0000000001"},
       "10.9950852578",
       {"2", "2"},
       {"0.5", "0.6666666667"},
       {"10", "20"},
       {"40", "35"}},
      // Eight units below also lets in configuration 0's seed 2, at its last point (30).
      {{"--tolerance", "0.0000000008"},
       "10.9950852571",
       {"3", "2"},
       {"0.75", "0.6666666667"},
       {"20", "20"},
       {"26.66666667", "35"}},
      // Other notations are read exactly from their text: 1.5e-10 is 0.00000000015, which
      // rounds to two units at the tenth decimal, as it does written out.
      {{"--tolerance", "0.00000000015"},
       "10.9950852577",
       {"2", "2"},
       {"0.5", "0.6666666667"},
       {"10", "20"},
       {"40", "35"}},
      {{"--tolerance", "1.5e-10"},
       "10.9950852577",
       {"2", "2"},
       {"0.5", "0.6666666667"},
       {"10", "20"},
       {"40", "35"}},
      {{"--target", "109950852577E-10"},
       "10.9950852577",
       {"2", "2"},
       {"0.5", "0.6666666667"},
       {"10", "20"},
       {"40", "35"}},
      {{"--tolerance", "8e-10"},
       "10.9950852571",
       {"3", "2"},
       {"0.75", "0.6666666667"},
       {"20", "20"},
       {"26.66666667", "35"}},
      {{"--target", "1.09e1"},
       "10.9000000000",
       {"3", "3"},
       {"0.75", "1"},
       {"10", "20"},
       {"20", "20"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path experiment = copyFixture(dir.path(), "two-configs");
    std::vector<std::string> arguments = {"summary", experiment.string(), "--count", "offspring"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const Outcome outcome = runSgaLab(arguments);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const Csv csv = readCsv(experiment / "summary.csv");
    EXPECT_EQ(csv.at(0, "counting"), "offspring");
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(csv.at(i, "target"), c.target) << c.options[1];
      EXPECT_EQ(csv.at(i, "successes"), c.successes[i]) << c.options[1] << " config " << i;
      EXPECT_EQ(csv.at(i, "success_rate"), c.rate[i]) << c.options[1] << " config " << i;
      EXPECT_EQ(csv.at(i, "hit_evaluations_median"), c.hitMedian[i])
          << c.options[1] << " config " << i;
      EXPECT_EQ(csv.at(i, "ert"), c.ert[i]) << c.options[1] << " config " << i;
    }
  }
}

TEST(Commands, RefuseBadCommandLinesBeforeWritingAnything) {
  TempDir dir;
  const fs::path experiment = copyFixture(dir.path(), "two-configs");
  const std::string path = experiment.string();
  const std::vector<std::string> cases[] = {
      {"summary"},
      {"summary", (dir.path() / "missing").string()},
      {"summary", path, "--target", "high"},
      {"summary", path, "--tolerance", "-0.1"},
      {"summary", path, "--tolerance", "nan"},
      {"summary", path, "--target", "1e300"},
      {"summary", path, "--target", "10.9", "--tolerance", "0.1"},
      {"summary", path, "--unknown"},
      {"compare", path, "--baseline"},
      {"compare", path, "--baseline", "first"},
      {"summary", path, "--tolerance", "0x1p-30"},
      {"plot", path, "--png=maybe"},
      {"optimum", "--threads", "many"},
  };
  for (const auto& arguments : cases) {
    const Outcome outcome = runSgaLab(arguments);
    std::string line;
    for (const std::string& argument : arguments) {
      line += argument + " ";
    }
    EXPECT_NE(outcome.status, 0) << line;
    EXPECT_FALSE(outcome.err.empty()) << line;
  }
  for (const char* file : {"summary.csv", "compare-baseline-0.csv", "plots.gp"}) {
    EXPECT_FALSE(fs::exists(experiment / file)) << file;
  }
}

TEST(Commands, RefuseADirectoryAnotherCommandHolds) {
  // While another command holds DIR's lock (here this process), none of the commands that
  // write into DIR starts or writes anything; once the lock is let go they run.
  TempDir dir;
  const fs::path experiment = copyFixture(dir.path(), "two-configs");
  sga::lab::DirectoryLock lock = sga::lab::lockDirectory(experiment);
  for (const char* command : {"summary", "compare", "rank", "anytime", "plot"}) {
    const Outcome outcome = runSgaLab({command, experiment.string()});
    EXPECT_EQ(outcome.status, 1) << command;
    EXPECT_NE(outcome.err.find("in use by process " + std::to_string(getpid())), std::string::npos)
        << command << ": " << outcome.err;
    EXPECT_EQ(outcome.out.find("written"), std::string::npos) << command << ": " << outcome.out;
  }
  for (const char* file : {"summary.csv", "compare-baseline-0.csv", "rank.csv", "targets.csv",
                           "budgets.csv", "ecdf.csv", "plots.gp"}) {
    EXPECT_FALSE(fs::exists(experiment / file)) << file;
  }
  lock.release();
  const Outcome outcome = runSgaLab({"summary", experiment.string()});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_TRUE(fs::exists(experiment / "summary.csv"));
  EXPECT_FALSE(fs::exists(experiment / sga::lab::LOCK_FILE));
}

TEST(Commands, ReportFailuresWithTheirStatus) {
  TempDir dir;
  const fs::path experiment = copyFixture(dir.path(), "two-configs");
  fs::create_directory(dir.path() / "empty");
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {{"summary", (dir.path() / "empty").string()}, 1, "cannot read"},
      {{"compare", experiment.string(), "--baseline", "7"},
       2,
       "no configuration 7 (there are 0, 1)"},
      {{"plot", experiment.string(), "--gnuplot", (dir.path() / "no-gnuplot").string()},
       1,
       "gnuplot-nox"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = runSgaLab(c.arguments);
    EXPECT_EQ(outcome.status, c.status) << c.message;
    EXPECT_EQ(outcome.err.rfind("sga-lab: ", 0), 0U) << outcome.err;
    EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
  }
  EXPECT_FALSE(fs::exists(experiment / "plots.gp"));

  // One configuration has nothing to compare with.
  TempDir single;
  const std::string rows =
      "config,PopSize,Evals,Crossover,Pcross,Pmut,Tournament,Seed,evaluations,fbest,favg,x\n"
      "0,10,30,0,75,5,3,1,30,1.0,1.0,1.0\n";
  writeFile(single.path() / "final.csv", rows);
  writeFile(single.path() / "runs.csv", rows);
  const Outcome outcome = runSgaLab({"compare", single.path().string()});
  EXPECT_EQ(outcome.status, 2);
  EXPECT_NE(outcome.err.find("at least two configurations"), std::string::npos) << outcome.err;
}

TEST(Compare, RankTestAndEffectSizeAgainstTheBaseline) {
  // Final fbest of configuration 1 (x): 10.9, ...578, ...578; of configuration 0 (y): 10.5,
  // ...571, ...579, ...579. Pooled midranks of x: 2, 4.5, 4.5, so U = 11 - 6 = 5 of 12 pairs
  // (A12 = 5/12). Two pairs of ties: normal approximation, variance 12/12 (8 - 12/42) =
  // 7.7142857, z = (5 - 6 + 0.5) / 2.7774603 = -0.1800206, p = 0.8571364.
  TempDir dir;
  const fs::path experiment = copyFixture(dir.path(), "two-configs");
  Outcome outcome = runSgaLab({"compare", experiment.string()});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  Csv csv = readCsv(experiment / "compare-baseline-0.csv");
  EXPECT_EQ(csv.header, (std::vector<std::string>{"baseline",
                                                  "config",
                                                  "PopSize",
                                                  "Evals",
                                                  "Crossover",
                                                  "Pcross",
                                                  "Pmut",
                                                  "Tournament",
                                                  "vs_config",
                                                  "vs_PopSize",
                                                  "vs_Evals",
                                                  "vs_Crossover",
                                                  "vs_Pcross",
                                                  "vs_Pmut",
                                                  "vs_Tournament",
                                                  "runs",
                                                  "runs_vs",
                                                  "fbest_median",
                                                  "fbest_median_vs",
                                                  "test",
                                                  "statistic",
                                                  "method",
                                                  "p",
                                                  "p_holm",
                                                  "p_holm_all",
                                                  "A12",
                                                  "verdict",
                                                  "family",
                                                  "target",
                                                  "successes",
                                                  "successes_vs",
                                                  "p_fisher",
                                                  "p_fisher_holm",
                                                  "counting"}));
  ASSERT_EQ(csv.lines.size(), 1U);
  // Successes (final fbest >= 10.9950852579): 0 of 3 against 2 of 4; Fisher: the tables with
  // 0 or 2 successes in the first row are no likelier than the observed, p = 3/7.
  EXPECT_EQ(csv.lines[0],
            "0,1,10,30,1,75,5,3,0,10,30,0,75,5,3,3,4,10.9950852578,10.9950852575,mann-whitney,5,"
            "normal,0.8571364156,0.8571364156,0.8571364156,0.4166666667,not significant,all,"
            "10.9950852579,0,2,0.4285714286,0.4285714286,all");
  EXPECT_NE(outcome.out.find("baseline"), std::string::npos);
  EXPECT_NE(outcome.out.find("two-point"), std::string::npos);

  // The other way round: U = 12 - 5 = 7, the same p, A12 = 7/12.
  outcome = runSgaLab({"compare", experiment.string(), "--baseline", "1"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  csv = readCsv(experiment / "compare-baseline-1.csv");
  ASSERT_EQ(csv.rows.size(), 1U);
  EXPECT_EQ(csv.at(0, "baseline"), "1");
  EXPECT_EQ(csv.at(0, "config"), "0");
  EXPECT_EQ(csv.at(0, "statistic"), "7");
  EXPECT_EQ(csv.at(0, "p"), "0.8571364156");
  EXPECT_EQ(csv.at(0, "A12"), "0.5833333333");
}

TEST(Compare, HolmAdjustsAcrossComparisonsAndCallsClearDifferences) {
  // Baseline 0 with final fbest 1..5; configuration 1 with 6..10 beats every baseline run
  // (U = 25, exact p = 2 / C(10, 5) = 1/126); configuration 2 with 1.5..5.5 wins 15 of the 25
  // pairs (U = 15; 87 of the 252 splits of the pooled values give U >= 15, so p = 87/126).
  // Holm: 2 x 1/126 for the smaller, then max(2/126, 87/126).
  TempDir dir;
  std::string rows =
      "config,PopSize,Evals,Crossover,Pcross,Pmut,Tournament,Seed,evaluations,fbest,favg,x\n";
  for (int config = 0; config < 3; ++config) {
    for (int seed = 1; seed <= 5; ++seed) {
      const double fbest = config == 0 ? seed : config == 1 ? seed + 5 : seed + 0.5;
      rows += std::to_string(config) + ",10,30,0,75," + std::to_string(config + 1) + ",3," +
              std::to_string(seed) + ",30," + std::to_string(fbest) + ",1.0,1.0\n";
    }
  }
  writeFile(dir.path() / "final.csv", rows);
  writeFile(dir.path() / "runs.csv", rows);
  const Outcome outcome = runSgaLab({"compare", dir.path().string()});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const Csv csv = readCsv(dir.path() / "compare-baseline-0.csv");
  ASSERT_EQ(csv.rows.size(), 2U);
  EXPECT_EQ(csv.at(0, "statistic"), "25");
  EXPECT_EQ(csv.at(0, "method"), "exact");
  EXPECT_NEAR(std::stod(csv.at(0, "p")), 1.0 / 126.0, 1e-10);
  EXPECT_NEAR(std::stod(csv.at(0, "p_holm")), 2.0 / 126.0, 1e-10);
  EXPECT_EQ(csv.at(0, "A12"), "1");
  EXPECT_EQ(csv.at(0, "verdict"), "better");
  EXPECT_EQ(csv.at(1, "statistic"), "15");
  EXPECT_NEAR(std::stod(csv.at(1, "p")), 87.0 / 126.0, 1e-10);
  EXPECT_NEAR(std::stod(csv.at(1, "p_holm")), 87.0 / 126.0, 1e-10);
  EXPECT_EQ(csv.at(1, "verdict"), "not significant");
  EXPECT_NE(outcome.out.find("Pmut"), std::string::npos) << outcome.out;
}

TEST(Optimum, PrintsTheBestChromosome) {
  const Outcome outcome = runSgaLab({"optimum", "--threads", "4"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const Optimum optimum = findOptimum();
  char fitness[64];
  std::snprintf(fitness, sizeof fitness, "%.10f", optimum.fitness);
  EXPECT_NE(outcome.out.find(std::string("fitness     ") + fitness), std::string::npos)
      << outcome.out;
  std::string bits;
  for (int j = GENE_COUNT - 1; j >= 0; --j) {
    bits += optimum.genes[static_cast<std::size_t>(j)] ? '1' : '0';
  }
  EXPECT_NE(outcome.out.find("chromosome  " + bits), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.out.find("value       " + std::to_string(optimum.value)), std::string::npos);
}

TEST(Plot, DrawsEveryPictureNamingEveryConfiguration) {
  REQUIRE_GNUPLOT();
  TempDir dir;
  const fs::path experiment = copyFixture(dir.path(), "two-configs");
  // What a plot killed on the way left behind goes; the scratch of a plot still drawing (here
  // this process) and other files stay.
  const std::string killed = ".plot.999999999-00000000000000ab.tmp";
  const std::string drawing = ".plot." + std::to_string(getpid()) + "-00000000000000cd.tmp";
  for (const std::string& scratch : {killed, drawing}) {
    fs::create_directory(experiment / scratch);
    writeFile(experiment / scratch / "convergence.svg", "<svg");
  }
  writeFile(experiment / ".plot-notes", "mine");
  Outcome outcome = runSgaLab({"plot", experiment.string()});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  std::vector<std::string> entries;
  for (const auto& entry : fs::directory_iterator(experiment)) {
    entries.push_back(entry.path().filename().string());
  }
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{".plot-notes",
                                               drawing,
                                               "anytime.svg",
                                               "anytime.svg.note",
                                               "convergence.svg",
                                               "convergence.svg.note",
                                               "critical-difference.svg",
                                               "critical-difference.svg.note",
                                               "effects.svg",
                                               "effects.svg.note",
                                               "final-regret.svg",
                                               "final-regret.svg.note",
                                               "final.csv",
                                               "fixed-budget.svg",
                                               "fixed-budget.svg.note",
                                               "hits-ecdf.svg",
                                               "hits-ecdf.svg.note",
                                               "manifest.json",
                                               "plots.gp",
                                               "plots.gp.note",
                                               "runs.csv"}));
  EXPECT_EQ(readFile(experiment / "plots.gp.note"), "plots.gp: made by sga-lab plot DIR\n");
  for (const std::string& name : pictureNames(Drawn::Always)) {
    const std::string svg = readFile(experiment / (std::string(name) + ".svg"));
    EXPECT_NE(svg.find("<svg"), std::string::npos) << name;
    EXPECT_NE(svg.find("</svg>"), std::string::npos) << name;
    for (const char* label : {"uniform", "two-point"}) {
      EXPECT_NE(svg.find(label), std::string::npos) << name << " lacks " << label;
    }
  }
  EXPECT_TRUE(fs::exists(experiment / "plots.gp"));

  outcome = runSgaLab({"plot", experiment.string(), "--png"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  for (const std::string& name : pictureNames(Drawn::Always)) {
    const std::string png = readFile(experiment / (std::string(name) + ".png"));
    EXPECT_EQ(png.substr(0, 4), "\x89PNG") << name;
  }
}

TEST(Plot, ManyConfigurationsAreDrawnByTheirFactorsInTheLegend) {
  REQUIRE_GNUPLOT();
  // Six configurations over Pmut and Tournament, two seeds each.
  TempDir dir;
  std::string final =
      "config,PopSize,Evals,Crossover,Pcross,Pmut,Tournament,Seed,evaluations,fbest,favg,x\n";
  std::string runs = final;
  for (int config = 0; config < 6; ++config) {
    for (int seed = 1; seed <= 2; ++seed) {
      const std::string key = std::to_string(config) + ",10,20,0,75," +
                              std::to_string(config % 3 + 1) + "," +
                              std::to_string(config / 3 + 2) + "," + std::to_string(seed) + ",";
      const std::string last = "10.98" + std::to_string(config) + std::to_string(seed);
      runs +=
          key + "0,9.5,1.0,1.0\n" + key + "10,10.5,1.0,1.0\n" + key + "20," + last + ",1.0,1.0\n";
      final += key + "20," + last + ",1.0,1.0\n";
    }
  }
  writeFile(dir.path() / "final.csv", final);
  writeFile(dir.path() / "runs.csv", runs);
  const Outcome outcome = runSgaLab({"plot", dir.path().string()});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  // Pmut (three levels) is the colour, Tournament (two) the dash type: the legend of every
  // picture drawn per configuration names each level once.
  for (const char* name : {"convergence", "hits-ecdf"}) {
    const std::string svg = readFile(dir.path() / (std::string(name) + ".svg"));
    for (const char* level : {"Pmut=1", "Pmut=2", "Pmut=3", "Tournament=2", "Tournament=3"}) {
      EXPECT_NE(svg.find(">" + std::string(level) + "<"), std::string::npos)
          << name << " lacks " << level;
    }
  }
}

/// A 2 x 2 grid, Crossover 0/1 by Pmut 1/2, five runs each: configuration 0 (Crossover 0,
/// Pmut 1) ends at fbest = seed, 1 (Crossover 1, Pmut 1) at seed + 5, 2 (Crossover 0, Pmut 2)
/// at seed, 3 (Crossover 1, Pmut 2) at seed + 0.5. Configuration 3 runs on seeds `firstSeed3`
/// to `firstSeed3` + 4 (its fbest still 1.5 .. 5.5) and ends at `finalEvaluations3`.
fs::path writeGrid(const TempDir& dir, int firstSeed3 = 1, int finalEvaluations3 = 30) {
  std::string rows =
      "config,PopSize,Evals,Crossover,Pcross,Pmut,Tournament,Seed,evaluations,fbest,favg,x\n";
  for (int config = 0; config < 4; ++config) {
    for (int i = 1; i <= 5; ++i) {
      const double fbest = config == 1 ? i + 5 : config == 3 ? i + 0.5 : i;
      const int seed = config == 3 ? firstSeed3 + i - 1 : i;
      rows += std::to_string(config) + ",10,30," + std::to_string(config % 2) + ",75," +
              std::to_string(config / 2 + 1) + ",3," + std::to_string(seed) + "," +
              std::to_string(config == 3 ? finalEvaluations3 : 30) + "," + std::to_string(fbest) +
              ",1.0,1.0\n";
    }
  }
  writeFile(dir.path() / "final.csv", rows);
  writeFile(dir.path() / "runs.csv", rows);
  return dir.path();
}

TEST(Compare, FactorLevelsWithinEachStratum) {
  // Stratum Pmut=1: configuration 1 beats 0 in all 25 pairs, exact p = 2 / C(10, 5) = 1/126;
  // stratum Pmut=2: 3 against 2, U = 15, p = 87/126 (as above). Holm within a stratum of one
  // test leaves p; over the table the smaller doubles.
  TempDir dir;
  const fs::path grid = writeGrid(dir);
  const Outcome outcome = runSgaLab({"compare", grid.string(), "--factor", "Crossover"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const Csv csv = readCsv(grid / "compare-Crossover.csv");
  ASSERT_EQ(csv.rows.size(), 2U);
  EXPECT_EQ(csv.at(0, "stratum"), "Pmut=1");
  EXPECT_EQ(csv.at(0, "config"), "1");
  EXPECT_EQ(csv.at(0, "vs_config"), "0");
  EXPECT_EQ(csv.at(0, "test"), "mann-whitney");
  EXPECT_EQ(csv.at(0, "statistic"), "25");
  EXPECT_NEAR(std::stod(csv.at(0, "p_holm")), 1.0 / 126.0, 1e-10);
  EXPECT_NEAR(std::stod(csv.at(0, "p_holm_all")), 2.0 / 126.0, 1e-10);
  EXPECT_EQ(csv.at(0, "verdict"), "better");
  EXPECT_EQ(csv.at(1, "stratum"), "Pmut=2");
  EXPECT_EQ(csv.at(1, "statistic"), "15");
  EXPECT_NEAR(std::stod(csv.at(1, "p_holm_all")), 87.0 / 126.0, 1e-10);
  EXPECT_NE(outcome.out.find("two-point (1)"), std::string::npos) << outcome.out;
  EXPECT_FALSE(fs::exists(grid / "compare-baseline-0.csv"));
}

TEST(Compare, PairedBySeedWhereTheSeedsAreShared) {
  // Stratum Pmut=1: every difference is +5, so V = 15 with all five tied: normal, variance
  // 5 * 6 * 11 / 24 - (5^3 - 5) / 48 = 11.25, z = (15 - 7.5 - 0.5) / sqrt(11.25), p =
  // 0.03688843 (R: wilcox.test(rep(5, 5))). Stratum Pmut=2 does not share seeds (3 runs on 3 to
  // 7): Mann-Whitney as before.
  TempDir dir;
  const fs::path grid = writeGrid(dir, 3);
  const Outcome outcome =
      runSgaLab({"compare", grid.string(), "--factor", "Crossover", "--paired"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  // Paired tests have a file of their own, beside the unpaired ones.
  const Csv csv = readCsv(grid / "compare-Crossover-paired.csv");
  ASSERT_EQ(csv.rows.size(), 2U);
  EXPECT_EQ(csv.at(0, "test"), "wilcoxon-signed-rank");
  EXPECT_EQ(csv.at(0, "statistic"), "15");
  EXPECT_EQ(csv.at(0, "method"), "normal");
  EXPECT_NEAR(std::stod(csv.at(0, "p")), 0.03688843, 1e-8);
  EXPECT_EQ(csv.at(1, "test"), "mann-whitney");
  EXPECT_EQ(csv.at(1, "statistic"), "15");
}

TEST(Compare, EveryPairAsAMatrix) {
  TempDir dir;
  const fs::path grid = writeGrid(dir);
  const Outcome outcome = runSgaLab({"compare", grid.string(), "--pairs", "all"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const Csv tests = readCsv(grid / "compare-pairs-tests.csv");
  ASSERT_EQ(tests.rows.size(), 6U);
  const Csv matrix = readCsv(grid / "compare-pairs.csv");
  EXPECT_EQ(matrix.header, (std::vector<std::string>{"p_holm", "0", "1", "2", "3"}));
  ASSERT_EQ(matrix.rows.size(), 4U);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(matrix.rows[i][0], std::to_string(i));
    EXPECT_EQ(matrix.rows[i][i + 1], "");
    for (std::size_t j = 0; j < 4; ++j) {
      EXPECT_EQ(matrix.rows[i][j + 1], matrix.rows[j][i + 1]) << i << ", " << j;
    }
  }
  // Configurations 0 and 2 end alike: U = 12.5 of 25, p 1 before and after Holm.
  EXPECT_EQ(matrix.rows[0][3], "1");
}

TEST(Rank, CompleteBlocksAndIndependentSamples) {
  // Every seed ranks 1 first (rank 1), then 3 (2), then 0 and 2 tied (3.5 each). Friedman:
  // rank sums 17.5, 5, 17.5, 10 around 12.5, chi-square 12 * 112.5 / (100 - 30 / 3) = 15
  // (R: friedman.test).
  TempDir dir;
  const fs::path grid = writeGrid(dir);
  Outcome outcome = runSgaLab({"rank", grid.string()});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  Csv csv = readCsv(grid / "rank.csv");
  ASSERT_EQ(csv.rows.size(), 4U);
  EXPECT_EQ(csv.at(0, "design"), "complete-blocks");
  EXPECT_EQ(csv.at(0, "test"), "friedman");
  EXPECT_EQ(csv.at(0, "statistic"), "15");
  const std::vector<std::string> ranks = {"3.5", "1", "3.5", "2"};
  const std::vector<std::string> positions = {"3", "1", "3", "2"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(csv.at(i, "average_rank"), ranks[i]);
    EXPECT_EQ(csv.at(i, "position"), positions[i]);
    EXPECT_EQ(csv.at(i, "best"), "1");
  }
  EXPECT_EQ(csv.at(1, "p_holm_vs_best"), "");
  EXPECT_NE(outcome.out.find("complete blocks"), std::string::npos) << outcome.out;

  // Seed lists that differ: independent samples.
  TempDir other;
  const fs::path shifted = writeGrid(other, 3);
  outcome = runSgaLab({"rank", shifted.string()});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  csv = readCsv(shifted / "rank.csv");
  EXPECT_EQ(csv.at(0, "design"), "independent");
  EXPECT_EQ(csv.at(0, "test"), "kruskal-wallis");
  EXPECT_EQ(csv.at(0, "critical_difference"), "");
  EXPECT_NE(outcome.out.find("Kruskal-Wallis"), std::string::npos) << outcome.out;
}

TEST(Anytime, WritesTheThreeViews) {
  // two-configs: PopSize 10, report points at 0, 10, 20, 30 offspring evaluations.
  TempDir dir;
  const fs::path experiment = copyFixture(dir.path(), "two-configs");
  Outcome outcome = runSgaLab({"anytime", experiment.string()});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  Csv targets = readCsv(experiment / "targets.csv");
  ASSERT_EQ(targets.rows.size(), 2U * 12U);
  // Configuration 0 at f* = 10.9950852579: hit by seeds 1 (at 20 + 10) and 3 (at once, 10);
  // ERT (30 + 40 + 10 + 40) / 2 = 60.
  EXPECT_EQ(targets.at(11, "target"), "10.9950852579");
  EXPECT_EQ(targets.at(11, "successes"), "2");
  EXPECT_EQ(targets.at(11, "ert"), "60");
  EXPECT_EQ(targets.at(11, "counting"), "all");
  EXPECT_EQ(targets.at(23, "ert"), "inf");  // configuration 1 never reaches f*
  const Csv budgets = readCsv(experiment / "budgets.csv");
  EXPECT_EQ(budgets.rows.size(), 2U * 7U);  // 10, 13, 16, 20, 25, 32, 40
  EXPECT_EQ(budgets.at(0, "budget"), "10");
  const Csv ecdf = readCsv(experiment / "ecdf.csv");
  EXPECT_EQ(ecdf.rows.size(), 2U * 7U);
  EXPECT_EQ(ecdf.at(6, "share"), "0.7708333333");  // 37 of the 48 pairs by 40 evaluations

  outcome = runSgaLab({"anytime", experiment.string(), "--count", "offspring", "--targets",
                       "10.9950852579,10.5", "--budgets", "5,20"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  targets = readCsv(experiment / "targets.csv");
  ASSERT_EQ(targets.rows.size(), 2U * 2U);
  EXPECT_EQ(targets.at(0, "ert"), "40");  // (20 + 30 + 0 + 30) / 2
  EXPECT_EQ(targets.at(0, "counting"), "offspring");
  EXPECT_NE(outcome.out.find("offspring only"), std::string::npos) << outcome.out;
}

TEST(StudyCommands, RefuseWhatTheyCannotDo) {
  TempDir dir;
  const fs::path grid = writeGrid(dir);
  const std::vector<std::vector<std::string>> cases = {
      {"compare", grid.string(), "--factor", "Colour"},
      {"compare", grid.string(), "--pairs", "some"},
      {"compare", grid.string(), "--factor", "Pmut", "--baseline", "1"},
      {"compare", grid.string(), "--format", "html"},
      {"rank", grid.string(), "--alpha", "2"},
      {"anytime", grid.string(), "--budgets", "0"},
      {"anytime", grid.string(), "--count", "generations"},
  };
  for (const auto& arguments : cases) {
    const Outcome outcome = runSgaLab(arguments);
    EXPECT_NE(outcome.status, 0) << arguments[2];
    EXPECT_FALSE(outcome.err.empty()) << arguments[2];
  }
  for (const char* file : {"compare-Colour.csv", "compare-pairs.csv", "compare-Pmut.csv"}) {
    EXPECT_FALSE(fs::exists(grid / file)) << file;
  }
}

/// A results directory of `seeds` seeds (1..seeds) of configurations 0..configs-1, every run
/// ending at 30 evaluations with the fbest `fbest(config, seed)`.
template <typename Fbest>
fs::path writeRuns(const TempDir& dir, int configs, int seeds, Fbest fbest) {
  std::string rows =
      "config,PopSize,Evals,Crossover,Pcross,Pmut,Tournament,Seed,evaluations,fbest,favg,x\n";
  for (int config = 0; config < configs; ++config) {
    for (int seed = 1; seed <= seeds; ++seed) {
      rows += std::to_string(config) + ",10,30," + std::to_string(config) + ",75,1,3," +
              std::to_string(seed) + ",30," + std::to_string(fbest(config, seed)) + ",1.0,1.0\n";
    }
  }
  writeFile(dir.path() / "final.csv", rows);
  writeFile(dir.path() / "runs.csv", rows);
  return dir.path();
}

TEST(StudyCommands, ReadListsAndLimitsAsRunReadsItsLists) {
  TempDir dir;
  const std::string grid = writeGrid(dir).string();
  struct Case {
    std::vector<std::string> arguments;
    int status;
    const char* says;  // on standard error
  };
  const Case cases[] = {
      // Budgets reach Evals 2^31 - 1 plus a PopSize of 2^31 - 1; a tolerance may exceed any
      // fitness (every run succeeds).
      {{"anytime", grid, "--budgets", "100000000,4294967294"}, 0, ""},
      {{"anytime", grid, "--budgets", "1e9,2000.0"}, 0, ""},
      {{"anytime", grid, "--budgets", "4294967295"}, 2, "from 1 to 4294967294: 4294967295"},
      {{"anytime", grid, "--budgets", "2.5"}, 2, "whole number"},
      {{"summary", grid, "--tolerance", "1e9"}, 0, ""},
      {{"summary", grid, "--tolerance", "1e999"}, 0, ""},
      {{"anytime", grid, "--tolerance", "-1e9"}, 2, "--tolerance"},
      // Duplicate and empty items are refused, as run refuses them in its lists.
      {{"anytime", grid, "--targets", "5,5.0"}, 2, "--targets: 5.0 appears more than once"},
      {{"anytime", grid, "--budgets", "10,1e1"}, 2, "--budgets: 1e1 appears more than once"},
      {{"anytime", grid, "--targets", "5,,6"}, 2, "the list \"5,,6\" has an empty item"},
      {{"anytime", grid, "--budgets", "10,"}, 2, "the list \"10,\" has an empty item"},
      {{"anytime", grid, "--budgets", ""}, 2, "the list is empty"},
      {{"anytime", grid, "--targets", "5,high"}, 2, "not a number: high"},
  };
  for (const Case& c : cases) {
    const std::string line = c.arguments[0] + " " + c.arguments[2] + " " + c.arguments[3];
    const Outcome outcome = runSgaLab(c.arguments);
    EXPECT_EQ(outcome.status, c.status) << line << "\n" << outcome.err;
    EXPECT_NE(outcome.err.find(c.says), std::string::npos) << line << "\n" << outcome.err;
  }
  const Outcome tolerant = runSgaLab({"summary", grid, "--tolerance", "1e9"});
  EXPECT_EQ(readCsv(fs::path(grid) / "summary.csv").at(0, "success_rate"), "1") << tolerant.out;
}

TEST(Compare, AllPairsAreWrittenPairByPairAndPrintedInPart) {
  // 60 configurations, 1770 pairs: every pair in the files, the first 50 printed.
  TempDir dir;
  const fs::path grid =
      writeRuns(dir, 60, 3, [](int config, int seed) { return (config * 7 + seed * 3) % 11; });
  const Outcome outcome =
      runSgaLab({"compare", grid.string(), "--pairs", "all", "--format", "markdown"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  std::size_t printed = 0;
  std::istringstream lines(outcome.out);
  for (std::string line; std::getline(lines, line);) {
    printed += line.find("| U ") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(printed, 50U);
  EXPECT_NE(
      outcome.out.find("the first 50 of 1770 pairs; every pair is in compare-pairs-tests.csv"),
      std::string::npos)
      << outcome.out;
  const Csv tests = readCsv(grid / "compare-pairs-tests.csv");
  ASSERT_EQ(tests.rows.size(), 1770U);
  const Csv matrix = readCsv(grid / "compare-pairs.csv");
  ASSERT_EQ(matrix.rows.size(), 60U);
  for (const std::size_t row :
       {std::size_t{0}, std::size_t{49}, std::size_t{50}, std::size_t{1769}}) {
    const std::string config = tests.at(row, "config");
    const std::string against = tests.at(row, "vs_config");
    EXPECT_EQ(matrix.at(std::stoul(config), against), tests.at(row, "p_holm")) << row;
    EXPECT_EQ(matrix.at(std::stoul(against), config), tests.at(row, "p_holm")) << row;
  }
  EXPECT_EQ(matrix.at(7, "7"), "");
}

TEST(Rank, NoImanDavenportPWhereFIsUndefined) {
  // One seed: F has no degrees of freedom; every seed alike for all configurations: F is 0/0.
  TempDir oneSeed;
  TempDir allEqual;
  const fs::path directories[] = {writeRuns(oneSeed, 3, 1, [](int config, int) { return config; }),
                                  writeRuns(allEqual, 3, 4, [](int, int seed) { return seed; })};
  for (const fs::path& directory : directories) {
    const Outcome outcome = runSgaLab({"rank", directory.string()});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const Csv csv = readCsv(directory / "rank.csv");
    EXPECT_EQ(csv.at(0, "test"), "friedman");
    EXPECT_EQ(csv.at(0, "iman_davenport_F"), "") << directory;
    EXPECT_EQ(csv.at(0, "iman_davenport_p"), "") << directory;
    EXPECT_NE(outcome.out.find("Iman-Davenport F undefined"), std::string::npos) << outcome.out;
  }
}

TEST(StudyCommands, SayWhenRunsEndAtDifferentCounts) {
  TempDir dir;
  const fs::path grid = writeGrid(dir, 1, 40);
  for (const char* command : {"compare", "rank"}) {
    // Counted with the initial population's 10: 40 and 50.
    Outcome outcome = runSgaLab({command, grid.string()});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_NE(outcome.out.find("runs end at different evaluation counts, from 40 to 50"),
              std::string::npos)
        << outcome.out;
    outcome = runSgaLab({command, grid.string(), "--count", "offspring"});
    EXPECT_NE(outcome.out.find("from 30 to 40"), std::string::npos) << outcome.out;
  }
  TempDir same;
  const Outcome outcome = runSgaLab({"rank", writeGrid(same).string()});
  EXPECT_EQ(outcome.out.find("different evaluation counts"), std::string::npos) << outcome.out;
}

TEST(StudyCommands, TablesForPapers) {
  TempDir dir;
  const fs::path grid = writeGrid(dir);
  struct Case {
    std::string format;
    std::string expected;
  };
  for (const Case& c :
       {Case{"markdown", "| position | config |"}, Case{"latex", "\\begin{tabular}{rlrrlrr}"},
        Case{"csv", "design,test,statistic,p,"}, Case{"text", "position  config"}}) {
    const Outcome outcome = runSgaLab({"rank", grid.string(), "--format", c.format});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_NE(outcome.out.find(c.expected), std::string::npos) << outcome.out;
  }
}

/// The words of `text`, without the commas and semicolons that separate them.
std::set<std::string> wordsOf(const std::string& text) {
  std::set<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) {
    while (!word.empty() && (word.back() == ',' || word.back() == ';')) {
      word.pop_back();
    }
    words.insert(word);
  }
  return words;
}

TEST(StudyCommands, PrintWhatFitsTheWidthAndEverythingWhenWide) {
  TempDir dir;
  const fs::path grid = writeGrid(dir);
  const std::vector<std::vector<std::string>> commands = {
      {"summary"}, {"compare"}, {"compare", "--pairs", "all"}, {"compare", "--factor", "Pmut"},
      {"rank"},    {"anytime"}};
  for (const std::vector<std::string>& command : commands) {
    std::vector<std::string> arguments = command;
    arguments.insert(arguments.begin() + 1, grid.string());
    const std::string name = command.size() == 1 ? command[0] : command[0] + " " + command[1];
    SCOPED_TRACE(name);
    const Outcome fitted = runSgaLab(arguments);
    ASSERT_EQ(fitted.status, 0) << fitted.err;
    arguments.push_back("--wide");
    const Outcome wide = runSgaLab(arguments);
    ASSERT_EQ(wide.status, 0) << wide.err;
    std::istringstream lines(fitted.out);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("written: ", 0) != 0) {  // file names are as long as they are
        EXPECT_LE(line.size(), TABLE_WIDTH) << line;
      }
    }
    // Nothing is lost: columns left out are named with their value above the table, the
    // others are in one of the parts.
    const std::set<std::string> shown = wordsOf(fitted.out);
    for (const std::string& word : wordsOf(wide.out)) {
      EXPECT_TRUE(shown.count(word)) << word << "\n" << fitted.out;
    }
    // Wide, each row is one line: each configuration's id begins as many lines as it has rows.
    if (command[0] == "summary") {
      std::size_t rows = 0;
      std::istringstream wideLines(wide.out);
      for (std::string line; std::getline(wideLines, line);) {
        rows +=
            line.size() > 2 && std::isdigit(static_cast<unsigned char>(line[0])) && line[1] == ' '
                ? 1
                : 0;
      }
      EXPECT_EQ(rows, 4u) << wide.out;
      EXPECT_NE(fitted.out, wide.out);
    }
  }
}

TEST(Plot, ConvergenceStepsAtImprovementsWithBoundedPoints) {
  REQUIRE_GNUPLOT();
  // Configuration 0 of the fixture (PopSize 10): its runs improve at 10, 20 and 30 offspring
  // evaluations, 20, 30 and 40 in all. The median over the four seeds is 9.75 from 10, 10.7
  // from 20, 10.94754262895 from 30 and 10.9950852575 from 40, drawn as steps: each value
  // holds up to the next count.
  TempDir dir;
  const fs::path experiment = copyFixture(dir.path(), "two-configs");
  ASSERT_EQ(runSgaLab({"plot", experiment.string()}).status, 0);
  const auto rows = dataBlock(readFile(experiment / "plots.gp"), "$convergence0");
  const std::vector<std::string> counts = {"10", "20", "20", "30", "30", "40", "40"};
  const double medians[] = {9.75, 9.75, 10.7, 10.7, 10.94754262895, 10.94754262895, 10.9950852575};
  ASSERT_EQ(rows.size(), counts.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].size(), 7U);
    EXPECT_EQ(rows[i][0], counts[i]) << i;
    EXPECT_NEAR(std::stod(rows[i][2]), medians[i], 1e-10) << i;
  }

  // Two runs whose fbest rises at each of their 5001 report points: the curve is drawn at
  // evenly spaced counts, not at every one, from the first count to the last.
  TempDir many;
  const std::string header =
      "config,PopSize,Evals,Crossover,Pcross,Pmut,Tournament,Seed,evaluations,fbest,favg,x\n";
  std::string runs = header;
  std::string final = header;
  for (int seed = 1; seed <= 2; ++seed) {
    std::string row;
    for (int k = 0; k <= 5000; ++k) {
      char fbest[32];
      std::snprintf(fbest, sizeof fbest, "%d.%010d", 5 + seed, k);
      row = "0,2,10000,0,75,5,3," + std::to_string(seed) + "," + std::to_string(2 * k) + "," +
            fbest + ",1.0000000000,2.0000000000\n";
      runs += row;
    }
    final += row;
  }
  writeFile(many.path() / "runs.csv", runs);
  writeFile(many.path() / "final.csv", final);
  // On a linear axis, every evaluation counted (PopSize 2 included).
  const Outcome outcome = runSgaLab({"plot", many.path().string(), "--linearx"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const auto curve = dataBlock(readFile(many.path() / "plots.gp"), "$convergence0");
  ASSERT_GE(curve.size(), 2U);
  EXPECT_LE(curve.size(), 4000U);
  EXPECT_EQ(curve.front()[0], "2");
  EXPECT_EQ(curve.back()[0], "10002");
  EXPECT_NEAR(std::stod(curve.back()[2]), 6.5000005, 1e-10);  // median of 6.0000005, 7.0000005
  for (std::size_t i = 1; i < curve.size(); ++i) {
    EXPECT_LE(std::stoll(curve[i - 1][0]), std::stoll(curve[i][0])) << i;
  }
}

TEST(Plot, ConvergenceQuartilesAreThoseOfEveryRunAtEachCount) {
  REQUIRE_GNUPLOT();
  // 41 runs of 50 generations that improve at scattered generations to shared and unshared
  // levels (ties on both sides); the curve's quartiles of fbest and of the regret at each
  // count must be those of the 41 values then, computed here the plain way.
  TempDir dir;
  const std::string header =
      "config,PopSize,Evals,Crossover,Pcross,Pmut,Tournament,Seed,evaluations,fbest,favg,x\n";
  std::string runs = header;
  std::string final = header;
  std::vector<std::vector<Decimal>> values;  // per run, fbest after each generation
  for (int seed = 1; seed <= 41; ++seed) {
    values.emplace_back();
    Decimal fbest = (seed % 5) * DECIMAL_ONE;
    std::string row;
    for (int generation = 0; generation <= 50; ++generation) {
      if (generation > 0 && (generation * seed) % 7 == 0) {
        fbest = std::min<Decimal>(fbest + (seed % 3 + 1) * DECIMAL_ONE / 4, 109950852579);
      }
      values.back().push_back(fbest);
      row = "0,4,200,0,75,5,3," + std::to_string(seed) + "," + std::to_string(4 * generation) +
            "," + formatDecimal(fbest) + ",1.0000000000,2.0000000000\n";
      runs += row;
    }
    final += row;
  }
  writeFile(dir.path() / "runs.csv", runs);
  writeFile(dir.path() / "final.csv", final);
  ASSERT_EQ(runSgaLab({"plot", dir.path().string()}).status, 0);
  const auto curve = dataBlock(readFile(dir.path() / "plots.gp"), "$convergence0");
  ASSERT_GT(curve.size(), 10U);
  for (const auto& row : curve) {
    const long long generation = (std::stoll(row[0]) - 4) / 4;  // PopSize 4 counted too
    std::vector<double> fbest;
    std::vector<double> regret;
    for (const std::vector<Decimal>& run : values) {
      fbest.push_back(toDouble(run[static_cast<std::size_t>(generation)]));
      regret.push_back(
          std::max(1e-11, toDouble(109950852579 - run[static_cast<std::size_t>(generation)])));
    }
    // Of each pair of rows at one count, the second holds the values from that count on.
    if (&row != &curve.back() && (&row + 1)->at(0) == row[0]) {
      continue;
    }
    for (int q = 0; q < 3; ++q) {
      EXPECT_NEAR(std::stod(row[static_cast<std::size_t>(1 + q)]), quantile(fbest, 0.25 * (q + 1)),
                  1e-9)
          << row[0];
      EXPECT_NEAR(std::stod(row[static_cast<std::size_t>(4 + q)]), quantile(regret, 0.25 * (q + 1)),
                  1e-9 * quantile(regret, 0.25 * (q + 1)))
          << row[0];
    }
  }
}

TEST(GnuplotText, AnyTextIsInertAndPrintsAsItself) {
  REQUIRE_GNUPLOT();
  // Each text goes through gnuplot as a string; none may run a command, expand a macro or end
  // the string early. Backquotes and macros are expanded inside double quotes, so every text
  // is written single-quoted.
  const std::string texts[] = {
      "`touch PWNED`",
      "a\" . system(\"touch PWNED\") . \"b",
      "a' . system('touch PWNED') . 'b",
      "it''s",
      "@PWNED",
      "$(touch PWNED) \\ \\n %s %d",
      "two\nlines `touch PWNED`",
      "",
      "Crossover=two-point, Pmut=5 (3/30)",
  };
  TempDir dir;
  std::string script = "PWNED = 'system(\"touch PWNED2\")'\nset print 'printed'\n";
  for (const std::string& text : texts) {
    script += "print " + gnuplotString(text) + "\nprint '--'\n";
    script += "set title " + gnuplotString(text) + "\n";
  }
  writeFile(dir.path() / "script.gp", script);
  const ProcessResult result =
      runProcess(findProgram("gnuplot").string(), {"script.gp"}, dir.path());
  ASSERT_EQ(result.exitStatus, 0) << result.err << script;
  std::string expected;
  for (const std::string& text : texts) {
    expected += text + "\n--\n";
  }
  EXPECT_EQ(readFile(dir.path() / "printed"), expected);
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename().string().find("PWNED"), std::string::npos) << entry.path();
  }
  // Other control characters cannot be written in a gnuplot string: refused.
  for (const char* text : {"a\rb", "tab\there", "\x1b[31m", "nul\x7f"}) {
    EXPECT_THROW(gnuplotString(text), std::invalid_argument) << text;
  }
}

}  // namespace
