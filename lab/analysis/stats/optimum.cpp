#include "lab/analysis/stats/optimum.hpp"

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>

#include "report/report.hpp"

namespace sga::lab::analysis {

namespace {

/// Fitness values are kept as candidates for printing like the best when they are this close.
constexpr double NEAR = 1e-9;

/// The best of one slice of values and the values close enough to print like it.
struct SliceBest {
  double fitness = -1e300;
  std::uint32_t value = 0;
  std::vector<std::pair<double, std::uint32_t>> near;
};

void scanSlice(std::uint32_t begin, std::uint32_t end, SliceBest& best) {
  Genes genes = genesOfValue(begin);
  for (std::uint32_t value = begin; value < end; ++value) {
    const double fitness = objective(decodeX(genes));
    if (fitness > best.fitness) {
      best.fitness = fitness;
      best.value = value;
      std::erase_if(best.near, [&](const auto& entry) { return entry.first < fitness - NEAR; });
    }
    if (fitness >= best.fitness - NEAR) {
      best.near.emplace_back(fitness, value);
    }
    // Count up in binary: clear the trailing ones, set the next gene.
    for (int j = 0; j < GENE_COUNT; ++j) {
      if (genes[static_cast<std::size_t>(j)] == 0) {
        genes[static_cast<std::size_t>(j)] = 1;
        break;
      }
      genes[static_cast<std::size_t>(j)] = 0;
    }
  }
}

}  // namespace

Genes genesOfValue(std::uint32_t value) {
  Genes genes{};
  for (int j = 0; j < GENE_COUNT; ++j) {
    genes[static_cast<std::size_t>(j)] = static_cast<std::int32_t>((value >> j) & 1U);
  }
  return genes;
}

Optimum findOptimum(unsigned threads) {
  if (threads == 0) {
    threads = std::max(1U, std::thread::hardware_concurrency());
  }
  threads = std::min(threads, 256U);
  std::vector<SliceBest> slices(threads);
  {
    std::vector<std::jthread> workers;
    const std::uint64_t total = CHROMOSOME_COUNT;
    for (unsigned t = 0; t < threads; ++t) {
      const auto begin = static_cast<std::uint32_t>(total * t / threads);
      const auto end = static_cast<std::uint32_t>(total * (t + 1) / threads);
      workers.emplace_back(scanSlice, begin, end, std::ref(slices[t]));
    }
  }
  // Slices are in ascending value order, so a strictly greater fitness is needed to replace
  // an earlier slice's best: the lowest value wins ties.
  Optimum optimum;
  optimum.fitness = slices.front().fitness;
  optimum.value = slices.front().value;
  for (const SliceBest& slice : slices) {
    if (slice.fitness > optimum.fitness) {
      optimum.fitness = slice.fitness;
      optimum.value = slice.value;
    }
  }
  const std::string best = formatFixed(optimum.fitness);
  for (const SliceBest& slice : slices) {
    for (const auto& [fitness, value] : slice.near) {
      if (formatFixed(fitness) == best) {
        optimum.samePrinted.push_back(value);
      }
    }
  }
  std::sort(optimum.samePrinted.begin(), optimum.samePrinted.end());
  optimum.genes = genesOfValue(optimum.value);
  optimum.x = decodeX(optimum.genes);
  return optimum;
}

}  // namespace sga::lab::analysis
