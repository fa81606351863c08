#pragma once

#include <CLI/CLI.hpp>

namespace sga::lab::analysis {

/// Adds the subcommands `optimum`, `summary`, `compare` and `plot` to `app`; each does its
/// work when it is parsed and reports a failure by throwing CLI::RuntimeError with the exit
/// status, after printing its message on standard error.
void addAnalysisCommands(CLI::App& app);

}  // namespace sga::lab::analysis
