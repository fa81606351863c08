#pragma once

// A tuning study: R independent tunings of one scenario, tuner seeds S..S+R-1, in one
// directory. Repetition K is a whole tuning in DIR/repetitions/K, the files the same as a
// tuning of seed S+K-1 alone writes; DIR holds the study's manifest and its tables. A study
// is sharded by repetition (shard K of N holds repetitions K, K+N, ...), and the merge of its
// shards writes the files one process writes, byte for byte but the manifests.

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "lab/core/grid.hpp"
#include "lab/tune/tuning.hpp"

namespace sga::lab::tune {

inline constexpr const char* REPETITIONS_DIRECTORY = "repetitions";

/// Most repetitions of one study.
inline constexpr std::int64_t MAX_REPETITIONS = 10000;

struct StudyOptions {
  TuningOptions tuning;  ///< out: the study's directory; seed: the first repetition's
  std::int64_t repeat = 1;
  Shard shard;
};

/// Why the study cannot be run (status EXIT_INVALID); empty when it can. Checks the count of
/// repetitions, the seeds they take, the shard and the tuning's own options.
std::string studyRefusal(const StudyOptions& options);

/// The repetitions of `shard`: K, K+N, ... up to `repeat`.
std::vector<int> shardRepetitions(std::int64_t repeat, Shard shard);

/// Runs the repetitions of options.shard not yet complete into the study's directory, each
/// a tuning as runTuning makes it (its plan printed once, its outcome in short), then writes
/// and prints the tables. With --resume a directory with no study yet starts one, so that a
/// task of a job array is resubmitted with the command it ran. Throws LabError as runTuning.
void runTuningStudy(const StudyOptions& options, std::ostream& out, std::ostream& progress);

/// True when `directory` holds the manifest of a tuning study (complete or not).
bool isTuningStudy(const std::filesystem::path& directory);

/// How far the directory of a study (one process's, a shard's or a merge's) has come.
struct StudyState {
  Shard shard;
  std::int64_t repeat = 0;
  std::size_t done = 0;   ///< its repetitions whose tuning is complete
  std::size_t total = 0;  ///< its repetitions
  bool complete = false;  ///< its tables written, its manifest says so
  bool merged = false;
  std::vector<std::string> command;  ///< that made it
  std::string study;                 ///< its settings, --repeat and --seed: equal in its shards
};

/// The state of the study in `directory`, read without changing anything; nothing when it
/// holds none. Throws LabError (EXIT_FAILED) for a damaged manifest.
std::optional<StudyState> studyState(const std::filesystem::path& directory);

/// How far one tuning (tune without --repeat) has come.
struct TuningState {
  bool complete = false;                 ///< its manifest says so
  std::int64_t maxRuns = 0;              ///< its budget
  std::optional<std::int64_t> runsUsed;  ///< by its races, known once it is complete
  std::vector<std::string> command;      ///< that made it
};

/// The state of the tuning in `directory` (its scenario.json and manifest), read without
/// changing anything; nothing when it holds none. Throws LabError (EXIT_FAILED) when its
/// manifest or scenario.json is damaged or missing.
std::optional<TuningState> tuningState(const std::filesystem::path& directory);

struct StudyMergeResult {
  bool alreadyMerged = false;  ///< `out` held this merge's results already: nothing written
  std::size_t repetitions = 0;
  std::vector<std::filesystem::path> written;
};

/// Merges the complete shards `inputs` of one study into `out` under its lock: every
/// repetition copied once, the tables made anew. Throws LabError (EXIT_INVALID) for inputs
/// named twice, of other studies, incomplete, disagreeing on a repetition or leaving one out,
/// and an `out` holding anything else; (EXIT_FAILED) when `out` cannot be written.
StudyMergeResult mergeTuningStudies(const std::vector<std::string>& inputs, const std::string& out,
                                    double waitSeconds);

}  // namespace sga::lab::tune
