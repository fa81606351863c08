#pragma once

// `anytime`: the fixed-target, fixed-budget and runtime-ECDF views (anytime_measures.hpp) of
// every configuration over ladders of targets and budgets, written to DIR/targets.csv,
// budgets.csv and ecdf.csv, with an overview to print.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "lab/analysis/read/experiment.hpp"
#include "lab/analysis/stats/anytime_measures.hpp"
#include "lab/analysis/tables/table_format.hpp"
#include "lab/analysis/tables/text_table.hpp"

namespace sga::lab::analysis {

/// What writeAnytimeTables used and wrote.
struct AnytimeTables {
  std::vector<Decimal> targets;       ///< in the order given
  std::vector<std::int64_t> budgets;  ///< ascending, each once
  std::filesystem::path targetsPath;
  std::filesystem::path budgetsPath;
  std::filesystem::path ecdfPath;
  /// Per configuration: runs, hits and ERT of the last target, the ECDF at the last budget and
  /// its area; the header first.
  std::vector<std::vector<std::string>> overview;
};

/// Writes the three views of `experiment` into `dir` (with a note beside each when runs are
/// outstanding) at `targets` (default: targetLadder of `optimum`) and `budgets` (default:
/// budgetLadder over the experiment's evaluation span).
/// The ECDF area of each configuration is ecdfAuc's over `targets` within `aucRange` (its
/// from and to; its targets are `targets`).
AnytimeTables writeAnytimeTables(const std::filesystem::path& dir, const Experiment& experiment,
                                 Decimal optimum, std::vector<Decimal> targets,
                                 std::vector<std::int64_t> budgets, EvaluationCount count,
                                 AucDefinition auc = {});

/// The overview as a printed table.
std::string anytimeTable(const AnytimeTables& tables, TableFormat format,
                         const TextTableLayout& layout);

}  // namespace sga::lab::analysis
