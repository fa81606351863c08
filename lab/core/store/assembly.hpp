#pragma once

// Assembly of a results directory's runs.csv (or runs.csv.gz) and final.csv from the index,
// begun while the runs are done and published by renames once every run is complete.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "lab/core/atomic_file.hpp"
#include "lab/core/grid.hpp"
#include "lab/core/record.hpp"
#include "lab/core/store/index.hpp"

namespace sga::lab {

/// Decompresses the runs.csv.gz at `packed`, which must match `expected`, into `plain`;
/// returns the checksum of the plain rows. Throws LabError naming the file.
Checksum unpackRuns(const std::filesystem::path& packed, const Checksum& expected,
                    const std::filesystem::path& plain);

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

}  // namespace sga::lab
