// sga-lab slurm: a study as a Slurm job array of shards and a merge that waits for it.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>

#include "lab/cli/commands.hpp"
#include "lab/cli/run_options.hpp"
#include "lab/core/atomic_file.hpp"
#include "lab/core/command_files.hpp"
#include "lab/core/directory.hpp"
#include "lab/core/growth.hpp"
#include "lab/core/manifest.hpp"
#include "lab/core/record.hpp"
#include "lab/core/store/store.hpp"
#include "lab/slurm/slurm.hpp"

// POSIX leaves it to the program to declare environ; posix_spawnp below takes it so that the child
// inherits this process's environment.
extern char** environ;

namespace sga::lab {

namespace fs = std::filesystem;

namespace {

// The parser fills one shared instance of this, and writeSlurmStudy reads it once parsing is done.
// Empty strings and a zero throttle mean that the option was not given; the range check on
// --throttle starts at 1, so a user cannot pass that zero.
struct SlurmOptions {
  std::string out;
  int shards = 0;
  int cpusPerTask = 1;
  std::string partition;
  std::string time;
  int throttle = 0;
  bool submit = false;
  GridOptions grid;
  bool quiet = false;
  bool extend = false;
  std::string record;  ///< the run options passed on; empty: not given
  std::string stats;
  bool compress = false;
  std::string account;
  std::string mem;
  std::vector<std::string> modules;
  std::string setup;
  std::set<std::string> given;    ///< the grid options given on the command line
  std::vector<std::string> tune;  ///< after --: `tune` and the options of a tuning study
};

/// The repetitions of the tuning study after --, refusing the options of a grid beside it.
std::int64_t tuningStudyRepeat(const SlurmOptions& options) {
  // front() needs a non-empty list, so callers must check that tune has words before calling this
  // function.
  if (options.tune.front() != "tune") {
    failCommand(EXIT_INVALID,
                "after --, slurm takes a tuning study: -- tune --repeat R OPTIONS (got \"" +
                    options.tune.front() + "\")");
  }
  if (!options.given.empty() || options.extend || !options.record.empty() ||
      !options.stats.empty() || options.compress) {
    failCommand(EXIT_INVALID,
                "a tuning study takes its options after -- tune; the grid options, --extend, "
                "--record, --stats and --compress are for run studies");
  }
  // The leading word tune is dropped, as the parser of the study's options expects just what
  // follows it.
  const std::int64_t repeat =
      tuneStudyRepeat(std::vector<std::string>(options.tune.begin() + 1, options.tune.end()));
  // With more shards than repetitions some array tasks would have nothing to run: 10 shards of 8
  // repetitions are refused, 8 of 8 pass.
  if (options.shards > repeat) {
    failCommand(EXIT_INVALID, "--shards: " + std::to_string(options.shards) +
                                  " shards are more than the study's " + std::to_string(repeat) +
                                  " repetitions");
  }
  return repeat;
}

/// Runs `arguments` (the program found in PATH) and returns its standard output; its
/// standard error goes to ours, or with `silent` nowhere. Throws LabError unless it exits with
/// status 0.
std::string captureOutput(const std::vector<std::string>& arguments, bool silent = false) {
  // The pointers refer to the strings in arguments, which outlive the spawn. The casts are there
  // because the interface takes char* without const, and the null pointer pushed last marks the
  // end of the list.
  std::vector<char*> argv;
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) {
    throw LabError(EXIT_FAILED,
                   std::string("cannot start ") + arguments[0] + ": " + std::strerror(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // These actions run in the child in the order they are added. The write end must become standard
  // output before the original descriptors are closed.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  if (silent) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to give up its copy of the write end. While that stays open the pipe has a
  // writer, and the read loop below would wait forever for an end of file.
  close(out[1]);
  // posix_spawnp returns its error number instead of setting errno, hence strerror(spawned) here,
  // where the failed pipe above uses errno.
  if (spawned != 0) {
    close(out[0]);
    throw LabError(EXIT_FAILED,
                   std::string("cannot start ") + arguments[0] + ": " + std::strerror(spawned));
  }
  std::string output;
  char buffer[4096];
  // The output is drained before waitpid, since a child that fills the pipe would block and not
  // exit. A read of 0 bytes is the end, an interrupted read is repeated, and another error stops
  // the loop with what has arrived so far.
  for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) != 0;) {
    if (got > 0) {
      output.append(buffer, static_cast<std::size_t>(got));
    } else if (errno != EINTR) {
      break;
    }
  }
  close(out[0]);
  int status = 0;
  // Repeats the wait when a signal interrupts it, so that the child is reaped and status is filled
  // in before it is examined.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // WEXITSTATUS has a meaning only after a normal exit, so WIFEXITED is tested first, here and
  // again in the message.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw LabError(EXIT_FAILED, arguments[0] + " failed" +
                                    (WIFEXITED(status) ? " with exit status " +
                                                             std::to_string(WEXITSTATUS(status))
                                                       : std::string(" by a signal")));
  }
  return output;
}

/// The cluster's MaxArraySize, from scontrol when it answers, else Slurm's default.
long long clusterMaxArraySize() {
  // A missing or failing scontrol raises LabError, which is swallowed because the limit serves a
  // warning and must not stop the command. An answer without a size ends at the same default. The
  // call is silent so that scontrol's complaints do not reach the user.
  try {
    if (const auto size = maxArraySize(captureOutput({"scontrol", "show", "config"}, true))) {
      return *size;
    }
  } catch (const LabError&) {
  }
  return DEFAULT_MAX_ARRAY_SIZE;
}

/// Submits a batch script with sbatch and returns the job id.
std::string submit(std::vector<std::string> arguments, const fs::path& script) {
  // The final order is sbatch, --parsable, the caller's options, then the script. The script must
  // come last, because sbatch hands words after it to the script as arguments.
  arguments.insert(arguments.begin(), {"sbatch", "--parsable"});
  arguments.push_back(script.string());
  std::string output = captureOutput(arguments);
  // --parsable prints "id" or "id;cluster".
  const std::string id = output.substr(0, output.find_first_of(";\n"));
  // The id is pasted into the merge job's dependency, so anything but digits is refused.
  // "1234;cluster" has been cut to "1234" by now, while an empty line leaves an empty id and
  // fails.
  if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) {
    throw LabError(EXIT_FAILED, "sbatch printed \"" + output + "\", not a job id");
  }
  return id;
}

/// Grows the study in DIR into `grid`, its runs kept in the new shards, unless it has grown
/// into it already.
void growStudy(const SlurmOptions& options, const SlurmStudy& study, const Grid& grid) {
  const fs::path& directory = study.directory;
  // The lock is taken before anything in the directory is cleaned or changed, and the local object
  // keeps it until this function returns.
  const DirectoryLock lock = lockDirectory(directory);
  // What a command killed on the way left under its temporary names.
  removeLeftovers(directory, leftoverBases());
  removeLeftovers(directory / SLURM_DIRECTORY, {ARRAY_SCRIPT, MERGE_SCRIPT});
  finishGrowth(directory);  // of a run --extend cut short
  // Read again under the lock and after finishGrowth, as the manifest that writeSlurmStudy loaded
  // earlier may be out of date by now.
  const Manifest current = readManifest(directory);
  // Equal fingerprints mean the stored grid is already the wanted one. If the study is finished
  // there is nothing to add; if not, the early return lets the caller write the scripts again
  // without growing twice.
  if (current.fingerprint == gridFingerprint(configurations(grid), grid.seeds)) {
    if (!current.finished.empty()) {
      failCommand(EXIT_INVALID, "\"" + options.out +
                                    "\" already holds every run of this grid; give lists with "
                                    "values to add");
    }
    return;  // grown before, its array still to run or to finish
  }
  // Unmerged shards may hold runs that DIR does not have yet, and the step below clears the shards
  // directory. An unfinished study without that directory passes.
  if (current.finished.empty() && fs::is_directory(directory / SHARDS_DIRECTORY)) {
    failCommand(EXIT_INVALID, "\"" + options.out +
                                  "\" has shards that are not merged yet; finish the study "
                                  "first (sga-lab status " +
                                  shellQuoted(options.out) + " says how), then extend it");
  }
  std::vector<fs::path> shards;
  std::vector<std::string> mergedFrom;
  // Shards are numbered from 1, like the array's task ids, so directory K belongs to task K.
  for (int k = 1; k <= study.shards; ++k) {
    shards.push_back(directory / SHARDS_DIRECTORY / std::to_string(k));
    mergedFrom.push_back(shards.back().string());  // as merge.sbatch names them
  }
  std::error_code error;
  // Old shards go before the new ones are made. The earlier split may have had another count, and
  // a study once cut into 8 and now into 4 must not keep directories 5 to 8.
  removeShards(directory / SHARDS_DIRECTORY);  // merged into DIR already, if any
  fs::create_directories(directory / SHARDS_DIRECTORY, error);
  if (error) {
    failCommand(EXIT_FAILED, "cannot create \"" + (directory / SHARDS_DIRECTORY).string() +
                                 "\": " + error.message());
  }
  const Manifest grown =
      growIntoShards(directory, current, grid, shards, mergedFrom, processCommandLine());
  std::cout << "\"" << options.out << "\" grows: " << gridChanges(current.grid, grid) << "; "
            << grown.history.back().runs << " of its runs kept in the shards\n";
}

// Handles three cases: a tuning study, a grid study that grows, and a new grid study. The options
// are checked before the directory is touched, so a refused command leaves the study as it was.
// Then the directory is grown or found free, the scripts are written, and they are submitted if
// asked.
void writeSlurmStudy(const SlurmOptions& options) {
  const bool tuning = !options.tune.empty();
  if (tuning) {
    // Called for its refusals; the count it returns is not needed here. As it rejects --extend,
    // stored below stays empty for a tuning study.
    tuningStudyRepeat(options);
  }
  // The optional doubles as the mark of an extension in the rest of the function.
  const std::optional<Manifest> stored =
      options.extend ? std::optional<Manifest>(studyToGrow(options.out)) : std::nullopt;
  const Grid grid = tuning   ? Grid{}
                    : stored ? grownGrid(stored->grid, options.grid, options.given)
                             : parseGrid(options.grid);
  if (!tuning) {
    // The result is discarded. The call is made so that a bad combination fails now, not later in
    // every task of the array.
    recordFormatOf(options.record, options.stats, options.compress);  // as the tasks will
    if (stored) {
      refuseOtherRecording(options.out, stored->format, options.record, options.stats,
                           options.compress);
    }
    refuseImpossibleRuns(configurations(grid));
    // A shard is a slice of the runs, so a grid of 6 runs takes at most 6 shards.
    if (const std::size_t runs = gridRunCount(grid);
        static_cast<std::size_t>(options.shards) > runs) {
      failCommand(EXIT_INVALID, "--shards: " + std::to_string(options.shards) +
                                    " shards are more than the grid's " + std::to_string(runs) +
                                    " runs");
    }
  }

  SlurmStudy study;
  // Jobs may start in another working directory, so the scripts need an absolute path. A trailing
  // slash survives normalization as an empty file name: "/a/study/" is cut to "/a/study" by
  // parent_path.
  study.directory = fs::absolute(options.out).lexically_normal();
  if (!study.directory.has_filename()) {
    study.directory = study.directory.parent_path();
  }
  study.shards = options.shards;
  study.cpusPerTask = options.cpusPerTask;
  study.partition = options.partition;
  study.time = options.time;
  study.throttle = options.throttle;
  study.account = options.account;
  study.mem = options.mem;
  study.modules = options.modules;
  if (!options.setup.empty()) {
    study.setup = fs::absolute(options.setup).lexically_normal();
    if (!fs::is_regular_file(study.setup)) {
      failCommand(EXIT_INVALID, "--setup: \"" + options.setup + "\" is not a file");
    }
  }
  // On Linux this link names the running executable, so the jobs start the same program whatever
  // their PATH holds.
  study.program = fs::read_symlink("/proc/self/exe");
  // An extension passes the whole united grid, because its options hold just the additions and
  // defaults: a stored --pop 2,9 extended by 40 must reach the tasks as 2,9,40. A new study passes
  // its texts as typed.
  study.runArguments = tuning
                           ? std::vector<std::string>(options.tune.begin() + 1, options.tune.end())
                       : stored ? gridArguments(grid)
                                : gridArguments(options.grid);
  study.command = tuning ? "tune" : "run";
  if (options.quiet) {
    study.runArguments.push_back("--quiet");
  }
  for (const auto& [name, value] :
       {std::pair{"--record", options.record}, std::pair{"--stats", options.stats}}) {
    // Options not given are left out, so the tasks apply their own default. For a tuning study
    // both are empty, as tuningStudyRepeat refuses them.
    if (!value.empty()) {
      study.runArguments.insert(study.runArguments.end(), {name, value});
    }
  }
  if (options.compress) {
    study.runArguments.emplace_back("--compress");
  }
  // Task ids run 1..N and Slurm takes ids up to MaxArraySize - 1.
  if (const long long limit = clusterMaxArraySize(); options.shards >= limit) {
    // A warning and not a refusal: the scripts are still written. With a limit of 1001 the ids end
    // at 1000, so 1000 shards pass quietly and 1001 bring the warning.
    std::cerr << "sga-lab: warning: --shards " << options.shards
              << " reaches the cluster's MaxArraySize " << limit << " (task ids up to " << limit - 1
              << "): sbatch will refuse the array; use at most " << limit - 1 << " shards\n";
  }
  try {
    // Comes before growStudy and the first write, so that a value the scripts cannot carry is
    // reported while the directory is unchanged.
    checkSlurmStudy(study);
  } catch (const std::invalid_argument& error) {
    failCommand(EXIT_INVALID, error.what());
  }
  if (stored) {
    // growStudy has its own rules for a directory in use. Without --extend the path must be absent
    // or an empty directory.
    growStudy(options, study, grid);
  } else if (fs::exists(study.directory) &&
             (!fs::is_directory(study.directory) || !fs::is_empty(study.directory))) {
    failCommand(EXIT_INVALID, "\"" + options.out +
                                  "\" already exists; choose a new directory, or add --extend "
                                  "to grow the study there");
  }

  const fs::path scripts = study.directory / SLURM_DIRECTORY;
  // Slurm does not create missing directories for a job's output, so the logs directory has to
  // exist before submission.
  fs::create_directories(scripts / LOGS_DIRECTORY);
  fs::create_directories(study.directory / SHARDS_DIRECTORY);
  writeFileAtomically(scripts / ARRAY_SCRIPT, arrayScript(study));
  writeFileAtomically(scripts / MERGE_SCRIPT, mergeScript(study));
  // Follows both writes, so that the sync covers the two new directory entries.
  syncDirectory(scripts);
  std::cout << "written: " << (scripts / ARRAY_SCRIPT).string() << ' '
            << (scripts / MERGE_SCRIPT).string() << '\n';

  if (!options.submit) {
    // $array is printed literally for the user's shell to expand, and && keeps the merge from
    // being submitted when the first sbatch fails.
    std::cout << "submit with: array=$(sbatch --parsable "
              << shellQuoted((scripts / ARRAY_SCRIPT).string())
              << ") && sbatch --dependency=afterok:$array "
              << shellQuoted((scripts / MERGE_SCRIPT).string()) << '\n';
    return;
  }
  // The array goes first because the merge needs its id. The flush shows that id even if the
  // second submission fails, leaving the user able to find or cancel the running array.
  const std::string array = submit({}, scripts / ARRAY_SCRIPT);
  std::cout << "array job " << array << " (" << study.shards << " tasks)\n" << std::flush;
  const std::string merge = submit({"--dependency=afterok:" + array}, scripts / MERGE_SCRIPT);
  std::cout << "merge job " << merge << " (after array job " << array << " succeeds)\n";
}

}  // namespace

void addSlurmCommand(CLI::App& app) {
  std::string modes;  // "generations, improvements, log or final" from RECORD_MODES
  for (const std::string& name : recordModeNames()) {
    modes += (modes.empty() ? "" : name == recordModeNames().back() ? " or " : ", ") + name;
  }
  // The callback runs during parsing, after this function has returned, so the options live in a
  // shared_ptr that the callback captures by value. The references bound below stay valid through
  // it.
  auto options = std::make_shared<SlurmOptions>();
  CLI::App* command = app.add_subcommand(
      "slurm",
      "Writes DIR/slurm/array.sbatch, a Slurm job array whose task K runs shard K of N of the "
      "grid into DIR/shards/K (resumable), and DIR/slurm/merge.sbatch, which merges the shards "
      "into DIR; with --submit, submits both, the merge to start once the array succeeds. After "
      "-- tune --repeat R OPTIONS, the same for a tuning study: task K runs shard K of N of its "
      "repetitions.");
  command->add_option("--out", options->out, "Study directory (new, or one to --extend)")
      ->required()
      ->type_name("DIR");
  command->add_option("--shards", options->shards, "Array tasks, each one shard of the runs")
      ->required()
      ->check(CLI::Range(1, 1'000'000))
      ->type_name("N");
  command
      ->add_option("--cpus-per-task", options->cpusPerTask,
                   "CPUs of each task, and its worker threads")
      ->capture_default_str()
      ->check(CLI::Range(1, 4096))
      ->type_name("C");
  command->add_option("--partition", options->partition, "Partition (default: the cluster's)")
      ->type_name("P");
  command->add_option("--time", options->time, "Time limit of each job, such as 2:00:00")
      ->type_name("T");
  command->add_option("--throttle", options->throttle, "Most tasks running at once")
      ->check(CLI::Range(1, 1'000'000))
      ->type_name("M");
  command->add_flag("--submit", options->submit, "Submit both scripts with sbatch");
  addGridOptions(*command, options->grid);
  command->add_flag("--quiet", options->quiet, "No progress lines in the tasks' logs");
  command
      ->add_option("--record", options->record,
                   "Rows each task keeps per run, as for run: " + modes)
      ->check(CLI::IsMember(recordModeNames()))
      ->type_name("MODE");
  command
      ->add_option("--stats", options->stats,
                   "full or genes: the population statistics, as for run")
      ->check(CLI::IsMember(recordStatsNames()))
      ->type_name("LEVEL");
  command->add_flag("--compress", options->compress, "runs.csv.gz in every shard, as for run");
  command->add_option("--account", options->account, "Account the jobs are charged to")
      ->type_name("A");
  command->add_option("--mem", options->mem, "Memory of each job, such as 4G")->type_name("M");
  command
      ->add_option("--module", options->modules,
                   "Environment module each job loads first (module load NAME); repeatable")
      ->type_name("NAME");
  command->add_option("--setup", options->setup, "A file each job sources first")
      ->type_name("FILE");
  command->add_flag("--extend", options->extend,
                    "Grow the study in DIR (a finished one, or one whose runs are all in DIR) as "
                    "run --extend does: its runs are kept in the new shards, which the array "
                    "completes, and the merge replaces DIR's results with those of the grown "
                    "grid");
  // A positional argument: after -- the parser stops reading words as options, so --repeat and the
  // rest arrive here as plain text.
  command
      ->add_option("tune", options->tune,
                   "After --: tune --repeat R and a tuning's options (not --out, --shard, --jobs "
                   "or --resume): a tuning study whose task K runs the repetitions K, K+N, ...")
      ->type_name("-- tune OPTIONS");
  command->callback([options, command] {
    for (const GridOptionList& option : GRID_OPTION_LISTS) {
      // The count tells a typed value from a default. A typed --seeds 1:30 equals the default
      // text, yet it must count as given when a study is extended.
      if (command->count(option.name) > 0) {
        options->given.insert(option.name);
      }
    }
    runCommand([&] { writeSlurmStudy(*options); });
  });
}

}  // namespace sga::lab
