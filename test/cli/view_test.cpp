// sga-lab view: one page from one trace, byte for byte, and nothing from a file that is not a
// trace as sga-lab trace writes it. The page itself is driven in a browser by test/browser.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/cases.hpp"
#include "support/lab_files.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

/// A short trace: PopSize 5, four generations, two-point crossover with redrawn cuts.
fs::path writeTrace(const fs::path& directory, const std::string& name,
                    std::vector<std::string> options = {"--pop", "5", "--evals", "13",
                                                        "--crossover", "two-point"}) {
  // Built from the directory, so the path handed to --out and returned to the caller does not
  // depend on the directory the tool runs in.
  const fs::path out = directory / name;
  // The subcommand has to come first, so it goes in front of the caller's options. With the
  // default options each generation scores 4 offspring (two pairs for the 4 slots after the
  // elite), so 13 evaluations are reached at 16, after four generations.
  options.insert(options.begin(), {"trace", "--out", out.string()});
  const ProcessResult result = lab(options, directory);
  // EXPECT, not ASSERT: ASSERT returns without a value, which a function with a result cannot do.
  // After a failed trace the path is still returned, and the caller fails on it later.
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  return out;
}

// Counts places, not separate pieces: the search goes on one character after each hit, so
// overlapping hits count too ("aa" is in "aaa" twice).
std::size_t count(const std::string& text, const std::string& part) {
  std::size_t found = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++found;
  }
  return found;
}

TEST(View, TheSameTracesGiveTheSameBytesWhateverTheirFileNames) {
  TempDir work;
  const fs::path a = writeTrace(work.path(), "a.jsonl");
  fs::create_directory(work.path() / "elsewhere");
  const fs::path copy = work.path() / "elsewhere" / "renamed.jsonl";
  // Same bytes under another directory and another name, so equal pages can only mean that the
  // path leaves no mark in them.
  fs::copy_file(a, copy);
  const fs::path b = writeTrace(work.path(), "b.jsonl", {"--pop", "8", "--seed", "3"});
  // Runs view on the given traces and returns the bytes of the page. Callers give a new page name
  // each time, so a view that wrote nothing cannot pass on the page of an earlier call.
  const auto page = [&](const std::vector<std::string>& traces, const std::string& name) {
    std::vector<std::string> arguments = {"view"};
    arguments.insert(arguments.end(), traces.begin(), traces.end());
    arguments.insert(arguments.end(), {"--out", (work.path() / name).string()});
    const ProcessResult result = lab(arguments, work.path());
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    return readFile(work.path() / name);
  };
  const std::string one = page({a.string()}, "one.html");
  EXPECT_EQ(page({copy.string()}, "again.html"), one);
  const std::string two = page({a.string(), b.string()}, "two.html");
  EXPECT_EQ(page({copy.string(), b.string()}, "two-again.html"), two);
  // Guards the comparisons above: were the second trace ignored, they would still hold, but these
  // two pages would then be equal.
  EXPECT_NE(one, two);
  // Self-contained: the style and the two scripts are inline, nothing is linked.
  for (const std::string& html : {one, two}) {
    // The searched texts are openings of tags, so the closing "</script" and "</style" do not
    // count, and attributes after the tag name do not matter.
    EXPECT_EQ(count(html, "<script"), 2u);
    EXPECT_EQ(count(html, "<style"), 1u);
    EXPECT_EQ(count(html, " src="), 0u);
    EXPECT_EQ(count(html, "<link"), 0u);
    EXPECT_EQ(count(html, "@import"), 0u);
  }
}

TEST(View, TheLessonHoldsTheDefaultRunsTraceAndPage) {
  TempDir work;
  // No options at all, so the trace comes from the tool's own defaults; changing one of those
  // fails this test until the lesson's files are rebuilt.
  const fs::path trace = writeTrace(work.path(), "default.jsonl", {});
  const fs::path lesson = SGA_LESSON;
  // Compared inside EXPECT_TRUE so that a difference does not print two whole files.
  EXPECT_TRUE(readFile(trace) == readFile(lesson / "default-run.jsonl"));
  const fs::path page = work.path() / "default.html";
  // The page is made from the trace written just now, under a name other than the lesson's. That
  // works because a page does not depend on its trace's file name.
  ASSERT_EQ(lab({"view", trace.string(), "--out", page.string()}, work.path()).exitStatus, 0);
  EXPECT_TRUE(readFile(page) == readFile(lesson / "default-run.html"))
      << "rebuild the page: sga-lab view default-run.jsonl --out default-run.html";
}

// A trace may begin after generation 0. The page has to keep the run's own numbers, beginning with
// 40, and not count from 0 again.
TEST(View, ShowsAPartOfARunAsTraced) {
  TempDir work;
  const fs::path part =
      writeTrace(work.path(), "part.jsonl", {"--crossover", "two-point", "--generations", "40:42"});
  const ProcessResult result =
      lab({"view", part.string(), "--out", (work.path() / "part.html").string()}, work.path());
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  const std::string html = readFile(work.path() / "part.html");
  // The comma after the number belongs to the search: without it 40 would also match a generation
  // such as 400.
  EXPECT_NE(html.find("{\"g\":40,"), std::string::npos);
  EXPECT_EQ(html.find("{\"g\":39,"), std::string::npos);
}

TEST(View, OutsideTextInATraceReachesNeitherPage) {
  // The pages show numbers and chromosomes the reader checks; members trace does not write
  // are dropped, so text in them (here made to close the script) never reaches a page.
  TempDir work;
  // The header and generations 0 and 1: enough to put foreign text in the header line as well as
  // in generation lines.
  const fs::path clean =
      writeTrace(work.path(), "clean.jsonl", {"--pop", "4", "--generations", "0:1"});
  std::istringstream in(readFile(clean));
  std::string spoilt;
  const std::string outside = "x' onload='alert(1)' </script><script>alert(2)</script>";
  for (std::string line; std::getline(in, line);) {
    Json json = Json::parse(line);
    // Nothing has been collected yet on the first pass, so the header gets "label" and each later
    // line gets "note".
    json[spoilt.empty() ? "label" : "note"] = outside;
    // dump writes the members sorted by name, so the spoilt trace may also differ from the clean
    // one in member order. Equal pages then show that the order does not matter either.
    spoilt += json.dump() + "\n";
  }
  writeFile(work.path() / "outside.jsonl", spoilt);
  // The empty list stands for the plain page, the other for the one made with --sheet.
  for (const std::vector<std::string>& kind : {std::vector<std::string>{}, {"--sheet"}}) {
    std::string pages[2];
    for (int i = 0; i < 2; ++i) {
      // Both passes write to the same page name, so the output name cannot make the pages differ;
      // the second pass replaces the page of the first.
      std::vector<std::string> arguments = {"view", i == 0 ? "clean.jsonl" : "outside.jsonl",
                                            "--out", "page.html"};
      arguments.insert(arguments.end(), kind.begin(), kind.end());
      const ProcessResult result = lab(arguments, work.path());
      ASSERT_EQ(result.exitStatus, 0) << result.err;
      pages[i] = readFile(work.path() / "page.html");
    }
    EXPECT_TRUE(pages[0] == pages[1]) << (kind.empty() ? "view" : "view --sheet");
    // The word is looked for without its brackets and tags, so a copy of the text that had been
    // escaped for HTML would be found as well.
    EXPECT_EQ(count(pages[1], "alert"), 0u);
  }
}

/// A trace spoilt in one way, and the start of the message that refuses it.
struct SpoiltCase {
  const char* name;
  std::function<void(std::vector<Json>&)> spoil;  ///< lines[0] is the header
  // What follows the quoted path in the error output. It is compared from its first character, but
  // more text may follow it.
  const char* message;

  // GoogleTest prints a parameter with this operator; without it a failure would show the raw
  // bytes of the struct.
  friend std::ostream& operator<<(std::ostream& out, const SpoiltCase& c) { return out << c.name; }
};

class Spoilt : public testing::TestWithParam<SpoiltCase> {};

// Takes a good trace apart into JSON values, lets the case change them in memory, writes them back
// over the same file and runs view on it. Since only the case's change makes the trace wrong, the
// message has to be about that change.
TEST_P(Spoilt, IsRefusedNamingTheLineAndNoPageIsWritten) {
  const SpoiltCase& c = GetParam();
  TempDir work;
  const fs::path path = writeTrace(work.path(), "t.jsonl");
  std::vector<Json> lines;
  std::istringstream in(readFile(path));
  for (std::string line; std::getline(in, line);) {
    lines.push_back(Json::parse(line));
  }
  // The header and generations 0 to 4. It must stop the test here, because the cases index the
  // lines up to l[5] unchecked.
  ASSERT_EQ(lines.size(), 6u);
  c.spoil(lines);
  std::string text;
  for (const Json& line : lines) {
    // A line that a case replaced by a string is written as it is, without quotes or escapes. That
    // is how a case puts text into the file that no JSON value could produce.
    text += (line.is_string() ? line.get<std::string>() : line.dump()) + "\n";
  }
  writeFile(path, text);
  const fs::path page = work.path() / "page.html";
  const ProcessResult result = lab({"view", path.string(), "--out", page.string()}, work.path());
  // Status 2 is for a trace that was read and refused; a file that cannot be read gives 1, as a
  // later test checks.
  EXPECT_EQ(result.exitStatus, 2);
  // rfind with position 0 only tries the start of the text, so this is a "starts with" check.
  EXPECT_EQ(result.err.rfind("sga-lab: \"" + path.string() + "\" " + c.message, 0), 0u)
      << result.err;
  EXPECT_FALSE(fs::exists(page));
}

INSTANTIATE_TEST_SUITE_P(
    Traces, Spoilt,
    testing::Values(
        SpoiltCase{"not_json", [](std::vector<Json>& l) { l[3] = "{\"generation\": 2,"; },
                   "line 4: not a JSON line"},
        SpoiltCase{"markup_for_a_chromosome",
                   [](std::vector<Json>& l) {
                     // 34 characters, so the length is already wrong and the message speaks of 24
                     // genes, not of the characters used.
                     l[2]["population"][0]["chromosome"] = "</script><script>alert(1)</script>";
                   },
                   "line 3: \"chromosome\" must be a text of 24 genes"},
        SpoiltCase{"gene_neither_0_nor_1",
                   [](std::vector<Json>& l) {
                     // 23 zeros and a 2 make 24 characters: the length passes, and the check of
                     // the single genes has to catch it.
                     l[2]["population"][1]["chromosome"] = std::string(23, '0') + "2";
                   },
                   "line 3: \"chromosome\" may hold only 01"},
        SpoiltCase{"individual_missing", [](std::vector<Json>& l) { l[4]["population"].erase(4); },
                   "line 5: \"population\" must be a list of 5 items"},
        SpoiltCase{"x_not_the_chromosomes",
                   [](std::vector<Json>& l) {
                     Json& x = l[3]["population"][2]["x"];
                     // The next double towards 100, the smallest change there is. dump writes
                     // enough digits to keep it, so the reader must compare x exactly and not
                     // within a tolerance.
                     x = std::nextafter(x.get<double>(), 100.0);
                   },
                   "line 4: individual 2: \"x\" is not its chromosome's"},
        SpoiltCase{"fitness_not_the_chromosomes",
                   [](std::vector<Json>& l) { l[1]["population"][3]["fitness"] = 10.5; },
                   "line 2: individual 3: \"fitness\" is not its chromosome's"},
        SpoiltCase{"generation_skipped", [](std::vector<Json>& l) { l.erase(l.begin() + 3); },
                   "line 4: \"generation\" is 3, outside 2 to 2"},
        SpoiltCase{"trace_cut_short", [](std::vector<Json>& l) { l.pop_back(); },
                   "line 5: the trace ends before generation 4"},
        SpoiltCase{"mutated_gene_out_of_range",
                   [](std::vector<Json>& l) { l[2]["pairs"][1]["mutated"][0] = {24}; },
                   "line 3: \"mutated\" is 24, outside 0 to 23"},
        SpoiltCase{"parent_out_of_range",
                   [](std::vector<Json>& l) { l[5]["pairs"][0]["parents"][1] = 5; },
                   "line 6: \"parents\" is 5, outside 0 to 4"},
        SpoiltCase{"empty_cut_segment",
                   [](std::vector<Json>& l) {
                     // Changes each pair, whatever crossover the run drew for it, so that the case
                     // does not depend on the seed. The segment's end must lie past its start:
                     // with a start of 4 the end may be 5 to 23, and 4 is refused.
                     for (Json& pair : l[2]["pairs"]) {
                       pair["crossover"] = "two-point";
                       pair["cuts"] = {4, 4};
                       pair["segment"] = {4, 4};
                     }
                   },
                   "line 3: \"segment\" is 4, outside 5 to 23"},
        SpoiltCase{"not_a_trace", [](std::vector<Json>& l) { l[0]["trace"] = "other"; },
                   "line 1: not a trace written by sga-lab trace"},
        // The JSON reader's own errors are the file's faults too, in one line.
        SpoiltCase{"trace_a_number", [](std::vector<Json>& l) { l[0]["trace"] = 5; },
                   "line 1: not a trace written by sga-lab trace"},
        SpoiltCase{"fbest_beyond_a_double",
                   [](std::vector<Json>& l) {
                     const std::string text = l[1].dump();
                     // 8 is the length of "fbest" with its quotes and colon, so this is where the
                     // number begins.
                     const std::size_t at = text.find("\"fbest\":") + 8;
                     // 1e999 is well-formed JSON but too large for a double. It has to go in as
                     // text, since a Json number could not hold it. The old number ends at the
                     // next comma, which is there because "generation" sorts after "fbest".
                     l[1] = text.substr(0, at) + "1e999" + text.substr(text.find(',', at));
                   },
                   "line 2: not a JSON line"},
        SpoiltCase{"format_not_whole", [](std::vector<Json>& l) { l[0]["format"] = 1.9; },
                   "line 1: a trace format this sga-lab does not read"},
        // Cuts count as items, so that no pair holds more than a page shows.
        SpoiltCase{"cuts_beyond_the_page",
                   [](std::vector<Json>& l) {
                     Json& pair = l[2]["pairs"][0];
                     pair["crossover"] = "two-point";
                     // One item more than the limit of 2000000. The segment {0, 1} is a valid one,
                     // so the size is what gets refused, and the message speaks of the file
                     // without naming a line.
                     pair["cuts"] = std::vector<int>(2'000'001, 0);
                     pair["segment"] = {0, 1};
                   },
                   "holds more than 2000000 individuals and tournament entrants"}),
    CaseName{});

TEST(View, RefusesMoreThanTwoTracesAndAMissingFile) {
  TempDir work;
  const fs::path a = writeTrace(work.path(), "a.jsonl");
  const fs::path page = work.path() / "page.html";
  // The same good trace three times, so nothing but their number can be refused.
  ProcessResult result =
      lab({"view", a.string(), a.string(), a.string(), "--out", page.string()}, work.path());
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_EQ(result.err.rfind("sga-lab: ", 0), 0u) << result.err;
  result =
      lab({"view", (work.path() / "none.jsonl").string(), "--out", page.string()}, work.path());
  EXPECT_EQ(result.exitStatus, 1);
  // The whole output is compared, so the error has to stay a single line with nothing after it.
  EXPECT_EQ(result.err, "sga-lab: cannot read \"" + (work.path() / "none.jsonl").string() + "\"\n");
  // Both calls name the same page, so this one check covers the two refusals.
  EXPECT_FALSE(fs::exists(page));
}

TEST(View, NeverWritesOverItsTraceNorTraceIntoAResultsDirectory) {
  TempDir work;
  const fs::path a = writeTrace(work.path(), "a.jsonl");
  const std::string before = readFile(a);
  // The second path names the same file in another spelling, which a plain comparison of the two
  // path texts would let through.
  for (const fs::path& out : {a, work.path() / "." / "a.jsonl"}) {
    const ProcessResult result = lab({"view", a.string(), "--out", out.string()}, work.path());
    EXPECT_EQ(result.exitStatus, 2) << out;
    EXPECT_NE(result.err.find("never replaces its trace"), std::string::npos) << result.err;
  }
  EXPECT_EQ(readFile(a), before);

  const fs::path results = work.path() / "results";
  // Makes a real, very small results directory. The test stops if that fails, since the rest needs
  // its runs.csv.
  ASSERT_EQ(lab({"run", "--quiet", "--out", results.string(), "--pop", "4", "--evals", "8",
                 "--seeds", "1"},
                work.path())
                .exitStatus,
            0);
  const std::string runs = readFile(results / "runs.csv");
  // The first is a file of the results directory; the second lies in a subdirectory that does not
  // exist yet, so the check has to look at the directories above it too.
  for (const fs::path& out : {results / "runs.csv", results / "new" / "t.jsonl"}) {
    const ProcessResult result = lab({"trace", "--out", out.string()}, work.path());
    EXPECT_EQ(result.exitStatus, 2) << out;
    EXPECT_NE(result.err.find("lies in the results directory"), std::string::npos) << result.err;
  }
  EXPECT_EQ(readFile(results / "runs.csv"), runs);
}

}  // namespace
