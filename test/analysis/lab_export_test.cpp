// sga-lab export --format ioh and the recording options of run, end to end through runLab:
// the export of a small grid byte for byte, every rule of the format checked on exports from
// every recording, population statistics as attributes, the checker catching each broken rule,
// fixed-target numbers equal to the lab's own, and --compress, --dry-run, --stats genes and the
// recording agreement of --resume and merge.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "lab/analysis/export/ioh.hpp"
#include "lab/analysis/read/experiment.hpp"
#include "lab/analysis/read/reading.hpp"
#include "lab/analysis/stats/anytime_measures.hpp"
#include "lab/cli/commands.hpp"
#include "lab/core/record.hpp"
#include "support/cases.hpp"
#include "support/ioh_check.hpp"
#include "support/lab_files.hpp"
#include "support/lab_run.hpp"
#include "support/process.hpp"

using namespace sga::lab;
using namespace sga::lab::analysis;

namespace fs = std::filesystem;

namespace {

/// The small grid of the fixtures: an even population, so that dropped offspring count.
std::vector<std::string> smallGrid(const fs::path& out, const std::string& mode,
                                   const std::string& evals = "60") {
  // The mode is the last argument, so a caller can append further options such as --compress or
  // --stats to the returned list. One --evals value gives two configurations, one per crossover;
  // "60,300" gives four. The seeds are out of order and two jobs run at once, so file comparisons
  // on this grid also depend on a fixed output order.
  return {"run",    "--quiet",  "--out",   out.string(),  "--pop",
          "6",      "--evals",  evals,     "--crossover", "uniform,two-point",
          "--pmut", "10",       "--seeds", "3,1,2",       "--jobs",
          "2",      "--record", mode};
}

// Paths are kept relative to the root, so that the lists of two trees compare with ==. Directories
// are left out, which means an empty one goes unnoticed.
std::vector<fs::path> filesUnder(const fs::path& root) {
  std::vector<fs::path> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      files.push_back(fs::relative(entry.path(), root));
    }
  }
  // Directory iteration has no specified order; without the sort, equal trees could give different
  // lists.
  std::sort(files.begin(), files.end());
  return files;
}

const fs::path FIXTURE = fs::path(SGA_FIXTURES) / "ioh" / "small-grid";

// Runs the grid, exports it and compares the result with the stored tree in both directions: first
// the lists of names, then the content of each file.
TEST(IohExport, SmallGridEqualsTheFixtureByteForByte) {
  TempDir work;
  ASSERT_EQ(runSgaLab(smallGrid(work.path() / "grid", "improvements")).status, 0);
  const LabOutcome exported = runSgaLab(
      {"export", (work.path() / "grid").string(), "--out", (work.path() / "ioh").string()});
  ASSERT_EQ(exported.status, 0) << exported.err;
  const std::vector<fs::path> files = filesUnder(work.path() / "ioh");
  // Must stop the test on a difference: the loop below reads each name from both trees, so a name
  // must exist in both. It also catches files the export adds or leaves out.
  ASSERT_EQ(files, filesUnder(FIXTURE));
  for (const fs::path& file : files) {
    std::string text = readFile(work.path() / "ioh" / file);
    std::string expected = readFile(FIXTURE / file);
    // The tool's version is the only text that may change.
    const std::string version = std::string("sga-lab ") + SGA_LAB_VERSION_TEXT;
    // The stored files hold the literal "sga-lab VERSION". Just the first occurrence in a file is
    // replaced, so a second mention of the version would show up as a difference. The change is
    // made to the copy in memory; the checker afterwards reads the export as written.
    if (const std::size_t at = text.find(version); at != std::string::npos) {
      text.replace(at, version.size(), "sga-lab VERSION");
    }
    EXPECT_EQ(text, expected) << file;
  }
  EXPECT_EQ(checkIohExport(work.path() / "ioh"), std::vector<std::string>{});
}

TEST(IohExport, HelpPromisesCompleteDirectoriesOnly) {
  const LabOutcome help = runSgaLab({"export", "--help"});
  ASSERT_EQ(help.status, 0);
  EXPECT_EQ(help.out.find("shard directories"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("with every run finished"), std::string::npos) << help.out;
}

TEST(CompressedRuns, CutShortAreReportedAsTruncated) {
  // Within the gzip header, within the data, and without the length and CRC at the end.
  TempDir work;
  const fs::path grid = work.path() / "grid";
  std::vector<std::string> run = smallGrid(grid, "generations");
  run.push_back("--compress");
  ASSERT_EQ(runSgaLab(run).status, 0);
  const fs::path packed = grid / "runs.csv.gz";
  const std::string whole = readFile(packed);
  // A gzip stream ends in eight bytes, the CRC-32 and then the length. Dropping four therefore
  // leaves the compressed data complete and still has to be reported, though every row could be
  // unpacked.
  for (const std::size_t size : {std::size_t{12}, whole.size() / 2, whole.size() - 4}) {
    SCOPED_TRACE(size);
    // Each cut is taken from the intact bytes in memory, not from the file left by the previous
    // pass, so the sizes do not depend on each other or on their order.
    writeFile(packed, whole.substr(0, size));
    const LabOutcome summary = runSgaLab({"summary", grid.string()});
    EXPECT_EQ(summary.status, 1);
    EXPECT_NE(summary.err.find("runs.csv.gz: truncated"), std::string::npos) << summary.err;
  }
}

// One parameter set: the name becomes part of the test's name, the other fields become options of
// run. The default for stats lets most modes be listed with three values, and the output operator
// makes a failure print the name instead of raw bytes.
struct ModeCase {
  std::string name;
  std::string mode;
  bool compress;
  std::string stats = "default";

  friend std::ostream& operator<<(std::ostream& out, const ModeCase& c) { return out << c.name; }
};

class IohExportOfEveryRecording : public testing::TestWithParam<ModeCase> {};

// Takes one recording through run, export, checker and summary, then computes the expected running
// time (ERT) twice, from the exported rows and from the lab's own reading of the grid, and
// requires equal values.
TEST_P(IohExportOfEveryRecording, KeepsEveryRuleAndTheLabsFixedTargetNumbers) {
  TempDir work;
  std::vector<std::string> run = smallGrid(work.path() / "grid", GetParam().mode, "60,300");
  if (GetParam().compress) {
    run.push_back("--compress");
  }
  // Passed for "default" too, so the default must also be accepted when it is spelled out.
  run.insert(run.end(), {"--stats", GetParam().stats});
  ASSERT_EQ(runSgaLab(run).status, 0);
  // The parse result is dereferenced unchecked: a mode in the case list must be a name that
  // parseRecordMode knows.
  const RecordModeInfo& mode = recordModeInfo(*parseRecordMode(GetParam().mode));
  // Compared as two booleans, so it fails both when a mode that writes runs leaves no file and
  // when a mode that does not write them leaves one.
  EXPECT_EQ(fs::exists(work.path() / "grid" / (GetParam().compress ? "runs.csv.gz" : "runs.csv")),
            mode.writesRuns);
  const LabOutcome exported = runSgaLab(
      {"export", (work.path() / "grid").string(), "--out", (work.path() / "ioh").string()});
  ASSERT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(checkIohExport(work.path() / "ioh"), std::vector<std::string>{});
  const LabOutcome summary = runSgaLab({"summary", (work.path() / "grid").string()});
  ASSERT_EQ(summary.status, 0) << summary.err;
  // The note wraps, its lines after the first indented by two.
  std::string note;
  for (const std::string& line : lines(summary.out)) {
    // Undoes the wrapping so that a phrase broken across lines can be found. A continuation drops
    // one of its two leading spaces and keeps the other as the word gap: "a b" followed by "  c"
    // becomes "a b c". Other lines start anew after a line break.
    note += (line.rfind("  ", 0) == 0 ? line.substr(1) : "\n" + line);
  }
  EXPECT_NE(note.find(std::string(mode.hits)), std::string::npos) << summary.out;

  // ERT per target from the .dat files equals the lab's, every evaluation counted.
  const Experiment experiment = readExperiment(work.path() / "grid", 109950852579);
  // Two crossovers times the two budgets 60 and 300.
  ASSERT_EQ(experiment.configurations.size(), 4U);
  for (const ConfigurationResults& configuration : experiment.configurations) {
    // The folder name is derived with the exporter's own function from the configuration's id and
    // parameters, so this lookup follows a change in the naming. Tests that spell the folder out
    // do not.
    const fs::path dat = work.path() / "ioh" /
                         exportLabel(std::to_string(configuration.id), configuration.parameters) /
                         "data_f1_sga_objective" / "IOHprofiler_f1_DIM24.dat";
    const std::vector<ExportedRun> runs = readExportedRuns(dat);
    ASSERT_EQ(runs.size(), configuration.runs.size());
    std::vector<Decimal> targets = targetLadder(109950852579);  // up to the optimum as printed
    // Adds the targets 0 and 9.5 ahead of the ladder. The product comes before the division
    // because 95 / 10 alone is 9 in integers. Results are matched to targets by index, so both
    // sides must be given this same list.
    targets.insert(targets.begin(), {Decimal{0}, 95 * DECIMAL_ONE / 10});
    // The exported rows count the evaluations of the initial population, so the lab has to count
    // them here as well; otherwise the two running times would differ by the population size for
    // each run.
    const std::vector<TargetResult> own = fixedTarget(configuration, targets, EvaluationCount::All);
    ASSERT_EQ(own.size(), targets.size());
    for (std::size_t t = 0; t < targets.size(); ++t) {
      // Compared exactly, with no tolerance: both sides must arrive at the same value, not merely
      // a close one.
      EXPECT_EQ(exportedErt(runs, targets[t]), own[t].ert)
          << configuration.id << " target " << targets[t];
    }
  }
}

/// Every mode of the table, and improvements compressed.
std::vector<ModeCase> everyRecording() {
  std::vector<ModeCase> cases;
  for (const RecordModeInfo& mode : RECORD_MODES) {
    std::string name(mode.name);
    // Turns "improvements" into "Improvements". The arithmetic holds for a name that starts with a
    // lower-case ASCII letter.
    name[0] = static_cast<char>(name[0] - 'a' + 'A');
    cases.push_back({name, std::string(mode.name), false});
  }
  // The extra cases need names of their own, because the test framework rejects two parameters of
  // one suite with the same name.
  cases.push_back({"ImprovementsCompressed", "improvements", true});
  cases.push_back({"GenerationsWithGeneCounts", "generations", false, "genes"});
  cases.push_back({"GenerationsWithFullStatsCompressed", "generations", true, "full"});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Modes, IohExportOfEveryRecording, testing::ValuesIn(everyRecording()),
                         CaseName{});

/// The fields of each row of a CSV file by column name.
std::vector<std::map<std::string, std::string>> csvRows(const std::string& text) {
  const std::vector<std::string> all = lines(text);
  // Splits at every comma without regard to quotes, so it suits files whose fields contain none.
  // Empty fields are kept: "a,,b" gives three fields, and a trailing comma gives an empty last
  // one.
  auto split = [](const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t comma; (comma = line.find(',', start)) != std::string::npos;
         start = comma + 1) {
      fields.push_back(line.substr(start, comma - start));
    }
    fields.push_back(line.substr(start));
    return fields;
  };
  const std::vector<std::string> names = split(all.at(0));
  std::vector<std::map<std::string, std::string>> rows;
  for (std::size_t i = 1; i < all.size(); ++i) {
    const std::vector<std::string> fields = split(all[i]);
    std::map<std::string, std::string>& row = rows.emplace_back();
    // A row shorter than the header simply lacks the missing columns, and a later at() on one of
    // them throws and fails the test. Fields beyond the header are dropped.
    for (std::size_t k = 0; k < names.size() && k < fields.size(); ++k) {
      row[names[k]] = fields[k];
    }
  }
  return rows;
}

// Rebuilds the expected .dat file of configuration 1 from runs.csv and compares the whole text, so
// that row count, order, headers and number format are covered at once.
TEST(IohExport, GenerationStatisticsAreAttributesOfEveryReportPoint) {
  TempDir work;
  const fs::path grid = work.path() / "grid";
  std::vector<std::string> run = smallGrid(grid, "generations");
  run.insert(run.end(), {"--stats", "genes"});
  ASSERT_EQ(runSgaLab(run).status, 0);
  const LabOutcome exported =
      runSgaLab({"export", grid.string(), "--out", (work.path() / "ioh").string()});
  ASSERT_EQ(exported.status, 0) << exported.err;
  EXPECT_NE(exported.out.find("gene counts ones0..ones23"), std::string::npos) << exported.out;
  EXPECT_EQ(checkIohExport(work.path() / "ioh"), std::vector<std::string>{});

  // This one list drives the header, the JSON text and the fields of each row, so all three must
  // follow the same order: diversity, then ones0 to ones23.
  std::vector<std::string> attributes{"diversity"};
  for (int gene = 0; gene < 24; ++gene) {
    attributes.push_back("ones" + std::to_string(gene));
  }
  std::string header = "evaluations raw_y";
  std::string json = "\"attributes\": [\"evaluations\", \"raw_y\"";
  for (const std::string& name : attributes) {
    header += " " + name;
    json += ", \"" + name + "\"";
  }
  // Each .dat row is a runs.csv row: every evaluation counted, the best so far, the statistics.
  const std::string folder = "config1_PopSize6_Evals60_Crossover0_Pcross75_Pmut10_Tournament3";
  // The closing bracket is part of the text searched for, so an extra attribute after ones23 would
  // make the search fail.
  EXPECT_NE(readFile(work.path() / "ioh" / folder / "IOHprofiler_f1_sga_objective.json")
                .find(json + "],"),
            std::string::npos);
  std::string expected;
  std::string seed;
  Decimal best = 0;
  for (const auto& row : csvRows(readFile(grid / "runs.csv"))) {
    if (row.at("config") != "1") {
      continue;
    }
    const Decimal fbest = *parseDecimal(row.at("fbest"));
    // A change of seed marks a new run, which works because the rows of a run stand together. The
    // seed starts empty, so the first row also opens a run and gets its header.
    if (row.at("Seed") != seed) {
      seed = row.at("Seed");
      expected += header + "\n";
      // Without this reset the best value of the previous run would carry over into the next.
      best = fbest;
    }
    best = std::max(best, fbest);
    // runs.csv leaves out the initial population of 6, the export counts it: 60 becomes 66. The
    // best value is parsed and printed again, while the statistics below are taken over as text.
    expected += std::to_string(std::stoll(row.at("evaluations")) + 6) + " " + formatDecimal(best);
    for (const std::string& name : attributes) {
      expected += " " + row.at(name);
    }
    expected += "\n";
  }
  EXPECT_EQ(
      readFile(work.path() / "ioh" / folder / "data_f1_sga_objective" / "IOHprofiler_f1_DIM24.dat"),
      expected);
}

TEST(IohExport, RecordingsWithoutStatisticsAtEveryRowExportAsBefore) {
  // Trace rows have no population: the rows stay the rises of the best, without attributes.
  TempDir work;
  // The two grids differ in --stats alone, so any other difference between their exports comes
  // from that option.
  for (const char* stats : {"default", "genes"}) {
    std::vector<std::string> run = smallGrid(work.path() / stats, "improvements");
    run.insert(run.end(), {"--stats", stats});
    ASSERT_EQ(runSgaLab(run).status, 0);
    ASSERT_EQ(runSgaLab({"export", (work.path() / stats).string(), "--out",
                         (work.path() / (std::string(stats) + ".ioh")).string()})
                  .status,
              0);
  }
  // The fixture supplies just the file names here; the contents compared are those of the two new
  // exports.
  for (const fs::path& file : filesUnder(FIXTURE)) {
    std::string text = readFile(work.path() / "genes.ioh" / file);
    // The option may appear in recorded command text. For the files to be equal after its removal,
    // the other export must not mention --stats, although "default" was given explicitly.
    if (const std::size_t at = text.find(" --stats genes"); at != std::string::npos) {
      text.erase(at, std::string(" --stats genes").size());
    }
    EXPECT_EQ(text, readFile(work.path() / "default.ioh" / file)) << file;
  }
}

/// A good export, broken in one way.
struct BrokenCase {
  std::string name;
  // Any value other than "json" selects the .dat file.
  std::string file;  ///< "json" or "dat"
  std::string from;  ///< text replaced (its first occurrence)
  std::string to;
  std::string problem;  ///< what the checker must say

  friend std::ostream& operator<<(std::ostream& out, const BrokenCase& c) { return out << c.name; }
};

class IohChecker : public testing::TestWithParam<BrokenCase> {};

TEST_P(IohChecker, NamesEachBrokenRule) {
  const BrokenCase& broken = GetParam();
  TempDir work;
  // Each case edits its own copy, which keeps the fixture intact for the other tests.
  fs::copy(FIXTURE, work.path() / "ioh", fs::copy_options::recursive);
  const fs::path folder =
      work.path() / "ioh" / "config1_PopSize6_Evals60_Crossover0_Pcross75_Pmut10_Tournament3";
  const fs::path file = broken.file == "json"
                            ? folder / "IOHprofiler_f1_sga_objective.json"
                            : folder / "data_f1_sga_objective" / "IOHprofiler_f1_DIM24.dat";
  std::string text = readFile(file);
  const std::size_t at = text.find(broken.from);
  // Guards against a changed fixture: if the text were no longer there, nothing would be broken
  // and the case would test nothing.
  ASSERT_NE(at, std::string::npos) << broken.from;
  text.replace(at, broken.from.size(), broken.to);
  writeFile(file, text);
  const std::vector<std::string> problems = checkIohExport(work.path() / "ioh");
  ASSERT_FALSE(problems.empty());
  // One edit can cause several problems; the first one reported must be the expected one, so these
  // cases also depend on the order in which the checker looks.
  EXPECT_NE(problems.front().find(broken.problem), std::string::npos) << problems.front();
}

// The replaced texts are chosen by where they first occur. "raw_y\n1 " hits the first run's first
// row. HeaderOnlyFirst begins with a line break, so it skips the header at the start of the file
// and removes the second run's; that run's row at 1 then follows the first run's row at 66, which
// is no increase. SixteenDigits counts from the 4 in 0.004179478512345678, as leading zeros are
// not significant.
INSTANTIATE_TEST_SUITE_P(
    Rules, IohChecker,
    testing::Values(
        BrokenCase{"OldVersion", "json", "\"0.3.5\"", "\"0.3.2\"", "below 0.3.3"},
        BrokenCase{"NoMaximization", "json", "\"maximization\": true", "\"maximization\": false",
                   "maximization"},
        BrokenCase{"NoEvaluationsAttribute", "json", "[\"evaluations\", \"raw_y\"]", "[\"raw_y\"]",
                   "attributes"},
        BrokenCase{"SameAlgorithmName", "json",
                   "config1_PopSize6_Evals60_Crossover0_Pcross75_Pmut10_Tournament3\"",
                   "config2_PopSize6_Evals60_Crossover1_Pcross75_Pmut10_Tournament3\"",
                   "merge them"},
        BrokenCase{"NumberAttribute", "json", "{\"PopSize\": \"6\"}", "{\"PopSize\": 6}",
                   "one-key object with a string value"},
        BrokenCase{"WrongDimension", "json", "\"dimension\": 24", "\"dimension\": 23", "dimension"},
        BrokenCase{"RunCountDiffers", "json", "{\"instance\": 1",
                   "{\"instance\": 1}, {\"instance\": 1", "runs where the JSON lists"},
        BrokenCase{"RowAtZero", "dat", "raw_y\n1 ", "raw_y\n0 ", "below 1"},
        BrokenCase{"HeaderOnlyFirst", "dat", "\nevaluations raw_y\n1 ", "\n1 ",
                   "evaluations do not increase"},
        // The first run's rows gone: the others are no longer held to where it starts.
        BrokenCase{"FirstRunWithoutRows", "dat",
                   "raw_y\n1 -0.0041794785\n4 0.0193238677\n5 0.0459538846\n7 6.3434742105\n"
                   "13 8.6062215389\n14 10.3299900695\n19 10.8055761250\n43 10.8274541508\n"
                   "53 10.8675141681\n58 10.8676973509\n59 10.9262958543\n62 10.9321651370\n"
                   "66 10.9321651370\n",
                   "raw_y\n", "run 1: has no rows"},
        BrokenCase{"TabSeparated", "dat", "raw_y\n1 ", "raw_y\n1\t", "one space"},
        BrokenCase{"AttributeNotInTheHeader", "json", "[\"evaluations\", \"raw_y\"]",
                   "[\"evaluations\", \"raw_y\", \"diversity\"]", "the JSON's attributes"},
        BrokenCase{"FieldWithoutAttribute", "dat", "raw_y\n1 -0.0041794785\n",
                   "raw_y\n1 -0.0041794785 3\n", "one field per attribute"},
        BrokenCase{"AttributeTwice", "json", "[\"evaluations\", \"raw_y\"]",
                   "[\"evaluations\", \"raw_y\", \"raw_y\"]", "not a new plain name"},
        BrokenCase{"SixteenDigits", "dat", "raw_y\n1 -0.0041794785",
                   "raw_y\n1 -0.004179478512345678", "15 significant digits"},
        BrokenCase{"LastRowNotFinal", "json", "\"evals\": 66,", "\"evals\": 67,", "last row"}),
    CaseName{});

/// A grid of 8 x 80 on seeds 1:5 recorded with `recording`, run whole into WORK/whole, resumed
/// once finished, and run as two shards merged into WORK/merged: both give the whole's files.
void expectResumeAndMergeGiveTheFilesOfOneRun(const TempDir& work,
                                              const std::vector<std::string>& recording,
                                              const std::string& runsName) {
  // One configuration with five seeds is five runs, which two shards cannot share equally. The
  // recording options go into every call, since resume and merge refuse a directory recorded
  // differently.
  auto grid = [&](const fs::path& out, std::vector<std::string> extra) {
    std::vector<std::string> run{"run", "--quiet", "--out", out.string(), "--pop",
                                 "8",   "--evals", "80",    "--seeds",    "1:5"};
    run.insert(run.end(), recording.begin(), recording.end());
    run.insert(run.end(), extra.begin(), extra.end());
    return runSgaLab(run);
  };
  ASSERT_EQ(grid(work.path() / "whole", {}).status, 0);
  ASSERT_TRUE(fs::exists(work.path() / "whole" / runsName));
  // A finished directory resumed is rebuilt from its rows to the same bytes.
  const std::string rows = readFile(work.path() / "whole" / runsName);
  ASSERT_EQ(grid(work.path() / "whole", {"--resume"}).status, 0);
  EXPECT_EQ(readFile(work.path() / "whole" / runsName), rows);
  for (const char* shard : {"1/2", "2/2"}) {
    // The first character of "1/2" or "2/2" names the directory: s1 or s2.
    ASSERT_EQ(grid(work.path() / (std::string("s") + shard[0]), {"--shard", shard}).status, 0);
  }
  ASSERT_EQ(runSgaLab({"merge", (work.path() / "s1").string(), (work.path() / "s2").string(),
                       "--out", (work.path() / "merged").string()})
                .status,
            0);
  // Equality of bytes holds for runs.csv.gz too, so the compressed form must depend on the rows
  // alone, not on when or in how many pieces they were produced.
  EXPECT_EQ(readFile(work.path() / "merged" / runsName), rows);
  EXPECT_EQ(readFile(work.path() / "merged" / "final.csv"),
            readFile(work.path() / "whole" / "final.csv"));
  // Also shows that no part or temporary file is left behind. The names are listed in the sorted
  // order that filesUnder returns; the manifest's content is not compared.
  EXPECT_EQ(filesUnder(work.path() / "merged"),
            (std::vector<fs::path>{"final.csv", "manifest.json", runsName}));
}

TEST(RunRecording, GeneCountsResumeAndMergeGiveTheFilesOfOneRun) {
  TempDir work;
  expectResumeAndMergeGiveTheFilesOfOneRun(work, {"--stats", "genes"}, "runs.csv");
  EXPECT_NE(readFile(work.path() / "merged" / "manifest.json").find("\"stats\": \"genes\""),
            std::string::npos);
  // The analyses pass over the 24 columns more as over the others they do not use.
  const LabOutcome summary = runSgaLab({"summary", (work.path() / "merged").string()});
  EXPECT_EQ(summary.status, 0) << summary.err;
  // No --record was given, so this also fixes "generations" as the default recording.
  EXPECT_NE(summary.out.find("recording: generations"), std::string::npos) << summary.out;
}

TEST(RunRecording, CompressedResumeAndMergeGiveTheFilesOfOneRun) {
  TempDir work;
  expectResumeAndMergeGiveTheFilesOfOneRun(work, {"--record", "log", "--compress"}, "runs.csv.gz");
  EXPECT_FALSE(fs::exists(work.path() / "whole" / "runs.csv"));
  const std::string packed = readFile(work.path() / "whole" / "runs.csv.gz");
  auto grid = [&](const fs::path& out, std::vector<std::string> extra) {
    std::vector<std::string> run{"run",      "--quiet", "--out",     out.string(), "--pop",
                                 "8",        "--evals", "80",        "--seeds",    "1:5",
                                 "--record", "log",     "--compress"};
    run.insert(run.end(), extra.begin(), extra.end());
    return runSgaLab(run);
  };

  // A damaged compressed file is named, not taken.
  std::string damaged = packed;
  // Flips one bit in the middle. The length stays the same, so the damage cannot be noticed as
  // truncation and has to be found through the checksum.
  damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 1);
  writeFile(work.path() / "whole" / "runs.csv.gz", damaged);
  const LabOutcome refused = grid(work.path() / "whole", {"--resume"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("does not match its checksum"), std::string::npos) << refused.err;
}

TEST(RunRecording, ResumeAndMergeRefuseAnotherRecording) {
  TempDir work;
  const fs::path a = work.path() / "a";
  const fs::path b = work.path() / "b";
  ASSERT_EQ(runSgaLab({"run", "--quiet", "--out", a.string(), "--pop", "6", "--evals", "30",
                       "--seeds", "1:4", "--shard", "1/2", "--record", "improvements"})
                .status,
            0);
  const LabOutcome resumed =
      runSgaLab({"run", "--quiet", "--out", a.string(), "--pop", "6", "--evals", "30", "--seeds",
                 "1:4", "--shard", "1/2", "--resume", "--record", "generations"});
  // Status 2 marks a request that does not fit the directory, here as for merge and export below;
  // damaged data gives status 1 in the tests above.
  EXPECT_EQ(resumed.status, 2);
  EXPECT_NE(resumed.err.find("--record improvements, not --record generations"), std::string::npos)
      << resumed.err;
  // Without recording options --resume takes the directory's, as it takes its grid.
  EXPECT_EQ(runSgaLab({"run", "--quiet", "--out", a.string(), "--resume"}).status, 0);
  // Same grid and the complementary shard, so the two would merge but for --stats full.
  ASSERT_EQ(
      runSgaLab({"run", "--quiet", "--out", b.string(), "--pop", "6", "--evals", "30", "--seeds",
                 "1:4", "--shard", "2/2", "--record", "improvements", "--stats", "full"})
          .status,
      0);
  const LabOutcome merged =
      runSgaLab({"merge", a.string(), b.string(), "--out", (work.path() / "m").string()});
  EXPECT_EQ(merged.status, 2);
  EXPECT_NE(merged.err.find("only shards recorded alike merge"), std::string::npos) << merged.err;
  // The refusal must come before the target directory is created.
  EXPECT_FALSE(fs::exists(work.path() / "m"));
}

TEST(RunRecording, DryRunPrintsTheCostAndWritesNothing) {
  TempDir work;
  const fs::path out = work.path() / "never";
  const LabOutcome dry =
      runSgaLab({"run", "--out", out.string(), "--pop", "10,20", "--evals", "200", "--seeds", "1:3",
                 "--record", "improvements", "--dry-run"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_FALSE(fs::exists(out));
  EXPECT_NE(dry.out.find("runs: 6 (2 configurations x 3 seeds)"), std::string::npos) << dry.out;
  // 3 * (200 + 10) + 3 * (200 + 20) evaluations, the initial populations' included.
  EXPECT_NE(dry.out.find("evaluations: 1290 "), std::string::npos) << dry.out;
  // Size and time are estimates, so just their labels are checked, not the figures.
  EXPECT_NE(dry.out.find("runs.csv: "), std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find("time: about "), std::string::npos) << dry.out;
}

TEST(IohExport, RefusesAnExistingTargetAndAnUnmergedShard) {
  TempDir work;
  const fs::path grid = work.path() / "grid";
  // One shard of two is finished in itself but lacks the other half of the study's runs, which is
  // what the export must detect.
  ASSERT_EQ(runSgaLab({"run", "--quiet", "--out", grid.string(), "--pop", "6", "--evals", "30",
                       "--seeds", "1:4", "--shard", "1/2"})
                .status,
            0);
  const LabOutcome shard =
      runSgaLab({"export", grid.string(), "--out", (work.path() / "x").string()});
  EXPECT_EQ(shard.status, 2);
  EXPECT_NE(shard.err.find("merge the shards first"), std::string::npos) << shard.err;
  EXPECT_FALSE(fs::exists(work.path() / "x"));
  fs::create_directory(work.path() / "taken");
  const LabOutcome taken =
      runSgaLab({"export", grid.string(), "--out", (work.path() / "taken").string()});
  EXPECT_EQ(taken.status, 2);
}

}  // namespace
