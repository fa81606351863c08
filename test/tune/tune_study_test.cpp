// Tuning studies of sga-lab tune --repeat as a user starts them: each repetition is the tuning
// of its seed; shards merged, and a study killed and resumed, give one process's files; bad
// values and shards that do not make one study are refused with one line.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/process.hpp"

namespace fs = std::filesystem;

namespace {

// Goes into the `tune` commands that tuneArguments builds. The status tests expect "of 300 runs
// used" and "budget 300 runs" in the output, so a new --max-runs value has to be changed there
// too.
const std::vector<std::string> TUNING = {"--max-runs", "300",         "--evals", "2000",   "--pop",
                                         "10:200",     "--test-runs", "40",      "--quiet"};

// `where` is the working directory of the process, so a relative --out lands below it.
ProcessResult lab(const fs::path& where, const std::vector<std::string>& arguments) {
  return runProcess(SGA_LAB_BINARY, arguments, where);
}

/// `tune --out out` with the tuning's options and `extra`.
std::vector<std::string> tuneArguments(const fs::path& out, const std::vector<std::string>& extra) {
  // The output directory stands at index 2; BadValuesAreRefusedWithOneLineAndNothingWritten reads
  // it back as arguments[2] to compare the directory before and after.
  std::vector<std::string> arguments = {"tune", "--out", out.string()};
  arguments.insert(arguments.end(), TUNING.begin(), TUNING.end());
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  return arguments;
}

/// The cells of the line of `csv` that starts with `start`; none when there is no such line.
std::vector<std::string> line(const std::string& csv, const std::string& start) {
  // Searching with a leading newline ties `start` to the beginning of a line, so "1,7," cannot
  // match inside a row. The first line, the header, is never found this way.
  const std::size_t at = csv.find("\n" + start);
  if (at == std::string::npos) {
    // ADD_FAILURE records the failure without leaving the function, so a value still has to be
    // returned.
    ADD_FAILURE() << "no line " << start << " in\n" << csv;
    return {};
  }
  std::vector<std::string> cells;
  // Steps over the matched newline. With "h\n1,7,x\n" and start "1,": at is 1, from is 2 and end
  // is 7. The commas at 3 and 5 give "1" and "7"; the next search finds none, so the cell is cut
  // at 7, giving "x", and the loop ends.
  std::size_t from = at + 1;
  const std::size_t end = csv.find('\n', from);
  while (true) {
    const std::size_t comma = csv.find(',', from);
    // The next comma may belong to a later line or not exist (npos), so the nearer of comma and
    // line end closes the cell. Quotes get no special treatment: a comma inside them would split
    // the cell.
    cells.push_back(csv.substr(from, std::min(comma, end) - from));
    // Also true when both are npos, which is the last cell of a text without a final newline.
    if (comma >= end) {
      return cells;
    }
    from = comma + 1;
  }
}

/// Every file below `directory` but the manifests (times, commands) and the lock.
std::map<std::string, std::string> files(const fs::path& directory) {
  // Maps paths relative to `directory` to contents, which lets two directories in different places
  // be compared with ==.
  std::map<std::string, std::string> contents = snapshot(directory);
  // The manifest is about to be dropped from the comparison, so its presence is checked here.
  EXPECT_EQ(contents.count("manifest.json"), 1u) << directory;
  std::erase_if(contents, [](const auto& entry) {
    // Compares the last path component, so the manifests of the repetitions below are dropped as
    // well as the top one.
    const std::string name = fs::path(entry.first).filename().string();
    return name == "manifest.json" || name == ".lock";
  });
  return contents;
}

// Shares one finished study among the tests, since tuning is the slow part: SetUpTestSuite runs it
// once and the tests compare their own results with files(study()). Nothing may write into that
// directory; a test that needs a damaged study copies it into temporary_ first. temporary_ is new
// for each test, as GoogleTest builds a fresh fixture object every time.
class TuneStudy : public ::testing::Test {
 protected:
  /// The study of three repetitions from seed 7, in one process.
  static void SetUpTestSuite() {
    // Assigned before the run because study() reads it to build the output path.
    reference_ = new TempDir();
    const ProcessResult result =
        lab(reference_->path(), tuneArguments(study(), {"--repeat", "3", "--seed", "7"}));
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    // Kept for the test that checks the printed report; the run is not repeated for it. It stays
    // null if the assertion above fails.
    output_ = new std::string(result.out);
  }
  static void TearDownTestSuite() {
    // Deleting a null pointer does nothing, so this also holds after a SetUpTestSuite that stopped
    // early.
    delete reference_;
    delete output_;
    reference_ = nullptr;
    output_ = nullptr;
  }
  // Usable between SetUpTestSuite and TearDownTestSuite, while reference_ points to a directory.
  static fs::path study() { return reference_->path() / "study"; }

  /// Shards `count` of the study, each `--shard K/count`, into work/NAME-K; their paths.
  std::vector<std::string> shards(int count, const std::string& name,
                                  const std::vector<std::string>& extra = {}) {
    std::vector<std::string> paths;
    for (int k = 1; k <= count; ++k) {
      // `name` may hold a folder, as in "folder/half", which gives folder/half-1 and
      // folder/half-2.
      const fs::path out = temporary_.path() / (name + "-" + std::to_string(k));
      // Shard K also runs with K jobs, so the comparisons with the reference study cover different
      // degrees of parallelism as well.
      std::vector<std::string> options = {
          "--repeat", "3",
          "--seed",   "7",
          "--shard",  std::to_string(k) + "/" + std::to_string(count),
          "--jobs",   std::to_string(k)};
      options.insert(options.end(), extra.begin(), extra.end());
      const ProcessResult result = lab(temporary_.path(), tuneArguments(out, options));
      // A failed shard does not stop the loop: the result has `count` entries, with shard K at
      // index K - 1.
      EXPECT_EQ(result.exitStatus, 0) << result.err;
      paths.push_back(out.string());
    }
    return paths;
  }

  // Leaves the exit status to the caller, because some tests expect the merge to be refused.
  ProcessResult merge(const std::string& out, const std::vector<std::string>& inputs) {
    std::vector<std::string> arguments = {"merge", "--out", out};
    arguments.insert(arguments.end(), inputs.begin(), inputs.end());
    return lab(temporary_.path(), arguments);
  }

  TempDir temporary_;
  static TempDir* reference_;
  static std::string* output_;
};

TempDir* TuneStudy::reference_ = nullptr;
std::string* TuneStudy::output_ = nullptr;

// Ties the study to plain tunings: repetition k of a study from seed 7 must equal a tuning run
// alone with seed 6 + k, file by file. The summary tables are then checked against those same
// files.
TEST_F(TuneStudy, EachRepetitionIsTheTuningOfItsSeedAndTheTablesAreTheirs) {
  const std::map<std::string, std::string> whole = files(study());
  for (int k = 1; k <= 3; ++k) {
    SCOPED_TRACE(k);
    // Repetitions 1, 2 and 3 have the seeds 7, 8 and 9.
    const fs::path single = temporary_.path() / ("seed" + std::to_string(6 + k));
    const ProcessResult result =
        lab(temporary_.path(), tuneArguments(single, {"--seed", std::to_string(6 + k)}));
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    std::map<std::string, std::string> own = files(single);
    // Stops here if the file is missing, before own.at would throw.
    ASSERT_EQ(own.count("test.csv"), 1u);
    const std::string prefix = "repetitions/" + std::to_string(k) + "/";
    std::map<std::string, std::string> repetition;
    for (const auto& [name, content] : whole) {
      // rfind with position 0 can match at the start alone, so this is a prefix test.
      if (name.rfind(prefix, 0) == 0) {
        // Without the prefix, "repetitions/2/test.csv" becomes "test.csv", the key the single
        // tuning uses.
        repetition[name.substr(prefix.size())] = content;
      }
    }
    // Comparing whole maps also catches a file that exists on one side alone.
    EXPECT_EQ(repetition, own);
    // The repetition's row: its seed, its elite and test.csv's held-out columns.
    const std::vector<std::string> elite = line(own.at("test.csv"), "elite 1,");
    const std::vector<std::string> standard = line(own.at("test.csv"), "default,");
    // For k = 2 the row starts with "2,8,": the repetition and then its seed.
    const std::vector<std::string> row =
        line(whole.at("repetitions.csv"), std::to_string(k) + "," + std::to_string(6 + k) + ",");
    // The slices below use fixed offsets, so the widths are asserted first. A new column in either
    // table changes these counts and the offsets.
    ASSERT_EQ(elite.size(), 14u);
    ASSERT_EQ(row.size(), 22u);
    // Six cells: those after repetition and seed in the row, and those after the name in the
    // elite's line.
    EXPECT_EQ(std::vector(row.begin() + 2, row.begin() + 8),
              std::vector(elite.begin() + 1, elite.begin() + 7));
    // Cells 12 to 15 of the row are the elite's cells 7 to 10. Cells 8 to 11 of the row are not
    // compared in this test.
    EXPECT_EQ(std::vector(row.begin() + 12, row.begin() + 16),
              std::vector(elite.begin() + 7, elite.begin() + 11));
    // Cells 16 to 18 are the default's cells 8 to 10, the same columns as the elite's last three
    // just before them.
    EXPECT_EQ(std::vector(row.begin() + 16, row.begin() + 19),
              std::vector(standard.begin() + 8, standard.begin() + 11));
    // The last three cells on both sides: 19 to 21 of the row and 11 to 13 of the elite.
    EXPECT_EQ(std::vector(row.begin() + 19, row.end()),
              std::vector(elite.begin() + 11, elite.end()));
  }
  EXPECT_EQ(whole.at("repetitions.csv").rfind("repetition,seed,id,PopSize,Crossover,", 0), 0u);
  // The header and three rows, each ended by a newline.
  EXPECT_EQ(
      std::count(whole.at("repetitions.csv").begin(), whole.at("repetitions.csv").end(), '\n'), 4);
  // At the top of the study; a copy below repetitions/ would have a longer key.
  EXPECT_EQ(whole.count("scenario.json"), 0u);
  EXPECT_EQ(whole.at("ablation-summary.csv").rfind("parameter,paths,changed,step_1,", 0), 0u);
  // The second column is `paths`: the row counts one ablation path from each of the three tunings.
  EXPECT_NE(whole.at("ablation-summary.csv").find("\nTournament,3,"), std::string::npos)
      << whole.at("ablation-summary.csv");
  // The plan once, each repetition in short, then the tables.
  const std::string& out = *output_;
  EXPECT_EQ(out.find("Plan: "), out.rfind("Plan: ")) << out;
  for (const char* part : {"Repetition 3 of 3 (seed 9):", "Final elites of 3 tunings",
                           "elite - default  3", "Crossover   uniform"}) {
    EXPECT_NE(out.find(part), std::string::npos) << part << "\n" << out;
  }
}

// Compares merged studies of two and three shards with the one-process study, then damages a
// merged one and lets the same merge repair it.
TEST_F(TuneStudy, ShardsMergedHoldOneProcesssFilesByteForByte) {
  const std::map<std::string, std::string> expected = files(study());
  for (const int count : {2, 3}) {
    SCOPED_TRACE(count);
    // The directories are named shard2-1, shard2-2 and so on; the interrupted merge after the loop
    // finds the two-shard inputs again by these names.
    const std::vector<std::string> parts = shards(count, "shard" + std::to_string(count));
    // Shard 1 of 2 holds repetitions 1 and 3 under their numbers in the whole study.
    EXPECT_TRUE(fs::exists(fs::path(parts[0]) / "repetitions" / (count == 2 ? "3" : "1")));
    // Holds for both counts: repetition 2 goes to shard 2 whether there are two shards or three.
    EXPECT_FALSE(fs::exists(fs::path(parts[0]) / "repetitions" / "2"));
    const std::string out = (temporary_.path() / ("merged" + std::to_string(count))).string();
    const ProcessResult merged = merge(out, parts);
    ASSERT_EQ(merged.exitStatus, 0) << merged.err;
    EXPECT_NE(merged.out.find("(3 tunings from " + std::to_string(count) + " directories)"),
              std::string::npos)
        << merged.out;
    EXPECT_EQ(files(out), expected);
    // files() leaves manifests out, so the merged one is checked on its own: it must describe a
    // whole study, a shard count of 1, and name its sources.
    const std::string manifest = readFile(fs::path(out) / "manifest.json");
    EXPECT_NE(manifest.find("\"count\": 1"), std::string::npos) << manifest;
    EXPECT_NE(manifest.find("\"merged from\""), std::string::npos) << manifest;
    // A second merge finds the results in place.
    const ProcessResult again = merge(out, parts);
    EXPECT_EQ(again.exitStatus, 0) << again.err;
    EXPECT_NE(again.out.find("nothing to do"), std::string::npos) << again.out;
    // An unchanged manifest shows that the second merge did not write it anew with other contents.
    EXPECT_EQ(readFile(fs::path(out) / "manifest.json"), manifest);
  }
  // A merge killed on the way, a repetition half copied: the same merge takes it up again.
  const std::vector<std::string> parts = {(temporary_.path() / "shard2-1").string(),
                                          (temporary_.path() / "shard2-2").string()};
  const fs::path out = temporary_.path() / "merged2";
  std::string manifest = readFile(out / "manifest.json");
  // The search text includes the quotes, which makes it 10 characters long and keeps it from
  // matching inside "incomplete".
  manifest.replace(manifest.find("\"complete\""), 10, "\"incomplete\"");
  writeFile(out / "manifest.json", manifest);
  fs::remove_all(out / "repetitions" / "2");
  // Imitates the temporary directory of a copy cut off midway. Since files(out) has to equal the
  // reference afterwards, the merge must remove it as well as copy repetition 2 again.
  const fs::path half = out / "repetitions" / "2.999999999-0123456789abcdef.tmp";
  fs::create_directories(half);
  writeFile(half / "journal.csv", "id,Pop");
  // A missing table has to be written again too, not just the missing repetition.
  fs::remove(out / "test-summary.csv");
  const ProcessResult again = merge(out.string(), parts);
  ASSERT_EQ(again.exitStatus, 0) << again.err;
  EXPECT_EQ(files(out), expected);
}

// Builds one set of inputs for each reason to refuse, then checks that a refused merge exits with
// 2, prints one line and leaves the target as it was.
TEST_F(TuneStudy, MergeRefusesWhatIsNotOneWholeStudy) {
  const std::vector<std::string> parts = shards(2, "part");
  // Complete shards with the same seed and shard numbers but another --confidence, so nothing but
  // the options sets them apart.
  const std::vector<std::string> other = shards(2, "other", {"--confidence", "0.9"});
  const fs::path single = temporary_.path() / "single";
  ASSERT_EQ(lab(temporary_.path(), tuneArguments(single, {"--seed", "7"})).exitStatus, 0);
  // Shard 2 again with its repetition's test edited: it disagrees with the first copy.
  const fs::path edited = temporary_.path() / "edited";
  fs::copy(parts[1], edited, fs::copy_options::recursive);
  std::string test = readFile(edited / "repetitions" / "2" / "test.csv");
  // Changes the bytes of the test while the manifests still call the repetition complete, so the
  // contents themselves have to be compared.
  test.back() = ' ';
  writeFile(edited / "repetitions" / "2" / "test.csv", test + "\n");
  const fs::path unfinished = temporary_.path() / "unfinished";
  fs::copy(parts[1], unfinished, fs::copy_options::recursive);
  std::string manifest = readFile(unfinished / "manifest.json");
  // The result files stay whole here; the state in the manifest alone makes the shard unfinished.
  manifest.replace(manifest.find("\"complete\""), 10, "\"incomplete\"");
  writeFile(unfinished / "manifest.json", manifest);
  const fs::path taken = temporary_.path() / "taken";
  fs::create_directories(taken);
  // A user's file in the target directory, which must survive the refusal.
  writeFile(taken / "notes.txt", "mine\n");

  struct Case {
    std::vector<std::string> inputs;
    std::string out;
    const char* message;
  };
  // One path serves several cases because a refused merge must not create it; the loop checks that
  // after each case.
  const std::string fresh = (temporary_.path() / "fresh").string();
  // In the first case shard 1 of 2 brings repetitions 1 and 3, which leaves repetition 2 as the
  // one missing out of 3.
  const std::vector<Case> cases = {
      {{parts[0]},
       fresh,
       "1 of 3 repetitions are in none of the directories (the first: "
       "repetition 2); is a shard missing?"},
      {{parts[0], other[1]}, fresh, "is another tuning study than"},
      {{parts[0], parts[1], edited.string()}, fresh, "repetition 2 differs between"},
      {{parts[0], unfinished.string()}, fresh, "is not complete; finish it first"},
      {{parts[0], single.string()}, fresh, "holds no tuning study of tune --repeat"},
      {{parts[0], parts[0]}, fresh, "is named twice"},
      {{parts[0], parts[1]}, taken.string(), "already exists; choose a new directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const ProcessResult result = merge(c.out, c.inputs);
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    // One newline means one line, so a usage text or a second message would fail here.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_FALSE(fs::exists(fresh));
  }
  EXPECT_EQ(snapshot(taken), (std::map<std::string, std::string>{{"notes.txt", "mine\n"}}));
}

// First come option values that must be refused before the output directory exists, then commands
// that do not fit what a directory already holds.
TEST_F(TuneStudy, BadValuesAreRefusedWithOneLineAndNothingWritten) {
  struct Case {
    std::vector<std::string> options;
    const char* message;
  };
  // Several values sit just past a limit: 10001 is one over the largest count, and 4/4 asks for
  // one shard more than there are repetitions. Seed 18446744073709551614 is 2^64 - 2, so the
  // second repetition would get the largest 64-bit seed and the third would have none.
  const std::vector<Case> cases = {
      {{"--repeat", "0"}, "--repeat takes a count of tunings from 1 to 10000 (got \"0\")"},
      {{"--repeat", "-3"}, "(got \"-3\")"},
      {{"--repeat", "two"}, "(got \"two\")"},
      {{"--repeat", "2.5"}, "(got \"2.5\")"},
      {{"--repeat", ""}, "(got \"\")"},
      {{"--repeat", "10001"}, "(got \"10001\")"},
      {{"--repeat", "99999999999999999999"}, "(got \"99999999999999999999\")"},
      {{"--shard", "1/2"}, "--shard K/N shares out the tunings of --repeat R; give both"},
      {{"--repeat", "3", "--shard", "3/2"}, "--shard: expected K/N with 1 <= K <= N"},
      {{"--repeat", "3", "--shard", "half"}, "--shard: expected K/N"},
      {{"--repeat", "3", "--shard", "4/4"}, "4 shards are more than the 3 repetitions"},
      {{"--repeat", "3", "--seed", "18446744073709551614"}, "runs past the largest seed"},
      {{"--repeat", "3", "--tournament", "1:5000"}, "past the bound"},
      {{"--repeat", "3", "--run-cost"}, "--repeat makes a study of tunings"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const fs::path out = temporary_.path() / "refused";
    const ProcessResult result = lab(temporary_.path(), tuneArguments(out, c.options));
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_FALSE(fs::exists(out));
  }
  // A study is not started over a single tuning, nor started twice, nor resumed otherwise.
  const fs::path single = temporary_.path() / "single";
  // A real finished tuning, so that the refusal below comes from its kind and not from damage.
  ASSERT_EQ(lab(temporary_.path(), tuneArguments(single, {})).exitStatus, 0);
  const fs::path copy = temporary_.path() / "copy";
  fs::copy(study(), copy, fs::copy_options::recursive);
  // The messages list the options that differ: the third case changes both --repeat and --seed,
  // the fourth adds just --shard.
  const std::vector<std::pair<std::vector<std::string>, const char*>> refused = {
      {tuneArguments(single, {"--repeat", "3", "--resume"}), "holds a single tuning, not a study"},
      {tuneArguments(copy, {"--repeat", "3", "--seed", "7"}),
       "already holds a tuning study; add "
       "--resume"},
      {tuneArguments(copy, {"--repeat", "4", "--seed", "8", "--resume"}),
       "other options than the study's: --repeat, --seed"},
      {tuneArguments(copy, {"--repeat", "3", "--seed", "7", "--shard", "1/2", "--resume"}),
       "other options than the study's: --shard"},
  };
  for (const auto& [arguments, message] : refused) {
    SCOPED_TRACE(message);
    // Uses snapshot and not files(), so a rewritten manifest counts as a change too.
    const std::map<std::string, std::string> before = snapshot(arguments[2]);
    const ProcessResult result = lab(temporary_.path(), arguments);
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
    EXPECT_EQ(snapshot(arguments[2]), before);
  }
}

// Makes a finished study look cut off in repetition 3, then runs the command that status prints
// and expects the reference files back.
TEST_F(TuneStudy, StatusNamesWhatIsLeftAndTheCommandThatFinishesIt) {
  const fs::path copy = temporary_.path() / "copy";
  fs::copy(study(), copy, fs::copy_options::recursive);
  // Both levels record a state, so the study's manifest and the repetition's are set back
  // together.
  for (const fs::path& manifest : {copy / "manifest.json", copy / "repetitions/3/manifest.json"}) {
    std::string text = readFile(manifest);
    text.replace(text.find("\"complete\""), 10, "\"incomplete\"");
    writeFile(manifest, text);
  }
  // Takes away a result as well, so the resumed run has something to compute and the final
  // comparison can fail.
  fs::remove(copy / "repetitions/3/test.csv");
  const ProcessResult partial = lab(temporary_.path(), {"status", copy.string()});
  // Status exits with 3 while work is left and with 0 once all is done.
  EXPECT_EQ(partial.exitStatus, 3) << partial.err;
  EXPECT_NE(partial.out.find("shard 1/1: 2 of 3 tunings done, partial"), std::string::npos)
      << partial.out;
  const ProcessResult json = lab(temporary_.path(), {"status", "--format", "json", copy.string()});
  EXPECT_NE(json.out.find("\"tunings_done\":2,\"tunings_total\":3"), std::string::npos) << json.out;
  const std::size_t finish = partial.out.find("finish with: ");
  ASSERT_NE(finish, std::string::npos) << partial.out;
  // "finish with: " is 13 characters long; the command runs from there to the end of the line.
  const std::string command =
      partial.out.substr(finish + 13, partial.out.find('\n', finish) - finish - 13);
  // Goes through a shell, as if a user had pasted the line, so the quoting of the printed command
  // is tested too.
  const ProcessResult finished = runProcess("/bin/sh", {"-c", command}, temporary_.path());
  ASSERT_EQ(finished.exitStatus, 0) << command << "\n" << finished.err;
  // Repetition 1 was left intact and must be recognised as complete.
  EXPECT_NE(finished.out.find("Repetition 1 of 3 (seed 7): complete before"), std::string::npos)
      << finished.out;
  EXPECT_EQ(files(copy), files(study()));
  const ProcessResult done = lab(temporary_.path(), {"status", copy.string()});
  EXPECT_EQ(done.exitStatus, 0) << done.out << done.err;
  EXPECT_NE(done.out.find(": all 3 tunings done"), std::string::npos) << done.out;
}

// Follows one tuning through its states: done, cut short, finished by the printed command, and
// without a manifest. A repetition inside a study is checked as well.
TEST_F(TuneStudy, StatusOfOneTuningSaysHowFarItCameAndTheCommandThatFinishesIt) {
  const fs::path one = temporary_.path() / "one";
  const ProcessResult tuned = lab(temporary_.path(), tuneArguments(one, {"--seed", "7"}));
  ASSERT_EQ(tuned.exitStatus, 0) << tuned.err;
  // The runs the tuning said it used when it stopped.
  const std::size_t of = tuned.out.find(" of 300 runs used");
  ASSERT_NE(of, std::string::npos) << tuned.out;
  // Picks out the number before " of 300 runs used". `of` is itself a space, so the search
  // backwards starts one before it. In " 298 of 300 runs used", of is 4, the space before the
  // number is at 0, from is 1 and the result is "298".
  const std::size_t from = tuned.out.rfind(' ', of - 1) + 1;
  const std::string used = tuned.out.substr(from, of - from);
  const std::string doneLine = one.string() + ": tuning done, " + used + " of 300 runs used\n";
  const ProcessResult done = lab(temporary_.path(), {"status", one.string()});
  EXPECT_EQ(done.exitStatus, 0) << done.err;
  // Equality and not a search: a finished tuning prints this one line and no command.
  EXPECT_EQ(done.out, doneLine);
  const ProcessResult doneJson =
      lab(temporary_.path(), {"status", "--format", "json", one.string()});
  EXPECT_EQ(doneJson.exitStatus, 0) << doneJson.err;
  // The literals are wrapped in std::string because the elements of a braced range must share one
  // type, and the one built with `used` is a std::string.
  for (const std::string& key : {std::string("\"complete\":true"), std::string("\"finish\":[]"),
                                 std::string("\"runs_budget\":300"), "\"runs_used\":" + used,
                                 std::string("\"tunings_done\":1,\"tunings_total\":1")}) {
    EXPECT_NE(doneJson.out.find(key), std::string::npos) << key << "\n" << doneJson.out;
  }

  // Cut short before its held-out test: the line printed finishes it with the same files.
  const fs::path part = temporary_.path() / "part";
  fs::copy(one, part, fs::copy_options::recursive);
  std::string manifest = readFile(part / "manifest.json");
  manifest.replace(manifest.find("\"complete\""), 10, "\"incomplete\"");
  writeFile(part / "manifest.json", manifest);
  fs::remove(part / "test.csv");
  fs::remove(part / "ablation.csv");
  const ProcessResult partial = lab(temporary_.path(), {"status", part.string()});
  EXPECT_EQ(partial.exitStatus, 3) << partial.err;
  const std::string partialLine =
      part.string() + ": tuning partial, budget 300 runs\nfinish with: ";
  // The command is cut out by the length of this prefix, so the output must start with exactly
  // that text.
  ASSERT_EQ(partial.out.rfind(partialLine, 0), 0u) << partial.out;
  const ProcessResult partialJson =
      lab(temporary_.path(), {"status", "--format", "json", part.string()});
  EXPECT_EQ(partialJson.exitStatus, 3) << partialJson.err;
  // For a partial tuning the number of runs used is null rather than a count.
  for (const char* key : {"\"complete\":false", "\"runs_used\":null", "\"state\":\"partial\"",
                          "\"tunings_done\":0,\"tunings_total\":1"}) {
    EXPECT_NE(partialJson.out.find(key), std::string::npos) << key << "\n" << partialJson.out;
  }
  // All that follows the prefix, less the final newline.
  const std::string command =
      partial.out.substr(partialLine.size(), partial.out.size() - partialLine.size() - 1);
  // Searched as plain text, so this relies on the command holding nothing that JSON has to escape.
  EXPECT_NE(partialJson.out.find(command), std::string::npos) << partialJson.out;
  const ProcessResult finished = runProcess("/bin/sh", {"-c", command}, temporary_.path());
  ASSERT_EQ(finished.exitStatus, 0) << command << "\n" << finished.err;
  EXPECT_EQ(files(part), files(one));
  // The finished copy reports the same number of runs as the tuning that was never interrupted.
  EXPECT_EQ(lab(temporary_.path(), {"status", part.string()}).out,
            part.string() + ": tuning done, " + used + " of 300 runs used\n");

  // A repetition of a study is finished by the study's command.
  const fs::path copy = temporary_.path() / "copy";
  fs::copy(study(), copy, fs::copy_options::recursive);
  // The study's own manifest stays complete; just the repetition asked about is set back.
  manifest = readFile(copy / "repetitions/2/manifest.json");
  manifest.replace(manifest.find("\"complete\""), 10, "\"incomplete\"");
  writeFile(copy / "repetitions/2/manifest.json", manifest);
  const ProcessResult repetition =
      lab(temporary_.path(), {"status", (copy / "repetitions/2").string()});
  EXPECT_EQ(repetition.exitStatus, 3) << repetition.err;
  // The command must name the study's directory, not repetitions/2 below it.
  EXPECT_NE(repetition.out.find(" tune --out " + copy.string() + " --max-runs"), std::string::npos)
      << repetition.out;

  // Without its manifest it is still named a tuning, with what finishes it; nothing changes.
  fs::remove(part / "manifest.json");
  // Taken after the manifest is gone, so the comparison at the end shows that neither call to
  // status wrote one.
  const std::map<std::string, std::string> before = snapshot(part);
  for (const char* format : {"text", "json"}) {
    const ProcessResult missing =
        lab(temporary_.path(), {"status", "--format", format, part.string()});
    // A missing manifest gives 1, unlike the 3 of a partial tuning and the 2 of a refusal.
    EXPECT_EQ(missing.exitStatus, 1);
    EXPECT_NE(missing.err.find("manifest.json\" is missing: \"" + part.string() +
                               "\" holds a tuning; run the tune command that started it again "
                               "with --resume"),
              std::string::npos)
        << missing.err;
    EXPECT_EQ(std::count(missing.err.begin(), missing.err.end(), '\n'), 1) << missing.err;
  }
  EXPECT_EQ(snapshot(part), before);
}

// Asks for the status of a folder holding two shards: one partial, then both complete, then one
// missing, and last with directories added that do not belong there.
TEST_F(TuneStudy, StatusOfAFolderOfShardsCountsTheStudyAndNamesWhatFinishesIt) {
  const fs::path folder = temporary_.path() / "folder";
  // The slash in the name puts both shards into `folder`, with nothing else beside them.
  const std::vector<std::string> parts = shards(2, "folder/half");
  // Shard 2 (repetition 2 alone) cut short.
  for (const fs::path& manifest :
       {fs::path(parts[1]) / "manifest.json", fs::path(parts[1]) / "repetitions/2/manifest.json"}) {
    std::string text = readFile(manifest);
    text.replace(text.find("\"complete\""), 10, "\"incomplete\"");
    writeFile(manifest, text);
  }
  fs::remove(fs::path(parts[1]) / "repetitions/2/test.csv");
  const ProcessResult partial = lab(temporary_.path(), {"status", folder.string()});
  EXPECT_EQ(partial.exitStatus, 3) << partial.err;
  // Shard 1 holds repetitions 1 and 3, so 2 of 2 are done; shard 2 holds repetition 2, so 0 of 1.
  // The total is 2 of 3.
  for (const std::string& shown :
       {"shard 1/2: 2 of 2 tunings done, complete (" + parts[0] + ")\n",
        "shard 2/2: 0 of 1 tunings done, partial (" + parts[1] + ")\n",
        std::string("2 of 3 tunings done; shards: 1 complete, 1 partial, 0 missing\n")}) {
    EXPECT_NE(partial.out.find(shown), std::string::npos) << shown << "\n" << partial.out;
  }
  const std::size_t finish = partial.out.find("finish shard 2 with: ");
  ASSERT_NE(finish, std::string::npos) << partial.out;
  // "finish shard 2 with: " is 21 characters long.
  const std::string command =
      partial.out.substr(finish + 21, partial.out.find('\n', finish) - finish - 21);
  const ProcessResult finished = runProcess("/bin/sh", {"-c", command}, temporary_.path());
  ASSERT_EQ(finished.exitStatus, 0) << command << "\n" << finished.err;
  const ProcessResult done = lab(temporary_.path(), {"status", folder.string()});
  EXPECT_EQ(done.exitStatus, 0) << done.out << done.err;
  EXPECT_NE(done.out.find("3 of 3 tunings done; shards: 2 complete, 0 partial, 0 missing\n"
                          "all tunings done; merge the shards with sga-lab merge\n"),
            std::string::npos)
      << done.out;
  const ProcessResult json =
      lab(temporary_.path(), {"status", "--format", "json", folder.string()});
  EXPECT_EQ(json.exitStatus, 0) << json.out << json.err;
  EXPECT_NE(json.out.find("\"complete\":true"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"tunings_done\":3,\"tunings_total\":3"), std::string::npos) << json.out;
  // A shard not started has no directory: status says how to run it.
  fs::rename(parts[1], temporary_.path() / "aside");
  // The directory was moved out of the folder, so status has to work out the missing shard and its
  // share from the shard that is left.
  const ProcessResult missing = lab(temporary_.path(), {"status", folder.string()});
  EXPECT_EQ(missing.exitStatus, 3);
  EXPECT_NE(
      missing.out.find("shard 2/2: 0 of 1 tunings done, missing\n"
                       "2 of 3 tunings done; shards: 1 complete, 0 partial, 1 missing\n"
                       "shard 2/2 has no directory: run it as the others, with --shard 2/2\n"),
      std::string::npos)
      << missing.out;
  // What is not the shards of one study is named, in one line.
  const std::vector<std::pair<std::function<void()>, const char*>> foreign = {
      {[&] { fs::copy(study(), folder / "whole", fs::copy_options::recursive); },
       "holds shard 1/1 of the same tuning study, not one of the 2 shards of this study"},
      {[&] { fs::copy(parts[0], folder / "twice", fs::copy_options::recursive); },
       "both hold shard 1"},
      {[&] {
         // A failed ASSERT_EQ returns from the lambda and not from the test, which is why the
         // lambda must return void.
         ASSERT_EQ(
             lab(folder, {"run", "--out", "runs", "--seeds", "1", "--evals", "100", "--quiet"})
                 .exitStatus,
             0);
       },
       "/runs\", which is none; ask for each directory on its own"},
  };
  for (const auto& [add, message] : foreign) {
    SCOPED_TRACE(message);
    add();
    for (const char* format : {"text", "json"}) {
      const ProcessResult refused =
          lab(temporary_.path(), {"status", "--format", format, folder.string()});
      EXPECT_EQ(refused.exitStatus, 2);
      EXPECT_NE(refused.err.find(message), std::string::npos) << refused.err;
      EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
    }
    // Clears whichever directory the case added, so the next starts from shard 1 alone; remove_all
    // does not mind names that do not exist.
    for (const char* added : {"whole", "twice", "runs"}) {
      fs::remove_all(folder / added);
    }
  }
}

// Kills a running study with SIGKILL, which a process cannot catch, and then resumes it. The files
// must match those of the run that was never disturbed.
TEST_F(TuneStudy, KilledAtRandomMomentsAndResumedGivesOneProcesssFiles) {
  const std::map<std::string, std::string> expected = files(study());
  // A fixed seed gives the same delays on each run, though where the kill lands still depends on
  // the speed of the machine.
  std::mt19937 random(20270103);
  int killed = 0;
  for (int round = 0; round < 6; ++round) {
    const fs::path out = temporary_.path() / ("kill" + std::to_string(round));
    // --resume from the start, as an array task runs it: a directory without a study starts
    // one.
    const std::vector<std::string> arguments =
        tuneArguments(out, {"--repeat", "3", "--seed", "7", "--jobs", "2", "--resume"});
    // Even rounds kill once and odd rounds twice, which makes 3 + 6 = 9 attempts; the second one
    // hits a run that is itself resuming.
    for (int kill = 0; kill < 1 + round % 2; ++kill) {
      const pid_t pid = startProcess(SGA_LAB_BINARY, arguments, temporary_.path() / "err");
      // Waits for the study to exist before the random delay starts. waitpid with WNOHANG returns
      // 0 while the process runs, so one that ends early cannot keep the loop going. On a second
      // kill the manifest is already there.
      while (!fs::exists(out / "manifest.json") && waitpid(pid, nullptr, WNOHANG) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      std::this_thread::sleep_for(
          std::chrono::microseconds(std::uniform_int_distribution<int>(0, 300000)(random)));
      ::kill(pid, SIGKILL);
      // Zero reads as a normal exit, so a process already collected in the loop above is not
      // counted as killed.
      int status = 0;
      waitpid(pid, &status, 0);
      // A run that finished before the signal arrived does not count either.
      killed += WIFSIGNALED(status) ? 1 : 0;
    }
    // The same command as the killed one, now left to run to its end.
    const ProcessResult resumed = lab(temporary_.path(), arguments);
    ASSERT_EQ(resumed.exitStatus, 0) << resumed.err;
    EXPECT_EQ(files(out), expected) << "round " << round;
  }
  // Guards against a test that proves nothing: if most runs ended before their signal, too few
  // studies would have been interrupted. At least 4 of the 9 attempts must have hit a live
  // process.
  EXPECT_GE(killed, 4);
}

}  // namespace
