#pragma once

#include <CLI/CLI.hpp>

/// Adds the subcommands `compare`, `rank` and `anytime` to `app`.
void addStudyCommands(CLI::App& app);
