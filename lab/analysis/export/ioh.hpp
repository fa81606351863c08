#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lab/analysis/read/experiment.hpp"

namespace sga::lab::analysis {

/// Name of the objective in exported files.
inline constexpr std::string_view EXPORT_FUNCTION_NAME = "sga_objective";
/// Version of the IOHprofiler data format written.
inline constexpr std::string_view EXPORT_FORMAT_VERSION = "0.3.5";

/// True when `name` is not empty and only of A-Z, a-z, 0-9 and _.
bool isPlainName(std::string_view name);

/// The folder name of configuration `id` with `parameters`:
/// config<ID>_PopSize<..>_Evals<..>_Crossover<..>_Pcross<..>_Pmut<..>_Tournament<..>.
std::string exportLabel(std::string_view id, const ConfigParameters& parameters);

/// What an export wrote.
struct ExportResult {
  std::size_t configurations = 0;
  std::size_t runs = 0;
  bool exact = false;  ///< every improvement at its evaluation (--record improvements)
};

/// Writes the results directory `dir` in the IOHprofiler format to `out`, which must not exist
/// yet: per configuration EXPORT/<label>/IOHprofiler_f1_sga_objective.json and
/// data_f1_sga_objective/IOHprofiler_f1_DIM24.dat, runs in the order of the seed list, every
/// evaluation counted (the initial population's 1..PopSize first). Streams the rows; the files
/// appear complete or not at all. Throws LabError.
ExportResult exportIoh(const std::filesystem::path& dir, const std::filesystem::path& out);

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
