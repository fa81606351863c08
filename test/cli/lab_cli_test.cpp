// runLab, the whole of sga-lab's main: the exact exit status of each kind of outcome.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "lab/cli/commands.hpp"
#include "lab/cli/help.hpp"
#include "lab/core/record.hpp"
#include "support/cases.hpp"
#include "support/lab_run.hpp"
#include "support/process.hpp"

using namespace sga::lab;

namespace fs = std::filesystem;

namespace {

// One command line with the status and the message it must end in.
struct ExitCase {
  const char* name;
  std::vector<std::string> arguments;  ///< after "sga-lab"; "DIR" is replaced by a directory
  int status;
  const char* message;  ///< must appear on standard error, after "sga-lab: "; "" for none

  // GoogleTest prints a parameter through this operator; without it a failure would show the
  // struct's raw bytes.
  friend std::ostream& operator<<(std::ostream& out, const ExitCase& exitCase) {
    return out << exitCase.name;
  }
};

class ExitStatus : public testing::TestWithParam<ExitCase> {};

// Each case works in a fresh directory holding a copy of a fixture study and an empty directory,
// so nothing a command writes reaches the fixtures or another case.
TEST_P(ExitStatus, IsTheOneItsOutcomeNames) {
  const ExitCase& exitCase = GetParam();
  TempDir work;
  // Without the recursive option, copy takes the files directly inside the directory and leaves
  // out subdirectories.
  fs::copy(fs::path(SGA_FIXTURES) / "analysis" / "two-configs", work.path() / "two-configs");
  fs::create_directory(work.path() / "empty");
  std::vector<std::string> arguments;
  // Taken by value, since the placeholder is replaced in the copy and the shared parameter must
  // stay unchanged.
  for (std::string argument : exitCase.arguments) {
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    // "DIR/none" becomes the work path followed by "/none"; a "DIR" further inside an argument
    // stays.
    if (argument.rfind("DIR", 0) == 0) {
      argument.replace(0, 3, work.path().string());
    }
    arguments.push_back(argument);
  }
  const LabOutcome outcome = runSgaLab(arguments);
  EXPECT_EQ(outcome.status, exitCase.status) << outcome.err;
  // An empty message demands silence on standard error, not merely that the text is left
  // unchecked.
  if (*exitCase.message == '\0') {
    EXPECT_EQ(outcome.err, "");
  } else {
    // The program's name must open the output, so nothing may be printed before the error.
    EXPECT_EQ(outcome.err.rfind("sga-lab: ", 0), 0u) << outcome.err;
    EXPECT_NE(outcome.err.find(exitCase.message), std::string::npos) << outcome.err;
  }
}

// The statuses separate two kinds of failure. EXIT_INVALID is for command lines that are refused,
// such as an unknown subcommand or a value out of range. EXIT_FAILED is for well-formed commands
// whose directory is missing or holds no results.
INSTANTIATE_TEST_SUITE_P(
    Values, ExitStatus,
    testing::Values(
        ExitCase{"compare_done", {"compare", "DIR/two-configs"}, EXIT_DONE, ""},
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
        ExitCase{"no_results", {"summary", "DIR/empty"}, EXIT_FAILED, "cannot read"},
        ExitCase{"help_subcommand", {"help", "compare"}, EXIT_DONE, ""},
        ExitCase{"help_of_unknown", {"help", "frob"}, EXIT_INVALID, "\"frob\""},
        ExitCase{"summary_jobs", {"summary", "DIR/two-configs", "--jobs", "3"}, EXIT_DONE, ""},
        ExitCase{"zero_jobs", {"optimum", "--jobs", "0"}, EXIT_INVALID, "--jobs"}),
    CaseName{});

// Like ExitCase, but with several fragments for each output stream. An empty list leaves its
// stream unchecked.
struct MessageCase {
  const char* name;
  std::vector<std::string> arguments;
  int status;
  std::vector<std::string> out;  ///< each must appear on standard output
  std::vector<std::string> err;  ///< each must appear on standard error

  friend std::ostream& operator<<(std::ostream& stream, const MessageCase& messageCase) {
    return stream << messageCase.name;
  }
};

class Messages : public testing::TestWithParam<MessageCase> {};

// Runs the arguments as they stand, without a directory of its own, so the cases should be ones
// that write no files.
TEST_P(Messages, SayWhatWentWrongAndWhatIsThere) {
  const MessageCase& messageCase = GetParam();
  const LabOutcome outcome = runSgaLab(messageCase.arguments);
  EXPECT_EQ(outcome.status, messageCase.status) << outcome.err;
  for (const std::string& text : messageCase.out) {
    EXPECT_NE(outcome.out.find(text), std::string::npos) << text << "\n" << outcome.out;
  }
  for (const std::string& text : messageCase.err) {
    EXPECT_NE(outcome.err.find(text), std::string::npos) << text << "\n" << outcome.err;
  }
}

// Only the beginning of the list: it is looked up as a substring, so further subcommands may
// follow, but these six must come first and in this order.
const std::string SUBCOMMAND_LIST =
    "the subcommands are run, merge, slurm, status, optimum, summary";

// Some fragments depend on where they end. "--colour\n" has the line end right after the option,
// which shows that no suggestion follows, while "--tolerence=0.1" must be reported without its
// value. The deprecated --threads still succeeds, even with 0, and its notice goes to standard
// error, apart from the result.
INSTANTIATE_TEST_SUITE_P(
    Values, Messages,
    testing::Values(
        MessageCase{"help_lists_the_subcommands",
                    {"help"},
                    EXIT_DONE,
                    {"Usage: sga-lab [OPTIONS] SUBCOMMAND", "Subcommands:", "  run ", "  merge "},
                    {}},
        MessageCase{"help_of_a_subcommand",
                    {"help", "run"},
                    EXIT_DONE,
                    {"Usage: sga-lab run --out DIR [OPTIONS]", "--seeds LIST (default: 1:30)"},
                    {}},
        MessageCase{"help_of_slurm_shows_both_forms",
                    {"slurm", "--help"},
                    EXIT_DONE,
                    {"Usage: sga-lab slurm --out DIR --shards N [OPTIONS] [-- tune OPTIONS]\n",
                     "Arguments:\n  -- tune OPTIONS\n"},
                    {}},
        MessageCase{"nothing_given", {}, EXIT_INVALID, {}, {"a subcommand is required"}},
        MessageCase{"unknown_subcommand",
                    {"frobnicate", "x"},
                    EXIT_INVALID,
                    {},
                    {"sga-lab: unknown subcommand \"frobnicate\"; " + SUBCOMMAND_LIST,
                     "Run 'sga-lab --help'"}},
        MessageCase{"misspelt_subcommand",
                    {"sumary", "x"},
                    EXIT_INVALID,
                    {},
                    {"unknown subcommand \"sumary\" (did you mean summary?)"}},
        MessageCase{"misspelt_option",
                    {"run", "--seed", "3", "--out", "x"},
                    EXIT_INVALID,
                    {},
                    {"sga-lab: run: unknown option --seed; did you mean --seeds?",
                     "Run 'sga-lab run --help'"}},
        MessageCase{"misspelt_option_with_value",
                    {"summary", ".", "--tolerence=0.1"},
                    EXIT_INVALID,
                    {},
                    {"summary: unknown option --tolerence; did you mean --tolerance?"}},
        MessageCase{"unknown_option_far_from_any",
                    {"optimum", "--colour"},
                    EXIT_INVALID,
                    {},
                    {"optimum: unknown option --colour\n"}},
        MessageCase{"stray_argument",
                    {"optimum", "now"},
                    EXIT_INVALID,
                    {},
                    {"optimum: unexpected argument \"now\""}},
        MessageCase{"version_names_tool_and_build",
                    {"--version"},
                    EXIT_DONE,
                    {"sga-lab 1.", "\nbuilt with GNU ", "flags: "},
                    {}},
        MessageCase{"deprecated_threads",
                    {"optimum", "--threads", "0"},
                    EXIT_DONE,
                    {"fitness     10.9950852579"},
                    {"--threads is deprecated; use --jobs"}}),
    CaseName{});

// Holds run and slurm to the same rules for recording options: what one takes the other must take,
// and what one refuses the other must refuse. A study script with options that run refuses would
// fail only later, inside its tasks.
TEST(SlurmRecording, TakesEveryModeAndLevelRunTakesAndPassesThemOn) {
  const TempDir work;
  // Gives the same recording options to run and to slurm and returns both outcomes, run's first.
  // The run is dry, while slurm writes its study directory.
  const auto both = [&](const std::vector<std::string>& recording) {
    std::vector<std::string> run = {
        "run", "--out",    (work.path() / "run").string(), "--pop", "4", "--evals", "40", "--seeds",
        "1:2", "--dry-run"};
    std::vector<std::string> slurm = {"slurm",    "--out",   (work.path() / "study").string(),
                                      "--shards", "2",       "--pop",
                                      "4",        "--evals", "40",
                                      "--seeds",  "1:2"};
    run.insert(run.end(), recording.begin(), recording.end());
    slurm.insert(slurm.end(), recording.begin(), recording.end());
    // Removes what the previous call wrote, so that a script found afterwards, or its absence, is
    // the work of this call alone.
    fs::remove_all(work.path() / "study");
    return std::pair{runSgaLab(run), runSgaLab(slurm)};
  };
  // Goes through the program's own tables, so a mode or level added there is tested here without a
  // change.
  for (const RecordModeInfo& mode : RECORD_MODES) {
    for (const RecordStatsInfo& stats : RECORD_STATS) {
      // The options as the script must spell them, with --record before --stats.
      const std::string recording =
          "--record " + std::string(mode.name) + " --stats " + std::string(stats.name);
      const auto [run, slurm] =
          both({"--record", std::string(mode.name), "--stats", std::string(stats.name)});
      EXPECT_EQ(run.status, EXIT_DONE) << recording << ": " << run.err;
      EXPECT_EQ(slurm.status, EXIT_DONE) << recording << ": " << slurm.err;
      // Success alone would not show that slurm passed the options on, so the written script is
      // searched for them.
      EXPECT_NE(readFile(work.path() / "study" / "slurm" / "array.sbatch").find(recording),
                std::string::npos)
          << recording;
    }
  }
  // Each pair is an option and a value that must be refused; outside[1] is that value.
  for (const std::vector<std::string>& outside :
       {std::vector<std::string>{"--record", "everything"}, {"--stats", "some"}}) {
    const auto [run, slurm] = both(outside);
    EXPECT_EQ(run.status, EXIT_INVALID) << outside[1];
    EXPECT_EQ(slurm.status, EXIT_INVALID) << outside[1];
  }
  // A mode without runs.csv has nothing to compress: refused in one line by both, before a
  // script is written whose every task would fail.
  for (const RecordModeInfo& mode : RECORD_MODES) {
    if (!mode.writesRuns) {
      const auto [run, slurm] = both({"--record", std::string(mode.name), "--compress"});
      for (const LabOutcome& outcome : {run, slurm}) {
        EXPECT_EQ(outcome.status, EXIT_INVALID) << mode.name;
        // The whole of standard error is compared, so a second line or a usage hint would fail the
        // test.
        EXPECT_EQ(outcome.err, "sga-lab: --compress: --record " + std::string(mode.name) +
                                   " writes no runs.csv to compress\n");
      }
      // The study was removed before the call, so if it exists now, slurm created it in spite of
      // the refusal.
      EXPECT_FALSE(fs::exists(work.path() / "study"));
    }
  }
  // Grown with another recording: refused as run --extend refuses it, the study left as it was.
  const std::string study = (work.path() / "grown").string();
  // A real run this time, without --dry-run, so that there is a study to grow. It gives no
  // recording options, and the message below reports what they default to: generations and
  // default.
  ASSERT_EQ(
      runSgaLab({"run", "--out", study, "--pop", "4", "--evals", "40", "--seeds", "1:2", "--quiet"})
          .status,
      EXIT_DONE);
  // Taken once, before either command, so both are measured against the same untouched study.
  const auto files = snapshot(study);
  for (const std::string command : {"run", "slurm"}) {
    std::vector<std::string> arguments = {command, "--out",    study, "--extend", "--seeds",
                                          "1:4",   "--record", "log", "--stats",  "full"};
    // Apart from --shards, which only slurm is given, both commands get the same arguments and
    // must answer in the same words.
    if (command == "slurm") {
      arguments.insert(arguments.end(), {"--shards", "2"});
    }
    const LabOutcome outcome = runSgaLab(arguments);
    EXPECT_EQ(outcome.status, EXIT_INVALID) << command;
    // Both options differ from the study's, so the message must name both, each with the value
    // there and the value given here, and not stop at the first.
    EXPECT_EQ(outcome.err, "sga-lab: \"" + study +
                               "\" cannot grow with another recording: --record is generations "
                               "there, log here; --stats is default there, full here (the runs "
                               "done there would differ); leave those options out to record as "
                               "the directory does\n")
        << command;
    EXPECT_EQ(snapshot(study), files) << command;
  }
}

// A missing, added or swapped letter still finds its option. "--population" begins with "--pop"
// but is too far from it, so a shared beginning is not enough.
TEST(NearestName, SuggestsOnlyLikelyMisspellings) {
  const std::vector<std::string> options = {"--seeds", "--evals", "--pop", "--jobs", "--shard"};
  const struct {
    const char* word;
    // An empty string means that no name is near enough to suggest.
    const char* nearest;
  } cases[] = {
      {"--seed", "--seeds"},  {"--sedes", "--seeds"}, {"--job", "--jobs"}, {"--eval", "--evals"},
      {"--shrad", "--shard"}, {"--pops", "--pop"},    {"--colour", ""},    {"-x", ""},
      {"--population", ""}};
  for (const auto& each : cases) {
    EXPECT_EQ(nearestName(each.word, options), each.nearest) << each.word;
  }
}

TEST(WrapText, BreaksOnlyBetweenWordsWithinTheWidth) {
  // The arguments after the text are the indent and the width, and the width includes the indent:
  // "  three four" fills exactly 12 columns, whereas "  one two three" would need 15 and is
  // broken.
  EXPECT_EQ(wrapText("one two three four", 2, 12), "  one two\n  three four\n");
  // A newline in the text is kept as a break, and the last line gets one too.
  EXPECT_EQ(wrapText("a\nb", 0, 80), "a\nb\n");
  // A word longer than the width is not split but stands alone on a line that runs over.
  EXPECT_EQ(wrapText("x averyveryverylongword y", 1, 8), " x\n averyveryverylongword\n y\n");
  // Empty text gives no line at all, not even an indented one.
  EXPECT_EQ(wrapText("", 4, 80), "");
}

}  // namespace
