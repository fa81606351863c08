/*
 * Turns rows of the analyses' CSV tables into sentences and writes those sentences as HTML lists.
 * Each builder walks the data rows from 1, since row 0 is the header, and feeds a Sentence that
 * collects phrases and is closed by done(). A phrase made from a cell keeps the column name and
 * the raw cell beside the shown text, and conclusionHtml later writes these out as data
 * attributes, so rounding for reading loses nothing. The difference flag set on the way decides in
 * conclusionGroupHtml whether a sentence is listed openly or folded away. The tables are only
 * read, and the builders share no other state.
 */
#include "lab/report/conclusions.hpp"

#include <algorithm>
#include <cstdlib>

#include "lab/analysis/tables/table.hpp"
#include "lab/analysis/tables/table_format.hpp"
#include "lab/report/page.hpp"

namespace sga::lab::report {

using analysis::formatNumber;
using analysis::formatP;

namespace {

/// Builds one conclusion phrase by phrase.
class Sentence {
 public:
  // Keeps a reference to the table, not a copy, so the table must outlive the Sentence. The
  // finished Conclusion holds strings of its own and does not depend on the table.
  Sentence(const CsvTable& table, std::size_t row) : table_(table), row_(row) {
    conclusion_.file = table.name;
    conclusion_.row = row;
  }
  Sentence& words(const std::string& text) {
    // An empty column is what marks a phrase as plain words; conclusionHtml tests for it.
    conclusion_.phrases.push_back({text, {}, {}});
    return *this;
  }
  /// The cell of `column` as it stands.
  Sentence& cell(const std::string& column) {
    const std::string& cell = table_.cell(row_, column);
    conclusion_.phrases.push_back({cell, column, cell});
    return *this;
  }
  /// The cell of `column`, a value of parameter `parameter`: as the tables show it ("two-point"
  /// for Crossover 1).
  Sentence& level(const std::string& column, const std::string& parameter) {
    const std::string& cell = table_.cell(row_, column);
    // Only the shown text is translated: a Crossover cell "1" gives the text "two-point" while the
    // phrase still carries "1" as its cell. A Crossover value other than 0 or 1 is shown as it
    // stands.
    const std::string text = parameter != "Crossover" ? cell
                             : cell == "0"            ? "uniform"
                             : cell == "1"            ? "two-point"
                                                      : cell;
    conclusion_.phrases.push_back({text, column, cell});
    return *this;
  }
  /// The cell of `column`, a number, with three significant digits (a p-value as the printed
  /// tables give it).
  Sentence& number(const std::string& column, bool p = false) {
    const std::string& cell = table_.cell(row_, column);
    const double value = std::strtod(cell.c_str(), nullptr);
    // An empty cell and "inf" pass through unformatted; strtod would turn the empty one into 0 and
    // the sentence would then show a number that the file does not have.
    const std::string text = cell.empty() || cell == "inf" ? cell
                             : p                           ? formatP(value)
                                                           : formatNumber(value, "%.3g");
    conclusion_.phrases.push_back({text, column, cell});
    return *this;
  }
  /// Marks the sentence as stating a difference when `shown`.
  Sentence& differs(bool shown) {
    conclusion_.difference = shown;
    return *this;
  }
  Conclusion done(const std::string& test, const std::string& family) {
    conclusion_.test = test;
    conclusion_.family = family;
    return conclusion_;
  }

 private:
  const CsvTable& table_;
  std::size_t row_;
  Conclusion conclusion_;
};

// An empty cell counts as 1, so a missing p-value never falls below a level under 1 and cannot
// produce a claimed difference. Text that is no number would come out of strtod as 0, which looks
// significant; callers that may meet "NA" ask tested() first.
double valueOf(const std::string& cell) {
  return cell.empty() ? 1.0 : std::strtod(cell.c_str(), nullptr);
}

// A name not in the list is returned unchanged, so a new test still gets a readable sentence
// before it has a title here.
std::string testTitle(const std::string& name) {
  return name == "wilcoxon-signed-rank" ? "Wilcoxon signed-rank"
         : name == "mann-whitney"       ? "Mann-Whitney U"
         : name == "friedman"           ? "Friedman"
         : name == "kruskal-wallis"     ? "Kruskal-Wallis"
                                        : name;
}

std::string alphaText(double alpha) {
  return formatNumber(alpha, "%g");
}

}  // namespace

std::string Conclusion::text() const {
  std::string text;
  for (const Phrase& phrase : phrases) {
    text += phrase.text;
  }
  return text;
}

std::vector<Conclusion> comparisonConclusions(const CsvTable& table, double alpha) {
  std::vector<Conclusion> sentences;
  for (std::size_t row = 1; row < table.rows.size(); ++row) {
    const std::string factor = table.cell(row, "factor");
    // The family "all" means that the adjustment ran over the whole table. This one flag picks
    // both the wording and the p column further down (p_holm_all or p_holm), and the two must stay
    // in step or the sentence would quote a p-value of another family.
    const bool whole = table.cell(row, "family") == "all";
    const std::string family = whole ? "Holm over the table" : "Holm within the stratum";
    const std::string test = testTitle(table.cell(row, "test"));
    // The verdict comes from the file and is not worked out again from p. Here alpha enters the
    // words only, so it has to be the level at which the table's verdicts were made.
    const std::string verdict = table.cell(row, "verdict");
    Sentence s(table, row);
    // The factor's name is also the name of the column with its level, and "vs_" plus the name is
    // the column of the opposing level. For the factor PopSize these are PopSize and vs_PopSize.
    s.words(factor + " ").level(factor, factor);
    s.differs(verdict == "better" || verdict == "worse");
    if (verdict == "better" || verdict == "worse") {
      s.words(verdict == "better" ? " beats " : " is beaten by ");
      s.words(factor + " ").level("vs_" + factor, factor);
    } else {
      s.words(" and " + factor + " ").level("vs_" + factor, factor).words(" are not told apart");
    }
    if (!table.cell(row, "stratum").empty()) {
      s.words(" where ").cell("stratum");
    }
    s.words(" at alpha " + alphaText(alpha) + ": " + test + ", " + family + ", p = ")
        .number(whole ? "p_holm_all" : "p_holm", true)
        .words(", A12 = ")
        .number("A12");
    // The closing words after an undecided test keep a reader from taking a large p-value as proof
    // that the two levels are equal.
    s.words(verdict == "better" || verdict == "worse"
                ? "."
                : " (which does not show that they are equal).");
    sentences.push_back(s.done(test, family));
  }
  return sentences;
}

std::vector<Conclusion> rankConclusions(const CsvTable& table,
                                        const std::vector<std::string>& differing, double alpha) {
  std::vector<Conclusion> sentences;
  const std::size_t configurations = table.rows.size() - 1;
  // Best first, in the order of their places.
  std::vector<std::size_t> order;
  for (std::size_t row = 1; row < table.rows.size(); ++row) {
    order.push_back(row);
  }
  // Positions are compared as numbers, since as text "10" would come before "2". The stable sort
  // leaves rows that share a position in the order of the file. Only the indices are sorted, so
  // each sentence still names its true row in the file.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return std::strtol(table.cell(a, "position").c_str(), nullptr, 10) <
           std::strtol(table.cell(b, "position").c_str(), nullptr, 10);
  });
  for (const std::size_t row : order) {
    const bool friedman = table.cell(row, "test") == "friedman";
    const std::string omnibus = testTitle(table.cell(row, "test"));
    Sentence s(table, row);
    s.words("Configuration ").cell("config");
    if (!differing.empty()) {
      s.words(" (");
      for (std::size_t k = 0; k < differing.size(); ++k) {
        s.words((k == 0 ? "" : ", ") + differing[k] + "=").level(differing[k], differing[k]);
      }
      s.words(")");
    }
    // The best configuration is found by its name in the column "best", not by position. It has
    // nothing to be compared with, so its sentence rests on the omnibus p, while the other rows
    // use p_holm_vs_best.
    if (table.cell(row, "config") == table.cell(row, "best")) {
      s.words(" ranks first of " + std::to_string(configurations) + " (average rank ")
          .number("average_rank")
          .words("): " + omnibus + " over every configuration, p = ")
          .number("p", true);
      s.differs(valueOf(table.cell(row, "p")) < alpha);
      s.words(valueOf(table.cell(row, "p")) < alpha
                  ? ", so the ranks differ at alpha " + alphaText(alpha) + "."
                  : ", so the ranks do not differ at alpha " + alphaText(alpha) +
                        " and the order is no evidence.");
      sentences.push_back(s.done(omnibus, "one test of every configuration"));
      continue;
    }
    const std::string posthoc =
        friedman ? "z test against the best" : "Dunn's test against the best";
    // The best is not tested against itself, so the family is one smaller than the number of
    // configurations: a table with 8 data rows gives 7 tests.
    const std::string family =
        "Holm over the " + std::to_string(configurations - 1) + " tests against the best";
    const bool behind = valueOf(table.cell(row, "p_holm_vs_best")) < alpha;
    s.differs(behind);
    s.words(behind ? " ranks behind the best, configuration "
                   : " is not told apart from the best, configuration ")
        .cell("best")
        .words(", at alpha " + alphaText(alpha) + " (average rank ")
        .number("average_rank")
        .words("): " + posthoc + ", " + family + ", p = ")
        .number("p_holm_vs_best", true)
        .words(".");
    sentences.push_back(s.done(posthoc, family));
  }
  return sentences;
}

std::vector<Conclusion> effectsConclusions(const CsvTable& table, double alpha) {
  std::vector<Conclusion> sentences;
  const std::string family = "each term its own test, not adjusted";
  // Friedman's tests are offered only when the residuals are far from normal, which makes
  // every F test of the table doubtful: then an effect is stated only where a rank test of
  // the factor shows it too.
  bool doubtful = false;
  // One filled friedman_p anywhere makes the whole table doubtful, so this pass must finish before
  // the first sentence is written; otherwise early terms would be judged by a milder rule than
  // later ones.
  for (std::size_t row = 1; row < table.rows.size(); ++row) {
    doubtful = doubtful || !table.cell(row, "friedman_p").empty();
  }
  for (std::size_t row = 1; row < table.rows.size(); ++row) {
    const std::string& term = table.cell(row, "term");
    // These rows hold the remaining and the summed variation, not a term that was tested.
    if (term == "residual" || term == "total") {
      continue;
    }
    // Interactions are recognised by the colon that joins the factors in the term's name.
    const bool interaction = term.find(':') != std::string::npos;
    Sentence s(table, row);
    s.words(interaction ? "The interaction " : "").cell("term");
    const std::string& p = table.cell(row, "p");
    if (p.empty()) {
      s.words(" could not be tested (no residual variance or degrees of freedom left).");
      sentences.push_back(s.done("analysis of variance", family));
      continue;
    }
    const bool byF = valueOf(p) < alpha;
    const std::string& friedman = table.cell(row, "friedman_p");
    const bool byRanks = !friedman.empty() && valueOf(friedman) < alpha;
    // With alpha 0.05, p = 0.01 and friedman_p = 0.20, byF holds but byRanks does not. The table
    // is doubtful, so no effect is stated: the sentence says that the F test alone shows one and
    // that Friedman's test does not agree. With friedman_p = 0.03 the effect would be stated.
    const bool shown = byF && (!doubtful || byRanks);
    s.differs(shown);
    s.words(shown ? " has an effect on "
            : byF ? " shows an effect by its F test alone, which the residuals "
                    "far from normal make doubtful, on "
                  : " shows no effect on ")
        .cell("metric")
        .words(" at alpha " + alphaText(alpha) + ": analysis of variance, " + family + ", F = ")
        .number("F")
        .words(", p = ")
        .number("p", true)
        .words(", eta squared = ")
        .number("eta_sq");
    if (!friedman.empty()) {
      // Agreement means that both tests fall on the same side of alpha, so two tests that both
      // show nothing agree as well.
      s.words(byRanks == byF ? "; Friedman's test of the factor agrees, p = "
                             : "; Friedman's test of the factor does not, p = ")
          .number("friedman_p", true);
    } else if (doubtful && byF) {
      s.words("; no rank test covers an interaction");
    }
    s.words(".");
    sentences.push_back(s.done("analysis of variance", family));
  }
  return sentences;
}

namespace {

/// Whether a cell holds a p-value (not empty, not NA).
bool tested(const std::string& cell) {
  // Without this check "NA" would be read as 0 by valueOf and count as a significant result.
  return !cell.empty() && cell != "NA";
}

/// The cost's name from the column mean_COST of `table`.
std::string costOf(const CsvTable& table) {
  for (const std::string& column : table.rows.front()) {
    // rfind with position 0 is a test for the prefix, and 5 is the length of "mean_". The first
    // such column wins, so a column mean_cost gives "cost". The table needs a header row.
    if (column.rfind("mean_", 0) == 0) {
      return column.substr(5);
    }
  }
  return "cost";
}

/// The five tuned values of `row`, after "configuration ID: ".
void tunedValues(Sentence& s) {
  s.words(": PopSize ").cell("PopSize").words(", ").cell("Crossover").words(", Pcross ");
  s.cell("Pcross").words(", Pmut ").cell("Pmut").words(", Tournament ").cell("Tournament");
}

constexpr const char* HELD_OUT_TEST = "Wilcoxon signed-rank, paired by held-out seed";

/// The elite of `row` against the default on the held-out seeds (`runs` names the column of
/// their number): lower or higher cost by its test at `alpha`, or not told apart, with p and
/// A12; or that it was not tested.
void againstDefault(Sentence& s, const CsvTable& table, std::size_t row, double alpha,
                    const std::string& runs, const std::string& family) {
  // Leaves the difference flag at its default of false, so the sentence is counted among those
  // that told nothing apart. The closing full stop is left to the callers, which may append more
  // words first.
  if (!tested(table.cell(row, "wilcoxon_p"))) {
    s.words(" was not tested against the default (no held-out runs)");
    return;
  }
  const bool shown = valueOf(table.cell(row, "wilcoxon_p")) < alpha;
  const double a12 = valueOf(table.cell(row, "a12"));
  // The p-value decides whether there is a difference, and A12 gives its direction. With alpha
  // 0.05, p = 0.01 and A12 = 0.7 the elite has the lower cost, with A12 = 0.3 the higher. An A12
  // of exactly 0.5 has no direction, so even a small p is then worded and flagged as not told
  // apart.
  s.differs(shown && a12 != 0.5);
  s.words(shown && a12 > 0.5   ? " has a lower held-out " + costOf(table) + " than the default"
          : shown && a12 < 0.5 ? " has a higher held-out " + costOf(table) + " than the default"
                               : " is not told apart from the default on the held-out seeds");
  s.words(" at alpha " + alphaText(alpha) + ": " + HELD_OUT_TEST + " on ")
      .cell(runs)
      .words(" seeds, " + family + ", p = ")
      .number("wilcoxon_p", true)
      .words(", A12 = ")
      .number("a12");
}

}  // namespace

std::vector<Conclusion> heldOutConclusions(const CsvTable& table, double alpha) {
  std::vector<Conclusion> sentences;
  const std::string family = "each elite its own test, not adjusted";
  for (std::size_t row = 1; row < table.rows.size(); ++row) {
    // Matches the start of the role, so numbered elites are taken too, and rows with other roles
    // get no sentence.
    if (table.cell(row, "role").rfind("elite", 0) != 0) {
      continue;
    }
    Sentence s(table, row);
    s.cell("role").words(" (configuration ").cell("id");
    tunedValues(s);
    s.words(")");
    againstDefault(s, table, row, alpha, "runs", family);
    if (!table.cell(row, "at_bound").empty()) {
      s.words("; at a bound of its range: ").cell("at_bound");
    }
    sentences.push_back(s.words(".").done(HELD_OUT_TEST, family));
  }
  return sentences;
}

std::vector<Conclusion> ablationConclusions(const CsvTable& table, double alpha) {
  std::vector<Conclusion> sentences;
  const std::string test = "Wilcoxon signed-rank, paired by seed";
  const std::string family = "each step its own test, not adjusted";
  for (std::size_t row = 1; row < table.rows.size(); ++row) {
    if (table.cell(row, "parameter").empty()) {
      continue;  // the start: nothing tested
    }
    const std::string parameter = table.cell(row, "parameter");
    Sentence s(table, row);
    s.words("Step ").cell("step").words(" sets ").cell("parameter").words(" to ");
    // The cell of "parameter" names another column of the same row, the one that holds the value
    // just set. If the step changed Crossover, the value is read from the column Crossover and
    // shown in words.
    s.level(parameter, parameter)
        .words(", the mean regret then ")
        .number("mean_regret")
        .words(" over ");
    s.cell("runs").words(" runs");
    // An untested step still gets its sentence with the mean regret, but no difference is flagged
    // for it.
    if (!tested(table.cell(row, "p_vs_previous"))) {
      s.words(": not tested against the step before.");
      sentences.push_back(s.done(test, family));
      continue;
    }
    const bool shown = valueOf(table.cell(row, "p_vs_previous")) < alpha;
    s.differs(shown);
    s.words(shown ? ", different from the step before" : ", not told apart from the step before")
        .words(" at alpha " + alphaText(alpha) + ": " + test + ", " + family + ", p = ")
        .number("p_vs_previous", true)
        .words(".");
    sentences.push_back(s.done(test, family));
  }
  return sentences;
}

std::vector<Conclusion> repetitionConclusions(const CsvTable& table, double alpha) {
  std::vector<Conclusion> sentences;
  const std::string family = "each repetition its own test, not adjusted";
  for (std::size_t row = 1; row < table.rows.size(); ++row) {
    Sentence s(table, row);
    s.words("Repetition ").cell("repetition").words(" (tuner seed ").cell("seed");
    s.words("): its elite, configuration ").cell("id");
    tunedValues(s);
    s.words(",");
    againstDefault(s, table, row, alpha, "test_runs", family);
    sentences.push_back(s.words(".").done(HELD_OUT_TEST, family));
  }
  return sentences;
}

std::vector<Conclusion> testSummaryConclusions(const CsvTable& table) {
  std::vector<Conclusion> sentences;
  for (std::size_t row = 1; row < table.rows.size(); ++row) {
    // The column "better" holds a count in this table, not a p-value; tested() serves only to pass
    // over a row whose count is empty or NA.
    if (table.cell(row, "configuration") != "elite - default" ||
        !tested(table.cell(row, "better"))) {
      continue;
    }
    Sentence s(table, row);
    // The flag is set without a test because the sentence reports counts of differences. It would
    // otherwise be folded among the tests that told nothing apart.
    s.differs(true);
    s.words("Over ").cell("n").words(" repetitions the elite beats the default in ");
    s.cell("better").words(" and loses to it in ").cell("worse");
    s.words(
         ", each by its own Wilcoxon test at the tuning's confidence (not adjusted over the "
         "repetitions); the mean difference of held-out cost is ")
        .number("mean")
        .words(".");
    sentences.push_back(
        s.done("Wilcoxon signed-rank per repetition", "each repetition its own test"));
  }
  return sentences;
}

std::string conclusionHtml(const Conclusion& conclusion) {
  std::string html = "<li data-file=\"" + escapeHtml(conclusion.file) + "\" data-row=\"" +
                     std::to_string(conclusion.row) + "\" data-test=\"" +
                     escapeHtml(conclusion.test) + "\" data-family=\"" +
                     escapeHtml(conclusion.family) + "\">";
  for (const Phrase& phrase : conclusion.phrases) {
    if (phrase.column.empty()) {
      html += escapeHtml(phrase.text);
    } else {
      // The value attribute carries the cell exactly as in the file and the element's text the
      // shortened form, such as "1" beside "two-point".
      html += "<data value=\"" + escapeHtml(phrase.cell) + "\" data-column=\"" +
              escapeHtml(phrase.column) + "\">" + escapeHtml(phrase.text) + "</data>";
    }
  }
  return html + "</li>\n";
}

std::string conclusionGroupHtml(const std::string& file, const std::vector<Conclusion>& sentences) {
  std::string shown;
  std::string rest;
  std::size_t others = 0;
  // Splits the sentences into two lists, each in the order given, and counts the second one for
  // its summary line.
  for (const Conclusion& sentence : sentences) {
    (sentence.difference ? shown : rest) += conclusionHtml(sentence);
    others += sentence.difference ? 0 : 1;
  }
  std::string html =
      "<h3>From <a href=\"#" + tableId(file) + "\">" + escapeHtml(file) + "</a></h3>\n";
  if (!shown.empty()) {
    html += "<ul class=\"conclusions\">\n" + shown + "</ul>\n";
  }
  if (others > 0) {
    // The fold starts open when no sentence states a difference, since the group would otherwise
    // show nothing but its heading. With no sentences at all only the heading is returned.
    html += "<details" + std::string(shown.empty() ? " open" : "") + "><summary>" +
            std::to_string(others) + (others == 1 ? " test" : " tests") +
            " that told nothing apart</summary>\n<ul class=\"conclusions\">\n" + rest +
            "</ul></details>\n";
  }
  return html;
}

}  // namespace sga::lab::report
