// Micro-benchmarks: the generation step and its parts, each plain against fast.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>

#include "engine/chromosome.hpp"
#include "engine/draw_buffer.hpp"
#include "engine/fitness_batch.hpp"
#include "engine/fitness_cache.hpp"
#include "engine/index_reduction.hpp"
#include "report/report.hpp"
#include "run/driver.hpp"

using namespace sga;

namespace {

RunState startedRun(std::int32_t popSize, std::int32_t crossover) {
  RunParameters parameters;
  parameters.PopSize = popSize;
  parameters.Evals = 10000000;  // a cache sized as for a long run
  parameters.Crossover = crossover;
  RunState run = createRun(parameters);
  startRun(run);
  // Let the population settle as it does in a long run.
  for (int generation = 0; generation < 50; ++generation) {
    breedGeneration(run);
  }
  return run;
}

/// One generation per iteration; items are offspring evaluations.
template <void (*step)(RunState&)>
void generation(benchmark::State& state) {
  RunState run = startedRun(static_cast<std::int32_t>(state.range(0)),
                            static_cast<std::int32_t>(state.range(1)));
  for (auto _ : state) {
    step(run);
    benchmark::DoNotOptimize(run.statistics);
  }
  state.SetItemsProcessed(state.iterations() * (run.parameters.PopSize / 2) * 2);
}
BENCHMARK(generation<breedGenerationPlain>)
    ->Name("GenerationPlain")
    ->ArgsProduct({{2, 100, 1000}, {0, 1}});
BENCHMARK(generation<breedGeneration>)
    ->Name("GenerationFast")
    ->ArgsProduct({{2, 100, 1000}, {0, 1}});
/// The fast step as `sga` runs it, the population left packed between generations.
BENCHMARK(generation<breedGenerationPacked>)
    ->Name("GenerationPacked")
    ->ArgsProduct({{2, 100, 1000, 100000}, {0, 1}});

/// The initial population; items are individuals.
template <void (*start)(RunState&)>
void initialPopulation(benchmark::State& state) {
  RunParameters parameters;
  parameters.PopSize = static_cast<std::int32_t>(state.range(0));
  RunState run = createRun(parameters);
  for (auto _ : state) {
    start(run);
    benchmark::DoNotOptimize(run.statistics);
  }
  state.SetItemsProcessed(state.iterations() * parameters.PopSize);
}
BENCHMARK(initialPopulation<startRunPlain>)->Name("InitialPlain")->Arg(100)->Arg(100000);
BENCHMARK(initialPopulation<startRunPacked>)->Name("InitialFast")->Arg(100)->Arg(100000);

/// 96 draws: a pair's crossover and mutation draws.
void drawsOneByOne(benchmark::State& state) {
  RandomSource random;
  seedRandom(random, 1);
  for (auto _ : state) {
    int sum = 0;
    for (int k = 0; k < 96; ++k) {
      sum += nextDraw(random);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 96);
}
BENCHMARK(drawsOneByOne);

void drawsComputedAhead(benchmark::State& state) {
  DrawBuffer buffer;
  syncDraws(buffer, 1, 5);
  for (auto _ : state) {
    const std::uint16_t* draws = takeDraws(buffer, 96);
    int sum = 0;
    for (int k = 0; k < 96; ++k) {
      sum += draws[k];
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 96);
}
BENCHMARK(drawsComputedAhead);

/// Index draws modulo a population size only known at run time.
void indexByDivision(benchmark::State& state) {
  volatile int size = 1000;
  const int n = size;
  RandomSource random;
  seedRandom(random, 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(nextDraw(random) % n);
  }
}
BENCHMARK(indexByDivision);

void indexByMultiplication(benchmark::State& state) {
  volatile std::uint32_t size = 1000;
  const IndexReduction reduction = makeIndexReduction(size);
  RandomSource random;
  seedRandom(random, 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(reduceIndex(reduction, static_cast<std::uint32_t>(nextDraw(random))));
  }
}
BENCHMARK(indexByMultiplication);

/// Scoring values that repeat as in a settled population: a few hundred distinct ones.
void scoreEveryTime(benchmark::State& state) {
  std::uint32_t value = 0;
  for (auto _ : state) {
    value = (value + 40503u) % 300u;
    benchmark::DoNotOptimize(fitnessOfValue(value * 55001u));
  }
}
BENCHMARK(scoreEveryTime);

void scoreThroughTheCache(benchmark::State& state) {
  FitnessCache cache = makeFitnessCache(1000, 10000000);
  std::uint32_t value = 0;
  for (auto _ : state) {
    value = (value + 40503u) % 300u;
    benchmark::DoNotOptimize(cachedFitness(cache, value * 55001u));
  }
}
BENCHMARK(scoreThroughTheCache);

/// Scoring values never seen before, 64 at a time (a batch of the pair loop's misses), one
/// by one through std::sin and together, per value; the argument is the instruction set.
void scoreNewValues(benchmark::State& state) {
  const auto instructions = static_cast<InstructionSet>(state.range(0));
  if (!supports(instructions)) {
    state.SkipWithError("not supported by this processor");
    return;
  }
  std::array<std::uint32_t, 64> values{};
  std::array<double, 64> fitness{};
  std::uint32_t value = 1;
  for (auto _ : state) {
    for (std::uint32_t& v : values) {
      value = value * 1664525u + 1013904223u;
      v = value >> 8;
    }
    fitnessOfValues(values.data(), fitness.data(), values.size(), instructions);
    benchmark::DoNotOptimize(fitness.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(values.size()));
}
BENCHMARK(scoreNewValues)
    ->Arg(static_cast<int>(InstructionSet::BASELINE))
    ->Arg(static_cast<int>(InstructionSet::AVX512));

/// One progress line, as the standard library's formatted printing writes it and as the run
/// formats it.
void progressByPrintf(benchmark::State& state) {
  char buffer[MAX_REPORT_LENGTH];
  double fbest = 10.123456789;
  for (auto _ : state) {
    fbest += 1e-9;
    benchmark::DoNotOptimize(std::snprintf(
        buffer, sizeof buffer, "(%d)\tfbest: %.10f \tfavg: %.10f\n", 123456, fbest, fbest / 3.0));
  }
}
BENCHMARK(progressByPrintf);

void progressFormatted(benchmark::State& state) {
  char buffer[MAX_REPORT_LENGTH];
  Statistics statistics;
  statistics.fbest = 10.123456789;
  for (auto _ : state) {
    statistics.fbest += 1e-9;
    statistics.favg = statistics.fbest / 3.0;
    benchmark::DoNotOptimize(formatProgress(buffer, 123456, statistics));
  }
}
BENCHMARK(progressFormatted);

}  // namespace

BENCHMARK_MAIN();
