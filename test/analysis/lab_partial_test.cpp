// Analyses of results with runs outstanding: the finished runs alone, read from the part files
// a stopped run leaves or from the shards of a study not yet merged, give what the same runs
// give once assembled, and every table and file says how many runs they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "lab/analysis/plot/plot.hpp"
#include "lab/core/atomic_file.hpp"
#include "support/gnuplot.hpp"
#include "support/lab_run.hpp"
#include "support/process.hpp"

using namespace sga::lab;

namespace fs = std::filesystem;

namespace {

using Outcome = LabOutcome;

Outcome lab(const std::vector<std::string>& arguments) {
  return runSgaLab(arguments);
}

/// Four configurations of five seeds: 20 runs.
const std::vector<std::string> GRID = {"--pmut",  "1,5",  "--pcross", "60,75", "--seeds", "1:5",
                                       "--evals", "3000", "--jobs",   "2",     "--quiet"};
constexpr std::size_t GRID_RUNS = 20;

void runGrid(const fs::path& out, std::vector<std::string> extra = {}) {
  std::vector<std::string> arguments = {"run", "--out", out.string()};
  arguments.insert(arguments.end(), GRID.begin(), GRID.end());
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  const Outcome outcome = lab(arguments);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
}

/// The header of a results file and the rows of each run, in file order.
struct Runs {
  std::string header;
  std::vector<std::string> rows;  ///< one string of whole lines per run
};

Runs splitRuns(const std::string& text) {
  Runs runs;
  std::istringstream in(text);
  std::getline(in, runs.header);
  std::string previous;
  for (std::string line; std::getline(in, line);) {
    // The key of a row: its fields up to the seed, the eighth.
    std::size_t end = 0;
    for (int c = 0; c < 8; ++c) {
      end = line.find(',', end) + 1;
    }
    const std::string key = line.substr(0, end);
    if (runs.rows.empty() || key != previous) {
      runs.rows.emplace_back();
    }
    runs.rows.back() += line + "\n";
    previous = key;
  }
  return runs;
}

/// Writes a part file of `runs` under the name its content gives.
void writePart(const fs::path& parts, int number, const std::string& header,
               const std::vector<std::string>& runs) {
  std::string text = header + "\n";
  for (const std::string& run : runs) {
    text += run;
  }
  Checksum checksum;
  checksum.add(text);
  char name[64];
  std::snprintf(name, sizeof name, "%06d-0-%s.csv", number, crcText(checksum.crc).c_str());
  writeFile(parts / name, text);
}

/// The manifest of `dir` as a run stopped before its end leaves it.
void markUnfinished(const fs::path& dir) {
  std::string manifest = readFile(dir / "manifest.json");
  const std::string key = "\"finished\": \"";
  const std::size_t start = manifest.find(key);
  ASSERT_NE(start, std::string::npos) << manifest;
  const std::size_t end = manifest.find('"', start + key.size());
  manifest.replace(start, end + 1 - start, "\"finished\": null");
  writeFile(dir / "manifest.json", manifest);
}

/// Runs the grid into `dir` and leaves it as a run stopped before any run was finished; the
/// runs it did, to be written as parts.
Runs stoppedBeforeAnyRun(const fs::path& dir) {
  runGrid(dir);
  Runs all = splitRuns(readFile(dir / "runs.csv"));
  fs::remove(dir / "runs.csv");
  fs::remove(dir / "final.csv");
  markUnfinished(dir);
  fs::create_directory(dir / "parts");
  return all;
}

/// Every file of `dir` but the manifest, by name.
std::map<std::string, std::string> filesOf(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file() && entry.path().filename() != "manifest.json") {
      files[entry.path().filename().string()] = readFile(entry.path());
    }
  }
  return files;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

class PartialResults : public testing::TestWithParam<const char*> {};

TEST_P(PartialResults, AreAnalysedAsTheFinishedRunsAloneSayingHowMany) {
  const std::string mode = GetParam();
  TempDir work;
  const fs::path whole = work.path() / "whole";
  runGrid(whole, {"--record", mode});
  const bool finalOnly = mode == "final";
  const std::string runsName = finalOnly ? "final.csv" : "runs.csv";
  const Runs all = splitRuns(readFile(whole / runsName));
  const Runs finals = splitRuns(readFile(whole / "final.csv"));
  ASSERT_EQ(all.rows.size(), GRID_RUNS);

  // Finished: none of configuration 3 and a run in three of the others.
  std::vector<std::size_t> finished;
  for (std::size_t index = 0; index < GRID_RUNS; ++index) {
    if (index / 5 != 2 && index % 3 != 1) {
      finished.push_back(index);
    }
  }
  // The same runs assembled, as a finished directory holds them.
  const fs::path assembled = work.path() / "assembled";
  fs::create_directory(assembled);
  fs::copy_file(whole / "manifest.json", assembled / "manifest.json");
  std::string runsText = all.header + "\n";
  std::string finalText = finals.header + "\n";
  for (const std::size_t index : finished) {
    runsText += all.rows[index];
    finalText += finals.rows[index];
  }
  writeFile(assembled / runsName, runsText);
  writeFile(assembled / "final.csv", finalText);

  // The same runs as a stopped run leaves them: in two parts out of order, one run in both,
  // and a run cut short in a part still being written.
  const fs::path partial = work.path() / "partial";
  fs::create_directories(partial / "parts");
  fs::copy_file(whole / "manifest.json", partial / "manifest.json");
  markUnfinished(partial);
  std::vector<std::string> first;
  std::vector<std::string> second;
  for (std::size_t k = finished.size(); k-- > 0;) {
    (k % 2 == 0 ? first : second).push_back(all.rows[finished[k]]);
  }
  second.push_back(first.front());
  writePart(partial / "parts", 1, all.header, first);
  writePart(partial / "parts", 2, all.header, second);
  const std::string& cut = all.rows[10];
  writeFile(partial / "parts" / "000003.tmp", all.header + "\n" + cut.substr(0, cut.size() / 2));

  // status counts the same runs, in any recording.
  const Outcome status = lab({"status", partial.string()});
  EXPECT_EQ(status.status, 3) << status.err;
  EXPECT_NE(status.out.find(std::to_string(finished.size()) + " of 20 runs done"),
            std::string::npos)
      << status.out;

  const std::string count =
      std::to_string(finished.size()) + " of " + std::to_string(GRID_RUNS) + " runs finished";
  const std::vector<std::vector<std::string>> commands = {
      {"summary"}, {"compare"}, {"compare", "--pairs", "all"}, {"rank"}, {"anytime"}};
  for (std::vector<std::string> command : commands) {
    SCOPED_TRACE(command.front());
    command.push_back(assembled.string());
    const Outcome expected = lab(command);
    ASSERT_EQ(expected.status, 0) << expected.err;
    command.back() = partial.string();
    const Outcome outcome = lab(command);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "partial results: " + count + "; the others are outstanding\n" +
                               replaceAll(expected.out, assembled.string(), partial.string()));
    EXPECT_EQ(outcome.err, "");
  }
  // Each table written is that of the same runs assembled, with a note beside it that adds
  // the runs to the command line.
  std::map<std::string, std::string> written = filesOf(partial);
  std::map<std::string, std::string> wholly = filesOf(assembled);
  for (const auto& [name, content] : wholly) {
    if (name == runsName || name == "final.csv" || name.ends_with(".note")) {
      continue;
    }
    SCOPED_TRACE(name);
    EXPECT_EQ(written[name], content);
    EXPECT_EQ(wholly[name + ".note"].rfind(name + ": made by sga-lab ", 0), 0U);
    EXPECT_EQ(written[name + ".note"], wholly[name + ".note"] + name + ": " + count +
                                           "; the runs outstanding are left out\n");
    written.erase(name);
    written.erase(name + ".note");
  }
  EXPECT_TRUE(written.empty()) << written.begin()->first;
}

INSTANTIATE_TEST_SUITE_P(Modes, PartialResults,
                         testing::Values("generations", "improvements", "final"));

TEST(PartialResults, OfAStudyAreThoseOfItsShardsNotYetMerged) {
  TempDir work;
  const fs::path whole = work.path() / "whole";
  runGrid(whole);
  const fs::path study = work.path() / "study";
  for (const char* shard : {"1", "2", "3"}) {
    runGrid(study / "shards" / shard, {"--shard", std::string(shard) + "/3"});
  }
  const Outcome expected = lab({"summary", whole.string()});
  ASSERT_EQ(expected.status, 0) << expected.err;
  const Outcome outcome = lab({"summary", study.string()});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  // Every run is finished: only the merge is outstanding.
  EXPECT_EQ(outcome.out,
            "partial results: all 20 runs finished, read from the shards; not merged yet\n" +
                replaceAll(expected.out, whole.string(), study.string()));
  EXPECT_EQ(readFile(study / "summary.csv"), readFile(whole / "summary.csv"));

  // A shard that has not begun: its runs are outstanding. Shard 3 of 3 holds runs 3, 6, ...
  fs::remove_all(study / "shards" / "3");
  const Outcome fewer = lab({"rank", study.string()});
  ASSERT_EQ(fewer.status, 0) << fewer.err;
  EXPECT_EQ(fewer.out.rfind("partial results: 14 of 20 runs finished", 0), 0u) << fewer.out;

  // Merged into the study's directory beside the tables, the study is complete again: a table
  // written anew has a note of its command line alone.
  runGrid(study / "shards" / "3", {"--shard", "3/3"});
  const Outcome merge =
      lab({"merge", (study / "shards" / "1").string(), (study / "shards" / "2").string(),
           (study / "shards" / "3").string(), "--out", study.string()});
  ASSERT_EQ(merge.status, 0) << merge.err;
  EXPECT_EQ(merge.out, "written: " + (study / "runs.csv").string() + " " +
                           (study / "final.csv").string() + " " +
                           (study / "manifest.json").string() + " (20 runs from 3 directories)\n");
  ASSERT_EQ(lab({"rank", study.string()}).status, 0);
  EXPECT_NE(readFile(study / "summary.csv.note").find("not merged yet"),
            std::string::npos);  // of the summary before the merge
  EXPECT_EQ(readFile(study / "rank.csv.note"), "rank.csv: made by sga-lab rank DIR\n");
}

TEST(PartialResults, PlotSaysHowManyRunsItDraws) {
  REQUIRE_GNUPLOT();
  TempDir work;
  const fs::path dir = work.path() / "stopped";
  const Runs all = stoppedBeforeAnyRun(dir);
  // Stopped with the runs of one part finished.
  writePart(dir / "parts", 1, all.header, {all.rows.begin(), all.rows.begin() + 12});
  const Outcome outcome = lab({"plot", dir.string()});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out.rfind("partial results: 12 of 20 runs finished", 0), 0u) << outcome.out;
  EXPECT_NE(readFile(dir / "plots.gp").find("# Partial results: 12 of 20 runs finished"),
            std::string::npos);
  for (const char* picture : {"convergence.svg", "final-regret.svg", "hits-ecdf.svg"}) {
    EXPECT_NE(readFile(dir / picture).find("12 of 20 runs finished"), std::string::npos) << picture;
  }
}

TEST(PartialResults, DamageAndNothingFinishedAreRefused) {
  TempDir work;
  const fs::path dir = work.path() / "stopped";
  const Runs all = stoppedBeforeAnyRun(dir);

  const Outcome none = lab({"summary", dir.string()});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("no run is finished yet in " + dir.string() + " (0 of 20)"),
            std::string::npos)
      << none.err;

  // A part changed after it was written, its name unchanged.
  writePart(dir / "parts", 1, all.header, {all.rows[0], all.rows[1]});
  const fs::path part = fs::directory_iterator(dir / "parts")->path();
  std::string text = readFile(part);
  text[text.size() - 3] = text[text.size() - 3] == '1' ? '2' : '1';
  writeFile(part, text);
  const Outcome damaged = lab({"rank", dir.string()});
  EXPECT_EQ(damaged.status, 1);
  EXPECT_NE(damaged.err.find(part.string() + "\" does not match its checksum"), std::string::npos)
      << damaged.err;
  EXPECT_FALSE(fs::exists(dir / "rank.csv"));
}

}  // namespace
