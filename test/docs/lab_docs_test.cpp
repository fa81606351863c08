// sga-lab's documents against its command line: every subcommand and option the program
// accepts is in man/sga-lab.1, in its --help and (subcommands, under a heading) in the guide,
// docs/guide/, so that a new one without documentation fails here. The command line is walked as
// CLI11 holds it.
#include <gtest/gtest.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "lab/analysis/plot/pictures.hpp"
#include "lab/analysis/plot/plot.hpp"
#include "lab/cli/commands.hpp"
#include "lab/cli/help.hpp"
#include "lab/core/directory.hpp"
#include "lab/core/record.hpp"
#include "lab/core/store/store.hpp"

using namespace sga::lab;

namespace fs = std::filesystem;

namespace {

// Two levels are dropped from SGA_FIXTURES, so a value of /x/test/fixtures gives /x. A trailing
// slash would count as one of the two levels.
const fs::path SOURCE = fs::path(SGA_FIXTURES).parent_path().parent_path();

// The check is not fatal: a file that cannot be opened is reported with its path and read as empty
// text, so the lookups of the caller then fail too.
std::string readText(const fs::path& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  return {std::istreambuf_iterator<char>(in), {}};
}

/// The arguments of a roff request line, quoted ones whole.
std::vector<std::string> roffArguments(const std::string& line) {
  std::vector<std::string> arguments;
  // The first space ends the request's own name. A line without one has no arguments and skips the
  // loop.
  std::size_t at = line.find(' ');
  while (at != std::string::npos && at < line.size()) {
    at = line.find_first_not_of(' ', at);
    if (at == std::string::npos) {
      break;
    }
    const bool quoted = line[at] == '"';
    const std::size_t start = quoted ? at + 1 : at;
    // An argument ends at the closing quote or the next space. With neither left, `end` is npos
    // and substr takes the rest of the line. In `.BR "a b" ,` the quote at 4 gives start 5 and end
    // 8, so "a b" is taken and the scan goes on at 9 to find the comma.
    const std::size_t end = line.find(quoted ? '"' : ' ', start);
    arguments.push_back(line.substr(start, end - start));
    at = end == std::string::npos ? end : end + 1;
  }
  return arguments;
}

/// `text` with every `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a `to` that contains `from` is not replaced
  // again. `from` must not be empty, as an empty string is found at every position and the loop
  // would not end.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

/// A man page as the reader sees its words: escaped minus as "-", font changes, break points
/// and special characters dropped, the arguments of the alternating-font requests (.BR, .IR, .BI,
/// ...) joined as roff joins them.
std::string plainRoff(const std::string& page) {
  std::istringstream in(page);
  std::string text;
  for (std::string line; std::getline(in, line);) {
    // Escapes are resolved before the line is split into arguments, so that the joined text
    // already has its final form: `.BR \-\-jobs ,` becomes `.BR --jobs ,` here and "--jobs,"
    // below.
    line = replaced(line, "\\-", "-");
    for (std::size_t at = line.find("\\:"); at != std::string::npos; at = line.find("\\:", at)) {
      line.erase(at, 2);  // a place the line may break
    }
    for (const char* font : {"\\fB", "\\fI", "\\fR", "\\fP"}) {
      line = replaced(line, font, "");
    }
    // The escape is four characters long, the two of "\(" and a two-letter name; the minimum keeps
    // the count within a line that ends early. A space takes its place so that the words on both
    // sides do not grow into one.
    for (std::size_t at = line.find("\\("); at != std::string::npos; at = line.find("\\(", at)) {
      line.replace(at, std::min<std::size_t>(4, line.size() - at), " ");
    }
    // Only requests of two letters followed by a space are compared. Other lines, such as .TP or
    // .B, pass with their request still in front, and the test of the exit statuses relies on .TP
    // being kept.
    const std::string request = line.substr(0, 4);
    if (request == ".BR " || request == ".RB " || request == ".BI " || request == ".IB " ||
        request == ".IR " || request == ".RI ") {
      std::string joined;
      for (const std::string& argument : roffArguments(line)) {
        joined += argument;
      }
      line = joined;
    } else if (request == ".SS " || request == ".SH ") {
      // Quotes around a heading go, so that `.SS "sga-lab run"` and `.SS sga-lab run` give the
      // same key in sections().
      line.erase(std::remove(line.begin(), line.end(), '"'), line.end());
    }
    text += line + "\n";
  }
  return text;
}

/// The sections of a man page by heading (".SH NAME", ".SS sga-lab run ..."), each up to the
/// next heading.
std::map<std::string, std::string> sections(const std::string& page) {
  std::map<std::string, std::string> result;
  std::istringstream in(page);
  std::string heading;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(".SH ", 0) == 0 || line.rfind(".SS ", 0) == 0) {
      // The key is the heading without its request, so .SH and .SS share one map and a .SS ends
      // the text of the .SH above it. Lines before the first heading are dropped.
      heading = line.substr(4);
      // The bare access creates the entry, so a heading with no text below it is still present. A
      // heading that occurs twice keeps one entry, to which both texts are added.
      result[heading];
    } else if (!heading.empty()) {
      result[heading] += line + "\n";
    }
  }
  return result;
}

/// Whether `text` holds `word` not as part of a longer option or word.
bool mentions(const std::string& text, const std::string& word) {
  // The dash counts as part of a name, so "--stats" is not found in "--stats-all", nor "-h" in
  // "--h". The cast is needed because isalnum is undefined for negative values of char.
  const auto isNamePart = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_';
  };
  // A rejected hit moves the search by one character only, so a longer name earlier in the text
  // does not hide the exact word after it.
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const bool startsWord = at == 0 || !isNamePart(text[at - 1]);
    const std::size_t end = at + word.size();
    if (startsWord && (end == text.size() || !isNamePart(text[end]))) {
      return true;
    }
  }
  return false;
}

/// The names a user types for an option: "--jobs", "-h", or a positional's name.
std::vector<std::string> typedNames(const CLI::Option& option) {
  std::vector<std::string> names;
  // The positional name is used only for an option without dashed names. CLI11 holds short and
  // long names without their dashes, which are put back below.
  if (!option.nonpositional()) {
    names.push_back(option.get_name(true, false));
  }
  for (const std::string& name : option.get_snames()) {
    names.push_back("-" + name);
  }
  for (const std::string& name : option.get_lnames()) {
    names.push_back("--" + name);
  }
  return names;
}

/// Every subcommand with its full name ("sga-lab run"), depth first.
void walk(const CLI::App& app, const std::string& name,
          std::vector<std::pair<std::string, const CLI::App*>>& found) {
  // A parent is added before its own subcommands. The pointers refer to objects owned by the app,
  // which must outlive `found`.
  for (const CLI::App* sub : subcommandsOf(app)) {
    found.emplace_back(name + " " + sub->get_name(), sub);
    walk(*sub, name + " " + sub->get_name(), found);
  }
}

// Googletest builds this fixture anew for each test, so each one walks a fresh command line and
// reads the man page again. Nothing is parsed or run: the tests look only at the definitions that
// addLabCommands() registers. commands_ points into app_, so both live together here.
class Documents : public testing::Test {
 protected:
  Documents() {
    addLabCommands(app_);
    walk(app_, "sga-lab", commands_);
  }

  /// The man page's section of the subcommand `name` ("sga-lab run"), "" when it has none.
  std::string manSection(const std::string& name) const {
    for (const auto& [heading, text] : manSections_) {
      // The space after the name lets "sga-lab run" match the heading "sga-lab run DIR" but not
      // "sga-lab runs". The heading is returned with the text because arguments may be named in it
      // alone.
      if (heading == name || heading.rfind(name + " ", 0) == 0) {
        return heading + "\n" + text;
      }
    }
    return {};
  }

  static std::string help(const CLI::App& app, const std::string& name) {
    return app.get_formatter()->make_help(&app, name, CLI::AppFormatMode::Normal);
  }

  CLI::App app_{"", "sga-lab"};
  std::vector<std::pair<std::string, const CLI::App*>> commands_;
  // Tests look sections up with operator[], so this cannot be const. A missing heading yields
  // empty text, and the check on it fails rather than throws.
  std::map<std::string, std::string> manSections_ =
      sections(plainRoff(readText(SOURCE / "man" / "sga-lab.1")));
};

TEST_F(Documents, EveryOptionIsInTheManPageAndTheHelp) {
  // Stops the test when the walk found too little, since the loop over the commands would
  // otherwise pass without checking anything.
  ASSERT_GE(commands_.size(), 7u);  // run, merge, optimum, summary, compare, plot, help
  const std::string rootHelp = help(app_, "sga-lab");
  // The headings of the guide's pages.
  std::string headings;
  for (const fs::directory_entry& page : fs::directory_iterator(SOURCE / "docs" / "guide")) {
    if (page.path().extension() == ".md") {
      std::istringstream lines(readText(page.path()));
      for (std::string line; std::getline(lines, line);) {
        // Only lines that start with # are kept, so a command named just in running text does not
        // count as documented.
        headings += line.rfind('#', 0) == 0 ? line + "\n" : "";
      }
    }
  }
  for (const auto& [name, command] : commands_) {
    SCOPED_TRACE(name);
    const std::string section = manSection(name);
    EXPECT_FALSE(section.empty()) << "man/sga-lab.1 has no section .SS \"" << name << " ...\"";
    EXPECT_TRUE(mentions(rootHelp, command->get_name())) << rootHelp;
    EXPECT_TRUE(mentions(headings, name)) << "no heading of docs/guide/ names " << name;
    const std::string commandHelp = help(*command, name);
    for (const CLI::Option* option : command->get_options()) {
      if (option == command->get_help_ptr()) {
        continue;  // the same everywhere: documented once, under OPTIONS
      }
      for (const std::string& typed : typedNames(*option)) {
        EXPECT_TRUE(mentions(section, typed)) << typed << " is not in its man page section";
        // An option left out of the help must still be in the man page, which was checked just
        // above for every name.
        if (isShown(*option)) {
          EXPECT_TRUE(mentions(commandHelp, typed)) << typed << "\n" << commandHelp;
        }
      }
    }
  }
  const std::string options = manSections_["OPTIONS"];
  // The help option is not skipped for the program itself, so this is where its names are checked.
  for (const CLI::Option* option : app_.get_options()) {
    for (const std::string& typed : typedNames(*option)) {
      EXPECT_TRUE(mentions(options, typed)) << typed << " is not under OPTIONS";
      EXPECT_TRUE(mentions(rootHelp, typed)) << typed;
    }
  }
}

TEST_F(Documents, HelpKeepsEveryWordWholeWithinTheWidth) {
  std::vector<std::pair<std::string, const CLI::App*>> all = {{"sga-lab", &app_}};
  all.insert(all.end(), commands_.begin(), commands_.end());
  for (const auto& [name, command] : all) {
    SCOPED_TRACE(name);
    const std::string text = help(*command, name);
    std::istringstream lines(text);
    std::vector<std::string> words;
    for (std::string line; std::getline(lines, line);) {
      // A line beyond the width passes only if no space follows its first word, that is, if it
      // could not have been broken. The length is counted in bytes.
      EXPECT_TRUE(line.size() <= HELP_WIDTH ||
                  line.find(' ', line.find_first_not_of(' ')) == std::string::npos)
          << line;
      std::istringstream in(line);
      for (std::string word; in >> word;) {
        words.push_back(word);
      }
    }
    std::vector<std::string> described = {command->get_description()};
    for (const CLI::Option* option : command->get_options()) {
      if (isShown(*option)) {
        described.push_back(option->get_description());
      }
    }
    // A word split over two lines appears in `words` only as its pieces, so the search for the
    // whole word fails. Order and place are not compared.
    for (const std::string& description : described) {
      std::istringstream in(description);
      for (std::string word; in >> word;) {
        EXPECT_NE(std::find(words.begin(), words.end(), word), words.end())
            << "\"" << word << "\" is broken or lost in\n"
            << text;
      }
    }
  }
}

TEST_F(Documents, ManPageAndGuideNameEveryRecordingModeAndPicture) {
  const std::string run = manSection("sga-lab run");
  const std::string runGuide = readText(SOURCE / "docs" / "guide" / "run.md");
  // The names come from the program's own tables, so a new entry is checked without a change here.
  for (const sga::lab::RecordModeInfo& mode : sga::lab::RECORD_MODES) {
    EXPECT_TRUE(mentions(run, std::string(mode.name))) << mode.name;
    // The backticks belong to the search, so the guide must set the name as code; the bare word in
    // a sentence is not enough.
    EXPECT_TRUE(mentions(runGuide, "`" + std::string(mode.name) + "`")) << mode.name;
  }
  for (const sga::lab::RecordStatsInfo& stats : sga::lab::RECORD_STATS) {
    EXPECT_TRUE(mentions(run, std::string(stats.name))) << stats.name;
    EXPECT_TRUE(mentions(runGuide, "`--stats " + std::string(stats.name) + "`")) << stats.name;
  }
  const std::string plot = manSection("sga-lab plot");
  const std::string plotGuide = readText(SOURCE / "docs" / "guide" / "analyses.md");
  for (const sga::lab::analysis::Picture& picture : sga::lab::analysis::PICTURES) {
    EXPECT_TRUE(mentions(plot, std::string(picture.name))) << picture.name;
    EXPECT_TRUE(mentions(plotGuide, "`" + std::string(picture.name) + "`")) << picture.name;
  }
  for (const sga::lab::analysis::TuningPicture& picture : sga::lab::analysis::TUNING_PICTURES) {
    EXPECT_TRUE(mentions(plot, std::string(picture.name))) << picture.name;
    EXPECT_TRUE(mentions(plotGuide, "`" + std::string(picture.name) + "`")) << picture.name;
  }
}

TEST_F(Documents, ManPageNamesEveryFileAndExitStatusAndPointsToSga) {
  const std::string files = manSections_["FILES"];
  std::vector<std::string> names = {RUNS_FILE,  FINAL_FILE,    MANIFEST_FILE,
                                    "parts/",   "summary.csv", "compare-baseline-ID.csv",
                                    "rank.csv", "plots.gp"};
  for (const sga::lab::analysis::Picture& picture : sga::lab::analysis::PICTURES) {
    names.push_back(std::string(picture.name) + ".svg");
  }
  for (const std::string& name : names) {
    EXPECT_NE(files.find("DIR/" + name), std::string::npos) << name;
  }
  const std::string statuses = manSections_["EXIT STATUS"];
  for (const int status : {EXIT_DONE, EXIT_FAILED, EXIT_INVALID, EXIT_INTERRUPTED}) {
    // The number must fill the line right after .TP: for status 3, ".TP\n3\n" matches while
    // ".TP\n31\n" does not.
    EXPECT_NE(statuses.find(".TP\n" + std::to_string(status) + "\n"), std::string::npos) << status;
  }
  // A page that writes `.BR sga (1)` passes because plainRoff() joins the two arguments into
  // "sga(1)".
  EXPECT_TRUE(mentions(manSections_["SEE ALSO"], "sga(1)"));
  const auto sgaPage = sections(plainRoff(readText(SOURCE / "man" / "sga.1")));
  // Fatal, because at() below throws when the section is absent.
  ASSERT_EQ(sgaPage.count("SEE ALSO"), 1u);
  EXPECT_TRUE(mentions(sgaPage.at("SEE ALSO"), "sga-lab(1)"));
}

}  // namespace
