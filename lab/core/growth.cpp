#include "lab/core/growth.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <set>
#include <system_error>
#include <utility>

#include "lab/core/atomic_file.hpp"
#include "lab/core/command_files.hpp"
#include "lab/core/directory.hpp"
#include "lab/core/error.hpp"
#include "lab/core/record.hpp"

namespace sga::lab {

namespace fs = std::filesystem;

namespace {

/// The directory the kept part waits in until the manifest of the grown grid is written:
/// named for that grid, so that the manifest says whether it is to be taken or dropped.
constexpr const char* GROWN_PREFIX = "grown-";

// A path that does not exist is no error to fs::remove_all, so callers may clear places that were
// never filled.
void removeAll(const fs::path& path) {
  std::error_code error;
  fs::remove_all(path, error);
  if (error) {
    throw LabError(EXIT_FAILED, systemFailure("remove", path, error.value()));
  }
}

/// Removes the lab's own file `path`, when it is there; a directory of that name is not.
void removeFile(const fs::path& path) {
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    throw LabError(EXIT_FAILED, systemFailure("remove", path, errno));
  }
}

/// Removes DIR/parts: its part files, then the directory unless something else is in it.
void removeParts(const fs::path& directory) {
  PartFiles parts;
  parts.directory = directory / PARTS_DIRECTORY;
  if (fs::is_directory(parts.directory)) {
    removePartFiles(parts, 1);
  }
}

/// True for GROWN_PREFIX and a fingerprint: a staging directory of growResults.
bool isGrownName(const std::string& name) {
  return name.rfind(GROWN_PREFIX, 0) == 0 && name.size() > std::string_view(GROWN_PREFIX).size() &&
         name.find_first_not_of("0123456789abcdef", std::string_view(GROWN_PREFIX).size()) ==
             std::string::npos;
}

// Creates missing parents too and accepts a directory that is already there, so one call for
// staging / PARTS_DIRECTORY makes both levels.
void createDirectory(const fs::path& path) {
  std::error_code error;
  fs::create_directories(path, error);
  if (error) {
    throw LabError(EXIT_FAILED, systemFailure("create", path, error.value()));
  }
}

// A directory cannot be renamed over one that still has entries, so callers remove the target
// first.
void renameInto(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::rename(from, to, error);
  if (error) {
    throw LabError(EXIT_FAILED, systemFailure("rename into place", to, error.value()));
  }
}

/// The complete runs of a directory, indexed in its own grid, and where each run of `grown`
/// is among them. Every source is rekeyed: configuration ids change as the grid grows.
struct KeptRuns {
  static constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();

  CompletedRuns completed;
  std::vector<std::size_t> fromPlace;  ///< by run of `grown`: its complete run here, or NONE
  std::size_t count = 0;               ///< complete runs
  fs::path unpacked;                   ///< to remove once the runs are copied

  /// The kept runs among `wanted` (runs of `grown`) in their order, as writeKeptPart takes
  /// them: the index here, the configuration id in `grown`.
  std::vector<PlannedRun> among(const std::vector<PlannedRun>& wanted) const {
    // Configuration ids shift when a level is added in the middle. With PopSize 100,200 and Pmut
    // 5, PopSize 200 is configuration 2; once Pmut is 5,10 it is configuration 3. The result
    // therefore pairs the old index, which finds the row, with the new id. Seed position and
    // parameters stay at their defaults.
    std::vector<PlannedRun> runs;
    for (const PlannedRun& run : wanted) {
      if (fromPlace[run.index] != NONE) {
        PlannedRun kept;
        kept.index = fromPlace[run.index];
        kept.config = run.config;
        runs.push_back(kept);
      }
    }
    return runs;
  }
};

// Builds the index in the numbering of the stored grid, because the files on disk are keyed that
// way, and only then translates it to the grown one. The caller has to remove `unpacked` when it
// is done copying.
KeptRuns keptRuns(const fs::path& directory, const Manifest& stored, const Grid& grown) {
  KeptRuns kept;
  const std::vector<Configuration> configs = configurations(stored.grid);
  kept.completed = emptyIndex(configs.size() * stored.grid.seeds.size());
  kept.unpacked = directory / UNPACKED_FILE;
  indexAssembledRows(directory, stored, configs, kept.completed, kept.unpacked);
  PartFiles parts;
  parts.format = stored.format;
  parts.header = csvHeader(stored.format);
  openPartFiles(parts, directory, kept.completed, configs, stored.grid.seeds);
  // Done after both the assembled rows and the part files are indexed, so that sources from either
  // are marked.
  for (Source& source : kept.completed.sources) {
    source.rekeyed = true;
  }
  std::vector<std::size_t> places;
  // A mismatch between the grids is a matter of the request, not of the disk, hence EXIT_INVALID
  // and a message naming the directory.
  try {
    places = runPlaces(stored.grid, grown);
  } catch (const std::invalid_argument& error) {
    throw LabError(EXIT_INVALID,
                   "\"" + directory.string() + "\" cannot grow into that grid: " + error.what());
  }
  // Inverts `places`. With two configurations and seeds 1,2 growing to seeds 1,2,3, the old runs
  // 0,1,2,3 land at 0,1,3,4; if all are complete, fromPlace becomes 0,1,NONE,2,3,NONE. Runs that
  // are new or were incomplete keep NONE and so remain to be run.
  kept.fromPlace.assign(gridRunCount(grown), KeptRuns::NONE);
  for (std::size_t index = 0; index < places.size(); ++index) {
    if (isComplete(kept.completed, index)) {
      kept.fromPlace[places[index]] = index;
      ++kept.count;
    }
  }
  return kept;
}

/// The manifest of `stored` grown into `grown`, unfinished, with `shard`.
Manifest grownManifest(const Manifest& stored, const Grid& grown, Shard shard,
                       std::size_t keptCount, const std::vector<std::string>& command) {
  // Starts from a copy so that the recording format, start time, session count and earlier history
  // carry over; what describes the old grid or its files is replaced or cleared below.
  Manifest manifest = stored;
  manifest.command = command;
  manifest.grid = grown;
  const std::vector<Configuration> configs = configurations(grown);
  // Must follow the grid: readManifest rejects a manifest whose fingerprint does not match its
  // lists.
  manifest.fingerprint = gridFingerprint(configs, grown.seeds);
  manifest.shard = shard;
  // Counts the runs of this shard alone, not of the whole grown grid.
  manifest.runs = plannedRuns(configs, grown.seeds, shard).size();
  manifest.finished.clear();
  manifest.runsFile.reset();
  manifest.finalFile.reset();
  manifest.mergedFrom.clear();
  manifest.runCommand.clear();
  // Reads from `stored`, since the command and run command in `manifest` have been overwritten by
  // now. A stored run command takes precedence over the plain command.
  manifest.history.push_back({stored.grid, keptCount, utcNow(),
                              stored.runCommand.empty() ? stored.command : stored.runCommand});
  return manifest;
}

/// Removes the assembled files and parts of a directory whose runs live elsewhere now.
void removeResults(const fs::path& directory) {
  for (const char* name : {RUNS_FILE, "runs.csv.gz", FINAL_FILE, UNPACKED_FILE}) {
    removeFile(directory / name);
  }
  removeParts(directory);
}

}  // namespace

void indexAssembledRows(const fs::path& directory, const Manifest& manifest,
                        const std::vector<Configuration>& configs, CompletedRuns& completed,
                        const fs::path& unpacked) {
  const RecordFormat& format = manifest.format;
  const bool finalOnly = !recordModeInfo(format.mode).writesRuns;
  const fs::path rows = directory / (finalOnly ? FINAL_FILE : runsFileName(format));
  if (!fs::exists(rows)) {
    return;
  }
  const std::optional<Checksum>& expected = finalOnly ? manifest.finalFile : manifest.runsFile;
  if (!expected) {
    throw LabError(EXIT_FAILED, "\"" + rows.string() +
                                    "\" has no checksum in the manifest; it was not written by "
                                    "this version of sga-lab");
  }
  if (format.compress && !finalOnly) {
    const Checksum plain = unpackRuns(rows, *expected, unpacked);
    indexRows(completed, Source{unpacked, {}, -1, 0, false}, plain, configs, manifest.grid.seeds,
              format);
  } else {
    indexRows(completed, Source{rows, {}, -1, 0, false}, *expected, configs, manifest.grid.seeds,
              format);
  }
}

fs::path grownPartsDirectory(const fs::path& directory, const std::string& fingerprint) {
  return directory / (GROWN_PREFIX + fingerprint);
}

void finishGrowth(const fs::path& directory) {
  std::string fingerprint;
  if (fs::exists(directory / MANIFEST_FILE)) {
    fingerprint = readManifest(directory).fingerprint;
  }
  std::vector<fs::path> staged;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    if (entry.is_directory() && isGrownName(entry.path().filename().string())) {
      staged.push_back(entry.path());
    }
  }
  for (const fs::path& path : staged) {
    if (path == grownPartsDirectory(directory, fingerprint)) {
      removeResults(directory);
      renameInto(path / PARTS_DIRECTORY, directory / PARTS_DIRECTORY);
    } else {
      removeParts(path);  // staged for a grid the manifest does not name: dropped
    }
    if (rmdir(path.c_str()) != 0 && errno != ENOENT) {
      throw LabError(EXIT_FAILED, systemFailure("remove", path, errno));
    }
  }
  if (!staged.empty()) {
    syncDirectory(directory);
  }
}

Manifest growResults(const fs::path& directory, const Manifest& stored, const Grid& grown,
                     const std::vector<std::string>& command) {
  finishGrowth(directory);
  Manifest manifest;
  {
    KeptRuns kept = keptRuns(directory, stored, grown);
    manifest = grownManifest(stored, grown, Shard{}, kept.count, command);
    const std::vector<PlannedRun> all =
        plannedRuns(configurations(grown), grown.seeds, manifest.shard);
    const fs::path staging = grownPartsDirectory(directory, manifest.fingerprint);
    createDirectory(staging / PARTS_DIRECTORY);
    writeKeptPart(kept.completed, kept.among(all), staging / PARTS_DIRECTORY, 1,
                  csvHeader(stored.format));
    syncDirectory(directory);
    removeFile(kept.unpacked);
  }
  // The new manifest takes the staged part; from here on the directory has grown.
  writeFileAtomically(directory / MANIFEST_FILE, manifestJson(manifest));
  finishGrowth(directory);
  return manifest;
}

void removeShards(const fs::path& shards) {
  // What a shard directory holds of its own: its certificate goes with the runs it certifies.
  const std::set<FileRole> shardRoles = {FileRole::Results, FileRole::Working,
                                         FileRole::Certificate};
  std::vector<fs::path> removed;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(shards, error)) {
    const std::string name = entry.path().filename().string();
    const long owner = temporaryOwner(name, name.substr(0, name.find('.')));
    bool ours = owner != 0 && !processAlive(owner);
    if (!ours && entry.is_directory() && !name.empty() &&
        name.find_first_not_of("0123456789") == std::string::npos) {
      ours = true;
      for (const fs::directory_entry& file : fs::directory_iterator(entry.path())) {
        const CommandFile* own = commandFile(file.path().filename().string());
        ours = ours && own != nullptr && shardRoles.count(own->role) != 0;
      }
    }
    if (!ours) {
      throw LabError(EXIT_INVALID, "\"" + entry.path().string() +
                                       "\" is not a shard of this study; move it out of \"" +
                                       shards.string() + "\" first");
    }
    removed.push_back(entry.path());
  }
  for (const fs::path& path : removed) {
    const std::string name = path.filename().string();
    if (temporaryOwner(name, name.substr(0, name.find('.'))) != 0) {
      removeAll(path);  // a temporary shard of an ended process
      continue;
    }
    removeParts(path);
    for (const CommandFile& own : COMMAND_FILES) {
      const fs::path file = path / own.name;
      if (shardRoles.count(own.role) != 0 && own.name != PARTS_DIRECTORY &&
          unlink(file.c_str()) != 0 && errno != ENOENT) {
        throw LabError(EXIT_FAILED, systemFailure("remove", file, errno));
      }
    }
    if (rmdir(path.c_str()) != 0) {
      throw LabError(EXIT_FAILED, systemFailure("remove", path, errno));
    }
  }
  if (rmdir(shards.c_str()) != 0 && errno != ENOENT) {
    throw LabError(EXIT_FAILED, systemFailure("remove", shards, errno));
  }
}

Manifest growIntoShards(const fs::path& directory, const Manifest& stored, const Grid& grown,
                        const std::vector<fs::path>& shards,
                        const std::vector<std::string>& mergedFrom,
                        const std::vector<std::string>& command) {
  KeptRuns kept = keptRuns(directory, stored, grown);
  const std::vector<Configuration> configs = configurations(grown);
  const int count = static_cast<int>(shards.size());
  for (int index = 1; index <= count; ++index) {
    const fs::path& shard = shards[static_cast<std::size_t>(index - 1)];
    const fs::path staging = createTemporaryDirectory(shard);
    createDirectory(staging / PARTS_DIRECTORY);
    Manifest manifest = grownManifest(stored, grown, Shard{index, count}, kept.count, command);
    manifest.sessions = 0;  // none has run in it yet
    const std::vector<PlannedRun> slice = plannedRuns(configs, grown.seeds, manifest.shard);
    writeKeptPart(kept.completed, kept.among(slice), staging / PARTS_DIRECTORY, 1,
                  csvHeader(stored.format));
    writeFileAtomically(staging / MANIFEST_FILE, manifestJson(manifest));
    // DIR/shards was emptied of the merged shards before: K is new, or a shard an earlier
    // growth cut short made, which this one replaces (an empty directory is replaced by rename).
    if (fs::exists(shard / MANIFEST_FILE)) {
      removeParts(shard);
      removeFile(shard / MANIFEST_FILE);
    }
    renameInto(staging, shard);
    syncDirectory(shard.parent_path());
  }
  removeFile(kept.unpacked);
  Manifest manifest = grownManifest(stored, grown, Shard{}, kept.count, command);
  manifest.mergedFrom = mergedFrom;
  writeFileAtomically(directory / MANIFEST_FILE, manifestJson(manifest));
  removeResults(directory);
  syncDirectory(directory);
  return manifest;
}

}  // namespace sga::lab
