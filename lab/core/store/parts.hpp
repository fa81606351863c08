#pragma once

// The part files of DIR/parts: workers write finished runs into them, commit them, and fold
// them level by level so that their number stays small.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lab/core/atomic_file.hpp"
#include "lab/core/grid.hpp"
#include "lab/core/record.hpp"
#include "lab/core/store/index.hpp"

namespace sga::lab {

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

/// Removes the part files in DIR/parts (and the temporary ones of ended processes), on up to
/// `threads` threads at once (freeing the space of large files takes a while), then DIR/parts
/// unless something else is in it; throws LabError.
void removePartFiles(const PartFiles& parts, unsigned threads);

}  // namespace sga::lab
