#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lab/core/atomic_file.hpp"
#include "lab/core/error.hpp"
#include "lab/core/grid.hpp"

namespace sga::lab {

/// Files of a results directory.
inline constexpr const char* RUNS_FILE = "runs.csv";
inline constexpr const char* FINAL_FILE = "final.csv";
inline constexpr const char* MANIFEST_FILE = "manifest.json";
/// Finished runs wait here, one file per batch, until the results are assembled.
inline constexpr const char* PARTS_DIRECTORY = "parts";

/// Where the rows of one complete run are: a byte range of one source file.
struct RowSpan {
  int source = -1;  ///< index into CompletedRuns::sources; -1 while the run is not complete
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

/// The complete runs found so far, by their index in the canonical order of the whole grid.
struct CompletedRuns {
  std::vector<std::filesystem::path> sources;
  std::vector<RowSpan> spans;
};

/// An index of a grid with no complete runs yet.
CompletedRuns emptyIndex(const std::vector<Configuration>& configs,
                         const std::vector<std::int32_t>& seeds);

/// True when run `index` of the grid is complete.
inline bool isComplete(const CompletedRuns& completed, std::size_t index) {
  return completed.spans[index].source >= 0;
}

/// Adds the runs whose rows `file` holds (a header line is skipped); a run already known
/// keeps its first place. Throws LabError when the file cannot be read or holds rows that do
/// not belong to the grid or an incomplete run.
void indexRows(CompletedRuns& completed, const std::filesystem::path& file,
               const std::vector<Configuration>& configs, const std::vector<std::int32_t>& seeds);

/// The part files of one results directory and the number the next one gets.
struct PartFiles {
  std::filesystem::path directory;
  std::uint64_t nextNumber = 1;
};

/// Creates DIR/parts or takes up an existing one: removes files left half-written by a crash
/// and indexes the runs of the complete ones.
PartFiles openPartFiles(const std::filesystem::path& runDirectory, CompletedRuns& completed,
                        const std::vector<Configuration>& configs,
                        const std::vector<std::int32_t>& seeds);

/// Rows of a finished run: its index in the grid and its text.
using FinishedRun = std::pair<std::size_t, std::string>;

/// Writes `runs` as one new part file, visible only complete, and records them.
void writePart(PartFiles& parts, CompletedRuns& completed, const std::vector<FinishedRun>& runs);

/// Writes DIR/runs.csv (every row of `runs` in their order) and DIR/final.csv (the last row
/// of each), each replacing any earlier one only once complete.
void assembleResults(const CompletedRuns& completed, const std::vector<PlannedRun>& runs,
                     const std::filesystem::path& directory);

}  // namespace sga::lab
