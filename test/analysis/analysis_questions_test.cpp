// The analyses as a study's questions use them: every recording mode read, subsets of a grid
// analysed as a grid of their own, fixed budgets taken from longer runs, one AUC whatever the
// neighbours, the verdict's family, and machine formats that are the table alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lab/analysis/read/selection.hpp"
#include "lab/analysis/tables/table_format.hpp"
#include "lab/core/error.hpp"
#include "lab/slurm/slurm.hpp"
#include "support/gnuplot.hpp"
#include "support/lab_run.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;

namespace {

/// A CSV file (RFC 4180 quoting, one line per record): its header and rows.
struct Csv {
  // Fields are kept as text, unquoted, so comparing two files compares their printed digits and
  // not rounded numbers.
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;

  // The lookup is exact and case counts: "evals" does not find "Evals". EXPECT is used because
  // gtest's ASSERT macros need a void function, so the test goes on after a missing name.
  std::size_t column(const std::string& name) const {
    const auto found = std::find(header.begin(), header.end(), name);
    EXPECT_NE(found, header.end()) << "no column " << name;
    return static_cast<std::size_t>(found - header.begin());
  }
};

// Splits by one pass over the characters of each line with a single in-quotes flag. For example
// `"a,""b""",c` gives the two fields `a,"b"` and `c`: the comma inside the quotes is text, and the
// doubled quote is one quote. A quoted line break is not supported, since getline cuts the record
// there.
Csv parseCsv(const std::string& text) {
  Csv csv;
  std::istringstream in(text);
  std::string line;
  for (bool first = true; std::getline(in, line); first = false) {
    std::vector<std::string> fields;
    std::string cell;
    bool quoted = false;
    for (std::size_t k = 0; k < line.size(); ++k) {
      const char c = line[k];
      // This test has to come before the plain quote below: taken singly, the two quotes would
      // close and reopen the field and the quote character would be lost. The extra step of k
      // skips the second one.
      if (c == '"' && quoted && k + 1 < line.size() && line[k + 1] == '"') {
        cell += '"';
        ++k;
      } else if (c == '"') {
        quoted = !quoted;
      } else if (c == ',' && !quoted) {
        fields.push_back(cell);
        cell.clear();
      } else {
        cell += c;
      }
    }
    // The last field has no comma behind it, so it is stored here. A line that ends in a comma
    // therefore gets an empty last field, and an empty line gives a row of one empty field.
    fields.push_back(cell);
    if (first) {
      csv.header = fields;
    } else {
      csv.rows.push_back(fields);
    }
  }
  return csv;
}

Csv readCsv(const fs::path& path) {
  return parseCsv(readFile(path));
}

LabOutcome lab(const std::vector<std::string>& arguments) {
  return runSgaLab(arguments);
}

// Runs a grid into a directory and requires success. It is void so that ASSERT can be used; a
// failed ASSERT leaves this helper, not the test that called it.
void run(const fs::path& out, std::vector<std::string> grid) {
  // The subcommand and the shared options go in front of the grid's options. The grid is a copy,
  // so a caller can pass a shared constant such as STUDY.
  grid.insert(grid.begin(), {"run", "--out", out.string(), "--quiet", "--jobs", "2"});
  const LabOutcome outcome = lab(grid);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
}

/// True when runs.csv holds a trace row (empty favg) on the count of the run's final row.
bool traceRowOnFinalCount(const fs::path& runs) {
  // A run's final row is recognised by its filled favg, and the trace row to compare is the one
  // directly above it. The two counts are compared as text.
  const Csv csv = readCsv(runs);
  const std::size_t count = csv.column("evaluations");
  const std::size_t favg = csv.column("favg");
  // Written as r + 1 < size, not r < size - 1, because the unsigned size minus one would wrap
  // round for a file without rows.
  for (std::size_t r = 0; r + 1 < csv.rows.size(); ++r) {
    if (csv.rows[r][favg].empty() && !csv.rows[r + 1][favg].empty() &&
        csv.rows[r][count] == csv.rows[r + 1][count]) {
      return true;
    }
  }
  return false;
}

// The values of --record, used as directory names and as keys of the results too.
const std::vector<std::string> RECORDINGS = {"generations", "improvements", "log", "final"};

/// Designs whose traces end on the final count, and ordinary ones.
const std::vector<std::vector<std::string>> DESIGNS = {
    {"--pop", "10", "--evals", "90", "--pmut", "1,5", "--seeds", "1:3"},
    {"--pop", "4", "--evals", "20", "--pmut", "20,50", "--seeds", "1:10"},
    {"--pop", "12", "--evals", "300", "--crossover", "uniform,two-point", "--seeds", "2:5"},
};

}  // namespace

// Runs each design once per recording mode, puts six analyses over each directory, then compares
// the final values of the summaries between modes that must agree.
TEST(Recordings, EveryAnalysisReadsEveryModeAlike) {
  REQUIRE_GNUPLOT();
  // Gathered over the designs, so it is enough that one of them shows the case in each of the two
  // modes.
  bool endsOnFinalCount[2] = {false, false};  // seen with improvements, with log
  for (const auto& design : DESIGNS) {
    TempDir work;
    std::map<std::string, std::vector<std::vector<std::string>>> finals;  // summary's finals
    for (const std::string& mode : RECORDINGS) {
      // design[1] and design[3] are the values of --pop and --evals, so a failure in the first
      // design reads like "log 10 90". A new design must keep these two options first.
      SCOPED_TRACE(mode + " " + design[1] + " " + design[3]);
      const fs::path dir = work.path() / mode;
      auto grid = design;
      grid.insert(grid.end(), {"--record", mode});
      run(dir, grid);
      if (mode == "improvements" || mode == "log") {
        // The comparison serves as the index: false is 0 for improvements, true is 1 for log.
        endsOnFinalCount[mode == "log"] |= traceRowOnFinalCount(dir / "runs.csv");
      }
      for (const std::vector<std::string>& analysis : std::vector<std::vector<std::string>>{
               {"summary"},
               {"compare"},
               {"rank"},
               {"anytime"},
               {"plot"},
               {"export", "--out", (work.path() / (mode + ".ioh")).string()}}) {
        // The directory goes between the analysis's name and its own options: export becomes
        // "export DIR --out FILE".
        std::vector<std::string> arguments = {analysis[0], dir.string()};
        arguments.insert(arguments.end(), analysis.begin() + 1, analysis.end());
        const LabOutcome outcome = lab(arguments);
        // EXPECT, not ASSERT, so that one failing analysis does not hide the result of the others
        // in the same mode.
        EXPECT_EQ(outcome.status, 0) << analysis[0] << ": " << outcome.err;
      }
      // The final values depend on the recording only through what its final row holds.
      const Csv summary = readCsv(dir / "summary.csv");
      for (const auto& row : summary.rows) {
        // Just the columns that rest on a run's last value are kept. Rows stay in file order, so
        // the same position means the same configuration in each mode.
        std::vector<std::string> kept;
        for (const char* name : {"runs", "fbest_mean", "fbest_sd", "fbest_median", "fbest_max",
                                 "regret_median", "successes"}) {
          kept.push_back(row[summary.column(name)]);
        }
        finals[mode].push_back(kept);
      }
    }
    // Traces end on the best of all evaluations, populations on the population's best.
    EXPECT_EQ(finals["final"], finals["generations"]);
    // The two pairs are not compared with each other, because the best of all evaluations and the
    // best of the last population can differ.
    EXPECT_EQ(finals["log"], finals["improvements"]);
  }
  // These two checks guard the fixture: if no design ended a trace on its final count, the test
  // would pass without having read that case.
  EXPECT_TRUE(endsOnFinalCount[0]) << "no improvements trace ends on its final count";
  EXPECT_TRUE(endsOnFinalCount[1]) << "no log trace ends on its final count";
}

namespace {

/// The columns that number configurations, which differ between a grid and its sub-grid.
bool idColumn(const std::string& name) {
  // A sub-grid counts its configurations from 1 again, so these columns differ even where the
  // results agree. A new column that holds a configuration's number has to be added here.
  return name == "config" || name == "baseline" || name == "vs_config" || name == "best";
}

/// The rows of a file without its id columns, in order: equal for the same configurations
/// however they are numbered.
std::vector<std::vector<std::string>> withoutIds(const Csv& csv) {
  // Sorting makes the comparison blind to the order of rows but not to their number: a row that is
  // doubled or absent in one file still makes the results unequal.
  std::vector<std::vector<std::string>> rows;
  for (const auto& row : csv.rows) {
    std::vector<std::string> kept;
    for (std::size_t c = 0; c < row.size(); ++c) {
      // The checked at() throws for a row with more fields than the header, so a malformed file
      // cannot pass unnoticed.
      if (!idColumn(csv.header.at(c))) {
        kept.push_back(row[c]);
      }
    }
    rows.push_back(kept);
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Two budgets, two crossovers and two mutation rates give 8 configurations, with 6 seeds 48 runs.
// Numbering varies Pmut fastest and Evals slowest: 1 to 4 have Evals 1000, and 5 and 7 are Evals
// 2000, Pmut 1 with uniform and two-point crossover. The --configs case below depends on this
// order.
const std::vector<std::string> STUDY = {
    "--pop",  "20",  "--evals", "1000,2000", "--crossover", "uniform,two-point",
    "--pmut", "1,5", "--seeds", "1:6"};

}  // namespace

// Each selection is checked against an independent run of the same configurations and seeds as a
// full grid. Equal files show that ranks, corrections and targets were worked out from the
// selected runs alone, with nothing taken from the rest of the study.
TEST(Selections, AnalyseTheSelectedRunsAsTheirOwnGrid) {
  TempDir work;
  const fs::path study = work.path() / "study";
  run(study, STUDY);
  // The selections are given out of order or in another spelling on purpose: "evals" becomes
  // Evals, Pmut before Crossover is turned round, the code 1 becomes two-point, and "7,5" becomes
  // 5+7. The factor must take several values inside the selection, otherwise compare has nothing
  // to compare.
  const struct {
    std::vector<std::string> select;  ///< options of the analyses
    std::string spelled;              ///< in the file names
    std::vector<std::string> grid;    ///< the same runs as a grid of their own
    std::string factor;               ///< one that varies within the selection
  } cases[] = {
      {{"--where", "evals=1000"},
       "Evals=1000",
       {"--pop", "20", "--evals", "1000", "--crossover", "uniform,two-point", "--pmut", "1,5",
        "--seeds", "1:6"},
       "Crossover"},
      {{"--where", "Pmut=5,Crossover=1"},
       "Crossover=two-point,Pmut=5",
       {"--pop", "20", "--evals", "1000,2000", "--crossover", "two-point", "--pmut", "5", "--seeds",
        "1:6"},
       "Evals"},
      {{"--configs", "7,5"},
       "configs=5+7",
       {"--pop", "20", "--evals", "2000", "--crossover", "uniform,two-point", "--pmut", "1",
        "--seeds", "1:6"},
       "Crossover"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spelled);
    // Named after the selection, so each case has a directory of its own beside the study.
    const fs::path alone = work.path() / c.spelled;
    run(alone, c.grid);
    // An empty list of files means that the name is read from the output, because it contains the
    // baseline's number, which may differ between the study and the grid on its own.
    const struct {
      std::vector<std::string> arguments;
      std::vector<std::string> files;  ///< stems
    } analyses[] = {
        {{"summary"}, {"summary"}},
        {{"compare"}, {}},
        {{"compare", "--factor", c.factor}, {"compare-" + c.factor}},
        {{"compare", "--pairs", "all", "--paired"}, {"compare-pairs-tests-paired"}},
        {{"rank"}, {"rank"}},
        {{"anytime"}, {"targets", "budgets", "ecdf"}},
    };
    for (const auto& analysis : analyses) {
      std::vector<std::string> arguments = analysis.arguments;
      // Position 1 is right behind the analysis's name, where the directory belongs. The
      // selection's options follow at the end.
      arguments.insert(arguments.begin() + 1, study.string());
      arguments.insert(arguments.end(), c.select.begin(), c.select.end());
      const LabOutcome selected = lab(arguments);
      ASSERT_EQ(selected.status, 0) << selected.err;
      // The opening parenthesis after the selection ensures that the text ends there, so a longer
      // selection with the same beginning does not match.
      EXPECT_NE(selected.out.find("selection: " + c.spelled + " ("), std::string::npos)
          << selected.out;
      // The same analysis again without the selection's options, on the directory that holds
      // nothing but these runs.
      arguments = analysis.arguments;
      arguments.insert(arguments.begin() + 1, alone.string());
      const LabOutcome own = lab(arguments);
      ASSERT_EQ(own.status, 0) << own.err;
      std::vector<std::string> stems = analysis.files;
      if (stems.empty()) {  // the baseline, the first configuration, names the file
        // "written: " is 9 characters long, so at + 9 is where the path starts, and it runs to the
        // end of that line. The directory and the extension are then stripped to leave the stem.
        const std::size_t at = own.out.find("written: ");
        const std::string name =
            fs::path(own.out.substr(at + 9, own.out.find('\n', at) - at - 9)).stem().string();
        const std::string ownBaseline = name;
        const std::size_t selectedAt = selected.out.find("written: ");
        const std::string selectedName =
            fs::path(selected.out.substr(selectedAt + 9,
                                         selected.out.find('\n', selectedAt) - selectedAt - 9))
                .filename()
                .string();
        // The suffix is a hyphen, the selection and ".csv", which is the selection's length plus
        // 5. Just this end is checked, since the number before it can differ from the other
        // file's.
        EXPECT_EQ(selectedName.substr(selectedName.size() - c.spelled.size() - 5),
                  "-" + c.spelled + ".csv");
        EXPECT_EQ(withoutIds(readCsv(alone / (ownBaseline + ".csv"))),
                  withoutIds(readCsv(study / selectedName)));
        continue;
      }
      for (const std::string& stem : stems) {
        const fs::path mine = study / (stem + "-" + c.spelled + ".csv");
        // A missing file ends the test here with its path, before the read below needs it.
        ASSERT_TRUE(fs::exists(mine)) << mine;
        EXPECT_EQ(withoutIds(readCsv(alone / (stem + ".csv"))), withoutIds(readCsv(mine))) << stem;
      }
    }
  }
  // The whole study's files are its own: no selection wrote them.
  for (const char* name : {"summary.csv", "rank.csv", "targets.csv"}) {
    // An analysis of a part must not leave a file under the plain name, where it would be taken
    // for the result of the whole study.
    EXPECT_FALSE(fs::exists(study / name)) << name;
  }
}

TEST(Selections, AreSpelledOneWayAndShortenedPastTheLimit) {
  using namespace sga::lab::analysis;
  // Covers each way of bringing a selection to one form: doubled ids are dropped and sorted,
  // factor names and level names ignore case, 010 is read as the number 10, and the factors appear
  // in the grid's order, not in the order given.
  const Selection selection =
      parseSelection({"3", "1", "3"}, {"pmut=5", "Evals=010", "crossover=TWO-POINT"});
  EXPECT_EQ(selectionText(selection), "Evals=10,Crossover=two-point,Pmut=5,configs=1+3");
  EXPECT_EQ(selectionFileName("rank", ".csv", selection),
            "rank-Evals=10,Crossover=two-point,Pmut=5,configs=1+3.csv");
  EXPECT_EQ(selectionFileName("convergence", ".svg", parseSelection({}, {"Pmut=5"})),
            "convergence-Pmut=5.svg");
  // An empty selection adds nothing, so an analysis of the whole grid has the plain name.
  EXPECT_EQ(selectionFileName("rank", ".csv", Selection{}), "rank.csv");

  // Past 100 bytes: the stem, "-sel-" and eight hex digits that differ with the selection.
  std::vector<std::string> many;
  // Ids 1 to 40 take 9 + 62 digits and 39 plus signs, 110 bytes, and "rank-configs=" and ".csv"
  // make it 127. With 39 ids it is still 124, so both names below are past the limit.
  for (int id = 1; id <= 40; ++id) {
    many.push_back(std::to_string(id));
  }
  const std::string longName = selectionFileName("rank", ".csv", parseSelection(many, {}));
  // One id fewer gives a different selection of the same kind. From here on `many` holds 39 ids
  // and belongs to otherName.
  many.pop_back();
  const std::string otherName = selectionFileName("rank", ".csv", parseSelection(many, {}));
  // Checked first because the positions used below rely on this length of 21 characters.
  ASSERT_EQ(longName.size(), std::string("rank-sel-12345678.csv").size()) << longName;
  EXPECT_EQ(longName.substr(0, 9), "rank-sel-");
  // The digits start at 9, after "rank-sel-", and the first character that is not a hex digit must
  // be the dot at 21 - 4 = 17. That leaves exactly eight digits.
  EXPECT_EQ(longName.find_first_not_of("0123456789abcdef", 9), longName.size() - 4);
  EXPECT_NE(longName, otherName);
  // The note then spells the selection out; a name that holds it needs no note.
  TempDir work;
  Experiment experiment;
  // Built from the same 39 ids as otherName, so the note explains the name it lies beside: the
  // digits alone do not tell which configurations were chosen.
  experiment.selection = selectionText(parseSelection(many, {}));
  // The analysis file itself is not created here. The note's path is the given path with ".note"
  // behind it.
  noteOutstandingRuns(work.path() / otherName, experiment);
  EXPECT_EQ(readFile(work.path() / (otherName + ".note")),
            otherName + ": selection " + experiment.selection + "\n");
  experiment.selection = "Pmut=5";
  noteOutstandingRuns(work.path() / "rank-Pmut=5.csv", experiment);
  EXPECT_FALSE(fs::exists(work.path() / "rank-Pmut=5.csv.note"));

  // Refused are a factor without a value, an unknown factor, a level that is not a number, one
  // factor given twice under different case, a negative id and an id that is not a number.
  for (const auto& [ids, where] :
       std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>>{
           {{}, {"Pmut"}},
           {{}, {"Colour=3"}},
           {{}, {"Pmut=x"}},
           {{}, {"Pmut=1", "pmut=2"}},
           {{"-1"}, {}},
           {{"a"}, {}}}) {
    EXPECT_THROW(parseSelection(ids, where), sga::lab::LabError);
  }
}

// Runs the same grid with 2000 and with 1000 evaluations and expects the longer one, cut at the
// shorter one's end, to give the same tables. This needs a run's first 1000 evaluations not to
// depend on its budget.
TEST(Budget, GivesWhatTheShorterGridGivesOnItsOwn) {
  TempDir work;
  for (const char* mode : {"generations", "improvements"}) {
    SCOPED_TRACE(mode);
    const fs::path longer = work.path() / (std::string(mode) + "-long");
    const fs::path shorter = work.path() / (std::string(mode) + "-short");
    const std::vector<std::string> grid = {
        "--pop",   "20",  "--pmut",   "1,5", "--crossover", "uniform,two-point",
        "--seeds", "1:6", "--record", mode};
    auto longGrid = grid;
    longGrid.insert(longGrid.end(), {"--evals", "2000"});
    auto shortGrid = grid;
    shortGrid.insert(shortGrid.end(), {"--evals", "1000"});
    run(longer, longGrid);
    run(shorter, shortGrid);
    // 1000 offspring evaluations are 1020 with the initial population.
    for (const auto& [budget, counting] :
         std::vector<std::pair<std::string, std::string>>{{"1020", "all"}, {"1000", "offspring"}}) {
      // A budget of 1020 counts the 20 initial individuals and 1000 counts offspring alone, so
      // both name the same moment of a run. The file stem for compare holds baseline 1, the first
      // configuration.
      for (const auto& [analysis, stem] : std::vector<std::pair<std::string, std::string>>{
               {"summary", "summary"}, {"rank", "rank"}, {"compare", "compare-baseline-1"}}) {
        SCOPED_TRACE(analysis + " " + counting);
        LabOutcome outcome =
            lab({analysis, longer.string(), "--budget", budget, "--count", counting});
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_NE(outcome.out.find("selection: budget=" + budget), std::string::npos);
        // The shorter grid is read to its end without --budget, but with the same counting, so
        // that the counts in both tables mean the same.
        outcome = lab({analysis, shorter.string(), "--count", counting});
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        Csv cut = readCsv(longer / (stem + "-budget=" + budget + ".csv"));
        Csv own = readCsv(shorter / (stem + ".csv"));
        // Every column but the configuration's budget itself.
        for (Csv* csv : {&cut, &own}) {
          // Evals is 2000 in one file and 1000 in the other by design. Clearing the cell, not
          // removing it, keeps the columns in place.
          const std::size_t evals = csv->column("Evals");
          for (auto& row : csv->rows) {
            row[evals].clear();
          }
          // Searched directly and not through column(), which would record a failure: a file may
          // do without this column.
          const auto vs = std::find(csv->header.begin(), csv->header.end(), "vs_Evals");
          for (auto& row : csv->rows) {
            if (vs != csv->header.end()) {
              row[static_cast<std::size_t>(vs - csv->header.begin())].clear();
            }
          }
        }
        // Both grids list the same four configurations in the same order, so the rows can be
        // compared unsorted and with their ids.
        EXPECT_EQ(cut.rows, own.rows);
      }
    }
  }
  // Where the recording cannot tell the best at the budget, the runs are named.
  const fs::path finals = work.path() / "final";
  run(finals,
      {"--pop", "20", "--evals", "2000", "--pmut", "1,5", "--seeds", "1:2", "--record", "final"});
  // Three reasons to refuse: 1021 is one past the count 1020 that the same recording could answer
  // above, 2021 is one past the end at 2000 + 20, and a final recording holds nothing before the
  // end. The 24 runs are 4 configurations times 6 seeds.
  const struct {
    fs::path dir;
    std::string budget;
    std::string message;
  } refused[] = {
      {work.path() / "generations-long", "1021",
       "--budget 1021: 24 runs cannot give the best so far at exactly that count (all "
       "evaluations): config 1 seed 1, config 1 seed 2"},
      {work.path() / "improvements-long", "2021", "the run ends at 2020"},
      {finals, "1020",
       "config 1 seed 1, config 1 seed 2, config 2 seed 1, config 2 seed 2; "
       "--record final keeps only the runs' ends"},
  };
  for (const auto& r : refused) {
    for (const char* analysis : {"summary", "compare", "rank"}) {
      const LabOutcome outcome = lab({analysis, r.dir.string(), "--budget", r.budget});
      // Status 1 says that the data cannot answer the question. Malformed options give status 2 in
      // the tests here.
      EXPECT_EQ(outcome.status, 1) << analysis;
      EXPECT_NE(outcome.err.find(r.message), std::string::npos) << analysis << ": " << outcome.err;
    }
  }
  // At a run's end every recording gives the value.
  EXPECT_EQ(lab({"rank", finals.string(), "--budget", "2020"}).status, 0);
}

// Puts the same configuration in a grid of its own and beside larger ones, and expects the same
// area in summary, ecdf and plot. An area scaled to the largest budget in the directory would
// change with the neighbours.
TEST(Auc, OneNumberForAConfigurationWhateverItsNeighbours) {
  REQUIRE_GNUPLOT();
  TempDir work;
  const fs::path alone = work.path() / "alone";
  const fs::path beside = work.path() / "beside";
  run(alone, {"--pop", "20", "--evals", "1000", "--pmut", "5", "--seeds", "1:8"});
  // Neighbours with a budget twenty times larger and another population.
  run(beside, {"--pop", "20,40", "--evals", "1000,20000", "--pmut", "5", "--seeds", "1:8"});
  // Holds the first directory's value as text, so the second must match it in each printed digit.
  std::string area;
  for (const fs::path& dir : {alone, beside}) {
    ASSERT_EQ(lab({"summary", dir.string()}).status, 0);
    ASSERT_EQ(lab({"anytime", dir.string()}).status, 0);
    ASSERT_EQ(lab({"plot", dir.string()}).status, 0);
    const Csv summary = readCsv(dir / "summary.csv");
    const Csv ecdf = readCsv(dir / "ecdf.csv");
    // Configuration 1 (PopSize 20, Evals 1000) in both.
    EXPECT_EQ(summary.rows[0][summary.column("auc_from")], "1");
    // The range ends at this configuration's own 1000 + 20 evaluations, even in the directory
    // where a neighbour runs to 20000.
    EXPECT_EQ(summary.rows[0][summary.column("auc_to")], "1020");
    const std::string mine = summary.rows[0][summary.column("ecdf_auc")];
    EXPECT_EQ(ecdf.rows[0][ecdf.column("auc")], mine) << dir;
    EXPECT_EQ(ecdf.rows[0][ecdf.column("auc_to")], "1020");
    if (area.empty()) {
      area = mine;
    }
    EXPECT_EQ(mine, area) << dir;
    // The picture's legend rounds the same number.
    char legend[32];
    // The legend shows two decimals: an area of 0.8349 would appear as "area 0.83".
    std::snprintf(legend, sizeof legend, "area %.2f", std::stod(area));
    // The gnuplot script is plain text, so the legend can be looked up there without reading the
    // picture.
    EXPECT_NE(readFile(dir / "plots.gp").find(legend), std::string::npos) << legend;
  }
  // The range and ladder are the user's to set, and said above the table.
  const LabOutcome set = lab(
      {"summary", alone.string(), "--wide", "--auc-range", "10:100000", "--targets", "10,10.9"});
  ASSERT_EQ(set.status, 0) << set.err;
  // The targets are printed with ten decimals, and the range is the one given, although it goes
  // far beyond the runs' 1020 evaluations.
  EXPECT_NE(set.out.find("10.0000000000 10.9000000000, on log10 evaluations from 10 to 100000"),
            std::string::npos)
      << set.out;
  EXPECT_EQ(readCsv(alone / "summary.csv").rows[0][readCsv(alone / "summary.csv").column("auc_to")],
            "100000");
  // Refused as bad usage: a start at 0, which has no logarithm, a range without width, a single
  // number, words, and an open end.
  for (const char* range : {"0:10", "10:10", "5", "a:b", "10:"}) {
    EXPECT_EQ(lab({"summary", alone.string(), "--auc-range", range}).status, 2) << range;
  }
}

// Compares the same data twice, once per family, and checks that the verdict follows the p value
// of the family asked for and that the choice makes a difference on this data.
TEST(Family, ChoosesWhichHolmAdjustmentGivesTheVerdict) {
  // Two levels of Tournament in each of six strata: a stratum's own Holm corrects nothing, so
  // verdicts significant at the stratum's p are not all significant over the whole table.
  TempDir work;
  const fs::path study = work.path() / "study";
  // Three mutation rates times two crossover rates give the six strata. With two tournament sizes
  // and 20 seeds that is 12 configurations and 240 runs.
  run(study, {"--pop", "20", "--evals", "1000", "--pmut", "1,3,10", "--pcross", "50,90",
              "--tournament", "2,4", "--seeds", "1:20"});
  std::map<std::string, Csv> files;
  for (const char* family : {"all", "stratum"}) {
    const LabOutcome outcome =
        lab({"compare", study.string(), "--factor", "Tournament", "--family", family, "--wide"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_NE(outcome.out.find(std::string("verdict (") + family + ")"), std::string::npos)
        << outcome.out;
    EXPECT_NE(outcome.out.find(std::string("--family ") + family), std::string::npos);
    // The family "all" has the plain file name and "stratum" a suffix, so the second run does not
    // overwrite the first one's table.
    files[family] = readCsv(study / (std::string("compare-Tournament") +
                                     (std::string(family) == "all" ? "" : "-stratum") + ".csv"));
  }
  std::size_t disagree = 0;
  for (const auto& [family, csv] : files) {
    // Two levels make one comparison per stratum, hence six rows.
    ASSERT_EQ(csv.rows.size(), 6U);
    for (const auto& row : csv.rows) {
      EXPECT_EQ(row[csv.column("family")], family);
      // The stratum's column holds a correction over one comparison, the other over all six. A
      // smallest p of 0.02 stays 0.02 within its stratum and is significant, but becomes 6 x 0.02
      // = 0.12 over the table and is not.
      const double p = std::stod(row[csv.column(family == "all" ? "p_holm_all" : "p_holm")]);
      EXPECT_EQ(row[csv.column("verdict")] != "not significant", p < 0.05) << family;
    }
  }
  // Row r is the same stratum in both files, as they come from one study and one factor. Each
  // differing verdict adds one.
  for (std::size_t r = 0; r < 6; ++r) {
    disagree += files["all"].rows[r][files["all"].column("verdict")] !=
                files["stratum"].rows[r][files["stratum"].column("verdict")];
  }
  // If both families gave the same verdicts, the checks above could not tell which one was used.
  // After a change to the grid or the seeds this line shows whether the data still serves.
  EXPECT_GT(disagree, 0U) << "the fixture's families agree";
  EXPECT_EQ(lab({"compare", study.string(), "--factor", "Tournament", "--family", "none"}).status,
            2);
}

namespace {

/// True when pandas reads both CSV files as the same frame; fails under CI=true without it.
bool pandasEqual(const fs::path& a, const fs::path& b, const fs::path& work) {
  // Lets the interpreter's exit status carry the answer: 0 for equal frames, 1 otherwise.
  // DataFrame.equals counts empty cells in the same place as equal, where a plain == on NaN would
  // not.
  const ProcessResult result =
      runProcess("/usr/bin/python3",
                 {"-c",
                  "import sys, pandas as p\n"
                  "a, b = p.read_csv(sys.argv[1]), p.read_csv(sys.argv[2])\n"
                  "sys.exit(0 if a.equals(b) and list(a.columns) == list(b.columns) else 1)\n",
                  a.string(), b.string()},
                 work);
  // An exception in Python also ends with status 1, but it writes a traceback. This check keeps
  // such a breakdown apart from two tables that really differ.
  EXPECT_EQ(result.err, "");
  return result.exitStatus == 0;
}

}  // namespace

// Checks that a program can read standard output directly: as CSV it equals the written file, and
// in Markdown and LaTeX the notes are comments that --quiet removes.
TEST(MachineFormats, StandardOutputHoldsTheTableAlone) {
  TempDir work;
  const fs::path study = work.path() / "study";
  run(study, {"--pop", "20", "--evals", "1000", "--pmut", "1,5", "--crossover", "uniform,two-point",
              "--seeds", "1:6"});
  const struct {
    std::vector<std::string> arguments;
    std::string file;  ///< what standard output equals with --format csv
  } analyses[] = {
      {{"summary"}, "summary.csv"},
      {{"rank"}, "rank.csv"},
      {{"compare", "--factor", "Crossover"}, "compare-Crossover.csv"},
      {{"compare", "--pairs", "all"}, "compare-pairs-tests.csv"},
  };
  for (const auto& analysis : analyses) {
    SCOPED_TRACE(analysis.arguments[0]);
    std::vector<std::string> arguments = analysis.arguments;
    arguments.insert(arguments.begin() + 1, study.string());
    // The format has to stay the last argument, because the loop below replaces the last element
    // to change it.
    arguments.insert(arguments.end(), {"--format", "csv"});
    const LabOutcome csv = lab(arguments);
    ASSERT_EQ(csv.status, 0) << csv.err;
    // The notes and the files written go to standard error.
    EXPECT_NE(csv.err.find("written: "), std::string::npos);
    // The output goes through a file so that pandas reads both tables in the same way.
    const fs::path printed = work.path() / "printed.csv";
    writeFile(printed, csv.out);
    EXPECT_TRUE(pandasEqual(printed, study / analysis.file, work.path()));

    // Markdown and LaTeX: comments, a blank line, then the table; --quiet: the table alone.
    for (const std::string format : {"markdown", "latex"}) {
      arguments[arguments.size() - 1] = format;
      const LabOutcome out = lab(arguments);
      ASSERT_EQ(out.status, 0) << out.err;
      // The first empty line divides notes from table, so no empty line may occur among the notes.
      const std::size_t blank = out.out.find("\n\n");
      ASSERT_NE(blank, std::string::npos);
      // The substring keeps the newline of the last note and leaves out the empty line, so each
      // line read below is a note.
      std::istringstream notes(out.out.substr(0, blank + 1));
      for (std::string line; std::getline(notes, line);) {
        if (format == "markdown") {
          ASSERT_EQ(line.substr(0, 5), "<!-- ") << line;
          ASSERT_EQ(line.substr(line.size() - 4), " -->") << line;
          // Without the "<!--" in front and the " -->" behind, 4 characters each, the text must
          // not contain "--", which is not allowed inside such a comment.
          EXPECT_EQ(line.substr(4, line.size() - 8).find("--"), std::string::npos) << line;
        } else {
          ASSERT_EQ(line.substr(0, 2), "% ") << line;
        }
      }
      const std::string table = out.out.substr(blank + 2);
      // 15 is the length of "\begin{tabular}". A Markdown table starts with a bar and a space.
      EXPECT_EQ(table.substr(0, format == "markdown" ? 2 : 15),
                format == "markdown" ? "| " : "\\begin{tabular}")
          << table;
      // --quiet is added for a single call and taken off again, so that the format is back in last
      // place for the next round.
      arguments.push_back("--quiet");
      const LabOutcome quiet = lab(arguments);
      arguments.pop_back();
      // Compared with the table cut out of the full output, so --quiet may remove the notes but
      // not alter the table.
      EXPECT_EQ(quiet.out, table);
      EXPECT_EQ(quiet.err, "");
    }
  }
  // --quiet on the analyses without a table: nothing on success.
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {"anytime", study.string(), "--quiet"},
           {"export", study.string(), "--out", (work.path() / "ioh").string(), "--quiet"}}) {
    const LabOutcome quiet = lab(arguments);
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.out.find("written"), std::string::npos) << arguments[0];
  }
}

// Compares a finished directory with a folder that holds one shard of two, and fixes the exact set
// of keys in both the report and its shards.
TEST(Status, JsonHasTheDocumentedKeys) {
  TempDir work;
  const fs::path whole = work.path() / "whole";
  run(whole, {"--pop", "10", "--evals", "50", "--seeds", "1:4"});
  const fs::path study = work.path() / "study";
  fs::create_directory(study);
  // Shard 1 of 2 holds 2 of the 4 runs. The second shard is not run, so status has to infer it
  // from the first one's "1/2".
  run(study / "one", {"--pop", "10", "--evals", "50", "--seeds", "1:4", "--shard", "1/2"});
  // nlohmann::json keeps an object's keys sorted, so these lists must be alphabetical too. A key
  // added to the report fails the test until it is listed here.
  const std::vector<std::string> keys = {"complete",  "directory",  "finish", "merged",
                                         "runs_done", "runs_total", "shards"};
  const std::vector<std::string> shardKeys = {"count",     "directory",  "index",
                                              "runs_done", "runs_total", "state"};
  const struct {
    fs::path dir;
    int status;
    bool complete;
    std::size_t done;
    std::vector<std::string> states;
  } cases[] = {{whole, 0, true, 4, {"complete"}}, {study, 3, false, 2, {"complete", "missing"}}};
  for (const auto& c : cases) {
    const LabOutcome outcome = lab({"status", c.dir.string(), "--format", "json"});
    // Status 3 means that runs are still outstanding, which lets a script tell this from an error.
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    const nlohmann::json report = nlohmann::json::parse(outcome.out);
    std::vector<std::string> seen;
    for (const auto& [key, value] : report.items()) {
      seen.push_back(key);
    }
    EXPECT_EQ(seen, keys);
    EXPECT_EQ(report["complete"], c.complete);
    EXPECT_EQ(report["runs_done"], c.done);
    EXPECT_EQ(report["runs_total"], 4);
    // The path is reported absolute and normalised, whatever form it had on the command line.
    EXPECT_EQ(report["directory"], fs::absolute(c.dir).lexically_normal().string());
    // The loop below indexes the shards by k, so a wrong number of them has to end the test first.
    ASSERT_EQ(report["shards"].size(), c.states.size());
    for (std::size_t k = 0; k < c.states.size(); ++k) {
      const nlohmann::json& shard = report["shards"][k];
      seen.clear();
      for (const auto& [key, value] : shard.items()) {
        seen.push_back(key);
      }
      // The missing shard has the same keys as the finished one, so a reader of the JSON needs no
      // special case for it.
      EXPECT_EQ(seen, shardKeys);
      EXPECT_EQ(shard["state"], c.states[k]);
      // Shards count from 1, as in --shard 1/2, while k counts from 0.
      EXPECT_EQ(shard["index"], k + 1);
    }
  }
  EXPECT_EQ(lab({"status", whole.string(), "--format", "yaml"}).status, 2);
}

// Takes one mistyped path through three stages: absent, empty, and given together with a grid.
// Only the last may write anything there.
TEST(Resume, RefusesADirectoryWithNothingToResumeUnlessTheGridIsGiven) {
  TempDir work;
  const fs::path typo = work.path() / "TYPO";
  LabOutcome outcome = lab({"run", "--out", typo.string(), "--resume", "--quiet"});
  EXPECT_EQ(outcome.status, 1);  // a missing directory, as for every command
  EXPECT_EQ(outcome.err, "sga-lab: nothing to resume in " + typo.string() +
                             " (no such directory); give the grid options to start it\n");
  // A refused resume must not create the directory, or a mistyped name would stay behind as an
  // empty study.
  EXPECT_FALSE(fs::exists(typo));
  fs::create_directory(typo);
  // --shard says which part to run but not which grid, so it does not count as naming one.
  outcome = lab({"run", "--out", typo.string(), "--resume", "--shard", "1/2", "--quiet"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.err.find("(it holds no manifest.json)"), std::string::npos) << outcome.err;
  EXPECT_TRUE(fs::is_empty(typo));
  // An array task names its grid: it starts the directory.
  outcome = lab({"run", "--out", typo.string(), "--resume", "--pop", "10", "--evals", "20",
                 "--seeds", "1:2", "--quiet"});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  // One configuration with seeds 1 and 2 gives two final rows.
  EXPECT_EQ(readCsv(typo / "final.csv").rows.size(), 2U);
}

// Follows two analyses through an extension of their study: both files stay and are marked as
// outdated, and a new analysis clears the mark of its own file.
TEST(Growth, MarksTheAnalysesItOutdatesAndKeepsThem) {
  TempDir work;
  const fs::path study = work.path() / "study";
  run(study, {"--pop", "10", "--evals", "100", "--pmut", "1,5", "--seeds", "1:4"});
  ASSERT_EQ(lab({"rank", study.string()}).status, 0);
  ASSERT_EQ(lab({"summary", study.string(), "--configs", "2"}).status, 0);
  writeFile(study / "notes.csv", "mine\n");  // not an analysis's
  // Kept from before the extension, to show later that the old table was not touched.
  const std::string rank = readFile(study / "rank.csv");
  // The grid's other options come from the directory; the new seeds include the old ones, 1 to 4.
  run(study, {"--extend", "--seeds", "1:8"});
  const std::string manifest = readFile(study / "manifest.json");
  // The searched text is 16 characters long, so `at` is the first character of the value, which
  // ends at the next quote. This relies on the manifest having one space after the colon.
  const std::size_t at = manifest.find("\"fingerprint\": \"") + 16;
  const std::string fingerprint = manifest.substr(at, manifest.find('"', at) - at);
  // The command is noted with DIR in place of the real path and with its option joined by an
  // equals sign, whichever way it was typed.
  for (const auto& [name, command] :
       {std::pair{"rank.csv", "rank DIR"}, {"summary-configs=2.csv", "summary DIR --configs=2"}}) {
    // The note has two lines: the first comes from the analysis that made the file, the second is
    // added by run --extend and names the grid's new fingerprint.
    EXPECT_EQ(readFile(study / (std::string(name) + ".note")),
              std::string(name) + ": made by sga-lab " + command + "\n" + name +
                  ": outdated by run --extend: the grid is now " + fingerprint +
                  "; run the analysis again\n");
  }
  EXPECT_EQ(readFile(study / "rank.csv"), rank);
  EXPECT_FALSE(fs::exists(study / "notes.csv.note"));
  // The analysis run again clears its mark, and only its own.
  ASSERT_EQ(lab({"rank", study.string()}).status, 0);
  EXPECT_EQ(readFile(study / "rank.csv.note"), "rank.csv: made by sga-lab rank DIR\n");
  // The other analysis was not repeated, so its file still describes the smaller grid and has to
  // keep its mark.
  EXPECT_NE(readFile(study / "summary-configs=2.csv.note").find("outdated"), std::string::npos);

  using sga::lab::analysis::isAnalysisFile;
  // The name alone decides: an analysis's stem, optionally a hyphen and more, and an extension
  // that goes with that stem.
  for (const char* name :
       {"summary.csv", "compare-Pmut-paired.csv", "rank-Evals=10000.csv", "convergence-Pmut=5.svg",
        "plots.gp", "heatmap.pdf", "ecdf.csv", "effects-Pmut=1.csv"}) {
    EXPECT_TRUE(isAnalysisFile(name)) << name;
  }
  // Near misses: "rankings" continues without a hyphen, summary and plots have an extension that
  // is not theirs, and a note is not itself an analysis. The runs' own files must not match, or an
  // extension would mark the data as outdated.
  for (const char* name : {"runs.csv", "final.csv", "summary.svg", "rankings.csv", "plots.txt",
                           "manifest.json", "rank.csv.note"}) {
    EXPECT_FALSE(isAnalysisFile(name)) << name;
  }
}

// Writes a final.csv by hand in which two configurations have the same rank sum, reached in a
// different order, and checks that they share a position in both the file and the printed table.
TEST(Rank, EqualAverageRanksShareAPositionWhateverTheirRounding) {
  // Ten seeds ranking four configurations (1 best); configurations 2 and 4 both have rank sum
  // 21, yet summing rank / 10 in floating point gives 2.1000000000000005 and 2.1.
  const int ranks[10][4] = {{1, 4, 3, 2}, {1, 2, 4, 3}, {1, 3, 4, 2}, {3, 1, 4, 2}, {3, 4, 1, 2},
                            {3, 2, 4, 1}, {4, 1, 3, 2}, {4, 2, 3, 1}, {3, 1, 2, 4}, {4, 1, 3, 2}};
  TempDir work;
  const fs::path dir = work.path() / "ties";
  fs::create_directory(dir);
  // This file alone makes up the directory: rank has to work from it without a manifest or traces.
  std::string final =
      "config,PopSize,Evals,Crossover,Pcross,Pmut,Tournament,Seed,evaluations,"
      "fbest,favg,x\n";
  for (int config = 1; config <= 4; ++config) {
    for (int seed = 1; seed <= 10; ++seed) {
      char row[160];
      // fbest is 10 minus the rank, and a half, so rank 1 gives 9.5 and rank 4 gives 6.5: a larger
      // value is better. Pmut is set to the configuration's number, so "Pmut=2" in the output
      // stands for configuration 2.
      std::snprintf(row, sizeof row, "%d,10,30,0,75,%d,3,%d,30,%d.5000000000,5.0000000000,1.0\n",
                    config, config, seed, 10 - ranks[seed - 1][config - 1]);
      final += row;
    }
  }
  writeFile(dir / "final.csv", final);
  const LabOutcome outcome = lab({"rank", dir.string(), "--wide"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const Csv csv = readCsv(dir / "rank.csv");
  std::vector<std::string> positions;
  for (const auto& row : csv.rows) {
    positions.push_back(row[csv.column("position")]);
  }
  // The rank sums are 27, 21, 31 and 21, so the averages are 2.7, 2.1, 3.1 and 2.1. Two
  // configurations share position 1, the next one gets 3, and no position 2 is given.
  EXPECT_EQ(positions, (std::vector<std::string>{"3", "1", "4", "1"}));
  // Printed by position, the tied ones by configuration, no difference between them.
  EXPECT_EQ(outcome.out.find("-0.000"), std::string::npos) << outcome.out;
  // The first mention of each configuration shows the order of the printed table: the tied 2 and
  // 4, then 1.
  EXPECT_LT(outcome.out.find("Pmut=2"), outcome.out.find("Pmut=4"));
  EXPECT_LT(outcome.out.find("Pmut=4"), outcome.out.find("Pmut=1"));
}

TEST(MachineFormats, NotesAreCommentsThatCannotBreakTheFile) {
  using sga::lab::analysis::noteComments;
  using sga::lab::analysis::TableFormat;
  // The text gathers what could break a comment: the end mark of a Markdown comment, a double
  // hyphen, a hyphen at the end of a line, an empty line and LaTeX's special characters.
  const std::string notes = "a --> b -- c-\n\n50% of x_1 & y^2 in {z} \\ ~ #1 $\n";
  // Hyphens in a row are set apart with spaces, and a last hyphen gets a space so that it cannot
  // join the closing mark. The empty line is dropped, as it would look like the start of the
  // table.
  EXPECT_EQ(noteComments(notes, TableFormat::Markdown),
            "<!-- a - -> b - - c-  -->\n<!-- 50% of x_1 & y^2 in {z} \\ ~ #1 $ -->\n");
  // Each line becomes a comment of its own, since % reaches just to the end of the line. The
  // special characters are escaped as well, while hyphens stay as they are.
  EXPECT_EQ(noteComments(notes, TableFormat::Latex),
            "% a --> b -- c-\n% 50\\% of x\\_1 \\& y\\textasciicircum{}2 in \\{z\\} "
            "\\textbackslash{} \\textasciitilde{} \\#1 \\$\n");
  // CSV has no comments, so the notes stay unchanged; with that format they go to standard error
  // and not into the table.
  EXPECT_EQ(noteComments(notes, TableFormat::Csv), notes);
}

// Checks that options reach the generated scripts quoted for the shell, and that values which do
// not fit are refused before anything is written.
TEST(SlurmOptions, ReachTheScriptsCheckedAndQuoted) {
  TempDir work;
  // The space in the name is deliberate: without quotes in the script, the shell would split the
  // path in two.
  writeFile(work.path() / "setup env.sh", "export A=1\n");
  const fs::path out = work.path() / "study";
  const LabOutcome outcome = lab({"slurm",
                                  "--out",
                                  out.string(),
                                  "--shards",
                                  "2",
                                  "--seeds",
                                  "1:4",
                                  "--record",
                                  "improvements",
                                  "--stats",
                                  "full",
                                  "--compress",
                                  "--account",
                                  "proj_1",
                                  "--mem",
                                  "4G",
                                  "--module",
                                  "gcc/12",
                                  "--module",
                                  "py",
                                  "--setup",
                                  (work.path() / "setup env.sh").string()});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const std::string array = readFile(out / "slurm" / "array.sbatch");
  const std::string merge = readFile(out / "slurm" / "merge.sbatch");
  // Both scripts need the account, the memory and the environment, as each is a job of its own.
  for (const std::string& script : {array, merge}) {
    // The searched texts begin and end with a newline, so they match whole lines. The last one
    // also fixes the order: set -eu first, so that a failing module load ends the job, then the
    // modules as given, then the setup file, read into the same shell so that its exports last.
    for (const std::string& line :
         std::vector<std::string>{"\n#SBATCH --account=proj_1\n", "\n#SBATCH --mem=4G\n",
                                  "\nset -eu\nmodule load 'gcc/12'\nmodule load 'py'\n. '" +
                                      (work.path() / "setup env.sh").string() + "'\n"}) {
      EXPECT_NE(script.find(line), std::string::npos) << line << "\n" << script;
    }
  }
  // Looked for in the array script alone, which runs the shards. The newline shows that these
  // options end the command line.
  EXPECT_NE(array.find("--record improvements --stats full --compress\n"), std::string::npos)
      << array;
  // Module names become part of a shell command, so ones with ";" or "$(" are refused outright and
  // not merely quoted. A size is a number with a one-letter unit: 4G passes above, 4GB and a bare
  // G do not.
  const struct {
    std::vector<std::string> options;
    std::string message;
  } refused[] = {
      {{"--mem", "4GB"}, "--mem: \"4GB\" is not a size"},
      {{"--mem", "G"}, "--mem: \"G\" is not a size"},
      {{"--account", "a b"}, "--account: \"a b\" is not an account name"},
      {{"--module", "x;reboot"}, "--module: \"x;reboot\" is not a module name"},
      {{"--module", "$(id)"}, "--module: \"$(id)\" is not a module name"},
      {{"--setup", (work.path() / "none.sh").string()}, "--setup: "},
      {{"--record", "all"}, "--record"},
  };
  for (const auto& r : refused) {
    std::vector<std::string> arguments = {
        "slurm", "--out", (work.path() / "other").string(), "--shards", "2", "--seeds", "1:4"};
    arguments.insert(arguments.end(), r.options.begin(), r.options.end());
    const LabOutcome no = lab(arguments);
    EXPECT_EQ(no.status, 2) << r.message;
    EXPECT_NE(no.err.find(r.message), std::string::npos) << no.err;
    // The options are checked before the directory is created, so a refused call leaves nothing to
    // clear up.
    EXPECT_FALSE(fs::exists(work.path() / "other"));
  }
  // MaxArraySize as scontrol prints it.
  EXPECT_EQ(sga::lab::maxArraySize("MaxArraySize            = 10001\nMaxJobCount = 10000\n"),
            10001);
  // Without its own line the limit is unknown, which is an empty result and not 0; the similar
  // MaxJobCount must not be taken for it.
  EXPECT_EQ(sga::lab::maxArraySize("MaxJobCount = 10000\n"), std::nullopt);
}

// Checks the wording and the exit status of common mistakes, then that the output uses the study's
// own spelling and the singular for one.
TEST(Messages, SayWhatIsMeant) {
  TempDir work;
  const fs::path study = work.path() / "study";
  run(study, {"--pop", "10", "--evals", "40", "--pmut", "1,5", "--seeds", "1:3"});
  // In the --seeds case each range alone is below the limit of 1000000, but 600000 + 600000 is
  // above it, so the message names the range that went too far. Status 1 is for paths that cannot
  // be used, 2 for a command line that makes no sense.
  const struct {
    std::vector<std::string> arguments;
    int status;
    std::string shown;  ///< in standard error, or with status 0 in standard output
  } cases[] = {
      {{"rnak", study.string()}, 2, "(did you mean rank?)"},
      {{"status", (work.path() / "missing").string()}, 1, "is not a directory"},
      {{"summary", (work.path() / "missing").string()}, 1, ""},
      {{"run", "--out", (work.path() / "big").string(), "--seeds", "1:600000,600001:1200000",
        "--dry-run"},
       2,
       "the list has more than 1000000 values (600000 before range \"600001:1200000\", which "
       "adds 600000)"},
      {{"compare", study.string(), "--factor", "pmut"}, 0, "written: "},
  };
  for (const auto& c : cases) {
    const LabOutcome outcome = lab(c.arguments);
    EXPECT_EQ(outcome.status, c.status) << c.arguments[0] << ": " << outcome.err;
    EXPECT_NE((c.status == 0 ? outcome.out : outcome.err).find(c.shown), std::string::npos)
        << outcome.err;
  }
  // The factor was typed as "pmut", but the file name has the column's spelling, so both ways of
  // typing give the same file.
  EXPECT_TRUE(fs::exists(study / "compare-Pmut.csv"));
  // One of each is said in the singular.
  const fs::path single = work.path() / "single";
  run(single, {"--pop", "10", "--evals", "40", "--seeds", "1"});
  const LabOutcome exported =
      lab({"export", single.string(), "--out", (work.path() / "ioh").string()});
  ASSERT_EQ(exported.status, 0) << exported.err;
  EXPECT_NE(exported.out.find("(1 configuration, 1 run, "), std::string::npos) << exported.out;
}

// Looks at a folder that holds two separate studies, then at a SLURM study whose scripts exist but
// whose jobs have not run.
TEST(Status, ListsSeveralStudiesAndSaysWhenNothingHasStarted) {
  TempDir work;
  const fs::path folder = work.path() / "studies";
  run(folder / "a", {"--pop", "10", "--evals", "40", "--seeds", "1:2"});
  run(folder / "b", {"--pop", "10", "--evals", "40", "--seeds", "1:3"});
  LabOutcome outcome = lab({"status", folder.string()});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  // The whole output is compared, so the order of the studies, a before b, counts as well.
  EXPECT_EQ(outcome.out, "study " + (folder / "a").string() + ":\n" + (folder / "a").string() +
                             ": all 2 runs done\nstudy " + (folder / "b").string() + ":\n" +
                             (folder / "b").string() + ": all 3 runs done\n");
  // One JSON object describes one study: a folder of them is refused, naming one.
  outcome = lab({"status", folder.string(), "--format", "json"});
  // Status 2, because the request does not fit the folder; the same folder without --format json
  // gives 0 above.
  EXPECT_EQ(outcome.status, 2);
  EXPECT_NE(outcome.err.find("holds 2 studies of different grids"), std::string::npos)
      << outcome.err;

  const fs::path slurm = work.path() / "array";
  // This writes the scripts for 40 shards without submitting them, so no shard has a directory of
  // its own.
  ASSERT_EQ(lab({"slurm", "--out", slurm.string(), "--shards", "40", "--seeds", "1:40"}).status, 0);
  outcome = lab({"status", slurm.string()});
  // The same status 3 as for a study with some shards done: work is still outstanding.
  EXPECT_EQ(outcome.status, 3);
  EXPECT_EQ(outcome.out.substr(0, outcome.out.find('\n')), "no shard has started yet: 40 missing");
  // Two lines in all: the 40 missing shards are summed up in one line and not listed one by one.
  EXPECT_EQ(std::count(outcome.out.begin(), outcome.out.end(), '\n'), 2) << outcome.out;
}
