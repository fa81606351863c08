#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lab/core/grid.hpp"
#include "lab/core/store/store.hpp"

namespace sga::lab {

/// How a batch of runs is performed and shown.
struct RunnerOptions {
  unsigned jobs = 1;      ///< worker threads
  bool quiet = false;     ///< no progress display
  std::size_t done = 0;   ///< runs of the shard already complete, for the display
  std::size_t total = 0;  ///< runs of the shard
  std::string heading;    ///< the display's first line, what is being run; "" for none
  std::string resume;     ///< the command that resumes the runs, said when they are stopped
};

/// Performs `pending` on a pool of worker threads, each with its own run state, taking blocks
/// of consecutive runs and writing their rows to a part file of its own as they are made,
/// committed at the end of each block and every so often; this thread records the committed
/// parts in `completed`, folds them as they accumulate, appends the leading complete runs to
/// `assembly` (if given) and shows progress on standard error. After SIGINT or SIGTERM no
/// further run is started, the runs in progress are finished and written, and false is
/// returned; true when every run is done. The display says so, and that a second signal stops
/// at once: that one writes the `resume` command and ends the process by the signal. Throws
/// LabError when writing fails or the workers cannot start (the runs finished by then are kept).
bool performRuns(const std::vector<PlannedRun>& pending, const RunnerOptions& options,
                 PartFiles& parts, CompletedRuns& completed, RunsAssembly* assembly = nullptr);

/// The final row of the run of `parameters` on each of `seeds`, in order, as final.csv holds
/// it (without its line feed), made on `jobs` threads of this process and nowhere written.
std::vector<std::string> finalRows(const RunParameters& parameters,
                                   const std::vector<std::int32_t>& seeds, unsigned jobs);

/// Calls `body(i, buffer)` for every i below `count` on `jobs` threads of this process, each
/// thread with a row buffer of its own; rethrows the first failure once every thread stopped.
void forEachRun(std::size_t count, unsigned jobs,
                const std::function<void(std::size_t, RowBuffer&)>& body);

/// Number of processors this process may run on.
unsigned availableCores();

}  // namespace sga::lab
