#include "lab/core/merge.hpp"

#include <algorithm>
#include <map>
#include <optional>

#include "lab/core/atomic_file.hpp"
#include "lab/core/command_files.hpp"
#include "lab/core/directory.hpp"
#include "lab/core/error.hpp"
#include "lab/core/grid.hpp"
#include "lab/core/manifest.hpp"
#include "lab/core/store/store.hpp"

namespace sga::lab {

namespace fs = std::filesystem;

namespace {

/// True when `directory` already holds the finished merged results of the grid of `planned`.
bool alreadyMerged(const fs::path& directory, const Manifest& planned) {
  try {
    const Manifest done = readManifest(directory);
    return done.fingerprint == planned.fingerprint && done.shard == Shard{} &&
           done.format == planned.format && !done.finished.empty() &&
           (!recordModeInfo(planned.format.mode).writesRuns ||
            fs::exists(directory / runsFileName(planned.format))) &&
           fs::exists(directory / FINAL_FILE);
  } catch (const LabError&) {
    return false;
  }
}

/// Whether the entry `name` may lie beside the results in a directory an unfinished merge
/// writes: a writer's working file (the lock, unpacked rows), a Slurm study's scripts and
/// shards, and in a study (`study`) any file, such as the tables and pictures of analyses made
/// before the merge, their notes and the certificate of verify. COMMAND_FILES tells whose.
bool mayStayWhileMerging(const fs::directory_entry& entry, const std::string& name, bool study) {
  if (name.rfind(UNPACKED_FILE, 0) == 0) {
    return true;  // the unpacked rows and their temporaries
  }
  const CommandFile* file = commandFile(name);
  const FileRole role = file != nullptr ? file->role : FileRole::Analysis;
  if (file != nullptr && role == FileRole::Working) {
    return !entry.is_directory();
  }
  if (file != nullptr && role == FileRole::Study) {
    return entry.is_directory();
  }
  return study && entry.is_regular_file();
}

/// True when `directory` holds nothing but what an unfinished merge of `planned` leaves: its
/// lock, and its results with a manifest of the same merge, and what may stay beside them.
bool holdsOnlyThisMerge(const fs::path& directory, const Manifest& planned) {
  bool manifest = false;
  bool results = false;
  const bool study = fs::is_directory(directory / SHARDS_DIRECTORY);
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    if (name == MANIFEST_FILE) {
      manifest = true;
    } else if (name == RUNS_FILE || name == FINAL_FILE || name == runsFileName(planned.format)) {
      results = true;
    } else if (!mayStayWhileMerging(entry, name, study)) {
      return false;
    }
  }
  if (!manifest) {
    return !results;
  }
  try {
    const Manifest earlier = readManifest(directory);
    return earlier.fingerprint == planned.fingerprint && earlier.mergedFrom == planned.mergedFrom;
  } catch (const LabError&) {
    return false;
  }
}

}  // namespace

void refuseNamedTwice(const std::vector<std::string>& inputs) {
  std::map<fs::path, std::string> named;
  for (const std::string& input : inputs) {
    const auto [first, isNew] = named.emplace(fs::weakly_canonical(input), input);
    if (!isNew) {
      throw LabError(EXIT_INVALID,
                     "\"" + input + "\" is named twice" +
                         (first->second == input ? "" : " (also as \"" + first->second + "\")") +
                         "; name each shard directory once");
    }
  }
}

MergeResult mergeDirectories(const MergeRequest& options) {
  // Everything is checked before the output directory is made.
  refuseNamedTwice(options.inputs);
  std::vector<Manifest> manifests;
  for (const std::string& input : options.inputs) {
    requireDirectory(input);
    manifests.push_back(readManifest(input));
    const Manifest& manifest = manifests.back();
    if (!(manifest.format == manifests.front().format)) {
      throw LabError(EXIT_INVALID, "\"" + input + "\" records its runs with " +
                                       describeFormat(manifest.format) + ", \"" +
                                       options.inputs.front() + "\" with " +
                                       describeFormat(manifests.front().format) +
                                       "; only shards recorded alike merge");
    }
    const RecordFormat& format = manifest.format;
    const bool finalOnly = !recordModeInfo(format.mode).writesRuns;
    const fs::path rows = fs::path(input) / (finalOnly ? FINAL_FILE : runsFileName(format));
    if (manifest.finished.empty() || !fs::exists(rows)) {
      throw LabError(EXIT_INVALID, "\"" + input +
                                       "\" is not complete; finish it first with its run command "
                                       "and --resume");
    }
    if (!(finalOnly ? manifest.finalFile : manifest.runsFile)) {
      throw LabError(EXIT_INVALID, "\"" + rows.string() +
                                       "\" has no checksum in the manifest; it was not written by "
                                       "this version of sga-lab");
    }
  }
  if (options.out.empty()) {
    throw LabError(EXIT_INVALID, "--out: the directory name is empty");
  }
  std::error_code error;
  if (fs::exists(options.out, error) && !fs::is_directory(options.out, error)) {
    throw LabError(EXIT_FAILED, "\"" + options.out + "\" is not a directory");
  }

  // Directories of different grids give the union of their grids, runs found by their values.
  Grid united = manifests.front().grid;
  for (const Manifest& manifest : manifests) {
    united = uniteGrids(united, manifest.grid);
  }
  if (gridRunCount(united) > MAX_GRID_RUNS) {
    throw LabError(EXIT_INVALID, "the union of the directories' grids has more than " +
                                     std::to_string(MAX_GRID_RUNS) + " runs");
  }
  Manifest merged = manifests.front();
  const bool differentGrids = !(united == merged.grid) ||
                              std::any_of(manifests.begin(), manifests.end(),
                                          [&](const Manifest& m) { return !(m.grid == united); });
  merged.grid = united;
  merged.fingerprint = gridFingerprint(configurations(united), united.seeds);
  for (std::size_t i = 0; i < manifests.size(); ++i) {
    std::vector<EarlierGrid> earlier = manifests[i].history;
    if (manifests[i].fingerprint != merged.fingerprint) {
      const Manifest& input = manifests[i];
      earlier.push_back({input.grid, input.runs, utcNow(),
                         input.runCommand.empty() ? input.command : input.runCommand});
    }
    for (const EarlierGrid& grid : earlier) {
      if (std::none_of(merged.history.begin(), merged.history.end(),
                       [&grid](const EarlierGrid& known) { return known.grid == grid.grid; })) {
        merged.history.push_back(grid);
      }
    }
  }
  merged.command = processCommandLine();
  merged.started = utcNow();
  merged.shard = Shard{};
  merged.sessions = 1;
  merged.mergedFrom = options.inputs;
  const RecordFormat format = merged.format;
  const bool finalOnly = !recordModeInfo(format.mode).writesRuns;
  // The command that made the runs, also through a merge of merges.
  const Manifest& first = manifests.front();
  merged.runCommand = first.runCommand.empty() ? first.command : first.runCommand;
  const std::vector<Configuration> configs = configurations(merged.grid);
  CompletedRuns completed = emptyIndex(configs.size() * merged.grid.seeds.size());
  // Compressed rows are unpacked next to the inputs' manifests' directory of the output: the
  // output directory is made and locked first.
  std::optional<DirectoryLock> earlyLock;
  std::vector<fs::path> unpacked;
  struct Cleanup {
    std::vector<fs::path>& files;
    ~Cleanup() {
      for (const fs::path& file : files) {
        std::error_code ignored;
        fs::remove(file, ignored);
      }
    }
  } cleanup{unpacked};
  if (format.compress) {
    fs::create_directories(options.out, error);
    if (error) {
      throw LabError(EXIT_FAILED, "cannot create \"" + options.out + "\": " + error.message());
    }
    earlyLock.emplace(lockDirectory(options.out, options.waitSeconds));
  }
  for (std::size_t i = 0; i < options.inputs.size(); ++i) {
    const fs::path input = options.inputs[i];
    Source source{input / (finalOnly ? FINAL_FILE : RUNS_FILE), {}, -1, 0, false};
    Checksum expected = finalOnly ? *manifests[i].finalFile : *manifests[i].runsFile;
    if (!finalOnly && format.compress) {
      // A name of this merge's own, so that nothing there is replaced or removed.
      unpacked.push_back(temporaryPath(fs::path(options.out) / UNPACKED_FILE));
      expected = unpackRuns(input / runsFileName(format), expected, unpacked.back());
      source.path = unpacked.back();
    }
    if (manifests[i].fingerprint == merged.fingerprint) {
      indexRows(completed, source, expected, configs, merged.grid.seeds, format);
    } else {
      indexRowsOfGrid(completed, source, expected, manifests[i].grid,
                      runPlaces(manifests[i].grid, merged.grid), format);
    }
  }
  const std::vector<PlannedRun> runs = plannedRuns(configs, merged.grid.seeds, merged.shard);
  std::size_t missing = 0;
  const PlannedRun* firstMissing = nullptr;
  for (const PlannedRun& run : runs) {
    if (!isComplete(completed, run.index)) {
      firstMissing = firstMissing == nullptr ? &run : firstMissing;
      ++missing;
    }
  }
  if (firstMissing != nullptr) {
    throw LabError(EXIT_INVALID,
                   std::to_string(missing) + " of " + std::to_string(runs.size()) +
                       " runs are in none of the directories (the first: "
                       "configuration " +
                       std::to_string(firstMissing->config) + ", seed " +
                       std::to_string(firstMissing->parameters.Seed) + ")" +
                       (!differentGrids ? "; is a shard missing?"
                                        : " of the union of their grids; grow one of them with "
                                          "sga-lab run --extend to hold the runs the others "
                                          "lack"));
  }
  merged.runs = runs.size();

  // From here on --out is written, by this command alone. What a merge killed on the way
  // left there is taken up again.
  const fs::path directory = options.out;
  fs::create_directories(directory, error);
  if (error) {
    throw LabError(EXIT_FAILED, "cannot create \"" + options.out + "\": " + error.message());
  }
  std::optional<DirectoryLock> lock = std::move(earlyLock);
  if (!lock) {
    lock.emplace(lockDirectory(directory, options.waitSeconds));
  }
  removeLeftovers(directory, leftoverBases());
  if (alreadyMerged(directory, merged)) {
    MergeResult result;
    result.alreadyMerged = true;
    return result;
  }
  if (!holdsOnlyThisMerge(directory, merged)) {
    throw LabError(EXIT_INVALID, "\"" + options.out + "\" already exists; choose a new directory");
  }
  AssembledResults results = assembleResults(completed, runs, directory, format);
  merged.finished = utcNow();
  merged.runsFile = results.runs;
  merged.finalFile = results.final;
  writeFileAtomically(directory / MANIFEST_FILE, manifestJson(merged));
  results.publish();
  MergeResult result;
  result.runs = runs.size();
  if (!finalOnly) {
    result.written.push_back(directory / runsFileName(format));
  }
  result.written.push_back(directory / FINAL_FILE);
  result.written.push_back(directory / MANIFEST_FILE);
  return result;
}

}  // namespace sga::lab
