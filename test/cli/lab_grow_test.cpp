// sga-lab growing a study: run --extend and merge of different grids give the files of a new
// run of the grown grid, keeping the runs already done, and refuse what would change them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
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
using Json = nlohmann::json;
using Arguments = std::vector<std::string>;

namespace {

// Takes the first list by value, so shared constants such as SMALL and TINY stay as they are. The
// options of the second list follow those of the first.
Arguments joined(Arguments first, const Arguments& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

/// `sga-lab run --out OUT` with `options`.
Arguments runOf(const fs::path& out, const Arguments& options) {
  return joined({"run", "--out", out.string()}, options);
}

/// Runs `options` into `out` and stops the test unless it succeeds.
void runInto(const fs::path& out, const Arguments& options) {
  // The command starts in the parent of the output directory. The result of a failed run goes into
  // the message through its stderr, which is why the process result is kept whole.
  const ProcessResult result = lab(joined(runOf(out, options), {"--quiet"}), out.parent_path());
  ASSERT_EQ(result.exitStatus, 0) << result.err;
}

// Counts with getline, so a last line without a newline counts too: "a\nb" and "a\nb\n" both give
// 2, and empty text gives 0.
std::size_t lineCount(const std::string& text) {
  std::size_t count = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    ++count;
  }
  return count;
}

// Json::parse throws on text that is not valid JSON, which gtest reports as a failure of the
// calling test.
Json manifestOf(const fs::path& directory) {
  return Json::parse(readFile(directory / "manifest.json"));
}

/// Every result file of `expected` is in `actual` with the same bytes; no parts are left.
void expectSameFiles(const fs::path& expected, const fs::path& actual) {
  std::size_t compared = 0;
  // Which of these files a study has depends on how it was recorded, so each must be present in
  // both directories or absent from both.
  for (const char* file : {"runs.csv", "runs.csv.gz", "final.csv"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(fs::exists(expected / file), fs::exists(actual / file));
    if (fs::exists(expected / file)) {
      const std::string content = readFile(expected / file);
      EXPECT_FALSE(content.empty());
      // Compared inside EXPECT_TRUE so that a mismatch prints the directory and not two whole
      // result files.
      EXPECT_TRUE(content == readFile(actual / file)) << actual;
      ++compared;
    }
  }
  // Two directories that both lack all three files would pass the loop; this makes sure that
  // something was compared.
  EXPECT_GE(compared, 1u);
  EXPECT_FALSE(fs::exists(actual / "parts"));
  // The grids are compared with their fingerprints. The rest of the manifests is left out, since
  // the history of a grown or merged study differs from that of a new run.
  Json grid = manifestOf(actual).at("grid");
  EXPECT_EQ(grid, manifestOf(expected).at("grid"));
}

/// A study, the lists its growth gives, and the lists of a new run of the grown grid.
struct GrowthCase {
  const char* name;
  Arguments study;   ///< the grid and recording of the study as first run
  Arguments extend;  ///< given with --extend
  Arguments grown;   ///< the grown grid, recorded alike, as a new run is given it

  // gtest prints a parameter through this operator, so a failure shows the case's name rather than
  // its bytes.
  friend std::ostream& operator<<(std::ostream& out, const GrowthCase& c) { return out << c.name; }
};

class Grown : public testing::TestWithParam<GrowthCase> {};

// Runs the study, grows it in place, then runs the grown grid into a second directory and compares
// the two. Afterwards it repeats the growth to show that a second time adds nothing.
TEST_P(Grown, StudyKeepsItsRunsAndEqualsANewRunOfTheGrownGrid) {
  const GrowthCase& c = GetParam();
  TempDir work;
  const fs::path& w = work.path();
  runInto(w / "study", c.study);
  // One line is the header and the others are one per run. SMALL gives 2 x 3 x 2 x 4 = 48 runs, so
  // 49 lines and done = 48.
  const std::size_t done = lineCount(readFile(w / "study" / "final.csv")) - 1;
  // Read before the growth, because --extend rewrites this manifest in the same directory.
  const Json before = manifestOf(w / "study");

  // Run without --quiet, since the checks below read the progress heading from stderr.
  const ProcessResult grew = lab(joined(runOf(w / "study", c.extend), {"--extend"}), w);
  ASSERT_EQ(grew.exitStatus, 0) << grew.err;
  // Only the new runs ran: the progress heading counts the kept ones as done before.
  EXPECT_NE(grew.out.find(std::to_string(done) + " of its runs kept"), std::string::npos)
      << grew.out;
  EXPECT_NE(grew.err.find(", " + std::to_string(done) + " done before"), std::string::npos)
      << grew.err;

  runInto(w / "new", c.grown);
  expectSameFiles(w / "new", w / "study");
  const Json after = manifestOf(w / "study");
  // One growth leaves one history entry, which describes the study as it was before.
  ASSERT_EQ(after.at("history").size(), 1u);
  const Json& earlier = after.at("history").at(0);
  Json earlierGrid = before.at("grid");
  // The history entry keeps the earlier grid without its fingerprint, so the fingerprint is taken
  // out of the copy before the comparison.
  earlierGrid.erase("fingerprint");
  EXPECT_EQ(earlier.at("grid"), earlierGrid);
  EXPECT_EQ(earlier.at("runs"), done);
  EXPECT_EQ(earlier.at("command"), before.at("command"));
  EXPECT_EQ(after.at("record"), before.at("record"));

  // Growing by nothing new changes nothing.
  const std::map<std::string, std::string> files = snapshot(w / "study");
  // The same lists are now part of the grid, so their union with it is the grid itself and no run
  // is missing.
  const ProcessResult again = lab(joined(runOf(w / "study", c.extend), {"--extend"}), w);
  ASSERT_EQ(again.exitStatus, 0) << again.err;
  EXPECT_NE(again.out.find("already holds this grid"), std::string::npos) << again.out;
  const std::map<std::string, std::string> unchanged = snapshot(w / "study");
  for (const auto& [name, content] : files) {
    // The manifest is exempt from the byte comparison; the results and the other files are not.
    // For a file that has vanished, at() throws and the test fails as well.
    if (name != "manifest.json") {
      EXPECT_TRUE(unchanged.at(name) == content) << name;
    }
  }
}

// A range is first:last:step, so 1:601:300 is Evals 1, 301 and 601. With two PopSize values, two
// crossovers and four seeds this is 48 runs.
const Arguments SMALL = {"--pop",       "2,9", "--evals", "1:601:300",
                         "--crossover", "0,1", "--seeds", "1:4"};

// The extend list holds just what is added, and recording options left out of it are taken from
// the study. The grown list spells out the union: in the first case 3 x 3 x 2 x 6 = 108 runs, 48
// of them kept. Added seeds may overlap: 1:4 with 3:7 gives 1:7. A parameter the study did not
// name counts with its default, so adding tournament 1 gives 1,3 and adding pmut 9 gives 5,9.
INSTANTIATE_TEST_SUITE_P(
    Cases, Grown,
    testing::Values(
        GrowthCase{
            "seeds_and_a_last_level",
            SMALL,
            {"--seeds", "1:6", "--pop", "40"},
            {"--pop", "2,9,40", "--evals", "1:601:300", "--crossover", "0,1", "--seeds", "1:6"}},
        // The new Evals level comes between the others: every later configuration's id moves.
        GrowthCase{"a_level_between_others_with_full_improvements",
                   joined(SMALL, {"--record", "improvements", "--stats", "full"}),
                   {"--evals", "150", "--seeds", "3:7"},
                   {"--pop", "2,9", "--evals", "1,150,301,601", "--crossover", "0,1", "--seeds",
                    "1:7", "--record", "improvements", "--stats", "full"}},
        GrowthCase{"a_first_level_compressed_log",
                   joined(SMALL, {"--record", "log", "--compress"}),
                   {"--tournament", "1"},
                   {"--pop", "2,9", "--evals", "1:601:300", "--crossover", "0,1", "--seeds", "1:4",
                    "--tournament", "1,3", "--record", "log", "--compress"}},
        GrowthCase{"seeds_with_gene_counts_compressed",
                   joined(SMALL, {"--stats", "genes", "--compress"}),
                   {"--seeds", "1:6"},
                   {"--pop", "2,9", "--evals", "1:601:300", "--crossover", "0,1", "--seeds", "1:6",
                    "--stats", "genes", "--compress"}},
        GrowthCase{"seeds_given_out_of_order_final_only",
                   joined(SMALL, {"--record", "final"}),
                   {"--seeds", "9,8"},
                   {"--pop", "2,9", "--evals", "1:601:300", "--crossover", "0,1", "--seeds",
                    "1:4,8,9", "--record", "final"}},
        // A list not given keeps its order, even one that is not ascending.
        GrowthCase{"lists_not_given_keep_their_order",
                   {"--pop", "9,2", "--crossover", "two-point,uniform", "--evals", "301", "--seeds",
                    "1:3"},
                   {"--seeds", "1:5", "--pmut", "9"},
                   {"--pop", "9,2", "--crossover", "1,0", "--evals", "301", "--pmut", "5,9",
                    "--seeds", "1:5"}}),
    CaseName{});

/// Waits until `out` holds a part file a worker wrote (of level 0) or the process has ended;
/// then interrupts it and returns its exit status.
int interruptOnceAPartIsWritten(pid_t pid, const fs::path& out) {
  int status = 0;
  while (true) {
    // The parts directory may not exist yet. With an error code the iterator is then empty instead
    // of throwing, and the loop tries again.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(out / "parts", error)) {
      const std::string name = entry.path().filename().string();
      // The middle field of a part name is its level: 000001-0-00000000.csv is part 1 of level 0.
      // The extension check passes over temporaries that end otherwise.
      if (entry.path().extension() == ".csv" && name.find("-0-") != std::string::npos) {
        kill(pid, SIGINT);
        // Blocks until the process has finished its handling of the signal, so the caller finds
        // the directory at rest.
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
    }
    // A process that ended by itself is reaped here and must not be signalled afterwards, as its
    // id may be used again. Its own exit status goes back, which callers tell apart from 130.
    if (waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // A short pause, so that polling takes little time from the workers while still catching an
    // early part.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// One configuration with 300 seeds, each run long enough that the study can be interrupted or
// killed while it works.
const Arguments LONG = {"--evals", "100000", "--seeds", "1:300", "--jobs", "2", "--quiet"};

// Grows a study that has no assembled results yet, first by seeds and then by a level, so the
// second growth works on the outcome of the first.
TEST(Growth, InterruptedStudyGrowsWithTheRunsItFinishedAndAgainInASecondStep) {
  TempDir work;
  const fs::path& w = work.path();
  const fs::path study = w / "study";
  // 130 is 128 + SIGINT (2), the customary status of an interrupted command. Any other status
  // means that the interruption did not take place as planned.
  ASSERT_EQ(interruptOnceAPartIsWritten(startProcess(SGA_LAB_BINARY, runOf(study, LONG), w / "err"),
                                        study),
            130)
      << "the run ended before it was interrupted";
  // Without final.csv the results are not assembled, so the growth below has to start from the
  // parts.
  ASSERT_FALSE(fs::exists(study / "final.csv"));

  // This growth also has to run those of the first 300 seeds that the interruption left undone.
  const ProcessResult seeds =
      lab(runOf(study, {"--extend", "--seeds", "1:320", "--jobs", "2", "--quiet"}), w);
  ASSERT_EQ(seeds.exitStatus, 0) << seeds.err;
  EXPECT_NE(seeds.out.find("--seeds 1:300 to 1:320"), std::string::npos) << seeds.out;
  const ProcessResult level =
      lab(runOf(study, {"--extend", "--pmut", "7", "--jobs", "2", "--quiet"}), w);
  ASSERT_EQ(level.exitStatus, 0) << level.err;
  // One configuration times 320 seeds were complete after the first step, and all of them are
  // kept.
  EXPECT_NE(level.out.find("320 of its runs kept"), std::string::npos) << level.out;

  // Mutation 5 is the default the study ran with, so the grown grid is 5,7 and has 2 x 320 = 640
  // runs.
  runInto(w / "new", {"--evals", "100000", "--seeds", "1:320", "--pmut", "5,7"});
  expectSameFiles(w / "new", study);
  EXPECT_EQ(manifestOf(study).at("history").size(), 2u);
}

// Kills a growth without warning at a moment the test does not control, then repeats the very same
// command and expects the files of a new run.
TEST(Growth, KilledWhileTheStudyGrowsTheSameCommandCompletesIt) {
  TempDir work;
  const fs::path& w = work.path();
  const fs::path study = w / "study";
  runInto(study, LONG);
  const Arguments grow = runOf(study, {"--extend", "--pmut", "7", "--jobs", "2", "--quiet"});
  // Killed once its kept runs are being copied, before or after the grown manifest is written.
  const pid_t pid = startProcess(SGA_LAB_BINARY, grow, w / "err");
  int status = 0;
  bool growing = false;
  // Polls without a pause, since the grown- directory may exist for a short time. waitpid gives 0
  // while the process runs, and its id once it has ended, which stops the loop.
  while (!growing && waitpid(pid, &status, WNOHANG) == 0) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(study, error)) {
      // rfind with position 0 tests for a prefix. The flag stays set once such an entry has been
      // seen.
      growing = growing || entry.path().filename().string().rfind("grown-", 0) == 0;
    }
  }
  // If the process ended first it is already reaped, and the test stops here before it would
  // signal that id.
  ASSERT_TRUE(growing) << "the study grew before it could be killed";
  // SIGKILL cannot be caught, so the command has no chance to tidy up or to finish a write.
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  // The arguments still say --extend, so the command has to work whether the manifest is the
  // earlier one or already the grown one.
  const ProcessResult again = lab(grow, w);
  ASSERT_EQ(again.exitStatus, 0) << again.err;
  runInto(w / "new", {"--evals", "100000", "--seeds", "1:300", "--pmut", "5,7"});
  expectSameFiles(w / "new", study);
  for (const auto& entry : fs::directory_iterator(study)) {
    EXPECT_NE(entry.path().filename().string().rfind("grown-", 0), 0u) << entry.path();
  }
}

// Builds by hand a state too brief to catch by timing: it interrupts a growth later on, then moves
// and restores files until the directory looks as it did at the earlier moment.
TEST(Growth, CutShortOnceItsManifestIsWrittenTheStudyHoldsTheKeptRunsAndResumeFinishesIt) {
  TempDir work;
  const fs::path& w = work.path();
  const fs::path study = w / "study";
  runInto(study, LONG);
  // The growth replaces the study's results, so a copy is kept to put the earlier files back.
  fs::copy(study, w / "before", fs::copy_options::recursive);
  const Arguments grow = runOf(study, {"--extend", "--seeds", "1:600", "--jobs", "2", "--quiet"});
  ASSERT_EQ(interruptOnceAPartIsWritten(startProcess(SGA_LAB_BINARY, grow, w / "err"), study), 130)
      << "the runs of the grown grid ended before they were interrupted";
  // The moment after the grown manifest is written: the parts wait in grown-FINGERPRINT, and
  // the files of the earlier grid are still in place.
  const std::string fingerprint = manifestOf(study).at("grid").at("fingerprint");
  const fs::path waiting = study / ("grown-" + fingerprint);
  fs::create_directory(waiting);
  // The parts now hold the 300 kept runs and those finished before the interruption. Moving them
  // makes room for a parts directory of the earlier grid.
  fs::rename(study / "parts", waiting / "parts");
  fs::create_directory(study / "parts");
  for (const char* file : {"runs.csv", "final.csv"}) {
    fs::copy_file(w / "before" / file, study / file);
  }
  // A leftover part of the earlier grid, which must not be mixed with the parts that wait.
  fs::copy_file(w / "before" / "runs.csv", study / "parts" / "000001-0-00000000.csv");

  const ProcessResult status = lab({"status", study.string()}, w);
  EXPECT_EQ(status.exitStatus, 3) << status.err;
  // The count follows the first ": " of the output, and stoul stops at the blank after the digits.
  const std::size_t done = std::stoul(status.out.substr(status.out.find(": ") + 2));
  // At least the 300 kept runs count as done, and fewer than 600 because the growth was
  // interrupted.
  EXPECT_GE(done, 300u) << status.out;
  EXPECT_LT(done, 600u) << status.out;
  EXPECT_NE(status.out.find(" of 600 runs done, partial"), std::string::npos) << status.out;

  // No grid is given, so --resume has to take it from the grown manifest.
  const ProcessResult resumed = lab(runOf(study, {"--resume", "--quiet"}), w);
  ASSERT_EQ(resumed.exitStatus, 0) << resumed.err;
  runInto(w / "new", {"--evals", "100000", "--seeds", "1:600"});
  expectSameFiles(w / "new", study);
  EXPECT_FALSE(fs::exists(waiting));
}

/// A growth that is refused, and what the refusal says.
struct RefusalCase {
  const char* name;
  Arguments study;  ///< the study's options; none: the directory is empty
  Arguments extend;
  const char* message;

  friend std::ostream& operator<<(std::ostream& out, const RefusalCase& c) { return out << c.name; }
};

class Refused : public testing::TestWithParam<RefusalCase> {};

// Takes a snapshot before the growth and compares it whole afterwards, so a file added, removed or
// changed by the refused command fails the test.
TEST_P(Refused, NamesWhatWouldChangeAndLeavesTheStudyAsItWas) {
  const RefusalCase& c = GetParam();
  TempDir work;
  const fs::path study = work.path() / "study";
  if (c.study.empty()) {
    fs::create_directory(study);
  } else {
    runInto(study, c.study);
  }
  const std::map<std::string, std::string> files = snapshot(study);
  const ProcessResult result =
      lab(joined(runOf(study, c.extend), {"--extend", "--quiet"}), work.path());
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_EQ(result.err.rfind("sga-lab: ", 0), 0u) << result.err;
  // A refusal is exactly one line on stderr, opened by the program's name and ended by one
  // newline.
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  EXPECT_EQ(snapshot(study), files);
}

const Arguments TINY = {"--pop", "4", "--evals", "20", "--seeds", "1:2"};

// Each case differs from its study in one respect, so the message can have one cause; the
// compression in the full-stats case is given on both sides. In the last case 900000 seeds x 6
// mutation values are 5400000 runs, below the limit, but two PopSize values make them 10800000.
INSTANTIATE_TEST_SUITE_P(
    Cases, Refused,
    testing::Values(
        RefusalCase{"another_record_mode",
                    TINY,
                    {"--seeds", "1:3", "--record", "log"},
                    "--record is generations there, log here"},
        RefusalCase{"full_stats_and_compression",
                    joined(TINY, {"--compress"}),
                    {"--stats", "full", "--compress"},
                    "--stats is default there, full here"},
        RefusalCase{"gene_counts_on_full_stats",
                    joined(TINY, {"--stats", "full"}),
                    {"--stats", "genes"},
                    "--stats is full there, genes here"},
        RefusalCase{"compression_left_out",
                    joined(TINY, {"--record", "improvements"}),
                    {"--compress"},
                    "--compress is not given there, given here"},
        RefusalCase{"a_shard_directory",
                    joined(TINY, {"--shard", "2/2"}),
                    {"--seeds", "1:3"},
                    "holds shard 2/2"},
        RefusalCase{"a_shard_given", TINY, {"--shard", "1/2"}, "--shard cannot go with --extend"},
        RefusalCase{"no_study", {}, {"--seeds", "1:3"}, "holds no study to extend"},
        RefusalCase{
            "a_configuration_sga_refuses", TINY, {"--pop", "1"}, "PopSize must be between 2"},
        // Each list given is small enough; grown by the two PopSize values the grid is not.
        RefusalCase{"too_many_runs",
                    {"--pop", "4,6", "--evals", "20", "--seeds", "1:2"},
                    {"--seeds", "1:900000", "--pmut", "1:6"},
                    "the grown grid has more than 10000000 runs"}),
    CaseName{});

// Merges two studies of 48 runs that share the 24 runs of PopSize 9. The union has 3 x 3 x 2 x 4 =
// 72 runs, not 96.
TEST(Growth, MergeOfDifferentGridsKeepsASharedConfigurationOnceUnderItsUnionId) {
  TempDir work;
  const fs::path& w = work.path();
  const Arguments common = {"--evals", "1:601:300", "--crossover", "0,1", "--seeds", "1:4"};
  runInto(w / "a", joined({"--pop", "2,9"}, common));
  runInto(w / "b", joined({"--pop", "40,9"}, common));  // shares PopSize 9 with a
  runInto(w / "union", joined({"--pop", "2,9,40"}, common));
  // Both orders of the inputs must give the same files. PopSize 40 stands before 9 in b, so the
  // union cannot simply append one list to the other.
  for (const auto& [first, second] : {std::pair{"a", "b"}, std::pair{"b", "a"}}) {
    SCOPED_TRACE(first);
    const fs::path out = w / (std::string("merged-") + first);
    const ProcessResult merged =
        lab({"merge", (w / first).string(), (w / second).string(), "--out", out.string()}, w);
    ASSERT_EQ(merged.exitStatus, 0) << merged.err;
    expectSameFiles(w / "union", out);
    // One history entry for each merged directory.
    EXPECT_EQ(manifestOf(out).at("history").size(), 2u);
  }

  // A union grid whose runs none of the directories holds is refused, naming the first.
  runInto(w / "c", {"--pop", "40", "--evals", "1", "--seeds", "5"});
  // The union has 90 runs, of which a holds 48 and c holds 1, so the message must say that 41 of
  // 90 are in none.
  const ProcessResult lacking =
      lab({"merge", (w / "a").string(), (w / "c").string(), "--out", (w / "x").string()}, w);
  EXPECT_EQ(lacking.exitStatus, 2);
  // The union: PopSize 2, 9, 40 x Evals 1, 301, 601 x Crossover 0, 1 x seeds 1:5.
  EXPECT_NE(lacking.err.find(std::to_string(3 * 3 * 2 * 5 - 2 * 3 * 2 * 4 - 1) + " of " +
                             std::to_string(3 * 3 * 2 * 5) + " runs are in none"),
            std::string::npos)
      << lacking.err;
  // The refusal also points to --extend, which can run what a merge cannot supply.
  EXPECT_NE(lacking.err.find("--extend"), std::string::npos) << lacking.err;
  EXPECT_FALSE(fs::exists(w / "x"));
}

}  // namespace
