#include "run/breeding.hpp"

#include <algorithm>
#include <cstdint>

#include "engine/cpu_features.hpp"
#include "engine/draw_buffer.hpp"
#include "engine/fitness_cache.hpp"
#include "engine/index_reduction.hpp"

namespace sga {

namespace {

/// How many offspring ahead the scoring step fetches cache entries.
constexpr std::size_t PREFETCH_DISTANCE = 8;

/// The bound of a percent test: `draw % 100 < threshold` passes exactly when the draw's
/// remainder is below the percentage, and remainders are 0 to 99.
[[gnu::always_inline]] inline std::uint32_t percentThreshold(std::int32_t percent) {
  return static_cast<std::uint32_t>(std::clamp(percent, 0, 100));
}

[[gnu::always_inline]] inline bool passes(std::uint32_t draw, std::uint32_t threshold) {
  return draw % 100 < threshold;
}

/// A tournament of max(size, 1) index draws over `fitness`, the current population's by
/// index; a challenger wins only with strictly greater fitness.
[[gnu::always_inline]] inline std::size_t tournament(DrawBuffer& draws, const double* fitness,
                                                     const IndexReduction& index,
                                                     std::int32_t size) {
  const std::int32_t rounds = std::max(size, 1);
  if (rounds > DrawBuffer::CAPACITY) {
    // Beyond a buffer's worth, one draw at a time.
    std::size_t winner = reduceIndex(index, static_cast<std::uint32_t>(takeDraw(draws)));
    for (std::int32_t round = 1; round < rounds; ++round) {
      const std::size_t challenger =
          reduceIndex(index, static_cast<std::uint32_t>(takeDraw(draws)));
      if (fitness[winner] < fitness[challenger]) {
        winner = challenger;
      }
    }
    return winner;
  }
  const std::uint16_t* drawn = takeDraws(draws, rounds);
  std::size_t winner = reduceIndex(index, drawn[0]);
  double best = fitness[winner];
  for (std::int32_t round = 1; round < rounds; ++round) {
    const std::size_t challenger = reduceIndex(index, drawn[round]);
    if (best < fitness[challenger]) {
      winner = challenger;
      best = fitness[challenger];
    }
  }
  return winner;
}

/// Uniform crossover from 48 draws, two per gene with offspring 1's first: an odd draw takes
/// parent 1's gene, an even one parent 2's. Genes are 0 or 1, so the choice is a mask.
[[gnu::always_inline]] inline void uniformCrossover(const Genes& parent1, const Genes& parent2,
                                                    Genes& offspring1, Genes& offspring2,
                                                    const std::uint16_t* draws) {
  for (std::size_t j = 0; j < GENE_COUNT; ++j) {
    const std::int32_t differ = parent1[j] ^ parent2[j];
    offspring1[j] = parent2[j] ^ (differ & (draws[2 * j] & 1));
    offspring2[j] = parent2[j] ^ (differ & (draws[2 * j + 1] & 1));
  }
}

/// Two-point crossover: cut points drawn modulo 24 until they differ, segment [a, b) swapped.
[[gnu::always_inline]] inline void twoPointCrossover(const Genes& parent1, const Genes& parent2,
                                                     Genes& offspring1, Genes& offspring2,
                                                     DrawBuffer& draws) {
  const int cut1 = takeDraw(draws) % GENE_COUNT;
  int cut2 = takeDraw(draws) % GENE_COUNT;
  while (cut2 == cut1) {
    cut2 = takeDraw(draws) % GENE_COUNT;
  }
  const int a = std::min(cut1, cut2);
  const int b = std::max(cut1, cut2);
  for (int j = 0; j < GENE_COUNT; ++j) {
    const auto g = static_cast<std::size_t>(j);
    const bool exchanged = j >= a && j < b;
    offspring1[g] = exchanged ? parent2[g] : parent1[g];
    offspring2[g] = exchanged ? parent1[g] : parent2[g];
  }
}

/// Mutation from 24 draws, one per gene; returns the mutated chromosome's binary value.
[[gnu::always_inline]] inline std::uint32_t mutate(Genes& genes, const std::uint16_t* draws,
                                                   std::uint32_t threshold) {
  std::uint32_t value = 0;
  for (std::size_t j = 0; j < GENE_COUNT; ++j) {
    const std::int32_t gene = genes[j] ^ (passes(draws[j], threshold) ? 1 : 0);
    genes[j] = gene;
    value |= static_cast<std::uint32_t>(gene) << j;
  }
  return value;
}

/// The pair loop, compiled twice below; every helper it calls is inlined into each copy.
[[gnu::always_inline]] inline void breedPairs(RunState& run) {
  const RunParameters& p = run.parameters;
  const Population& current = run.current;
  Population& next = run.next;
  DrawBuffer& draws = run.draws;
  const std::size_t popSize = current.size();
  const std::uint32_t pcross = percentThreshold(p.Pcross);
  const std::uint32_t pmut = percentThreshold(p.Pmut);
  syncDraws(draws, run.random.state);
  // Tournaments read fitness only: a dense copy keeps them within the nearest cache.
  double* fitness = run.fitness.data();
  std::uint32_t* values = run.values.data();
  for (std::size_t i = 0; i < popSize; ++i) {
    fitness[i] = current[i].fitness;
  }

  std::size_t j = 1;
  do {
    // 1. Two different parents by tournament.
    const std::size_t first = tournament(draws, fitness, run.parentIndex, p.Tournament);
    std::size_t second = 0;
    do {
      second = tournament(draws, fitness, run.parentIndex, p.Tournament);
    } while (second == first);
    const Individual& parent1 = current[first];
    const Individual& parent2 = current[second];

    // 2. The offspring are bred in their slots; an offspring 2 without a slot (even
    //    population, last pair) is bred in the offspring pair and dropped.
    Individual& offspring1 = next[j];
    Individual& offspring2 = j + 1 < popSize ? next[j + 1] : run.offspring[1];

    // 3. Recombine the parents, or copy them unchanged.
    if (passes(static_cast<std::uint32_t>(takeDraw(draws)), pcross)) {
      if (p.Crossover == 0) {
        uniformCrossover(parent1.genes, parent2.genes, offspring1.genes, offspring2.genes,
                         takeDraws(draws, 2 * GENE_COUNT));
      } else {
        twoPointCrossover(parent1.genes, parent2.genes, offspring1.genes, offspring2.genes, draws);
      }
    } else {
      offspring1.genes = parent1.genes;
      offspring2.genes = parent2.genes;
    }

    // 4. Mutate offspring 1 then offspring 2; both count. Their values are kept for step 5.
    const std::uint16_t* mutation = takeDraws(draws, 2 * GENE_COUNT);
    values[j] = mutate(offspring1.genes, mutation, pmut);
    values[j + 1] = mutate(offspring2.genes, mutation + GENE_COUNT, pmut);
    run.evaluations += 2;
    j += 2;
  } while (j < popSize);
  const std::size_t last = j - 2;

  // 5. Score the offspring. Tournaments read only the current population, so scoring can
  //    wait until all pairs are bred; the cache entries are then fetched well ahead.
  for (std::size_t i = 1; i < popSize; ++i) {
    if (i + PREFETCH_DISTANCE < popSize) {
      __builtin_prefetch(&run.cache.entries[cacheSlot(run.cache, values[i + PREFETCH_DISTANCE])]);
    }
    next[i].fitness = cachedFitness(run.cache, values[i]);
  }
  if (last + 1 >= popSize) {
    run.offspring[1].fitness = cachedFitness(run.cache, values[last + 1]);
  }

  // 6. Leave the last pair in the offspring pair and the generator where the draws stopped.
  run.offspring[0] = next[last];
  if (last + 1 < popSize) {
    run.offspring[1] = next[last + 1];
  }
  run.random.state = drawState(draws);
}

__attribute__((target("avx2"))) void breedPairsAvx2(RunState& run) {
  breedPairs(run);
}

void breedPairsBaseline(RunState& run) {
  breedPairs(run);
}

}  // namespace

void breedOffspring(RunState& run) {
  if (hasAvx2()) {
    breedPairsAvx2(run);
  } else {
    breedPairsBaseline(run);
  }
}

}  // namespace sga
