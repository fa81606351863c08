/*
 * Lays out the help of a CLI11 command line and words the message for one that failed to parse.
 * LabFormatter builds a help page from usage, optionEntry and subcommandEntry, all of which pass
 * their text through wrapText. parseErrorMessage finds the command that was being parsed, takes
 * the words CLI11 could not place and looks for a similar known name with nearestName, which ranks
 * by editDistance. Both halves read the option and subcommand lists through the same visibility
 * filters, so a hidden name is neither listed nor suggested. No state is kept beyond what the
 * CLI::App holds.
 */
#include "lab/cli/help.hpp"

#include <algorithm>
#include <memory>

namespace sga::lab {

namespace {

/// Indent of an option's description under its synopsis, and of the subcommand column.
constexpr std::size_t DESCRIPTION_INDENT = 6;
constexpr std::size_t SUBCOMMAND_COLUMN = 12;

// The separator goes in only once the text is non-empty, so there is none at either end of a list
// of names; an empty list gives an empty string.
std::string joined(const std::vector<std::string>& items, const char* separator) {
  std::string text;
  for (const std::string& item : items) {
    text += (text.empty() ? "" : separator) + item;
  }
  return text;
}

/// The parts of CLI11's type name "TYPE:validator:validator".
std::vector<std::string> typeParts(const CLI::Option& option) {
  std::vector<std::string> parts;
  const std::string text = option.get_type_name();
  std::size_t start = 0;
  // The bound is <= so that an empty type name still yields one empty part: callers take front()
  // without a check. "N:INT in [4 - 10000]" gives "N" and "INT in [4 - 10000]"; at the last part
  // end is the text's size, and start moves one past it, which ends the loop.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(':', start), text.size());
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

/// CLI11's own validator descriptions in words.
std::string readableCheck(const std::string& description) {
  // CLI::Range's "UINT in [1 - 4096]" as "1-4096".
  const std::size_t open = description.find(" in [");
  const std::size_t dash = description.find(" - ", open);
  // In "UINT in [1 - 4096]" open is 4 and dash is 10: the lower bound is the 1 character from 9,
  // the upper one the 18 - 10 - 4 = 4 characters from 13, without the bracket. The test on open
  // comes first, so back() is not reached for an empty description.
  if (open != std::string::npos && dash != std::string::npos && description.back() == ']') {
    return description.substr(open + 5, dash - open - 5) + "-" +
           description.substr(dash + 3, description.size() - dash - 4);
  }
  if (description == "DIR") {
    return "an existing directory";
  }
  if (description == "FILE") {
    return "an existing file";
  }
  if (description == "PATH(existing)") {
    return "an existing path";
  }
  if (description == "PATH(non-existing)") {
    return "a new path";
  }
  return description;
}

// CLI11 stores the names without dashes; they are put back here, short names first, so that the
// results can be compared with words as typed.
std::vector<std::string> optionNames(const CLI::Option& option) {
  std::vector<std::string> names;
  for (const std::string& name : option.get_snames()) {
    names.push_back("-" + name);
  }
  for (const std::string& name : option.get_lnames()) {
    names.push_back("--" + name);
  }
  return names;
}

// An option with at least one dashed name counts as nonpositional, so each shown option falls into
// exactly one of the two lists.
std::vector<const CLI::Option*> shownOptions(const CLI::App& app, bool positional) {
  return app.get_options([positional](const CLI::Option* option) {
    return isShown(*option) && option->nonpositional() != positional;
  });
}

// Required options are spelled out, the others are folded into one [OPTIONS], and positionals come
// last. For the export command this ends in "--out EXPORT [OPTIONS] DIR"; an optional positional
// would stand in brackets.
std::string usage(const CLI::App& app, const std::string& name) {
  std::string text = name;
  bool optional = false;
  for (const CLI::Option* option : shownOptions(app, false)) {
    if (option->get_required()) {
      text += " " + optionSynopsis(*option);
    } else {
      optional = true;
    }
  }
  if (optional) {
    text += " [OPTIONS]";
  }
  if (!subcommandsOf(app).empty()) {
    text += " SUBCOMMAND";
  }
  for (const CLI::Option* option : shownOptions(app, true)) {
    const std::string synopsis = optionSynopsis(*option);
    text += option->get_required() ? " " + synopsis : " [" + synopsis + "]";
  }
  return text;
}

std::string optionEntry(const CLI::Option& option) {
  std::string heading = optionSynopsis(option);
  if (const std::string notes = optionNotes(option); !notes.empty()) {
    heading += " (" + notes + ")";
  }
  return wrapText(heading, 2) + wrapText(option.get_description(), DESCRIPTION_INDENT);
}

std::string subcommandEntry(const CLI::App& sub) {
  std::string text = "  " + sub.get_name();
  const std::string description = wrapText(sub.get_description(), SUBCOMMAND_COLUMN);
  // The wrapped description already starts with 12 spaces, and the name takes the place of the
  // first ones: "  lesson" is 8 long, so 4 spaces remain. A name of 9 letters or more fails the
  // test and gets a line of its own, which keeps at least two spaces between the columns.
  if (text.size() + 1 < SUBCOMMAND_COLUMN) {
    return text + description.substr(text.size());
  }
  return text + "\n" + description;
}

// Replaces CLI11's layout altogether by overriding make_help. Each section after the usage brings
// its own leading blank line and is left out when it has no entries, so no empty heading appears.
class LabFormatter : public CLI::FormatterBase {
 public:
  std::string make_help(const CLI::App* app, std::string name,
                        CLI::AppFormatMode /*mode*/) const override {
    std::string text = wrapText("Usage: " + usage(*app, name), 0);
    if (!app->get_description().empty()) {
      text += "\n" + wrapText(app->get_description(), 0);
    }
    if (const auto positionals = shownOptions(*app, true); !positionals.empty()) {
      text += "\nArguments:\n";
      for (const CLI::Option* option : positionals) {
        text += optionEntry(*option);
      }
    }
    if (const auto subcommands = subcommandsOf(*app); !subcommands.empty()) {
      text += "\nSubcommands:\n";
      for (const CLI::App* sub : subcommands) {
        text += subcommandEntry(*sub);
      }
    }
    if (const auto options = shownOptions(*app, false); !options.empty()) {
      text += "\nOptions:\n";
      for (const CLI::Option* option : options) {
        text += optionEntry(*option);
      }
    }
    if (!app->get_footer().empty()) {
      text += "\n" + wrapText(app->get_footer(), 0);
    }
    return text;
  }
};

// Cell d[i][j] holds the distance between the first i characters of a and the first j of b. Row 0
// and column 0 are pure insertions and deletions, hence the extra row and column; the result is
// the last cell.
std::size_t editDistance(std::string_view a, std::string_view b) {
  // Insertions, deletions, substitutions and swaps of two neighbours ("rnak" is one from
  // "rank"), each 1.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) {
    d[i][0] = i;
  }
  for (std::size_t j = 0; j <= b.size(); ++j) {
    d[0][j] = j;
  }
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // A swap costs 1 on top of the cell two back in both directions. For "rnak" and "rank" at i
      // = j = 3 that is d[1][1] + 1 = 1, where two substitutions would make 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

std::string quoted(const std::string& text) {
  return "\"" + text + "\"";
}

/// The subcommand being parsed when the command line failed: the innermost one given.
const CLI::App& activeCommand(const CLI::App& app) {
  const CLI::App* active = &app;
  while (!active->get_subcommands().empty()) {
    active = active->get_subcommands().front();
  }
  return *active;
}

// Recurses to the root first, so the names come out in the order they are typed.
std::string commandPath(const CLI::App& app) {
  return app.get_parent() == nullptr ? app.get_name()
                                     : commandPath(*app.get_parent()) + " " + app.get_name();
}

std::string unexpectedWord(const CLI::App& holder, const std::string& word) {
  const std::string prefix =
      holder.get_parent() == nullptr ? std::string() : holder.get_name() + ": ";
  // A lone "-" counts as an argument, not as an option.
  if (word.rfind('-', 0) != 0 || word == "-") {
    return prefix + "unexpected argument " + quoted(word);
  }
  // Cuts a value given with "=", which would otherwise add to the edit distance: "--seds=1:5" is
  // looked up as "--seds" and finds "--seeds".
  const std::string name = word.substr(0, word.find('='));
  std::vector<std::string> known;
  for (const CLI::Option* option : holder.get_options()) {
    if (isShown(*option)) {
      for (const std::string& each : optionNames(*option)) {
        known.push_back(each);
      }
    }
  }
  std::string text = prefix + "unknown option " + name;
  if (const std::string nearest = nearestName(name, known); !nearest.empty()) {
    text += "; did you mean " + nearest + "?";
  }
  return text;
}

}  // namespace

std::string wrapText(std::string_view text, std::size_t indent, std::size_t width) {
  std::string result;
  std::string line;
  std::size_t start = 0;
  // Also called with an empty line: for two line feeds in a row it writes the indent alone, which
  // keeps blank lines in the text.
  const auto flush = [&] {
    result += std::string(indent, ' ') + line + "\n";
    line.clear();
  };
  while (start < text.size()) {
    if (text[start] == '\n') {
      flush();
      ++start;
      continue;
    }
    if (text[start] == ' ') {
      ++start;
      continue;
    }
    const std::size_t end = std::min(text.find_first_of(" \n", start), text.size());
    const std::string_view word = text.substr(start, end - start);
    // The width includes the indent: at indent 6 and width 80 a line holds 74 characters. An empty
    // line takes any word, so an overlong one is not preceded by a blank line and the loop still
    // advances.
    if (!line.empty() && indent + line.size() + 1 + word.size() > width) {
      flush();
    }
    line += (line.empty() ? "" : " ") + std::string(word);
    start = end;
  }
  if (!line.empty()) {
    flush();
  }
  return result;
}

std::string unknownSubcommand(const CLI::App& app, const std::string& word) {
  std::vector<std::string> names;
  for (const CLI::App* sub : subcommandsOf(app)) {
    names.push_back(sub->get_name());
  }
  std::string text =
      word.empty() ? "a subcommand is required" : "unknown subcommand " + quoted(word);
  if (const std::string nearest = nearestName(word, names); !nearest.empty()) {
    text += " (did you mean " + nearest + "?)";
  }
  return text + "; the subcommands are " + joined(names, ", ");
}

std::string optionSynopsis(const CLI::Option& option) {
  if (!option.nonpositional()) {
    // The words after --, such as "-- tune OPTIONS", are shown as their type name says.
    if (const std::string type = option.get_type_name(); type.rfind("-- ", 0) == 0) {
      return type;
    }
    return option.get_name(true, false) + (option.get_items_expected_max() > 1 ? "..." : "");
  }
  std::string text = joined(optionNames(option), ", ");
  // The first part alone is the placeholder; the validators after it are left to optionNotes.
  // "N:INT in [4 - 10000]" shows as "--pop N", and a flag without a type name shows just its
  // names.
  if (const std::string type = typeParts(option).front(); !type.empty()) {
    text += " " + type;
  }
  return text;
}

std::string optionNotes(const CLI::Option& option) {
  std::vector<std::string> notes;
  if (option.get_required()) {
    notes.push_back("required");
  }
  const std::vector<std::string> parts = typeParts(option);
  // Starts at 1 because part 0 is already in the synopsis. For --pop of the lesson command the
  // notes become "4-10000, default: 100".
  for (std::size_t i = 1; i < parts.size(); ++i) {
    if (!parts[i].empty()) {
      notes.push_back(readableCheck(parts[i]));
    }
  }
  if (!option.get_default_str().empty()) {
    notes.push_back("default: " + option.get_default_str());
  }
  for (const CLI::Option* other : option.get_excludes()) {
    notes.push_back("excludes " + joined(optionNames(*other), ", "));
  }
  for (const CLI::Option* other : option.get_needs()) {
    notes.push_back("needs " + joined(optionNames(*other), ", "));
  }
  return joined(notes, ", ");
}

// CLI11 hides an option by giving it an empty group.
bool isShown(const CLI::Option& option) {
  return !option.get_group().empty();
}

// With a filter CLI11 goes through all subcommands added; without one, as in activeCommand, it
// returns those given on the command line. Nameless ones are option groups, and an empty group
// name marks a hidden subcommand.
std::vector<const CLI::App*> subcommandsOf(const CLI::App& app) {
  return app.get_subcommands(
      [](const CLI::App* sub) { return !sub->get_name().empty() && !sub->get_group().empty(); });
}

void useLabHelp(CLI::App& app) {
  app.formatter(std::make_shared<LabFormatter>());
}

std::string nearestName(std::string_view word, const std::vector<std::string>& candidates) {
  std::string best;
  // Starts one above the largest distance allowed, and only a smaller one replaces it. A word of 4
  // letters starts at 2 and accepts distance 1, one of 9 starts at 4 and accepts up to 3. Among
  // equally near candidates the first wins.
  std::size_t bestDistance = std::max<std::size_t>(1, word.size() / 3) + 1;
  for (const std::string& candidate : candidates) {
    const std::size_t distance = editDistance(word, candidate);
    if (distance < bestDistance) {
      best = candidate;
      bestDistance = distance;
    }
  }
  return best;
}

std::string parseErrorMessage(const CLI::App& app, const CLI::ParseError& error) {
  const CLI::App& active = activeCommand(app);
  // No subcommand was recognised, so the first word without a dash is taken for a misspelt one.
  // Without such a word a RequiredError is reported as a missing subcommand, and other errors go
  // on to the cases below.
  if (&active == &app && !subcommandsOf(app).empty()) {
    std::string word;
    for (const std::string& each : app.remaining()) {
      if (each.rfind('-', 0) != 0) {
        word = each;
        break;
      }
    }
    if (!word.empty() || dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
      return unknownSubcommand(app, word);
    }
  }
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
    // Climbs from the innermost command to the root, since a word may be left over at a parent;
    // the first command with leftovers is the one named.
    for (const CLI::App* holder = &active; holder != nullptr; holder = holder->get_parent()) {
      if (const std::vector<std::string> words = holder->remaining(); !words.empty()) {
        for (const std::string& word : words) {
          // A dashed word is reported before plain ones, which may be no more than its value: for
          // leftovers "--seds" and "1:5" the message is about "--seds".
          if (word.rfind("--", 0) == 0 || (word.size() > 1 && word.front() == '-')) {
            return unexpectedWord(*holder, word);
          }
        }
        return unexpectedWord(*holder, words.front());
      }
    }
  }
  return error.what();  // CLI11 names the option; the hint below names the subcommand
}

std::string helpHint(const CLI::App& app) {
  return commandPath(activeCommand(app)) + " --help";
}

}  // namespace sga::lab
