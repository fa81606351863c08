#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "lab/core/error.hpp"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace sga::lab {

/// Runs sga-lab on its command line and returns its exit status: the command's, EXIT_DONE
/// after --help or --version, EXIT_INVALID for a command line it refuses, EXIT_FAILED (with a
/// message) when what a command that succeeded wrote to `out` or to standard output could
/// not be written. Descriptors 0-2 found closed are first opened on /dev/null (/dev/full for
/// standard output), so that no file takes their place. What the commands
/// write to standard output and error goes to `out` and `err` (std::cout and std::cerr are
/// pointed at them meanwhile; the progress line of `run` stays on standard error).
int runLab(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

/// Builds sga-lab's whole command line into `app` (named "sga-lab"): the help layout,
/// --version, `help` and every subcommand.
void addLabCommands(CLI::App& app);

/// Adds `--jobs N` to `command`, the number of worker threads of every subcommand that has
/// them: 1 to 4096, default all cores (`jobs` is set to availableCores() first).
CLI::Option* addJobsOption(CLI::App& command, unsigned& jobs);

/// Registers `sga-lab run`.
void addRunCommand(CLI::App& app);
/// Registers `sga-lab merge`.
void addMergeCommand(CLI::App& app);
/// Registers `sga-lab slurm`.
void addSlurmCommand(CLI::App& app);
/// Registers `sga-lab status`.
void addStatusCommand(CLI::App& app);
/// Registers `sga-lab optimum`: the best chromosome, by evaluating all 2^24.
void addOptimumCommand(CLI::App& app);
/// Registers `sga-lab summary`.
void addSummaryCommand(CLI::App& app);
/// Registers `sga-lab compare`.
void addCompareCommand(CLI::App& app);
/// Registers `sga-lab rank`.
void addRankCommand(CLI::App& app);
/// Registers `sga-lab effects`.
void addEffectsCommand(CLI::App& app);
/// Registers `sga-lab ablation`.
void addAblationCommand(CLI::App& app);
/// Registers `sga-lab anytime`.
void addAnytimeCommand(CLI::App& app);
/// Registers `sga-lab plot`.
void addPlotCommand(CLI::App& app);
/// Registers `sga-lab export`.
void addExportCommand(CLI::App& app);
/// Registers `sga-lab trace`: one run written generation by generation as JSON lines.
void addTraceCommand(CLI::App& app);
/// Registers `sga-lab verify`: a sample of a directory re-run and checked.
void addVerifyCommand(CLI::App& app);
/// Registers `sga-lab report`: a results directory as one self-contained page.
void addReportCommand(CLI::App& app);
/// Registers `sga-lab tune`: automatic configuration by iterated racing.
void addTuneCommand(CLI::App& app);
/// The repetitions of the tuning study `tune` runs with `arguments` (its words after "tune",
/// which leave out --out, --shard, --jobs and --resume); throws LabError (EXIT_INVALID) for
/// options it refuses.
std::int64_t tuneStudyRepeat(const std::vector<std::string>& arguments);
/// Registers `sga-lab view`: one or two traces as a self-contained page to step through.
void addViewCommand(CLI::App& app);
/// Registers `sga-lab lesson`: the lesson's experiments next to their formulas.
void addLessonCommand(CLI::App& app);

/// Ends the command being run: writes "sga-lab: message" to standard error and makes
/// `main` return `status`.
[[noreturn]] void failCommand(int status, const std::string& message);

/// Calls `command`, turning any failure it throws into failCommand: a LabError with its
/// status, anything else with EXIT_FAILED.
void runCommand(const std::function<void()>& command);

}  // namespace sga::lab
