// sga-lab verify: every recording verifies clean, its analyses made again; a changed row,
// checksum, analysis or build is found and named with its exit status; what is not a finished,
// free results directory, or cannot take the certificate, is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lab/core/atomic_file.hpp"
#include "lab/core/directory.hpp"
#include "lab/core/record.hpp"
#include "lab/verify/verify.hpp"
#include "support/cases.hpp"
#include "support/gnuplot.hpp"
#include "support/lab_files.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

/// A finished directory of 2 configurations x 6 seeds in `recording`.
fs::path runDirectory(const TempDir& temp, const std::vector<std::string>& recording) {
  // Population sizes 10 and 20 make the two configurations and seeds 1:6 the six runs of each: 2 x
  // 6 = 12 runs, the count that the tests below expect.
  std::vector<std::string> arguments = {"run",   "--out", "d",       "--seeds", "1:6",
                                        "--pop", "10,20", "--evals", "1500",    "--quiet"};
  arguments.insert(arguments.end(), recording.begin(), recording.end());
  const ProcessResult result = lab(arguments, temp.path());
  // EXPECT, as gtest's ASSERT macros return without a value and so cannot stand in a function that
  // returns a path. A failed run is reported here, and the caller still goes on.
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  return temp.path() / "d";
}

/// runDirectory with analyses of every kind verify makes again: their files and notes in DIR.
fs::path analysedDirectory(const TempDir& temp, const std::vector<std::string>& recording) {
  const fs::path dir = runDirectory(temp, recording);
  // Five commands leave seven tables, so one command may write several. The ablation names the
  // directory by --out and has its own two configurations and seeds, which is why its table stays
  // valid when the directory's runs grow.
  const std::vector<std::vector<std::string>> analyses = {
      {"summary", "d", "--tolerance", "0.01", "--where", "PopSize=20"},
      {"rank", "d", "--configs", "1,2"},
      {"compare", "d"},
      {"anytime", "d", "--targets", "0.9"},
      {"ablation", "--from", "10,uniform,75,5,3", "--to", "20,two-point,75,1,2", "--evals", "300",
       "--seeds", "1:3", "--out", "d"}};
  for (const std::vector<std::string>& analysis : analyses) {
    const ProcessResult result = lab(analysis, temp.path());
    EXPECT_EQ(result.exitStatus, 0) << analysis.front() << ": " << result.err;
  }
  return dir;
}

// Malformed JSON throws out of parse, which gtest reports as a failure of the running test.
Json readJson(const fs::path& path) {
  return Json::parse(readFile(path));
}

void writeJson(const fs::path& path, const Json& json) {
  writeFile(path, json.dump(2) + "\n");
}

/// Changes the Pmut field of line `line` (counting the header as 1) of `file`.
void changeRow(const fs::path& file, std::size_t line) {
  std::vector<std::string> rows = lines(readFile(file));
  std::string& row = rows.at(line - 1);
  // Five commas are stepped over, which leaves `comma` at the first character of the sixth field.
  // The row must have that many: a failed find gives npos, and npos + 1 is 0, so the search would
  // start again at the front.
  std::size_t comma = 0;
  for (int field = 0; field < 5; ++field) {
    comma = row.find(',', comma) + 1;
  }
  // A digit put before the value keeps the field a number and the row well formed: 0.05 would
  // become 10.05. The file grows by one byte, so its checksum in the manifest no longer fits
  // either, unless sign() is called afterwards.
  row = row.substr(0, comma) + '1' + row.substr(comma);
  std::string text;
  for (const std::string& each : rows) {
    text.append(each);
    text += '\n';
  }
  writeFile(file, text);
}

// One set of extra options for `sga-lab run`; the name goes to CaseName() to label the test.
struct RecordingCase {
  std::string name;
  std::vector<std::string> recording;
};

class VerifyRecording : public testing::TestWithParam<RecordingCase> {};

// The snapshot is taken after the analyses and before verify, so whatever verify adds or alters
// shows up in the comparison at the end. With --all the result cannot depend on which runs a
// sample would choose.
TEST_P(VerifyRecording, ReRunsAndAnalysesGiveTheStoredFiles) {
  const TempDir temp;
  const fs::path dir = analysedDirectory(temp, GetParam().recording);
  const std::map<std::string, std::string> before = snapshot(dir);
  const ProcessResult result = lab({"verify", "d", "--all", "--jobs", "2"}, temp.path());
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_NE(result.out.find("12 of 12 re-run"), std::string::npos) << result.out;
  const Json certificate = readJson(dir / "verify.json");
  EXPECT_TRUE(certificate.at("identical").get<bool>());
  EXPECT_EQ(certificate.at("checked"), 12);
  // JSON arrays compare in order, so the certificate must list the tables sorted by file name as
  // well as completely.
  EXPECT_EQ(certificate.at("analyses"),
            Json({"ablation.csv", "budgets.csv", "compare-baseline-1.csv", "ecdf.csv",
                  "rank-configs=1+2.csv", "summary-PopSize=20.csv", "targets.csv"}));
  // An empty list means that no analysis was passed over; a skipped one would otherwise go
  // unnoticed while `identical` is still true.
  EXPECT_EQ(certificate.at("unchecked"), Json::array());
  // Nothing else changed, and no scratch is left behind.
  std::map<std::string, std::string> after = snapshot(dir);
  // The certificate is the one file allowed to be new. It is taken out before the maps are
  // compared, and a leftover scratch entry or a rewritten table would make them unequal.
  after.erase("verify.json");
  EXPECT_EQ(after, before);
}

/// Every recording mode, every level of statistics, the widest rows compressed.
std::vector<RecordingCase> recordingCases() {
  // The cases come from the library's own tables of modes and statistics, so an entry added there
  // is tested here without a change to this file.
  std::vector<RecordingCase> cases;
  for (const sga::lab::RecordModeInfo& mode : sga::lab::RECORD_MODES) {
    cases.push_back({std::string(mode.name), {"--record", std::string(mode.name)}});
  }
  for (const sga::lab::RecordStatsInfo& stats : sga::lab::RECORD_STATS) {
    // The mode cases above pass no --stats and so run with the default already.
    if (stats.stats != sga::lab::RecordStats::Default) {
      cases.push_back({"stats_" + std::string(stats.name), {"--stats", std::string(stats.name)}});
    }
  }
  cases.push_back({"full_compressed", {"--stats", "full", "--compress"}});
  // A mode and a level of statistics together, which the two loops above never combine.
  cases.push_back(
      {"gene_counts_of_improvements", {"--record", "improvements", "--stats", "genes"}});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Modes, VerifyRecording, testing::ValuesIn(recordingCases()), CaseName());

// Neither --all nor --sample is given. With 12 runs the default sample covers the whole directory,
// and the certificate then says "all" in place of a number.
TEST(VerifySample, OfADirectorySmallerThanTheDefaultIsEveryRun) {
  const TempDir temp;
  const fs::path dir = runDirectory(temp, {});
  const ProcessResult result = lab({"verify", "d"}, temp.path());
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_NE(result.out.find("runs        12 of 12 re-run\n"), std::string::npos) << result.out;
  EXPECT_EQ(readJson(dir / "verify.json").at("sample"), "all");
}

// Two plots with different options leave pictures and notes side by side, so verify has to take
// each file's own command line from its note rather than one for the whole directory.
TEST(VerifyPictures, DrawsThemAgainFromTheirCommandLine) {
  REQUIRE_GNUPLOT();
  const TempDir temp;
  const fs::path dir = runDirectory(temp, {});
  for (const std::vector<std::string>& plot :
       {std::vector<std::string>{"plot", "d", "--xrange", "10:2000"},
        std::vector<std::string>{"plot", "d", "--pdf", "--colour", "PopSize"}}) {
    const ProcessResult drawn = lab(plot, temp.path());
    ASSERT_EQ(drawn.exitStatus, 0) << drawn.err;
  }
  // A note holds the file's name and the command with DIR in place of the path and each option
  // joined to its value by "=". Verify reads the command back from this text, so its form is
  // pinned exactly.
  EXPECT_EQ(readFile(dir / "convergence.svg.note"),
            "convergence.svg: made by sga-lab plot DIR --xrange=10:2000\n");
  EXPECT_EQ(readFile(dir / "plots.gp.note"),
            "plots.gp: made by sga-lab plot DIR --pdf --colour=PopSize\n");
  // The sample limits the runs made again, not the analyses: the pictures are checked in full even
  // with two runs.
  const ProcessResult result = lab({"verify", "d", "--sample", "2"}, temp.path());
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  const Json analyses = readJson(dir / "verify.json").at("analyses");
  // Files of both command lines, SVG from the first and PDF from the second. Each is looked up by
  // name, so other files in the list do no harm.
  for (const char* name : {"convergence.svg", "convergence.pdf", "plots.gp", "sweep.pdf"}) {
    EXPECT_NE(std::find(analyses.begin(), analyses.end(), name), analyses.end()) << name;
  }
  // A picture drawn otherwise than its note says is found.
  fs::copy_file(dir / "sweep.svg", dir / "sweep.pdf", fs::copy_options::overwrite_existing);
  // sweep.pdf now holds SVG text while its note still says --pdf, so the fresh drawing differs
  // from the very first line.
  const ProcessResult changed = lab({"verify", "d", "--sample", "2"}, temp.path());
  EXPECT_EQ(changed.exitStatus, 1);
  EXPECT_NE(changed.err.find("sweep.pdf: line 1 differs from a fresh sga-lab plot DIR --pdf"),
            std::string::npos)
      << changed.err;
}

TEST(VerifyAnalyses, ListsTheFilesItCannotMakeAgainUnchecked) {
  const TempDir temp;
  const fs::path dir = analysedDirectory(temp, {});
  // Two ways to have no usable command line: no note at all, and a note whose text names no
  // command. Both get the same reason in the certificate.
  fs::remove(dir / "ecdf.csv.note");
  writeFile(dir / "targets.csv.note", "mine\n");
  // This first verify writes the certificate that the growth below has to mark as outdated.
  ASSERT_EQ(lab({"verify", "d", "--sample", "3"}, temp.path()).exitStatus, 0);
  // A growth outdates the certificate as it does the analyses; verify writes it anew.
  const ProcessResult grown =
      lab({"run", "--out", "d", "--extend", "--seeds", "1:7", "--quiet"}, temp.path());
  ASSERT_EQ(grown.exitStatus, 0) << grown.err;
  // rfind with position 0 matches at the start of the text only, so this is a prefix test and the
  // rest of the note is left open.
  EXPECT_EQ(readFile(dir / "verify.json.note").rfind("verify.json: outdated by run --extend: ", 0),
            0U);
  const ProcessResult result = lab({"verify", "d", "--sample", "3"}, temp.path());
  // Tables that cannot be made again are reported but do not fail the verification: the status
  // stays 0.
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  // The new certificate covers the grown directory, so the note calling it outdated must go with
  // the old one.
  EXPECT_FALSE(fs::exists(dir / "verify.json.note"));
  // Two configurations with seeds 1:7 make 2 x 7 = 14 runs.
  EXPECT_EQ(readJson(dir / "verify.json").at("runs"), 14);
  const Json unchecked = readJson(dir / "verify.json").at("unchecked");
  // ecdf.csv and targets.csv keep the reason of their missing command line though the directory
  // has grown too. The entries are in order of file name.
  EXPECT_EQ(unchecked,
            Json::parse(R"([{"file": "budgets.csv", "reason": "outdated by run --extend"},
                            {"file": "compare-baseline-1.csv", "reason": "outdated by run --extend"},
                            {"file": "ecdf.csv", "reason": "no command line in its note"},
                            {"file": "rank-configs=1+2.csv", "reason": "outdated by run --extend"},
                            {"file": "summary-PopSize=20.csv",
                             "reason": "outdated by run --extend"},
                            {"file": "targets.csv", "reason": "no command line in its note"}])"));
  // The ablation's runs are its own, so the extension did not outdate it and it is still made
  // again.
  EXPECT_EQ(readJson(dir / "verify.json").at("analyses"), Json({"ablation.csv"}));
  EXPECT_NE(result.out.find("unchecked   budgets.csv (outdated by run --extend), "),
            std::string::npos)
      << result.out;
}

// The two shards lie below the directory that receives the merge, and that directory already holds
// a summary, a certificate and a scratch directory. Merge must keep the first two, remove the
// third and not refuse the directory because of them.
TEST(VerifyMerge, AStudyMergedIntoItsDirectoryKeepsAnalysesAndCertificate) {
  const TempDir temp;
  for (const char* shard : {"1", "2"}) {
    const ProcessResult result = lab(
        {"run", "--out", std::string("study/shards/") + shard, "--shard", std::string(shard) + "/2",
         "--seeds", "1:6", "--pop", "10,20", "--evals", "1500", "--quiet"},
        temp.path());
    ASSERT_EQ(result.exitStatus, 0) << result.err;
  }
  const fs::path study = temp.path() / "study";
  // The summary is made before the merge, when `study` has no results of its own but those of its
  // shards.
  ASSERT_EQ(lab({"summary", "study", "--quiet"}, temp.path()).exitStatus, 0);
  writeFile(study / "verify.json", "{}\n");  // of the study before it grew
  // What a verify killed on the way leaves is removed, not taken for another's.
  const fs::path scratch = study / "verify.json.999999999-00000000000000ab.tmp";
  fs::create_directory(scratch);
  fs::copy_file(study / "shards" / "1" / "final.csv", scratch / "final.csv");
  // Taken before the merge, so the three files can be compared byte by byte. at() throws for an
  // absent name, which also proves that the summary had its note.
  const std::map<std::string, std::string> before = snapshot(study);
  const ProcessResult merged =
      lab({"merge", "study/shards/1", "study/shards/2", "--out", "study"}, temp.path());
  ASSERT_EQ(merged.exitStatus, 0) << merged.err;
  EXPECT_FALSE(fs::exists(scratch));
  for (const char* name : {"summary.csv", "summary.csv.note", "verify.json"}) {
    EXPECT_EQ(readFile(study / name), before.at(name)) << name;
  }
  // The summary of the shards' runs is that of the merged results.
  const ProcessResult result = lab({"verify", "study", "--sample", "4"}, temp.path());
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  // The summary was made from the shards and is now made again from the merged rows; its place in
  // this list shows that both give the same table.
  EXPECT_EQ(readJson(study / "verify.json").at("analyses"), Json({"summary.csv"}));
}

// One change to a finished directory and what verify must answer: status 0 for no difference, 1
// for a difference, 3 for a difference put down to another build.
struct TamperCase {
  std::string name;
  std::function<void(const fs::path&)> tamper;
  int status;
  std::string said;  ///< in the one line on standard error
};

class VerifyTampered : public testing::TestWithParam<TamperCase> {};

// With --all the changed run is certain to be among those made again. A sample could miss it, and
// the case would then pass or fail by which runs were chosen.
TEST_P(VerifyTampered, FindsAndNamesTheFirstDifference) {
  const TempDir temp;
  const fs::path dir = analysedDirectory(temp, {});
  GetParam().tamper(dir);
  const ProcessResult result = lab({"verify", "d", "--all"}, temp.path());
  EXPECT_EQ(result.exitStatus, GetParam().status) << result.err;
  // An empty `said` is found in any text, so the case without a difference passes here; the line
  // count below is what demands silence of it.
  EXPECT_NE(result.err.find(GetParam().said), std::string::npos) << result.err;
  // One line even where several things are wrong: a changed row also breaks the file's checksum,
  // yet just the first difference is told.
  EXPECT_EQ(lines(result.err).size(), GetParam().status == 0 ? 0U : 1U) << result.err;
  // A certificate is written for a failed verification too, with `identical` false.
  const Json certificate = readJson(dir / "verify.json");
  EXPECT_EQ(certificate.at("identical").get<bool>(), GetParam().status == 0);
}

/// Writes `field` of the build into DIR/manifest.json: a directory of another build.
std::function<void(const fs::path&)> otherBuild(const std::string& field,
                                                const std::string& value) {
  // Captured by value: `field` and `value` refer to temporaries that are gone by the time a test
  // calls the function.
  return [=](const fs::path& dir) {
    Json manifest = readJson(dir / "manifest.json");
    manifest[field] = value;
    writeJson(dir / "manifest.json", manifest);
  };
}

// Used both as a step within other cases and as a whole case, where another version with the same
// rows must still verify with status 0.
const auto changeVersion = otherBuild("version", "0.9.0");

/// Sets the manifest's checksum of DIR/`name` to that of the file as it is: rows that build
/// wrote itself.
void sign(const fs::path& dir, const std::string& name) {
  // Call it after the rows are changed, since it reads the file as it stands. A signed change
  // looks like the output of the build that the manifest names; an unsigned one looks like a
  // change made later. That decides between status 3 and status 1.
  sga::lab::Checksum checksum;
  checksum.add(readFile(dir / name));
  Json manifest = readJson(dir / "manifest.json");
  manifest["files"][name] = {{"bytes", checksum.bytes}, {"crc32", sga::lab::crcText(checksum.crc)}};
  writeJson(dir / "manifest.json", manifest);
}

/// Puts `line` in place of the recorded command line in the note of DIR/`name`.
void changeNote(const fs::path& dir, const std::string& name, const std::string& line) {
  // The text has the same form as the notes that the program writes, so verify reads the command
  // from it as from a real one.
  writeFile(dir / (name + ".note"), name + ": made by " + line + "\n");
}

/// Changes the first digit after the header of DIR/`name`.
void changeTable(const fs::path& dir, const std::string& name) {
  // The table needs a digit somewhere after its header. 9 becomes 8 and any other digit goes up by
  // one, so 0 becomes 1: the length stays the same and the value stays a number.
  std::string text = readFile(dir / name);
  const std::size_t digit = text.find_first_of("0123456789", text.find('\n'));
  text[digit] = text[digit] == '9' ? '8' : static_cast<char>(text[digit] + 1);
  writeFile(dir / name, text);
}

// The name carries the --where condition. A plain `summary DIR` writes summary.csv instead, and
// the case that swaps the note relies on this.
const std::string SUMMARY = "summary-PopSize=20.csv";

INSTANTIATE_TEST_SUITE_P(
    Cases, VerifyTampered,
    testing::Values(
        TamperCase{"row", [](const fs::path& dir) { changeRow(dir / "runs.csv", 30); }, 1,
                   "configuration 1, seed 1: row 29 in runs.csv differs"},
        TamperCase{"final_row", [](const fs::path& dir) { changeRow(dir / "final.csv", 12); }, 1,
                   "configuration 2, seed 5: its row in final.csv differs"},
        TamperCase{"checksum",
                   [](const fs::path& dir) {
                     // The rows are untouched and every run matches, so the checksum is the only
                     // thing left to differ and no run is named.
                     Json manifest = readJson(dir / "manifest.json");
                     manifest["files"]["final.csv"]["crc32"] = "00000000";
                     writeJson(dir / "manifest.json", manifest);
                   },
                   1, "final.csv: its checksum differs from the manifest's"},
        TamperCase{"other_build_rows_differ",
                   [](const fs::path& dir) {
                     // All three steps matter: another build in the manifest, a changed row, and
                     // then a checksum that fits it. Without the last this would be the case of
                     // rows changed since, with status 1.
                     changeVersion(dir);
                     changeRow(dir / "runs.csv", 30);
                     sign(dir, "runs.csv");
                   },
                   3, "version 0.9.0, this 1.0.0; the difference is the build's"},
        TamperCase{"other_compiler_rows_differ",
                   [](const fs::path& dir) {
                     otherBuild("compiler", "cc 1.0")(dir);
                     changeRow(dir / "final.csv", 12);
                     sign(dir, "final.csv");
                   },
                   3, "compiler cc 1.0, this "},
        // Two builds of one version, compiler and flags from other sources.
        TamperCase{"other_sources_rows_differ",
                   [](const fs::path& dir) {
                     otherBuild("sources", "0123456789abcdef")(dir);
                     changeRow(dir / "runs.csv", 30);
                     sign(dir, "runs.csv");
                   },
                   3, "sources 0123456789abcdef, this "},
        // A manifest of the builds before the hash: the same build as far as it says.
        TamperCase{"manifest_without_sources",
                   [](const fs::path& dir) {
                     // A field that the manifest lacks does not count as a difference of build, so
                     // the changed row is a plain difference with status 1 and not 3.
                     Json manifest = readJson(dir / "manifest.json");
                     manifest.erase("sources");
                     writeJson(dir / "manifest.json", manifest);
                     changeRow(dir / "runs.csv", 30);
                     sign(dir, "runs.csv");
                   },
                   1, "configuration 1, seed 1: row 29 in runs.csv differs"},
        TamperCase{"other_build_rows_changed_since",
                   [](const fs::path& dir) {
                     // No sign() here: the checksum shows that the rows are no longer those the
                     // other build wrote, so the build cannot explain the difference.
                     changeVersion(dir);
                     changeRow(dir / "runs.csv", 30);
                   },
                   1, "configuration 1, seed 1: row 29 in runs.csv differs"},
        TamperCase{"other_build_same_rows", changeVersion, 0, ""},
        TamperCase{"analysis",
                   [](const fs::path& dir) { changeTable(dir, "rank-configs=1+2.csv"); }, 1,
                   "rank-configs=1+2.csv: line 2 differs from a fresh sga-lab rank "
                   "DIR --configs=1 --configs=2"},
        TamperCase{"analysis_of_other_options",
                   [](const fs::path& dir) {
                     // The table was made with target 0.9. Verify goes by the note, makes it with
                     // 0.8 and finds the two unequal.
                     changeNote(dir, "targets.csv", "sga-lab anytime DIR --targets=0.8");
                   },
                   1, "differs from a fresh sga-lab anytime DIR --targets=0.8"},
        TamperCase{"analysis_it_does_not_write",
                   [](const fs::path& dir) { changeNote(dir, SUMMARY, "sga-lab summary DIR"); }, 1,
                   SUMMARY + ": sga-lab summary DIR does not write it"},
        TamperCase{"analysis_of_other_build",
                   [](const fs::path& dir) {
                     // Nothing is signed here, yet the status is 3: for an analysis, another build
                     // in the manifest is enough to explain the difference.
                     changeVersion(dir);
                     changeTable(dir, "ablation.csv");
                   },
                   3, "ablation.csv: line 2 differs"},
        TamperCase{"note_naming_a_program",
                   [](const fs::path& dir) {
                     // plot is an analysis, but not with an option that names a program to run.
                     // Verify must refuse such a note instead of carrying it out.
                     changeNote(dir, "budgets.csv", "sga-lab plot DIR --gnuplot=/bin/false");
                   },
                   1,
                   "budgets.csv: its command line (sga-lab plot DIR "
                   "--gnuplot=/bin/false) fails: it is not the command line of an "
                   "analysis"},
        TamperCase{"note_of_another_command",
                   [](const fs::path& dir) {
                     // `run` makes results rather than analysing them, so a note that asks for it
                     // is refused whatever its options.
                     changeNote(dir, "ecdf.csv", "sga-lab run DIR --out=elsewhere");
                   },
                   1, "it is not the command line of an analysis"}),
    CaseName());

// A state in which verify must not go ahead. Status 2 goes with a wrong request or a directory
// unfit for it, status 1 with a lock, a missing directory or a certificate that cannot be written.
struct RefusalCase {
  std::string name;
  std::function<void(const fs::path&)> prepare;
  std::vector<std::string> options;
  int status;
  std::string said;
};

class VerifyRefused : public testing::TestWithParam<RefusalCase> {};

// `prepare` works on a finished directory of 12 runs, and the state is recorded after it, so the
// checks at the end see just what verify itself did.
TEST_P(VerifyRefused, SaysWhyInOneLine) {
  const TempDir temp;
  const fs::path dir = runDirectory(temp, {});
  GetParam().prepare(dir);
  // Declared outside the `if` so that the lock is held until the test ends; inside, it would be
  // released before verify starts.
  sga::lab::DirectoryLock held;
  // The case is chosen by its name, since `prepare` returns nothing and could not hand the lock
  // over. Renaming "locked" in the table would drop the lock.
  if (GetParam().name == "locked") {
    held = sga::lab::lockDirectory(dir);
  }
  std::vector<std::string> arguments = {"verify", "d"};
  arguments.insert(arguments.end(), GetParam().options.begin(), GetParam().options.end());
  // The "missing" case has removed the directory, so there is nothing to take a snapshot of.
  const bool exists = fs::exists(dir);
  // Asks for a regular file, not mere existence, because one case puts a directory in the place of
  // verify.json.
  const bool certified = fs::is_regular_file(dir / "verify.json");
  const std::map<std::string, std::string> before =
      exists ? snapshot(dir) : std::map<std::string, std::string>{};
  const ProcessResult result = lab(arguments, temp.path());
  EXPECT_EQ(result.exitStatus, GetParam().status) << result.err;
  EXPECT_NE(result.err.find(GetParam().said), std::string::npos) << result.err;
  EXPECT_EQ(result.err.rfind("sga-lab: ", 0), 0U) << result.err;
  // The search starts after the first character, so it finds a second prefix in the line: an error
  // passed up through several layers must be given the program's name once.
  EXPECT_EQ(lines(result.err).front().find("sga-lab: ", 1), std::string::npos) << result.err;
  EXPECT_EQ(fs::is_regular_file(dir / "verify.json"), certified);
  // In every other case a refusal must leave the directory byte for byte as it was, not just
  // without a certificate.
  if (exists && GetParam().name != "locked") {
    EXPECT_EQ(snapshot(dir), before);
  }
}

// For the cases in which the options or the lock alone bring about the refusal.
const auto NOTHING = [](const fs::path&) {};

// 13 is the smallest sample that 12 runs cannot supply. The certificate's case makes verify.json a
// directory with something in it, which a file cannot replace.
INSTANTIATE_TEST_SUITE_P(
    Cases, VerifyRefused,
    testing::Values(
        RefusalCase{"not_results",
                    [](const fs::path& dir) { fs::remove(dir / "manifest.json"); },
                    {},
                    2,
                    "is not a results directory"},
        RefusalCase{"locked", NOTHING, {}, 1, "(another sga-lab command)"},
        RefusalCase{"sample_too_large", NOTHING, {"--sample", "13"}, 2, "holds 12; use --all"},
        RefusalCase{"unfinished",
                    [](const fs::path& dir) {
                      Json manifest = readJson(dir / "manifest.json");
                      manifest["finished"] = nullptr;
                      writeJson(dir / "manifest.json", manifest);
                    },
                    {},
                    2,
                    "has runs outstanding"},
        RefusalCase{
            "unwritable_certificate",
            [](const fs::path& dir) { fs::create_directories(dir / "verify.json" / "kept"); },
            {},
            1,
            "verify.json"},
        RefusalCase{"sample_and_all", NOTHING, {"--sample", "3", "--all"}, 2, "--all"},
        RefusalCase{
            "missing", [](const fs::path& dir) { fs::remove_all(dir); }, {}, 1, "does not exist"}),
    CaseName());

/// The rows of DIR/runs.csv with those of configuration 1, seed 1 moved after the rest.
void moveFirstRunLast(const fs::path& dir) {
  // The bytes stay the same and just their order changes, so each run still matches when made
  // again and the file's checksum alone gives the move away.
  const std::vector<std::string> rows = lines(readFile(dir / "runs.csv"));
  // Ends just after the comma that follows the eighth field, the seed. With that comma the prefix
  // of seed 1 does not match seeds 10 to 19, which begin with the same digit.
  std::size_t seedEnd = 0;
  for (int field = 0; field < 8; ++field) {
    seedEnd = rows.at(1).find(',', seedEnd) + 1;
  }
  const std::string run = rows[1].substr(0, seedEnd);
  std::string first;
  std::string rest = rows.front() + '\n';
  for (std::size_t at = 1; at < rows.size(); ++at) {
    (rows[at].rfind(run, 0) == 0 ? first : rest) += rows[at] + '\n';
  }
  writeFile(dir / "runs.csv", rest + first);
}

// Calls the library directly, as the batch size and the callback are set through its options here.
// Each tampered directory is verified in batches of 4 and again with all runs in one batch, and
// both must give the same certificate.
TEST(VerifyBatches, HoldAFewRunsAtOnceAndFindWhatOneBatchOfAllFinds) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> tamper;
    std::string said;  ///< in the difference
    bool inOrder = true;
  };
  const std::vector<Case> cases = {
      {"last_run_row",
       [](const fs::path& dir) {
         // The number of lines is also the number of the last line, as changeRow counts the header
         // as 1.
         changeRow(dir / "runs.csv", lines(readFile(dir / "runs.csv")).size());
       },
       "configuration 2, seed 20: row"},
      {"last_final_row", [](const fs::path& dir) { changeRow(dir / "final.csv", 41); },
       "configuration 2, seed 20: its row in final.csv differs"},
      {"late_line_not_a_row_after_a_row_changed",
       [](const fs::path& dir) {
         // The earlier change is met first, but the line that is not a row must win. A batched
         // reading that stopped at the first difference would report the wrong one.
         changeRow(dir / "runs.csv", 2);
         writeFile(dir / "runs.csv", readFile(dir / "runs.csv") + "x\n");
       },
       "is not a row"},
      {"run_out_of_order", moveFirstRunLast, "runs.csv: its checksum differs", false}};
  const TempDir temp;
  const ProcessResult made =
      lab({"run", "--out", "d", "--seeds", "1:20", "--pop", "10,20", "--evals", "1500", "--quiet"},
          temp.path());
  ASSERT_EQ(made.exitStatus, 0) << made.err;
  const fs::path dir = temp.path() / "d";
  // The runs are made once; every case starts again from these two texts, so no change carries
  // over into the next. The manifest is not touched and keeps fitting them.
  const std::string runs = readFile(dir / "runs.csv");
  const std::string finals = readFile(dir / "final.csv");
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    writeFile(dir / "runs.csv", runs);
    writeFile(dir / "final.csv", finals);
    each.tamper(dir);
    // Once with all 40 runs and once with a sample of 30, which is larger than a batch and smaller
    // than the directory.
    for (const bool all : {true, false}) {
      sga::lab::VerifyOptions options;
      options.all = all;
      options.sample = 30;
      options.sampleGiven = !all;
      options.jobs = 2;
      std::vector<std::size_t> batches;
      // Notes how many runs each batch holds, for the checks on memory and progress below.
      options.onBatch = [&](std::size_t held) { batches.push_back(held); };
      options.batch = 4;
      const sga::lab::Certificate batched = sga::lab::verifyDirectory(dir, options);
      options.batch = 1000;
      // Taken off again so that `batches` describes the batched verification alone. The limit of
      // 1000 is far above 40 runs, so this one needs a single batch.
      options.onBatch = nullptr;
      const sga::lab::Certificate whole = sga::lab::verifyDirectory(dir, options);
      EXPECT_EQ(batched.difference, whole.difference);
      EXPECT_EQ(batched.status, whole.status);
      // The text covers whatever else the certificate records, beyond the two fields compared
      // above.
      EXPECT_EQ(sga::lab::certificateJson(batched), sga::lab::certificateJson(whole));
      // ASSERT, because max_element's result and back() below may not be used on an empty vector.
      ASSERT_FALSE(batches.empty());
      if (each.inOrder) {
        // Rows in order: never more than a batch's runs held, and the last batch reached.
        EXPECT_LE(*std::max_element(batches.begin(), batches.end()), 4U);
        // A lower bound in whole numbers: 40 / 4 - 1 = 9 batches for all runs, and 30 / 4 - 1 = 6
        // for the sample.
        EXPECT_GE(batches.size(), (all ? 40U : 30U) / 4 - 1);
      } else {
        // A run out of its place cannot be gathered batch by batch, so the last reading holds
        // every chosen run at once.
        EXPECT_EQ(batches.back(), all ? 40U : 30U) << "read again in one batch";
      }
      // A sample leaves out 10 of the 40 runs and may miss the changed one, so the text is
      // demanded just where every run is checked.
      if (all) {
        EXPECT_NE(batched.difference.find(each.said), std::string::npos) << batched.difference;
      }
    }
  }
}

}  // namespace
