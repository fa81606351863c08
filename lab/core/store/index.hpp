#pragma once

// The index of a results directory's complete runs: for every run of the grid, where its rows
// lie in which file (a runs.csv or a part), with the checksums that prove them whole.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "lab/core/atomic_file.hpp"
#include "lab/core/grid.hpp"
#include "lab/core/record.hpp"

namespace sga::lab {

/// Files of a results directory.
inline constexpr const char* RUNS_FILE = "runs.csv";
inline constexpr const char* FINAL_FILE = "final.csv";
inline constexpr const char* MANIFEST_FILE = "manifest.json";
/// runs.csv.gz unpacked while --resume works on it.
inline constexpr const char* UNPACKED_FILE = "runs.unpacked.csv";
/// Finished runs wait here until the results are assembled.
inline constexpr const char* PARTS_DIRECTORY = "parts";

/// Where the rows of one complete run are: a byte range of one source file.
struct RowSpan {
  int source = -1;  ///< index into CompletedRuns::sources; -1 while the run is not complete
  std::uint32_t lastRowLength = 0;  ///< of the copy of its last row in CompletedRuns::lastRows;
                                    ///< 0 when there is none
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint64_t lastRow = 0;  ///< where that copy starts
};

/// Bytes of a source, whole runs one after the other, whose checksum is known, so that they
/// are copied without being read.
struct Segment {
  int source = -1;
  std::uint64_t offset = 0;
  Checksum checksum;
};

/// A file that holds complete runs: a part file, or the runs.csv of a results directory.
struct Source {
  std::filesystem::path path;
  Checksum checksum;
  int level = -1;            ///< of a part: 0 as written by a worker, k + 1 when folded from
                             ///< level k; -1 for a runs.csv
  std::uint64_t number = 0;  ///< of a part
  bool removed = false;      ///< folded into another and gone
  bool rekeyed = false;      ///< rows of another grid: copied with the configuration ids of
                             ///< this one
};

/// The complete runs found so far, by their index in the canonical order of the whole grid.
struct CompletedRuns {
  std::vector<Source> sources;
  std::vector<RowSpan> spans;
  std::vector<Segment> segments;  ///< by source, then offset
  std::string lastRows;           ///< of runs written by this process, as they were written
};

/// An index of a grid with no complete runs yet.
CompletedRuns emptyIndex(std::size_t gridRuns);

/// True when run `index` of the grid is complete.
inline bool isComplete(const CompletedRuns& completed, std::size_t index) {
  return completed.spans[index].source >= 0;
}

/// Adds the runs whose rows `file` holds, recorded as `format` says (a header line is
/// skipped); a run already known keeps its first place. Throws LabError when the file cannot
/// be read, does not match `expected` (naming the file), or holds rows that do not belong to
/// the grid or an incomplete run.
void indexRows(CompletedRuns& completed, const Source& file, const Checksum& expected,
               const std::vector<Configuration>& configs, const std::vector<std::int32_t>& seeds,
               const RecordFormat& format = {});

/// Like indexRows, for a file of the grid `from`, all of whose runs the index's grid holds:
/// run i of `from` is run places[i] (runPlaces) of the index, and the source is rekeyed.
void indexRowsOfGrid(CompletedRuns& completed, const Source& file, const Checksum& expected,
                     const Grid& from, const std::vector<std::size_t>& places,
                     const RecordFormat& format = {});

/// Removes the temporary files of `names` in `directory` (NAME.<pid>-<random>.tmp) whose
/// process has ended, left by a command that was killed; other files stay. Under the lock.
void removeLeftovers(const std::filesystem::path& directory, const std::vector<std::string>& names);

}  // namespace sga::lab
