#pragma once

#include <functional>
#include <stdexcept>
#include <string>

namespace CLI {
class App;
}

/// Exit statuses of sga-lab.
inline constexpr int EXIT_FAILED = 1;         ///< files could not be written or read, memory
inline constexpr int EXIT_INVALID = 2;        ///< invalid or refused values, mismatched grids
inline constexpr int EXIT_INTERRUPTED = 130;  ///< stopped by SIGINT or SIGTERM

/// A failure that ends a command with `status` after its one-line message.
struct LabError : std::runtime_error {
  LabError(int exitStatus, const std::string& message)
      : std::runtime_error(message), status(exitStatus) {}
  int status;
};

/// Registers `sga-lab run`.
void addRunCommand(CLI::App& app);
/// Registers `sga-lab merge`.
void addMergeCommand(CLI::App& app);
/// Registers `sga-lab slurm`.
void addSlurmCommand(CLI::App& app);

/// Ends the command being run: writes "sga-lab: message" to standard error and makes
/// `main` return `status`.
[[noreturn]] void failCommand(int status, const std::string& message);

/// Calls `command`, turning any failure it throws into failCommand: a LabError with its
/// status, anything else with EXIT_FAILED.
void runCommand(const std::function<void()>& command);
