// sga-lab as a user starts it, on directories it shares with others: what it removes is only
// what it made, what it reads is checked and bounded, what it refuses it leaves unchanged, and
// readers and writers of one directory meet through its lock.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/cases.hpp"
#include "support/gnuplot.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;

namespace {

// Relative names in the arguments, such as "study", are resolved from the given directory.
ProcessResult lab(const std::vector<std::string>& arguments, const fs::path& directory) {
  return runProcess(SGA_LAB_BINARY, arguments, directory);
}

/// A small finished study in `out`.
void smallStudy(const fs::path& out, std::vector<std::string> extra = {}) {
  // Two PopSize values and three seeds give 6 runs in two configurations, numbers that later tests
  // rely on. Further options go to the end of the list.
  std::vector<std::string> arguments = {"run",     "--quiet", "--out",   out.string(),
                                        "--pop",   "6,10",    "--evals", "200",
                                        "--seeds", "1:3",     "--jobs",  "2"};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  const ProcessResult result = lab(arguments, out.parent_path());
  ASSERT_EQ(result.exitStatus, 0) << result.err;
}

/// A temporary name of a process that has ended (no process has so large an id).
std::string deadTemporary(const std::string& name) {
  // The pattern is the file's name, a process id, a dash, sixteen hexadecimal digits and .tmp. For
  // runs.csv this gives runs.csv.999999999-00000000000000ab.tmp.
  return name + ".999999999-00000000000000ab.tmp";
}

/// A temporary name of a process that still runs: this one.
std::string liveTemporary(const std::string& name) {
  // The test process outlives the commands it starts, so they must take this file as still in use
  // and leave it.
  return name + "." + std::to_string(getpid()) + "-00000000000000cd.tmp";
}

/// writeFile, with the directories above made first.
void put(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  writeFile(path, content);
}

// Counts newlines, so text after the last one is not counted. A refusal of one complete line gives
// 1.
int lines(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// ---- Removals: only what the command made --------------------------------------------------

TEST(Ownership, ExportNeverTouchesAFolderBesideItsTarget) {
  TempDir work;
  const fs::path& w = work.path();
  smallStudy(w / "study");
  // A user's folder named as the old temporary of the export, and a file named as the old
  // temporary of ".tmp" for an empty --out.
  put(w / "keep.tmp" / "thesis" / "chapter1.tex", "\\chapter{One}\n");
  writeFile(w / ".tmp", "mine\n");
  const ProcessResult exported = lab({"export", "study", "--out", "keep"}, w);
  ASSERT_EQ(exported.exitStatus, 0) << exported.err;
  EXPECT_EQ(readFile(w / "keep.tmp" / "thesis" / "chapter1.tex"), "\\chapter{One}\n");
  EXPECT_TRUE(fs::is_directory(w / "keep")) << exported.out;
  // Three ways to name the working directory or nothing at all. The folder keep exists by now, so
  // keep/.. leads back to the directory that holds the study.
  for (const char* out : {"", ".", "keep/.."}) {
    const ProcessResult refused = lab({"export", "study", "--out", out}, w);
    EXPECT_EQ(refused.exitStatus, 2) << out << ": " << refused.err;
    EXPECT_EQ(lines(refused.err), 1) << refused.err;
  }
  // The analyses must refuse an empty --out as well, rather than take it as not given.
  for (const char* analysis : {"summary", "rank", "plot"}) {
    const ProcessResult refused = lab({analysis, "study", "--out", ""}, w);
    EXPECT_EQ(refused.exitStatus, 2) << analysis << ": " << refused.err;
  }
  EXPECT_EQ(readFile(w / ".tmp"), "mine\n");
  // Nothing of the exports is left beside them.
  for (const fs::directory_entry& entry : fs::directory_iterator(w)) {
    const std::string name = entry.path().filename().string();
    // A list of permitted names, so a temporary left under any other name fails the test.
    EXPECT_TRUE(name == "study" || name == "keep" || name == "keep.tmp" || name == ".tmp") << name;
  }
}

/// Files put into a results directory before a command: which must go, which must stay.
struct LeftoverCase {
  // Used as the case's name in gtest's output, and not passed to the command.
  const char* name;
  std::vector<std::string> command;  // "DIR" stands for the directory
  std::vector<std::string> removed;  // relative to DIR
  std::vector<std::string> kept;

  friend std::ostream& operator<<(std::ostream& out, const LeftoverCase& c) {
    return out << c.name;
  }
};

class Leftovers : public testing::TestWithParam<LeftoverCase> {};

// Puts both groups of files into a finished study, runs one command there and checks which are
// left.
TEST_P(Leftovers, OfEndedProcessesGoAndEverythingElseStays) {
  const LeftoverCase& c = GetParam();
  TempDir work;
  const fs::path dir = work.path() / "dir";
  smallStudy(dir);
  for (const std::vector<std::string>* names : {&c.removed, &c.kept}) {
    for (const std::string& name : *names) {
      // All planted files have the same content, so the command can tell them apart by their names
      // alone.
      put(dir / name, "someone's\n");
    }
  }
  std::vector<std::string> arguments = c.command;
  // Replaces list elements that are exactly DIR; an argument that merely contains the word stays
  // as it is.
  std::replace(arguments.begin(), arguments.end(), std::string("DIR"), dir.string());
  const ProcessResult result = lab(arguments, work.path());
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  for (const std::string& name : c.removed) {
    EXPECT_FALSE(fs::exists(dir / name)) << name;
  }
  for (const std::string& name : c.kept) {
    // The content is read back, so a file that was removed and made anew would not pass.
    EXPECT_EQ(readFile(dir / name), "someone's\n") << name;
  }
}

// To be removed, a leftover must fit the full pattern, carry the id of an ended process and belong
// to a file name the command itself uses. So runs.csv.tmp stays for lack of an id, the live ones
// for their running process, and thesis.tex with an ended id because it is no file of a study.
// Names with a slash plant a temporary directory with a file in it.
INSTANTIATE_TEST_SUITE_P(
    Commands, Leftovers,
    testing::Values(LeftoverCase{"resume",
                                 {"run", "--quiet", "--out", "DIR", "--pop", "6,10", "--evals",
                                  "200", "--seeds", "1:3", "--resume"},
                                 {deadTemporary("runs.csv"), deadTemporary("manifest.json")},
                                 {liveTemporary("runs.csv"), "runs.csv.tmp", "final.csv.tmp",
                                  "manifest.json.tmp", deadTemporary("thesis.tex")}},
                    LeftoverCase{"extend",
                                 {"run", "--quiet", "--out", "DIR", "--seeds", "1:4", "--extend"},
                                 {deadTemporary("final.csv"), deadTemporary("runs.unpacked.csv"),
                                  deadTemporary("verify.json") + "/final.csv"},
                                 {liveTemporary("final.csv"), "runs.csv.tmp"}},
                    LeftoverCase{
                        "summary", {"summary", "DIR"}, {}, {"summary.csv.note", "summary.csv.tmp"}},
                    LeftoverCase{"plot_files",
                                 {"plot", "DIR"},
                                 {deadTemporary(".plot") + "/x.svg"},
                                 {liveTemporary(".plot") + "/x.svg", ".plot-notes"}}),
    CaseName{});

// Kills one export midway to get a real leftover instead of an invented one, then checks that the
// next export of the same name clears it and touches no neighbour.
TEST(Ownership, AnExportKilledMidWriteLeavesNothingForTheNextExportOfItsName) {
  TempDir work;
  const fs::path& w = work.path();
  smallStudy(w / "study", {"--record", "improvements"});
  // The kernel ends the export (SIGXFSZ) at its first write beyond 64 bytes: into its folder.
  const ProcessResult killed = runProcess(SGA_LAB_BINARY, {"export", "study", "--out", "ioh"}, w,
                                          {}, {ResourceLimit{RLIMIT_FSIZE, 64}});
  // The signal ends a process that does not handle it. The limit holds for each file, so the first
  // larger one is cut off.
  ASSERT_EQ(killed.signal, SIGXFSZ) << killed.err;
  std::vector<std::string> left;
  for (const fs::directory_entry& entry : fs::directory_iterator(w)) {
    // The dot belongs to the prefix: it admits temporaries of ioh and excludes ioh itself and
    // names such as ioh-old.
    if (entry.path().filename().string().starts_with("ioh.")) {
      left.push_back(entry.path().filename().string());
    }
  }
  ASSERT_EQ(left.size(), 1u);
  // The target's own name must not appear before the export is complete, or a reader could take
  // half a folder for a whole one.
  EXPECT_FALSE(fs::exists(w / "ioh"));
  // Beside it: an export's that still runs (this process's id), a dead one of another name.
  for (const std::string& name : {liveTemporary("ioh"), deadTemporary("ioh-old")}) {
    put(w / name / "x.dat", "someone's\n");
  }
  const ProcessResult exported = lab({"export", "study", "--out", "ioh"}, w);
  ASSERT_EQ(exported.exitStatus, 0) << exported.err;
  EXPECT_FALSE(fs::exists(w / left[0]));
  for (const std::string& name : {liveTemporary("ioh"), deadTemporary("ioh-old")}) {
    EXPECT_EQ(readFile(w / name / "x.dat"), "someone's\n") << name;
  }
  EXPECT_TRUE(fs::is_directory(w / "ioh"));
}

// Six processes race for one target, and exactly one may win. The others must end with the status
// of a refusal, not with an error from a half-made folder.
TEST(Ownership, ConcurrentExportsEachSucceedWholeOrAreRefused) {
  TempDir work;
  const fs::path& w = work.path();
  smallStudy(w / "study", {"--record", "improvements"});
  std::vector<pid_t> exports;
  for (int i = 0; i < 6; ++i) {
    exports.push_back(startProcess(
        SGA_LAB_BINARY, {"export", (w / "study").string(), "--out", (w / "ioh").string()},
        w / ("err" + std::to_string(i))));
  }
  int successes = 0;
  // Waiting in starting order is enough: a child that ends earlier stays waitable until its turn.
  for (const pid_t pid : exports) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // The parentheses matter little here, but the sum counts exit status 0 alone; status 2 is
    // accepted in the next check without counting as a success.
    successes += WEXITSTATUS(status) == 0 ? 1 : 0;
    EXPECT_TRUE(WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 2) << WEXITSTATUS(status);
  }
  EXPECT_EQ(successes, 1);
  std::size_t dats = 0;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(w / "ioh")) {
    dats += entry.path().extension() == ".dat" ? 1 : 0;
  }
  // The study has two PopSize values, so more files would mean that two exports were mixed, and
  // fewer that the winner is not whole.
  EXPECT_EQ(dats, 2u);  // one per configuration
}

// Goes through a full cycle of slurm growth: plan the shards, run them, merge them, then grow
// again. The second growth has to clear the merged shards of the first.
TEST(Ownership, AGrowingStudyRemovesItsMergedShardsAndLeftoversAloneRefusingOtherFiles) {
  TempDir work;
  const fs::path& w = work.path();
  const fs::path study = w / "study";
  smallStudy(study);
  // The growths differ in their seeds alone: 1:4 makes 8 runs of the study's 6, and 1:5 makes 10.
  const auto grow = [&](const char* seeds) {
    return lab({"slurm", "--out", study.string(), "--extend", "--shards", "2", "--seeds", seeds},
               w);
  };
  put(study / "slurm" / deadTemporary("array.sbatch"), "#!/bin/sh\n");
  put(study / "slurm" / liveTemporary("merge.sbatch"), "#!/bin/sh\n");
  ASSERT_EQ(grow("1:4").exitStatus, 0);
  EXPECT_FALSE(fs::exists(study / "slurm" / deadTemporary("array.sbatch")));
  EXPECT_TRUE(fs::exists(study / "slurm" / liveTemporary("merge.sbatch")));
  // The study's array and merge, as the batch scripts do them.
  for (const char* shard : {"1", "2"}) {
    // No grid is given, so each shard directory must already describe its part of the work when
    // the growth returns.
    ASSERT_EQ(lab({"run", "--quiet", "--out", (study / "shards" / shard).string(), "--resume"}, w)
                  .exitStatus,
              0);
  }
  ASSERT_EQ(lab({"merge", (study / "shards" / "1").string(), (study / "shards" / "2").string(),
                 "--out", study.string()},
                w)
                .exitStatus,
            0);
  put(study / "shards" / "notes.txt", "mine\n");
  // The shards are merged and could go, but a file that is not a shard lies among them, so the
  // growth must stop.
  const ProcessResult refused = grow("1:5");
  EXPECT_EQ(refused.exitStatus, 2) << refused.err;
  EXPECT_NE(refused.err.find("notes.txt\" is not a shard of this study"), std::string::npos)
      << refused.err;
  EXPECT_EQ(readFile(study / "shards" / "notes.txt"), "mine\n");
  // The refusal has to come before the first removal: a command that deleted as it went could lose
  // shard 1 before it met the note.
  EXPECT_TRUE(fs::exists(study / "shards" / "1" / "runs.csv"));
  fs::remove(study / "shards" / "notes.txt");
  // The same call succeeds once the note is gone, which shows that the note was the one obstacle.
  const ProcessResult grown = grow("1:5");
  EXPECT_EQ(grown.exitStatus, 0) << grown.err;
}

// ---- Reads: checked first and bounded ------------------------------------------------------

TEST(BoundedReads, ExportRefusesRowsThatAreNotTheManifestsFirst) {
  TempDir work;
  const fs::path& w = work.path();
  smallStudy(w / "study");
  const std::string rows = readFile(w / "study" / "runs.csv");
  struct Case {
    const char* name;
    // Each function leaves runs.csv in its damaged state; nothing is restored between the cases,
    // since the second one replaces the file anyway.
    std::function<void()> damage;
  };
  const Case cases[] = {{"a byte changed",
                         [&] {
                           std::string changed = rows;
                           // The byte before the final newline. It becomes 2 if it was 1 and 1
                           // otherwise, so it differs for sure while the file's size stays the
                           // same and cannot give the change away.
                           changed[changed.size() - 2] =
                               changed[changed.size() - 2] == '1' ? '2' : '1';
                           writeFile(w / "study" / "runs.csv", changed);
                         }},
                        {"endless", [&] {
                           fs::remove(w / "study" / "runs.csv");
                           // Reading /dev/zero has no end, so a command that read to the end of
                           // the file before checking it would not return.
                           fs::create_symlink("/dev/zero", w / "study" / "runs.csv");
                         }}};
  for (const Case& c : cases) {
    c.damage();
    const ProcessResult refused = lab({"export", "study", "--out", "ioh"}, w);
    EXPECT_EQ(refused.exitStatus, 1) << c.name << ": " << refused.err;
    EXPECT_NE(refused.err.find("runs.csv\" does not match its checksum"), std::string::npos)
        << c.name << ": " << refused.err;
    // The checksum is verified before the output folder is made, so a refusal leaves no folder
    // behind.
    EXPECT_FALSE(fs::exists(w / "ioh")) << c.name;
  }
  // A file that matches its checksum is still read a line of at most a megabyte at a time.
  fs::remove(w / "study" / "runs.csv");
  const std::string endless = rows.substr(0, rows.find('\n') + 1) + std::string(3 << 20, '7');
  writeFile(w / "study" / "runs.csv", endless);
  nlohmann::json manifest = nlohmann::json::parse(readFile(w / "study" / "manifest.json"));
  char crc[16];
  // Writes the checksum as eight lowercase hexadecimal digits with leading zeros. zlib's crc32
  // starts from 0.
  std::snprintf(
      crc, sizeof crc, "%08lx",
      crc32(0, reinterpret_cast<const Bytef*>(endless.data()), static_cast<uInt>(endless.size())));
  // Size and checksum now fit the long file, so the export gets past the first check and has to
  // meet the limit on lines.
  manifest["files"]["runs.csv"] = {{"bytes", endless.size()}, {"crc32", crc}};
  writeFile(w / "study" / "manifest.json", manifest.dump(2));
  const ProcessResult refused = lab({"export", "study", "--out", "ioh"}, w);
  EXPECT_EQ(refused.exitStatus, 1) << refused.err;
  EXPECT_NE(refused.err.find("runs.csv:2: line longer than"), std::string::npos) << refused.err;
  EXPECT_FALSE(fs::exists(w / "ioh"));
}

// ---- Locks: readers share, writers wait or are refused ---------------------------------------

/// Holds the shared lock of `directory` as an analysis does: flocks on DIR and DIR/.lock.
class SharedHold {
 public:
  // Members are initialised in the order of their declaration, so the directory is opened before
  // the lock file. O_CLOEXEC keeps both descriptors out of the commands a test starts; a child
  // that inherited them would hold the locks on after release().
  explicit SharedHold(const fs::path& directory)
      : directory_(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
        file_(open((directory / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    // LOCK_NB makes a lock that is already taken fail the test at once instead of hanging it.
    EXPECT_EQ(flock(directory_, LOCK_SH | LOCK_NB), 0);
    EXPECT_EQ(flock(file_, LOCK_SH | LOCK_NB), 0);
  }
  ~SharedHold() { release(); }
  // A copy would hold the same descriptor numbers, and the second destructor would close them
  // again.
  SharedHold(const SharedHold&) = delete;
  SharedHold& operator=(const SharedHold&) = delete;
  // Closing the descriptors gives up the flocks. The -1 makes a second call do nothing, so a test
  // may release early and leave the rest to the destructor.
  void release() {
    if (directory_ >= 0) {
      close(directory_);
      close(file_);
      directory_ = file_ = -1;
    }
  }

 private:
  int directory_;
  int file_;
};

// Holds shared locks on a study and on an empty merge target, then tries analyses that share them,
// writers that are refused, and a writer that waits.
TEST(Locks, AnalysesShareADirectoryWhileWritersWaitForThemOrAreRefused) {
  TempDir work;
  const fs::path& w = work.path();
  smallStudy(w / "study");
  smallStudy(w / "source");
  fs::create_directory(w / "merged");
  SharedHold study(w / "study");
  SharedHold merged(w / "merged");
  // The test's own shared hold is in place all the while, so these succeed only if an analysis
  // asks for a shared lock too.
  for (const char* analysis : {"summary", "rank", "anytime"}) {
    const ProcessResult result = lab({analysis, "study"}, w);
    EXPECT_EQ(result.exitStatus, 0) << analysis << ": " << result.err;
  }
  struct Case {
    std::vector<std::string> arguments;
    const char* message;
  };
  // The resumed run is refused without any option on waiting, whereas merge is told with --wait 0
  // not to wait.
  const Case refused[] = {
      {{"run", "--quiet", "--out", "study", "--pop", "6,10", "--evals", "200", "--seeds", "1:3",
        "--resume"},
       "in use by sga-lab commands reading it"},
      {{"merge", "source", "--out", "merged", "--wait", "0"}, "in use by sga-lab commands"}};
  for (const Case& c : refused) {
    const ProcessResult result = lab(c.arguments, w);
    EXPECT_EQ(result.exitStatus, 1) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_EQ(lines(result.err), 1) << result.err;
  }
  // A merge that is refused the lock must not have begun to write.
  EXPECT_FALSE(fs::exists(w / "merged" / "manifest.json"));
  // merge waits, and merges once the readers are done.
  const pid_t waiting = startProcess(
      SGA_LAB_BINARY,
      {"merge", (w / "source").string(), "--out", (w / "merged").string(), "--wait", "120"},
      w / "merge-err");
  // The file for the merge's stderr appears as the process is started. Waiting for it keeps the
  // pause below from running out before the merge exists.
  while (!fs::exists(w / "merge-err")) {
    usleep(1000);
  }
  usleep(200000);  // the merge is waiting by now, or soon: either way it must merge
  // Released by hand, since the hold would otherwise last to the end of the scope and the merge
  // would wait in vain.
  merged.release();
  int status = 0;
  ASSERT_EQ(waitpid(waiting, &status, 0), waiting);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << readFile(w / "merge-err");
  // With a single source the merged results must equal it byte for byte.
  EXPECT_EQ(readFile(w / "merged" / "final.csv"), readFile(w / "source" / "final.csv"));
}

// ---- Directories an analysis cannot write ----------------------------------------------------

/// Runs sga-lab in `directory` unable to write `readOnly`: as the user nobody when this
/// process is root (whom no mode stops), else with the directory's write bits cleared.
ProcessResult labWithoutWriting(const std::vector<std::string>& arguments,
                                const fs::path& directory, const fs::path& readOnly) {
  // For an ordinary user it is enough to clear the owner's write bit.
  if (geteuid() != 0) {
    fs::permissions(readOnly, fs::perms::owner_write, fs::perm_options::remove);
    ProcessResult result = lab(arguments, directory);
    // Put back before returning, so that the next call and the removal of the temporary directory
    // find it writable.
    fs::permissions(readOnly, fs::perms::owner_write, fs::perm_options::add);
    return result;
  }
  const fs::path out = directory / ".out";
  const fs::path err = directory / ".err";
  // Copied on the first call and used again by later calls in the same directory.
  if (!fs::exists(directory / "sga-lab")) {
    fs::copy_file(SGA_LAB_BINARY, directory / "sga-lab");
  }
  const pid_t child = fork();
  if (child == 0) {
    // Both files are opened while the child is still root, so the user nobody needs no right to
    // create them.
    dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDOUT_FILENO);
    dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDERR_FILENO);
    // The order is binding: the groups and the group id need root's rights, which are gone once
    // the user id has changed. If any step fails the child must not go on, or it would run the
    // command as root.
    if (chdir(directory.c_str()) != 0 || setgroups(0, nullptr) != 0 ||
        setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) {
      // _exit leaves without the exit handlers and buffered output that the child copied from the
      // test process.
      _exit(126);
    }
    // A copy beside the directories, where nobody may run it wherever the build lies.
    std::vector<std::string> all = {(directory / "sga-lab").string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : all) {
      // The pointers lead into the strings of the list above, which must not change or go before
      // execv.
      argv.push_back(argument.data());
    }
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached when execv fails, since on success it does not return.
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ProcessResult result;
  // -1 stands for a child ended by a signal, so it cannot be mistaken for one of the exit statuses
  // the tests expect.
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = readFile(out);
  result.err = readFile(err);
  // Removed so that these files do not lie about in the directory when the test looks at it or
  // calls again.
  fs::remove(out);
  fs::remove(err);
  return result;
}

// The name serves both as the case's name and as the command word given to sga-lab.
struct ReadOnlyCase {
  const char* name;
  bool tables;                     // prints tables
  std::vector<std::string> files;  // written into --out DIR2

  friend std::ostream& operator<<(std::ostream& out, const ReadOnlyCase& c) {
    return out << c.name;
  }
};

class ReadOnly : public testing::TestWithParam<ReadOnlyCase> {};

// Runs one analysis twice on a study it cannot write: first without --out, which must fail but
// still print its tables, then with a writable directory, which must succeed.
TEST_P(ReadOnly, AnalysisPrintsItsTablesAndWritesOnlyToDir2) {
  const ReadOnlyCase& c = GetParam();
  // Compared as a std::string, because comparing two char pointers would compare addresses.
  if (std::string(c.name) == "plot") {
    REQUIRE_GNUPLOT();
  }
  TempDir work;
  const fs::path& w = work.path();
  fs::permissions(w, fs::perms::all, fs::perm_options::add);  // for the user nobody
  smallStudy(w / "study");
  fs::create_directory(w / "dir2");
  fs::permissions(w / "dir2", fs::perms::all, fs::perm_options::add);
  // Snapshots are taken by the test process, outside the time in which the study cannot be
  // written, and compared after each of the two calls.
  const std::map<std::string, std::string> before = snapshot(w / "study");

  const ProcessResult refused = labWithoutWriting({c.name, "study"}, w, w / "study");
  EXPECT_EQ(refused.exitStatus, 1) << refused.err;
  EXPECT_EQ(lines(refused.err), 1) << refused.err;
  EXPECT_NE(refused.err.find("give --out DIR2"), std::string::npos) << refused.err;
  // No line may claim a file as written when the command could not write it.
  EXPECT_EQ(refused.out.find("written"), std::string::npos) << refused.out;
  // An analysis that prints tables must do so before it fails on its files, so the user still gets
  // the result.
  if (c.tables) {
    EXPECT_NE(refused.out.find("PopSize"), std::string::npos) << refused.out;
  }
  EXPECT_TRUE(snapshot(w / "study") == before);

  const ProcessResult written =
      labWithoutWriting({c.name, "study", "--out", "dir2"}, w, w / "study");
  EXPECT_EQ(written.exitStatus, 0) << written.err;
  EXPECT_NE(written.out.find("written: dir2/"), std::string::npos) << written.out;
  for (const std::string& file : c.files) {
    EXPECT_TRUE(fs::exists(w / "dir2" / file)) << file;
  }
  EXPECT_TRUE(snapshot(w / "study") == before);
}

// Lists the files each analysis writes. The plot case prints no tables, so just its files and its
// refusal are checked.
INSTANTIATE_TEST_SUITE_P(
    Analyses, ReadOnly,
    testing::Values(ReadOnlyCase{"summary", true, {"summary.csv"}},
                    ReadOnlyCase{"compare", true, {"compare-baseline-1.csv"}},
                    ReadOnlyCase{"rank", true, {"rank.csv"}},
                    ReadOnlyCase{"anytime", true, {"targets.csv", "budgets.csv", "ecdf.csv"}},
                    ReadOnlyCase{"plot", false, {"plots.gp", "convergence.svg"}}),
    CaseName{});

// ---- Manifest values: integers in range, or refused naming the field ------------------------

struct ManifestValueCase {
  // Each case changes one value in an otherwise correct manifest, so the field named in the
  // refusal can be that one alone.
  const char* name;
  std::function<void(nlohmann::json&)> change;
  const char* field;  // as the refusal names it

  friend std::ostream& operator<<(std::ostream& out, const ManifestValueCase& c) {
    return out << c.name;
  }
};

class ManifestValues : public testing::TestWithParam<ManifestValueCase> {};

// Changes the manifest of a finished study and gives it to five commands, each of which must end
// with one line naming the field and leave the whole working directory as it was.
TEST_P(ManifestValues, AreRefusedByEveryCommandNamingFileAndFieldWritingNothing) {
  const ManifestValueCase& c = GetParam();
  TempDir work;
  const fs::path& w = work.path();
  smallStudy(w / "study");
  const fs::path manifestPath = w / "study" / "manifest.json";
  nlohmann::json manifest = nlohmann::json::parse(readFile(manifestPath));
  c.change(manifest);
  writeFile(manifestPath, manifest.dump(2) + "\n");
  // The analyses read a directory whose results are not all assembled through its manifest.
  fs::copy(w / "study", w / "partial", fs::copy_options::recursive);
  // Without final.csv the summary cannot answer from the assembled results and has to go through
  // the manifest.
  fs::remove(w / "partial" / "final.csv");
  const std::vector<std::vector<std::string>> commands = {
      {"status", "study"},
      {"summary", "partial"},
      {"run", "--quiet", "--out", "study", "--pop", "6,10", "--evals", "200", "--seeds", "1:3",
       "--resume"},
      {"export", "study", "--out", "ioh"},
      {"merge", "study", "--out", "merged"}};
  for (const std::vector<std::string>& command : commands) {
    // Taken of the whole working directory, so a new folder ioh or merged would be noticed as well
    // as a change in the study.
    const std::map<std::string, std::string> before = snapshot(w);
    const ProcessResult result = lab(command, w);
    EXPECT_EQ(result.exitStatus, 1) << command[0] << ": " << result.err;
    EXPECT_EQ(lines(result.err), 1) << command[0] << ": " << result.err;
    // The closing " is " fixes the end of the field's name, so shard.count cannot match a longer
    // name that starts alike.
    EXPECT_NE(result.err.find("manifest.json\": " + std::string(c.field) + " is "),
              std::string::npos)
        << command[0] << ": " << result.err;
    EXPECT_TRUE(snapshot(w) == before) << command[0];
  }
}

// Several values would look right after a careless conversion: 4294967297 is 2^32 + 1 and becomes
// seed 1 when cut to 32 bits, and 5.9 becomes 5, the default mutation. The others are a fraction,
// a zero, a negative or a number too large for its field.
INSTANTIATE_TEST_SUITE_P(
    Fields, ManifestValues,
    testing::Values(
        ManifestValueCase{"shard_count_0", [](nlohmann::json& m) { m["shard"]["count"] = 0; },
                          "shard.count"},
        ManifestValueCase{"shard_count_3e10",
                          [](nlohmann::json& m) { m["shard"]["count"] = 30000000000LL; },
                          "shard.count"},
        ManifestValueCase{"shard_count_fraction",
                          [](nlohmann::json& m) { m["shard"]["count"] = 1.5; }, "shard.count"},
        ManifestValueCase{"shard_index_beyond_count",
                          [](nlohmann::json& m) { m["shard"]["index"] = 2; }, "shard.index"},
        ManifestValueCase{"runs_negative", [](nlohmann::json& m) { m["runs"] = -6; }, "runs"},
        ManifestValueCase{"pmut_fraction", [](nlohmann::json& m) { m["grid"]["Pmut"] = {5.9}; },
                          "grid.Pmut[0]"},
        ManifestValueCase{"seed_beyond_32_bits",
                          [](nlohmann::json& m) { m["grid"]["seeds"][0] = 4294967297LL; },
                          "grid.seeds[0]"},
        ManifestValueCase{"sessions_exponent", [](nlohmann::json& m) { m["sessions"] = 1e300; },
                          "sessions"},
        ManifestValueCase{"checksum_bytes_fraction",
                          [](nlohmann::json& m) { m["files"]["final.csv"]["bytes"] = 10.5; },
                          "files.final.csv.bytes"}),
    CaseName{});

// ---- A refused command changes nothing, and status says what to do --------------------------

struct DamageCase {
  // The case's name, kept apart from the file because a suffix such as .csv could not stand in a
  // gtest name.
  const char* name;
  std::vector<std::string> recording;  // of the study
  const char* file;                    // damaged: its last byte but one changed

  friend std::ostream& operator<<(std::ostream& out, const DamageCase& c) { return out << c.name; }
};

class Damaged : public testing::TestWithParam<DamageCase> {};

// Damages one result file and expects both commands to notice it: the resumed run by refusing,
// status by naming the file and what to do about it.
TEST_P(Damaged, ResumeIsRefusedWritingNothingAndStatusNamesTheFileAndTheRemedy) {
  const DamageCase& c = GetParam();
  TempDir work;
  const fs::path& w = work.path();
  smallStudy(w / "study", c.recording);
  std::string content = readFile(w / "study" / c.file);
  // Flipping the lowest bit changes the byte for certain and keeps the size: a digit 1 (0x31)
  // becomes 0 (0x30). In a gzip file this byte lies in the length field at the end, after the
  // compressed data.
  content[content.size() - 2] ^= 1;
  writeFile(w / "study" / c.file, content);
  const std::map<std::string, std::string> before = snapshot(w / "study");
  const ProcessResult resumed = lab({"run", "--quiet", "--out", "study", "--pop", "6,10", "--evals",
                                     "200", "--seeds", "1:3", "--resume"},
                                    w);
  EXPECT_EQ(resumed.exitStatus, 1) << resumed.err;
  EXPECT_NE(resumed.err.find(c.file), std::string::npos) << resumed.err;
  // Compared before status runs, so a change made by the resumed run is not blamed on status.
  EXPECT_TRUE(snapshot(w / "study") == before);
  const ProcessResult status = lab({"status", "study"}, w);
  EXPECT_EQ(status.exitStatus, 1) << status.err;
  EXPECT_EQ(lines(status.err), 1) << status.err;
  // The one line must hold all three: the file, the advice to move it away, and the option that
  // then completes the study.
  for (const std::string& part :
       {std::string(c.file), std::string("move that file out of"), std::string("--resume")}) {
    EXPECT_NE(status.err.find(part), std::string::npos) << part << ": " << status.err;
  }
  EXPECT_TRUE(snapshot(w / "study") == before);
}

// Two recordings whose studies have no plain runs.csv to count from, so status must find the 6
// runs (two PopSize values x three seeds) in another way.
TEST(Status, CountsTheAssembledRunsOfEveryRecording) {
  for (const std::vector<std::string>& recording :
       {std::vector<std::string>{"--compress"}, std::vector<std::string>{"--record", "final"}}) {
    TempDir work;
    smallStudy(work.path() / "study", recording);
    const ProcessResult status = lab({"status", "study"}, work.path());
    EXPECT_EQ(status.exitStatus, 0) << recording[0] << ": " << status.err;
    EXPECT_NE(status.out.find("all 6 runs done"), std::string::npos) << status.out;
  }
}

// An uncompressed study keeps its rows in runs.csv, a compressed one in runs.csv.gz, and both must
// be guarded alike.
INSTANTIATE_TEST_SUITE_P(Files, Damaged,
                         testing::Values(DamageCase{"runs", {}, "runs.csv"},
                                         DamageCase{
                                             "compressed_runs", {"--compress"}, "runs.csv.gz"}),
                         CaseName{});

TEST(PartNames, OutOfRangeAreRefusedNamingTheFileAndField) {
  // The first number is above 18446744073709551615, the largest 64-bit value, so it cannot be read
  // at all. The second is readable but below 1. The third is a level beyond the 2147483647 of a
  // signed 32-bit integer.
  const struct {
    const char* name;
    const char* field;
  } cases[] = {{"99999999999999999999-0-00000000.csv", "part number"},
               {"000000-0-00000000.csv", "part number"},
               {"000001-4000000000-00000000.csv", "part level"}};
  for (const auto& c : cases) {
    TempDir work;
    const fs::path& w = work.path();
    smallStudy(w / "study");
    // Plants the file in a finished study. Its name is refused before its content counts, so a
    // bare header word is enough.
    put(w / "study" / "parts" / c.name, "config\n");
    const std::map<std::string, std::string> before = snapshot(w / "study");
    // A writing and a reading command meet the same name, and both must refuse it and leave the
    // study unchanged.
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"run", "--quiet", "--out", "study", "--pop", "6,10", "--evals",
                                   "200", "--seeds", "1:3", "--resume"},
          std::vector<std::string>{"status", "study"}}) {
      const ProcessResult refused = lab(command, w);
      EXPECT_EQ(refused.exitStatus, 1) << c.name << ": " << refused.err;
      // The text joins the file's name, its closing quote and the field, so the refusal must name
      // the field of that very file.
      EXPECT_NE(refused.err.find(std::string(c.name) + "\": the " + c.field), std::string::npos)
          << refused.err;
      EXPECT_TRUE(snapshot(w / "study") == before) << c.name;
    }
  }
}

}  // namespace
