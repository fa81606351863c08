/*
 * Scores all 2^24 chromosome values through the batch function and through the single-value
 * function, and compares the results with fitnessOfValue bit by bit. The reference is computed
 * once, and both functions are then run for each listed instruction set that the processor
 * supports.
 */
#include "engine/fitness_batch.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "engine/chromosome.hpp"

using namespace sga;

namespace {

TEST(FitnessBatch, GivesFitnessOfValuesBitsForEveryChromosome) {
  // The whole domain, in batches of 1 to 37 values so that every partial group of lanes and
  // every offset occurs; with every copy the processor can run.
  constexpr std::uint32_t VALUES = 1u << 24;
  std::vector<std::uint32_t> values(VALUES);
  std::vector<double> expected(VALUES);
  for (std::uint32_t v = 0; v < VALUES; ++v) {
    values[v] = v;
    expected[v] = fitnessOfValue(v);
  }
  for (const InstructionSet set : {InstructionSet::AVX512, InstructionSet::BASELINE}) {
    if (!supports(set)) {
      continue;
    }
    std::vector<double> fitness(VALUES, -1.0);
    std::size_t first = 0;
    // Batch sizes run 1, 2, up to 37 and then start again at 1. The sizes of one round add up to
    // 703, an odd number, so the next round begins at another offset within a group of lanes. The
    // last batch is cut to what remains.
    for (std::size_t batch = 1; first < VALUES; batch = batch % 37 + 1) {
      const std::size_t count = std::min<std::size_t>(batch, VALUES - first);
      fitnessOfValues(values.data() + first, fitness.data() + first, count, set);
      first += count;
    }
    std::size_t differing = 0;
    for (std::uint32_t v = 0; v < VALUES; ++v) {
      // Comparing bits tells 0.0 from -0.0, which == would accept as equal.
      if (std::bit_cast<std::uint64_t>(fitness[v]) != std::bit_cast<std::uint64_t>(expected[v])) {
        // Only the first ten differences are printed, but the count goes on, so the check after
        // the loop reports the full number.
        if (++differing <= 10) {
          ADD_FAILURE() << "value " << v << ": " << fitness[v] << " against " << expected[v];
        }
      }
    }
    EXPECT_EQ(differing, 0u) << "instruction set " << static_cast<int>(set);

    differing = 0;
    for (std::uint32_t v = 0; v < VALUES; ++v) {
      const double one = fitnessOfOneValue(v, set);
      if (std::bit_cast<std::uint64_t>(one) != std::bit_cast<std::uint64_t>(expected[v])) {
        if (++differing <= 10) {
          ADD_FAILURE() << "one value " << v << ": " << one << " against " << expected[v];
        }
      }
    }
    EXPECT_EQ(differing, 0u) << "one at a time, instruction set " << static_cast<int>(set);
  }
}

}  // namespace
