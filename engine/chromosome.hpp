#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace sga {

/// Genes per chromosome; gene 0 is the least significant binary digit.
inline constexpr int GENE_COUNT = 24;
/// Bounds of the search interval and its width.
inline constexpr double LB = 0.0;
inline constexpr double UB = 50.0;
inline constexpr double RANGE = UB - LB;
/// The value the objective uses for pi, deliberately this literal and not full precision.
inline constexpr double PI_LITERAL = 3.1415926535;

/// One gene per signed integer, each 0 or 1.
using Genes = std::array<std::int32_t, GENE_COUNT>;

/// A candidate solution: its chromosome and the objective value of the decoded x.
struct Individual {
  Genes genes{};
  double fitness = 0.0;
};

/// The chromosome read as an unsigned binary number, 0 to 2^24 - 1.
double decodeValue(const Genes& genes);
/// The same number as an integer.
inline std::uint32_t chromosomeValue(const Genes& genes) {
  std::uint32_t value = 0;
  for (std::size_t j = 0; j < GENE_COUNT; ++j) {
    value |= static_cast<std::uint32_t>(genes[j] & 1) << j;
  }
  return value;
}
/// Writes the chromosome whose binary value is `value` (0 to 2^24 - 1) into `genes`.
inline void writeChromosome(Genes& genes, std::uint32_t value) {
  for (std::size_t j = 0; j < GENE_COUNT; ++j) {
    genes[j] = static_cast<std::int32_t>((value >> j) & 1u);
  }
}
/// The chromosome whose binary value is `value` (0 to 2^24 - 1).
inline Genes chromosomeOf(std::uint32_t value) {
  Genes genes;
  writeChromosome(genes, value);
  return genes;
}
/// The point of [LB, UB] the chromosome stands for.
double decodeX(const Genes& genes);
/// The point of [LB, UB] for the binary value `value` (0 to 2^24 - 1): decodeX's arithmetic.
double xOfValue(double value);
/// The objective sin(pi x) + 10 sin(pi x / RANGE) at `x`.
double objective(double x);
/// The fitness `evaluate` stores for a chromosome whose binary value is `value`.
double fitnessOfValue(std::uint32_t value);
/// Stores the objective value of the individual's decoded x as its fitness.
void evaluate(Individual& individual);

}  // namespace sga
