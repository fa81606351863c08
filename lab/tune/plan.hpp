#pragma once

// The arithmetic of iterated racing's budget, with its published defaults: how many
// iterations, how many runs each may use, how many configurations each races, and the
// smallest budget worth tuning with.

#include <cstdint>
#include <vector>

namespace sga::lab::tune {

/// The fixed settings of the racing, at their published defaults.
struct RaceSettings {
  int firstTest = 5;             ///< seeds of a race before its first test
  int eachTest = 1;              ///< seeds between tests
  int mu = 5;                    ///< seeds a configuration should see, besides min(5, j)
  int elitistNewSeeds = 1;       ///< new seeds that open a race before the old ones
  int elitistLimit = 2;          ///< tests once the earlier seeds are seen that end a race
  int maxConfigurations = 1024;  ///< configurations per race at most
};

/// floor(2 + log2 n) for n free parameters: the planned iterations and the minimum survivors.
int iterationCount(int freeParameters);

/// Runs of iteration `j` (from 1) out of `remaining`: floor(remaining / (N_iter - j + 1)),
/// all of them from iteration N_iter on.
std::int64_t iterationBudget(std::int64_t remaining, int iterations, int j);

/// Configurations iteration `j` races with `budget` runs, elites included: the budget plus
/// the runs the elites need not repeat on `oldSeeds`, over the seeds each should see,
/// max(mu + min(5, j), oldSeeds + new seeds); at most the settings' maximum.
std::int64_t configurationCount(std::int64_t budget, int j, int elites, std::int64_t oldSeeds,
                                const RaceSettings& settings = {});

/// The smallest budget: N_iter (mu + min(5, N_iter)) (N_min + 1).
std::int64_t minimumBudget(int freeParameters, const RaceSettings& settings = {});

/// One iteration of the plan shown before a tuning.
struct PlannedIteration {
  int iteration = 0;
  std::int64_t budget = 0;
  std::int64_t configurations = 0;
};

/// The iterations as planned before any race, each assumed to spend its whole budget and to
/// have no elites to spare runs.
std::vector<PlannedIteration> plannedIterations(std::int64_t budget, int freeParameters,
                                                const RaceSettings& settings = {});

}  // namespace sga::lab::tune
