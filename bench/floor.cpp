// The least work a run must do, done the naive way: every draw such a run makes, one after the
// other from the run's generator, and two sines per evaluation, all summed so that nothing can
// be left out. No genes, no selection, no copies, no output beyond the one sum. The second
// parent's tournament is counted once, as if it never had to be rerun.
// Usage: sga_floor PopSize Evals [Crossover Pcross Pmut Tournament Seed]  (defaults 0 75 5 3 1)
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "engine/chromosome.hpp"
#include "engine/random_source.hpp"

using namespace sga;

namespace {

/// Two sines of a point derived from `draw`, as one evaluation calls them.
double sines(int draw) {
  const double y = draw * (RANGE / 32767.0) * PI_LITERAL;
  return std::sin(y) + 10.0 * std::sin(y / RANGE);
}

}  // namespace

int main(int argc, char** argv) {
  const long popSize = argc > 1 ? std::atol(argv[1]) : 100;
  const long evals = argc > 2 ? std::atol(argv[2]) : 10000;
  const long crossover = argc > 3 ? std::atol(argv[3]) : 0;
  const long pcross = argc > 4 ? std::atol(argv[4]) : 75;
  const long tournament = std::max(argc > 6 ? std::atol(argv[6]) : 3, 1L);
  const auto seed = static_cast<std::uint32_t>(argc > 7 ? std::atol(argv[7]) : 1);
  const int crossoverDraws = crossover == 0 ? 48 : 2;
  if (popSize < 2) {
    return 2;
  }
  const long pairs = popSize / 2;
  const long perGeneration = 2 * pairs;
  long generations = evals <= 0 ? 1 : (evals + perGeneration - 1) / perGeneration;

  RandomSource random;
  seedRandom(random, seed);
  std::uint64_t drawSum = 0;
  double fitnessSum = 0.0;

  // Initial population: 25 draws and one evaluation per individual.
  for (long i = 0; i < popSize; ++i) {
    int last = 0;
    for (int k = 0; k < 25; ++k) {
      last = nextDraw(random);
      drawSum += static_cast<std::uint64_t>(last);
    }
    fitnessSum += sines(last);
  }

  // Each pair: two tournaments, the crossover decision, the crossover draws when it passes
  // (48 uniform, 2 cut points), 48 mutation draws, and two evaluations.
  for (; generations > 0; --generations) {
    for (long pair = 0; pair < pairs; ++pair) {
      for (long k = 0; k < 2 * tournament; ++k) {
        drawSum += static_cast<std::uint64_t>(nextDraw(random));
      }
      const int decision = nextDraw(random);
      drawSum += static_cast<std::uint64_t>(decision);
      const int draws = decision % 100 < pcross ? 48 + crossoverDraws : 48;
      int last = 0;
      for (int k = 0; k < draws; ++k) {
        last = nextDraw(random);
        drawSum += static_cast<std::uint64_t>(last);
      }
      fitnessSum += sines(last);
      fitnessSum += sines(last ^ 1);
    }
  }
  std::printf("%llu %.17g\n", static_cast<unsigned long long>(drawSum), fitnessSum);
  return 0;
}
