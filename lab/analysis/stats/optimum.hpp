#pragma once

#include <cstdint>
#include <vector>

#include "engine/chromosome.hpp"

namespace sga::lab::analysis {

/// Number of distinct chromosomes, 2^24.
inline constexpr std::uint32_t CHROMOSOME_COUNT = std::uint32_t{1} << GENE_COUNT;

/// The best of all chromosomes under the program's own decoding and objective.
struct Optimum {
  double fitness = 0.0;
  double x = 0.0;
  std::uint32_t value = 0;  ///< the chromosome read as a binary number
  Genes genes{};
  /// Values of every chromosome whose fitness prints like the optimum's with ten decimals,
  /// ascending; the optimum's own value among them.
  std::vector<std::uint32_t> samePrinted;
};

/// The chromosome whose binary value (gene 0 least significant) is `value`.
Genes genesOfValue(std::uint32_t value);

/// Evaluates every chromosome once on `threads` threads (0: one per core). On equal fitness
/// the lowest value wins, so the answer never depends on the thread count.
Optimum findOptimum(unsigned threads = 0);

}  // namespace sga::lab::analysis
