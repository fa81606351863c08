#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lab/core/directory.hpp"
#include "lab/core/grid.hpp"

namespace sga::lab {

/// The batch scripts of a study in DIR/slurm (SLURM_DIRECTORY), their logs in DIR/slurm/logs.
inline constexpr const char* ARRAY_SCRIPT = "array.sbatch";
inline constexpr const char* MERGE_SCRIPT = "merge.sbatch";
inline constexpr const char* LOGS_DIRECTORY = "logs";

/// An environment variable's value, or nothing when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

/// This process's environment.
std::optional<std::string> environmentVariable(const char* name);

/// The shard of the current Slurm array task: K from SLURM_ARRAY_TASK_ID, N from
/// SLURM_ARRAY_TASK_MIN and SLURM_ARRAY_TASK_MAX (or SLURM_ARRAY_TASK_COUNT), for arrays of the
/// task ids 1..N or 0..N-1. Throws std::invalid_argument outside an array or for other ids.
Shard slurmArrayShard(const EnvironmentLookup& environment);

/// `text` as one word of a POSIX shell command that stands for itself.
std::string shellQuoted(std::string_view text);

/// What the batch scripts of a study hold.
struct SlurmStudy {
  std::filesystem::path directory;        ///< absolute
  int shards = 1;                         ///< N, the array's tasks
  int cpusPerTask = 1;                    ///< also the worker threads of each task
  std::string partition;                  ///< empty: the cluster's default
  std::string time;                       ///< limit of each job; empty: the partition's
  int throttle = 0;                       ///< most tasks running at once; 0: no limit
  std::string account;                    ///< empty: the user's default
  std::string mem;                        ///< memory of each job (4G, 4000M); empty: default
  std::vector<std::string> modules;       ///< loaded by each job before it runs (module load)
  std::filesystem::path setup;            ///< a file each job sources first; empty: none
  std::filesystem::path program;          ///< the sga-lab the jobs run
  std::string command = "run";            ///< what each task runs: run, or tune --repeat
  std::vector<std::string> runArguments;  ///< the grid (or tuning) options of every task
};

/// Slurm's default MaxArraySize: array task ids run from 0 to MaxArraySize - 1.
inline constexpr long long DEFAULT_MAX_ARRAY_SIZE = 1001;

/// MaxArraySize from the text of `scontrol show config`; nothing when it is not there.
std::optional<long long> maxArraySize(std::string_view config);

/// Throws std::invalid_argument naming the option whose value cannot be written into an
/// #SBATCH line as it is (Slurm reads those lines without shell quoting).
void checkSlurmStudy(const SlurmStudy& study);

/// DIR/slurm/array.sbatch: task K runs shard K of N (of the grid's runs, or of the tuning
/// study's repetitions) into DIR/shards/K with --resume, so that a task resubmitted after a
/// kill goes on where it stopped.
std::string arrayScript(const SlurmStudy& study);

/// DIR/slurm/merge.sbatch: merges DIR/shards/1..N into DIR.
std::string mergeScript(const SlurmStudy& study);

}  // namespace sga::lab
