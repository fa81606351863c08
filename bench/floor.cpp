// The least work a default-parameter run must do, done the naive way: every draw such a run
// makes, one after the other from the run's generator, and two sines per evaluation, all
// summed so that nothing can be left out. No genes, no selection, no copies, no output
// beyond the one sum. Usage: sga_floor PopSize Evals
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
  if (popSize < 2) {
    return 2;
  }
  const long pairs = popSize / 2;
  const long perGeneration = 2 * pairs;
  long generations = evals <= 0 ? 1 : (evals + perGeneration - 1) / perGeneration;

  RandomSource random;
  seedRandom(random, 1);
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

  // Each pair: two tournaments of 3, the crossover decision, 48 crossover draws when it
  // passes (75 %), 48 mutation draws, and two evaluations.
  for (; generations > 0; --generations) {
    for (long pair = 0; pair < pairs; ++pair) {
      for (int k = 0; k < 6; ++k) {
        drawSum += static_cast<std::uint64_t>(nextDraw(random));
      }
      const int decision = nextDraw(random);
      drawSum += static_cast<std::uint64_t>(decision);
      const int draws = decision % 100 < 75 ? 96 : 48;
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
