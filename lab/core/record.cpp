#include "lab/core/record.hpp"

#include <charconv>

#include "engine/chromosome.hpp"
#include "report/report.hpp"
#include "run/driver.hpp"

namespace sga::lab {

namespace {

/// Longest row: eight integers, the count and three numbers.
constexpr std::size_t MAX_ROW_LENGTH = 8 * 12 + 21 + 3 * (MAX_FIXED_LENGTH + 1);

char* appendInteger(char* out, std::int64_t value) {
  out = std::to_chars(out, out + 21, value).ptr;
  *out++ = ',';
  return out;
}

void appendRow(std::string& rows, std::string_view prefix, const RunState& state) {
  char buffer[MAX_ROW_LENGTH];
  const Individual& best = state.current[static_cast<std::size_t>(state.statistics.bestIndex)];
  char* out = appendInteger(buffer, state.evaluations);
  out = appendFixed(out, state.statistics.fbest);
  *out++ = ',';
  out = appendFixed(out, state.statistics.favg);
  *out++ = ',';
  out = appendFixed(out, decodeX(best.genes));
  *out++ = '\n';
  rows += prefix;
  rows.append(buffer, out);
}

}  // namespace

std::string_view csvHeaderText() {
  static const std::string header =
      "config," + configParameterHeader() + ",Seed,evaluations,fbest,favg,x\n";
  return header;
}

std::string recordRun(const PlannedRun& run, std::atomic<std::int64_t>& evaluationsDone) {
  const RunParameters& p = run.parameters;
  char prefixBuffer[MAX_ROW_LENGTH];
  char* out = prefixBuffer;
  out = appendInteger(out, run.config);
  for (const ConfigParameter& parameter : CONFIG_PARAMETERS) {
    out = appendInteger(out, p.*parameter.field);
  }
  out = appendInteger(out, p.Seed);
  const std::string_view prefix(prefixBuffer, static_cast<std::size_t>(out - prefixBuffer));

  std::string rows;
  rows.reserve(static_cast<std::size_t>(generationCount(p) + 1) * (prefix.size() + 48));
  RunState state = createRun(p);
  startRun(state);
  appendRow(rows, prefix, state);
  do {
    const std::int64_t before = state.evaluations;
    breedGeneration(state);
    appendRow(rows, prefix, state);
    evaluationsDone.fetch_add(state.evaluations - before, std::memory_order_relaxed);
  } while (!budgetReached(state));
  return rows;
}

bool parseRowKey(std::string_view row, RowKey& key) {
  // Fields 1, 8 and 9 of twelve.
  std::int64_t fields[9];
  const char* position = row.data();
  const char* const end = row.data() + row.size();
  for (std::int64_t& field : fields) {
    const auto [next, error] = std::from_chars(position, end, field);
    if (error != std::errc() || next == end || *next != ',') {
      return false;
    }
    position = next + 1;
  }
  key.config = static_cast<int>(fields[0]);
  key.Seed = static_cast<std::int32_t>(fields[7]);
  key.evaluations = fields[8];
  return true;
}

}  // namespace sga::lab
