// Benchmarks of sga-lab's own work around the runs: planning a grid, writing rows.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "lab/core/grid.hpp"
#include "lab/core/record.hpp"
#include "lab/core/store/store.hpp"
#include "run/driver.hpp"

using namespace sga;
using namespace sga::lab;

namespace {

/// Everything before the first run of a grid of state.range(0) configurations: the
/// configurations, the refusals with one look at the memory, the fingerprint and the runs.
void gridPlanning(benchmark::State& state) {
  Grid grid;
  grid.PopSize = parseValueList("2:1001");
  grid.Evals = parseValueList("1:" + std::to_string(state.range(0) / 1000));
  grid.seeds = {1};
  for (auto _ : state) {
    const std::vector<Configuration> configs = configurations(grid);
    benchmark::DoNotOptimize(gridRefusal(configs, availableMemoryBytes()));
    benchmark::DoNotOptimize(gridFingerprint(configs, grid.seeds));
    benchmark::DoNotOptimize(plannedRuns(configs, grid.seeds, Shard{}));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(gridPlanning)->Name("GridPlanning")->Arg(1'000'000)->Unit(benchmark::kMillisecond);

/// A run of PopSize 2 recorded into a part file; items are rows.
void rowWriting(benchmark::State& state) {
  std::string pattern = (std::filesystem::temp_directory_path() / "sga-bench-XXXXXX").string();
  const std::filesystem::path directory = mkdtemp(pattern.data());
  PartFiles parts;
  parts.directory = directory;
  PlannedRun run;
  run.config = 1;
  run.parameters.PopSize = 2;
  run.parameters.Evals = static_cast<std::int32_t>(state.range(0));
  std::atomic<std::int64_t> evaluations{0};
  for (auto _ : state) {
    PartWriter out(parts);
    out.beginRun(0);
    recordRun(run, evaluations, out);
    out.endRun();
    std::filesystem::remove(out.seal().temporary);
  }
  state.SetItemsProcessed(state.iterations() * (generationCount(run.parameters) + 1));
  std::filesystem::remove_all(directory);
}
BENCHMARK(rowWriting)->Name("RowWriting")->Arg(2'000'000)->Unit(benchmark::kMillisecond);

/// Tiny runs (PopSize 100, Evals 1000), a new seed each: recorded into one part as a worker
/// does (arg 1), against the same runs bare, each with a new run state and no rows (arg 0).
/// The difference per run is what the lab adds to a run.
void tinyRuns(benchmark::State& state) {
  std::string pattern = (std::filesystem::temp_directory_path() / "sga-bench-XXXXXX").string();
  const std::filesystem::path directory = mkdtemp(pattern.data());
  PartFiles parts;
  parts.directory = directory;
  PlannedRun run;
  run.config = 1;
  run.parameters.PopSize = 100;
  run.parameters.Evals = 1000;
  std::atomic<std::int64_t> evaluations{0};
  constexpr int RUNS = 1000;
  for (auto _ : state) {
    if (state.range(0) == 0) {
      for (int seed = 1; seed <= RUNS; ++seed) {
        run.parameters.Seed = seed;
        RunState bare = createRun(run.parameters);
        startRunPacked(bare);
        do {
          breedGenerationPacked(bare);
        } while (!budgetReached(bare));
        benchmark::DoNotOptimize(bare.statistics.fbest);
      }
    } else {
      PartWriter out(parts);
      for (int seed = 1; seed <= RUNS; ++seed) {
        run.parameters.Seed = seed;
        out.beginRun(static_cast<std::size_t>(seed));
        recordRun(run, evaluations, out);
        out.endRun();
      }
      std::filesystem::remove(out.seal().temporary);
    }
  }
  state.SetItemsProcessed(state.iterations() * RUNS);
  std::filesystem::remove_all(directory);
}
BENCHMARK(tinyRuns)->Name("TinyRuns")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
