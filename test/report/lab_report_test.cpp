// sga-lab report: each conclusion says what its row's test shows and no more, and every row of
// the tests has its sentence; the page is the same for the same directory, writes nothing but
// itself, says what it could not compute, keeps outside text as text, and refuses what it must
// not write over.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "lab/core/directory.hpp"
#include "lab/core/error.hpp"
#include "lab/core/html_text.hpp"
#include "lab/report/conclusions.hpp"
#include "lab/report/html.hpp"
#include "support/cases.hpp"
#include "support/lab_files.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;
using namespace sga::lab::report;

namespace {

constexpr double ALPHA = 0.05;

/// A full-factorial study of 2 x 3 configurations on 10 seeds in `temp`/`name`.
fs::path runStudy(const TempDir& temp, const std::string& name = "study",
                  const std::vector<std::string>& grid = {"--pop", "20,50", "--pmut", "1,2,10"}) {
  std::vector<std::string> arguments = {"run",  "--out",   name,   "--evals",
                                        "2000", "--seeds", "1:10", "--quiet"};
  arguments.insert(arguments.end(), grid.begin(), grid.end());
  const ProcessResult result = lab(arguments, temp.path());
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  return temp.path() / name;
}

CsvTable readTable(const fs::path& path) {
  CsvTable table{path.filename().string(), readFile(path), {}};
  table.rows = parseCsv(table.text);
  return table;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

double number(const std::string& cell) {
  return std::strtod(cell.c_str(), nullptr);
}

/// The cells a sentence quotes, by column.
std::map<std::string, std::string> quoted(const Conclusion& conclusion) {
  std::map<std::string, std::string> cells;
  for (const Phrase& phrase : conclusion.phrases) {
    if (!phrase.column.empty()) {
      cells[phrase.column] = phrase.cell;
    }
  }
  return cells;
}

/// Expects every cell a conclusion quotes to be its row's, and each data row of `table` to
/// have exactly one sentence, but those `silent` tells (which have none).
void expectMapped(const CsvTable& table, const std::vector<Conclusion>& conclusions,
                  const std::function<bool(std::size_t)>& silent = {}) {
  std::map<std::size_t, int> sentences;
  for (const Conclusion& conclusion : conclusions) {
    EXPECT_EQ(conclusion.file, table.name);
    ASSERT_GE(conclusion.row, 1u);
    ASSERT_LT(conclusion.row, table.rows.size());
    ++sentences[conclusion.row];
    for (const auto& [column, cell] : quoted(conclusion)) {
      EXPECT_EQ(cell, table.cell(conclusion.row, column)) << conclusion.text();
    }
  }
  for (std::size_t row = 1; row < table.rows.size(); ++row) {
    EXPECT_EQ(sentences[row], silent && silent(row) ? 0 : 1) << table.name << " row " << row;
  }
}

// ---- Conclusions on the subcommands' own files ---------------------------------------------

TEST(ReportConclusions, EachSentenceIsItsRowsTestAndNoMore) {
  const TempDir temp;
  const fs::path study = runStudy(temp);
  for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
           {"compare", "study", "--factor", "Pmut"},
           {"compare", "study", "--factor", "PopSize"},
           {"compare", "study", "--factor", "Pmut", "--family", "stratum"},
           {"rank", "study"},
           {"effects", "study"}}) {
    const ProcessResult result = lab(command, temp.path());
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    if (command.size() > 4) {  // the per-stratum family, kept beside the whole-table one
      fs::rename(study / "compare-Pmut.csv", study / "compare-Pmut-stratum.csv");
      fs::rename(study / "compare-Pmut-stratum.csv", temp.path() / "compare-Pmut-stratum.csv");
      ASSERT_EQ(lab({"compare", "study", "--factor", "Pmut"}, temp.path()).exitStatus, 0);
    }
  }
  std::size_t significant = 0;
  for (const fs::path& path : {study / "compare-Pmut.csv", study / "compare-PopSize.csv",
                               temp.path() / "compare-Pmut-stratum.csv"}) {
    const CsvTable table = readTable(path);
    const std::vector<Conclusion> conclusions = comparisonConclusions(table, ALPHA);
    expectMapped(table, conclusions);
    for (const Conclusion& conclusion : conclusions) {
      const std::size_t row = conclusion.row;
      const std::string factor = table.cell(row, "factor");
      const std::string verdict = table.cell(row, "verdict");
      const bool whole = table.cell(row, "family") == "all";
      const std::string text = conclusion.text();
      // The levels in the file's order, the verdict's own family and its p.
      EXPECT_EQ(text.rfind(factor + " " + table.cell(row, factor) + " ", 0), 0u) << text;
      EXPECT_TRUE(contains(text, factor + " " + table.cell(row, "vs_" + factor))) << text;
      EXPECT_EQ(conclusion.test, "Mann-Whitney U");
      EXPECT_EQ(conclusion.family, whole ? "Holm over the table" : "Holm within the stratum");
      const std::string p = table.cell(row, whole ? "p_holm_all" : "p_holm");
      EXPECT_EQ(quoted(conclusion).at(whole ? "p_holm_all" : "p_holm"), p);
      EXPECT_EQ(contains(text, " beats "), verdict == "better") << text;
      EXPECT_EQ(contains(text, " is beaten by "), verdict == "worse") << text;
      EXPECT_EQ(contains(text, " are not told apart"), verdict == "not significant") << text;
      EXPECT_EQ(conclusion.difference, verdict != "not significant") << text;
      if (verdict != "not significant") {
        EXPECT_LT(number(p), ALPHA) << text;
        ++significant;
      }
    }
  }
  EXPECT_GT(significant, 0u);  // the fixture has a difference to state

  const CsvTable rank = readTable(study / "rank.csv");
  const std::vector<Conclusion> ranked = rankConclusions(rank, {"PopSize", "Pmut"}, ALPHA);
  expectMapped(rank, ranked);
  ASSERT_FALSE(ranked.empty());
  EXPECT_EQ(rank.cell(ranked.front().row, "position"), "1");  // the best first
  std::size_t firsts = 0;
  for (const Conclusion& conclusion : ranked) {
    const std::size_t row = conclusion.row;
    const std::string text = conclusion.text();
    EXPECT_TRUE(contains(text, "Configuration " + rank.cell(row, "config") +
                                   " (PopSize=" + rank.cell(row, "PopSize") +
                                   ", Pmut=" + rank.cell(row, "Pmut") + ")"))
        << text;
    if (rank.cell(row, "config") == rank.cell(row, "best")) {
      ++firsts;
      EXPECT_EQ(conclusion.test, "Friedman");
      EXPECT_EQ(contains(text, "the ranks differ"), number(rank.cell(row, "p")) < ALPHA) << text;
      continue;
    }
    EXPECT_EQ(conclusion.family, "Holm over the 5 tests against the best");
    EXPECT_EQ(contains(text, " ranks behind the best"),
              number(rank.cell(row, "p_holm_vs_best")) < ALPHA)
        << text;
    EXPECT_EQ(conclusion.difference, contains(text, " ranks behind the best")) << text;
  }
  EXPECT_EQ(firsts, 1u);

  const CsvTable effects = readTable(study / "effects.csv");
  const std::vector<Conclusion> terms = effectsConclusions(effects, ALPHA);
  expectMapped(effects, terms, [&](std::size_t row) {
    return effects.cell(row, "term") == "residual" || effects.cell(row, "term") == "total";
  });
  for (const Conclusion& conclusion : terms) {
    const std::string text = conclusion.text();
    // The fixture's residuals are far from normal: an effect needs Friedman's test too.
    const std::string& friedman = effects.cell(conclusion.row, "friedman_p");
    EXPECT_EQ(contains(text, " has an effect on regret"),
              number(effects.cell(conclusion.row, "p")) < ALPHA && !friedman.empty() &&
                  number(friedman) < ALPHA)
        << text;
    EXPECT_EQ(contains(text, "Friedman"), !effects.cell(conclusion.row, "friedman_p").empty());
  }
}

TEST(ReportConclusions, TuningSentencesAreTheirRowsTests) {
  const TempDir temp;
  ASSERT_EQ(lab({"tune", "--out", "t", "--max-runs", "200", "--evals", "500", "--test-runs", "20",
                 "--quiet"},
                temp.path())
                .exitStatus,
            0);
  // tune ends with the ablation from the default to the elite.
  const CsvTable test = readTable(temp.path() / "t" / "test.csv");
  const std::vector<Conclusion> elites = heldOutConclusions(test, ALPHA);
  expectMapped(test, elites, [&](std::size_t row) { return test.cell(row, "role") == "default"; });
  for (const Conclusion& conclusion : elites) {
    const std::string text = conclusion.text();
    const bool shown = number(test.cell(conclusion.row, "wilcoxon_p")) < ALPHA;
    const double a12 = number(test.cell(conclusion.row, "a12"));
    EXPECT_EQ(contains(text, " has a lower held-out regret than the default"), shown && a12 > 0.5)
        << text;
    EXPECT_EQ(contains(text, " has a higher held-out regret"), shown && a12 < 0.5) << text;
    EXPECT_EQ(conclusion.test, "Wilcoxon signed-rank, paired by held-out seed");
  }
  const CsvTable ablation = readTable(temp.path() / "t" / "ablation.csv");
  ASSERT_GE(ablation.rows.size(), 3u);
  const std::vector<Conclusion> steps = ablationConclusions(ablation, ALPHA);
  expectMapped(ablation, steps, [&](std::size_t row) { return row == 1; });  // step 0
  for (const Conclusion& conclusion : steps) {
    const std::string parameter = ablation.cell(conclusion.row, "parameter");
    EXPECT_EQ(quoted(conclusion).at(parameter), ablation.cell(conclusion.row, parameter));
    EXPECT_EQ(contains(conclusion.text(), "different from the step before"),
              number(ablation.cell(conclusion.row, "p_vs_previous")) < ALPHA);
  }
  // The page of the tuning: its tables and no study's.
  ASSERT_EQ(lab({"report", "t"}, temp.path()).exitStatus, 0);
  const std::string page = readFile(temp.path() / "t" / "report.html");
  for (const std::string section :
       {"scenario", "conclusions", "race", "elites", "test", "ablation", "omitted", "files"}) {
    EXPECT_TRUE(contains(page, "<section id=\"" + section + "\">")) << section;
  }
  EXPECT_FALSE(contains(page, "<section id=\"summary\">"));
  EXPECT_TRUE(contains(page, "Every analysis was made."));
  for (const std::string picture : {"race", "sampled", "held-out", "ablation"}) {
    EXPECT_TRUE(contains(page, "<figure class=\"picture\" id=\"picture-" + picture + "\">"))
        << picture;
  }
}

TEST(ReportConclusions, TuningStudySentencesAreTheirRowsTests) {
  const TempDir temp;
  ASSERT_EQ(lab({"tune", "--out", "s", "--repeat", "3", "--max-runs", "200", "--evals", "500",
                 "--test-runs", "20", "--quiet"},
                temp.path())
                .exitStatus,
            0);
  const fs::path study = temp.path() / "s";
  const CsvTable repetitions = readTable(study / "repetitions.csv");
  ASSERT_EQ(repetitions.rows.size(), 4u);
  const std::vector<Conclusion> each = repetitionConclusions(repetitions, ALPHA);
  expectMapped(repetitions, each);
  for (const Conclusion& conclusion : each) {
    const bool shown = number(repetitions.cell(conclusion.row, "wilcoxon_p")) < ALPHA;
    const double a12 = number(repetitions.cell(conclusion.row, "a12"));
    EXPECT_EQ(contains(conclusion.text(), " has a lower held-out regret than the default"),
              shown && a12 > 0.5)
        << conclusion.text();
    EXPECT_EQ(conclusion.difference, shown && a12 != 0.5);
  }
  const CsvTable summary = readTable(study / "test-summary.csv");
  const std::vector<Conclusion> counted = testSummaryConclusions(summary);
  expectMapped(summary, counted, [&](std::size_t row) {
    return summary.cell(row, "configuration") != "elite - default";
  });
  ASSERT_EQ(counted.size(), 1u);
  EXPECT_TRUE(
      contains(counted.front().text(), "Over 3 repetitions the elite beats the default in " +
                                           summary.cell(counted.front().row, "better")));
  // The study's page and a repetition's: each its own kind.
  ASSERT_EQ(lab({"report", "s"}, temp.path()).exitStatus, 0);
  const std::string page = readFile(study / "report.html");
  for (const std::string section : {"scenario", "conclusions", "repetitions", "elites", "test",
                                    "ablation", "each", "omitted", "files"}) {
    EXPECT_TRUE(contains(page, "<section id=\"" + section + "\">")) << section;
  }
  EXPECT_TRUE(contains(page, "<a class=\"file\" href=\"repetitions/2/race.csv\">race.csv</a>"));
  // Every table of the study's own is shown and linked, none said to be missing.
  for (const std::string table :
       {"repetitions.csv", "elites-summary.csv", "test-summary.csv", "ablation-summary.csv"}) {
    EXPECT_TRUE(contains(page, "<a class=\"file\" href=\"" + table + "\">" + table + "</a>"))
        << table;
    EXPECT_FALSE(contains(page, table + " is not in the directory")) << table;
  }
  EXPECT_TRUE(contains(page, "mean_gain")) << "the ablation summary's header";
  for (const std::string picture : {"elites", "held-out"}) {
    EXPECT_TRUE(contains(page, "<figure class=\"picture\" id=\"picture-" + picture + "\">"))
        << picture;
  }
  ASSERT_EQ(lab({"report", "s/repetitions/2"}, temp.path()).exitStatus, 0);
  EXPECT_TRUE(
      contains(readFile(study / "repetitions" / "2" / "report.html"), "<section id=\"race\">"));
}

// ---- Conclusions on rows at the edges --------------------------------------------------------

struct SentenceCase {
  std::string name;
  std::string csv;  ///< header and one row
  std::string kind;
  std::string says;
  std::string never;  ///< what the sentence must not say
};

class ReportSentence : public testing::TestWithParam<SentenceCase> {};

TEST_P(ReportSentence, SaysNoMoreThanItsTest) {
  const CsvTable table{"t.csv", GetParam().csv, parseCsv(GetParam().csv)};
  const std::string& kind = GetParam().kind;
  const std::vector<Conclusion> conclusions =
      kind == "compare"       ? comparisonConclusions(table, ALPHA)
      : kind == "rank"        ? rankConclusions(table, {"Pmut"}, ALPHA)
      : kind == "effects"     ? effectsConclusions(table, ALPHA)
      : kind == "held-out"    ? heldOutConclusions(table, ALPHA)
      : kind == "repetitions" ? repetitionConclusions(table, ALPHA)
                              : testSummaryConclusions(table);
  ASSERT_FALSE(conclusions.empty());
  const std::string text = conclusions.back().text();
  EXPECT_TRUE(contains(text, GetParam().says)) << text;
  EXPECT_FALSE(contains(text, GetParam().never)) << text;
}

const std::string COMPARE_HEADER =
    "factor,stratum,Pmut,vs_Pmut,test,p,p_holm,p_holm_all,A12,"
    "verdict,family\n";
const std::string RANK_HEADER = "test,p,config,Pmut,average_rank,position,best,p_holm_vs_best\n";
const std::string EFFECTS_HEADER = "metric,term,F,p,eta_sq,friedman_p\n";
const std::string TEST_HEADER =
    "role,id,PopSize,Crossover,Pcross,Pmut,Tournament,runs,mean_hit,median,success_rate,"
    "wilcoxon_p,a12,at_bound\n";
const std::string REPETITIONS_HEADER =
    "repetition,seed,id,PopSize,Crossover,Pcross,Pmut,Tournament,test_runs,mean_regret,"
    "wilcoxon_p,a12\n";

INSTANTIATE_TEST_SUITE_P(
    Rows, ReportSentence,
    testing::Values(
        // The family of the verdict is the file's: within the stratum, p Holm is quoted.
        SentenceCase{"stratum_family",
                     COMPARE_HEADER + "Pmut,,10,1,wilcoxon-signed-rank,0.001,0.002,0.2,0.9,"
                                      "better,stratum\n",
                     "compare", "Wilcoxon signed-rank, Holm within the stratum, p = 0.002", "0.2,"},
        SentenceCase{"worse",
                     COMPARE_HEADER + "Pmut,Evals=10000,1,10,mann-whitney,0.001,0.001,"
                                      "0.003,0.1,worse,all\n",
                     "compare", "Pmut 1 is beaten by Pmut 10 where Evals=10000", "beats"},
        // A12 of one half is no difference even at a small p: the verdict rules.
        SentenceCase{"no_difference_at_a_half",
                     COMPARE_HEADER + "Pmut,,2,1,mann-whitney,0.01,0.01,0.01,0.5,not "
                                      "significant,all\n",
                     "compare", "are not told apart", "beats"},
        SentenceCase{"omnibus_not_significant", RANK_HEADER + "kruskal-wallis,0.3,2,5,1.2,1,2,\n",
                     "rank",
                     "Kruskal-Wallis over every configuration, p = 0.3, so the ranks do not "
                     "differ",
                     "the ranks differ at"},
        SentenceCase{"dunn_not_apart", RANK_HEADER + "kruskal-wallis,0.01,1,1,2.5,2,2,0.07\n",
                     "rank", "is not told apart from the best, configuration 2", "behind"},
        SentenceCase{"untestable_term", EFFECTS_HEADER + "regret,Pmut,,,0.5,\n", "effects",
                     "could not be tested", "has an effect"},
        SentenceCase{"no_effect", EFFECTS_HEADER + "regret,PopSize:Pmut,1.2,0.31,0.02,\n",
                     "effects", "The interaction PopSize:Pmut shows no effect on regret",
                     "has an effect"},
        // Residuals far from normal (a Friedman test offered): the F test alone states nothing.
        SentenceCase{"doubtful_f", EFFECTS_HEADER + "regret,Pmut,9,0.001,0.3,0.4\n", "effects",
                     "shows an effect by its F test alone", "has an effect"},
        SentenceCase{"doubtful_interaction",
                     EFFECTS_HEADER + "regret,Pmut,9,0.001,0.3,0.001\nregret,PopSize:Pmut,5,0.01,"
                                      "0.1,\n",
                     "effects", "no rank test covers an interaction", "has an effect"},
        // An elite that loses: a small p with A12 below one half.
        SentenceCase{"elite_worse",
                     TEST_HEADER + "elite 2,7,20,two-point,5,90,2,100,500,400,0.1,0.001,0.2,"
                                   "Pmut at its upper bound 90\n",
                     "held-out", "has a higher held-out hit than the default", "lower"},
        SentenceCase{"elite_untested", TEST_HEADER + "elite 1,7,20,uniform,5,9,2,0,,,,NA,NA,\n",
                     "held-out", "was not tested against the default", "lower"},
        SentenceCase{"repetition_not_apart",
                     REPETITIONS_HEADER + "3,3,12,50,uniform,60,8,4,100,0.01,0.2,0.6\n",
                     "repetitions", "Repetition 3 (tuner seed 3)", "lower"},
        SentenceCase{"repetitions_counted",
                     "configuration,n,mean,better,worse\nelite,5,0.1,NA,NA\n"
                     "elite - default,5,-0.02,4,0\n",
                     "test-summary",
                     "Over 5 repetitions the elite beats the default in 4 and "
                     "loses to it in 0",
                     "elite,5"}),
    CaseName());

// ---- The page ---------------------------------------------------------------------------------

TEST(ReportPage, SameBytesAndNothingWrittenButThePage) {
  const TempDir temp;
  const fs::path study = runStudy(temp);
  const fs::path scratch = temp.path() / "tmp";
  fs::create_directory(scratch);
  ASSERT_EQ(setenv("TMPDIR", scratch.c_str(), 1), 0);
  const std::map<std::string, std::string> before = snapshot(study);
  const ProcessResult first = lab({"report", "study", "--jobs", "1"}, temp.path());
  ASSERT_EQ(first.exitStatus, 0) << first.err;
  EXPECT_EQ(first.out, "written: study/report.html\n");
  const std::string page = readFile(study / "report.html");
  std::map<std::string, std::string> after = snapshot(study);
  after.erase("report.html");
  EXPECT_EQ(after, before);
  EXPECT_TRUE(fs::is_empty(scratch));  // the scratch directory is gone with the command
  // Again, on other threads: the same bytes, the earlier page replaced.
  ASSERT_EQ(lab({"report", "study", "--jobs", "3"}, temp.path()).exitStatus, 0);
  EXPECT_EQ(readFile(study / "report.html"), page);
  unsetenv("TMPDIR");
  // One script, the page's own, and nothing fetched: no source, no address but the SVG names.
  std::size_t scripts = 0;
  for (std::size_t at = page.find("<script"); at != std::string::npos;
       at = page.find("<script", at + 1)) {
    ++scripts;
  }
  EXPECT_EQ(scripts, 1u);
  EXPECT_FALSE(contains(page, "src="));
  std::string addresses = page;
  for (const std::string name : {"http://www.w3.org/2000/svg", "http://www.w3.org/1999/xlink"}) {
    for (std::size_t at = addresses.find(name); at != std::string::npos;
         at = addresses.find(name)) {
      addresses.erase(at, name.size());  // the names of SVG's namespaces, never fetched
    }
  }
  EXPECT_FALSE(contains(addresses, "://"));
  EXPECT_TRUE(contains(page, "default-src 'none'"));
  for (const std::string section : {"design", "build", "conclusions", "summary", "compare", "rank",
                                    "anytime", "effects", "pictures", "omitted"}) {
    EXPECT_TRUE(contains(page, "<section id=\"" + section + "\">")) << section;
  }
  EXPECT_TRUE(contains(page, "Every analysis was made."));
}

TEST(ReportPage, TellsTheCommandsGrowthAndMergesThatMadeTheDirectory) {
  const TempDir temp;
  const std::vector<std::vector<std::string>> commands = {
      {"run", "--out", "grown", "--pmut", "1,5", "--evals", "1000", "--seeds", "1:4", "--quiet"},
      {"run", "--out", "grown", "--extend", "--pmut", "10", "--quiet"},
      {"run", "--out", "s1", "--pmut", "1,5", "--evals", "1000", "--seeds", "1:4", "--shard", "1/2",
       "--quiet"},
      {"run", "--out", "s2", "--pmut", "1,5", "--evals", "1000", "--seeds", "1:4", "--shard", "2/2",
       "--quiet"},
      {"merge", "--out", "merged", "s1", "s2"}};
  for (const std::vector<std::string>& command : commands) {
    ASSERT_EQ(lab(command, temp.path()).exitStatus, 0);
  }
  ASSERT_EQ(lab({"report", "grown"}, temp.path()).exitStatus, 0);
  const std::string grown = readFile(temp.path() / "grown" / "report.html");
  EXPECT_TRUE(contains(grown, "run --out grown --extend --pmut 10 --quiet</code>"));
  EXPECT_TRUE(contains(grown, "<li><p>Until "));
  EXPECT_TRUE(contains(grown, " 8 runs complete, of the grid:"));
  EXPECT_TRUE(
      contains(grown, "run --out grown --pmut 1,5 --evals 1000 --seeds 1:4 --quiet</code>"));
  // Grown again after its page: the page is marked outdated until it is written again.
  ASSERT_EQ(
      lab({"run", "--out", "grown", "--extend", "--seeds", "5", "--quiet"}, temp.path()).exitStatus,
      0);
  EXPECT_TRUE(contains(readFile(temp.path() / "grown" / "report.html.note"),
                       "report.html: outdated by run --extend"));
  ASSERT_EQ(lab({"report", "grown"}, temp.path()).exitStatus, 0);
  EXPECT_FALSE(fs::exists(temp.path() / "grown" / "report.html.note"));
  EXPECT_TRUE(
      contains(readFile(temp.path() / "grown" / "report.html"), "--seeds 5 --quiet</code>"));
  ASSERT_EQ(lab({"report", "merged"}, temp.path()).exitStatus, 0);
  const std::string merged = readFile(temp.path() / "merged" / "report.html");
  EXPECT_TRUE(contains(merged, "<p>Merged from:</p>"));
  EXPECT_TRUE(contains(merged, "s1</code></li>"));
  EXPECT_TRUE(contains(merged, "s2</code></li>"));
  EXPECT_TRUE(contains(merged, "<p>The run command of their shards:</p>"));
  // A shard of a study not merged yet: its runs so far, the grid of its manifest.
  fs::create_directories(temp.path() / "unmerged" / "shards");
  fs::rename(temp.path() / "s1", temp.path() / "unmerged" / "shards" / "1");
  ASSERT_EQ(lab({"report", "unmerged"}, temp.path()).exitStatus, 0);
  const std::string unmerged = readFile(temp.path() / "unmerged" / "report.html");
  EXPECT_TRUE(contains(unmerged, "4 read: 4 of 8 runs finished"));
  EXPECT_TRUE(contains(unmerged, "the manifest of the first, shards/1:"));
  EXPECT_TRUE(contains(unmerged, "<td>seeds</td><td>1:4 (4)</td>"));
}

/// Drops the rows of configuration `config` from final.csv and runs.csv of `dir`, and its
/// manifest, as results written by hand may be.
void dropConfiguration(const fs::path& dir, const std::string& config) {
  for (const char* name : {"final.csv", "runs.csv"}) {
    std::string kept;
    for (const std::string& line : lines(readFile(dir / name))) {
      if (line.rfind(config + ",", 0) != 0) {
        kept += line + "\n";
      }
    }
    writeFile(dir / name, kept);
  }
  fs::remove(dir / "manifest.json");
}

struct OmissionCase {
  std::string name;
  std::vector<std::string> grid;
  bool partial = false;  ///< configuration 4 dropped: not every combination of the lists
  std::vector<std::string> options;
  std::vector<std::string> said;    ///< in the page's list of what was not computed
  std::vector<std::string> absent;  ///< sections the page leaves out
};

class ReportOmits : public testing::TestWithParam<OmissionCase> {};

TEST_P(ReportOmits, SaysWhatItCouldNotComputeAndWhy) {
  const TempDir temp;
  const fs::path dir = runStudy(temp, "d", GetParam().grid);
  if (GetParam().partial) {
    dropConfiguration(dir, "4");
  }
  std::vector<std::string> arguments = {"report", "d"};
  arguments.insert(arguments.end(), GetParam().options.begin(), GetParam().options.end());
  const ProcessResult result = lab(arguments, temp.path());
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  const std::string page = readFile(dir / "report.html");
  const std::size_t omitted = page.find("<section id=\"omitted\">");
  ASSERT_NE(omitted, std::string::npos);
  const std::string list = page.substr(omitted, page.find("</section>", omitted) - omitted);
  for (const std::string& said : GetParam().said) {
    EXPECT_TRUE(contains(list, said)) << said << "\n" << list;
  }
  for (const std::string& section : GetParam().absent) {
    EXPECT_FALSE(contains(page, "<section id=\"" + section + "\">")) << section;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Designs, ReportOmits,
    testing::Values(
        OmissionCase{"one_configuration",
                     {},
                     false,
                     {},
                     {"compare and rank</strong>: one configuration: nothing to compare",
                      "effects</strong>: "},
                     {"compare", "rank", "effects"}},
        OmissionCase{"not_full_factorial",
                     {"--pop", "20,50", "--pmut", "1,2"},
                     true,
                     {},
                     {"effects</strong>: "},
                     {"effects"}},
        OmissionCase{"without_gnuplot",
                     {"--pmut", "1,10"},
                     false,
                     {"--gnuplot", "/nonexistent/gnuplot"},
                     {"pictures</strong>: gnuplot not found"},
                     {"pictures"}}),
    CaseName());

struct RefusalCase {
  std::string name;
  std::vector<std::string> options;
  int status;
  std::string said;
};

class ReportRefuses : public testing::TestWithParam<RefusalCase> {};

TEST_P(ReportRefuses, InOneLineLeavingEverythingAsItWas) {
  const TempDir temp;
  const fs::path study = runStudy(temp);
  writeFile(temp.path() / "notes.html", "<p>mine</p>\n");
  fs::create_directory(temp.path() / "somewhere");
  fs::create_directory(temp.path() / "empty");
  sga::lab::DirectoryLock held;
  if (GetParam().name == "being_written") {
    held = sga::lab::lockDirectory(study);
  }
  const std::map<std::string, std::string> before = snapshot(temp.path());
  const ProcessResult result = lab(GetParam().options, temp.path());
  EXPECT_EQ(result.exitStatus, GetParam().status) << result.err;
  EXPECT_TRUE(contains(result.err, GetParam().said)) << result.err;
  EXPECT_EQ(result.err.rfind("sga-lab: ", 0), 0u) << result.err;
  EXPECT_EQ(lines(result.err).size(), 1u) << result.err;
  EXPECT_EQ(snapshot(temp.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReportRefuses,
    testing::Values(
        RefusalCase{"not_results",
                    {"report", "empty"},
                    sga::lab::EXIT_INVALID,
                    "empty is not a results directory"},
        RefusalCase{"missing_directory", {"report", "nowhere"}, sga::lab::EXIT_FAILED, "nowhere"},
        RefusalCase{"another_file",
                    {"report", "study", "--out", "notes.html"},
                    sga::lab::EXIT_INVALID,
                    "notes.html exists and is not a page of sga-lab report"},
        RefusalCase{"a_results_file",
                    {"report", "study", "--out", "study/final.csv"},
                    sga::lab::EXIT_INVALID,
                    "is not a page of sga-lab report"},
        RefusalCase{"a_directory",
                    {"report", "study", "--out", "somewhere"},
                    sga::lab::EXIT_INVALID,
                    "somewhere is a directory"},
        RefusalCase{"no_such_place",
                    {"report", "study", "--out", "nowhere/page.html"},
                    sga::lab::EXIT_FAILED,
                    "the directory nowhere does not exist"},
        RefusalCase{"unwritable",
                    {"report", "study", "--out", "/proc/sga-report.html"},
                    sga::lab::EXIT_FAILED,
                    "/proc"},
        RefusalCase{"being_written", {"report", "study"}, sga::lab::EXIT_FAILED, "study"}),
    CaseName());

/// Names in `directory` that hold `part`, in order.
std::set<std::string> namesWith(const fs::path& directory, const std::string& part) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    if (contains(entry.path().filename().string(), part)) {
      names.insert(entry.path().filename().string());
    }
  }
  return names;
}

class ReportStopped : public testing::TestWithParam<int> {};

TEST_P(ReportStopped, LeavesNeitherItsScratchNorThePagesTemporary) {
  const TempDir temp;
  const fs::path study = runStudy(temp);
  const fs::path scratch = temp.path() / "tmp";
  fs::create_directory(scratch);
  const std::set<std::string> before = namesWith(study, "");
  // A gnuplot that says its process id and waits: the report stops while it draws, its page's
  // temporary made and its scratch directory full.
  const fs::path gnuplot = temp.path() / "gnuplot";
  const fs::path drawing = temp.path() / "drawing";
  writeFile(gnuplot, "#!/bin/sh\necho $$ > '" + drawing.string() + ".tmp' && mv '" +
                         drawing.string() + ".tmp' '" + drawing.string() + "'\nexec sleep 120\n");
  fs::permissions(gnuplot, fs::perms::owner_all);
  ASSERT_EQ(setenv("TMPDIR", scratch.c_str(), 1), 0);
  const pid_t report = startProcess(
      SGA_LAB_BINARY, {"report", study.string(), "--gnuplot", gnuplot.string(), "--jobs", "1"},
      temp.path() / "report.err");
  unsetenv("TMPDIR");
  ASSERT_GT(report, 0);
  int status = 0;
  while (!fs::exists(drawing) && waitpid(report, &status, WNOHANG) == 0) {
    usleep(10'000);
  }
  ASSERT_TRUE(fs::exists(drawing)) << readFile(temp.path() / "report.err");
  const pid_t sleeper = static_cast<pid_t>(std::stol(readFile(drawing)));
  EXPECT_EQ(namesWith(study, ".tmp").size(), 1u);  // report.html.<pid>-<random>.tmp
  EXPECT_EQ(namesWith(scratch, "sga-lab-report").size(), 1u);

  ASSERT_EQ(kill(report, GetParam()), 0);
  ASSERT_EQ(waitpid(report, &status, 0), report);
  kill(sleeper, SIGTERM);  // the stand-in for gnuplot, which the report started
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == GetParam()) << status;
  EXPECT_EQ(namesWith(study, ""), before);
  EXPECT_EQ(namesWith(scratch, ""), std::set<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Signals, ReportStopped, testing::Values(SIGINT, SIGTERM),
                         [](const testing::TestParamInfo<int>& signal) {
                           return std::string(signal.param == SIGINT ? "SIGINT" : "SIGTERM");
                         });

// ---- The pieces ------------------------------------------------------------------------------

TEST(ReportHtml, OutsideTextStaysText) {
  // The escaper of every page of the lab, for attributes quoted either way.
  EXPECT_EQ(sga::lab::escapeHtml("<a href=\"x\">&'</a>"),
            "&lt;a href=&quot;x&quot;&gt;&amp;&#39;&lt;/a&gt;");
  EXPECT_EQ(sga::lab::escapeHtml("x' onload='y'</script>"),
            "x&#39; onload=&#39;y&#39;&lt;/script&gt;");
  EXPECT_EQ(hrefOf("my study/<x>#1.csv"), "my%20study/%3Cx%3E%231.csv");
  const CsvTable table{"t.csv", "a,b\n\"<b>x, y</b>\",\"say \"\"hi\"\"\"\r\n1,\n", {}};
  const CsvTable parsed{table.name, table.text, parseCsv(table.text)};
  ASSERT_EQ(parsed.rows.size(), 3u);
  EXPECT_EQ(parsed.rows[1], (std::vector<std::string>{"<b>x, y</b>", "say \"hi\""}));
  EXPECT_EQ(parsed.rows[2], (std::vector<std::string>{"1", ""}));
  EXPECT_EQ(parseCsv("a,b"), (std::vector<std::vector<std::string>>{{"a", "b"}}));
  const std::string html = csvTableHtml(parsed, "t");
  EXPECT_TRUE(contains(html, "<td>&lt;b&gt;x, y&lt;/b&gt;</td>")) << html;
  EXPECT_FALSE(contains(html, "<b>"));
}

struct SvgCase {
  std::string name;
  std::string svg;
  std::string inlined;  ///< empty: refused
};

class ReportSvg : public testing::TestWithParam<SvgCase> {};

TEST_P(ReportSvg, KeepsItsDefinitionsApartAndRefusesWhatRuns) {
  if (GetParam().inlined.empty()) {
    EXPECT_THROW(inlineSvg(GetParam().svg, "p-", "x"), sga::lab::LabError);
    return;
  }
  EXPECT_EQ(inlineSvg(GetParam().svg, "p-", "a <b>"), GetParam().inlined);
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, ReportSvg,
    testing::Values(
        SvgCase{"prefixed",
                "<?xml version=\"1.0\"?>\n<svg><title>Gnuplot</title><defs><path id='gpPt0'/>"
                "</defs><use xlink:href='#gpPt0' fill=\"url(#grad)\"/><g id=\"c\"/></svg>\n",
                "<svg><title>a &lt;b&gt;</title><defs><path id='p-gpPt0'/></defs><use "
                "xlink:href='#p-gpPt0' fill=\"url(#p-grad)\"/><g id=\"p-c\"/></svg>"},
        SvgCase{"script", "<svg><script>alert(1)</script></svg>", ""},
        SvgCase{"handler", "<svg><g onload=\"alert(1)\"/></svg>", ""},
        SvgCase{"outside", "<svg><use href='http://example.org/x.svg#a'/></svg>", ""},
        SvgCase{"not_svg", "<html></html>", ""}),
    CaseName());

}  // namespace
