// sga-lab as a user starts it: its results against the sga program itself, and the same
// files whatever the threads, the shards or the kills on the way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/cases.hpp"
#include "support/lab_files.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;

namespace {

// Runs sga-lab as a child process and judges it by its exit status, its messages and the files it
// leaves. Many tests make an undisturbed reference run first, produce the same grid another way,
// by shards, after a signal or under a resource limit, and compare the two directories with
// expectSameResults. Where a child must be caught midway, the tests poll for something visible on
// disk, such as a part file, the lock or a message, and fail if it ends too soon. HEADER is the
// first line that both results files must have.
const std::string HEADER =
    "config,PopSize,Evals,Crossover,Pcross,Pmut,Tournament,Seed,evaluations,fbest,favg,x";

// Puts the fixed words in front, so a test can still append options such as --resume to the
// result. The list is taken by value, which leaves the shared grids unchanged.
std::vector<std::string> withOut(std::vector<std::string> arguments, const fs::path& out) {
  arguments.insert(arguments.begin(), {"run", "--quiet", "--out", out.string()});
  return arguments;
}

/// One report point as sga prints it.
struct Point {
  // Kept as text so that the comparison with the CSV fields is exact, with no parsing or rounding
  // in between.
  std::string evaluations, fbest, favg, x;
};

/// The report points of one sga run, without the repeated last one.
std::vector<Point> sgaPoints(const std::vector<std::string>& parameters) {
  // sga writes its record file into the working directory, so each call gets a fresh one and
  // cannot read the records of an earlier run.
  TempDir work;
  const ProcessResult result = runProcess(SGA_BINARY, parameters, work.path());
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  std::vector<Point> points;
  for (const std::string& line : lines(result.out)) {
    // The offsets below are the lengths of these two markers: 9 characters for the one before
    // fbest and 8 for the one before favg.
    const std::size_t close = line.find(")\tfbest: ");
    const std::size_t favg = line.find(" \tfavg: ");
    // Other output of sga is skipped; a line counts as a report point only with the opening
    // bracket and both markers.
    if (line.empty() || line[0] != '(' || close == std::string::npos || favg == std::string::npos) {
      continue;
    }
    // For "(100)\tfbest: 1.5 \tfavg: 1.2", close is 4 and favg is 16: evaluations is the 3
    // characters from 1, fbest the 16 - 4 - 9 = 3 characters from 13, and favg all that follows
    // position 24.
    points.push_back({line.substr(1, close - 1), line.substr(close + 9, favg - close - 9),
                      line.substr(favg + 8), ""});
  }
  // Records are "\nfitness\tx", one per progress line.
  std::vector<std::string> records = lines(readFile(work.path() / "sga_func_opt.vys"));
  records.erase(records.begin());  // before the first line feed
  EXPECT_EQ(records.size(), points.size());
  // Bounded by both sizes, because the size check above records a failure and carries on.
  for (std::size_t i = 0; i < points.size() && i < records.size(); ++i) {
    const std::size_t tab = records[i].find('\t');
    // fbest is in both outputs, so its equality shows that record i belongs to progress line i
    // before x is taken from it.
    EXPECT_EQ(records[i].substr(0, tab), points[i].fbest);
    points[i].x = records[i].substr(tab + 1);
  }
  // pop_back on an empty vector is undefined. An empty result goes back to the caller, which
  // asserts against it.
  if (!points.empty()) {
    points.pop_back();
  }
  return points;
}

/// A grid given to sga-lab as option lists, and the same lists written out in full.
struct IdentityCase {
  const char* name;
  std::vector<std::string> options;
  // Must describe the same grid as the options, since the expected rows are built from these
  // lists: "0:150:150" is {0, 150} and "uniform,two-point" is {0, 1}.
  std::vector<std::vector<int>> lists;  // PopSize, Evals, Crossover, Pcross, Pmut, Tournament
  std::vector<int> seeds;

  friend std::ostream& operator<<(std::ostream& out, const IdentityCase& c) {
    return out << c.name;
  }
};

class Identity : public testing::TestWithParam<IdentityCase> {};

// Rebuilds both files from one sga run per configuration and seed, and requires the same rows in
// the same order. The config number counts from 1 and stays the same across the seeds of one
// configuration.
TEST_P(Identity, EveryRunEqualsTheSgaRunWithItsParametersInCanonicalOrder) {
  const IdentityCase& grid = GetParam();
  TempDir work;
  const ProcessResult result = lab(withOut(grid.options, work.path() / "out"), work.path());
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  const std::vector<std::string> rows = lines(readFile(work.path() / "out" / "runs.csv"));
  const std::vector<std::string> finals = lines(readFile(work.path() / "out" / "final.csv"));
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0], HEADER);
  EXPECT_EQ(finals[0], HEADER);

  // Walk the cross product, outermost list first, each configuration once per seed.
  std::size_t row = 1;
  // Row 0 of each file is the header, so both cursors start at 1.
  std::size_t finalRow = 1;
  int config = 0;
  for (int pop : grid.lists[0]) {
    for (int evals : grid.lists[1]) {
      for (int crossover : grid.lists[2]) {
        for (int pcross : grid.lists[3]) {
          for (int pmut : grid.lists[4]) {
            for (int tournament : grid.lists[5]) {
              ++config;
              for (int seed : grid.seeds) {
                const std::vector<std::string> parameters = {
                    std::to_string(pop),    std::to_string(evals), std::to_string(crossover),
                    std::to_string(pcross), std::to_string(pmut),  std::to_string(tournament),
                    std::to_string(seed)};
                // The first eight fields of each row of this run. In the defaults grid, seed 2
                // gives 1,100,10000,0,75,5,3,2.
                std::string prefix = std::to_string(config);
                for (const std::string& parameter : parameters) {
                  prefix += "," + parameter;
                }
                SCOPED_TRACE(prefix);
                const std::vector<Point> points = sgaPoints(parameters);
                ASSERT_FALSE(points.empty());
                for (const Point& point : points) {
                  // Asserted before the index is used, so a file with too few rows ends the test
                  // instead of being read past its end.
                  ASSERT_LT(row, rows.size());
                  EXPECT_EQ(rows[row++], prefix + "," + point.evaluations + "," + point.fbest +
                                             "," + point.favg + "," + point.x);
                }
                ASSERT_LT(finalRow, finals.size());
                // The cursor now stands one past this run's last report point, so row - 1 is its
                // final row, which final.csv must repeat.
                EXPECT_EQ(finals[finalRow++], rows[row - 1]);
              }
            }
          }
        }
      }
    }
  }
  // With both cursors at the end, neither file holds rows beyond the expected ones.
  EXPECT_EQ(row, rows.size());
  EXPECT_EQ(finalRow, finals.size());
}

// Values that begin with a minus sign are given as --name=value, so that they cannot be taken for
// options. A range reads start:stop:step, so 0:150:150 is 0 and 150. The last case has a
// tournament of 60 in a population of 31 and the largest int as its seed.
INSTANTIATE_TEST_SUITE_P(
    Grids, Identity,
    testing::Values(
        IdentityCase{
            "defaults", {"--seeds", "1:3"}, {{100}, {10000}, {0}, {75}, {5}, {3}}, {1, 2, 3}},
        IdentityCase{"cross_product",
                     {"--pop", "3,20", "--evals", "0:150:150", "--crossover", "uniform,two-point",
                      "--pcross", "75,100", "--tournament", "2", "--seeds", "7,1"},
                     {{3, 20}, {0, 150}, {0, 1}, {75, 100}, {5}, {2}},
                     {7, 1}},
        IdentityCase{"edge_values",
                     {"--pop", "2,101", "--evals=-5,1", "--crossover", "2,-3", "--pcross=-10,150",
                      "--pmut", "100", "--tournament=-1,9", "--seeds=-1"},
                     {{2, 101}, {-5, 1}, {2, -3}, {-10, 150}, {100}, {-1, 9}},
                     {-1}},
        IdentityCase{"large_tournament_long_run",
                     {"--pop", "31", "--evals", "20000", "--tournament", "60", "--pmut", "0",
                      "--seeds", "2147483647"},
                     {{31}, {20000}, {0}, {75}, {0}, {60}},
                     {2147483647}}),
    CaseName{});

/// A grid of many small runs of different lengths.
const std::vector<std::string> MIXED_GRID = {"--pop",       "2,9,40", "--evals",      "1:601:300",
                                             "--crossover", "0,1",    "--tournament", "1,4",
                                             "--seeds",     "1:6"};

// The evaluations 1:601:300 are 1, 301 and 601, so runs on eight threads can finish in another
// order than they were started in. The files must not show it.
TEST(Lab, WritesTheSameFilesWithOneOrEightThreads) {
  TempDir work;
  for (const char* jobs : {"1", "8"}) {
    std::vector<std::string> arguments = MIXED_GRID;
    arguments.insert(arguments.end(), {"--jobs", jobs});
    const ProcessResult result = lab(withOut(arguments, work.path() / jobs), work.path());
    ASSERT_EQ(result.exitStatus, 0) << result.err;
  }
  expectSameResults(work.path() / "1", work.path() / "8");
  // 3 * 3 * 2 * 2 configurations, 6 seeds each.
  EXPECT_EQ(lines(readFile(work.path() / "8" / "final.csv")).size(), 1u + 36 * 6);
}

TEST(Lab, AnalysisReadsWhatARunWrites) {
  TempDir work;
  const fs::path out = work.path() / "grid";
  ASSERT_EQ(lab(withOut({"--crossover", "uniform,two-point", "--evals", "400", "--seeds", "1:5",
                         "--quiet"},
                        out),
                work.path())
                .exitStatus,
            0);
  // A header, then a row per configuration, or per comparison with the first one.
  struct Case {
    const char* command;
    const char* file;
    std::size_t rows;
  };
  // Two crossovers make two configurations: two rows for summary and rank, but one for compare, as
  // the baseline is not compared with itself.
  for (const Case& c :
       {Case{"summary", "summary.csv", 2}, Case{"compare", "compare-baseline-1.csv", 1},
        Case{"rank", "rank.csv", 2}}) {
    const ProcessResult result = lab({c.command, out.string()}, work.path());
    ASSERT_EQ(result.exitStatus, 0) << c.command << ": " << result.err;
    EXPECT_EQ(lines(readFile(out / c.file)).size(), 1u + c.rows) << c.command;
  }
}

TEST(Lab, MergedShardsEqualTheUnshardedRunAndOnlyShardsOfOneGridMerge) {
  TempDir work;
  const fs::path& w = work.path();
  ASSERT_EQ(lab(withOut(MIXED_GRID, w / "whole"), w).exitStatus, 0);
  // The shards are made and listed out of order, so the merge cannot simply append one file to the
  // next. Afterwards merge[1] is shard 3, merge[2] shard 1 and merge[3] shard 2; the refusals
  // further down pick their directories by these positions.
  std::vector<std::string> merge = {"merge"};
  for (const char* shard : {"3/3", "1/3", "2/3"}) {
    const std::string name = "shard" + std::string(1, shard[0]);
    std::vector<std::string> arguments = MIXED_GRID;
    arguments.insert(arguments.end(), {"--shard", shard});
    ASSERT_EQ(lab(withOut(arguments, w / name), w).exitStatus, 0);
    merge.push_back((w / name).string());
  }
  // Each shard holds a third of the runs, and no run twice.
  EXPECT_EQ(lines(readFile(w / "shard1" / "final.csv")).size(), 1u + 36 * 2);

  std::vector<std::string> arguments = merge;
  arguments.insert(arguments.end(), {"--out", (w / "merged").string()});
  const ProcessResult merged = lab(arguments, w);
  ASSERT_EQ(merged.exitStatus, 0) << merged.err;
  expectSameResults(w / "whole", w / "merged");
  // The merged manifest keeps the command that made the runs besides the merge's own.
  const std::string manifest = readFile(w / "merged" / "manifest.json");
  EXPECT_NE(manifest.find("\"run_command\": [\n    \"" + std::string(SGA_LAB_BINARY) +
                          "\",\n    \"run\""),
            std::string::npos)
      << manifest;
  // 3/3 is the shard of the directory named first in the merge.
  EXPECT_NE(manifest.find("\"--shard\",\n    \"3/3\""), std::string::npos) << manifest;

  // Merging again into the merged directory changes nothing; into any other directory that
  // holds files it is refused.
  const auto written = fs::last_write_time(w / "merged" / "runs.csv");
  const ProcessResult again = lab(arguments, w);
  EXPECT_EQ(again.exitStatus, 0) << again.err;
  EXPECT_NE(again.out.find("nothing to do"), std::string::npos) << again.out;
  // An unchanged time shows that the file was not even rewritten, which equal contents alone would
  // not.
  EXPECT_EQ(fs::last_write_time(w / "merged" / "runs.csv"), written);
  EXPECT_EQ(readFile(w / "merged" / "manifest.json"), manifest);
  fs::create_directory(w / "notes");
  writeFile(w / "notes" / "notes.txt", "mine\n");
  // The last item is the value of --out, so replacing it sends the same merge to another
  // directory.
  arguments.back() = (w / "notes").string();
  const ProcessResult occupied = lab(arguments, w);
  EXPECT_EQ(occupied.exitStatus, 2);
  EXPECT_NE(occupied.err.find("already exists"), std::string::npos) << occupied.err;
  EXPECT_EQ(readFile(w / "notes" / "notes.txt"), "mine\n");
  EXPECT_FALSE(fs::exists(w / "notes" / "runs.csv"));

  // A directory named twice, however it is spelled, is refused.
  for (const fs::path& twice : {w / "shard1", w / "shard2" / ".." / "shard1"}) {
    arguments = {
        "merge", merge[1], merge[2], merge[3], twice.string(), "--out", (w / "twice").string()};
    const ProcessResult repeated = lab(arguments, w);
    EXPECT_EQ(repeated.exitStatus, 2);
    EXPECT_NE(repeated.err.find("named twice"), std::string::npos) << repeated.err;
    EXPECT_FALSE(fs::exists(w / "twice"));
  }

  // A missing shard, or a directory of another grid whose union with the shards lacks runs,
  // is refused and nothing is written.
  arguments = {"merge", merge[1], merge[2], "--out", (w / "partial").string()};
  // Shard 2 is the one left out here.
  const ProcessResult partial = lab(arguments, w);
  EXPECT_EQ(partial.exitStatus, 2);
  EXPECT_NE(partial.err.find("runs are in none of the directories"), std::string::npos)
      << partial.err;
  EXPECT_FALSE(fs::exists(w / "partial"));

  std::vector<std::string> other = MIXED_GRID;
  // The last item of MIXED_GRID is its seed list, so this widens the grid to seven seeds. The
  // union then has 36 * 7 = 252 runs, while shards 1 and 2 hold 72 each and a third of the wider
  // grid holds 84. That is at most 228, so runs must be missing.
  other.back() = "1:7";
  other.insert(other.end(), {"--shard", "3/3"});
  ASSERT_EQ(lab(withOut(other, w / "other"), w).exitStatus, 0);
  arguments = {
      "merge", merge[2], merge[3], (w / "other").string(), "--out", (w / "mixed").string()};
  const ProcessResult mixed = lab(arguments, w);
  EXPECT_EQ(mixed.exitStatus, 2);
  EXPECT_NE(mixed.err.find("runs are in none of the directories"), std::string::npos) << mixed.err;
  EXPECT_NE(mixed.err.find("of the union of their grids"), std::string::npos) << mixed.err;
  EXPECT_FALSE(fs::exists(w / "mixed"));
}

#ifdef SGA_PARALLEL
TEST(Lab, ShardsRunByGnuParallelMergeToTheUnshardedRun) {
  TempDir work;
  const fs::path& w = work.path();
  ASSERT_EQ(lab(withOut(MIXED_GRID, w / "whole"), w).exitStatus, 0);
  // GNU parallel puts each value in place of {}, so the first job gets --out shard1 --shard 1/4.
  // The relative names land in the working directory w, where the merge looks for them. The halt
  // option stops everything at the first shard that fails, and the exit status then shows it.
  std::vector<std::string> arguments = {"--will-cite", "--halt",  "now,fail=1", SGA_LAB_BINARY,
                                        "run",         "--quiet", "--jobs",     "2",
                                        "--out",       "shard{}", "--shard",    "{}/4"};
  arguments.insert(arguments.end(), MIXED_GRID.begin(), MIXED_GRID.end());
  // Must come last, because everything after ::: is an input value and no longer part of the
  // command.
  arguments.insert(arguments.end(), {":::", "1", "2", "3", "4"});
  const ProcessResult shards = runProcess(SGA_PARALLEL, arguments, w);
  ASSERT_EQ(shards.exitStatus, 0) << shards.err;
  const ProcessResult merged =
      lab({"merge", "shard1", "shard2", "shard3", "shard4", "--out", "merged"}, w);
  ASSERT_EQ(merged.exitStatus, 0) << merged.err;
  expectSameResults(w / "whole", w / "merged");
}
#endif

/// sga-lab started in the background, to be stopped on the way.
pid_t startLab(const std::vector<std::string>& arguments, const fs::path& errPath) {
  // The child's standard error goes to errPath, which tests read both while it runs and after it
  // has ended.
  return startProcess(SGA_LAB_BINARY, arguments, errPath);
}

/// Waits until `out` holds at least `parts` part files or the process has ended; then sends
/// `signal` and returns the wait status.
int stopWhenParts(pid_t pid, const fs::path& out, std::size_t parts, int signal) {
  int status = 0;
  // With parts at 0 the condition is false at once, and the signal goes out without any wait.
  while (partFiles(out) < parts) {
    // WNOHANG makes this a poll. When it returns the pid the child has been reaped, so the
    // function must leave without signalling a process id that is no longer the child's.
    if (waitpid(pid, &status, WNOHANG) == pid) {
      return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The child has not been reaped yet, so its id cannot belong to another process even if it has
  // just ended. The blocking wait then collects the status that tells callers whether it exited or
  // died of the signal.
  kill(pid, signal);
  waitpid(pid, &status, 0);
  return status;
}

/// Enough long runs that two threads take a good part of a second.
const std::vector<std::string> LONG_GRID = {"--evals", "100000", "--seeds", "1:300", "--jobs", "2"};

TEST(Lab, RunKilledAtAnyMomentIsCompletedByResumeToTheSameFiles) {
  TempDir work;
  const fs::path& w = work.path();
  ASSERT_EQ(lab(withOut(LONG_GRID, w / "whole"), w).exitStatus, 0);

  const fs::path out = w / "killed";
  // The same options as the killed run, so that the resumed grid matches the stored one.
  std::vector<std::string> resume = withOut(LONG_GRID, out);
  resume.push_back("--resume");
  // Killed before it could write anything, then after one batch, then after a few more.
  const int first = stopWhenParts(startLab(withOut(LONG_GRID, out), w / "err"), out, 0, SIGKILL);
  EXPECT_TRUE(WIFSIGNALED(first));
  for (const std::size_t newParts : {1u, 2u}) {
    // Counted before the process starts. Each round must therefore add parts of its own to those
    // it found, rather than be killed on the strength of earlier ones.
    const std::size_t parts = partFiles(out) + newParts;
    const int status = stopWhenParts(startLab(resume, w / "err"), out, parts, SIGKILL);
    // A run that ended by itself would leave nothing to resume, and the comparison below would
    // prove nothing.
    ASSERT_TRUE(WIFSIGNALED(status)) << "finished before the kill";
    // The results file may appear only once all the runs are done; until then the work is in the
    // parts.
    EXPECT_FALSE(fs::exists(out / "runs.csv"));
  }
  const ProcessResult resumed = lab(resume, w);
  ASSERT_EQ(resumed.exitStatus, 0) << resumed.err;
  expectSameResults(w / "whole", out);
}

/// The command on the line after "resume with:" in `text`, empty when there is none.
std::string resumeCommandIn(const std::string& text) {
  // The key includes the line feed and the two spaces before the command, 15 characters in all, so
  // start + 15 is the command's first character. The text is cut at the next line feed.
  const std::string key = "resume with:\n  ";
  const std::size_t start = text.find(key);
  return start == std::string::npos
             ? ""
             : text.substr(start + key.size(),
                           text.find('\n', start + key.size()) - start - key.size());
}

/// Waits until the file `path` holds `text` or the process has ended; false when it ended.
bool waitForText(pid_t pid, const fs::path& path, const std::string& text) {
  int status = 0;
  while (readFile(path).find(text) == std::string::npos) {
    // This reaps a child that has ended, so after a false result the caller must not wait for it
    // again.
    if (waitpid(pid, &status, WNOHANG) == pid) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST(Lab, InterruptStopsAfterTheRunsInProgressAndResumeCompletes) {
  TempDir work;
  const fs::path& w = work.path();
  ASSERT_EQ(lab(withOut(LONG_GRID, w / "whole"), w).exitStatus, 0);

  const fs::path out = w / "interrupted";
  const int status = stopWhenParts(startLab(withOut(LONG_GRID, out), w / "err"), out, 1, SIGINT);
  // After a single interrupt the program ends by itself with 130, which is 128 plus SIGINT's
  // number 2. It does not die of the signal, as it does after a second one.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130);
  const std::string err = readFile(w / "err");
  // Even --quiet says what the first Ctrl-C does and what a second one would.
  EXPECT_NE(err.find("sga-lab: stopping"), std::string::npos) << err;
  EXPECT_NE(err.find("press Ctrl-C again to stop at once"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(out / "runs.csv"));
  // The runs finished so far can be summarised already.
  const ProcessResult summary = lab({"summary", out.string()}, w);
  EXPECT_EQ(summary.exitStatus, 0) << summary.err;
  EXPECT_NE(summary.out.find(" of 300 runs finished"), std::string::npos) << summary.out;

  // Without --resume the directory is left alone; the command printed finishes the grid.
  const ProcessResult again = lab(withOut(LONG_GRID, out), w);
  // The refusal must leave the parts as they are, since the command taken from the message below
  // still has to complete them.
  EXPECT_EQ(again.exitStatus, 2);
  const std::string command = resumeCommandIn(err);
  // An empty command, returned when the message is absent, fails here too.
  ASSERT_NE(command.find(" --resume"), std::string::npos) << err;
  // Run through the shell, as a user would paste it, so the quoting of its words is put to the
  // test as well.
  const ProcessResult resumed = runProcess("/bin/sh", {"-c", command}, w);
  ASSERT_EQ(resumed.exitStatus, 0) << resumed.err;
  expectSameResults(w / "whole", out);

  // Resuming a finished directory changes nothing; resuming it with another grid is refused.
  std::vector<std::string> resume = withOut(LONG_GRID, out);
  resume.push_back("--resume");
  ASSERT_EQ(lab(resume, w).exitStatus, 0);
  expectSameResults(w / "whole", out);
  // The run used the default --pmut of 5, so this one value makes the grid a different one.
  resume.insert(resume.end(), {"--pmut", "6"});
  const ProcessResult other = lab(resume, w);
  EXPECT_EQ(other.exitStatus, 2);
  EXPECT_NE(other.err.find("different grid"), std::string::npos) << other.err;
}

TEST(Lab, SecondInterruptStopsAtOnceAndSaysHowToResume) {
  TempDir work;
  const fs::path& w = work.path();
  // Runs long enough that the second signal comes while they are in progress.
  const std::vector<std::string> grid = {"--evals", "30000000", "--seeds", "1:2", "--jobs", "2"};
  // The reference costs as much as the interrupted run: 30000000 evaluations for each of the two
  // seeds.
  ASSERT_EQ(lab(withOut(grid, w / "whole"), w).exitStatus, 0);

  const fs::path out = w / "interrupted";
  const pid_t pid = startLab(withOut(grid, out), w / "err");
  // Both runs are in progress once each has its part file open.
  int status = 0;
  for (;;) {
    std::size_t open = 0;
    // The parts directory may not exist yet. With an error code the iterator is then an empty
    // range instead of an exception, and the loop polls again.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(out / "parts", error)) {
      open += entry.path().extension() == ".tmp" ? 1 : 0;
    }
    // Two seeds on two threads: two open files mean that both runs have begun and neither is
    // finished.
    if (open == 2) {
      break;
    }
    // waitpid returns 0 while the child is still running, so equality with pid means that it has
    // ended.
    ASSERT_NE(waitpid(pid, &status, WNOHANG), pid) << "ended before the signal";
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  kill(pid, SIGINT);
  // The message proves that the first interrupt has been handled. Two SIGINTs sent back to back
  // can merge into one pending signal, and the second would then never be seen.
  ASSERT_TRUE(waitForText(pid, w / "err", "stopping after the 2 runs in progress"))
      << readFile(w / "err");
  kill(pid, SIGINT);
  waitpid(pid, &status, 0);
  // The second interrupt must end the process through the signal itself, so a parent sees a death
  // by SIGINT and not an exit status.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << readFile(w / "err");
  const std::string err = readFile(w / "err");
  EXPECT_NE(err.find("stopped at once"), std::string::npos) << err;
  // Neither run was completed, so there must be no results file that could pass for a finished
  // grid.
  EXPECT_FALSE(fs::exists(out / "runs.csv"));

  const std::string command = resumeCommandIn(err);
  ASSERT_NE(command.find(" --resume"), std::string::npos) << err;
  const ProcessResult resumed = runProcess("/bin/sh", {"-c", command}, w);
  ASSERT_EQ(resumed.exitStatus, 0) << resumed.err;
  expectSameResults(w / "whole", out);
}

/// The command after "finish with: " in `text`, empty when there is none.
std::string finishCommand(const std::string& text) {
  const std::string key = "finish with: ";
  // Here the command follows the key on the same line, so the first line feed after the key's
  // start also ends the command.
  const std::size_t start = text.find(key);
  return start == std::string::npos
             ? ""
             : text.substr(start + key.size(), text.find('\n', start) - start - key.size());
}

TEST(Lab, StatusShowsWhatIsLeftAndTheCommandThatFinishesIt) {
  TempDir work;
  const fs::path& w = work.path();
  ASSERT_EQ(lab(withOut(LONG_GRID, w / "whole"), w).exitStatus, 0);
  const fs::path out = w / "killed";
  // One finished part is enough for the status to count as partial rather than missing.
  const int status = stopWhenParts(startLab(withOut(LONG_GRID, out), w / "err"), out, 1, SIGKILL);
  ASSERT_TRUE(WIFSIGNALED(status)) << "finished before the kill";

  // From another directory, the printed command finishes the runs.
  const ProcessResult partial = lab({"status", out.string()}, w / "whole");
  // status ends with 3 while runs are left and with 0 once all are done, so a script can tell the
  // two apart without reading the text.
  EXPECT_EQ(partial.exitStatus, 3) << partial.err;
  EXPECT_NE(partial.out.find(" of 300 runs done, partial"), std::string::npos) << partial.out;
  const std::string command = finishCommand(partial.out);
  ASSERT_FALSE(command.empty()) << partial.out;
  // Started in a directory other than the one the run was made from, so a command that relied on
  // the original working directory would fail.
  EXPECT_EQ(runProcess("/bin/sh", {"-c", command}, w / "whole").exitStatus, 0) << command;
  expectSameResults(w / "whole", out);
  const ProcessResult done = lab({"status", out.string()}, w);
  EXPECT_EQ(done.exitStatus, 0) << done.err;
  EXPECT_NE(done.out.find("all 300 runs done"), std::string::npos) << done.out;

  // A parent of shard directories: each shard's state, the missing one named.
  for (const char* shard : {"1/3", "3/3"}) {
    // Shard 2 is never run. Its size and the option it needs can be worked out from its two
    // siblings alone.
    std::vector<std::string> arguments = MIXED_GRID;
    arguments.insert(arguments.end(), {"--shard", shard});
    ASSERT_EQ(lab(withOut(arguments, w / "shards" / std::string(1, shard[0])), w).exitStatus, 0);
  }
  const ProcessResult shards = lab({"status", (w / "shards").string()}, w);
  EXPECT_EQ(shards.exitStatus, 3) << shards.err;
  // MIXED_GRID has 36 configurations with 6 seeds, 216 runs, so each of three shards has 72 and
  // the two finished ones make 144.
  for (const char* line :
       {"shard 1/3: 72 of 72 runs done, complete", "shard 2/3: 0 of 72 runs done, missing",
        "shard 3/3: 72 of 72 runs done, complete",
        "144 of 216 runs done; shards: 2 complete, 0 partial, 1 missing", "with --shard 2/3"}) {
    EXPECT_NE(shards.out.find(line), std::string::npos) << line << "\n" << shards.out;
  }
}

TEST(Lab, ResumeAloneTakesTheGridFromTheManifestAndNamesTheOptionsThatDiffer) {
  TempDir work;
  const fs::path& w = work.path();
  ASSERT_EQ(lab(withOut(LONG_GRID, w / "whole"), w).exitStatus, 0);
  const fs::path out = w / "killed";
  const int status = stopWhenParts(startLab(withOut(LONG_GRID, out), w / "err"), out, 1, SIGKILL);
  ASSERT_TRUE(WIFSIGNALED(status)) << "finished before the kill";

  // Options that differ from the stored ones are named with both values; equal ones are not.
  const ProcessResult differs = lab(
      withOut({"--resume", "--seeds", "1:100,200", "--evals", "100000", "--pmut", "4,6"}, out), w);
  EXPECT_EQ(differs.exitStatus, 2);
  // --pmut is 5 on the stored side although the first command never gave it: defaults are compared
  // like values that were typed. The seeds are shown as lists in their short form.
  EXPECT_NE(differs.err.find("different grid: --pmut is 5 there, 4,6 here; --seeds is 1:300 "
                             "there, 1:100,200 here"),
            std::string::npos)
      << differs.err;
  EXPECT_EQ(differs.err.find("--evals"), std::string::npos) << differs.err;
  // A run started without --shard is shard 1/1, so asking for another shard of it is a conflict
  // even with no grid option given.
  const ProcessResult shard = lab(withOut({"--resume", "--shard", "2/3"}, out), w);
  EXPECT_EQ(shard.exitStatus, 2);
  EXPECT_NE(shard.err.find("holds shard 1/1, not 2/3"), std::string::npos) << shard.err;

  // Succeeds only if the two refused attempts left the stored grid and the parts intact.
  const ProcessResult resumed = lab(withOut({"--resume"}, out), w);
  ASSERT_EQ(resumed.exitStatus, 0) << resumed.err;
  expectSameResults(w / "whole", out);
}

/// Holds the lock of `directory` as another sga-lab command would: an exclusive flock on
/// DIR/.lock, which names this process.
class HeldLock {
 public:
  // Creates the lock file when it is missing. A flock belongs to the open file, so a child that
  // opens .lock for itself comes into conflict with this one. LOCK_NB makes a lock already held
  // fail the expectation instead of blocking the test.
  explicit HeldLock(const fs::path& directory)
      : descriptor_(open((directory / ".lock").c_str(), O_RDWR | O_CREAT, 0644)) {
    EXPECT_EQ(flock(descriptor_, LOCK_EX | LOCK_NB), 0);
    // The refusal quotes this id. The line feed marks it as complete, which is also what the test
    // of two concurrent runs waits for.
    const std::string pid = std::to_string(getpid()) + "\n";
    EXPECT_EQ(write(descriptor_, pid.data(), pid.size()), static_cast<ssize_t>(pid.size()));
  }
  // Closing the descriptor gives up the lock, so the lock lasts as long as the object.
  ~HeldLock() { close(descriptor_); }
  // A copy would close the same descriptor a second time, and the first of the two to go would end
  // the lock early.
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

 private:
  int descriptor_;
};

/// A command on a directory whose lock another command holds.
struct LockedCase {
  const char* name;
  bool finished;  // the directory holds a finished run of SMALL_GRID, else nothing
  std::vector<std::string> arguments;  // "DIR" and "SOURCE" stand for the two directories

  friend std::ostream& operator<<(std::ostream& out, const LockedCase& c) { return out << c.name; }
};

// Two populations and four seeds: eight short runs, for tests that need a finished directory
// quickly.
const std::vector<std::string> SMALL_GRID = {"--pop", "10,30", "--evals", "300", "--seeds", "1:4"};

// Same order of words as withOut, so --shard or --resume can be appended.
std::vector<std::string> smallRun(const fs::path& out) {
  std::vector<std::string> arguments = SMALL_GRID;
  arguments.insert(arguments.begin(), {"run", "--quiet", "--out", out.string()});
  return arguments;
}

class Locked : public testing::TestWithParam<LockedCase> {};

TEST_P(Locked, CommandIsRefusedAtOnceNamingTheHolderAndChangesNothing) {
  const LockedCase& locked = GetParam();
  TempDir work;
  const fs::path source = work.path() / "source";
  const fs::path directory = work.path() / "dir";
  ASSERT_EQ(lab(smallRun(source), work.path()).exitStatus, 0);
  if (locked.finished) {
    ASSERT_EQ(lab(smallRun(directory), work.path()).exitStatus, 0);
  } else {
    fs::create_directory(directory);
  }
  // Taken before the snapshot, because taking it writes .lock into the very directory that is
  // compared.
  const HeldLock lock(directory);
  const std::map<std::string, std::string> before = snapshot(directory);
  std::vector<std::string> arguments = locked.arguments;
  // The cases are defined before any temporary directory exists, so its real paths are put in
  // here.
  for (std::string& argument : arguments) {
    argument = argument == "DIR" ? directory.string() : argument;
    argument = argument == "SOURCE" ? source.string() : argument;
  }
  const ProcessResult result = lab(arguments, work.path());
  EXPECT_EQ(result.exitStatus, 1) << result.err;
  // A single line feed means that the whole message is one line.
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  // The holder is the test process itself, so the id to be named is known.
  EXPECT_NE(result.err.find("process " + std::to_string(getpid())), std::string::npos)
      << result.err;
  EXPECT_TRUE(snapshot(directory) == before);
}

// The resume case repeats the options of SMALL_GRID, so its grid matches the finished run and
// cannot be the cause of the refusal. If SMALL_GRID changes, this list must change with it.
INSTANTIATE_TEST_SUITE_P(
    Commands, Locked,
    testing::Values(LockedCase{"run", false, {"run", "--quiet", "--out", "DIR", "--seeds", "1"}},
                    LockedCase{"resume",
                               true,
                               {"run", "--quiet", "--out", "DIR", "--pop", "10,30", "--evals",
                                "300", "--seeds", "1:4", "--resume"}},
                    LockedCase{"merge", false, {"merge", "SOURCE", "--out", "DIR", "--wait", "0"}}),
    CaseName{});

TEST(Lab, SecondRunOnADirectoryIsRefusedWhileTheFirstGoesOn) {
  TempDir work;
  const fs::path& w = work.path();
  ASSERT_EQ(lab(withOut(LONG_GRID, w / "whole"), w).exitStatus, 0);
  const fs::path out = w / "shared";
  const pid_t first = startLab(withOut(LONG_GRID, out), w / "err");
  // The first command holds the lock once it has written its process id.
  int status = 0;
  // Waits for the line feed and not just for the file, so the id is complete before the second
  // command has to read it.
  while (readFile(out / ".lock").find('\n') == std::string::npos) {
    ASSERT_NE(waitpid(first, &status, WNOHANG), first) << "ended without taking the lock";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::vector<std::string> resume = withOut(LONG_GRID, out);
  resume.push_back("--resume");
  // The same grid with --resume, so what stands in its way is the lock and not the files already
  // there.
  const ProcessResult second = lab(resume, w);
  EXPECT_EQ(second.exitStatus, 1);
  EXPECT_NE(second.err.find("process " + std::to_string(first)), std::string::npos) << second.err;
  // The first run must not notice the refused one: it has to end with status 0 and complete
  // results.
  waitpid(first, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(w / "err");
  expectSameResults(w / "whole", out);
}

TEST(Lab, ManyPartsAreAssembledUnderALowDescriptorLimit) {
  TempDir work;
  const fs::path& w = work.path();
  // Long enough for a part file per worker many times over.
  const std::vector<std::string> grid = {"--evals", "100000", "--seeds", "1:800", "--jobs", "2"};
  ASSERT_EQ(lab(withOut(grid, w / "whole"), w).exitStatus, 0);
  // Sixteen descriptors include the standard streams, so the parts cannot all be open at once
  // while they are put together.
  const ProcessResult limited =
      runProcess(SGA_LAB_BINARY, withOut(grid, w / "limited"), w, {}, {{RLIMIT_NOFILE, 16}});
  ASSERT_EQ(limited.exitStatus, 0) << limited.err;
  expectSameResults(w / "whole", w / "limited");
}

/// True once a part of `out` has been folded from others: its level, the second field of
/// its name, is above 0.
bool hasFoldedPart(const fs::path& out) {
  // Before the parts directory exists this overload gives an empty range, so the answer is false
  // and the caller keeps polling.
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(out / "parts", error)) {
    const std::string name = entry.path().filename().string();
    const std::size_t dash = name.find('-');
    // Compares the three characters from the first dash on: "12-0-7.csv" has "-0-" and is not
    // folded, "12-1-7.csv" has "-1-" and is. Asking for .csv leaves out files still under their
    // .tmp name.
    if (dash != std::string::npos && name.compare(dash, 3, "-0-") != 0 &&
        entry.path().extension() == ".csv") {
      return true;
    }
  }
  return false;
}

TEST(Lab, RunKilledOnceItsPartsFoldIsCompletedByResumeToTheSameFiles) {
  TempDir work;
  const fs::path& w = work.path();
  // Parts are sealed every 100 ms per worker and folded sixteen at a time: the grid must last
  // well over three seconds however fast the runs are.
  const std::vector<std::string> grid = {"--evals", "100000", "--seeds", "1:2400", "--jobs", "2"};
  ASSERT_EQ(lab(withOut(grid, w / "whole"), w).exitStatus, 0);
  const fs::path out = w / "killed";
  const pid_t pid = startLab(withOut(grid, out), w / "err");
  int status = 0;
  while (!hasFoldedPart(out)) {
    // If the grid ends before a fold is seen the test fails, rather than pass without having tried
    // one.
    ASSERT_NE(waitpid(pid, &status, WNOHANG), pid) << "ended before a fold";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // At least one folded part was on disk just before this, so the resume has to cope with parts of
  // different levels. Counting a run twice or losing one would show in the comparison.
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  std::vector<std::string> resume = withOut(grid, out);
  resume.push_back("--resume");
  const ProcessResult resumed = lab(resume, w);
  ASSERT_EQ(resumed.exitStatus, 0) << resumed.err;
  expectSameResults(w / "whole", out);
}

// Address space limits do not apply to a program built with AddressSanitizer, which reserves
// terabytes of shadow memory.
#if defined(__SANITIZE_ADDRESS__)
#define SKIP_UNDER_ADDRESS_SANITIZER() GTEST_SKIP() << "address space limits under ASan"
#else
// An expression without effect, so the macro takes its semicolon like a statement in either build.
#define SKIP_UNDER_ADDRESS_SANITIZER() static_cast<void>(0)
#endif

TEST(Lab, MemoryOfARunDoesNotGrowWithItsLength) {
  SKIP_UNDER_ADDRESS_SANITIZER();
  TempDir work;
  // Five million report points, some 360 MB of rows, in 300 MB of address space.
  const ProcessResult result =
      runProcess(SGA_LAB_BINARY,
                 withOut({"--pop", "2", "--evals", "10000000", "--seeds", "1", "--jobs", "1"},
                         work.path() / "out"),
                 work.path(), {}, {{RLIMIT_AS, 300u << 20}});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  const std::string finals = readFile(work.path() / "out" / "final.csv");
  EXPECT_EQ(lines(finals).size(), 2u);
  // One configuration with the defaults for what was not given, seed 1, and a last report point at
  // the full 10000000 evaluations. A position of 0 makes this a test of the prefix.
  EXPECT_EQ(finals.find(HEADER + "\n1,2,10000000,0,75,5,3,1,10000000,"), 0u) << finals;
  // The rows end with the final one, after the header and one row per report point.
  std::ifstream rows(work.path() / "out" / "runs.csv", std::ios::binary);
  std::size_t count = 0;
  std::string line;
  std::string last;
  // Read line by line, as the file is too large to hold comfortably in memory. The swap hands the
  // buffer over instead of copying it, and after the loop last holds the final line read.
  for (; std::getline(rows, line); ++count) {
    last.swap(line);
  }
  // One header and 5000001 rows: 10000000 evaluations divided by the population of 2, and one
  // more.
  EXPECT_EQ(count, 1u + 5'000'001u);
  // getline drops the line feed, so it is put back. What follows the header in final.csv is its
  // single row, and runs.csv must end with the same one.
  EXPECT_EQ(last + "\n", finals.substr(HEADER.size() + 1));
}

TEST(Lab, ThreadsThatCannotStartEndTheCommandInOneLineAndLoseNothing) {
  SKIP_UNDER_ADDRESS_SANITIZER();
  TempDir work;
  const fs::path& w = work.path();
  // Two hundred runs give each of the 100 threads requested below something to do; with fewer runs
  // than jobs, fewer threads are started.
  const std::vector<std::string> grid = {"--seeds", "1:200", "--evals", "2000"};
  ASSERT_EQ(lab(withOut(grid, w / "whole"), w).exitStatus, 0);
  std::vector<std::string> many = grid;
  // With a common stack size of 8 MB, a hundred threads reserve some 800 MB of address space, far
  // beyond the 300 MB allowed below, so some of them cannot be created.
  many.insert(many.end(), {"--jobs", "100"});
  const ProcessResult limited =
      runProcess(SGA_LAB_BINARY, withOut(many, w / "out"), w, {}, {{RLIMIT_AS, 300u << 20}});
  EXPECT_EQ(limited.exitStatus, 1) << limited.err;
  EXPECT_EQ(limited.err.rfind("sga-lab: ", 0), 0u) << limited.err;
  EXPECT_EQ(std::count(limited.err.begin(), limited.err.end(), '\n'), 1) << limited.err;
  // The message must name the option a user can lower to get past the failure.
  EXPECT_NE(limited.err.find("--jobs"), std::string::npos) << limited.err;
  // The directory is left to --resume, which completes it.
  many.push_back("--resume");
  // The same hundred jobs, this time without the limit on address space.
  const ProcessResult resumed = lab(withOut(many, w / "out"), w);
  ASSERT_EQ(resumed.exitStatus, 0) << resumed.err;
  expectSameResults(w / "whole", w / "out");
}

/// A well-formed edit of a file sga-lab wrote, which --resume or merge must refuse.
struct TamperCase {
  const char* name;
  // PART edits a part of an interrupted run, RESULTS the runs.csv of a finished one, and SHARD the
  // runs.csv of the second of two shards about to be merged.
  enum Where { PART, RESULTS, SHARD } where;
  std::function<std::string(const std::string&)> edit;

  friend std::ostream& operator<<(std::ostream& out, const TamperCase& c) { return out << c.name; }
};

/// The position of the first data row of a CSV text.
std::size_t firstRow(const std::string& text) {
  // A text without the header line begins with its first row, at position 0.
  return text.rfind("config,", 0) == 0 ? text.find('\n') + 1 : 0;
}

// Edits the last character of the first row: 7 becomes 0, and 0 becomes 1. The result differs from
// the original whatever the digit was, and the length stays the same. The row must end with a line
// feed.
std::string changeLastDigit(const std::string& text) {
  std::string edited = text;
  char& digit = edited[edited.find('\n', firstRow(text)) - 1];
  digit = digit == '0' ? '1' : '0';
  return edited;
}

// Adds a carriage return before the first row's line feed. The values stay as they were and the
// bytes do not, so a check of the parsed numbers alone could miss it.
std::string crlf(const std::string& text) {
  std::string edited = text;
  edited.insert(edited.find('\n', firstRow(text)), 1, '\r');
  return edited;
}

// Pcross is the fifth field, so four commas are passed: 1,100,100000,0,75,... becomes
// 1,100,100000,0,76,... The new value is a valid one, but the grid does not have it.
std::string changePcross(const std::string& text) {
  std::string edited = text;
  std::size_t field = firstRow(text);
  for (int i = 0; i < 4; ++i) {
    field = edited.find(',', field) + 1;
  }
  edited.replace(field, edited.find(',', field) - field, "76");
  return edited;
}

class Tampered : public testing::TestWithParam<TamperCase> {};

TEST_P(Tampered, FileIsRefusedByName) {
  const TamperCase& tamper = GetParam();
  TempDir work;
  const fs::path& w = work.path();
  fs::path victim;
  std::vector<std::string> command;
  if (tamper.where == TamperCase::PART) {
    const fs::path out = w / "out";
    // An interrupt lets the program end in order. A kill could leave a .tmp file behind, which
    // might then be picked as the file to edit.
    const int status = stopWhenParts(startLab(withOut(LONG_GRID, out), w / "err"), out, 1, SIGINT);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << readFile(w / "err");
    std::vector<fs::path> parts;
    for (const auto& entry : fs::directory_iterator(out / "parts")) {
      parts.push_back(entry.path());
    }
    ASSERT_FALSE(parts.empty());
    // Directory order is unspecified, so the smallest path makes the choice depend on the names
    // alone.
    victim = *std::min_element(parts.begin(), parts.end());
    command = withOut(LONG_GRID, out);
    command.push_back("--resume");
  } else if (tamper.where == TamperCase::RESULTS) {
    ASSERT_EQ(lab(smallRun(w / "out"), w).exitStatus, 0);
    victim = w / "out" / "runs.csv";
    command = smallRun(w / "out");
    // Resuming a finished directory has no runs left to do, so a refusal here shows that its
    // results are checked all the same.
    command.push_back("--resume");
  } else {
    for (const char* shard : {"1", "2"}) {
      std::vector<std::string> arguments = smallRun(w / shard);
      arguments.insert(arguments.end(), {"--shard", std::string(shard) + "/2"});
      ASSERT_EQ(lab(arguments, w).exitStatus, 0);
    }
    // The second directory named, so the check has to go beyond the first.
    victim = w / "2" / "runs.csv";
    command = {"merge", (w / "1").string(), (w / "2").string(), "--out", (w / "m").string()};
  }
  writeFile(victim, tamper.edit(readFile(victim)));
  const ProcessResult result = lab(command, w);
  EXPECT_EQ(result.exitStatus, 1) << result.err;
  EXPECT_NE(result.err.find(victim.string()), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("checksum"), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Edits, Tampered,
    testing::Values(TamperCase{"part_value", TamperCase::PART, changeLastDigit},
                    TamperCase{"part_line_end", TamperCase::PART, crlf},
                    TamperCase{"part_parameter", TamperCase::PART, changePcross},
                    TamperCase{"results_value", TamperCase::RESULTS, changeLastDigit},
                    TamperCase{"shard_line_end", TamperCase::SHARD, crlf},
                    TamperCase{"shard_parameter", TamperCase::SHARD, changePcross}),
    CaseName{});

TEST(Lab, MergeAfterAKillRemovesItsOwnTemporaryFilesAndOnlyThose) {
  TempDir work;
  const fs::path& w = work.path();
  ASSERT_EQ(lab(smallRun(w / "source"), w).exitStatus, 0);
  // What a merge killed on the way leaves: its files under their temporary names, its lock.
  const fs::path out = w / "merged";
  fs::create_directory(out);
  // Each final name is followed by two more fields and .tmp. The text stops in the middle of the
  // header, as an interrupted write would leave it.
  for (const char* name : {"runs.csv", "final.csv", "manifest.json"}) {
    writeFile(out / (std::string(name) + ".999999999-00000000000000ab.tmp"), "config,PopSize,Ev");
  }
  // No process holds a flock on this file, so the id left in it must not keep the merge from going
  // ahead.
  writeFile(out / ".lock", "999999\n");
  const ProcessResult merged = lab({"merge", (w / "source").string(), "--out", out.string()}, w);
  ASSERT_EQ(merged.exitStatus, 0) << merged.err;
  expectSameResults(w / "source", out);
  for (const auto& entry : fs::directory_iterator(out)) {
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
  }
  // Anything else in the directory is the user's.
  const fs::path other = w / "other";
  fs::create_directory(other);
  // The .tmp extension alone does not make a file the merge's own.
  writeFile(other / "notes.tmp", "mine\n");
  const ProcessResult refused = lab({"merge", (w / "source").string(), "--out", other.string()}, w);
  EXPECT_EQ(refused.exitStatus, 2) << refused.err;
  EXPECT_NE(refused.err.find("already exists"), std::string::npos) << refused.err;
  EXPECT_EQ(readFile(other / "notes.tmp"), "mine\n");
}

struct Refusal {
  const char* name;
  std::vector<std::string> options;
  // 2 in the cases below where a value or an option is not acceptable, 1 for the population that
  // is a valid number but needs too much memory.
  int exitStatus;
  const char* message;  // must appear on standard error

  friend std::ostream& operator<<(std::ostream& out, const Refusal& refusal) {
    return out << refusal.name;
  }
};

class Refused : public testing::TestWithParam<Refusal> {};

TEST_P(Refused, EndsWithAClearMessageBeforeAnythingIsWritten) {
  const Refusal& refusal = GetParam();
  TempDir work;
  const ProcessResult result = lab(withOut(refusal.options, work.path() / "out"), work.path());
  EXPECT_EQ(result.exitStatus, refusal.exitStatus);
  // The message must open standard error, with nothing printed before it.
  EXPECT_EQ(result.err.rfind("sga-lab: ", 0), 0u) << result.err;
  EXPECT_NE(result.err.find(refusal.message), std::string::npos) << result.err;
  // Not even the output directory may exist, so the values have to be checked before it is
  // created.
  EXPECT_TRUE(fs::is_empty(work.path()));
}

// The tournament range 3:10 fails through its last value alone, as 9 is still allowed for PopSize
// 2. 4294967295 is too large for a signed 32-bit seed, and 1:5,3 repeats a seed that the range
// already contains.
INSTANTIATE_TEST_SUITE_P(
    Values, Refused,
    testing::Values(
        Refusal{"population_below_two", {"--pop", "10,1"}, 2, "PopSize must be between 2"},
        Refusal{"tournament_sga_refuses",
                {"--pop", "2", "--tournament", "3:10"},
                2,
                "Tournament must be at most 9 for PopSize 2"},
        Refusal{"population_beyond_memory", {"--pop", "2147483647"}, 1, "memory"},
        Refusal{"not_a_number", {"--pmut", "5,x"}, 2, "--pmut"},
        Refusal{"trailing_text", {"--evals", "100abc"}, 2, "--evals"},
        Refusal{"out_of_range", {"--seeds", "1,4294967295"}, 2, "--seeds"},
        Refusal{"empty_item", {"--pcross", "75,,80"}, 2, "--pcross"},
        Refusal{"descending_range", {"--seeds", "30:1"}, 2, "--seeds"},
        Refusal{"zero_step", {"--seeds", "1:30:0"}, 2, "--seeds"},
        Refusal{"repeated_seed", {"--seeds", "1:5,3"}, 2, "3 appears more than once"},
        Refusal{"unknown_crossover", {"--crossover", "one-point"}, 2, "--crossover"},
        Refusal{"zero_jobs", {"--jobs", "0"}, 2, "--jobs"},
        Refusal{"shard_beyond_count", {"--shard", "4/3"}, 2, "--shard"},
        Refusal{"shard_zero", {"--shard", "0/3"}, 2, "--shard"},
        Refusal{"unknown_option", {"--population", "5"}, 2, "--population"}),
    CaseName{});

/// A command line that fails before any work, with one line on standard error.
struct OneLineFailure {
  const char* name;
  std::vector<std::string> arguments;  // run in a directory that holds a file named "file"
  int exitStatus;
  const char* message;

  friend std::ostream& operator<<(std::ostream& out, const OneLineFailure& failure) {
    return out << failure.name;
  }
};

class FailsInOneLine : public testing::TestWithParam<OneLineFailure> {};

TEST_P(FailsInOneLine, WithItsStatusAndNothingWritten) {
  const OneLineFailure& failure = GetParam();
  TempDir work;
  writeFile(work.path() / "file", "mine\n");
  const ProcessResult result = lab(failure.arguments, work.path());
  EXPECT_EQ(result.exitStatus, failure.exitStatus) << result.err;
  EXPECT_EQ(result.err.rfind("sga-lab: ", 0), 0u) << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  EXPECT_NE(result.err.find(failure.message), std::string::npos) << result.err;
  // The one entry is the file written above, so a new file or directory of any name would raise
  // the count.
  EXPECT_EQ(std::distance(fs::directory_iterator(work.path()), fs::directory_iterator()), 1);
  EXPECT_EQ(readFile(work.path() / "file"), "mine\n");
}

// The range 2:200000 has 199999 populations; with 51 seeds that makes 10199949 runs, just above
// the limit of 10000000. The tuning seed may go up to 2^64 - 1 but not below zero, whereas the
// seeds of a run may be negative. The cases with 5 shards for 2 runs and 4 for 3 repetitions would
// leave shards with nothing to do.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, FailsInOneLine,
    testing::Values(
        OneLineFailure{"run_into_empty_name", {"run", "--out", "", "--seeds", "1"}, 2, "--out"},
        OneLineFailure{"run_into_a_file", {"run", "--out", "file", "--seeds", "1"}, 1, "\"file\""},
        OneLineFailure{"merge_missing", {"merge", "missing", "--out", "m"}, 1, "\"missing\""},
        OneLineFailure{"merge_a_file", {"merge", "file", "--out", "m"}, 1, "\"file\""},
        OneLineFailure{"summary_missing", {"summary", "missing"}, 1, "\"missing\""},
        OneLineFailure{"compare_a_file", {"compare", "file"}, 1, "\"file\""},
        OneLineFailure{"plot_missing", {"plot", "missing"}, 1, "\"missing\""},
        OneLineFailure{"slurm_tune_repeat_zero",
                       {"slurm", "--out", "s", "--shards", "2", "--", "tune", "--repeat", "0",
                        "--max-runs", "400"},
                       2,
                       "--repeat takes a count of tunings from 1 to 10000 (got \"0\")"},
        OneLineFailure{"slurm_tune_more_shards_than_repetitions",
                       {"slurm", "--out", "s", "--shards", "4", "--", "tune", "--repeat", "3",
                        "--max-runs", "400"},
                       2,
                       "4 shards are more than the study's 3 repetitions"},
        OneLineFailure{"slurm_tune_without_repeat",
                       {"slurm", "--out", "s", "--shards", "2", "--", "tune", "--max-runs", "400"},
                       2,
                       "needs --repeat R"},
        OneLineFailure{"slurm_tune_sets_what_the_array_sets",
                       {"slurm", "--out", "s", "--shards", "2", "--", "tune", "--repeat", "3",
                        "--max-runs", "400", "--jobs", "4"},
                       2,
                       "--jobs is the array's to set"},
        OneLineFailure{"slurm_tune_with_a_grid",
                       {"slurm", "--out", "s", "--shards", "2", "--pop", "5", "--", "tune",
                        "--repeat", "3", "--max-runs", "400"},
                       2,
                       "are for run studies"},
        // Its own remedy and no hint beside it.
        OneLineFailure{"run_grid_too_large",
                       {"run", "--out", "g", "--pop", "2:200000", "--seeds", "1:51"},
                       2,
                       "the grid has more than 10000000 runs; split it into several"},
        OneLineFailure{
            "slurm_grid_too_large",
            {"slurm", "--out", "s", "--shards", "2", "--pop", "2:200000", "--seeds", "1:51"},
            2,
            "the grid has more than 10000000 runs; split it into several"},
        OneLineFailure{"slurm_more_shards_than_runs",
                       {"slurm", "--out", "s", "--shards", "5", "--pop", "10", "--seeds", "1:2"},
                       2,
                       "--shards: 5 shards are more than the grid's 2 runs"},
        OneLineFailure{"slurm_tune_negative_seed",
                       {"slurm", "--out", "s", "--shards", "2", "--", "tune", "--repeat", "3",
                        "--max-runs", "400", "--seed", "-1"},
                       2,
                       "--seed: \"-1\" is outside 0..18446744073709551615"},
        OneLineFailure{"slurm_after_dashes_not_tune",
                       {"slurm", "--out", "s", "--shards", "2", "--", "run", "--seeds", "1:4"},
                       2,
                       "slurm takes a tuning study"}),
    CaseName{});

TEST(Lab, ManifestHoldsTheGridAsTheListsThatDefineIt) {
  TempDir work;
  const fs::path out = work.path() / "out";
  ASSERT_EQ(lab(withOut({"--pop", "3,20", "--evals", "0:150:150", "--crossover", "two-point",
                         "--seeds", "7,1"},
                        out),
                work.path())
                .exitStatus,
            0);
  const nlohmann::json manifest = nlohmann::json::parse(readFile(out / "manifest.json"));
  const nlohmann::json& grid = manifest.at("grid");
  // The manifest keeps the lists and not their product, so it does not grow with the number of
  // configurations.
  EXPECT_FALSE(grid.contains("configurations")) << grid.dump();
  // Options that were not given are stored with their defaults, names as their numbers (two-point
  // is 1), ranges written out, and the seeds in the order given rather than sorted.
  const std::map<std::string, std::vector<int>> expected = {
      {"PopSize", {3, 20}}, {"Evals", {0, 150}}, {"Crossover", {1}}, {"Pcross", {75}},
      {"Pmut", {5}},        {"Tournament", {3}}, {"seeds", {7, 1}}};
  for (const auto& [name, values] : expected) {
    EXPECT_EQ(grid.at(name).get<std::vector<int>>(), values) << name;
  }
  // Just the length is checked, so the test does not depend on how the value is computed.
  EXPECT_EQ(grid.at("fingerprint").get<std::string>().size(), 16u);
}

TEST(Lab, RefusesADirectoryThatHoldsFilesWithoutResume) {
  TempDir work;
  writeFile(work.path() / "notes.txt", "mine\n");
  // The output directory is the temporary directory itself, which already holds the user's file.
  const ProcessResult result = lab(withOut({"--seeds", "1"}, work.path()), work.path());
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_NE(result.err.find("--resume"), std::string::npos) << result.err;
  EXPECT_EQ(readFile(work.path() / "notes.txt"), "mine\n");
  EXPECT_FALSE(fs::exists(work.path() / "manifest.json"));
}

TEST(Lab, HelpShowsEveryOptionWithItsDefault) {
  TempDir work;
  const ProcessResult result = lab({"run", "--help"}, work.path());
  EXPECT_EQ(result.exitStatus, 0);
  // Each default is part of the expected text, so changing one means changing it here and in the
  // defaults case of the Identity suite.
  for (const char* shown :
       {"--pop LIST (default: 100)", "--evals LIST (default: 10000)",
        "--crossover LIST (default: uniform)", "--pcross LIST (default: 75)",
        "--pmut LIST (default: 5)", "--tournament LIST (default: 3)",
        "--seeds LIST (default: 1:30)", "--jobs N (1-4096, default: all cores)",
        "--shard K/N (default: 1/1)", "--resume", "--quiet", "--out DIR (required)"}) {
    EXPECT_NE(result.out.find(shown), std::string::npos) << shown << "\n" << result.out;
  }
}

}  // namespace

namespace {

/// The rows of a results file without their Seed field (the eighth), by Seed.
std::map<std::string, std::vector<std::string>> rowsBySeed(const fs::path& file) {
  std::map<std::string, std::vector<std::string>> bySeed;
  const std::vector<std::string> rows = lines(readFile(file));
  // Starts at 1 to pass over the header.
  for (std::size_t i = 1; i < rows.size(); ++i) {
    std::size_t start = 0;
    // Seven commas lead to the start of the eighth field. Cutting it out keeps the commas on both
    // sides, so ...,3,2,100,... is stored under "2" as ...,3,,100,..., and rows of different seeds
    // can be compared directly.
    for (int field = 0; field < 7; ++field) {
      start = rows[i].find(',', start) + 1;
    }
    const std::size_t end = rows[i].find(',', start);
    bySeed[rows[i].substr(start, end - start)].push_back(rows[i].substr(0, start) +
                                                         rows[i].substr(end));
  }
  return bySeed;
}

TEST(Lab, SeedsThatDifferOnlyInTheHighestBitRunAlikeAndAreWarnedOf) {
  TempDir work;
  // As 32-bit patterns, 1 is 0x00000001 and -2147483647 is 0x80000001, which differ in the top bit
  // alone.
  const ProcessResult result = lab(
      withOut({"--evals", "2000", "--seeds", "1,2,-2147483647"}, work.path() / "out"), work.path());
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_NE(result.err.find("sga-lab: warning: seeds 1 and -2147483647 give identical runs"),
            std::string::npos)
      << result.err;
  const auto bySeed = rowsBySeed(work.path() / "out" / "runs.csv");
  ASSERT_EQ(bySeed.size(), 3u);
  EXPECT_EQ(bySeed.at("1"), bySeed.at("-2147483647"));
  // Without this, a program that ignored its seed altogether would pass the comparison above.
  EXPECT_NE(bySeed.at("1"), bySeed.at("2"));

  // 2 and -2 are 0x00000002 and 0xFFFFFFFE and differ in many bits, so there must be no warning.
  // With --quiet standard error is then empty.
  const ProcessResult distinct =
      lab(withOut({"--evals", "100", "--seeds", "1,2,-2"}, work.path() / "distinct"), work.path());
  EXPECT_EQ(distinct.exitStatus, 0);
  EXPECT_EQ(distinct.err, "");
}

TEST(Lab, FirstProgressLineSaysWhatIsRun) {
  // Covers the singular and the plural of each word, and the cap on threads: shard 2/3 of six runs
  // has two, so --jobs 8 becomes 2 threads.
  const struct {
    std::vector<std::string> options;
    const char* line;
  } cases[] = {
      {{"--seeds", "30"}, "sga-lab: 1 configuration x 1 seed: 1 run, on 1 thread"},
      {{"--pmut", "1,5", "--seeds", "1:3", "--jobs", "2"},
       "sga-lab: 2 configurations x 3 seeds: 6 runs, on 2 threads"},
      {{"--seeds", "1:6", "--shard", "2/3", "--jobs", "8"},
       "sga-lab: 1 configuration x 6 seeds: 2 runs in shard 2/3, on 2 threads"},
  };
  for (const auto& each : cases) {
    TempDir work;
    // Written out instead of calling withOut, which adds --quiet and would silence the line under
    // test.
    std::vector<std::string> arguments = {"run", "--out", (work.path() / "out").string(), "--evals",
                                          "100"};
    arguments.insert(arguments.end(), each.options.begin(), each.options.end());
    const ProcessResult result = lab(arguments, work.path());
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    // at throws when nothing was printed, so a missing line fails the test instead of reading past
    // the end.
    EXPECT_EQ(lines(result.err).at(0), each.line) << result.err;
  }
}

}  // namespace
