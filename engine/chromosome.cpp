#include "engine/chromosome.hpp"

#include <cmath>

namespace sga {

// Summed as a whole number: with genes of 0 and 1 every partial sum is below 2^24, so this is
// exactly the sum of genes[j] * 2^j taken in doubles, only without the chain of floating-point
// additions.
double decodeValue(const Genes& genes) {
  std::uint32_t value = 0;
  for (std::size_t j = 0; j < GENE_COUNT; ++j) {
    value += static_cast<std::uint32_t>(genes[j]) << j;
  }
  return static_cast<double>(value);
}

double xOfValue(double value) {
  const double denominator = 16777216.0 - 1.0;  // 2^24 - 1
  return value / denominator * RANGE + LB;
}

double decodeX(const Genes& genes) {
  return xOfValue(decodeValue(genes));
}

double objective(double x) {
  const double y = x * PI_LITERAL;
  return std::sin(y) + 10.0 * std::sin(y / RANGE);
}

double fitnessOfValue(std::uint32_t value) {
  // decodeValue sums whole numbers below 2^24, so it is exactly the value as a double.
  return objective(xOfValue(static_cast<double>(value)));
}

void evaluate(Individual& individual) {
  individual.fitness = objective(decodeX(individual.genes));
}

}  // namespace sga
