// The analysis subcommands as a user starts them: files crafted to run commands, output that
// cannot be written (standard output full or closed, a disk that fills up), and nothing ever
// reported done that was not.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/cases.hpp"
#include "support/gnuplot.hpp"
#include "support/lab_files.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;

namespace {

const std::string HEADER =
    "config,PopSize,Evals,Crossover,Pcross,Pmut,Tournament,Seed,evaluations,fbest,favg,x\n";

/// Runs sga-lab with `arguments` through the /bin/sh `script`, in which "$0" "$@" stand for
/// the command, so that the script can set up its standard output and limits.
ProcessResult labThroughShell(const std::string& script, const std::vector<std::string>& arguments,
                              const fs::path& directory) {
  std::vector<std::string> shell = {"-c", script, SGA_LAB_BINARY};
  shell.insert(shell.end(), arguments.begin(), arguments.end());
  return runProcess("/bin/sh", shell, directory);
}

/// Files whose names contain "PWNED" anywhere under `dir`.
std::vector<std::string> pwned(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.path().filename().string().find("PWNED") != std::string::npos) {
      found.push_back(entry.path().string());
    }
  }
  return found;
}

TEST(CraftedFiles, RunNoCommandAndAreRefusedNamingFileAndLine) {
  REQUIRE_GNUPLOT();
  // A configuration id is pasted into the gnuplot script as a title; each of these would run
  // `touch PWNED` there (command substitution, or a string ended early), and again when the
  // user runs `gnuplot plots.gp`.
  struct Case {
    std::string name;
    std::string id;  ///< as written in the CSV files
  };
  const Case cases[] = {
      {"backquotes", "`touch PWNED`"},
      {"backquotes in quotes", "\"`touch PWNED` 1\""},
      {"double quote ends the string", "\"0\"\" . system(\"\"touch PWNED\"\") . \"\"\""},
      {"single quote ends the string", "0' . system('touch PWNED') . '"},
      {"macro", "@PWNED"},
      {"shell substitution", "$(touch PWNED)"},
      {"line break", "\"0\n`touch PWNED`\""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path data = copyFixture(dir.path(), "two-configs");
    // Configuration 0 alone, so that its id names it in every picture.
    for (const char* file : {"final.csv", "runs.csv"}) {
      std::string text = readFile(data / file);
      std::string crafted;
      for (const std::string& line : lines(text)) {
        crafted += line.rfind("0,", 0) == 0   ? c.id + line.substr(1) + "\n"
                   : line.rfind("1,", 0) == 0 ? ""
                                              : line + "\n";
      }
      writeFile(data / file, crafted);
    }
    for (const char* command : {"plot", "summary", "compare"}) {
      const ProcessResult result = runProcess(SGA_LAB_BINARY, {command, data.string()}, dir.path());
      EXPECT_EQ(result.exitStatus, 1) << c.name << ' ' << command << ": " << result.err;
      EXPECT_EQ(lines(result.err).size(), 1U) << c.name << ' ' << command << ": " << result.err;
      EXPECT_NE(result.err.find("final.csv:2: "), std::string::npos)
          << c.name << ' ' << command << ": " << result.err;
    }
    EXPECT_EQ(pwned(dir.path()), std::vector<std::string>{}) << c.name;
    EXPECT_FALSE(fs::exists(data / "plots.gp")) << c.name;
  }

  // A script written by plot runs nothing when the user runs it again: it holds text only in
  // single-quoted strings (joined to "\n" or "'" pieces) and no backquotes or macros.
  TempDir dir;
  const fs::path data = copyFixture(dir.path(), "two-configs");
  ASSERT_EQ(runProcess(SGA_LAB_BINARY, {"plot", data.string()}, dir.path()).exitStatus, 0);
  std::string script = readFile(data / "plots.gp");
  for (const std::string joint : {"\"\\n\"", "\"'\""}) {
    for (std::size_t at; (at = script.find(joint)) != std::string::npos;) {
      script.erase(at, joint.size());
    }
  }
  const std::size_t unquoted = script.find_first_of("\"`@");
  EXPECT_EQ(unquoted, std::string::npos) << script.substr(unquoted < 40 ? 0 : unquoted - 40, 80);
  const ProcessResult again = runProcess("/usr/bin/gnuplot", {"plots.gp"}, data);
  EXPECT_EQ(again.exitStatus, 0) << again.err;
  EXPECT_EQ(pwned(dir.path()), std::vector<std::string>{});
}

TEST(MismatchedFiles, AreRefusedByEveryAnalysisNamingFileAndLine) {
  // Edits of the fixture that a reader trusting the files would turn into wrong answers.
  struct Case {
    std::string name;
    std::string file;  ///< the file edited
    std::size_t line;  ///< its line (from 1) replaced by `text`; 0: `text` appended
    std::string text;
    std::string message;  ///< part of the error
  };
  const Case cases[] = {
      // Seed 2 of configuration 0 "reaching" the optimum in final.csv only: 3/4 successes.
      {"final fbest edited", "final.csv", 3,
       "0,10,30,0,75,5,3,2,30,10.9950852579,9.0,24.5019880000",
       "final.csv:3: configuration 0 seed 2 does not match its last row in runs.csv (line 9)"},
      {"evaluations not rising", "runs.csv", 3,
       "0,10,30,0,75,5,3,1,20,10.9950852579,9.0,24.5019927324",
       "runs.csv:4: evaluations 20 after 20"},
      {"run out of order", "runs.csv", 2, "0,10,30,0,75,5,3,2,0,9.5,3.0,22.9",
       "runs.csv:2: configuration 0 seed 2 out of order: final.csv:2 has configuration 0 seed 1 "
       "next"},
      {"run cut short", "runs.csv", 17, "", "runs.csv:16: configuration 0 seed 4 is cut short"},
      {"negative count", "final.csv", 2, "0,10,30,0,75,5,3,1,-30,10.9950852579,9.5,24.5019927324",
       "final.csv:2: evaluations is negative"},
      {"duplicated column", "final.csv", 1,
       "config,PopSize,Evals,Crossover,Pcross,Pmut,Tournament,Seed,evaluations,fbest,favg,fbest",
       "final.csv:1: column \"fbest\" appears twice"},
      {"fbest above the optimum", "final.csv", 2,
       "0,10,30,0,75,5,3,1,30,10.9950852580,9.5,24.5019927324",
       "final.csv:2: fbest 10.9950852580 is above the optimum 10.9950852579"},
      {"line number after blank lines", "final.csv", 0,
       "\n\n0,10,30,0,75,5,3,1,30,10.9950852579,9.5000000000,24.5019927324",
       "final.csv:11: configuration 0 seed 1 appears twice"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path data = copyFixture(dir.path(), "two-configs");
    std::vector<std::string> text = lines(readFile(data / c.file));
    if (c.line == 0) {
      text.push_back(c.text);
    } else if (c.text.empty()) {
      text.erase(text.begin() + static_cast<std::ptrdiff_t>(c.line - 1));
    } else {
      text.at(c.line - 1) = c.text;
    }
    std::string edited;
    for (const std::string& line : text) {
      edited += line + "\n";
    }
    writeFile(data / c.file, edited);
    // compare reads final.csv alone, so it sees only the faults of final.csv by itself.
    const bool finalAlone = c.file == "final.csv" && c.message.rfind("final.csv:", 0) == 0 &&
                            c.message.find("runs.csv") == std::string::npos;
    for (const char* command : {"summary", "plot", "compare"}) {
      if (std::string(command) == "compare" && !finalAlone) {
        continue;
      }
      const ProcessResult result = runProcess(SGA_LAB_BINARY, {command, data.string()}, dir.path());
      EXPECT_EQ(result.exitStatus, 1) << c.name << ' ' << command << ": " << result.out;
      EXPECT_EQ(lines(result.err).size(), 1U) << c.name << ' ' << command << ": " << result.err;
      EXPECT_NE(result.err.find(c.message), std::string::npos)
          << c.name << ' ' << command << ": " << result.err;
    }
    for (const char* file : {"summary.csv", "compare-baseline-0.csv", "plots.gp"}) {
      EXPECT_FALSE(fs::exists(data / file)) << c.name << ": " << file;
    }
  }
}

/// A command whose standard output cannot take what it prints.
struct OutputCase {
  std::string name;
  std::vector<std::string> arguments;  ///< "DIR" stands for a copy of the fixture
};

void PrintTo(const OutputCase& c, std::ostream* out) {
  *out << c.name;
}

class UnwritableOutput : public testing::TestWithParam<OutputCase> {};

TEST_P(UnwritableOutput, FailsWithOneLineWhenStandardOutputIsFullOrClosed) {
  if (GetParam().arguments.front() == "plot") {
    REQUIRE_GNUPLOT();
  }
  for (const char* redirection : {"exec \"$0\" \"$@\" >/dev/full", "exec \"$0\" \"$@\" >&-"}) {
    TempDir dir;
    const fs::path data = copyFixture(dir.path(), "two-configs");
    std::vector<std::string> arguments = GetParam().arguments;
    for (std::string& argument : arguments) {
      argument = argument == "DIR" ? data.string() : argument;
    }
    const ProcessResult result = labThroughShell(redirection, arguments, dir.path());
    EXPECT_NE(result.exitStatus, 0) << redirection << ": " << result.err;
    ASSERT_EQ(lines(result.err).size(), 1U) << redirection << ": " << result.err;
    EXPECT_EQ(result.err.rfind("sga-lab: ", 0), 0U) << result.err;
    EXPECT_NE(result.err.find("standard output"), std::string::npos) << result.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Commands, UnwritableOutput,
                         testing::Values(OutputCase{"optimum", {"optimum", "--jobs", "2"}},
                                         OutputCase{"summary", {"summary", "DIR"}},
                                         OutputCase{"compare", {"compare", "DIR"}},
                                         OutputCase{"plot", {"plot", "DIR"}},
                                         OutputCase{"help", {"--help"}},
                                         OutputCase{"version", {"--version"}},
                                         OutputCase{"command_help", {"summary", "--help"}}),
                         CaseName());

TEST(FullDisk, LeavesEarlierResultsWholeAndFails) {
  REQUIRE_GNUPLOT();
  // Files may grow to halfway between the script and the largest picture (drawn 10 inches
  // wide), which does not fit; the signal for an oversized write is ignored, so that
  // writes fail as on a full disk and gnuplot itself exits 0.
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> files;  ///< written by the first, unlimited command
    std::string message;
  };
  const Case cases[] = {
      {{"plot", "DIR", "--size", "10in"},
       {"convergence.svg", "final-regret.svg", "hits-ecdf.svg", "anytime.svg",
        "critical-difference.svg"},
       ".svg"},
      {{"plot", "DIR", "--size", "10in", "--png"},
       {"convergence.png", "final-regret.png", "hits-ecdf.png", "anytime.png",
        "critical-difference.png"},
       ".png"},
      {{"summary", "DIR"}, {"summary.csv"}, "summary.csv"},
      {{"compare", "DIR"}, {"compare-baseline-0.csv"}, "compare-baseline-0.csv"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path data = copyFixture(dir.path(), "two-configs");
    std::vector<std::string> arguments = c.arguments;
    for (std::string& argument : arguments) {
      argument = argument == "DIR" ? data.string() : argument;
    }
    const std::string line = arguments.front() + (arguments.back() == "--png" ? " --png" : "");
    ASSERT_EQ(runProcess(SGA_LAB_BINARY, arguments, dir.path()).exitStatus, 0) << line;
    std::vector<std::string> before;
    for (const std::string& file : c.files) {
      before.push_back(readFile(data / file));
    }
    const std::string script = readFile(data / "plots.gp");

    // summary and compare write a few hundred bytes: limit them to half the file; plot halfway
    // between its script and its largest picture, which then cannot be written whole.
    std::uintmax_t largest = 0;
    for (const auto& entry : fs::directory_iterator(data)) {
      if (entry.path().extension() == ".svg" || entry.path().extension() == ".png") {
        largest = std::max(largest, entry.file_size());
      }
    }
    if (arguments.front() == "plot") {
      ASSERT_GT(largest, script.size() + 1024) << line << ": no picture is larger than the script";
    }
    const std::string limit = arguments.front() == "plot"
                                  ? std::to_string((script.size() + largest) / 2)
                                  : std::to_string(before.front().size() / 2);
    const ProcessResult result = labThroughShell(
        "trap '' XFSZ; exec /usr/bin/prlimit --fsize=" + limit + " -- \"$0\" \"$@\"", arguments,
        dir.path());
    EXPECT_EQ(result.exitStatus, 1) << line << ": " << result.out << result.err;
    EXPECT_EQ(lines(result.err).size(), 1U) << line << ": " << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << line << ": " << result.err;
    EXPECT_EQ(result.out.find("written"), std::string::npos) << line << ": " << result.out;
    for (std::size_t i = 0; i < c.files.size(); ++i) {
      EXPECT_EQ(readFile(data / c.files[i]), before[i]) << line << ": " << c.files[i];
    }
    EXPECT_EQ(readFile(data / "plots.gp"), script) << line;
    for (const auto& entry : fs::directory_iterator(data)) {
      EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos)
          << line << " left " << entry.path();
    }
  }
}

}  // namespace
