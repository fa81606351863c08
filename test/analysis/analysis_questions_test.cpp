// The analyses as a study's questions use them: every recording mode read, subsets of a grid
// analysed as a grid of their own, fixed budgets taken from longer runs, one AUC whatever the
// neighbours, the verdict's family, and machine formats that are the table alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/gnuplot.hpp"
#include "support/lab_run.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;

namespace {

/// A CSV file without quoted fields: its header and rows.
struct Csv {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;

  std::size_t column(const std::string& name) const {
    const auto found = std::find(header.begin(), header.end(), name);
    EXPECT_NE(found, header.end()) << "no column " << name;
    return static_cast<std::size_t>(found - header.begin());
  }
};

Csv parseCsv(const std::string& text) {
  Csv csv;
  std::istringstream in(text);
  std::string line;
  for (bool first = true; std::getline(in, line); first = false) {
    std::vector<std::string> fields;
    std::string cell;
    for (const char c : line) {
      if (c == ',') {
        fields.push_back(cell);
        cell.clear();
      } else {
        cell += c;
      }
    }
    fields.push_back(cell);
    if (first) {
      csv.header = fields;
    } else {
      csv.rows.push_back(fields);
    }
  }
  return csv;
}

Csv readCsv(const fs::path& path) {
  return parseCsv(readFile(path));
}

LabOutcome lab(const std::vector<std::string>& arguments) {
  return runSgaLab(arguments);
}

void run(const fs::path& out, std::vector<std::string> grid) {
  grid.insert(grid.begin(), {"run", "--out", out.string(), "--quiet", "--jobs", "2"});
  const LabOutcome outcome = lab(grid);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
}

/// True when runs.csv holds a trace row (empty favg) on the count of the run's final row.
bool traceRowOnFinalCount(const fs::path& runs) {
  const Csv csv = readCsv(runs);
  const std::size_t count = csv.column("evaluations");
  const std::size_t favg = csv.column("favg");
  for (std::size_t r = 0; r + 1 < csv.rows.size(); ++r) {
    if (csv.rows[r][favg].empty() && !csv.rows[r + 1][favg].empty() &&
        csv.rows[r][count] == csv.rows[r + 1][count]) {
      return true;
    }
  }
  return false;
}

const std::vector<std::string> RECORDINGS = {"generations", "improvements", "log", "final"};

/// Designs whose traces end on the final count, and ordinary ones.
const std::vector<std::vector<std::string>> DESIGNS = {
    {"--pop", "10", "--evals", "90", "--pmut", "1,5", "--seeds", "1:3"},
    {"--pop", "4", "--evals", "20", "--pmut", "20,50", "--seeds", "1:10"},
    {"--pop", "12", "--evals", "300", "--crossover", "uniform,two-point", "--seeds", "2:5"},
};

}  // namespace

TEST(Recordings, EveryAnalysisReadsEveryModeAlike) {
  REQUIRE_GNUPLOT();
  bool endsOnFinalCount[2] = {false, false};  // seen with improvements, with log
  for (const auto& design : DESIGNS) {
    TempDir work;
    std::map<std::string, std::vector<std::vector<std::string>>> finals;  // summary's finals
    for (const std::string& mode : RECORDINGS) {
      SCOPED_TRACE(mode + " " + design[1] + " " + design[3]);
      const fs::path dir = work.path() / mode;
      auto grid = design;
      grid.insert(grid.end(), {"--record", mode});
      run(dir, grid);
      if (mode == "improvements" || mode == "log") {
        endsOnFinalCount[mode == "log"] |= traceRowOnFinalCount(dir / "runs.csv");
      }
      for (const std::vector<std::string>& analysis : std::vector<std::vector<std::string>>{
               {"summary"},
               {"compare"},
               {"rank"},
               {"anytime"},
               {"plot"},
               {"export", "--out", (work.path() / (mode + ".ioh")).string()}}) {
        std::vector<std::string> arguments = {analysis[0], dir.string()};
        arguments.insert(arguments.end(), analysis.begin() + 1, analysis.end());
        const LabOutcome outcome = lab(arguments);
        EXPECT_EQ(outcome.status, 0) << analysis[0] << ": " << outcome.err;
      }
      // The final values depend on the recording only through what its final row holds.
      const Csv summary = readCsv(dir / "summary.csv");
      for (const auto& row : summary.rows) {
        std::vector<std::string> kept;
        for (const char* name : {"runs", "fbest_mean", "fbest_sd", "fbest_median", "fbest_max",
                                 "regret_median", "successes"}) {
          kept.push_back(row[summary.column(name)]);
        }
        finals[mode].push_back(kept);
      }
    }
    // Traces end on the best of all evaluations, populations on the population's best.
    EXPECT_EQ(finals["final"], finals["generations"]);
    EXPECT_EQ(finals["log"], finals["improvements"]);
  }
  EXPECT_TRUE(endsOnFinalCount[0]) << "no improvements trace ends on its final count";
  EXPECT_TRUE(endsOnFinalCount[1]) << "no log trace ends on its final count";
}
