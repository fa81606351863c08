#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "run/parameters.hpp"

namespace sga::lab::view {

/// A trace file read back and checked, in the compact form the page reads.
struct ViewTrace {
  RunParameters parameters;
  std::int64_t generations = 0;  ///< generations the run bred
  std::int64_t first = 0;        ///< first and last generation the trace holds
  std::int64_t last = 0;
  std::int64_t items = 0;  ///< individuals and tournament entrants, as the trace counts them
  std::string data;        ///< the trace as one JSON object for the page's script
};

/// The optimum marked on the page.
struct ViewOptimum {
  double x = 0.0;
  double fitness = 0.0;
};

/// Largest number of traces one page shows side by side.
inline constexpr std::size_t MAX_VIEW_TRACES = 2;

/// Reads and checks a trace written by `sga-lab trace`; throws LabError (EXIT_INVALID) naming
/// the file and line of the first thing that is not as `trace` writes it, EXIT_FAILED when the
/// file cannot be read.
ViewTrace readTrace(const std::filesystem::path& path);

/// The self-contained page for `traces` (one or two): the same traces give the same bytes.
std::string viewerPage(const std::vector<ViewTrace>& traces, ViewOptimum optimum);

}  // namespace sga::lab::view
