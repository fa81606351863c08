#pragma once

#include <CLI/CLI.hpp>

namespace sga::lab {

/// Adds the subcommands `compare`, `rank` and `anytime` to `app`.
void addStudyCommands(CLI::App& app);

}  // namespace sga::lab
