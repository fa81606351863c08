/*
 * Works out how a budget of runs is divided over the iterations of a tuning and how many
 * configurations each can race. iterationCount() fixes the number of iterations, iterationBudget()
 * gives each its share of what remains, and configurationCount() turns that share into
 * configurations. plannedIterations() chains the three. Divisions round down.
 */
#include "lab/tune/plan.hpp"

#include <algorithm>

namespace sga::lab::tune {

int iterationCount(int freeParameters) {
  // floor(2 + log2 n) = 2 + the position of n's highest bit, exactly.
  int log2 = 0;
  for (int n = std::max(freeParameters, 1); n > 1; n /= 2) {
    ++log2;
  }
  return 2 + log2;
}

std::int64_t iterationBudget(std::int64_t remaining, int iterations, int j) {
  const int left = std::max(iterations - j + 1, 1);
  return remaining / left;
}

// With the default settings, 100 runs, j = 3, 4 elites and 10 old seeds, each configuration needs
// max(5 + 3, 10 + 1) = 11 runs and the elites save 40, giving 140 / 11 = 12.
std::int64_t configurationCount(std::int64_t budget, int j, int elites, std::int64_t oldSeeds,
                                const RaceSettings& settings) {
  const std::int64_t newSeeds = j > 1 ? settings.elitistNewSeeds : 0;
  const std::int64_t perConfiguration = std::max<std::int64_t>(
      std::max(settings.mu, settings.firstTest) + std::int64_t{settings.eachTest} * std::min(5, j),
      oldSeeds + newSeeds);
  const std::int64_t saved = std::int64_t{elites} * oldSeeds;
  return std::min<std::int64_t>((budget + saved) / perConfiguration, settings.maxConfigurations);
}

std::int64_t minimumBudget(int freeParameters, const RaceSettings& settings) {
  const std::int64_t iterations = iterationCount(freeParameters);
  // The minimum number of survivors follows the same formula as the iterations.
  const std::int64_t survivors = iterationCount(freeParameters);
  return iterations *
         (std::max(settings.mu, settings.firstTest) +
          std::int64_t{settings.eachTest} * std::min<std::int64_t>(5, iterations)) *
         (survivors + 1);
}

std::vector<PlannedIteration> plannedIterations(std::int64_t budget, int freeParameters,
                                                const RaceSettings& settings) {
  const int iterations = iterationCount(freeParameters);
  std::vector<PlannedIteration> plan;
  std::int64_t remaining = budget;
  for (int j = 1; j <= iterations; ++j) {
    const std::int64_t spent = iterationBudget(remaining, iterations, j);
    plan.push_back({j, spent, configurationCount(spent, j, 0, 0, settings)});
    // The last iteration divides by 1, so it takes up what earlier rounding left.
    remaining -= spent;
  }
  return plan;
}

}  // namespace sga::lab::tune
