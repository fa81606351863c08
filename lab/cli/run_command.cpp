// sga-lab run: every configuration of a grid once per seed, on all cores, resumable.
#include <sys/resource.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>

#include "lab/cli/commands.hpp"
#include "lab/cli/run_options.hpp"
#include "lab/core/atomic_file.hpp"
#include "lab/core/directory.hpp"
#include "lab/core/grid.hpp"
#include "lab/core/manifest.hpp"
#include "lab/core/runner.hpp"
#include "lab/core/store.hpp"
#include "lab/slurm/slurm.hpp"
#include "run/driver.hpp"

namespace sga::lab {

namespace fs = std::filesystem;

namespace {

struct RunOptions {
  std::string out;
  GridOptions grid;
  unsigned jobs = availableCores();
  std::string shard = "1/1";
  bool resume = false;
  bool quiet = false;
  std::set<std::string> given;  ///< the grid options and --shard given on the command line
};

/// With --resume, the manifest in DIR, unless there is none yet: its grid and shard are the
/// command's, and every grid option given must name the values stored there.
std::optional<Manifest> storedSession(const RunOptions& options) {
  const fs::path directory = options.out;
  if (!options.resume || !fs::exists(directory / MANIFEST_FILE)) {
    return std::nullopt;
  }
  Manifest stored = readManifest(directory);
  const Grid givenGrid = parseGrid(options.grid);
  std::string differences;
  for (const GridOptionList& option : GRID_OPTION_LISTS) {
    if (options.given.count(option.name) != 0 &&
        givenGrid.*option.list != stored.grid.*option.list) {
      differences += std::string(differences.empty() ? "" : "; ") + option.name + " is " +
                     formatValueList(stored.grid.*option.list) + " there, " +
                     formatValueList(givenGrid.*option.list) + " here";
    }
  }
  if (!differences.empty()) {
    failCommand(EXIT_INVALID, "\"" + options.out +
                                  "\" holds the runs of a different grid: " + differences +
                                  "; leave out the grid options to take those of the directory");
  }
  return stored;
}

bool holdsOnly(const fs::path& directory, const std::set<std::string>& names) {
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    if (names.count(entry.path().filename().string()) == 0) {
      return false;
    }
  }
  return true;
}

/// Checks DIR, locked, before anything is written; returns the manifest of an earlier
/// session.
std::optional<Manifest> earlierSession(const RunOptions& options, const Manifest& planned) {
  const fs::path directory = options.out;
  // Without a manifest nothing was run yet: at most a manifest was being written.
  const std::string manifestTemporary = std::string(MANIFEST_FILE) + TEMPORARY_SUFFIX;
  if (holdsOnly(directory, {LOCK_FILE, manifestTemporary}) &&
      (options.resume || holdsOnly(directory, {LOCK_FILE}))) {
    return std::nullopt;
  }
  if (!options.resume) {
    failCommand(EXIT_INVALID, "\"" + options.out +
                                  "\" already holds files; add --resume to complete the runs "
                                  "there, or choose a new directory");
  }
  Manifest earlier = readManifest(directory);
  if (earlier.fingerprint != planned.fingerprint) {
    failCommand(EXIT_INVALID, "\"" + options.out +
                                  "\" holds the runs of a different grid; --resume needs the "
                                  "same values as the command that started it");
  }
  if (!(earlier.shard == planned.shard)) {
    failCommand(EXIT_INVALID, "\"" + options.out + "\" holds shard " +
                                  std::to_string(earlier.shard.index) + "/" +
                                  std::to_string(earlier.shard.count) + ", not " + options.shard);
  }
  return earlier;
}

std::string counted(std::size_t count, const char* noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

/// Warns of seeds that repeat another's run under a different number.
void warnOfIdenticalSeeds(const std::vector<std::int32_t>& seeds) {
  const auto pairs = identicalSeedPairs(seeds);
  if (pairs.empty()) {
    return;
  }
  std::cerr << "sga-lab: warning: seeds " << pairs.front().first << " and " << pairs.front().second
            << " give identical runs";
  if (pairs.size() > 1) {
    std::cerr << ", and " << counted(pairs.size() - 1, "more pair") << " of --seeds do";
  }
  std::cerr << " (the generator ignores a seed's highest bit: S and S - 2^31 run alike)\n";
}

/// Lets the process open as many files as its hard limit allows.
void raiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

void runGrid(const RunOptions& options) {
  if (options.out.empty()) {
    failCommand(EXIT_INVALID, "--out: the directory name is empty");
  }
  const std::optional<Manifest> stored = storedSession(options);
  const Grid grid = stored ? stored->grid : parseGrid(options.grid);
  warnOfIdenticalSeeds(grid.seeds);
  Shard shard;
  try {
    shard =
        options.shard == "slurm" ? slurmArrayShard(environmentVariable) : parseShard(options.shard);
  } catch (const std::invalid_argument& error) {
    throw CLI::ValidationError("--shard", error.what());
  }
  if (stored && options.given.count("--shard") == 0) {
    shard = stored->shard;
  }

  const std::vector<Configuration> configs = configurations(grid);
  if (const GridRefusal refusal = gridRefusal(configs, availableMemoryBytes());
      !refusal.message.empty()) {
    failCommand(refusal.status, refusal.message);
  }
  Manifest manifest;
  manifest.command = processCommandLine();
  manifest.grid = grid;
  manifest.fingerprint = gridFingerprint(configs, grid.seeds);
  manifest.shard = shard;
  const std::vector<PlannedRun> runs = plannedRuns(configs, grid.seeds, shard);
  manifest.runs = runs.size();
  manifest.started = utcNow();

  // From here on DIR is written, by this command alone.
  const fs::path directory = options.out;
  std::error_code error;
  if (fs::exists(directory, error) && !fs::is_directory(directory, error)) {
    failCommand(EXIT_FAILED, "\"" + options.out + "\" is not a directory");
  }
  fs::create_directories(directory, error);
  if (error) {
    failCommand(EXIT_FAILED, "cannot create \"" + options.out + "\": " + error.message());
  }
  const DirectoryLock lock = lockDirectory(directory);
  const std::optional<Manifest> earlier = earlierSession(options, manifest);
  removeLeftovers(directory, {RUNS_FILE, FINAL_FILE});  // of an assembly cut short
  if (earlier) {
    manifest.started = earlier->started;
    manifest.sessions = earlier->sessions + 1;
    manifest.runsFile = earlier->runsFile;
    manifest.finalFile = earlier->finalFile;
  }
  raiseDescriptorLimit();
  writeFileAtomically(directory / MANIFEST_FILE, manifestJson(manifest));

  CompletedRuns completed = emptyIndex(configs.size() * grid.seeds.size());
  if (fs::exists(directory / RUNS_FILE)) {
    if (!manifest.runsFile) {
      failCommand(EXIT_FAILED, "\"" + (directory / RUNS_FILE).string() +
                                   "\" has no checksum in the manifest; it was not written by "
                                   "this version of sga-lab");
    }
    indexRows(completed, Source{directory / RUNS_FILE, {}, -1, 0, false}, *manifest.runsFile,
              configs, grid.seeds);
  }
  PartFiles parts;
  openPartFiles(parts, directory, completed, configs, grid.seeds);

  std::vector<PlannedRun> pending;
  for (const PlannedRun& run : runs) {
    if (!isComplete(completed, run.index)) {
      pending.push_back(run);
    }
  }
  RunnerOptions runner;
  runner.jobs = options.jobs;
  runner.quiet = options.quiet;
  runner.total = runs.size();
  runner.done = runs.size() - pending.size();
  runner.heading = counted(configs.size(), "configuration") + " x " +
                   counted(grid.seeds.size(), "seed") + ": " + counted(runs.size(), "run");
  if (shard.count > 1) {
    runner.heading += " in shard " + options.shard;
  }
  if (runner.done > 0) {
    runner.heading += ", " + std::to_string(runner.done) + " done before";
  }
  runner.heading += ", on " + counted(std::min<std::size_t>(
                                          options.jobs, std::max<std::size_t>(pending.size(), 1)),
                                      "thread");
  if (!performRuns(pending, runner, parts, completed)) {
    std::size_t done = 0;
    for (const PlannedRun& run : runs) {
      done += isComplete(completed, run.index) ? 1 : 0;
    }
    failCommand(EXIT_INTERRUPTED, "stopped after the runs in progress: " + std::to_string(done) +
                                      " of " + std::to_string(runs.size()) +
                                      " runs are complete; add --resume to the same command to "
                                      "do the rest");
  }

  // The manifest names the results' checksums before they are in place, so that a runs.csv
  // found by --resume can always be checked.
  AssembledResults results = assembleResults(completed, runs, directory);
  manifest.finished = utcNow();
  manifest.runsFile = results.runs;
  manifest.finalFile = results.final;
  writeFileAtomically(directory / MANIFEST_FILE, manifestJson(manifest));
  results.publish();
  fs::remove_all(parts.directory);
  syncDirectory(directory);
}

}  // namespace

void addRunCommand(CLI::App& app) {
  auto options = std::make_shared<RunOptions>();
  CLI::App* command = app.add_subcommand(
      "run",
      "Runs every combination of the parameter lists once per seed and writes DIR/runs.csv "
      "(every report point of every run), DIR/final.csv (the last of each run) and "
      "DIR/manifest.json. Lists are comma-separated integers and ranges A:B or A:B:STEP.");
  command->add_option("--out", options->out, "Results directory (new, or one to --resume)")
      ->required()
      ->type_name("DIR");
  addGridOptions(*command, options->grid);
  addJobsOption(*command, options->jobs);
  command
      ->add_option("--shard", options->shard,
                   "Only the K-th of N slices of the run list: run i (0-based, in row order) "
                   "belongs to slice i mod N + 1; `slurm` takes K and N from the Slurm job "
                   "array (task ids 1..N or 0..N-1)")
      ->capture_default_str()
      ->type_name("K/N");
  command->add_flag("--resume", options->resume,
                    "Complete the runs of an interrupted command in DIR; finished runs are kept. "
                    "The grid and shard are those stored in DIR; options given must match them");
  command->add_flag("--quiet", options->quiet, "No progress display on standard error");
  command->callback([options, command] {
    for (const GridOptionList& option : GRID_OPTION_LISTS) {
      if (command->count(option.name) > 0) {
        options->given.insert(option.name);
      }
    }
    if (command->count("--shard") > 0) {
      options->given.insert("--shard");
    }
    runCommand([&] { runGrid(*options); });
  });
}

}  // namespace sga::lab
