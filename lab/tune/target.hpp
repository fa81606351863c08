#pragma once

// The cost of one run of sga, done in this process on the project's engine: the quantity a
// tuning minimises, kept as an exact integer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "run/parameters.hpp"

namespace sga::lab::tune {

enum class CostKind {
  Regret,   ///< the optimum as printed minus the final fbest as printed, in units of 1e-10
  Success,  ///< 0 when the final fbest as printed reaches the optimum as printed, else 1
  Hit,      ///< evaluations until the optimum is reached, 10 (Evals + PopSize) if never
};

/// "regret", "success", "hit".
std::string_view costName(CostKind cost);
std::optional<CostKind> parseCost(std::string_view name);

/// The cost of a run of `parameters`; `optimum` is the optimum as printed, in units of 1e-10.
std::int64_t runCost(const RunParameters& parameters, CostKind cost, std::int64_t optimum);

/// The cost as the files write it: ten decimals for a regret, an integer otherwise.
std::string formatCost(CostKind cost, std::int64_t value);
/// The same, back; nothing when `text` is not that.
std::optional<std::int64_t> parseCostText(CostKind cost, std::string_view text);
/// The cost as a number in its own unit (a regret in fitness).
double costValue(CostKind cost, double units);

}  // namespace sga::lab::tune
