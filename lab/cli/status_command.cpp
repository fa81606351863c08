// sga-lab status: how far a run directory, or a study of shard directories, has come, and the
// command that finishes it.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>

#include "lab/cli/commands.hpp"
#include "lab/cli/run_options.hpp"
#include "lab/core/atomic_file.hpp"
#include "lab/core/grid.hpp"
#include "lab/core/growth.hpp"
#include "lab/core/manifest.hpp"
#include "lab/core/store/store.hpp"
#include "lab/slurm/slurm.hpp"
#include "lab/tune/study.hpp"

namespace sga::lab {

namespace fs = std::filesystem;

namespace {

/// One shard of a study, as its directory shows it.
struct ShardState {
  Shard shard;
  fs::path directory;
  std::optional<Manifest> manifest;  ///< none: the shard has no directory yet
  // Both numbers cover this shard alone, not the whole grid. For a shard without a manifest, done
  // stays 0 and total is worked out from the grid of a shard that has one.
  std::size_t done = 0;
  std::size_t total = 0;
  // Having all rows is not enough: the manifest must also carry its finished mark. A directory
  // with 40 of 40 runs done but no mark is still partial, and is given a command to finish it.
  bool complete() const { return manifest && done == total && !manifest->finished.empty(); }
};

// Needs state.directory and state.manifest set, and fills in shard, total and done. It is kept
// apart from inspect so that its errors can be caught there with the manifest at hand.
void countDone(ShardState& state);

/// Reads the state of the run directory `directory` without changing anything in it; a
/// damaged file is named with what to do about it.
ShardState inspect(const fs::path& directory) {
  ShardState state;
  state.directory = directory;
  try {
    state.manifest = readManifest(directory);
  } catch (const LabError& error) {
    // A manifest that is absent passes its error on as it is. The advice to restore a copy is
    // added only when the file exists but could not be read.
    if (!fs::exists(directory / MANIFEST_FILE)) {
      throw;
    }
    // The status of the first error is kept, so the longer message does not change the exit
    // status.
    throw LabError(error.status, std::string(error.what()) +
                                     "; restore it from a copy: without it the runs there "
                                     "cannot be told apart");
  }
  const Manifest& manifest = *state.manifest;
  // This is a second try block because its advice needs the manifest, which holds the command and
  // the shard to resume. Damage to the manifest itself is dealt with above, where no such command
  // can be built.
  try {
    countDone(state);
  } catch (const LabError& error) {
    throw LabError(error.status,
                   std::string(error.what()) + "; move that file out of \"" + directory.string() +
                       "\" (the runs it holds are then run again) and finish with: " +
                       resumeCommand(manifest.command, directory.string(), manifest.shard));
  }
  return state;
}

/// Counts the finished runs of the directory `state` names, whose manifest is read.
void countDone(ShardState& state) {
  const fs::path& directory = state.directory;
  const Manifest& manifest = *state.manifest;
  state.shard = manifest.shard;
  // The configurations are those of the whole grid, even for one shard, because the index of
  // finished runs below is laid out over the whole grid.
  const std::vector<Configuration> configs = configurations(manifest.grid);
  const std::vector<PlannedRun> runs = plannedRuns(configs, manifest.grid.seeds, manifest.shard);
  state.total = runs.size();
  // One slot for each configuration and seed of the grid, whatever the shard: 10 configurations
  // with 5 seeds make 50 slots. A run's index is its place in the whole grid, so an index sized to
  // the shard's own runs would be too small.
  CompletedRuns completed = emptyIndex(configs.size() * manifest.grid.seeds.size());
  if (const fs::path grown = grownPartsDirectory(directory, manifest.fingerprint);
      fs::is_directory(grown)) {
    // Caught growing: its runs are those kept for the grown grid, the rest of its earlier one.
    indexPartFiles(grown, completed, configs, manifest.grid.seeds, manifest.format);
  } else {
    // The assembled rows (runs.csv, runs.csv.gz unpacked outside DIR, or final.csv alone).
    const fs::path unpacked = temporaryPath(fs::temp_directory_path() / UNPACKED_FILE);
    // A destructor does the removal so that the copy also goes when one of the two index calls
    // below throws. It uses the error_code form of remove because an exception thrown during
    // unwinding would end the program. When nothing was unpacked, there is no file and remove does
    // nothing.
    struct Removal {
      const fs::path& path;
      ~Removal() {
        std::error_code ignored;
        fs::remove(path, ignored);  // this command's own unpacked copy
      }
    } removal{unpacked};
    // Assembled rows and part files are entered in the same index, so both kinds of result count
    // towards the shard.
    indexAssembledRows(directory, manifest, configs, completed, unpacked);
    indexPartFiles(directory, completed, configs, manifest.grid.seeds, manifest.format);
  }
  // Counting goes over the planned runs and not over the rows found. A run present in several
  // files therefore adds one, rows of other shards add nothing, and done cannot exceed total.
  for (const PlannedRun& run : runs) {
    state.done += isComplete(completed, run.index) ? 1 : 0;
  }
}

/// The shard count of the array `sga-lab slurm` wrote, from its #SBATCH --array line.
int arrayShardCount(const fs::path& script) {
  // A script that cannot be opened yields no lines, so the loop is skipped and the error at the
  // end is thrown.
  std::ifstream in(script);
  const std::string prefix = "#SBATCH --array=1-";
  for (std::string line; std::getline(in, line);) {
    // Searching backwards from position 0 can match only at the start of the line, which makes
    // this a test for the prefix.
    if (line.rfind(prefix, 0) == 0) {
      try {
        // stoi stops at the first character that is not a digit, so a line ending in "1-8%4" still
        // gives 8. With no digits, or a number too large for int, it throws, and the break leads
        // to the same error as a script without the line.
        return std::stoi(line.substr(prefix.size()));
      } catch (const std::exception&) {
        break;
      }
    }
  }
  throw LabError(EXIT_INVALID,
                 "\"" + script.string() + "\" is not an array script of sga-lab slurm");
}

/// Task ids as Slurm's --array takes them: consecutive ones as ranges, "2,5-7".
std::string taskList(const std::vector<int>& tasks) {
  // The ids must be in ascending order, which holds for the callers since they collect shards from
  // 1 upwards. For {2,5,6,7}, the first pass writes "2" with i = j = 0; the second starts at i =
  // 1, moves j to 3 and adds ",5-7". An empty list gives an empty string.
  std::string list;
  for (std::size_t i = 0; i < tasks.size();) {
    std::size_t j = i;
    // Moves j to the last id of the unbroken run that starts at i; j stays at i when the next id
    // is not its direct successor.
    while (j + 1 < tasks.size() && tasks[j + 1] == tasks[j] + 1) {
      ++j;
    }
    list += (list.empty() ? "" : ",") + std::to_string(tasks[i]);
    if (j > i) {
      list += "-" + std::to_string(tasks[j]);
    }
    i = j + 1;
  }
  return list;
}

/// The command that finishes the study of `sga-lab slurm` in `directory`: the array of the
/// tasks `unfinished` and the merge after it, or the merge alone.
std::string slurmFinish(const fs::path& directory, const std::vector<int>& unfinished) {
  // Both paths are quoted because the result is meant to be pasted into a shell, where a space in
  // the directory name would split them.
  const std::string array = shellQuoted((directory / SLURM_DIRECTORY / ARRAY_SCRIPT).string());
  const std::string merge = shellQuoted((directory / SLURM_DIRECTORY / MERGE_SCRIPT).string());
  // With tasks 2, 5, 6 and 7 outstanding, the array is submitted with --array=2,5-7. The
  // --parsable option makes sbatch print the bare job id, which the shell keeps in $array, and
  // afterok holds the merge back until those tasks have all succeeded. With nothing outstanding,
  // only the merge is submitted.
  return unfinished.empty() ? "sbatch " + merge
                            : "array=$(sbatch --parsable --array=" + taskList(unfinished) + ' ' +
                                  array + ") && sbatch --dependency=afterok:$array " + merge;
}

/// The shard directories of a study: DIR/shards/K of a Slurm layout, or else the
/// subdirectories of DIR that hold a manifest.
std::vector<ShardState> studyShards(const fs::path& directory, bool slurmLayout) {
  // Keyed by shard number, so that duplicates show up on insertion and gaps can be found by
  // counting from 1 to count.
  std::map<int, ShardState> found;
  int count = 0;
  if (slurmLayout) {
    count = arrayShardCount(directory / SLURM_DIRECTORY / ARRAY_SCRIPT);
    for (int k = 1; k <= count; ++k) {
      const fs::path shard = directory / SHARDS_DIRECTORY / std::to_string(k);
      // A shard without a manifest is left out here and becomes a missing entry in the last loop.
      if (fs::exists(shard / MANIFEST_FILE)) {
        found[k] = inspect(shard);
      }
    }
  } else {
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
      if (entry.is_directory() && fs::exists(entry.path() / MANIFEST_FILE)) {
        ShardState state = inspect(entry.path());
        // Directories come in no particular order, so count ends up as that of the last one
        // visited. That is enough, because the check below rejects the study if any other shard
        // disagrees with it.
        count = state.shard.count;
        // emplace leaves an entry that is already there untouched, so found still names the
        // earlier directory and the message can show both.
        if (!found.emplace(state.shard.index, state).second) {
          throw LabError(EXIT_INVALID, "\"" + entry.path().string() + "\" and \"" +
                                           found[state.shard.index].directory.string() +
                                           "\" both hold shard " +
                                           std::to_string(state.shard.index));
        }
      }
    }
    // Only this layout needs the check. A Slurm study in which no task has started is valid, and
    // goes on with every shard missing.
    if (found.empty()) {
      throw LabError(EXIT_INVALID, "\"" + directory.string() +
                                       "\" holds no results of sga-lab: neither a manifest.json "
                                       "nor shard directories");
    }
  }
  // Every shard must belong to the same grid and the same count.
  const ShardState* first = found.empty() ? nullptr : &found.begin()->second;
  for (const auto& [k, state] : found) {
    // The last test matters in the Slurm layout, where k comes from the directory name: it catches
    // shards/3 holding the manifest of shard 2. In the other layout k was taken from the manifest
    // itself.
    if (state.manifest->fingerprint != first->manifest->fingerprint || state.shard.count != count ||
        state.shard.index != k) {
      throw LabError(
          EXIT_INVALID,
          "\"" + state.directory.string() + "\" holds shard " + std::to_string(state.shard.index) +
              "/" + std::to_string(state.shard.count) + " of " +
              (state.manifest->fingerprint == first->manifest->fingerprint ? "the same grid"
                                                                           : "another grid") +
              ", not one of the " + std::to_string(count) + " shards of this study");
    }
  }
  std::vector<ShardState> shards;
  // The result has exactly one entry for each number from 1 to count, in order, whether or not the
  // shard has started.
  for (int k = 1; k <= count; ++k) {
    if (const auto state = found.find(k); state != found.end()) {
      shards.push_back(state->second);
      continue;
    }
    ShardState missing;
    missing.shard = Shard{k, count};
    // Outside the Slurm layout the directory names follow no rule, so the place of a missing shard
    // is unknown. The path stays empty, which the text report leaves out and the JSON report shows
    // as null.
    missing.directory = slurmLayout ? directory / SHARDS_DIRECTORY / std::to_string(k) : fs::path{};
    // A missing shard has no manifest to plan from, but a started one has the same grid, so its
    // runs can still be counted in the study's total. If none has started, the total stays 0.
    if (first != nullptr) {
      missing.total = plannedRuns(configurations(first->manifest->grid),
                                  first->manifest->grid.seeds, missing.shard)
                          .size();
    }
    shards.push_back(missing);
  }
  return shards;
}

void printShard(const ShardState& state) {
  const char* condition = !state.manifest ? "missing" : state.complete() ? "complete" : "partial";
  std::cout << "shard " << state.shard.index << "/" << state.shard.count << ": " << state.done
            << " of " << state.total << " runs done, " << condition;
  if (!state.directory.empty()) {
    std::cout << " (" << state.directory.string() << ")";
  }
  std::cout << '\n';
}

/// The run directories in `directory`, sorted, when they hold more than one grid (a folder of
/// studies, not the shards of one); none otherwise.
std::vector<fs::path> severalStudies(const fs::path& directory) {
  // Distinct fingerprints are what count, not directories. Four shards of one grid give a set of
  // one and an empty result, while two shards of one grid and a run of another give all three
  // directories.
  std::set<std::string> grids;
  std::vector<fs::path> studies;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    if (entry.is_directory() && fs::exists(entry.path() / MANIFEST_FILE)) {
      studies.push_back(entry.path());
      grids.insert(readManifest(entry.path()).fingerprint);
    }
  }
  if (grids.size() < 2) {
    return {};
  }
  // The iterator's order is unspecified; sorting keeps the report the same from one call to the
  // next.
  std::sort(studies.begin(), studies.end());
  return studies;
}

/// Reports on `directory`; true when nothing is left to do.
bool reportStatus(const fs::path& directory) {
  if (!fs::is_directory(directory)) {
    throw LabError(EXIT_FAILED, "\"" + directory.string() + "\" is not a directory");
  }
  const bool slurmLayout = fs::exists(directory / SLURM_DIRECTORY / ARRAY_SCRIPT);
  // The directory's own results are looked at first, so a merged Slurm study is reported as done
  // without reading its shards. If they are incomplete in a Slurm layout, control falls through to
  // the shards, as the work is finished by the array and not by one resume command.
  if (fs::exists(directory / MANIFEST_FILE)) {
    const ShardState state = inspect(directory);
    if (state.complete()) {
      std::cout << directory.string() << ": all " << state.total << " runs done"
                << (state.manifest->mergedFrom.empty() ? "" : " (merged)") << '\n';
      return true;
    }
    if (!slurmLayout) {
      printShard(state);
      std::cout << "finish with: "
                << resumeCommand(state.manifest->command, state.directory.string(), state.shard)
                << '\n';
      return false;
    }
  }

  if (!slurmLayout) {
    // A folder of several studies (run directories of different grids): each on its own.
    if (std::vector<fs::path> studies = severalStudies(directory); !studies.empty()) {
      bool all = true;
      for (const fs::path& study : studies) {
        std::cout << "study " << study.string() << ":\n";
        // The call stands before all on purpose. The other way round, && would skip the remaining
        // studies after the first unfinished one, and they would not be printed.
        all = reportStatus(study) && all;
      }
      return all;
    }
  }
  const std::vector<ShardState> shards = studyShards(directory, slurmLayout);
  const bool started = std::any_of(shards.begin(), shards.end(),
                                   [](const ShardState& state) { return state.manifest; });
  if (!started) {
    // Nothing to count yet: one line, not one per shard.
    std::cout << "no shard has started yet: " << shards.size() << " missing\n";
  }
  // Missing shards add their planned runs to total, so the sum shows the whole study and not just
  // the part that has started.
  std::size_t done = 0;
  std::size_t total = 0;
  std::vector<int> unfinished;
  int complete = 0;
  int partial = 0;
  for (const ShardState& state : shards) {
    if (started) {
      printShard(state);
    }
    done += state.done;
    total += state.total;
    if (state.complete()) {
      ++complete;
    } else {
      partial += state.manifest ? 1 : 0;
      // Holds partial and missing shards alike, hence the subtraction below: with 5 shards, 2
      // complete and 1 partial, unfinished has 3 entries and 2 are missing.
      unfinished.push_back(state.shard.index);
    }
  }
  if (started) {
    std::cout << done << " of " << total << " runs done; shards: " << complete << " complete, "
              << partial << " partial, " << unfinished.size() - static_cast<std::size_t>(partial)
              << " missing\n";
  }
  // False even when every shard is complete, since the merge is still to be run; the command
  // printed is then the merge alone.
  if (slurmLayout) {
    std::cout << "finish with: " << slurmFinish(directory, unfinished) << '\n';
    return false;
  }
  // Without a Slurm array each shard has its own command. One with no directory has no recorded
  // command, so the user is told only which --shard value to use.
  for (const ShardState& state : shards) {
    if (state.manifest && !state.complete()) {
      std::cout << "finish shard " << state.shard.index << " with: "
                << resumeCommand(state.manifest->command, state.directory.string(), state.shard)
                << '\n';
    } else if (!state.manifest) {
      std::cout << "shard " << state.shard.index << "/" << state.shard.count
                << " has no directory: run it as the others, with --shard " << state.shard.index
                << "/" << state.shard.count << '\n';
    }
  }
  if (unfinished.empty()) {
    std::cout << "all runs done; merge the shards with sga-lab merge\n";
    return true;
  }
  return false;
}

nlohmann::json shardJson(const ShardState& state) {
  return {{"index", state.shard.index},
          {"count", state.shard.count},
          {"runs_done", state.done},
          {"runs_total", state.total},
          {"state", !state.manifest    ? "missing"
                    : state.complete() ? "complete"
                                       : "partial"},
          {"directory",
           state.directory.empty() ? nlohmann::json() : nlohmann::json(state.directory.string())}};
}

/// Reports on `directory` as one JSON object (keys in the man page); true when nothing is left
/// to do.
bool reportJson(const fs::path& directory) {
  if (!fs::is_directory(directory)) {
    throw LabError(EXIT_FAILED, "\"" + directory.string() + "\" is not a directory");
  }
  const bool slurmLayout = fs::exists(directory / SLURM_DIRECTORY / ARRAY_SCRIPT);
  // One JSON object describes one study, so a folder of several is refused here, where the text
  // report goes through them one by one.
  if (const std::vector<fs::path> studies = severalStudies(directory);
      !slurmLayout && !fs::exists(directory / MANIFEST_FILE) && !studies.empty()) {
    throw LabError(EXIT_INVALID, "\"" + directory.string() + "\" holds " +
                                     std::to_string(studies.size()) +
                                     " studies of different grids; ask for each, such as \"" +
                                     studies.front().string() + "\"");
  }
  nlohmann::json report = {{"directory", directory.string()}, {"merged", false}};
  std::vector<ShardState> shards;
  std::vector<std::string> finish;
  if (fs::exists(directory / MANIFEST_FILE) && !slurmLayout) {
    shards.push_back(inspect(directory));
    const ShardState& state = shards.front();
    report["merged"] = !state.manifest->mergedFrom.empty();
    if (!state.complete()) {
      finish.push_back(
          resumeCommand(state.manifest->command, state.directory.string(), state.shard));
    }
  } else {
    shards = studyShards(directory, slurmLayout);
    std::vector<int> unfinished;
    for (const ShardState& state : shards) {
      if (!state.complete()) {
        unfinished.push_back(state.shard.index);
        // Outside the Slurm layout a missing shard has no command to offer. The finish list can
        // therefore be shorter than the number of unfinished shards, or even empty while complete
        // is false.
        if (!slurmLayout && state.manifest) {
          finish.push_back(
              resumeCommand(state.manifest->command, state.directory.string(), state.shard));
        }
      }
    }
    if (slurmLayout) {
      finish.push_back(slurmFinish(directory, unfinished));
    }
  }
  std::size_t done = 0;
  std::size_t total = 0;
  bool complete = true;
  report["shards"] = nlohmann::json::array();
  for (const ShardState& state : shards) {
    done += state.done;
    total += state.total;
    complete = complete && state.complete();
    report["shards"].push_back(shardJson(state));
  }
  // A study of complete shards is done once merged; its shards alone are not.
  const bool nothingLeft = complete && !slurmLayout;
  report["runs_done"] = done;
  report["runs_total"] = total;
  report["complete"] = nothingLeft;
  report["finish"] = finish;
  std::cout << report.dump() << '\n';
  return nothingLeft;
}

/// True when the tasks of the array script of `sga-lab slurm` run the shards of a tuning study.
bool arrayRunsTune(const fs::path& script) {
  std::ifstream in(script);
  for (std::string line; std::getline(in, line);) {
    // The first line that starts with "exec " decides, and later ones are not read. A script
    // without such a line, or one that cannot be opened, counts as not running tune.
    if (line.rfind("exec ", 0) == 0) {
      return line.find(" tune --out ") != std::string::npos;
    }
  }
  return false;
}

/// The subdirectories of `directory` that hold a manifest, sorted.
std::vector<fs::path> manifestDirectories(const fs::path& directory) {
  std::vector<fs::path> found;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    if (entry.is_directory() && fs::exists(entry.path() / MANIFEST_FILE)) {
      found.push_back(entry.path());
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

/// True when `directory` holds a tuning study of tune --repeat, the array of one, or (with no
/// manifest of its own) the directories of its shards.
bool isTuningStudyDirectory(const fs::path& directory) {
  const fs::path script = directory / SLURM_DIRECTORY / ARRAY_SCRIPT;
  if (tune::isTuningStudy(directory)) {
    return true;
  }
  // Once there is a script or a manifest, the subdirectories are not consulted: the script alone
  // decides, and a manifest without a script means a plain run directory.
  if (fs::exists(script) || fs::exists(directory / MANIFEST_FILE)) {
    return fs::exists(script) && arrayRunsTune(script);
  }
  const std::vector<fs::path> inside = manifestDirectories(directory);
  // One tuning study inside is enough. A mixture with other results is then refused by
  // tuningShards with a message, instead of being reported as a study of runs.
  return std::any_of(inside.begin(), inside.end(), tune::isTuningStudy);
}

/// A shard of a tuning study: no state when it has not started; outside the Slurm layout a
/// missing shard has no directory either.
struct TuningShard {
  fs::path directory;
  std::optional<tune::StudyState> state;
};

/// The shards 1..N of a tuning study: DIR/shards/K of sga-lab slurm, or the study
/// directories DIR holds, every one a shard of the same study.
std::vector<TuningShard> tuningShards(const fs::path& directory, bool slurmLayout) {
  std::vector<TuningShard> shards;
  if (slurmLayout) {
    const int count = arrayShardCount(directory / SLURM_DIRECTORY / ARRAY_SCRIPT);
    for (int k = 1; k <= count; ++k) {
      const fs::path shard = directory / SHARDS_DIRECTORY / std::to_string(k);
      // Shards that have not started are kept as entries with a path and no state, so that entry k
      // - 1 is shard k.
      shards.push_back({shard, tune::studyState(shard)});
    }
    return shards;
  }
  std::map<int, TuningShard> found;
  std::optional<tune::StudyState> first;
  for (const fs::path& inside : manifestDirectories(directory)) {
    std::optional<tune::StudyState> state = tune::studyState(inside);
    if (!state) {
      throw LabError(EXIT_INVALID, "\"" + directory.string() + "\" holds tuning studies and \"" +
                                       inside.string() +
                                       "\", which is none; ask for each directory on its own");
    }
    if (first && (state->study != first->study || state->shard.count != first->shard.count)) {
      throw LabError(
          EXIT_INVALID,
          "\"" + inside.string() + "\" holds shard " + std::to_string(state->shard.index) + "/" +
              std::to_string(state->shard.count) + " of " +
              (state->study == first->study ? "the same tuning study" : "another tuning study") +
              ", not one of the " + std::to_string(first->shard.count) +
              " shards of this study; ask for each directory on its own");
    }
    // This copy and the index must be taken before the next statement moves state into the map.
    // The first shard seen is the one the others are compared with.
    first = first ? first : state;
    const int index = state->shard.index;
    if (const auto [held, isNew] = found.emplace(index, TuningShard{inside, std::move(state)});
        !isNew) {
      throw LabError(EXIT_INVALID, "\"" + held->second.directory.string() + "\" and \"" +
                                       inside.string() + "\" both hold shard " +
                                       std::to_string(index));
    }
  }
  // Needs at least one study found above, since first tells how many shards there are. Numbers not
  // found become empty entries, which keeps shard k at position k - 1.
  for (int k = 1; k <= first->shard.count; ++k) {
    const auto shard = found.find(k);
    shards.push_back(shard != found.end() ? shard->second : TuningShard{});
  }
  return shards;
}

/// Reports on a tuning study, in text or as JSON (keys in the man page): its own directory,
/// or the directory of sga-lab slurm whose tasks run its shards; true when nothing is left to
/// do.
bool reportTuningStudy(const fs::path& directory, bool json) {
  const bool slurmLayout = fs::exists(directory / SLURM_DIRECTORY / ARRAY_SCRIPT);
  const std::optional<tune::StudyState> own = tune::studyState(directory);
  // Text and JSON are built side by side in one pass and only one is printed at the end, so both
  // come from the same counts.
  std::ostringstream text;
  nlohmann::json report = {{"directory", directory.string()}, {"merged", false}};
  report["shards"] = nlohmann::json::array();
  std::vector<std::string> finish;
  std::size_t done = 0;
  std::size_t total = 0;
  bool nothingLeft = false;
  // Call it once per shard: besides returning the text line, it adds to done and total and appends
  // to the JSON array. planned is used only for a shard without state, which cannot give its own
  // total.
  const auto shard = [&](Shard which, const fs::path& where,
                         const std::optional<tune::StudyState>& state, std::size_t planned) {
    const char* condition = !state ? "missing" : state->complete ? "complete" : "partial";
    const std::size_t shardDone = state ? state->done : 0;
    const std::size_t shardTotal = state ? state->total : planned;
    done += shardDone;
    total += shardTotal;
    report["shards"].push_back(
        {{"index", which.index},
         {"count", which.count},
         {"tunings_done", shardDone},
         {"tunings_total", shardTotal},
         {"state", condition},
         {"directory", where.empty() ? nlohmann::json() : nlohmann::json(where.string())}});
    return "shard " + std::to_string(which.index) + "/" + std::to_string(which.count) + ": " +
           std::to_string(shardDone) + " of " + std::to_string(shardTotal) + " tunings done, " +
           condition + (where.empty() ? "" : " (" + where.string() + ")") + "\n";
  };
  // A Slurm directory's own study is used only once it is complete, which means merged results are
  // in place. Until then the shards are reported instead.
  if (own && (own->complete || !slurmLayout)) {
    report["merged"] = own->merged;
    // The call is needed even when the tuning is complete and line is not printed, because it
    // fills the totals and the shards array of the JSON report.
    const std::string line = shard(own->shard, directory, own, own->total);
    if (own->complete) {
      text << directory.string() << ": all " << own->total << " tunings"
           << (own->shard.count > 1 ? " of shard " + std::to_string(own->shard.index) + "/" +
                                          std::to_string(own->shard.count)
                                    : "")
           << " done" << (own->merged ? " (merged)" : "") << '\n';
      nothingLeft = true;
    } else {
      finish.push_back(resumeCommand(own->command, directory.string(), own->shard));
      text << line << "finish with: " << finish.back() << '\n';
    }
  } else {
    const std::vector<TuningShard> shards = tuningShards(directory, slurmLayout);
    const int count = static_cast<int>(shards.size());
    // Taken from any started shard, to work out how many repetitions the missing ones have. It
    // stays 0 when none has started, which the text report below uses as its sign of that.
    std::int64_t repeat = 0;
    for (const TuningShard& held : shards) {
      repeat = held.state ? held.state->repeat : repeat;
    }
    std::string lines;
    std::vector<int> unfinished;
    int complete = 0;
    int partial = 0;
    for (int k = 1; k <= count; ++k) {
      const TuningShard& held = shards[static_cast<std::size_t>(k - 1)];
      const std::optional<tune::StudyState>& state = held.state;
      lines += shard({k, count}, held.directory, state,
                     tune::shardRepetitions(repeat, {k, count}).size());
      if (state && state->complete) {
        ++complete;
      } else {
        partial += state ? 1 : 0;
        unfinished.push_back(k);
      }
    }
    if (repeat == 0) {
      text << "no shard has started yet: " << count << " missing\n";
    } else {
      text << lines << done << " of " << total << " tunings done; shards: " << complete
           << " complete, " << partial << " partial, "
           << unfinished.size() - static_cast<std::size_t>(partial) << " missing\n";
    }
    // nothingLeft stays false here even with every shard complete, because the merge is still
    // outstanding.
    if (slurmLayout) {
      finish.push_back(slurmFinish(directory, unfinished));
      text << "finish with: " << finish.back() << '\n';
    } else {
      // As for the shards of a run study: each finished with its own command, then merged.
      for (const int k : unfinished) {
        const TuningShard& held = shards[static_cast<std::size_t>(k - 1)];
        const Shard which{k, count};
        if (held.state) {
          finish.push_back(resumeCommand(held.state->command, held.directory.string(), which));
          text << "finish shard " << k << " with: " << finish.back() << '\n';
        } else {
          text << "shard " << k << "/" << count
               << " has no directory: run it as the others, with --shard " << k << "/" << count
               << '\n';
        }
      }
      if (unfinished.empty()) {
        text << "all tunings done; merge the shards with sga-lab merge\n";
        nothingLeft = true;
      }
    }
  }
  if (json) {
    report["tunings_done"] = done;
    report["tunings_total"] = total;
    report["complete"] = nothingLeft;
    report["finish"] = finish;
    std::cout << report.dump() << '\n';
  } else {
    std::cout << text.str();
  }
  return nothingLeft;
}

/// Reports on the single tuning `state` in `directory` (tune without --repeat) as a tuning
/// study's repetition is reported, in text or as JSON; true when it is complete.
bool reportTuning(const fs::path& directory, const tune::TuningState& state, bool json) {
  const std::string budget = std::to_string(state.maxRuns);
  std::string finish;
  // A repetition lies two levels below its study, in the repetitions directory, so both the name
  // of the parent and the study above it are checked. A directory that merely has the same parent
  // name is treated as a tuning of its own.
  if (const fs::path study = directory.parent_path().parent_path();
      !state.complete && directory.parent_path().filename() == tune::REPETITIONS_DIRECTORY &&
      tune::isTuningStudy(study)) {
    // A repetition of a study is finished by the study's command.
    const std::optional<tune::StudyState> held = tune::studyState(study);
    finish = resumeCommand(held->command, study.string(), held->shard);
  } else if (!state.complete) {
    // A tuning on its own is not split, so the default shard is passed.
    finish = resumeCommand(state.command, directory.string(), Shard{});
  }
  if (json) {
    const char* condition = state.complete ? "complete" : "partial";
    const nlohmann::json done = state.complete ? 1 : 0;
    // Has the shape of a tuning study's report with a single shard 1/1, so a script can read both
    // in the same way. The run counts are extra, and runs_used is null when the number is not
    // known.
    nlohmann::json report = {
        {"directory", directory.string()},
        {"merged", false},
        {"complete", state.complete},
        {"tunings_done", done},
        {"tunings_total", 1},
        {"runs_used", state.runsUsed ? nlohmann::json(*state.runsUsed) : nlohmann::json()},
        {"runs_budget", state.maxRuns},
        {"finish", state.complete ? nlohmann::json::array() : nlohmann::json::array({finish})},
        {"shards",
         {{{"index", 1},
           {"count", 1},
           {"tunings_done", done},
           {"tunings_total", 1},
           {"state", condition},
           {"directory", directory.string()}}}}};
    std::cout << report.dump() << '\n';
  } else if (state.complete) {
    std::cout << directory.string() << ": tuning done, "
              << (state.runsUsed ? std::to_string(*state.runsUsed) + " of " + budget + " runs used"
                                 : "budget " + budget + " runs")
              << '\n';
  } else {
    std::cout << directory.string() << ": tuning partial, budget " << budget
              << " runs\nfinish with: " << finish << '\n';
  }
  return state.complete;
}

}  // namespace

void addStatusCommand(CLI::App& app) {
  // The callback runs when the command line is parsed, after this function has returned. The
  // shared pointers, captured by value, keep the two strings alive until then.
  auto directory = std::make_shared<std::string>();
  auto format = std::make_shared<std::string>("text");
  CLI::App* command = app.add_subcommand(
      "status",
      "Shows the runs done and outstanding of a run directory, or of every shard of a study "
      "(the directory of sga-lab slurm, or one holding shard directories), and the command "
      "that finishes the rest; exit status 0 only when nothing is left to do.");
  command->add_option("directory", *directory, "Run or study directory")
      ->required()
      ->type_name("DIR");
  // The transform replaces the value with the listed spelling, so "JSON" arrives as "json" and the
  // callback can compare it exactly.
  command
      ->add_option("--format", *format,
                   "text, or json: one object with the keys the man page lists, for scripts")
      ->transform(CLI::IsMember({"text", "json"}, CLI::ignore_case))
      ->capture_default_str();
  command->callback([directory, format] {
    runCommand([&] {
      // An absolute path makes the printed commands work from another working directory too.
      const fs::path dir = fs::absolute(*directory).lexically_normal();
      const bool json = *format == "json";
      // A path that is not a directory is not probed for tunings; it goes on to reportJson or
      // reportStatus, which raise the error for it.
      const std::optional<tune::TuningState> tuning =
          fs::is_directory(dir) ? tune::tuningState(dir) : std::nullopt;
      // The order goes from the most specific kind to the most general: a single tuning, a tuning
      // study, then plain runs. Tuning directories must be recognised first, since the last two
      // reports count runs and not tunings.
      if (!(tuning ? reportTuning(dir, *tuning, json)
            : fs::is_directory(dir) && isTuningStudyDirectory(dir) ? reportTuningStudy(dir, json)
            : json                                                 ? reportJson(dir)
                                                                   : reportStatus(dir))) {
        // Flushed first so that the report is written in full before the exception starts to end
        // the command. The exception only carries the exit status, by which scripts can tell
        // outstanding work from a finished study.
        std::cout.flush();
        throw CLI::RuntimeError(EXIT_OUTSTANDING);
      }
    });
  });
}

}  // namespace sga::lab
