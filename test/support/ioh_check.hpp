#pragma once

// A checker of exports in the IOHprofiler format, written from the format's rules rather than
// from the writer, and readers of the exported runs, for the tests of `sga-lab export`.

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "lab/analysis/read/decimal.hpp"

namespace sga::lab::analysis {

/// Everything an export breaks of the format's rules, one sentence each naming the file and
/// line; empty when it conforms.
std::vector<std::string> checkIohExport(const std::filesystem::path& exported);

/// One run of an exported .dat file: its rows in order.
struct ExportedRun {
  std::vector<std::pair<std::int64_t, Decimal>> rows;  ///< evaluations, raw_y
};
/// Reads the runs of one exported .dat file; throws LabError when it is malformed.
std::vector<ExportedRun> readExportedRuns(const std::filesystem::path& dat);
/// Expected running time to `target` over `runs`: the evaluations of all runs up to their
/// first row reaching it (their last row when none does) over the runs that reach it;
/// infinite when none does.
double exportedErt(const std::vector<ExportedRun>& runs, Decimal target);

}  // namespace sga::lab::analysis
