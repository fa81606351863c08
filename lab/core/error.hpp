#pragma once

#include <stdexcept>
#include <string>

namespace sga::lab {

/// Exit statuses of sga-lab.
inline constexpr int EXIT_DONE = 0;           ///< the command did its work; also --help
inline constexpr int EXIT_FAILED = 1;         ///< files could not be written or read, memory
inline constexpr int EXIT_INVALID = 2;        ///< invalid or refused values, mismatched grids
inline constexpr int EXIT_OUTSTANDING = 3;    ///< `status`: runs (or the merge) are outstanding
inline constexpr int EXIT_INTERRUPTED = 130;  ///< stopped by SIGINT or SIGTERM

/// A failure that ends a command with `status` after its one-line message.
struct LabError : std::runtime_error {
  LabError(int exitStatus, const std::string& message)
      : std::runtime_error(message), status(exitStatus) {}
  int status;
};

}  // namespace sga::lab
