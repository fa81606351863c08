// sga-lab merge: the shard directories of one grid combined into the files of an unsharded run.
#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>

#include "lab/cli/commands.hpp"
#include "lab/core/atomic_file.hpp"
#include "lab/core/directory.hpp"
#include "lab/core/grid.hpp"
#include "lab/core/manifest.hpp"
#include "lab/core/store.hpp"
#include "lab/slurm/slurm.hpp"

namespace sga::lab {

namespace fs = std::filesystem;

namespace {

struct MergeOptions {
  std::vector<std::string> inputs;
  std::string out;
};

/// True when `directory` already holds the finished merged results of the grid of `planned`.
bool alreadyMerged(const fs::path& directory, const Manifest& planned) {
  try {
    const Manifest done = readManifest(directory);
    return done.fingerprint == planned.fingerprint && done.shard == Shard{} &&
           !done.finished.empty() && fs::exists(directory / RUNS_FILE) &&
           fs::exists(directory / FINAL_FILE);
  } catch (const LabError&) {
    return false;
  }
}

/// True when `directory` holds nothing but what an unfinished merge of `planned` leaves: its
/// lock, and its results with a manifest of the same merge; besides, the scripts and shards
/// of `sga-lab slurm`, for a study that merges into its own directory.
bool holdsOnlyThisMerge(const fs::path& directory, const Manifest& planned) {
  bool manifest = false;
  bool results = false;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    if (name == MANIFEST_FILE) {
      manifest = true;
    } else if (name == RUNS_FILE || name == FINAL_FILE) {
      results = true;
    } else if (name != LOCK_FILE &&
               !(entry.is_directory() && (name == SLURM_DIRECTORY || name == SHARDS_DIRECTORY))) {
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

void mergeDirectories(const MergeOptions& options) {
  // Everything is checked before the output directory is made.
  std::map<fs::path, std::string> named;
  for (const std::string& input : options.inputs) {
    const auto [first, isNew] = named.emplace(fs::weakly_canonical(input), input);
    if (!isNew) {
      failCommand(EXIT_INVALID,
                  "\"" + input + "\" is named twice" +
                      (first->second == input ? "" : " (also as \"" + first->second + "\")") +
                      "; name each shard directory once");
    }
  }
  std::vector<Manifest> manifests;
  for (const std::string& input : options.inputs) {
    requireDirectory(input);
    manifests.push_back(readManifest(input));
    const Manifest& manifest = manifests.back();
    if (manifest.fingerprint != manifests.front().fingerprint) {
      failCommand(EXIT_INVALID, "\"" + input + "\" holds a different grid than \"" +
                                    options.inputs.front() + "\"; only shards of one grid merge");
    }
    if (manifest.finished.empty() || !fs::exists(fs::path(input) / RUNS_FILE)) {
      failCommand(EXIT_INVALID, "\"" + input +
                                    "\" is not complete; finish it first with its run command "
                                    "and --resume");
    }
    if (!manifest.runsFile) {
      failCommand(EXIT_INVALID, "\"" + (fs::path(input) / RUNS_FILE).string() +
                                    "\" has no checksum in the manifest; it was not written by "
                                    "this version of sga-lab");
    }
  }
  if (options.out.empty()) {
    failCommand(EXIT_INVALID, "--out: the directory name is empty");
  }
  std::error_code error;
  if (fs::exists(options.out, error) && !fs::is_directory(options.out, error)) {
    failCommand(EXIT_FAILED, "\"" + options.out + "\" is not a directory");
  }

  Manifest merged = manifests.front();
  merged.command = processCommandLine();
  merged.started = utcNow();
  merged.shard = Shard{};
  merged.sessions = 1;
  merged.mergedFrom = options.inputs;
  // The command that made the runs, also through a merge of merges.
  const Manifest& first = manifests.front();
  merged.runCommand = first.runCommand.empty() ? first.command : first.runCommand;
  const std::vector<Configuration> configs = configurations(merged.grid);
  CompletedRuns completed = emptyIndex(configs.size() * merged.grid.seeds.size());
  for (std::size_t i = 0; i < options.inputs.size(); ++i) {
    indexRows(completed, Source{fs::path(options.inputs[i]) / RUNS_FILE, {}, -1, 0, false},
              *manifests[i].runsFile, configs, merged.grid.seeds);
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
    failCommand(EXIT_INVALID, std::to_string(missing) + " of " + std::to_string(runs.size()) +
                                  " runs are in none of the directories (the first: "
                                  "configuration " +
                                  std::to_string(firstMissing->config) + ", seed " +
                                  std::to_string(firstMissing->parameters.Seed) +
                                  "); is a shard missing?");
  }
  merged.runs = runs.size();

  // From here on --out is written, by this command alone. What a merge killed on the way
  // left there is taken up again.
  const fs::path directory = options.out;
  fs::create_directories(directory, error);
  if (error) {
    failCommand(EXIT_FAILED, "cannot create \"" + options.out + "\": " + error.message());
  }
  const DirectoryLock lock = lockDirectory(directory);
  removeLeftovers(directory, {RUNS_FILE, FINAL_FILE, MANIFEST_FILE});
  if (alreadyMerged(directory, merged)) {
    std::cout << "\"" << options.out
              << "\" already holds the merged results of this grid; nothing to do\n";
    return;
  }
  if (!holdsOnlyThisMerge(directory, merged)) {
    failCommand(EXIT_INVALID, "\"" + options.out + "\" already exists; choose a new directory");
  }
  AssembledResults results = assembleResults(completed, runs, directory);
  merged.finished = utcNow();
  merged.runsFile = results.runs;
  merged.finalFile = results.final;
  writeFileAtomically(directory / MANIFEST_FILE, manifestJson(merged));
  results.publish();
}

}  // namespace

void addMergeCommand(CLI::App& app) {
  auto options = std::make_shared<MergeOptions>();
  CLI::App* command = app.add_subcommand(
      "merge",
      "Combines the complete shard directories of one grid into DIR, with the files an "
      "unsharded run writes; refuses directories of different grids.");
  command->add_option("SHARD", options->inputs, "Shard directories of one grid, each complete")
      ->required();
  command->add_option("--out", options->out, "New directory for the merged results")
      ->required()
      ->type_name("DIR");
  command->callback([options] { runCommand([&] { mergeDirectories(*options); }); });
}

}  // namespace sga::lab
