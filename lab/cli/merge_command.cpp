// sga-lab merge: the shard directories of one grid combined into the files of an unsharded run.
#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>

#include "lab/cli/commands.hpp"
#include "lab/core/atomic_file.hpp"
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

/// True when `directory` holds nothing but, possibly, the scripts and shards of
/// `sga-lab slurm`: a study that waits for its merge.
bool emptyBesidesSlurmLayout(const fs::path& directory) {
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_directory() || (name != SLURM_DIRECTORY && name != SHARDS_DIRECTORY)) {
      return false;
    }
  }
  return true;
}

/// True when `directory` already holds the complete merged results of `grid`.
bool alreadyMerged(const fs::path& directory, const Manifest& grid) {
  if (!fs::exists(directory / MANIFEST_FILE)) {
    return false;
  }
  const Manifest done = readManifest(directory);
  return done.fingerprint == grid.fingerprint && done.shard == Shard{} && !done.finished.empty() &&
         fs::exists(directory / RUNS_FILE) && fs::exists(directory / FINAL_FILE);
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
  }
  if (fs::exists(options.out)) {
    if (fs::is_directory(options.out) && alreadyMerged(options.out, manifests.front())) {
      std::cout << "\"" << options.out
                << "\" already holds the merged results of this grid; nothing to do\n";
      return;
    }
    if (!fs::is_directory(options.out) || !emptyBesidesSlurmLayout(options.out)) {
      failCommand(EXIT_INVALID, "\"" + options.out + "\" already exists; choose a new directory");
    }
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
  CompletedRuns completed = emptyIndex(merged.configs, merged.seeds);
  for (const std::string& input : options.inputs) {
    indexRows(completed, fs::path(input) / RUNS_FILE, merged.configs, merged.seeds);
  }
  const std::vector<PlannedRun> runs = plannedRuns(merged.configs, merged.seeds, merged.shard);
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

  const fs::path directory = options.out;
  fs::create_directories(directory);
  assembleResults(completed, runs, directory);
  merged.finished = utcNow();
  writeFileAtomically(directory / MANIFEST_FILE, manifestJson(merged));
}

}  // namespace

void addMergeCommand(CLI::App& app) {
  auto options = std::make_shared<MergeOptions>();
  CLI::App* command = app.add_subcommand(
      "merge",
      "Combines the complete shard directories of one grid into DIR, with the files an "
      "unsharded run writes; refuses directories of different grids.");
  command->add_option("directories", options->inputs, "Shard directories")
      ->required()
      ->check(CLI::ExistingDirectory)
      ->type_name("DIR...");
  command->add_option("--out", options->out, "New directory for the merged results")
      ->required()
      ->type_name("DIR");
  command->callback([options] { runCommand([&] { mergeDirectories(*options); }); });
}

}  // namespace sga::lab
