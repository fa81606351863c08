#pragma once

// The command line an analysis records in the notes of its files, so that `verify` can make
// them again: "sga-lab NAME DIR" and the options given that change what it writes, in the order
// of its help, each as --name=VALUE (a value quoted as a shell would need it). DIR stands for
// the directory read; --out, --jobs and what only changes the printed text are left out.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace CLI {
class App;
}  // namespace CLI

namespace sga::lab {

/// Stands for the directory argument in a recorded command line.
inline constexpr const char* RECORDED_DIRECTORY = "DIR";

/// The recorded command line of `command`, a parsed subcommand of sga-lab; empty when a
/// value given holds a control character (it would not stay on one line of a note).
std::string recordedCommand(const CLI::App& command);

/// The words of `line` as recordedCommand writes them ("sga-lab", NAME, DIR, --name=VALUE...),
/// for the subcommand of that NAME in `app` (sga-lab's whole command line); nothing when
/// `line` is not one recordedCommand could have written for it.
std::optional<std::vector<std::string>> recordedWords(const CLI::App& app, std::string_view line);

}  // namespace sga::lab
