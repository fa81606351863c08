#pragma once

#include <cstdint>
#include <vector>

#include "lab/core/grid.hpp"
#include "lab/core/record.hpp"

namespace sga::lab {

/// What a grid will cost, from a sample of its runs performed in memory.
struct Estimate {
  std::size_t runs = 0;
  std::int64_t evaluations = 0;  ///< every evaluation, the initial populations' included
  std::uint64_t runsBytes = 0;   ///< runs.csv, or runs.csv.gz when compressed; 0 in final mode
  std::uint64_t finalBytes = 0;
  double seconds = 0.0;  ///< with `jobs` workers
  std::size_t sampled = 0;
  bool runsExact = false;  ///< runsBytes and finalBytes counted from every run
};

/// Estimates `runs` recorded as `format`: performs runs of distinct configurations, the
/// shortest first, for about `sampleSeconds`, and scales by evaluations (time) and rows.
Estimate estimateRuns(const std::vector<PlannedRun>& runs, const RecordFormat& format,
                      unsigned jobs, double sampleSeconds);

}  // namespace sga::lab
