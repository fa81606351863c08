#pragma once

// Complete result directories combined into the files one unsharded run writes: the shards of
// one grid, or studies of different grids whose union is complete, runs told apart by their
// parameter values, a run two of them hold kept once. Everything is checked before the output
// directory is made; a merge killed on the way is taken up again by the same merge.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace sga::lab {

/// The directories to merge and where to.
struct MergeRequest {
  std::vector<std::string> inputs;  ///< as named on the command line
  std::string out;
  double waitSeconds = 600;  ///< how long to wait for the lock of `out` before giving up
};

/// What a merge did.
struct MergeResult {
  bool alreadyMerged = false;  ///< `out` held these merged results already: nothing written
  std::size_t runs = 0;
  std::vector<std::filesystem::path>
      written;  ///< the runs file (unless final only), final, manifest
};

/// Throws LabError (EXIT_INVALID) when a directory of `inputs` is named twice, also under
/// another name.
void refuseNamedTwice(const std::vector<std::string>& inputs);

/// Merges `request.inputs` into `request.out` under its lock. Throws LabError (EXIT_INVALID)
/// for inputs named twice, recorded differently, not complete or without checksums, grids
/// whose union is too large or not covered, and an `out` holding anything else; (EXIT_FAILED)
/// when `out` cannot be made or is not a directory.
MergeResult mergeDirectories(const MergeRequest& request);

}  // namespace sga::lab
