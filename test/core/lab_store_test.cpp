// The results store of sga-lab: part files as workers write them, their folding and every
// state a crash can leave, checksums, and the lock of a directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "lab/core/directory.hpp"
#include "lab/core/error.hpp"
#include "lab/core/grid.hpp"
#include "lab/core/record.hpp"
#include "lab/core/store/store.hpp"
#include "support/cases.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;
using namespace sga::lab;

namespace {

/// A grid of small runs of two lengths, and one part file per run written as a worker does.
struct Store {
  Grid grid;
  std::vector<Configuration> configs;
  std::vector<PlannedRun> runs;
  TempDir work;
  PartFiles parts;
  CompletedRuns completed;

  explicit Store(int seeds) {
    grid.PopSize = {4, 7};
    grid.Evals = {40};
    grid.seeds.clear();
    for (int seed = 1; seed <= seeds; ++seed) {
      grid.seeds.push_back(seed);
    }
    configs = configurations(grid);
    runs = plannedRuns(configs, grid.seeds, Shard{});
    completed = emptyIndex(runs.size());
    openPartFiles(parts, work.path(), completed, configs, grid.seeds);
    // Last run first, so that the parts are not in canonical order.
    std::atomic<std::int64_t> evaluations{0};
    for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
      PartWriter out(parts);
      out.beginRun(run->index);
      recordRun(*run, evaluations, out);
      out.endRun();
      addPart(completed, commitParts(parts, {out.seal()}).at(0));
    }
  }

  /// runs.csv and final.csv assembled from `index` into a new directory `name`, taking up
  /// what `begun` assembled there, if anything.
  std::string assemble(const CompletedRuns& index, const std::string& name,
                       RunsAssembly* begun = nullptr) const {
    const fs::path directory = work.path() / name;
    fs::create_directories(directory);
    assembleResults(index, runs, directory, {}, begun).publish();
    return readFile(directory / RUNS_FILE) + readFile(directory / FINAL_FILE);
  }

  /// A fresh index of what the part directory holds now.
  CompletedRuns reopened() {
    CompletedRuns index = emptyIndex(runs.size());
    openPartFiles(parts, work.path(), index, configs, grid.seeds);
    return index;
  }

  std::vector<fs::path> partFiles() const {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(parts.directory)) {
      files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
  }
};

TEST(Folding, KeepsEveryRunOnceAndTheResultsTheSame) {
  Store store(20);  // 40 runs, 40 parts
  const std::string expected = store.assemble(store.completed, "unfolded");
  ASSERT_EQ(store.partFiles().size(), 40u);

  // 16 + 16 parts fold into two of level 1, 8 stay.
  EXPECT_EQ(foldParts(store.parts, store.completed), 2u);
  EXPECT_EQ(store.partFiles().size(), 10u);
  EXPECT_EQ(store.assemble(store.completed, "folded"), expected);
  EXPECT_EQ(store.assemble(store.reopened(), "reopened"), expected);
  EXPECT_EQ(foldParts(store.parts, store.completed), 0u);
}

TEST(Folding, PartsOfAllLevelsFoldIntoOneWhoseRowsAreTheResultsThemselves) {
  Store store(128);  // 256 parts: 16 of level 1, then one of level 2
  const std::string expected = store.assemble(store.completed, "unfolded");
  EXPECT_EQ(foldParts(store.parts, store.completed), 17u);
  const std::vector<fs::path> left = store.partFiles();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(store.assemble(store.completed, "folded"), expected);
  // runs.csv is the folded part under a second name, not a copy.
  EXPECT_TRUE(fs::equivalent(left[0], store.work.path() / "folded" / RUNS_FILE));
}

/// What a crash during a fold can leave in the part directory.
struct CrashCase {
  const char* name;
  std::function<void(Store&)> crash;
};

class FoldCrash : public testing::TestWithParam<CrashCase> {};

TEST_P(FoldCrash, LeavesPartsThatIndexToTheSameResults) {
  Store store(8);  // 16 parts, one fold
  const std::string expected = store.assemble(store.completed, "before");
  GetParam().crash(store);
  CompletedRuns index = store.reopened();
  EXPECT_EQ(store.assemble(index, "after"), expected);
  foldParts(store.parts, index);
  EXPECT_EQ(store.assemble(index, "refolded"), expected);
  for (const fs::path& file : store.partFiles()) {
    EXPECT_NE(file.extension(), ".tmp") << file;
  }
}

INSTANTIATE_TEST_SUITE_P(
    States, FoldCrash,
    testing::Values(CrashCase{"before_the_rename",
                              [](Store& store) {
                                // The folded part half written under its temporary name,
                                // by a process that has ended.
                                writeFile(
                                    store.parts.directory / "000099.999999999-00000000000000ab.tmp",
                                    std::string(CSV_HEADER));
                              }},
                    CrashCase{"after_the_rename_before_the_removals",
                              [](Store& store) {
                                const std::vector<fs::path> old = store.partFiles();
                                std::vector<std::string> contents;
                                for (const fs::path& file : old) {
                                  contents.push_back(readFile(file));
                                }
                                ASSERT_EQ(foldParts(store.parts, store.completed), 1u);
                                for (std::size_t i = 0; i < old.size(); ++i) {
                                  writeFile(old[i], contents[i]);
                                }
                              }},
                    CrashCase{"after_some_removals",
                              [](Store& store) {
                                const std::vector<fs::path> old = store.partFiles();
                                const std::string kept = readFile(old[3]);
                                ASSERT_EQ(foldParts(store.parts, store.completed), 1u);
                                writeFile(old[3], kept);
                              }}),
    CaseName{});

TEST(Checksums, OfPiecesCombineIntoAndSplitFromTheWhole) {
  const std::string text = "1,100,10000,0,75,5,3,1,0,0.9999999999,0.5,0.25\n2,100,10000\n";
  Checksum whole;
  whole.add(text);
  for (const std::size_t split : {std::size_t{0}, std::size_t{1}, text.size() / 2, text.size()}) {
    Checksum head;
    head.add(text.substr(0, split));
    Checksum tail;
    tail.add(text.substr(split));
    Checksum joined = head;
    joined.append(tail);
    EXPECT_EQ(joined, whole) << split;
    EXPECT_EQ(checksumAfter(whole, head), tail) << split;
  }
}

/// How a worker may have laid out the runs of a grid in parts: positions in canonical order,
/// one list per part, and whether each run is said to follow the one before it.
struct LayoutCase {
  const char* name;
  std::vector<std::vector<std::size_t>> parts;
  bool follows;
};

class Layout : public testing::TestWithParam<LayoutCase> {};

TEST_P(Layout, AssemblesTheResultsOfOneRunAPartWhileRunsComeAndAfterAReopen) {
  Store store(6);  // 12 runs
  const std::string expected = store.assemble(store.completed, "expected");
  TempDir work;
  PartFiles parts;
  CompletedRuns index = emptyIndex(store.runs.size());
  openPartFiles(parts, work.path(), index, store.configs, store.grid.seeds);
  fs::create_directories(store.work.path() / "streamed");
  RunsAssembly assembly(store.runs, store.work.path() / "streamed", {});
  std::atomic<std::int64_t> evaluations{0};
  for (const std::vector<std::size_t>& positions : GetParam().parts) {
    PartWriter out(parts);
    for (const std::size_t position : positions) {
      out.beginRun(store.runs[position].index, GetParam().follows);
      recordRun(store.runs[position], evaluations, out);
      out.endRun();
    }
    addPart(index, commitParts(parts, {out.seal()}).at(0));
    assembly.advance(index);
  }
  EXPECT_EQ(store.assemble(index, "streamed", &assembly), expected);
  EXPECT_EQ(store.assemble(index, "at_the_end"), expected);
  CompletedRuns reopened = emptyIndex(store.runs.size());
  openPartFiles(parts, work.path(), reopened, store.configs, store.grid.seeds);
  EXPECT_EQ(store.assemble(reopened, "reopened"), expected);
  foldParts(parts, reopened);
  EXPECT_EQ(store.assemble(reopened, "refolded"), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Parts, Layout,
    testing::Values(
        LayoutCase{"blocks_in_order", {{0, 1, 2, 3}, {4, 5, 6, 7, 8}, {9, 10, 11}}, true},
        LayoutCase{"blocks_out_of_order", {{9, 10, 11}, {4, 5, 6, 7, 8}, {0, 1, 2, 3}}, true},
        LayoutCase{"two_blocks_in_each_part", {{0, 1, 6, 7, 8}, {2, 3, 4, 5, 9, 10, 11}}, true},
        // One segment that the results take apart: its rows are read for their checksum.
        LayoutCase{"one_part_backwards", {{11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}}, true},
        LayoutCase{"interleaved", {{1, 3, 5, 7, 9, 11}, {0, 2, 4, 6, 8, 10}}, false},
        LayoutCase{"interleaved_said_to_follow", {{1, 3, 5, 7, 9, 11}, {0, 2, 4, 6, 8, 10}}, true},
        LayoutCase{"the_same_runs_twice",
                   {{0, 1, 2, 3, 4, 5},
                    {3, 4, 5, 6, 7, 8, 9, 10, 11},
                    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
                   true}),
    CaseName{});

TEST(Assembly, CopiesNothingWhileOnePartMayStillHoldTheWholeResults) {
  // One worker's part holds every run in order: runs.csv becomes that part under a second
  // name, so streaming its rows into runs.csv meanwhile would be work thrown away. Once a run
  // from another part comes first, the rows are copied as they come.
  Store store(6);  // 12 runs
  const std::string expected = store.assemble(store.completed, "expected");
  const std::uintmax_t header = csvHeader({}).size();
  for (const bool split : {false, true}) {
    TempDir work;
    PartFiles parts;
    CompletedRuns index = emptyIndex(store.runs.size());
    openPartFiles(parts, work.path(), index, store.configs, store.grid.seeds);
    const fs::path streamed = store.work.path() / (split ? "split" : "whole");
    fs::create_directories(streamed);
    RunsAssembly assembly(store.runs, streamed, {});
    // The runs.csv this process is writing, under its temporary name.
    const auto begun = [&streamed] {
      for (const fs::directory_entry& entry : fs::directory_iterator(streamed)) {
        if (temporaryOwner(entry.path().filename().string(), RUNS_FILE) == getpid()) {
          return entry.path();
        }
      }
      return fs::path();
    }();
    std::atomic<std::int64_t> evaluations{0};
    const std::vector<std::vector<std::size_t>> blocks =
        split ? std::vector<std::vector<std::size_t>>{{0, 1, 2, 3, 4}, {5, 6, 7, 8, 9, 10, 11}}
              : std::vector<std::vector<std::size_t>>{{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}};
    fs::path firstPart;
    for (const std::vector<std::size_t>& block : blocks) {
      PartWriter out(parts);
      for (const std::size_t position : block) {
        out.beginRun(store.runs[position].index, true);
        recordRun(store.runs[position], evaluations, out);
        out.endRun();
      }
      addPart(index, commitParts(parts, {out.seal()}).at(0));
      if (firstPart.empty()) {
        firstPart = index.sources.back().path;
      }
      assembly.advance(index);
    }
    if (split) {
      EXPECT_GT(fs::file_size(begun), header);
    } else {
      EXPECT_LE(fs::file_size(begun), header);  // the header, perhaps still buffered
    }
    const fs::path directory = streamed;
    assembleResults(index, store.runs, directory, {}, &assembly).publish();
    EXPECT_EQ(readFile(directory / RUNS_FILE) + readFile(directory / FINAL_FILE), expected);
    EXPECT_EQ(fs::equivalent(firstPart, directory / RUNS_FILE), !split);
  }
}

TEST(Parts, KeepTheRunsEndedAndDropOneBegunWhenSealed) {
  Store store(1);
  std::atomic<std::int64_t> evaluations{0};
  PartWriter out(store.parts);
  out.beginRun(store.runs[0].index);
  recordRun(store.runs[0], evaluations, out);
  out.endRun();
  // A run that failed on the way: some of its rows are written, more than a buffer's worth.
  out.beginRun(store.runs[1].index);
  for (int row = 0; row < 10000; ++row) {
    const std::string text = "2,7,40,0,75,5,3,1,0,1.0000000000,1.0000000000,1.0000000000\n";
    std::copy(text.begin(), text.end(), out.space());
    out.advance(text.size());
  }
  const CommittedPart part = commitParts(store.parts, {out.seal()}).at(0);
  ASSERT_EQ(part.contents.runs.size(), 1u);
  EXPECT_EQ(fs::file_size(part.source.path), part.source.checksum.bytes);
  // The part matches its checksum and holds the ended run alone.
  CompletedRuns alone = emptyIndex(store.runs.size());
  indexRows(alone, part.source, part.source.checksum, store.configs, store.grid.seeds);
  EXPECT_TRUE(isComplete(alone, store.runs[0].index));
  EXPECT_FALSE(isComplete(alone, store.runs[1].index));
}

TEST(Parts, AreRefusedByNameWhenTheirContentDoesNotMatchTheirChecksum) {
  Store store(2);
  const fs::path victim = store.partFiles()[1];
  std::string content = readFile(victim);
  content[content.size() - 2] = content[content.size() - 2] == '0' ? '1' : '0';
  writeFile(victim, content);
  try {
    store.reopened();
    FAIL() << "accepted";
  } catch (const LabError& error) {
    EXPECT_EQ(error.status, EXIT_FAILED);
    EXPECT_NE(std::string(error.what()).find(victim.string()), std::string::npos) << error.what();
    EXPECT_NE(std::string(error.what()).find("checksum"), std::string::npos) << error.what();
  }
}

TEST(DirectoryLock, SecondHolderIsRefusedNamingTheFirstUntilItLetsGo) {
  TempDir work;
  const fs::path lockFile = work.path() / LOCK_FILE;
  writeFile(lockFile, "999999\n");  // left by a command that was killed: taken over
  DirectoryLock lock = lockDirectory(work.path());
  EXPECT_EQ(readFile(lockFile), std::to_string(getpid()) + "\n");
  try {
    lockDirectory(work.path());
    FAIL() << "locked twice";
  } catch (const LabError& error) {
    EXPECT_EQ(error.status, EXIT_FAILED);
    EXPECT_NE(std::string(error.what()).find("process " + std::to_string(getpid())),
              std::string::npos)
        << error.what();
  }
  lock.release();
  EXPECT_FALSE(fs::exists(lockFile));
  EXPECT_NO_THROW(lockDirectory(work.path()));
}

}  // namespace
