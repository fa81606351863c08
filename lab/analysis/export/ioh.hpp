#pragma once

// The IOHprofiler format written from a results directory: per configuration a JSON meta file
// and a .dat file of the runs' rows, every evaluation counted; a recording with population
// statistics at every generation adds them to each row as attributes. The tests check each export
// against the format's rules with a checker of their own (test/support/ioh_check.hpp).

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

/// The attributes each .dat row carries after raw_y: diversity, and ones0 .. ones23 with
/// --stats genes, where every report point is a population's (--record generations with
/// --stats full or genes); none otherwise, the rows being the rises of the best alone.
std::vector<std::string> exportAttributes(const RecordFormat& format);

/// What an export wrote.
struct ExportResult {
  std::size_t configurations = 0;
  std::size_t runs = 0;
  bool exact = false;  ///< every improvement at its evaluation (--record improvements)
  std::vector<std::string> attributes;  ///< exportAttributes of the recording
};

/// Writes the results directory `dir` in the IOHprofiler format to `out`, which must not exist
/// yet: per configuration EXPORT/<label>/IOHprofiler_f1_sga_objective.json and
/// data_f1_sga_objective/IOHprofiler_f1_DIM24.dat, runs in the order of the seed list, every
/// evaluation counted (the initial population's 1..PopSize first). Streams the rows; the files
/// appear complete or not at all. Throws LabError.
ExportResult exportIoh(const std::filesystem::path& dir, const std::filesystem::path& out);

}  // namespace sga::lab::analysis
