#include "run/driver.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <utility>

#include "engine/selection.hpp"
#include "engine/variation.hpp"
#include "run/breeding.hpp"

namespace sga {

/// Memory the system can give without swapping: MemAvailable, else all physical memory.
std::uint64_t availableMemoryBytes() {
  // Read with C streams: a C++ file stream would set up a locale first.
  if (std::FILE* meminfo = std::fopen("/proc/meminfo", "r")) {
    char line[256];
    unsigned long long kibibytes = 0;
    while (std::fgets(line, sizeof line, meminfo) != nullptr) {
      if (std::sscanf(line, "MemAvailable: %llu kB", &kibibytes) == 1) {
        std::fclose(meminfo);
        return static_cast<std::uint64_t>(kibibytes) * 1024;
      }
    }
    std::fclose(meminfo);
  }
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) {
    return UINT64_MAX;
  }
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

namespace {

/// Populations from this size on are added up in the step after their own (RunState::sumLater):
/// below it, the chain of additions is too short to be worth the bookkeeping.
constexpr std::int32_t SUM_LATER_FROM = 64;
/// Generations of a tiny population bred in one call.
constexpr std::size_t TINY_BATCH = 64;

std::string gibibytes(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f GiB", static_cast<double>(bytes) / (1u << 30));
  return text;
}

/// Reports collected for one sink and handed to it in large pieces, saving a stream call per
/// line; a sink that flushes each write (a console) gets every report at once.
struct ReportBatch {
  /// 64 KiB a piece, which put writes without a copy. On the heap and not cleared: a short run
  /// touches only the pages it fills.
  static constexpr std::size_t CAPACITY = std::size_t{1} << 16;
  Sink& sink;
  ReportMemo& memo;
  std::size_t length = 0;
  std::unique_ptr<char[]> text = std::make_unique_for_overwrite<char[]>(CAPACITY);
  /// Best records: the packed value whose x is `bestX` (none at first); the best stays the
  /// same for many generations, and its x is not computed again.
  std::uint32_t bestValue = UINT32_MAX;
  double bestX = 0.0;
};

void handOver(ReportBatch& batch) {
  put(batch.sink, {batch.text.get(), batch.length});
  batch.length = 0;
}

/// Makes room for one report, handing over what is collected when it is nearly full.
char* reserveReport(ReportBatch& batch) {
  if (ReportBatch::CAPACITY - batch.length < MAX_REPORT_LENGTH) {
    handOver(batch);
  }
  return batch.text.get() + batch.length;
}

void finishReport(ReportBatch& batch, std::size_t length) {
  batch.length += length;
  if (batch.sink.flushEach) {
    handOver(batch);
  }
}

void addProgress(ReportBatch& batch, std::int64_t count, const Statistics& statistics) {
  finishReport(batch, formatProgress(reserveReport(batch), count, statistics, batch.memo));
}

/// The best record of a packed population whose best has `fitness` and `value`: x straight
/// from the value, decodeX's arithmetic on the same whole number.
void addBestRecord(ReportBatch& batch, double fitness, std::uint32_t value) {
  char* const out = reserveReport(batch);
  if (value != batch.bestValue) {
    batch.bestValue = value;
    batch.bestX = xOfValue(static_cast<double>(value));
  }
  finishReport(batch, formatBestRecord(out, fitness, batch.bestX, batch.memo));
}

void addBestRecord(ReportBatch& batch, const RunState& run) {
  if (!run.packed) {
    finishReport(batch, formatBestRecord(reserveReport(batch), bestIndividual(run), batch.memo));
    return;
  }
  const auto best = static_cast<std::size_t>(run.statistics.bestIndex);
  addBestRecord(batch, run.packedCurrent.fitness[best], run.packedCurrent.values[best]);
}

/// A tiny population's reports. Each generation is reported one generation late: its
/// remembered average, in a table beyond the nearest cache, is asked for when it is bred and
/// read when it is reported.
struct TinyReports {
  ReportBatch& console;
  ReportBatch& results;
  std::int64_t count;                ///< of the generation last reported
  const GenerationSummary* waiting;  ///< bred, not reported yet
};

void reportWaiting(TinyReports& reports) {
  if (reports.waiting != nullptr) {
    const GenerationSummary& summary = *reports.waiting;
    addBestRecord(reports.results, summary.statistics.fbest, summary.bestValue);
    reports.count += 2;
    addProgress(reports.console, reports.count, summary.statistics);
    reports.waiting = nullptr;
  }
}

/// Breeds one pair from the current population into the offspring.
void breedPair(RunState& run) {
  const RunParameters& p = run.parameters;
  Individual& offspring1 = run.offspring[0];
  Individual& offspring2 = run.offspring[1];

  // 1. Two different parents by tournament.
  const Parents parents = selectParents(run.current, run.random, p.Tournament);
  const Individual& parent1 = run.current[static_cast<std::size_t>(parents.first)];
  const Individual& parent2 = run.current[static_cast<std::size_t>(parents.second)];

  // 2. Recombine them, or copy them unchanged.
  if (percentTest(run.random, p.Pcross)) {
    if (p.Crossover == 0) {
      uniformCrossover(parent1.genes, parent2.genes, offspring1.genes, offspring2.genes,
                       run.random);
    } else {
      twoPointCrossover(parent1.genes, parent2.genes, offspring1.genes, offspring2.genes,
                        run.random);
    }
  } else {
    copyIndividual(offspring1, parent1);
    copyIndividual(offspring2, parent2);
  }

  // 3. Mutate and score both offspring; both count, even when one is dropped later.
  mutate(offspring1.genes, run.random, p.Pmut);
  mutate(offspring2.genes, run.random, p.Pmut);
  evaluate(offspring1);
  evaluate(offspring2);
  run.evaluations += 2;
}

}  // namespace

std::size_t runStorageBytes(std::int32_t popSize) {
  const auto size = static_cast<std::size_t>(popSize);
  return (2 * size + 2) * sizeof(Individual) +
         2 * (size + 1) * (sizeof(std::uint32_t) + sizeof(double)) +
         (size + 1) * sizeof(std::uint32_t) + fitnessCacheBytes(popSize, popSize);
}

std::string storageRefusal(std::int32_t popSize) {
  return storageRefusal(popSize, availableMemoryBytes());
}

std::string storageRefusal(std::int32_t popSize, std::uint64_t available) {
  const std::uint64_t needed = runStorageBytes(popSize);
  if (needed <= available) {
    return {};
  }
  return "PopSize " + std::to_string(popSize) + " needs " + gibibytes(needed) +
         " of memory, but only " + gibibytes(available) + " is available";
}

RunState createRun(const RunParameters& parameters) {
  RunState run;
  const auto size = static_cast<std::size_t>(parameters.PopSize);
  run.parameters = parameters;
  run.current.reserve(size);
  run.next.reserve(size);
  for (PackedPopulation* population : {&run.packedCurrent, &run.packedNext}) {
    population->values.resize(size + 1);
    population->fitness.resize(size + 1);
  }
  run.pending.resize(size + 1);
  run.cache = makeFitnessCache(parameters.PopSize, parameters.Evals);
  run.parentIndex = makeIndexReduction(static_cast<std::uint32_t>(parameters.PopSize));
  return run;
}

void reuseRun(RunState& run, const RunParameters& parameters) {
  const auto size = static_cast<std::size_t>(parameters.PopSize);
  const bool fits = run.parameters.PopSize == parameters.PopSize &&
                    run.packedCurrent.values.size() == size + 1 &&
                    run.cache.entries == fitnessCacheEntries(parameters.PopSize, parameters.Evals);
  if (!fits) {
    run = RunState();  // the old storage goes first
    run = createRun(parameters);
    return;
  }
  // What a run reads before writing it; the draw buffer resynchronises to the new seed.
  run.parameters = parameters;
  run.random = RandomSource();
  run.current.clear();
  run.next.clear();
  run.offspring = OffspringPair();
  run.statistics = Statistics();
  run.evaluations = 0;
  run.packed = false;
  run.sumLater = false;
  run.parentIndex = makeIndexReduction(static_cast<std::uint32_t>(parameters.PopSize));
  run.instructions = InstructionSet::WIDEST;
}

void completeSum(RunState& run) {
  double sum = 0.0;
  const auto size = static_cast<std::size_t>(run.parameters.PopSize);
  for (std::size_t i = 0; i < size; ++i) {
    sum += run.packedCurrent.fitness[i];
  }
  run.statistics.sum = sum;
  run.statistics.favg = sum / static_cast<double>(size);
}

void packPopulation(RunState& run) {
  if (run.packed) {
    return;
  }
  for (std::size_t i = 0; i < run.current.size(); ++i) {
    run.packedCurrent.values[i] = chromosomeValue(run.current[i].genes);
    run.packedCurrent.fitness[i] = run.current[i].fitness;
  }
  run.packed = true;
}

void unpackPopulation(RunState& run) {
  if (!run.packed) {
    return;
  }
  run.current.resize(static_cast<std::size_t>(run.parameters.PopSize));
  for (std::size_t i = 0; i < run.current.size(); ++i) {
    run.current[i].genes = chromosomeOf(run.packedCurrent.values[i]);
    run.current[i].fitness = run.packedCurrent.fitness[i];
  }
  run.packed = false;
}

Individual bestIndividual(const RunState& run) {
  const auto best = static_cast<std::size_t>(run.statistics.bestIndex);
  if (!run.packed) {
    return run.current[best];
  }
  return {chromosomeOf(run.packedCurrent.values[best]), run.packedCurrent.fitness[best]};
}

void startRunPacked(RunState& run) {
  initPackedPopulation(run);
}

void startRun(RunState& run) {
  startRunPacked(run);
  unpackPopulation(run);
}

void startRunPlain(RunState& run) {
  run.current.resize(static_cast<std::size_t>(run.parameters.PopSize));
  initPopulation(run.current, run.random, static_cast<std::uint32_t>(run.parameters.Seed));
  run.statistics = computeStatistics(run.current);
  run.packed = false;
}

void breedGenerationPacked(RunState& run) {
  packPopulation(run);
  breedPackedGeneration(run);
}

void breedGeneration(RunState& run) {
  breedGenerationPacked(run);
  unpackPopulation(run);
}

void breedGenerationPlain(RunState& run) {
  unpackPopulation(run);
  const std::size_t popSize = run.current.size();
  run.next.resize(popSize);

  // 1. Elitism: the best individual goes unchanged into slot 0.
  copyIndividual(run.next[0], run.current[static_cast<std::size_t>(run.statistics.bestIndex)]);

  // 2. Fill slots 1 onwards pair by pair; with an even size the last pair's second
  //    offspring has no slot and is dropped.
  std::size_t j = 1;
  do {
    breedPair(run);
    copyIndividual(run.next[j], run.offspring[0]);
    if (j + 1 >= popSize) {
      break;
    }
    copyIndividual(run.next[j + 1], run.offspring[1]);
    j += 2;
  } while (j < popSize);

  // 3. The new generation becomes current.
  std::swap(run.current, run.next);
  run.statistics = computeStatistics(run.current);
}

namespace {

/// Averages the reports of a run remember: a long run of a small population keeps coming back
/// to the same ones, and remembers more (4096: 0.94 of 256 for PopSize 2 and Evals 400000;
/// 1024 0.97, 16384 0.96); a short run would only clear the table and fault its pages in.
std::size_t rememberedAverages(const RunParameters& parameters) {
  const std::int64_t generations =
      std::max(parameters.Evals, 0) / std::max(parameters.PopSize - 1, 1);
  return std::bit_floor(static_cast<std::size_t>(
      std::clamp<std::int64_t>(generations / 16, REMEMBERED_AVERAGES, 4096)));
}

}  // namespace

bool executeRun(RunState& run, RunOutput output) {
  // Shared: the progress line's fbest is the record's fitness.
  ReportMemo memo = makeReportMemo(rememberedAverages(run.parameters));
  ReportBatch console{output.console, memo};
  ReportBatch results{output.results, memo};
  auto failed = [&] { return output.console.error != 0 || output.results.error != 0; };

  // From SUM_LATER_FROM individuals on, a population's progress line waits for the next step,
  // which adds that population up as it breeds from it; the last one is added up here. A run
  // of one generation (a budget within PopSize) has no next step to hide the sum in.
  run.sumLater =
      run.parameters.PopSize >= SUM_LATER_FROM && run.parameters.Evals > run.parameters.PopSize;
  startRunPacked(run);
  if (!run.sumLater) {
    addProgress(console, 0, run.statistics);
  }
  addBestRecord(results, run);
  Statistics waiting = run.statistics;  // with sumLater: the population bred from, and its count
  std::int64_t waitingCount = 0;
  // A tiny population breeds many generations a call, reported together; a generation adds
  // two evaluations.
  const bool tiny = breedsTiny(run);
  std::array<GenerationSummary, TINY_BATCH> summaries;
  TinyReports tinyReports{console, results, 0, nullptr};
  const GenerationReporter reporter{
      [](void* context, const GenerationSummary* bred, std::size_t count) {
        auto& reports = *static_cast<TinyReports*>(context);
        for (std::size_t k = 0; k < count; ++k) {
          __builtin_prefetch(&rememberedAverage(reports.console.memo, bred[k].statistics.favg));
          reportWaiting(reports);
          reports.waiting = &bred[k];
        }
      },
      &tinyReports};
  do {
    if (tiny) {
      tinyReports.count = run.evaluations;
      const auto count = static_cast<std::size_t>(std::clamp<std::int64_t>(
          (run.parameters.Evals - run.evaluations + 1) / 2, 1, std::int64_t{TINY_BATCH}));
      breedTinyGenerations(run, count, summaries.data(), reporter);
      reportWaiting(tinyReports);
      if (failed()) {
        return false;
      }
      continue;
    }
    breedGenerationPacked(run);
    addBestRecord(results, run);
    if (!run.sumLater) {
      addProgress(console, run.evaluations, run.statistics);
    } else {
      waiting.sum = run.previousSum;
      waiting.favg = run.previousSum / static_cast<double>(run.parameters.PopSize);
      addProgress(console, waitingCount, waiting);
      waiting = run.statistics;
      waitingCount = run.evaluations;
    }
    if (failed()) {
      if (run.sumLater) {
        completeSum(run);
        run.sumLater = false;
      }
      return false;
    }
  } while (!budgetReached(run));
  if (run.sumLater) {
    completeSum(run);
    run.sumLater = false;
    addProgress(console, run.evaluations, run.statistics);
  }
  addProgress(console, run.evaluations, run.statistics);
  addBestRecord(results, run);
  handOver(console);
  handOver(results);
  return !failed();
}

}  // namespace sga
