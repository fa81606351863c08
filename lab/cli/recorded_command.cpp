/*
 * Turns a parsed subcommand into one line of text, and checks and splits such a line again.
 * Writing gathers the given options, puts the directory placeholder ahead of them and quotes each
 * word; reading undoes the quoting, looks up the subcommand and tests each option name against it.
 * Both directions rest on the same helpers for what may be recorded, what is a flag and which
 * characters need no quotes, so a change to one of these changes what is written and what is
 * accepted together.
 */
#include "lab/cli/recorded_command.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>

namespace sga::lab {

namespace {

/// Options that change nothing an analysis writes (or only where it writes), or that name a
/// program: never recorded, so a note cannot make `verify` run one.
constexpr std::array<std::string_view, 7> UNRECORDED = {
    "--out", "--jobs", "--quiet", "--wide", "--format", "--gnuplot", "--help"};

// rfind from position 0 can match just at the start, so this asks whether the name begins with
// "--"; an option with a short name alone is not recorded.
bool recordable(const CLI::Option& option) {
  const std::string name = option.get_name();
  return option.nonpositional() && name.rfind("--", 0) == 0 &&
         std::find(UNRECORDED.begin(), UNRECORDED.end(), name) == UNRECORDED.end();
}

// In CLI11 a flag expects no value, so its maximum is 0.
bool isFlag(const CLI::Option& option) {
  return option.get_expected_max() == 0;
}

/// True for a character that means itself in a shell word.
bool plain(char c) {
  // Explicit ranges keep the answer independent of the locale. Space, quotes, $, * and backslash
  // are left out because a shell gives them a meaning; = is in, so that --name=VALUE can stay
  // bare.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("/._+,@%:=-").find(c) != std::string_view::npos;
}

// An empty word becomes '', or it would vanish from the line. A quote inside closes the quoted
// part, is written escaped and opens a new one: it's becomes 'it'\''s'.
std::string quoted(const std::string& word) {
  if (!word.empty() && std::all_of(word.begin(), word.end(), plain)) {
    return word;
  }
  std::string text = "'";
  for (const char c : word) {
    text += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return text + "'";
}

/// The words of `line` as a shell splits plain words, '...' and \'; nothing for another line.
std::optional<std::vector<std::string>> splitWords(std::string_view line) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < line.size()) {
    if (line[at] == ' ') {
      ++at;
      continue;
    }
    std::string word;
    // Pieces without a space between them join into one word, so 'it'\''s' is read as it, ' and s.
    // A bare '' still yields an empty word.
    while (at < line.size() && line[at] != ' ') {
      if (line[at] == '\'') {
        const std::size_t end = line.find('\'', at + 1);
        if (end == std::string_view::npos) {
          return std::nullopt;
        }
        word.append(line.substr(at + 1, end - at - 1));
        at = end + 1;
      } else if (line.compare(at, 2, "\\'") == 0) {
        word += '\'';
        at += 2;
      } else if (plain(line[at])) {
        word += line[at++];
      } else {
        // A character the shell might expand makes the whole line unreadable rather than being
        // taken literally.
        return std::nullopt;
      }
    }
    words.push_back(word);
  }
  return words;
}

}  // namespace

std::string recordedCommand(const CLI::App& command) {
  std::string line = "sga-lab " + command.get_name();
  std::vector<std::string> words;
  bool directory = false;
  for (const CLI::Option* option : command.get_options()) {
    if (option->count() == 0 || (!isFlag(*option) && option->results().empty())) {
      continue;
    }
    // The path itself is dropped, so the recorded line does not depend on where the directory
    // lies.
    if (option->get_positional()) {
      directory = true;
    } else if (!recordable(*option)) {
      continue;
    } else if (isFlag(*option)) {
      words.push_back(option->get_name());
    } else {
      const std::vector<std::string>& results = option->results();
      // An option of one value records its last result: for a, b the loop starts at k = 1 and
      // writes b. Others write --name= once per value. The subtraction cannot wrap, as empty
      // results were skipped above.
      const bool single = option->get_expected_max() <= 1;
      for (std::size_t k = single ? results.size() - 1 : 0; k < results.size(); ++k) {
        words.push_back(option->get_name() + "=" + results[k]);
      }
    }
  }
  if (directory) {
    line += std::string(" ") + RECORDED_DIRECTORY;
  }
  for (const std::string& word : words) {
    // The cast keeps bytes above 0x7f, as in UTF-8 text, from counting as negative and so as
    // control characters.
    if (std::any_of(word.begin(), word.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
      return {};
    }
    line += ' ' + quoted(word);
  }
  return line;
}

std::optional<std::vector<std::string>> recordedWords(const CLI::App& app, std::string_view line) {
  std::optional<std::vector<std::string>> words = splitWords(line);
  if (!words || words->size() < 2 || words->at(0) != "sga-lab") {
    return std::nullopt;
  }
  const CLI::App* command = nullptr;
  // The filter that accepts everything makes CLI11 list every subcommand; without one it would
  // list just those parsed.
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    command = sub->get_name() == words->at(1) ? sub : command;
  }
  if (command == nullptr) {
    return std::nullopt;
  }
  const std::vector<const CLI::Option*> options = command->get_options();
  const bool positional = std::any_of(options.begin(), options.end(),
                                      [](const CLI::Option* o) { return o->get_positional(); });
  std::size_t at = 2;
  if (positional) {
    if (words->size() < 3 || words->at(2) != RECORDED_DIRECTORY) {
      return std::nullopt;
    }
    at = 3;
  }
  for (; at < words->size(); ++at) {
    const std::string& word = words->at(at);
    // Splits at the first =, so a value may hold more of them: --where=a=b has the name --where.
    const std::size_t equals = word.find('=');
    const std::string name = word.substr(0, equals);
    const auto found = std::find_if(options.begin(), options.end(), [&](const CLI::Option* o) {
      return o->get_name() == name && recordable(*o);
    });
    // A flag must come without = and an option with one: --fbest passes, --fbest=1 and a bare
    // --colour do not. Values are not checked here.
    if (found == options.end() || isFlag(**found) != (equals == std::string::npos)) {
      return std::nullopt;
    }
  }
  return words;
}

}  // namespace sga::lab
