#pragma once

// One elitist race: the configurations of an iteration run seed after seed, a new seed
// first, then the seeds of earlier races (on which the elites keep their costs), then new
// ones; from the first test on, each step's test drops the configurations found worse than
// the best, but no elite before the earlier seeds are all seen. The race ends when its budget
// cannot pay for the next step, when few enough are alive (elites alone go on through the
// earlier seeds, running nothing), or after two tests in a row that drop nothing once the
// earlier seeds are seen.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lab/tune/elimination.hpp"
#include "lab/tune/plan.hpp"
#include "lab/tune/target.hpp"

namespace sga::lab::tune {

/// One run a race asks for: configuration `id` on `seed`.
struct Slot {
  int id = 0;
  std::int32_t seed = 0;
};

/// Costs of the runs done so far, by (configuration id, seed).
using CostTable = std::map<std::pair<int, std::int32_t>, std::int64_t>;

/// Performs the slots of one step, all of them, and returns their costs in slot order.
using RunBatch = std::function<std::vector<std::int64_t>(const std::vector<Slot>&)>;

/// What one step of a race did; `mark` as in the progress lines: 'x' no test, '-' dropped
/// some, '=' dropped none, '!' would have dropped an elite kept by the elitist rule.
struct RaceStep {
  int iteration = 0;
  int step = 0;
  std::int32_t seed = 0;
  std::size_t alive = 0;  ///< after the step's test
  char mark = 'x';
  double statistic = 0.0;
  double p = 1.0;
  std::vector<int> dropped;
  int best = 0;
  std::int64_t runs = 0;  ///< of the race so far
};

struct RaceInput {
  int iteration = 1;
  std::vector<int> candidates;         ///< ids in race order: the elites first
  std::vector<int> elites;             ///< ids of the elites among them
  std::vector<std::int32_t> oldSeeds;  ///< of earlier races, in the order first used
  std::int64_t budget = 0;             ///< runs the race may do
  TestKind test = TestKind::TTest;
  CostKind cost = CostKind::Hit;  ///< the costs are tested in its unit (a regret in fitness)
  double confidence = 0.95;
  int minSurvivors = 4;
  RaceSettings settings;
};

struct RaceOutcome {
  std::vector<int> ranked;          ///< the alive, best first
  std::vector<std::int32_t> seeds;  ///< seen in this race, in order
  std::vector<std::int32_t> fresh;  ///< of them, those no earlier race saw
  std::int64_t runs = 0;
  std::string stop;  ///< "budget", "survivors", "no drop" or "seeds"
};

/// Races `input.candidates`, taking costs from `table` where known and running the rest with
/// `run`; new seeds come from `nextSeed` (nothing: none left). Calls `onStep` after each step.
RaceOutcome race(const RaceInput& input, CostTable& table,
                 const std::function<std::optional<std::int32_t>()>& nextSeed, const RunBatch& run,
                 const std::function<void(const RaceStep&)>& onStep);

}  // namespace sga::lab::tune
