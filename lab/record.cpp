/*
 * Carries out one planned run of the genetic algorithm and writes its CSV rows straight into the
 * worker's PartWriter buffer, one for the starting population and one after each generation. The
 * fields that stay the same throughout a run are formatted once as a prefix, which each row copies
 * ahead of its own numbers. parseRowKey reads some of those fields back, so its positions must
 * follow the order written here.
 */
#include "lab/record.hpp"

#include <charconv>
#include <cstring>

#include "engine/chromosome.hpp"
#include "lab/store.hpp"
#include "run/driver.hpp"

namespace {

/// Longest row: eight integers, the count and three numbers of at most 28 characters.
constexpr std::size_t MAX_ROW_LENGTH = 8 * 12 + 21 + 3 * 40;
static_assert(MAX_ROW_LENGTH <= PartWriter::MAX_WRITE);

char* appendInteger(char* out, std::int64_t value) {
  // The longest 64-bit value takes 20 characters with its sign, so 21 always suffice and the error
  // code needs no check.
  out = std::to_chars(out, out + 21, value).ptr;
  *out++ = ',';
  return out;
}

/// Ten decimals, exactly as "%.10f" prints them.
char* appendFixed(char* out, double value) {
  return std::to_chars(out, out + 40, value, std::chars_format::fixed, 10).ptr;
}

void writeRow(PartWriter& out, std::string_view prefix, const RunState& state) {
  // One call covers the whole row, since MAX_ROW_LENGTH (237) fits in MAX_WRITE; the bytes count
  // only once `advance` is told their number.
  char* const start = out.space();
  const Individual& best = state.current[static_cast<std::size_t>(state.statistics.bestIndex)];
  std::memcpy(start, prefix.data(), prefix.size());
  char* end = appendInteger(start + prefix.size(), state.evaluations);
  end = appendFixed(end, state.statistics.fbest);
  *end++ = ',';
  end = appendFixed(end, state.statistics.favg);
  *end++ = ',';
  end = appendFixed(end, decodeX(best.genes));
  *end++ = '\n';
  out.advance(static_cast<std::size_t>(end - start));
}

}  // namespace

// Leaves beginRun and endRun to the caller, which must put them around this call.
void recordRun(const PlannedRun& run, std::atomic<std::int64_t>& evaluationsDone, PartWriter& out) {
  const RunParameters& p = run.parameters;
  char prefixBuffer[MAX_ROW_LENGTH];
  char* end = prefixBuffer;
  for (const std::int64_t value :
       {std::int64_t{run.config}, std::int64_t{p.PopSize}, std::int64_t{p.Evals},
        std::int64_t{p.Crossover}, std::int64_t{p.Pcross}, std::int64_t{p.Pmut},
        std::int64_t{p.Tournament}, std::int64_t{p.Seed}}) {
    end = appendInteger(end, value);
  }
  const std::string_view prefix(prefixBuffer, static_cast<std::size_t>(end - prefixBuffer));

  RunState state = createRun(p);
  startRun(state);
  writeRow(out, prefix, state);
  // Tests the budget after breeding, so a run has at least two rows, even with a tiny budget.
  do {
    const std::int64_t before = state.evaluations;
    breedGeneration(state);
    writeRow(out, prefix, state);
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
    // The ninth field must be followed by a comma too: a row cut off inside its evaluation count
    // is refused rather than read as a smaller number. `key` is then left untouched.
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
