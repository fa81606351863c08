#include "lab/core/record.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "engine/chromosome.hpp"
#include "lab/core/improvement_trace.hpp"
#include "lab/core/store/store.hpp"
#include "report/report.hpp"
#include "run/driver.hpp"

namespace sga::lab {

namespace {

/// Longest row: eight integers, the count, seven numbers and the gene counts.
constexpr std::size_t MAX_ROW_LENGTH =
    8 * 12 + 21 + 7 * (MAX_FIXED_LENGTH + 1) + GENE_COUNT * (20 + 1);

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

/// What one run's rows share and need; Out offers space() and advance() as PartWriter does.
template <class Out>
struct RowWriter {
  Out& out;
  std::string_view prefix;
  const RecordFormat& format;
  const RecordStatsInfo& stats;
  RowMemo memo;
  std::vector<double> scratch;
  char* rowStart = nullptr;
};

template <class Out>
char* startRow(RowWriter<Out>& rows, std::int64_t evaluations) {
  char* const start = rows.out.space();
  rows.rowStart = start;
  std::memcpy(start, rows.prefix.data(), rows.prefix.size());
  return appendInteger(start + rows.prefix.size(), evaluations);
}

template <class Out>
void endRow(RowWriter<Out>& rows, char* end) {
  *end++ = '\n';
  rows.out.advance(static_cast<std::size_t>(end - rows.rowStart));
}

/// A report point: the population's statistics, and `x` of its best individual.
template <class Out>
void writePopulationRow(RowWriter<Out>& rows, const RunState& state, double fbest, double x) {
  char* end = startRow(rows, state.evaluations);
  end = appendFixed(end, fbest, rows.memo.fbest);
  *end++ = ',';
  end = appendFixed(end, state.statistics.favg, rows.memo.favg);
  *end++ = ',';
  end = appendFixed(end, x, rows.memo.x);
  if (rows.stats.full) {
    const FullStats stats = fullStats(state.packedCurrent, state.parameters.PopSize, rows.scratch);
    for (const double value : {stats.worst, stats.median, stats.sd, stats.diversity}) {
      *end++ = ',';
      end = appendFixed(end, value);
    }
    if (rows.stats.genes) {
      for (const std::int64_t count : stats.ones) {
        *end++ = ',';
        end = std::to_chars(end, end + 20, count).ptr;
      }
    }
  }
  endRow(rows, end);
}

/// x of the population's best individual. A packed population stays packed: x comes from the
/// best one's value, as decodeX computes it from the genes.
double bestX(const RunState& state) {
  const auto best = static_cast<std::size_t>(state.statistics.bestIndex);
  return state.packed ? xOfValue(static_cast<double>(state.packedCurrent.values[best]))
                      : decodeX(state.current[best].genes);
}

template <class Out>
void writePopulationRow(RowWriter<Out>& rows, const RunState& state) {
  writePopulationRow(rows, state, state.statistics.fbest, bestX(state));
}

/// A point of the trace: the best so far after `evaluation` evaluations (1-based, all
/// counted); no average and no population statistics.
template <class Out>
void writeTraceRow(RowWriter<Out>& rows, std::int64_t evaluation, std::int32_t popSize,
                   double fitness, const Genes& genes) {
  char* end = startRow(rows, evaluation - popSize);
  end = appendFixed(end, fitness, rows.memo.fbest);
  *end++ = ',';
  *end++ = ',';
  end = appendFixed(end, decodeX(genes), rows.memo.x);
  // No population here: the statistics' fields stay empty.
  const std::size_t empty = rows.stats.full ? 4 + (rows.stats.genes ? GENE_COUNT : 0) : 0;
  std::memset(end, ',', empty);
  endRow(rows, end + empty);
}

/// The log points in (trace before the improvements, trace.evaluations]: the best so far at
/// each, from the improvements found in between.
template <class Out>
void writeLogRows(RowWriter<Out>& rows, std::int32_t popSize,
                  const std::vector<std::int64_t>& counts, std::size_t& nextCount,
                  const std::vector<Improvement>& found, const Trace& trace, double& best,
                  Genes& bestGenes) {
  std::size_t k = 0;
  while (nextCount < counts.size() && counts[nextCount] <= trace.evaluations) {
    const std::int64_t count = counts[nextCount++];
    for (; k < found.size() && found[k].evaluation <= count; ++k) {
      best = found[k].fitness;
      bestGenes = found[k].genes;
    }
    writeTraceRow(rows, count, popSize, best, bestGenes);
  }
  for (; k < found.size(); ++k) {
    best = found[k].fitness;
    bestGenes = found[k].genes;
  }
}

}  // namespace

std::string_view csvHeaderText() {
  static const std::string header =
      "config," + configParameterHeader() + ",Seed,evaluations,fbest,favg,x\n";
  return header;
}

const RecordModeInfo& recordModeInfo(RecordMode mode) {
  for (const RecordModeInfo& info : RECORD_MODES) {
    if (info.mode == mode) {
      return info;
    }
  }
  return RECORD_MODES[0];
}

const RecordStatsInfo& recordStatsInfo(RecordStats stats) {
  for (const RecordStatsInfo& info : RECORD_STATS) {
    if (info.stats == stats) {
      return info;
    }
  }
  return RECORD_STATS[0];
}

std::optional<RecordStats> parseRecordStats(std::string_view name) {
  for (const RecordStatsInfo& info : RECORD_STATS) {
    if (info.name == name) {
      return info.stats;
    }
  }
  return std::nullopt;
}

std::vector<std::string> recordStatsNames() {
  std::vector<std::string> names;
  for (const RecordStatsInfo& info : RECORD_STATS) {
    names.emplace_back(info.name);
  }
  return names;
}

std::string_view recordModeName(RecordMode mode) {
  return recordModeInfo(mode).name;
}

std::optional<RecordMode> parseRecordMode(std::string_view name) {
  for (const RecordModeInfo& info : RECORD_MODES) {
    if (info.name == name) {
      return info.mode;
    }
  }
  return std::nullopt;
}

std::vector<std::string> recordModeNames() {
  std::vector<std::string> names;
  for (const RecordModeInfo& info : RECORD_MODES) {
    names.emplace_back(info.name);
  }
  return names;
}

std::string describeFormat(const RecordFormat& format) {
  std::string text = "--record " + std::string(recordModeName(format.mode));
  if (format.stats != RecordStats::Default) {
    text += " --stats ";
    text += recordStatsInfo(format.stats).name;
  }
  text += format.compress ? " --compress" : "";
  return text;
}

std::string csvHeader(const RecordFormat& format) {
  std::string header(csvHeaderText());
  header.insert(header.size() - 1, recordStatsInfo(format.stats).columns);
  return header;
}

const char* runsFileName(const RecordFormat& format) {
  return format.compress ? "runs.csv.gz" : "runs.csv";
}

std::vector<std::int64_t> logCounts(std::int64_t limit) {
  std::vector<std::int64_t> counts;
  for (int k = 0;; ++k) {
    const auto count = static_cast<std::int64_t>(std::llround(std::pow(10.0, k / 10.0)));
    if (count > limit) {
      return counts;
    }
    if (counts.empty() || counts.back() != count) {
      counts.push_back(count);
    }
  }
}

FullStats fullStats(const PackedPopulation& population, std::int32_t popSize,
                    std::vector<double>& scratch) {
  const auto size = static_cast<std::size_t>(popSize);
  scratch.assign(population.fitness.begin(),
                 population.fitness.begin() + static_cast<std::ptrdiff_t>(size));
  std::array<std::int64_t, GENE_COUNT> ones{};
  double worst = scratch.front();
  double sum = 0.0;
  for (std::size_t i = 0; i < size; ++i) {
    worst = std::min(worst, scratch[i]);
    sum += scratch[i];
    const std::uint32_t value = population.values[i];
    for (std::size_t j = 0; j < GENE_COUNT; ++j) {
      ones[j] += (value >> j) & 1U;
    }
  }
  const double mean = sum / static_cast<double>(size);
  double squares = 0.0;
  for (const double value : scratch) {
    squares += (value - mean) * (value - mean);
  }
  FullStats stats;
  stats.worst = worst;
  stats.sd = std::sqrt(squares / static_cast<double>(size));
  const auto middle = scratch.begin() + static_cast<std::ptrdiff_t>(size / 2);
  std::nth_element(scratch.begin(), middle, scratch.end());
  stats.median = *middle;
  if (size % 2 == 0) {
    stats.median = (*std::max_element(scratch.begin(), middle) + stats.median) / 2.0;
  }
  // A gene with c ones among n chromosomes differs in c (n - c) of the n (n - 1) / 2 pairs.
  const auto n = static_cast<std::int64_t>(size);
  std::int64_t differing = 0;
  for (const std::int64_t c : ones) {
    differing += c * (n - c);
  }
  stats.diversity = static_cast<double>(differing) / (static_cast<double>(n * (n - 1)) / 2.0);
  stats.ones = ones;
  return stats;
}

std::int64_t firstRowEvaluations(const RecordFormat& format, const RunParameters& parameters) {
  switch (format.mode) {
    case RecordMode::Generations:
      return 0;
    case RecordMode::Improvements:
    case RecordMode::Log:
      return 1 - static_cast<std::int64_t>(parameters.PopSize);
    case RecordMode::Final:
      return runEvaluations(parameters);
  }
  return 0;
}

namespace {

/// Evaluations a run counts before it adds them to the shared count: workers that added each
/// generation's would pass the count's cache line between them thousands of times a second.
constexpr std::int64_t COUNT_EVERY = 1 << 16;

template <class Out>
void recordRows(const PlannedRun& run, const RecordFormat& format,
                std::atomic<std::int64_t>& evaluationsDone, Out& out) {
  const RunParameters& p = run.parameters;
  char prefixBuffer[MAX_ROW_LENGTH];
  char* end = prefixBuffer;
  end = appendInteger(end, run.config);
  for (const ConfigParameter& parameter : CONFIG_PARAMETERS) {
    end = appendInteger(end, p.*parameter.field);
  }
  end = appendInteger(end, p.Seed);
  RowWriter<Out> rows{
      out,    std::string_view(prefixBuffer, static_cast<std::size_t>(end - prefixBuffer)),
      format, recordStatsInfo(format.stats),
      {},     {}};

  // Each worker thread keeps its run's storage, and the fitness its cache learnt, for the
  // next run of the same size: a short run pays no allocation and starts with a warm cache.
  thread_local RunState state;
  reuseRun(state, p);
  startRunPacked(state);
  const bool traced = format.mode == RecordMode::Improvements || format.mode == RecordMode::Log;
  const bool everyGeneration = format.mode == RecordMode::Generations;
  Trace trace;
  std::vector<Improvement> found;
  std::vector<std::int64_t> counts;
  std::size_t nextCount = 0;
  double logBest = 0.0;
  Genes logGenes{};
  auto traceRows = [&] {
    if (format.mode == RecordMode::Improvements) {
      for (const Improvement& improvement : found) {
        writeTraceRow(rows, improvement.evaluation, p.PopSize, improvement.fitness,
                      improvement.genes);
      }
    } else if (format.mode == RecordMode::Log) {
      writeLogRows(rows, p.PopSize, counts, nextCount, found, trace, logBest, logGenes);
    }
    found.clear();
  };
  if (traced) {
    if (format.mode == RecordMode::Log) {
      counts = logCounts(runEvaluations(p) + p.PopSize);
    }
    found.reserve(static_cast<std::size_t>(p.PopSize));
    traceInitial(state, trace, found);
    traceRows();
  } else if (everyGeneration) {
    writePopulationRow(rows, state);
  }
  std::int64_t counted = state.evaluations;  // of those added to `evaluationsDone`
  do {
    breedGenerationPacked(state);
    if (traced) {
      traceGeneration(state, trace, found);
      traceRows();
    } else if (everyGeneration) {
      writePopulationRow(rows, state);
    }
    if (state.evaluations - counted >= COUNT_EVERY) {
      evaluationsDone.fetch_add(state.evaluations - counted, std::memory_order_relaxed);
      counted = state.evaluations;
    }
  } while (!budgetReached(state));
  evaluationsDone.fetch_add(state.evaluations - counted, std::memory_order_relaxed);
  if (traced) {
    // The best of all evaluations: above the population's best only when the best offspring
    // was the one an even population drops.
    writePopulationRow(rows, state, trace.best, decodeX(trace.bestGenes));
  } else if (!everyGeneration) {
    writePopulationRow(rows, state);
  }
}

}  // namespace

void recordRun(const PlannedRun& run, const RecordFormat& format,
               std::atomic<std::int64_t>& evaluationsDone, PartWriter& out) {
  recordRows(run, format, evaluationsDone, out);
}

void recordRun(const PlannedRun& run, const RecordFormat& format,
               std::atomic<std::int64_t>& evaluationsDone, RowBuffer& out) {
  recordRows(run, format, evaluationsDone, out);
}

char* RowBuffer::space() {
  if (text.size() - used < ROOM) {
    text.resize(std::max(2 * text.size(), used + ROOM));
  }
  return text.data() + used;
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
