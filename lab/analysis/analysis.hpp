#pragma once

#include <CLI/CLI.hpp>

/// Adds the subcommands `optimum`, `summary`, `compare`, `rank`, `anytime` and `plot` to `app`;
/// each does its work when it is parsed and reports a failure by throwing CLI::RuntimeError with
/// the exit status, after printing its message on standard error.
void addAnalysisCommands(CLI::App& app);
