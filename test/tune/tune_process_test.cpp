// sga-lab tune as a user starts it: the same files for any number of threads and after kills
// at random moments and --resume; refused options, a damaged journal and a held lock.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/process.hpp"

namespace fs = std::filesystem;

namespace {

// Both the reference tuning and the tunings compared with it run on these options, as whole files
// are compared. Other tests depend on the values too: 3000 and 60 are looked up in ablation.csv,
// the range 10:200 in the irace export, and the low end 10 in scenario.json. A change here has to
// be carried into those tests.
const std::vector<std::string> TUNING = {"--max-runs",  "400", "--evals", "3000",
                                         "--test-runs", "60",  "--pop",   "10:200",
                                         "--seed",      "7",   "--quiet"};

// Runs to completion in the parent of `out`, which has to exist already, while `out` itself may be
// new. `extra` follows the shared options, so a test adds just what it varies, such as --jobs or
// --resume.
ProcessResult tune(const fs::path& out, std::vector<std::string> extra) {
  std::vector<std::string> arguments = {"tune", "--out", out.string()};
  arguments.insert(arguments.end(), TUNING.begin(), TUNING.end());
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  return runProcess(SGA_LAB_BINARY, arguments, out.parent_path());
}

/// Every file of a tuning directory but the manifest, whose times and command differ.
std::map<std::string, std::string> files(const fs::path& directory) {
  // The two checks hold for a finished tuning: its manifest is there, and no journal.pending is
  // left behind. They are EXPECT checks because a gtest ASSERT cannot be used in a function that
  // returns a value.
  std::map<std::string, std::string> contents = snapshot(directory);
  EXPECT_EQ(contents.count("manifest.json"), 1u);
  EXPECT_EQ(contents.count("journal.pending"), 0u);
  contents.erase("manifest.json");
  // Erasing a key that is absent does nothing, so directories with and without a leftover lock
  // file compare equal.
  contents.erase(".lock");
  return contents;
}

// Runs one reference tuning for the whole suite and gives each test a temporary directory of its
// own. Tests compare their results with the reference through files(), and those that need to
// damage or resume a tuning copy it first: a write into the reference directory would change what
// later tests expect.
class TuneProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Held by pointer so that the directory is made when the suite starts and removed by the
    // delete in TearDownTestSuite, not at static initialisation and program exit.
    reference_ = new TempDir();
    // A single thread sets the baseline; the tests then use other values of --jobs and expect the
    // same bytes.
    const ProcessResult result = tune(reference_->path() / "t", {"--jobs", "1"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
  }
  static void TearDownTestSuite() {
    delete reference_;
    reference_ = nullptr;
  }
  // Reads the directory from disk again on each call, so it also repeats the checks that files()
  // makes.
  static std::map<std::string, std::string> reference() { return files(reference_->path() / "t"); }

  TempDir temporary_;
  static TempDir* reference_;
};

TempDir* TuneProcess::reference_ = nullptr;

TEST_F(TuneProcess, SameFilesForAnyNumberOfThreads) {
  // Taken as a map of relative path to content, so the comparison below catches a missing or an
  // extra file as well as a changed one.
  const std::map<std::string, std::string> expected = reference();
  // scenario, journal, configurations, race, elites, test, ablation
  ASSERT_EQ(expected.size(), 7u);
  // The default configuration has to be among those tested on held-out seeds: PopSize 100,
  // uniform, Pcross 75, Pmut 5, Tournament 3, with the 60 runs that --test-runs asks for.
  EXPECT_NE(expected.at("test.csv").find("default,0,100,uniform,75,5,3,60,"), std::string::npos)
      << expected.at("test.csv");
  for (const std::string& jobs :
       std::vector<std::string>{"4", std::to_string(std::thread::hardware_concurrency())}) {
    const fs::path out = temporary_.path() / ("jobs" + jobs);
    const ProcessResult result = tune(out, {"--jobs", jobs});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(files(out), expected) << "--jobs " << jobs;
  }
}

TEST_F(TuneProcess, KilledAtRandomMomentsAndResumedGivesTheSameFiles) {
  const std::map<std::string, std::string> expected = reference();
  // The fixed seed repeats the same sequence of delays in each execution, though what the program
  // is doing when a delay ends still depends on the machine.
  std::mt19937 random(20270103);
  int killsDuringRuns = 0;
  for (int round = 0; round < 24; ++round) {
    const fs::path out = temporary_.path() / ("kill" + std::to_string(round));
    std::vector<std::string> arguments = {"tune", "--out", out.string(), "--jobs", "3"};
    arguments.insert(arguments.end(), TUNING.begin(), TUNING.end());
    // Up to three kills, each a random moment after the scenario is written, then a resume.
    for (int kill = 0; kill < 1 + round % 3; ++kill) {
      const pid_t pid = startProcess(SGA_LAB_BINARY, arguments, temporary_.path() / "err");
      // Waits for the scenario, or for the process to end, since waitpid with WNOHANG returns 0
      // only while the child still runs. From the second kill of a round on, scenario.json exists
      // already and the random delay counts from the start of the process.
      while (!fs::exists(out / "scenario.json") && waitpid(pid, nullptr, WNOHANG) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      // Between 0 and 150 milliseconds, so kills can land early in the tuning as well as well into
      // it.
      std::this_thread::sleep_for(
          std::chrono::microseconds(std::uniform_int_distribution<int>(0, 150000)(random)));
      ::kill(pid, SIGKILL);
      int status = 0;
      waitpid(pid, &status, 0);
      // A process that finished before the signal came reports no ending signal and is not
      // counted.
      killsDuringRuns += WIFSIGNALED(status) ? 1 : 0;
      // The first start makes the directory and goes without the option; a later start on the same
      // directory would be refused without it. The check of the last argument keeps it from being
      // added twice.
      if (arguments.back() != "--resume") {
        arguments.push_back("--resume");
      }
    }
    // The last resume uses 2 threads where the killed processes used 3 and the reference 1, so the
    // result may depend neither on the interruptions nor on the thread count.
    const ProcessResult resumed = tune(out, {"--jobs", "2", "--resume"});
    ASSERT_EQ(resumed.exitStatus, 0) << resumed.err;
    EXPECT_EQ(files(out), expected) << "round " << round;
  }
  // Guards the test itself: if most of the 48 kills came after the tuning had ended, the
  // comparisons above would pass without having tested a resume from the middle.
  EXPECT_GE(killsDuringRuns, 20);
}

TEST_F(TuneProcess, ResumeRunsNothingAgainAndRefusesOtherOptions) {
  const fs::path out = temporary_.path() / "t";
  fs::copy(reference_->path() / "t", out);
  // The journal stays, so the resume can rebuild these two files from recorded runs; the message
  // checked below shows that it took them from there.
  fs::remove(out / "test.csv");
  fs::remove(out / "ablation.csv");
  const ProcessResult again = tune(out, {"--resume"});
  ASSERT_EQ(again.exitStatus, 0) << again.err;
  EXPECT_NE(again.out.find("replayed from the journal"), std::string::npos) << again.out;
  EXPECT_EQ(files(out), reference());

  // Both options depart from the stored scenario, and the message has to name them together. Exit
  // status 2 marks refused options here, whereas the damaged files and the held lock in the tests
  // below give 1.
  const ProcessResult other = tune(out, {"--resume", "--cost", "hit", "--confidence", "0.9"});
  EXPECT_EQ(other.exitStatus, 2);
  EXPECT_NE(other.err.find("--cost, --confidence"), std::string::npos) << other.err;
  // The same options without --resume are refused as well, because the directory already holds a
  // tuning; the message has to point to the option that would continue it.
  const ProcessResult fresh = tune(out, {});
  EXPECT_EQ(fresh.exitStatus, 2);
  EXPECT_NE(fresh.err.find("--resume"), std::string::npos) << fresh.err;
}

TEST_F(TuneProcess, DamagedJournalIsRefusedAndATornLastLineDropped) {
  const fs::path out = temporary_.path() / "t";
  fs::copy(reference_->path() / "t", out);
  const std::string journal = readFile(out / "journal.csv");
  // A torn last line: cut in the middle of the last run.
  writeFile(out / "journal.csv", journal.substr(0, journal.size() - 7));
  // The cut takes the last 7 bytes, the final line break among them. Only the incomplete run is
  // lost, so the resume succeeds and brings the files back to those of the reference.
  ProcessResult result = tune(out, {"--resume"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(files(out), reference());
  // A cost edited by hand in the middle.
  std::string edited = journal;
  // Finds the first line that starts after the middle of the journal. The character changed is the
  // one before that line's first comma, the last of its first field. It becomes 2 if it was 1 and
  // 1 otherwise, so the text differs in any case while the line stays complete, unlike the torn
  // one above.
  const std::size_t line = edited.find('\n', edited.size() / 2) + 1;
  const std::size_t comma = edited.find(',', line);
  edited[comma - 1] = edited[comma - 1] == '1' ? '2' : '1';
  writeFile(out / "journal.csv", edited);
  result = tune(out, {"--resume"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_NE(result.err.find("journal.csv is damaged at line"), std::string::npos) << result.err;
  EXPECT_EQ(readFile(out / "journal.csv"), edited);  // nothing lost
  // A scenario edited by hand.
  writeFile(out / "journal.csv", journal);
  std::string scenario = readFile(out / "scenario.json");
  // The text replaced is 10 characters long, quotes and comma included. A low end of 1000 lies
  // above the high end of 200 from --pop 10:200, which makes the range reversed.
  scenario.replace(scenario.find("\"low\": 10,"), 10, "\"low\": 1000,");
  writeFile(out / "scenario.json", scenario);
  result = tune(out, {"--resume"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_NE(result.err.find("scenario.json is damaged: a reversed range of PopSize"),
            std::string::npos)
      << result.err;
}

TEST_F(TuneProcess, RefusesBadValuesWithOneLine) {
  // Options that must be refused, and a part of the message that must explain why.
  struct Case {
    std::vector<std::string> options;
    const char* message;
  };
  const std::vector<Case> cases = {
      {{"--pop", "100:10"}, "--pop is reversed"},
      {{"--pmut", ""}, "--pmut needs an interval"},
      {{"--pcross", "0:100:5"}, "a step is not tuned"},
      {{"--tournament", "1:5000"}, "past the bound"},
      {{"--pop", "1:100"}, "past the bound 2"},
      {{"--max-runs", "100"}, "below the minimum budget 180"},
      {{"--cost", "time"}, "--cost takes regret, success or hit"},
      {{"--test", "wilcoxon"}, "--test takes t or F"},
      {{"--default", "100,uniform,75,5,300"}, "Tournament 300 is not in 1:50"},
      {{"--crossover", "one-point"}, "--crossover takes uniform and two-point"},
      {{"--seed", "-1"}, "--seed: \"-1\" is outside 0..18446744073709551615"},
      {{"--seed=-18446744073709551616"}, "is outside 0..18446744073709551615"},
      {{"--seed", "18446744073709551616"}, "is outside 0..18446744073709551615"},
      {{"--seed", "0x10"}, "--seed: \"0x10\" is not an integer"},
      {{"--seed", " 7"}, "is not an integer"},
      {{"--seed", ""}, "is not an integer"},
      {{"--run-cost", "--pop", "50", "--crossover", "uniform", "--pcross", "50", "--pmut", "1",
        "--tournament", "2", "--optimum", "1", "--seed", "2147483648"},
       "--seed: \"2147483648\" is outside -2147483648..2147483647"},
  };
  for (const Case& c : cases) {
    const fs::path out = temporary_.path() / "refused";
    std::vector<std::string> arguments = {"tune", "--out", out.string(), "--quiet"};
    // Supplies a valid budget unless the case sets its own, so that the option is not given twice
    // and the budget is not what gets refused in the other cases.
    if (std::find(c.options.begin(), c.options.end(), "--max-runs") == c.options.end()) {
      arguments.insert(arguments.end(), {"--max-runs", "400"});
    }
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const ProcessResult result = runProcess(SGA_LAB_BINARY, arguments, temporary_.path());
    EXPECT_EQ(result.exitStatus, 2) << c.message;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    // A refusal comes before anything is written. The cases also share this one path, so a
    // directory left by one of them would disturb the next.
    EXPECT_FALSE(fs::exists(out)) << c.message;
  }
}

TEST_F(TuneProcess, TwoTuningsOnOneDirectoryAreRefused) {
  const fs::path out = temporary_.path() / "t";
  std::vector<std::string> arguments = {"tune", "--out", out.string(), "--jobs", "1"};
  arguments.insert(arguments.end(), TUNING.begin(), TUNING.end());
  const pid_t first = startProcess(SGA_LAB_BINARY, arguments, temporary_.path() / "err");
  while (!fs::exists(out / "scenario.json")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // With --resume the existing directory is no ground for refusal, which leaves the lock held by
  // the first process as the reason. The first is killed only after this call returns, so it can
  // hold the lock throughout.
  const ProcessResult second = tune(out, {"--resume"});
  ::kill(first, SIGKILL);
  // Collects the killed child so that it does not stay a zombie.
  waitpid(first, nullptr, 0);
  EXPECT_EQ(second.exitStatus, 1);
  EXPECT_NE(second.err.find("is in use by process"), std::string::npos) << second.err;
}

}  // namespace

namespace {

// Splits at each comma without regard to quotes. Empty fields in the middle are kept, but one
// after a final comma is dropped: "a,,b," gives "a", "" and "b". An index near the end of a row
// therefore needs a column that is filled.
std::vector<std::string> splitLine(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  for (std::string field; std::getline(in, field, ',');) {
    fields.push_back(field);
  }
  return fields;
}

TEST_F(TuneProcess, ExportForIraceRunsTheSameCosts) {
  const fs::path out = temporary_.path() / "irace";
  const fs::path tuning = reference_->path() / "t";
  const ProcessResult exported =
      runProcess(SGA_LAB_BINARY, {"tune", "--export", "irace", tuning.string(), out.string()},
                 temporary_.path());
  ASSERT_EQ(exported.exitStatus, 0) << exported.err;
  EXPECT_NE(readFile(out / "parameters.txt").find("PopSize \"--pop \" i (10, 200)"),
            std::string::npos);
  // The target runner, called as irace calls it, prints the journal's cost of every run.
  std::stringstream journal(readFile(tuning / "journal.csv"));
  std::string line;
  // Skips the header, so the loop below compares the first six recorded runs.
  std::getline(journal, line);
  for (int k = 0; k < 6 && std::getline(journal, line); ++k) {
    const std::vector<std::string> f = splitLine(line);
    // irace passes a configuration id, an instance id, a seed and the instance before the
    // parameters. The journal's seed, f[6], goes in as the instance, while 7, 3 and 99 are
    // arbitrary: the cost has to come out the same whatever they are. The journal stores the
    // crossover as a number and the runner takes its name, hence the translation of f[2].
    const ProcessResult run = runProcess(
        (out / "target-runner").string(),
        {"7", "3", "99", f[6], "--pop", f[1], "--crossover", f[2] == "0" ? "uniform" : "two-point",
         "--pcross", f[3], "--pmut", f[4], "--tournament", f[5]},
        out);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    // Compared as text, so the printed cost has to match the journal to the last digit.
    EXPECT_EQ(run.out, f[7] + "\n") << line;
  }
  // The first export filled the directory, so a second one into it has to be refused.
  const ProcessResult again =
      runProcess(SGA_LAB_BINARY, {"tune", "--export", "irace", tuning.string(), out.string()},
                 temporary_.path());
  EXPECT_EQ(again.exitStatus, 2);
  EXPECT_NE(again.err.find("is not an empty directory"), std::string::npos) << again.err;
}

#ifdef SGA_IRACE
// irace itself on the exported scenario, as a user would run it: once, in the release build.
TEST_F(TuneProcess, ExportRunsAsIsWithIrace) {
  // 180 runs is the minimum budget the tuning accepts, and the held-out test is left out, which
  // keeps this test short.
  const fs::path tuning = temporary_.path() / "small";
  ProcessResult result = runProcess(SGA_LAB_BINARY,
                                    {"tune", "--out", tuning.string(), "--max-runs", "180",
                                     "--evals", "300", "--test-runs", "0", "--quiet"},
                                    temporary_.path());
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  const fs::path out = temporary_.path() / "irace";
  result = runProcess(SGA_LAB_BINARY, {"tune", "--export", "irace", tuning.string(), out.string()},
                      temporary_.path());
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  // Started in the export directory because scenario.txt is given as a relative path.
  result = runProcess(SGA_IRACE, {"--scenario", "scenario.txt"}, out);
  EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("# Best configurations as commandlines"), std::string::npos)
      << result.out;
  // Leaves out the first letter to match both "Error" and "error".
  EXPECT_EQ(result.out.find("rror"), std::string::npos) << result.out;
}
#endif

}  // namespace

namespace {

TEST_F(TuneProcess, FullDiskFailsWithOneLineAndLosesNothing) {
  const fs::path out = temporary_.path() / "t";
  // The shell takes the argument after the script as $0 and the rest as "$@", so the script starts
  // sga-lab with its own arguments. prlimit caps each file at 9000 bytes. A write past the cap
  // would normally kill the process with SIGXFSZ; the empty trap ignores that signal, and an
  // ignored signal stays ignored across exec, so the write fails with an error the program can
  // report, as on a full disk.
  std::vector<std::string> arguments = {"-c",
                                        "trap '' XFSZ; exec /usr/bin/prlimit --fsize=9000 -- "
                                        "\"$0\" \"$@\"",
                                        SGA_LAB_BINARY,
                                        "tune",
                                        "--out",
                                        out.string(),
                                        "--jobs",
                                        "3"};
  arguments.insert(arguments.end(), TUNING.begin(), TUNING.end());
  const ProcessResult full = runProcess("/bin/sh", arguments, temporary_.path());
  EXPECT_EQ(full.exitStatus, 1) << full.err;
  EXPECT_EQ(std::count(full.err.begin(), full.err.end(), '\n'), 1) << full.err;
  EXPECT_NE(full.err.find("journal"), std::string::npos) << full.err;
  // Resumed without the cap, the tuning has to continue from the journal as the failed write left
  // it and still reach the reference files.
  const ProcessResult resumed = tune(out, {"--resume"});
  ASSERT_EQ(resumed.exitStatus, 0) << resumed.err;
  EXPECT_EQ(files(out), reference());
}

TEST_F(TuneProcess, InterruptStopsAfterTheRunsInProgressAndSaysHowToResume) {
  const fs::path out = temporary_.path() / "t";
  std::vector<std::string> arguments = {"tune", "--out", out.string(), "--jobs", "2"};
  arguments.insert(arguments.end(), TUNING.begin(), TUNING.end());
  const fs::path err = temporary_.path() / "err";
  const pid_t pid = startProcess(SGA_LAB_BINARY, arguments, err);
  // readFile gives an empty string for a file that cannot be read, so the loop also covers the
  // time before the journal exists. Waiting for 2000 bytes makes sure that runs are recorded
  // before the interrupt.
  while (readFile(out / "journal.csv").size() < 2000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::kill(pid, SIGINT);
  int status = 0;
  waitpid(pid, &status, 0);
  // The program has to handle the signal and exit by itself; dying from it would fail here. The
  // status 130 is the shell convention of 128 plus the signal number, 2 for SIGINT.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130) << readFile(err);
  EXPECT_NE(readFile(err).find("resume with: "), std::string::npos) << readFile(err);
  EXPECT_NE(readFile(err).find("--resume"), std::string::npos) << readFile(err);
  const ProcessResult resumed = tune(out, {"--resume"});
  ASSERT_EQ(resumed.exitStatus, 0) << resumed.err;
  EXPECT_EQ(files(out), reference());
}

}  // namespace

namespace {

/// The rows of a CSV text after its header, split at commas.
std::vector<std::vector<std::string>> csvRows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::stringstream in(text);
  std::string line;
  // Drops the header. An empty text gives no rows, so callers that take front() need a file with
  // at least one run.
  std::getline(in, line);
  while (std::getline(in, line)) {
    rows.push_back(splitLine(line));
  }
  return rows;
}

/// The run of a journal row as `sga-lab run` options.
std::vector<std::string> runOptions(const std::vector<std::string>& row, const char* evals) {
  // The journal's columns are the configuration, PopSize, Crossover, Pcross, Pmut, Tournament, the
  // seed and the cost. `run` is given the crossover as the number stored there. The evaluation
  // budget is not in the row, so the caller has to pass the one the tuning used.
  return {"--pop",   row[1], "--crossover",  row[2],   "--pcross", row[3],
          "--pmut",  row[4], "--tournament", row[5],   "--seeds",  row[6],
          "--evals", evals,  "--quiet",      "--jobs", "1"};
}

// The ablation that ends a tuning walks from the default to elite 1 on the held-out seeds: its
// ends are the held-out test's runs of the two.
TEST_F(TuneProcess, AblationWalksFromTheDefaultToTheEliteOnTheHeldOutSeeds) {
  const auto tested = csvRows(readFile(reference_->path() / "t" / "test.csv"));
  const auto path = csvRows(readFile(reference_->path() / "t" / "ablation.csv"));
  ASSERT_GE(path.size(), 2u);
  ASSERT_GE(tested.size(), 2u);
  // test.csv starts with elite 1 and ends with the default, while the ablation path runs the other
  // way; the loop below therefore pairs the front of one with the back of the other.
  const std::vector<std::string>& elite = tested.front();
  const std::vector<std::string>& defaults = tested.back();
  ASSERT_EQ(elite[0], "elite 1");
  ASSERT_EQ(defaults[0], "default");
  for (const auto& [row, end] : {std::pair{path.front(), defaults}, {path.back(), elite}}) {
    SCOPED_TRACE(end[0]);
    // step,parameter,PopSize,Crossover,Pcross,Pmut,Tournament,Evals,runs,candidates,mean,...
    EXPECT_EQ(row[2], end[2]);
    // ablation.csv holds the crossover as a number, test.csv as a name.
    EXPECT_EQ(row[3], end[3] == "uniform" ? "0" : "1");
    // Columns 4 to 6 are Pcross, Pmut and Tournament in both files.
    EXPECT_EQ(std::vector<std::string>(row.begin() + 4, row.begin() + 7),
              std::vector<std::string>(end.begin() + 4, end.begin() + 7));
    EXPECT_EQ(row[7], "3000");
    EXPECT_EQ(row[8], "60");
    // The mean is column 10 in ablation.csv and column 8 in test.csv. The tolerance is relative: a
    // mean of 0.02 may differ by 2e-11.
    EXPECT_NEAR(std::stod(row[10]), std::stod(end[8]), 1e-9 * std::stod(end[8]));
  }
  // Without held-out seeds, none, and the output says so.
  const fs::path out = temporary_.path() / "untested";
  const ProcessResult result =
      runProcess(SGA_LAB_BINARY,
                 {"tune", "--out", out.string(), "--max-runs", "180", "--evals", "300",
                  "--test-runs", "0", "--quiet", "--jobs", "2"},
                 temporary_.path());
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_NE(result.out.find("Ablation: none without held-out seeds"), std::string::npos)
      << result.out;
  EXPECT_FALSE(fs::exists(out / "ablation.csv"));
}

TEST_F(TuneProcess, CostsAreThoseOfTheAnalyses) {
  // regret: the optimum as printed minus the final fbest of the same run done by `run`.
  const std::string optimum = "10.9950852579";
  // Makes sure the tuning used this optimum, on which the expected costs below are built.
  ASSERT_NE(readFile(reference_->path() / "t" / "scenario.json").find(optimum), std::string::npos);
  const auto regrets = csvRows(readFile(reference_->path() / "t" / "journal.csv"));
  // Samples rows 0, 37, 74 and so on up to 259, spreading eight runs over the journal instead of
  // taking neighbours from its start.
  for (std::size_t k = 0; k < 8; ++k) {
    const fs::path out = temporary_.path() / ("regret" + std::to_string(k));
    std::vector<std::string> arguments = {"run", "--out", out.string(), "--record", "final"};
    const auto options = runOptions(regrets[k * 37], "3000");
    arguments.insert(arguments.end(), options.begin(), options.end());
    ASSERT_EQ(runProcess(SGA_LAB_BINARY, arguments, temporary_.path()).exitStatus, 0);
    const std::string fbest = csvRows(readFile(out / "final.csv")).front().at(9);
    const double regret = std::stod(optimum) - std::stod(fbest);
    // The tolerance absorbs floating-point rounding and is still below 1e-10, the last decimal of
    // the printed optimum.
    EXPECT_NEAR(std::stod(regrets[k * 37][7]), regret, 1e-11) << fbest;
  }
  // hit: the first evaluation, the initial population's counted, whose best prints as the
  // optimum; 10 (Evals + PopSize) when none does.
  const fs::path hits = temporary_.path() / "hit";
  const ProcessResult tuned = tune(hits, {"--cost", "hit"});
  ASSERT_EQ(tuned.exitStatus, 0) << tuned.err;
  EXPECT_NE(readFile(hits / "scenario.json").find("\"test\": \"t\""), std::string::npos);
  int hit = 0;
  int unhit = 0;
  for (const auto& row : csvRows(readFile(hits / "journal.csv"))) {
    const long long cost = std::stoll(row[7]);
    // The cost of a run that misses the optimum: with PopSize 100 it is 10 * (3000 + 100) = 31000.
    const long long never = 10 * (3000 + std::stoll(row[1]));
    // Checks the first four runs of each kind and skips the rest, as each check runs the program
    // again.
    if ((cost == never ? unhit : hit) >= 4) {
      continue;
    }
    (cost == never ? unhit : hit) += 1;
    // The counters were just raised and neither passes 4, so each pair gives a different name: two
    // hits and one miss give hit12.
    const fs::path out = temporary_.path() / ("hit" + std::to_string(hit + 10 * unhit));
    std::vector<std::string> arguments = {"run", "--out", out.string(), "--record", "improvements"};
    const auto options = runOptions(row, "3000");
    arguments.insert(arguments.end(), options.begin(), options.end());
    ASSERT_EQ(runProcess(SGA_LAB_BINARY, arguments, temporary_.path()).exitStatus, 0);
    long long first = never;
    for (const auto& improvement : csvRows(readFile(out / "runs.csv"))) {
      // Compares the printed text, because a run counts as a hit when its best prints as the
      // optimum. Column 8 leaves out the initial population, so PopSize is added: 500 there with
      // PopSize 100 is a cost of 600.
      if (improvement.at(9) == optimum) {
        first = std::stoll(improvement.at(8)) + std::stoll(row[1]);
        break;
      }
    }
    EXPECT_EQ(cost, first) << "configuration " << row[0] << " seed " << row[6];
  }
  // Both kinds have to occur in the journal, or one of the two cost rules would go unchecked.
  EXPECT_EQ(hit, 4);
  EXPECT_EQ(unhit, 4);
}

/// `sga-lab tune --out OUT` with exactly `options`.
ProcessResult tuneWith(const fs::path& out, std::vector<std::string> options) {
  options.insert(options.begin(), {"tune", "--out", out.string()});
  return runProcess(SGA_LAB_BINARY, options, out.parent_path());
}

/// The runs a tuning's output says it used.
long long runsUsed(const std::string& out) {
  // Takes the number before the first " of " after "Stopped: ": from "Stopped: 5990 of 6000" it
  // reads 5990. Without either phrase the result is -1, which fails any lower bound a test sets.
  const std::size_t of = out.find(" of ", out.find("Stopped: "));
  return of == std::string::npos ? -1 : std::stoll(out.substr(out.rfind(' ', of - 1) + 1));
}

// A space of 10648 configurations whose elites' neighbourhoods run out: their models widen
// again and, where even that draws only repeats, slots take unseen configurations. The
// tuning spends its budget, the same for any --jobs; only a space with no configuration left
// stops it, and then its message says so.
TEST_F(TuneProcess, SmallSpaceSpendsItsBudgetAndOnlyARealExhaustionStopsIt) {
  // The ranges multiply to 11 PopSize * 2 crossovers * 11 Pcross * 11 Pmut * 4 Tournament = 10648
  // configurations.
  const std::vector<std::string> small = {
      "--max-runs",  "6000",   "--evals", "300",          "--pop", "10:20",     "--pcross",
      "0:10",        "--pmut", "0:10",    "--tournament", "1:4",   "--default", "10,uniform,5,5,2",
      "--test-runs", "0",      "--quiet"};
  for (const std::string seed : {"1", "2", "3", "4"}) {
    std::vector<std::string> options = small;
    options.insert(options.end(), {"--seed", seed, "--jobs", "2"});
    const fs::path out = temporary_.path() / ("small" + seed);
    const ProcessResult result = tuneWith(out, options);
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out.find("exhausted"), std::string::npos) << result.out;
    // Asks for 99 percent of the 6000 runs, leaving room for a remainder at the end that is not
    // spent.
    EXPECT_GE(runsUsed(result.out), 5940) << result.out;
    if (seed == "1") {
      // Replaces the value of --jobs, which has to be the last option at this point; --resume is
      // appended only later.
      options.back() = "1";
      const fs::path one = temporary_.path() / "small1-jobs1";
      ASSERT_EQ(tuneWith(one, options).exitStatus, 0);
      EXPECT_EQ(files(one), files(out));
      // Stopped halfway, after restarts: the resume replays them and ends the same.
      const std::string journal = readFile(one / "journal.csv");
      // Cuts just after a line break, so the shortened journal ends with a complete line and the
      // resume does not meet a torn one.
      writeFile(one / "journal.csv", journal.substr(0, journal.find('\n', journal.size() / 2) + 1));
      options.push_back("--resume");
      ASSERT_EQ(tuneWith(one, options).exitStatus, 0);
      EXPECT_EQ(files(one), files(out));
    }
  }
  // 2 PopSize x 2 Pcross x 2 Pmut = 8 configurations: all raced, then the space is exhausted.
  const fs::path tiny = temporary_.path() / "tiny";
  const ProcessResult result =
      tuneWith(tiny, {"--max-runs", "400", "--evals", "300", "--pop", "10:11", "--crossover",
                      "uniform", "--pcross", "0:1", "--pmut", "0:1", "--tournament", "2:2",
                      "--default", "10,uniform,0,0,2", "--test-runs", "0", "--quiet"});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_NE(result.out.find("Stopped: no new configuration could be drawn: the space is exhausted"),
            std::string::npos)
      << result.out;
  // Columns 3 to 7 identify a configuration. Eight distinct ones in exactly eight rows mean that
  // the whole space was drawn and nothing was drawn twice.
  std::set<std::string> drawn;
  for (const auto& row : csvRows(readFile(tiny / "configurations.csv"))) {
    drawn.insert(row[3] + "," + row[4] + "," + row[5] + "," + row[6] + "," + row[7]);
  }
  EXPECT_EQ(drawn.size(), 8u);
  EXPECT_EQ(csvRows(readFile(tiny / "configurations.csv")).size(), 8u);
}

// old-rules holds a tuning of the build before the restarts widened (make-old-rules.sh): this
// build's draws (its model irace's from the first iteration on) part from its journal at line
// 148. Resumed whole, it is refused and left as it
// was; cut before that line, it goes on, and its files are this build's fresh tuning's.
TEST_F(TuneProcess, ResumeOfATuningUnderOtherRulesGoesOnOnlyWhileItsDecisionsAgree) {
  // These have to agree with the scenario stored in the fixture; otherwise the resume would be
  // refused for its options before the journal's decisions came into question.
  const std::vector<std::string> options = {"--max-runs",   "600",
                                            "--evals",      "300",
                                            "--pop",        "10:14",
                                            "--pcross",     "0:10",
                                            "--pmut",       "0:10",
                                            "--tournament", "1:4",
                                            "--default",    "10,uniform,5,5,2",
                                            "--test-runs",  "0",
                                            "--seed",       "1",
                                            "--quiet"};
  const fs::path fixture = fs::path(SGA_FIXTURES) / "tune/old-rules";
  const fs::path whole = temporary_.path() / "whole";
  fs::copy(fixture, whole);
  std::vector<std::string> resume = options;
  resume.push_back("--resume");
  const ProcessResult refused = tuneWith(whole, resume);
  EXPECT_EQ(refused.exitStatus, 2);
  EXPECT_NE(refused.err.find("was begun by a build with other tuning rules, and this build's "
                             "decisions part from its journal at line 148"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
  // Uses snapshot instead of files() so that the manifest is compared too: the refusal may not
  // touch anything in the directory.
  EXPECT_EQ(snapshot(whole), snapshot(fixture));

  const fs::path cut = temporary_.path() / "cut";
  fs::copy(fixture, cut);
  const std::string journal = readFile(fixture / "journal.csv");
  std::size_t end = 0;
  for (int line = 0; line < 147; ++line) {
    end = journal.find('\n', end) + 1;
  }
  writeFile(cut / "journal.csv", journal.substr(0, end));
  const ProcessResult resumed = tuneWith(cut, resume);
  ASSERT_EQ(resumed.exitStatus, 0) << resumed.err;
  const fs::path fresh = temporary_.path() / "fresh";
  ASSERT_EQ(tuneWith(fresh, options).exitStatus, 0);
  EXPECT_EQ(files(cut), files(fresh));
}

}  // namespace
