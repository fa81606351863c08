// runLab, the whole of sga-lab's main: the exact exit status of each kind of outcome.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "lab/cli/commands.hpp"
#include "support/cases.hpp"
#include "support/process.hpp"

using namespace sga::lab;

namespace fs = std::filesystem;

namespace {

// One row of the table below: a command line, the status it must end with and a part of its error
// message.
struct ExitCase {
  const char* name;
  std::vector<std::string> arguments;  ///< after "sga-lab"; "DIR" is replaced by a directory
  int status;
  const char* message;  ///< must appear on standard error, after "sga-lab: "; "" for none

  // GoogleTest prints a parameter through this operator, so a failing case is shown by its name.
  friend std::ostream& operator<<(std::ostream& out, const ExitCase& exitCase) {
    return out << exitCase.name;
  }
};

class ExitStatus : public testing::TestWithParam<ExitCase> {};

TEST_P(ExitStatus, IsTheOneItsOutcomeNames) {
  const ExitCase& exitCase = GetParam();
  TempDir work;
  // The command works on a copy, so whatever it writes there stays out of the fixtures.
  fs::copy(fs::path(SGA_FIXTURES) / "analysis" / "two-configs", work.path() / "two-configs");
  fs::create_directory(work.path() / "empty");
  std::vector<std::string> arguments{"sga-lab"};
  for (std::string argument : exitCase.arguments) {
    // Only a leading DIR is replaced: DIR/none becomes the path of none inside the work directory.
    // The loop variable is a copy, which leaves the shared parameter unchanged.
    if (argument.rfind("DIR", 0) == 0) {
      argument.replace(0, 3, work.path().string());
    }
    arguments.push_back(argument);
  }
  // The pointers refer to the strings in arguments, so they are collected only after that vector
  // is complete; adding to it later could move the strings and leave the pointers dangling.
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) {
    argv.push_back(argument.c_str());
  }
  std::ostringstream out;
  std::ostringstream err;
  const int status = runLab(static_cast<int>(argv.size()), argv.data(), out, err);
  EXPECT_EQ(status, exitCase.status) << err.str();
  // An empty message demands that nothing at all was written to standard error, not merely that no
  // text is checked.
  if (*exitCase.message == '\0') {
    EXPECT_EQ(err.str(), "");
  } else {
    EXPECT_EQ(err.str().rfind("sga-lab: ", 0), 0u) << err.str();
    EXPECT_NE(err.str().find(exitCase.message), std::string::npos) << err.str();
  }
}

// Command lines that cannot be accepted, such as an unknown subcommand or a population of 1,
// expect EXIT_INVALID. Well-formed ones whose directory is missing or holds no results expect
// EXIT_FAILED.
INSTANTIATE_TEST_SUITE_P(
    Values, ExitStatus,
    testing::Values(ExitCase{"compare_done", {"compare", "DIR/two-configs"}, EXIT_DONE, ""},
                    ExitCase{"help", {"summary", "--help"}, EXIT_DONE, ""},
                    ExitCase{"no_subcommand", {}, EXIT_INVALID, "subcommand"},
                    ExitCase{"unknown_subcommand", {"frobnicate"}, EXIT_INVALID, "subcommand"},
                    ExitCase{"missing_directory", {"summary", "DIR/none"}, EXIT_FAILED, "none"},
                    ExitCase{"refused_value",
                             {"run", "--quiet", "--out", "DIR/out", "--pop", "1"},
                             EXIT_INVALID,
                             "PopSize must be between 2"},
                    ExitCase{"unknown_baseline",
                             {"compare", "DIR/two-configs", "--baseline", "9"},
                             EXIT_INVALID,
                             "--baseline"},
                    ExitCase{"no_results", {"summary", "DIR/empty"}, EXIT_FAILED, "cannot read"}),
    CaseName{});

}  // namespace
