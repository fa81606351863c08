// sga-lab on a real Slurm cluster, the one scripts/slurm-cluster starts for this test program
// (found through SLURM_CONF): a job array of shards and its dependent merge write the files of
// one unsharded run, also after tasks were cancelled or killed and resubmitted.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/lab_files.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;

namespace {

/// What follows the first `key` in `text` up to one of `ends`, empty when there is none.
std::string wordAfter(const std::string& text, const std::string& key, const char* ends = " \n") {
  const std::size_t start = text.find(key);
  if (start == std::string::npos) {
    return "";
  }
  const std::size_t begin = start + key.size();
  return text.substr(begin, text.find_first_of(ends, begin) - begin);
}

/// States a job does not leave.
const std::vector<std::string> FINAL_STATES = {
    "COMPLETED", "CANCELLED", "FAILED",        "TIMEOUT",  "NODE_FAIL",
    "PREEMPTED", "BOOT_FAIL", "OUT_OF_MEMORY", "DEADLINE", "SPECIAL_EXIT"};

class Slurm : public testing::Test {
 protected:
  void SetUp() override {
    const char* conf = std::getenv("SLURM_CONF");
    const char* ci = std::getenv("CI");
    if (conf != nullptr && fs::exists(conf) && !std::string(SGA_SBATCH).empty() &&
        !std::string(SGA_SCONTROL).empty() && !std::string(SGA_SCANCEL).empty()) {
      return;
    }
    const std::string why =
        "no Slurm cluster: Slurm's client commands or SLURM_CONF are missing (run through "
        "ctest, which starts scripts/slurm-cluster)";
    if (ci != nullptr && std::string(ci) == "true") {
      FAIL() << why;
    }
    GTEST_SKIP() << why;
  }

  ProcessResult lab(const std::vector<std::string>& arguments) {
    return runProcess(SGA_LAB_BINARY, arguments, work.path());
  }

  /// Submits `script` with sbatch and the options given; returns the job id.
  std::string sbatch(std::vector<std::string> options, const fs::path& script) {
    options.insert(options.begin(), "--parsable");
    options.push_back(script.string());
    const ProcessResult result = runProcess(SGA_SBATCH, options, work.path());
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    return result.out.substr(0, result.out.find_first_of(";\n"));
  }

  /// The state of every job of `id` (each task of an array), by task id or job id.
  std::map<std::string, std::string> states(const std::string& id) {
    const ProcessResult result = runProcess(SGA_SCONTROL, {"show", "job", "-o", id}, work.path());
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    std::map<std::string, std::string> found;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
      const std::string task = wordAfter(line, "ArrayTaskId=");
      if (const std::string state = wordAfter(line, "JobState="); !state.empty()) {
        found[task.empty() ? id : task] = state;
      }
    }
    return found;
  }

  /// Waits until every job of `id` has ended (a few minutes at most) and returns the states.
  std::map<std::string, std::string> finalStates(const std::string& id) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (true) {
      const std::map<std::string, std::string> now = states(id);
      bool ended = !now.empty();
      for (const auto& [job, state] : now) {
        ended = ended &&
                std::find(FINAL_STATES.begin(), FINAL_STATES.end(), state) != FINAL_STATES.end();
      }
      if (ended || std::chrono::steady_clock::now() > deadline) {
        return now;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  /// Submits the study in `directory` with `sga-lab slurm --submit`; returns the array's and
  /// the merge's job ids.
  std::pair<std::string, std::string> submitStudy(const fs::path& directory, int shards,
                                                  const std::vector<std::string>& grid) {
    std::vector<std::string> arguments = {
        "slurm",    "--out",  directory.string(), "--shards", std::to_string(shards),
        "--submit", "--quiet"};
    arguments.insert(arguments.end(), grid.begin(), grid.end());
    const ProcessResult result = lab(arguments);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    const std::string array = wordAfter(result.out, "array job ");
    const std::string merge = wordAfter(result.out, "merge job ");
    EXPECT_FALSE(array.empty() || merge.empty()) << result.out;
    return {array, merge};
  }

  /// Runs the grid on this machine, unsharded, into `directory`.
  void runWhole(const fs::path& directory, const std::vector<std::string>& grid) {
    std::vector<std::string> arguments = {"run", "--quiet", "--out", directory.string()};
    arguments.insert(arguments.end(), grid.begin(), grid.end());
    const ProcessResult result = lab(arguments);
    ASSERT_EQ(result.exitStatus, 0) << result.err;
  }

  TempDir work;
};

std::map<std::string, std::string> allTasks(int count, const std::string& state) {
  std::map<std::string, std::string> tasks;
  for (int task = 1; task <= count; ++task) {
    tasks[std::to_string(task)] = state;
  }
  return tasks;
}

/// The sga-lab process of task `task` of array job `array`, 0 when there is none.
pid_t labProcessOfTask(const std::string& array, int task) {
  const fs::path lab = fs::canonical(SGA_LAB_BINARY);
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::error_code error;
    if (fs::read_symlink(entry.path() / "exe", error) != lab || error) {
      continue;
    }
    std::ifstream in(entry.path() / "environ", std::ios::binary);
    bool ofArray = false;
    bool ofTask = false;
    for (std::string variable; std::getline(in, variable, '\0');) {
      ofArray = ofArray || variable == "SLURM_ARRAY_JOB_ID=" + array;
      ofTask = ofTask || variable == "SLURM_ARRAY_TASK_ID=" + std::to_string(task);
    }
    if (ofArray && ofTask) {
      return static_cast<pid_t>(std::stol(entry.path().filename().string()));
    }
  }
  return 0;
}

const std::vector<std::string> SMALL_GRID = {"--pop",       "2,9,40", "--evals",      "1:601:300",
                                             "--crossover", "0,1",    "--tournament", "1,4",
                                             "--seeds",     "1:6"};

TEST_F(Slurm, ArrayOfFourShardsAndItsMergeEqualTheUnshardedRun) {
  const fs::path& w = work.path();
  runWhole(w / "whole", SMALL_GRID);
  const auto [array, merge] = submitStudy(w / "study", 4, SMALL_GRID);
  EXPECT_EQ(finalStates(array), allTasks(4, "COMPLETED"));
  EXPECT_EQ(finalStates(merge), (std::map<std::string, std::string>{{merge, "COMPLETED"}}))
      << readFile(w / "study" / "slurm" / "logs" / ("merge-" + merge + ".out"));
  expectSameResults(w / "whole", w / "study");
  for (int shard = 1; shard <= 4; ++shard) {
    const std::string manifest =
        readFile(w / "study" / "shards" / std::to_string(shard) / "manifest.json");
    EXPECT_NE(manifest.find("\"index\": " + std::to_string(shard)), std::string::npos);
    EXPECT_NE(manifest.find("\"count\": 4"), std::string::npos);
  }
}

TEST_F(Slurm, ArrayRecordingGenesAndItsMergeEqualTheUnshardedRunSoRecorded) {
  const fs::path& w = work.path();
  std::vector<std::string> grid = SMALL_GRID;
  grid.insert(grid.end(), {"--record", "generations", "--stats", "genes"});
  runWhole(w / "whole", grid);
  const auto [array, merge] = submitStudy(w / "study", 3, grid);
  EXPECT_EQ(finalStates(array), allTasks(3, "COMPLETED"));
  EXPECT_EQ(finalStates(merge), (std::map<std::string, std::string>{{merge, "COMPLETED"}}))
      << readFile(w / "study" / "slurm" / "logs" / ("merge-" + merge + ".out"));
  expectSameResults(w / "whole", w / "study");
  EXPECT_NE(readFile(w / "study" / "runs.csv").find(",diversity,ones0,"), std::string::npos);
  EXPECT_NE(readFile(w / "study" / "manifest.json").find("\"stats\": \"genes\""),
            std::string::npos);
}

TEST_F(Slurm, StudyGrownByAnArrayWithMoreSeedsAndALevelEqualsANewRunOfTheGrownGrid) {
  const fs::path& w = work.path();
  const fs::path study = w / "study";
  const auto [array, merge] = submitStudy(study, 3, SMALL_GRID);
  EXPECT_EQ(finalStates(merge), (std::map<std::string, std::string>{{merge, "COMPLETED"}}));

  // Two more seeds and PopSize 20, between two of the study's: as an array of four tasks.
  const ProcessResult grown = lab({"slurm", "--out", study.string(), "--shards", "4", "--extend",
                                   "--submit", "--seeds", "1:8", "--pop", "20"});
  ASSERT_EQ(grown.exitStatus, 0) << grown.err;
  EXPECT_NE(grown.out.find("--pop 2,9,40 to 2,9,20,40"), std::string::npos) << grown.out;
  const std::string grownArray = wordAfter(grown.out, "array job ");
  const std::string grownMerge = wordAfter(grown.out, "merge job ");
  EXPECT_EQ(finalStates(grownArray), allTasks(4, "COMPLETED"));
  EXPECT_EQ(finalStates(grownMerge),
            (std::map<std::string, std::string>{{grownMerge, "COMPLETED"}}))
      << readFile(study / "slurm" / "logs" / ("merge-" + grownMerge + ".out"));

  std::vector<std::string> union_ = SMALL_GRID;
  union_[1] = "2,9,20,40";
  union_.back() = "1:8";
  runWhole(w / "whole", union_);
  expectSameResults(w / "whole", study);
  // The merged manifest names the grid the study had, once.
  const std::string merged = readFile(study / "manifest.json");
  const std::size_t history = merged.find("\"history\"");
  ASSERT_NE(history, std::string::npos) << merged;
  EXPECT_EQ(merged.find("\"until\"", merged.find("\"until\"", history) + 1), std::string::npos)
      << merged;
  const ProcessResult status = lab({"status", study.string()});
  EXPECT_EQ(status.exitStatus, 0) << status.out << status.err;
  // The tasks ran only the runs the study did not hold: the configurations of the old PopSize
  // values with the two new seeds, and those of PopSize 20 with all eight.
  int ran = 0;
  for (int task = 1; task <= 4; ++task) {
    const std::string log = readFile(study / "slurm" / "logs" /
                                     ("array-" + grownArray + "_" + std::to_string(task) + ".out"));
    const std::string manifest =
        readFile(study / "shards" / std::to_string(task) / "manifest.json");
    const std::size_t total = std::stoul(wordAfter(manifest, "\"runs\": ", ",\n"));
    // The progress heading: "... runs in shard K/4, KEPT done before, ...".
    const std::size_t kept = std::stoul(wordAfter(log, "/4, ", " "));
    ran += static_cast<int>(total - kept);
  }
  EXPECT_EQ(ran, 3 * 3 * 2 * 2 * 2 + 1 * 3 * 2 * 2 * 8);
}

/// Every file of a tuning study but the manifests (times, commands), the lock and what the
/// scripts of sga-lab slurm keep beside it.
std::map<std::string, std::string> studyFiles(const fs::path& directory) {
  std::map<std::string, std::string> files = snapshot(directory);
  std::erase_if(files, [](const auto& entry) {
    const fs::path path(entry.first);
    const std::string top = path.begin()->string();
    return path.filename() == "manifest.json" || path.filename() == ".lock" || top == "slurm" ||
           top == "shards";
  });
  return files;
}

TEST_F(Slurm, TuningStudyAsAnArrayOfShardsAndItsMergeEqualsOneProcesssStudy) {
  const fs::path& w = work.path();
  const std::vector<std::string> tuning = {"--repeat",    "3",   "--seed",  "5",
                                           "--max-runs",  "300", "--evals", "2000",
                                           "--test-runs", "40",  "--quiet"};
  std::vector<std::string> whole = {"tune", "--out", (w / "whole").string()};
  whole.insert(whole.end(), tuning.begin(), tuning.end());
  const ProcessResult one = lab(whole);
  ASSERT_EQ(one.exitStatus, 0) << one.err;
  std::vector<std::string> study = {"--", "tune"};
  study.insert(study.end(), tuning.begin(), tuning.end());
  const auto [array, merge] = submitStudy(w / "study", 2, study);
  EXPECT_EQ(finalStates(array), allTasks(2, "COMPLETED"))
      << readFile(w / "study" / "slurm" / "logs" / ("array-" + array + "_1.out"));
  EXPECT_EQ(finalStates(merge), (std::map<std::string, std::string>{{merge, "COMPLETED"}}))
      << readFile(w / "study" / "slurm" / "logs" / ("merge-" + merge + ".out"));
  const std::map<std::string, std::string> expected = studyFiles(w / "whole");
  ASSERT_EQ(expected.count("repetitions/3/journal.csv"), 1U);
  EXPECT_EQ(studyFiles(w / "study"), expected);
  // Task 2 of 2 ran repetition 2 alone.
  const std::string shard = readFile(w / "study" / "shards" / "2" / "manifest.json");
  EXPECT_NE(shard.find("\"count\": 2"), std::string::npos) << shard;
  EXPECT_TRUE(fs::exists(w / "study" / "shards" / "2" / "repetitions" / "2" / "test.csv"));
  EXPECT_FALSE(fs::exists(w / "study" / "shards" / "2" / "repetitions" / "1"));
  const ProcessResult status = lab({"status", (w / "study").string()});
  EXPECT_EQ(status.exitStatus, 0) << status.out << status.err;
  EXPECT_NE(status.out.find("all 3 tunings done (merged)"), std::string::npos) << status.out;
}

/// Runs long enough that each of four tasks is still at work a second after its first runs
/// are written (on one CPU, twelve runs of a tenth of a second each).
const std::vector<std::string> LONG_GRID = {"--pop",   "10000", "--evals",     "2000000",
                                            "--seeds", "1:24",  "--crossover", "uniform,two-point"};

TEST_F(Slurm, TasksCancelledOrKilledAreResubmittedAndTheMergeEqualsTheUnshardedRun) {
  const fs::path& w = work.path();
  const fs::path study = w / "study";
  runWhole(w / "whole", LONG_GRID);
  const auto [array, merge] = submitStudy(study, 4, LONG_GRID);

  // Once tasks 2 and 3 have written part of their runs: task 2 is cancelled, task 3 killed.
  // Each is held (SIGSTOP) as soon as its first parts appear, so that neither can finish
  // while the other is still on its way there, however busy the machine.
  const fs::path two = study / "shards" / "2";
  const fs::path three = study / "shards" / "3";
  std::map<int, pid_t> held;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (held.size() < 2 && std::chrono::steady_clock::now() < deadline) {
    for (const auto& [task, shard] : {std::pair{2, two}, std::pair{3, three}}) {
      if (held.count(task) == 0 && partFiles(shard) > 0) {
        const pid_t pid = labProcessOfTask(array, task);
        ASSERT_NE(pid, 0) << "task " << task << " is not running";
        ASSERT_EQ(kill(pid, SIGSTOP), 0) << "task " << task;
        held[task] = pid;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(held.size(), 2U) << "tasks 2 and 3 wrote no parts in two minutes";
  ASSERT_EQ(runProcess(SGA_SCANCEL, {array + "_2"}, w).exitStatus, 0);
  ASSERT_EQ(kill(held[3], SIGKILL), 0);

  std::map<std::string, std::string> expected = allTasks(4, "COMPLETED");
  expected["2"] = "CANCELLED";
  expected["3"] = "FAILED";
  ASSERT_EQ(finalStates(array), expected) << "a task ended before it was stopped";
  // The merge waited for a successful array, so it never ran.
  EXPECT_EQ(finalStates(merge), (std::map<std::string, std::string>{{merge, "CANCELLED"}}));
  EXPECT_FALSE(fs::exists(study / "runs.csv"));
  EXPECT_FALSE(fs::exists(two / "runs.csv"));
  EXPECT_FALSE(fs::exists(three / "runs.csv"));

  // status names the two tasks; resubmitted by the command it prints, they go on from the
  // runs they had written, and the merge follows them.
  const ProcessResult status = lab({"status", study.string()});
  EXPECT_EQ(status.exitStatus, 3) << status.err;
  for (const char* line : {"shard 1/4: 12 of 12 runs done, complete", "runs done, partial",
                           "shards: 2 complete, 2 partial, 0 missing", "--array=2-3 "}) {
    EXPECT_NE(status.out.find(line), std::string::npos) << line << "\n" << status.out;
  }
  const std::string finish = wordAfter(status.out, "finish with: ", "\n");
  const ProcessResult submitted = runProcess("/bin/sh", {"-c", finish}, w);
  ASSERT_EQ(submitted.exitStatus, 0) << finish << "\n" << submitted.err;
  const std::string remerge = wordAfter(submitted.out, "Submitted batch job ");
  EXPECT_EQ(finalStates(remerge), (std::map<std::string, std::string>{{remerge, "COMPLETED"}}))
      << submitted.out;
  expectSameResults(w / "whole", study);
  const ProcessResult merged = lab({"status", study.string()});
  EXPECT_EQ(merged.exitStatus, 0) << merged.out << merged.err;
  EXPECT_NE(merged.out.find("all 48 runs done (merged)"), std::string::npos) << merged.out;
  for (const fs::path& shard : {two, three}) {
    EXPECT_NE(readFile(shard / "manifest.json").find("\"sessions\": 2"), std::string::npos)
        << shard;
  }

  // A second merge finds the results in place and leaves them as they are.
  const auto written = fs::last_write_time(study / "runs.csv");
  const std::string manifest = readFile(study / "manifest.json");
  const std::string last = sbatch({}, study / "slurm" / "merge.sbatch");
  EXPECT_EQ(finalStates(last), (std::map<std::string, std::string>{{last, "COMPLETED"}}));
  EXPECT_NE(readFile(study / "slurm" / "logs" / ("merge-" + last + ".out")).find("nothing to do"),
            std::string::npos);
  EXPECT_EQ(fs::last_write_time(study / "runs.csv"), written);
  EXPECT_EQ(readFile(study / "manifest.json"), manifest);
  expectSameResults(w / "whole", study);
}

}  // namespace
