#pragma once

// A results directory growing into a larger grid: more seeds, more levels of a parameter.
// The runs it holds are kept, renumbered for the grown grid, and only the new ones run.

#include <filesystem>
#include <string>
#include <vector>

#include "lab/core/grid.hpp"
#include "lab/core/manifest.hpp"
#include "lab/core/store/store.hpp"

namespace sga::lab {

/// Indexes the rows a results directory assembled last for its manifest: runs.csv, runs.csv.gz
/// unpacked into `unpacked`, or final.csv alone. Nothing when there are none; throws LabError
/// when they cannot be read or checked.
void indexAssembledRows(const std::filesystem::path& directory, const Manifest& manifest,
                        const std::vector<Configuration>& configs, CompletedRuns& completed,
                        const std::filesystem::path& unpacked);

/// Grows `directory`, locked, whose manifest is `stored`, into `grown`, a grid that holds every
/// run of its own: its complete runs stay as one part in the numbering of `grown`; its
/// assembled files and other parts go; the manifest names `grown`, unfinished, with the grid it
/// had at the end of its history and `command`. A crash at any moment leaves the directory as
/// it was or grown (finishGrowth completes it). Returns the new manifest; throws LabError.
Manifest growResults(const std::filesystem::path& directory, const Manifest& stored,
                     const Grid& grown, const std::vector<std::string>& command);

/// A directory whose parts/ holds the runs a directory keeps as it grows into the grid of
/// `fingerprint`, until the manifest of that grid is written; once it is, those are the
/// directory's runs, its own runs.csv and parts/ being of its earlier grid, until finishGrowth
/// puts them in place.
std::filesystem::path grownPartsDirectory(const std::filesystem::path& directory,
                                          const std::string& fingerprint);

/// Completes the growth of a locked directory that was cut short once its new manifest was
/// written, or removes what one cut short earlier left.
void finishGrowth(const std::filesystem::path& directory);

/// Like growResults, into new shard directories instead: shards[K - 1] becomes shard K of N =
/// shards.size() of `grown` with the complete runs of `directory` that belong to it; existing
/// directories there are replaced. `directory` itself then names `grown`, unfinished, to be
/// merged from `mergedFrom`, and its runs live in the shards only. Returns its new manifest.
Manifest growIntoShards(const std::filesystem::path& directory, const Manifest& stored,
                        const Grid& grown, const std::vector<std::filesystem::path>& shards,
                        const std::vector<std::string>& mergedFrom,
                        const std::vector<std::string>& command);

/// Removes DIR/shards of a study merged into DIR: its shard directories (named 1, 2, ...,
/// holding nothing but a run's own files and certificate) and temporary ones of ended
/// processes. Throws LabError (status 2), removing nothing, when anything else is there.
void removeShards(const std::filesystem::path& shards);

}  // namespace sga::lab
