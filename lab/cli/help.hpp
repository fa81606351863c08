#pragma once

#include <CLI/CLI.hpp>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sga::lab {

/// Columns the help texts are wrapped to.
inline constexpr std::size_t HELP_WIDTH = 80;

/// `text` as lines of at most `width` columns broken at spaces, each line after `indent`
/// spaces; a word longer than a line stays whole. Ends with a line feed.
std::string wrapText(std::string_view text, std::size_t indent, std::size_t width = HELP_WIDTH);

/// An option as the help and the man page name it: "--jobs N", "--resume", "DIR", "SHARD...".
std::string optionSynopsis(const CLI::Option& option);

/// What the help adds after an option's synopsis, without the parentheses:
/// "1-4096, default: all cores", "required", "excludes --tolerance"; empty when nothing.
std::string optionNotes(const CLI::Option& option);

/// Whether the help shows the option; hidden ones (deprecated aliases) are only in the man page.
bool isShown(const CLI::Option& option);

/// The subcommands of `app` in the order they were added.
std::vector<const CLI::App*> subcommandsOf(const CLI::App& app);

/// Makes `app`, and the subcommands added to it afterwards, print their help wrapped at
/// words: usage, description, then every argument and option with its notes.
void useLabHelp(CLI::App& app);

/// Of `candidates`, the one nearest to `word` when it is near enough to be a likely
/// misspelling (edit distance at most a third of its length, at least 1), else "".
std::string nearestName(std::string_view word, const std::vector<std::string>& candidates);

/// The one-line message for a command line `app` refused, without "sga-lab: ": names an
/// unknown subcommand and lists the known ones, names an unknown option of the subcommand
/// and suggests the nearest known one, and otherwise says what CLI11 said, unchanged.
std::string parseErrorMessage(const CLI::App& app, const CLI::ParseError& error);

/// "unknown subcommand "WORD" (did you mean ...?); the subcommands are ..."; for an empty
/// word "a subcommand is required; ...".
std::string unknownSubcommand(const CLI::App& app, const std::string& word);

/// The command whose help explains the failed command line: "sga-lab run --help".
std::string helpHint(const CLI::App& app);

}  // namespace sga::lab
