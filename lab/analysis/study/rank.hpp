#pragma once

// `rank`: every configuration ranked on final fbest at once (rankConfigurations in study.hpp),
// written to DIR/rank.csv and printed best first.

#include <filesystem>
#include <string>

#include "lab/analysis/read/experiment.hpp"
#include "lab/analysis/study/study.hpp"
#include "lab/analysis/tables/table_format.hpp"
#include "lab/analysis/tables/text_table.hpp"

namespace sga::lab::analysis {

/// Writes DIR/rank.csv, one row per configuration with the design's test and its place, and a
/// note beside it when runs are outstanding; returns its path.
std::filesystem::path writeRankCsv(const std::filesystem::path& dir, const Experiment& experiment,
                                   const RankAnalysis& analysis, double alpha);

/// The ranking as a printed table, best first.
std::string rankTable(const Experiment& experiment, const RankAnalysis& analysis,
                      TableFormat format, TextTableLayout layout);

}  // namespace sga::lab::analysis
