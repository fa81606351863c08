/*
 * Runs the engine once in this process, turns the outcome into an integer cost, and converts that
 * cost to and from text. Regret and success read only the final best fitness, while hit follows
 * the improvements generation by generation and can stop early. parseCost searches the spellings
 * of costName, so the two agree.
 */
#include "lab/tune/target.hpp"

#include <charconv>
#include <vector>

#include "lab/analysis/read/decimal.hpp"
#include "lab/core/improvement_trace.hpp"
#include "run/driver.hpp"

namespace sga::lab::tune {

std::string_view costName(CostKind cost) {
  switch (cost) {
    case CostKind::Regret:
      return "regret";
    case CostKind::Success:
      return "success";
    case CostKind::Hit:
      return "hit";
  }
  return "regret";
}

std::optional<CostKind> parseCost(std::string_view name) {
  for (const CostKind cost : {CostKind::Regret, CostKind::Success, CostKind::Hit}) {
    if (name == costName(cost)) {
      return cost;
    }
  }
  return std::nullopt;
}

std::int64_t runCost(const RunParameters& parameters, CostKind cost, std::int64_t optimum) {
  // Each thread keeps its run's storage and its fitness cache for the next run.
  thread_local RunState state;
  reuseRun(state, parameters);
  startRunPacked(state);
  if (cost != CostKind::Hit) {
    while (!budgetReached(state)) {
      breedGenerationPacked(state);
    }
    const std::int64_t regret = optimum - analysis::toDecimal(state.statistics.fbest);
    // A final best above the printed optimum gives a negative regret, which still counts as a
    // success.
    return cost == CostKind::Regret ? regret : (regret <= 0 ? 0 : 1);
  }
  Trace trace;
  std::vector<Improvement> found;
  auto hit = [&]() -> std::optional<std::int64_t> {
    for (const Improvement& improvement : found) {
      if (analysis::toDecimal(improvement.fitness) >= optimum) {
        return improvement.evaluation;
      }
    }
    // Emptied after each scan, so the next one sees only later improvements.
    found.clear();
    return std::nullopt;
  };
  traceInitial(state, trace, found);
  if (const auto first = hit()) {
    return *first;
  }
  while (!budgetReached(state)) {
    breedGenerationPacked(state);
    traceGeneration(state, trace, found);
    if (const auto first = hit()) {
      return *first;
    }
  }
  // Widened before adding, so the sum cannot overflow an int: Evals 10000 and PopSize 100 give
  // 101000.
  return 10 * (std::int64_t{parameters.Evals} + parameters.PopSize);
}

std::string formatCost(CostKind cost, std::int64_t value) {
  return cost == CostKind::Regret ? analysis::formatDecimal(value) : std::to_string(value);
}

std::optional<std::int64_t> parseCostText(CostKind cost, std::string_view text) {
  if (cost == CostKind::Regret) {
    // Requires a digit's place before the point and ten after: "0.0123456789" has 12 characters
    // and its point at index 1.
    if (text.find('.') == std::string_view::npos || text.size() < 12 ||
        text[text.size() - 11] != '.') {
      return std::nullopt;
    }
    return analysis::parseDecimal(text);
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed, so "12x" is refused.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0) {
    return std::nullopt;
  }
  return value;
}

double costValue(CostKind cost, double units) {
  return cost == CostKind::Regret ? units / 1e10 : units;
}

}  // namespace sga::lab::tune
