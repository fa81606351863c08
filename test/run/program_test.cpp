// Whole runs of the sga program as a separate process, as a user starts it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "support/cases.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;

namespace {

// Holds one directory per recorded run, with its arguments in argv, the expected console text in
// stdout and the expected results file under its own name.
const fs::path GOLDEN = fs::path(SGA_FIXTURES) / "golden";
constexpr const char* RESULTS = "sga_func_opt.vys";

// Takes one argument per line, so an argument may contain spaces. A file that cannot be opened
// gives an empty list, and the program would then be started without arguments.
std::vector<std::string> readArguments(const fs::path& file) {
  std::vector<std::string> arguments;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    arguments.push_back(line);
  }
  return arguments;
}

std::vector<std::string> goldenRuns() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(GOLDEN)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified; sorting keeps the order of the tests stable.
  std::sort(names.begin(), names.end());
  return names;
}

class GoldenRun : public testing::TestWithParam<std::string> {};

// The parameter is the name of a golden directory. The program writes its results file into the
// working directory, so a temporary one for each test keeps the runs apart.
TEST_P(GoldenRun, ReproducesStandardOutputAndResultsFileExactly) {
  const fs::path expected = GOLDEN / GetParam();
  TempDir work;
  const ProcessResult result =
      runProcess(SGA_BINARY, readArguments(expected / "argv"), work.path());
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, readFile(expected / "stdout"));
  EXPECT_EQ(readFile(work.path() / RESULTS), readFile(expected / RESULTS));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, GoldenRun, testing::ValuesIn(goldenRuns()),
                         [](const auto& test) {
                           std::string name = test.param;
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so "zero-budget" becomes "zero_budget". Two directories that
                           // differ only in that character would clash.
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

TEST(Program, OverwritesAnEarlierResultsFile) {
  TempDir work;
  // Far longer than the new results, so bytes left over from the old file would show in the
  // comparison.
  writeFile(work.path() / RESULTS, std::string(100000, 'x'));
  // These arguments have to match the ones recorded for the zero-budget run, whose results file
  // serves as the expected content.
  const ProcessResult result =
      runProcess(SGA_BINARY, {"20", "0", "0", "75", "5", "2", "3"}, work.path());
  ASSERT_EQ(result.exitStatus, 0);
  EXPECT_EQ(readFile(work.path() / RESULTS), readFile(GOLDEN / "zero-budget" / RESULTS));
}

struct Refusal {
  const char* name;
  std::vector<std::string> arguments;
  int exitStatus;
  const char* message;  // must appear in the one-line message on standard error

  // Lets GoogleTest print the case by name instead of as raw bytes.
  friend std::ostream& operator<<(std::ostream& out, const Refusal& refusal) {
    return out << refusal.name;
  }
};

class RefusedRun : public testing::TestWithParam<Refusal> {};

// The refusal has to come before the results file is opened for writing, since that would empty
// it; the earlier content placed there shows whether it did.
TEST_P(RefusedRun, EndsWithAClearMessageAndLeavesTheResultsFileAlone) {
  const Refusal& refusal = GetParam();
  TempDir work;
  const std::string earlier = "earlier results\n";
  writeFile(work.path() / RESULTS, earlier);

  const ProcessResult result = runProcess(SGA_BINARY, refusal.arguments, work.path());

  EXPECT_EQ(result.exitStatus, refusal.exitStatus);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find(refusal.message), std::string::npos) << result.err;
  // With position 0, rfind can match only at the start, so this checks the prefix.
  EXPECT_EQ(result.err.rfind("sga: ", 0), 0u) << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  EXPECT_EQ(readFile(work.path() / RESULTS), earlier);
}

// Status 2 goes with refused parameter values, status 1 with a population that is valid as a
// number but needs too much memory. The text "many" reads as 0 and so fails like a population of
// zero; a tournament of 200 is above the limit of 9 for two individuals.
INSTANTIATE_TEST_SUITE_P(
    Faults, RefusedRun,
    testing::Values(
        Refusal{"population_zero", {"0", "100", "0", "75", "5", "3", "1"}, 2, "PopSize"},
        Refusal{"population_one", {"1", "100", "0", "75", "5", "3", "1"}, 2, "PopSize"},
        Refusal{"population_negative", {"-7", "100", "0", "75", "5", "3", "1"}, 2, "PopSize"},
        Refusal{"population_text", {"many", "100", "0", "75", "5", "3", "1"}, 2, "PopSize"},
        Refusal{
            "tournament_far_too_large", {"2", "100", "0", "75", "5", "200", "1"}, 2, "Tournament"},
        Refusal{"tournament_near_int_max",
                {"100", "100", "0", "75", "5", "2147483647", "1"},
                2,
                "Tournament"},
        Refusal{"population_beyond_memory",
                {"2147483647", "100", "0", "75", "5", "3", "1"},
                1,
                "memory"}),
    CaseName{});

struct OutputFailure {
  const char* name;
  const char* resultsFile;     ///< what stands at the results file's place: "dir", a link, or ""
  const char* standardOutput;  ///< where standard output goes, or "" to capture it
  std::vector<const char*> message;  ///< parts of the message on standard error

  friend std::ostream& operator<<(std::ostream& out, const OutputFailure& failure) {
    return out << failure.name;
  }
};

class FailedOutput : public testing::TestWithParam<OutputFailure> {};

TEST_P(FailedOutput, IsReportedWithTheSystemsReasonAndNeverAsSuccess) {
  const OutputFailure& failure = GetParam();
  TempDir work;
  const std::string placed = failure.resultsFile;
  if (placed == "dir") {
    fs::create_directory(work.path() / RESULTS);
  } else if (!placed.empty()) {
    // The program opens its usual file name and reaches the device behind the link, so the open
    // succeeds and the writes fail.
    fs::create_symlink(placed, work.path() / RESULTS);
  }
  const ProcessResult result = runProcess(SGA_BINARY, {"100", "10000", "0", "75", "5", "3", "1"},
                                          work.path(), failure.standardOutput);
  EXPECT_EQ(result.exitStatus, 1);
  for (const char* part : failure.message) {
    EXPECT_NE(result.err.find(part), std::string::npos) << result.err;
  }
  // A full disk may show only when the results file is flushed or closed, so the closing message
  // has to wait for that.
  EXPECT_EQ(result.out.find("Finished"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FailedOutput,
    testing::Values(
        OutputFailure{"results_file_is_a_directory", "dir", "", {RESULTS, "Is a directory"}},
        OutputFailure{
            "results_file_on_a_full_disk", "/dev/full", "", {RESULTS, "No space left on device"}},
        OutputFailure{"standard_output_on_a_full_disk",
                      "",
                      "/dev/full",
                      {"standard output", "No space left on device"}}),
    CaseName{});

struct ClosedStreams {
  const char* name;
  std::vector<int> closed;  ///< standard descriptors closed when the program starts
  const char* message;      ///< expected on standard error, or "" when it is closed too

  friend std::ostream& operator<<(std::ostream& out, const ClosedStreams& streams) {
    return out << streams.name;
  }
};

class ClosedOutput : public testing::TestWithParam<ClosedStreams> {};

// Long enough that progress lines are written while the results file is still open.
const std::vector<std::string> LONG_RUN = {"10", "100000", "0", "75", "5", "3", "1"};

// A newly opened file gets the lowest free descriptor, so with standard output closed the results
// file could become descriptor 1 and receive the progress lines. The same run with its streams
// open supplies the reference. The same seed gives the same records, so the shorter results must
// be a prefix of it, and a stray progress line would break the match.
TEST_P(ClosedOutput, FailsAndKeepsProgressLinesOutOfTheResultsFile) {
  const ClosedStreams& streams = GetParam();
  TempDir reference;
  ASSERT_EQ(runProcess(SGA_BINARY, LONG_RUN, reference.path()).exitStatus, 0);

  TempDir work;
  const ProcessResult result =
      runProcessWithClosed(SGA_BINARY, LONG_RUN, work.path(), streams.closed);

  EXPECT_EQ(result.exitStatus, 1);
  // The run stops at the first failed write; what it wrote until then are records only.
  const std::string results = readFile(work.path() / RESULTS);
  EXPECT_TRUE(readFile(reference.path() / RESULTS).starts_with(results))
      << "results file begins: " << results.substr(0, 200);
  // With standard error closed too, no message can arrive and the exit status is what tells of the
  // failure.
  if (*streams.message == '\0') {
    EXPECT_EQ(result.err, "");
  } else {
    EXPECT_EQ(result.err.rfind("sga: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(streams.message), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ClosedOutput,
    testing::Values(ClosedStreams{"standard_output",
                                  {STDOUT_FILENO},
                                  "cannot write standard output: Bad file descriptor"},
                    ClosedStreams{"standard_output_and_error", {STDOUT_FILENO, STDERR_FILENO}, ""}),
    CaseName{});

}  // namespace
