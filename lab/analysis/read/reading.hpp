#pragma once

#include <filesystem>
#include <vector>

#include "lab/analysis/read/experiment.hpp"

namespace sga::lab::analysis {

/// Reads DIR/final.csv and DIR/runs.csv (runs.csv.gz, or final.csv alone, as the manifest
/// says), each once from start to end, holding of runs.csv only
/// each run's improvements. Throws LabError (EXIT_FAILED) naming the file and line when a file is
/// missing or malformed, holds a fitness above `optimum` (as printed), or when the two files
/// disagree: runs.csv must list the runs in final.csv's order, each with rising evaluations,
/// an fbest that never falls, and a last row equal to final.csv's.
Experiment readExperiment(const std::filesystem::path& dir, Decimal optimum);
/// Reads DIR/final.csv alone, with the same checks; the runs have no improvements.
Experiment readFinalResults(const std::filesystem::path& dir, Decimal optimum);
/// Reads the finished runs of run directories of one grid and recording that have runs
/// outstanding (a run stopped before its end, the shards of a study): in each, the results an
/// earlier session assembled and the part files of the runs done since, each part checked
/// against the CRC its name gives and read whole (the part being written is not read). A run
/// found twice is read once; configurations and runs are in the grid's canonical order, as a
/// complete directory's. The planned runs are the whole grid's for a `study`, otherwise the
/// shard's of the one directory. With `progress` each run's improvements are read too. Parts
/// folded away by a run working on a directory meanwhile are found again in the part that
/// replaced them. Throws LabError when no run is finished, the directories do not match, or
/// as readExperiment does.
Experiment readFinishedRuns(const std::vector<std::filesystem::path>& directories, bool study,
                            Decimal optimum, bool progress);
/// The run directories (each with a manifest) in `dir` and `dir`/shards, by name: the shards of
/// a study that is not merged yet.
std::vector<std::filesystem::path> shardDirectories(const std::filesystem::path& dir);
/// The runs an analysis of `dir` reads (with `progress`, each run's improvements too): the
/// results in `dir` once every run is finished; otherwise the finished runs of `dir`, or of the
/// shard directories in `dir` or `dir`/shards of a study that is not merged yet.
Experiment readResultsDirectory(const std::filesystem::path& dir, Decimal optimum, bool progress);

}  // namespace sga::lab::analysis
