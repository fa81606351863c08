// sga-lab run: every configuration of a grid once per seed, on all cores, resumable.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>

#include "lab/analysis/read/selection.hpp"
#include "lab/cli/commands.hpp"
#include "lab/cli/run_options.hpp"
#include "lab/core/atomic_file.hpp"
#include "lab/core/command_files.hpp"
#include "lab/core/directory.hpp"
#include "lab/core/estimate.hpp"
#include "lab/core/grid.hpp"
#include "lab/core/growth.hpp"
#include "lab/core/manifest.hpp"
#include "lab/core/runner.hpp"
#include "lab/core/store/store.hpp"
#include "lab/slurm/slurm.hpp"
#include "run/driver.hpp"

namespace sga::lab {

namespace fs = std::filesystem;

namespace {

// The command line of `run`. Most fields hold a default that looks just like a typed value, so
// `given` records which options were really typed; resuming and extending depend on that
// difference, since an option left out takes the value stored in the directory.
struct RunOptions {
  std::string out;
  GridOptions grid;
  unsigned jobs = availableCores();
  std::string shard = "1/1";
  bool resume = false;
  bool extend = false;
  bool quiet = false;
  // Taken from a default RecordFormat, so that the default shown in the help and the one in the
  // code cannot drift apart.
  std::string record{recordModeName(RecordFormat{}.mode)};
  std::string stats = "default";
  bool compress = false;
  bool dryRun = false;
  std::set<std::string> given;  ///< the grid options and --shard given on the command line
};

/// With --resume, the manifest in DIR, unless there is none yet: its grid and shard are the
/// command's, and every grid option given must name the values stored there.
std::optional<Manifest> storedSession(const RunOptions& options) {
  const fs::path directory = options.out;
  // Nothing to return here means that runGrid builds the grid from the options.
  if (!options.resume) {
    return std::nullopt;
  }
  if (!fs::exists(directory / MANIFEST_FILE)) {
    // Nothing was started there: only a command that names its grid (a Slurm array task, say)
    // may start it, never the default grid by a typing slip.
    const bool gridGiven =
        std::any_of(std::begin(GRID_OPTION_LISTS), std::end(GRID_OPTION_LISTS),
                    [&](const GridOptionList& option) { return options.given.count(option.name); });
    if (!gridGiven) {
      failCommand(EXIT_FAILED, "nothing to resume in " + options.out +
                                   (fs::exists(directory) ? " (it holds no manifest.json)"
                                                          : " (no such directory)") +
                                   "; give the grid options to start it");
    }
    return std::nullopt;
  }
  Manifest stored = readManifest(directory);
  // parseGrid also yields values for the lists that were not typed. The loop below therefore
  // compares a list just when its option is in `given`; otherwise a plain --resume could be
  // refused because of defaults.
  const Grid givenGrid = parseGrid(options.grid);
  std::string differences;
  // Each entry carries a pointer to its member of Grid, which lets one loop compare all the lists.
  // The differences are collected first, so one message names every option that disagrees, with
  // both values.
  for (const GridOptionList& option : GRID_OPTION_LISTS) {
    if (options.given.count(option.name) != 0 &&
        givenGrid.*option.list != stored.grid.*option.list) {
      differences += std::string(differences.empty() ? "" : "; ") + option.name + " is " +
                     formatValueList(stored.grid.*option.list) + " there, " +
                     formatValueList(givenGrid.*option.list) + " here";
    }
  }
  if (!differences.empty()) {
    failCommand(EXIT_INVALID,
                "\"" + options.out + "\" holds the runs of a different grid: " + differences +
                    "; leave out the grid options to take those of the directory, or use --extend "
                    "instead of --resume to grow the study into them");
  }
  return stored;
}

RecordFormat recordFormat(const RunOptions& options);

/// With --extend, the grid DIR grows into: each list given united with the one stored there
/// (uniteValueLists), the others as stored. Refuses what would change the runs already done
/// there, naming the option with the stored and the given value.
std::optional<Grid> extendedGrid(const RunOptions& options) {
  // Tells runGrid that the study is not to grow.
  if (!options.extend) {
    return std::nullopt;
  }
  if (options.given.count("--shard") != 0) {
    failCommand(EXIT_INVALID,
                "--shard cannot go with --extend: a study grows whole (sga-lab slurm --extend "
                "grows one as a job array of shards)");
  }
  const Manifest stored = studyToGrow(options.out);
  if (fs::is_directory(fs::path(options.out) / SLURM_DIRECTORY)) {
    failCommand(EXIT_INVALID, "\"" + options.out +
                                  "\" is a study of sga-lab slurm; grow it with sga-lab slurm "
                                  "--extend, whose array runs the new runs");
  }
  // Turns an option that was not typed into an empty text. Without this, the default of --record
  // or --stats would look like a request and could clash with what the directory records.
  const auto given = [&](const char* option, const std::string& value) {
    return options.given.count(option) != 0 ? value : std::string();
  };
  refuseOtherRecording(options.out, stored.format, given("--record", options.record),
                       given("--stats", options.stats), options.compress);
  // Just computes the grown grid; the files in the directory change later, in runGrid, under the
  // lock.
  return grownGrid(stored.grid, options.grid, options.given);
}

// True for an empty directory too. Looks at the names directly inside it and stops at the first
// one that is not in the set.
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
  if (holdsOnly(directory, {LOCK_FILE})) {
    // The caller holds the lock by now, so its file may be present even in a directory just
    // created; it does not count as an earlier session.
    return std::nullopt;
  }
  // runGrid sets resume in its own copy of the options after --extend, so growing a study passes
  // this test.
  if (!options.resume) {
    failCommand(EXIT_INVALID, "\"" + options.out +
                                  "\" already holds files; add --resume to complete the runs "
                                  "there, or choose a new directory");
  }
  // Read again although storedSession may have read it: that was before the lock, and the manifest
  // could have changed since. The three comparisons below hold for the directory as it is now.
  Manifest earlier = readManifest(directory);
  // The fingerprint covers configurations and seeds, not the shard or the recording, which is why
  // those two have tests of their own.
  if (earlier.fingerprint != planned.fingerprint) {
    failCommand(EXIT_INVALID, "\"" + options.out +
                                  "\" holds the runs of a different grid; --resume needs the "
                                  "same values as the command that started it");
  }
  if (!(earlier.format == planned.format)) {
    failCommand(EXIT_INVALID, "\"" + options.out + "\" records its runs with " +
                                  describeFormat(earlier.format) + ", not " +
                                  describeFormat(planned.format) +
                                  "; --resume needs the same recording");
  }
  if (!(earlier.shard == planned.shard)) {
    failCommand(EXIT_INVALID, "\"" + options.out + "\" holds shard " +
                                  std::to_string(earlier.shard.index) + "/" +
                                  std::to_string(earlier.shard.count) + ", not " + options.shard);
  }
  return earlier;
}

// Adds the s to the end of the phrase, so the noun may have several words: 1 gives "1 run", 0
// gives "0 runs", and 2 with "more pair" gives "2 more pairs".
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
  // The first pair has been named in full, so the rest are counted: 3 pairs print the first "and 2
  // more pairs".
  if (pairs.size() > 1) {
    std::cerr << ", and " << counted(pairs.size() - 1, "more pair") << " of --seeds do";
  }
  std::cerr << " (the generator ignores a seed's highest bit: S and S - 2^31 run alike)\n";
}

std::string byteText(std::uint64_t bytes) {
  char text[32];
  const char* units[] = {"B", "KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  int unit = 0;
  // Steps of 1000, not 1024: 1234567 becomes 1234.567, then 1.234567 at unit 2, and prints as
  // "1.23 MB". The bound of 4 keeps the index inside `units`, so anything larger stays in TB.
  while (value >= 1000.0 && unit < 4) {
    value /= 1000.0;
    ++unit;
  }
  // Plain bytes are a whole number and print without decimals; scaled values get three significant
  // digits.
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.3g %s", value, units[unit]);
  return text;
}

// Picks the unit by size: 45 gives "45 s", 90 gives "1.5 min" and 7200 gives "2.0 h". The limits
// belong to the larger unit, so exactly 60 seconds is "1.0 min".
std::string durationText(double seconds) {
  char text[32];
  if (seconds < 60.0) {
    std::snprintf(text, sizeof text, "%.2g s", seconds);
  } else if (seconds < 3600.0) {
    std::snprintf(text, sizeof text, "%.1f min", seconds / 60.0);
  } else {
    std::snprintf(text, sizeof text, "%.1f h", seconds / 3600.0);
  }
  return text;
}

/// --dry-run: what the command would do, from a short sample run in memory.
void printDryRun(const std::vector<Configuration>& configs, const std::vector<std::int32_t>& seeds,
                 Shard shard, const RecordFormat& format, unsigned jobs) {
  const std::vector<PlannedRun> runs = plannedRuns(configs, seeds, shard);
  const Estimate estimate = estimateRuns(runs, format, 1, 1.0);
  // Spreads the total over the workers that can be busy, which is never more than there are runs:
  // 600 s with 8 jobs and 4 runs gives 150 s. The lower bound of 1 avoids dividing by zero when a
  // shard holds no runs.
  const double seconds = estimate.seconds / static_cast<double>(std::max<std::size_t>(
                                                1, std::min<std::size_t>(jobs, runs.size())));
  std::cout << "runs: " << estimate.runs << " (" << configs.size() << " configurations x "
            << seeds.size() << " seeds";
  if (shard.count > 1) {
    std::cout << ", shard " << shard.index << "/" << shard.count;
  }
  std::cout << ")\nevaluations: " << estimate.evaluations
            << " (every evaluation, the initial populations' included)\nrecording: "
            << describeFormat(format) << "\n";
  const std::string how = estimate.runsExact ? "" : " (estimated)";
  // A recording mode that writes no runs file gets no line for it; the final file is listed in
  // every mode.
  if (recordModeInfo(format.mode).writesRuns) {
    std::cout << runsFileName(format) << ": " << byteText(estimate.runsBytes) << how << "\n";
  }
  std::cout << FINAL_FILE << ": " << byteText(estimate.finalBytes) << how << "\n"
            << "time: about " << durationText(seconds) << " with " << jobs << " workers (from "
            << estimate.sampled << " sample runs; nothing written)\n";
}

RecordFormat recordFormat(const RunOptions& options) {
  return recordFormatOf(options.record, options.stats, options.compress);
}

// Works in three stages. First it settles grid, shard and recording from the options or the stored
// manifest, writing nothing; a dry run ends there. Then it locks the directory, grows it if asked,
// checks it against the plan and indexes the runs already complete. Last it performs the missing
// runs and assembles the results. The order matters for recovery: at each point where a session
// can stop, manifest and part files must be enough for --resume to go on.
void runGrid(const RunOptions& options) {
  // --out is required, but an empty text satisfies the parser. A dry run writes nothing and so
  // needs no usable name.
  if (options.out.empty() && !options.dryRun) {
    failCommand(EXIT_INVALID, "--out: the directory name is empty");
  }
  const std::optional<Grid> grown = extendedGrid(options);
  // With --extend the manifest is read directly, because storedSession returns nothing without
  // --resume, and with it refuses the very differences that --extend is for.
  const std::optional<Manifest> stored =
      grown ? std::optional<Manifest>(readManifest(options.out)) : storedSession(options);
  // The grown grid wins, then the stored one, and the options alone are used for a new directory.
  const Grid grid = grown ? *grown : stored ? stored->grid : parseGrid(options.grid);
  warnOfIdenticalSeeds(grid.seeds);
  Shard shard;
  try {
    // The word "slurm" takes the shard from the environment of the job array. Either way a bad
    // value is thrown again as a parser error that names --shard.
    shard =
        options.shard == "slurm" ? slurmArrayShard(environmentVariable) : parseShard(options.shard);
  } catch (const std::invalid_argument& error) {
    throw CLI::ValidationError("--shard", error.what());
  }
  // A resumed shard keeps its place without being named again. If --shard was typed, that value
  // stands and earlierSession compares it with the stored one.
  if (stored && options.given.count("--shard") == 0) {
    shard = stored->shard;
  }

  const std::vector<Configuration> configs = configurations(grid);
  // An empty message means that the grid is accepted. Tested before a directory is created, so a
  // grid that is refused leaves no trace.
  if (const GridRefusal refusal = gridRefusal(configs, availableMemoryBytes());
      !refusal.message.empty()) {
    failCommand(refusal.status, refusal.message);
  }
  Manifest manifest;
  manifest.format = recordFormat(options);
  // The stored recording is taken over when none of the three options was typed. One of them is
  // enough to use the recording built from the options, defaults included, and earlierSession then
  // refuses it if it differs.
  if (grown || (stored && options.given.count("--record") + options.given.count("--stats") +
                                  options.given.count("--compress") ==
                              0)) {
    manifest.format = stored->format;  // as the directory records, like its grid
  }
  if (options.dryRun) {
    printDryRun(configs, grid.seeds, shard, manifest.format, options.jobs);
    return;
  }
  manifest.command = processCommandLine();
  manifest.grid = grid;
  manifest.fingerprint = gridFingerprint(configs, grid.seeds);
  manifest.shard = shard;
  // Holds this shard's runs alone, while the fingerprint above is made from the full grid, so that
  // the shards of one study share it.
  const std::vector<PlannedRun> runs = plannedRuns(configs, grid.seeds, shard);
  manifest.runs = runs.size();
  manifest.started = utcNow();

  // From here on DIR is written, by this command alone.
  const fs::path directory = options.out;
  std::error_code error;
  // The overload with an error code does not throw; a path that cannot be examined falls through
  // to create_directories, whose error is reported.
  if (fs::exists(directory, error) && !fs::is_directory(directory, error)) {
    failCommand(EXIT_FAILED, "\"" + options.out + "\" is not a directory");
  }
  // An existing directory is not an error here, which is what --resume and --extend rely on.
  fs::create_directories(directory, error);
  if (error) {
    failCommand(EXIT_FAILED, "cannot create \"" + options.out + "\": " + error.message());
  }
  // Held until runGrid returns, so checking, running, assembling and publishing happen under one
  // lock.
  const DirectoryLock lock = lockDirectory(directory);
  // What a session killed on the way left under its temporary names.
  removeLeftovers(directory, leftoverBases());
  // Comes before the manifest is read again, so that the steps below start from its result.
  finishGrowth(directory);
  // A copy, because `options` is const and growing has to switch resume on.
  RunOptions session = options;
  if (grown) {
    // Under the lock, from the directory as it is now.
    const Manifest current = readManifest(directory);
    // Equal fingerprints mean that the directory already has the grown grid, for instance when an
    // --extend was stopped and is repeated. Nothing is grown then, and the command goes on like a
    // --resume.
    if (current.fingerprint != manifest.fingerprint) {
      const Manifest grew = growResults(directory, current, grid, manifest.command);
      // The analyses in the directory were made from the smaller grid; they are compared against
      // the fingerprint of the new one.
      analysis::markOutdatedAnalyses(directory, manifest.fingerprint);
      std::cout << "\"" << options.out << "\" grows: " << gridChanges(current.grid, grid) << "; "
                << grew.history.back().runs << " of its runs kept\n";
    } else {
      std::cout << "\"" << options.out << "\" already holds this grid\n";
    }
    // The directory now holds files of the study, which earlierSession would refuse without
    // resume.
    session.resume = true;
  }
  const std::optional<Manifest> earlier = earlierSession(session, manifest);
  const RecordFormat& format = manifest.format;
  const std::string runsName = runsFileName(format);
  const fs::path unpacked = directory / UNPACKED_FILE;
  if (earlier) {
    // An unpacked copy of runs.csv.gz an earlier session left, made again from it if needed.
    fs::remove(unpacked, error);
  }
  // The new manifest replaces the old one, so what must outlive this session is carried over: the
  // first start, the session count raised by one, the records of the assembled files and the
  // history of growth. The file records are needed right below, where indexAssembledRows gets the
  // manifest.
  if (earlier) {
    manifest.started = earlier->started;
    manifest.sessions = earlier->sessions + 1;
    manifest.runsFile = earlier->runsFile;
    manifest.finalFile = earlier->finalFile;
    manifest.history = earlier->history;
  }
  // Room for the whole grid, even when this command runs a single shard: 4 configurations and 30
  // seeds give 120 entries.
  CompletedRuns completed = emptyIndex(configs.size() * grid.seeds.size());
  PartFiles parts;
  parts.format = format;
  parts.header = csvHeader(format);
  {
    // The earlier sessions' files are checked before anything is written: a resume refused
    // for a damaged file leaves the directory as it was.
    struct Unpacked {
      const fs::path& path;
      bool keep = false;
      ~Unpacked() {
        // An exception before `keep` is set removes the unpacked copy on the way out, so a refused
        // resume leaves nothing behind. Once it is set, the copy stays until the results are
        // published.
        if (!keep) {
          std::error_code ignored;
          fs::remove(path, ignored);  // this session's unpacked copy of runs.csv.gz
        }
      }
    } unpackedCopy{unpacked};
    // The rows of an earlier assembly: runs.csv, unpacked from runs.csv.gz, or final.csv alone.
    indexAssembledRows(directory, manifest, configs, completed, unpacked);
    // For an earlier session, opening the part files belongs to the checks, so it comes before the
    // manifest is replaced. For a new directory it comes after, below: part files without a
    // manifest would make a directory that --resume cannot read.
    if (earlier) {
      openPartFiles(parts, directory, completed, configs, grid.seeds);
    }
    writeFileAtomically(directory / MANIFEST_FILE, manifestJson(manifest));
    unpackedCopy.keep = true;
  }
  if (!earlier) {
    openPartFiles(parts, directory, completed, configs, grid.seeds);
  }

  // What is left to do: this shard's runs less those found in assembled files or part files. It
  // may be empty, and then performRuns gets no work and the results are assembled again from the
  // index.
  std::vector<PlannedRun> pending;
  for (const PlannedRun& run : runs) {
    if (!isComplete(completed, run.index)) {
      pending.push_back(run);
    }
  }
  RunnerOptions runner;
  runner.jobs = options.jobs;
  runner.quiet = options.quiet;
  // Total and done refer to this shard, so that progress after a resume goes on from where it
  // stopped instead of from zero.
  runner.total = runs.size();
  // Made up front, since it is printed if the runs are stopped.
  runner.resume = resumeCommand(manifest.command, options.out, shard);
  runner.done = runs.size() - pending.size();
  runner.heading = counted(configs.size(), "configuration") + " x " +
                   counted(grid.seeds.size(), "seed") + ": " + counted(runs.size(), "run");
  if (shard.count > 1) {
    runner.heading += " in shard " + options.shard;
  }
  if (runner.done > 0) {
    runner.heading += ", " + std::to_string(runner.done) + " done before";
  }
  // Names no more threads than there are runs left: 8 jobs with 3 pending runs give "3 threads",
  // and with nothing pending "1 thread" rather than 0.
  runner.heading += ", on " + counted(std::min<std::size_t>(
                                          options.jobs, std::max<std::size_t>(pending.size(), 1)),
                                      "thread");
  // Passed to performRuns and then to assembleResults, so it has to live across both calls.
  RunsAssembly assembly(runs, directory, format);
  if (!performRuns(pending, runner, parts, completed, &assembly)) {
    // Counted afresh from the index, because runs have completed since runner.done was set.
    std::size_t done = 0;
    for (const PlannedRun& run : runs) {
      done += isComplete(completed, run.index) ? 1 : 0;
    }
    failCommand(EXIT_INTERRUPTED,
                "stopped after the runs in progress: " + std::to_string(done) + " of " +
                    std::to_string(runs.size()) + " runs are complete, kept in " +
                    (directory / PARTS_DIRECTORY).string() + "; resume with:\n  " + runner.resume);
  }

  // The manifest names the results' checksums before they are in place, so that a runs.csv
  // found by --resume can always be checked.
  AssembledResults results = assembleResults(completed, runs, directory, format, &assembly);
  // The results exist at this point but are not published. The manifest with their records is
  // written first and publish() follows; the other order could leave results that the manifest
  // does not describe.
  manifest.finished = utcNow();
  manifest.runsFile = results.runs;
  manifest.finalFile = results.final;
  writeFileAtomically(directory / MANIFEST_FILE, manifestJson(manifest));
  results.publish();
  // Part files go after publish(): until then they are what a resumed command would rebuild the
  // results from.
  removePartFiles(parts, options.jobs);
  fs::remove(unpacked, error);
  syncDirectory(directory);
  std::cout << "written:";
  if (recordModeInfo(format.mode).writesRuns) {
    std::cout << ' ' << (directory / runsName).string();
  }
  std::cout << ' ' << (directory / FINAL_FILE).string() << ' '
            << (directory / MANIFEST_FILE).string() << '\n';
}

/// "Rows kept per run: generations (every report point), ..." from RECORD_MODES.
std::string recordHelp() {
  std::string text = "Rows kept per run: ";
  for (const RecordModeInfo& mode : RECORD_MODES) {
    // The separator is left out for the first entry, found by comparing modes instead of counting;
    // this relies on each mode appearing once in the table.
    text += (mode.mode == RECORD_MODES[0].mode ? "" : ", ") + std::string(mode.name) + " (" +
            std::string(mode.rows) + ")";
  }
  return text;
}

/// "Population statistics in each population row: default (no statistics), ..." from
/// RECORD_STATS.
std::string statsHelp() {
  std::string text = "Population statistics in each population row: ";
  for (const RecordStatsInfo& stats : RECORD_STATS) {
    // Entries are parted by semicolons here, because a help text may itself contain commas.
    text += (stats.stats == RECORD_STATS[0].stats ? "" : "; ") + std::string(stats.name) + " (" +
            std::string(stats.help) + ")";
  }
  return text;
}

}  // namespace

void addRunCommand(CLI::App& app) {
  auto options = std::make_shared<RunOptions>();
  CLI::App* command = app.add_subcommand(
      "run",
      "Runs every combination of the parameter lists once per seed and writes DIR/runs.csv "
      "(every report point of every run), DIR/final.csv (the last of each run) and "
      "DIR/manifest.json. Lists are comma-separated integers and ranges A:B or A:B:STEP. "
      "Ctrl-C stops after the runs in progress (a second one at once) and prints the command "
      "that resumes.");
  // Required even with --dry-run, although nothing is written then.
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
  command->add_flag("--extend", options->extend,
                    "Grow the study in DIR, finished or not: each list given is united with the "
                    "one stored there (the same list stays as it is; lists that differ become "
                    "their values in ascending order), the others are kept; the runs done there "
                    "are kept and only the new ones run, so that the files equal those of a new "
                    "run of the grown grid. The recording stays the directory's");
  command->add_flag("--quiet", options->quiet,
                    "No progress display on standard error; a stop is still announced");
  // Help text and accepted names both come from the mode table, and a name outside it is refused
  // at parsing, before recordFormatOf sees it.
  command->add_option("--record", options->record, recordHelp())
      ->capture_default_str()
      ->check(CLI::IsMember(recordModeNames()))
      ->type_name("MODE");
  command->add_option("--stats", options->stats, statsHelp())
      ->capture_default_str()
      ->check(CLI::IsMember(recordStatsNames()))
      ->type_name("LEVEL");
  command->add_flag("--compress", options->compress, "Write runs.csv.gz (gzip) for runs.csv");
  command->add_flag("--dry-run", options->dryRun,
                    "Print the runs, evaluations, estimated file sizes and time; write nothing");
  // `command` is a plain pointer to an object the app owns, while the options are shared with the
  // callback.
  command->callback([options, command] {
    // Fills `given` after parsing and before runGrid, which relies on it. The names must match
    // those the options were registered under, since they are looked up as text here and again
    // wherever `given` is asked.
    for (const GridOptionList& option : GRID_OPTION_LISTS) {
      if (command->count(option.name) > 0) {
        options->given.insert(option.name);
      }
    }
    // The four options besides the grid lists whose absence has a meaning of its own: on a resume,
    // the stored shard and recording apply.
    for (const char* name : {"--shard", "--record", "--stats", "--compress"}) {
      if (command->count(name) > 0) {
        options->given.insert(name);
      }
    }
    runCommand([&] { runGrid(*options); });
  });
}

}  // namespace sga::lab
