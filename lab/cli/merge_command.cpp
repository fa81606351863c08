// sga-lab merge: the shard directories of one grid combined into the files of an unsharded run.
#include <CLI/CLI.hpp>
#include <filesystem>
#include <memory>

#include "lab/cli/commands.hpp"
#include "lab/core/atomic_file.hpp"
#include "lab/core/grid.hpp"
#include "lab/core/manifest.hpp"
#include "lab/core/store.hpp"

namespace sga::lab {

namespace fs = std::filesystem;

namespace {

struct MergeOptions {
  std::vector<std::string> inputs;
  std::string out;
};

void mergeDirectories(const MergeOptions& options) {
  // Everything is checked before the output directory is made.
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
  if (fs::exists(options.out) && (!fs::is_directory(options.out) || !fs::is_empty(options.out))) {
    failCommand(EXIT_INVALID, "\"" + options.out + "\" already exists; choose a new directory");
  }

  Manifest merged = manifests.front();
  merged.command = processCommandLine();
  merged.started = utcNow();
  merged.shard = Shard{};
  merged.sessions = 1;
  merged.mergedFrom = options.inputs;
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
