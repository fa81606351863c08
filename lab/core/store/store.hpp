#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lab/core/atomic_file.hpp"
#include "lab/core/error.hpp"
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

/// Decompresses the runs.csv.gz at `packed`, which must match `expected`, into `plain`;
/// returns the checksum of the plain rows. Throws LabError naming the file.
Checksum unpackRuns(const std::filesystem::path& packed, const Checksum& expected,
                    const std::filesystem::path& plain);

/// The part files of one results directory: DIR/parts/NUMBER-LEVEL-CRC.csv, each a header
/// and whole runs, its CRC-32 in its name.
struct PartFiles {
  std::filesystem::path directory;
  RecordFormat format;
  std::string header = std::string(CSV_HEADER);  ///< csvHeader(format)
  std::atomic<std::uint64_t> nextNumber{1};
};

/// Creates DIR/parts or takes up an existing one: removes files left half-written by a crash
/// and indexes the runs of the complete ones, refusing any that does not match its CRC.
void openPartFiles(PartFiles& parts, const std::filesystem::path& runDirectory,
                   CompletedRuns& completed, const std::vector<Configuration>& configs,
                   const std::vector<std::int32_t>& seeds);

/// The complete part files of a results directory, by number, each with the CRC its name
/// gives in `checksum.crc`; none without DIR/parts. Files still being written are left out.
std::vector<Source> committedParts(const std::filesystem::path& runDirectory);

/// Indexes the complete part files of a results directory, recorded as `format` says, without
/// changing anything there (for a report on a directory another command may be working on).
void indexPartFiles(const std::filesystem::path& runDirectory, CompletedRuns& completed,
                    const std::vector<Configuration>& configs,
                    const std::vector<std::int32_t>& seeds, const RecordFormat& format);

/// The runs a part holds, its segments and the copies of its runs' last rows.
struct PartContents {
  std::vector<std::pair<std::size_t, RowSpan>> runs;  ///< run index, span (source unset, last
                                                      ///< row in `lastRows`)
  std::vector<Segment> segments;                      ///< source unset
  std::string lastRows;
};

/// A part that has been written and renamed into place, and the runs it holds.
struct CommittedPart {
  Source source;
  PartContents contents;
};

/// Records the runs of a committed part.
void addPart(CompletedRuns& completed, CommittedPart part);

/// A part whose rows are all written and its file closed, still under its temporary name.
struct SealedPart {
  std::filesystem::path temporary;
  std::uint64_t number = 0;
  Checksum checksum;
  PartContents contents;
};

/// Flushes sealed parts to the disk and renames them into place, visible from then on, so
/// that the workers that wrote them need not wait for the disk. Throws LabError.
std::vector<CommittedPart> commitParts(const PartFiles& parts, std::vector<SealedPart> sealed);

/// One worker's part file while it is written: rows are added as they are made, in a buffer
/// of fixed size, so memory does not grow with the length of a run; finished runs are
/// committed together.
class PartWriter {
 public:
  /// Room `space` always offers.
  static constexpr std::size_t MAX_WRITE = 4096;

  explicit PartWriter(PartFiles& parts);
  ~PartWriter();
  PartWriter(const PartWriter&) = delete;
  PartWriter& operator=(const PartWriter&) = delete;

  /// Starts the rows of run `index` of the grid; `follows` when it comes right after the run
  /// ended last in the order of the results, so that their rows are copied together.
  void beginRun(std::size_t index, bool follows = false);
  /// At least MAX_WRITE bytes to write rows into; `advance` says how many were.
  char* space() {
    if (capacity_ - used_ < MAX_WRITE) {
      flush();
    }
    return buffer_.get() + used_;
  }
  void advance(std::size_t count) {
    advanced_ = used_;
    used_ += count;
  }
  /// Ends the run begun last: its rows are complete.
  void endRun();
  /// Runs ended since the last commit.
  std::size_t endedRuns() const { return contents_.runs.size(); }
  /// Time since the part was begun.
  std::chrono::steady_clock::duration age() const;
  /// Writes out the ended runs and closes the file, to be committed by commitParts; the rows
  /// of a run begun and not ended are dropped, and the next run begins a new part. Throws
  /// LabError when writing fails.
  SealedPart seal();

 private:
  void open();
  void flush();
  void failed(const char* doing, int error);

  PartFiles& parts_;
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_;
  std::size_t used_ = 0;
  std::size_t advanced_ = 0;  ///< buffer position of the last advance
  int descriptor_ = -1;
  std::uint64_t number_ = 0;
  std::filesystem::path temporary_;
  std::chrono::steady_clock::time_point begun_;
  std::uint64_t written_ = 0;   ///< bytes in the file
  std::uint64_t synced_ = 0;    ///< bytes handed to the disk's write-back
  std::uint64_t runStart_ = 0;  ///< offset of the run begun last
  std::size_t runIndex_ = 0;
  bool inRun_ = false;
  Checksum header_;                 ///< of the part's header
  std::uint64_t segmentStart_ = 0;  ///< offset of the segment being written
  Checksum segment_;                ///< of its bytes before buffer position `checked_`
  std::size_t checked_ = 0;
  Checksum ended_;  ///< of its bytes up to the end of the run ended last
  PartContents contents_;
};

/// Level of the part that holds the runs a directory kept when its grid grew; folding, which
/// starts at level 0, leaves it alone.
inline constexpr int KEPT_LEVEL = 1000;

/// Writes the rows of `runs`, all complete, in their order and with their configuration ids,
/// after `header`, as part NUMBER-KEPT_LEVEL-CRC.csv of `directory`, flushed to the disk;
/// returns its path. Throws LabError.
std::filesystem::path writeKeptPart(const CompletedRuns& completed,
                                    const std::vector<PlannedRun>& runs,
                                    const std::filesystem::path& directory, std::uint64_t number,
                                    const std::string& header);

/// Parts of one level folded into one of the next level once there are this many.
inline constexpr std::size_t FOLD_COUNT = 16;

/// Folds parts while some level holds FOLD_COUNT of them: their runs, in canonical order,
/// are written as one part of the next level, which replaces them. A crash at any moment
/// leaves either the old parts or the new one or both, all complete. Returns the number of
/// folds; throws LabError when writing fails.
std::size_t foldParts(PartFiles& parts, CompletedRuns& completed);

class AssembledResults;

/// DIR/runs.csv begun while the runs are done: the rows of the leading runs that are complete
/// are copied as they come, so that little is left to copy once the last run ends. Dropped, it
/// leaves nothing; nothing is begun for a compressed runs.csv or none.
class RunsAssembly {
 public:
  RunsAssembly(const std::vector<PlannedRun>& runs, const std::filesystem::path& directory,
               const RecordFormat& format);
  ~RunsAssembly();
  RunsAssembly(const RunsAssembly&) = delete;
  RunsAssembly& operator=(const RunsAssembly&) = delete;

  /// Appends the rows of the runs after those copied so far that `completed` holds, up to the
  /// first it does not; throws LabError.
  void advance(const CompletedRuns& completed);

 private:
  friend AssembledResults assembleResults(const CompletedRuns& completed,
                                          const std::vector<PlannedRun>& runs,
                                          const std::filesystem::path& directory,
                                          const RecordFormat& format, RunsAssembly* begun);
  /// Whether the complete leading runs lie in one source, in order after a header alone, as
  /// they do in a source that turns out to hold the whole runs.csv.
  [[nodiscard]] bool maySoleSourceFollow(const CompletedRuns& completed) const;

  const std::vector<PlannedRun>& runs_;
  std::unique_ptr<AtomicFile> out_;
  std::size_t headerBytes_ = 0;
  std::size_t copied_ = 0;  ///< runs whose rows are in `out_`
};

/// DIR/runs.csv or runs.csv.gz (every row of `runs` in their order; none in `final` mode) and
/// DIR/final.csv (the last row of each), complete on the disk under their temporary names until
/// `publish` renames them into place; dropped unpublished, they leave nothing.
class AssembledResults {
 public:
  AssembledResults() = default;
  ~AssembledResults();
  AssembledResults(AssembledResults&&) = default;
  AssembledResults& operator=(AssembledResults&&) = default;

  std::optional<Checksum> runs;
  Checksum final;
  /// Renames both into place; throws LabError.
  void publish();

 private:
  friend AssembledResults assembleResults(const CompletedRuns& completed,
                                          const std::vector<PlannedRun>& runs,
                                          const std::filesystem::path& directory,
                                          const RecordFormat& format, RunsAssembly* begun);
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> renames_;
  std::filesystem::path directory_;
};

/// Assembles the results of `runs`, all complete, with a bounded number of open files, taking
/// up the runs.csv `begun` for the same runs, if any. When one file already holds exactly the
/// rows of a plain runs.csv it is linked rather than copied. `runs` stays unset in `final` mode.
AssembledResults assembleResults(const CompletedRuns& completed,
                                 const std::vector<PlannedRun>& runs,
                                 const std::filesystem::path& directory,
                                 const RecordFormat& format = {}, RunsAssembly* begun = nullptr);

/// Removes DIR/parts and the part files in it, on up to `threads` threads at once (freeing the
/// space of large files takes a while); throws std::filesystem::filesystem_error.
void removePartFiles(const PartFiles& parts, unsigned threads);

/// Removes the temporary files of `names` in `directory` (NAME.tmp), left by a command that
/// was killed; other files stay.
void removeLeftovers(const std::filesystem::path& directory, const std::vector<std::string>& names);

}  // namespace sga::lab
