#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "lab/core/grid.hpp"
#include "run/parameters.hpp"

namespace sga::lab {

/// First line of runs.csv and final.csv, from CONFIG_PARAMETERS; usable at any time.
std::string_view csvHeaderText();
/// The same, once static initialisation is over.
inline const std::string_view CSV_HEADER = csvHeaderText();

class PartWriter;

/// Performs `run` and writes its rows to `out` as they are made, one per report point (the
/// initial population, then each generation), each ending in a line feed. Adds each
/// generation's offspring evaluations to `evaluationsDone` as they happen.
void recordRun(const PlannedRun& run, std::atomic<std::int64_t>& evaluationsDone, PartWriter& out);

/// The fields of a row that say which run and report point it belongs to.
struct RowKey {
  int config = 0;
  std::int32_t Seed = 0;
  std::int64_t evaluations = 0;
};

/// Reads the key of one row (without its line feed); false when the row is malformed.
bool parseRowKey(std::string_view row, RowKey& key);

}  // namespace sga::lab
