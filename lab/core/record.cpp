#include "lab/core/record.hpp"

#include <charconv>
#include <cstring>

#include "engine/chromosome.hpp"
#include "lab/core/store.hpp"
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

/// Room a row needs: the prefix, and the memo's copies of 32 bytes past each number.
constexpr std::size_t ROW_ROOM = MAX_ROW_LENGTH + 32;
static_assert(ROW_ROOM <= PartWriter::MAX_WRITE);

/// The numbers last written into a run's rows.
struct RowMemo {
  NumberText fbest;
  NumberText favg;
  NumberText x;
};

void writeRow(PartWriter& out, std::string_view prefix, const RunState& state, RowMemo& memo) {
  char* const start = out.space();
  // The population stays packed: the best one's x comes from its value, as decodeX computes it.
  const auto best = static_cast<std::size_t>(state.statistics.bestIndex);
  const double x = xOfValue(static_cast<double>(state.packedCurrent.values[best]));
  std::memcpy(start, prefix.data(), prefix.size());
  char* end = appendInteger(start + prefix.size(), state.evaluations);
  end = appendFixed(end, state.statistics.fbest, memo.fbest);
  *end++ = ',';
  end = appendFixed(end, state.statistics.favg, memo.favg);
  *end++ = ',';
  end = appendFixed(end, x, memo.x);
  *end++ = '\n';
  out.advance(static_cast<std::size_t>(end - start));
}

}  // namespace

std::string_view csvHeaderText() {
  static const std::string header =
      "config," + configParameterHeader() + ",Seed,evaluations,fbest,favg,x\n";
  return header;
}

void recordRun(const PlannedRun& run, std::atomic<std::int64_t>& evaluationsDone, PartWriter& out) {
  const RunParameters& p = run.parameters;
  char prefixBuffer[MAX_ROW_LENGTH];
  char* end = prefixBuffer;
  end = appendInteger(end, run.config);
  for (const ConfigParameter& parameter : CONFIG_PARAMETERS) {
    end = appendInteger(end, p.*parameter.field);
  }
  end = appendInteger(end, p.Seed);
  const std::string_view prefix(prefixBuffer, static_cast<std::size_t>(end - prefixBuffer));

  RowMemo memo;
  // Each worker thread keeps its run's storage, and the fitness its cache learnt, for the
  // next run of the same size: a short run pays no allocation and starts with a warm cache.
  thread_local RunState state;
  reuseRun(state, p);
  startRunPacked(state);
  writeRow(out, prefix, state, memo);
  do {
    const std::int64_t before = state.evaluations;
    breedGenerationPacked(state);
    writeRow(out, prefix, state, memo);
    evaluationsDone.fetch_add(state.evaluations - before, std::memory_order_relaxed);
  } while (!budgetReached(state));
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
