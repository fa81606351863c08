#include "lab/tune/race.hpp"

#include <algorithm>

namespace sga::lab::tune {

RaceOutcome race(const RaceInput& input, CostTable& table,
                 const std::function<std::optional<std::int32_t>()>& nextSeed, const RunBatch& run,
                 const std::function<void(const RaceStep&)>& onStep) {
  RaceOutcome outcome;
  std::vector<int> alive = input.candidates;
  auto isElite = [&](int id) {
    return std::find(input.elites.begin(), input.elites.end(), id) != input.elites.end();
  };
  const std::size_t oldCount = input.oldSeeds.size();
  const std::size_t newFirst =
      oldCount == 0 ? 0 : static_cast<std::size_t>(input.settings.elitistNewSeeds);
  std::size_t oldUsed = 0;
  int quietTests = 0;
  for (int step = 1;; ++step) {
    // The seed of this step: the opening new ones, the old ones, then new ones again.
    std::optional<std::int32_t> seed;
    bool fresh = false;
    // Whether this step is one of the race's opening or earlier seeds.
    const bool guarded = oldUsed < oldCount;
    if (static_cast<std::size_t>(step) > newFirst && oldUsed < oldCount) {
      seed = input.oldSeeds[oldUsed++];
    } else {
      seed = nextSeed();
      fresh = true;
    }
    if (!seed) {
      outcome.stop = "seeds";
      break;
    }
    std::vector<Slot> slots;
    for (const int id : alive) {
      if (table.find({id, *seed}) == table.end()) {
        slots.push_back({id, *seed});
      }
    }
    if (static_cast<std::int64_t>(slots.size()) > input.budget - outcome.runs) {
      outcome.stop = "budget";
      if (!fresh) {
        --oldUsed;
      }
      break;
    }
    const std::vector<std::int64_t> costs = run(slots);
    for (std::size_t i = 0; i < slots.size(); ++i) {
      table[{slots[i].id, slots[i].seed}] = costs[i];
    }
    outcome.runs += static_cast<std::int64_t>(slots.size());
    outcome.seeds.push_back(*seed);
    if (fresh) {
      outcome.fresh.push_back(*seed);
    }

    RaceStep record{input.iteration, step, *seed, 0, 'x', 0.0, 1.0, {}, 0, 0};
    std::vector<std::vector<double>> matrix(alive.size());
    for (std::size_t c = 0; c < alive.size(); ++c) {
      for (const std::int32_t seen : outcome.seeds) {
        matrix[c].push_back(costValue(input.cost, static_cast<double>(table.at({alive[c], seen}))));
      }
    }
    const bool oldSeen = oldUsed == oldCount;
    // Only elites left on an opening or earlier seed: none is tested, as in irace's races.
    const bool onlyElites =
        guarded && std::all_of(alive.begin(), alive.end(), [&](int id) { return isElite(id); });
    bool stopQuiet = false;
    if (onlyElites) {
      record.mark = '.';
    } else if (step >= input.settings.firstTest &&
               (step - input.settings.firstTest) % input.settings.eachTest == 0 &&
               alive.size() > 1) {
      const Elimination test = eliminate(input.test, matrix, input.confidence);
      record.statistic = test.statistic;
      record.p = test.p;
      std::vector<int> kept;
      std::vector<std::vector<double>> keptCosts;
      bool spared = false;
      for (std::size_t c = 0; c < alive.size(); ++c) {
        if (test.drop[c] && !oldSeen && isElite(alive[c])) {
          spared = true;
        }
        if (test.drop[c] && (oldSeen || !isElite(alive[c]))) {
          record.dropped.push_back(alive[c]);
        } else {
          kept.push_back(alive[c]);
          keptCosts.push_back(matrix[c]);
        }
      }
      record.mark = !record.dropped.empty() ? '-' : (spared ? '!' : '=');
      alive = kept;
      matrix = keptCosts;
      // As irace counts them: once the earlier seeds are all seen, the tests after the first
      // in a row that drop nothing; a test that drops starts the count again.
      if (oldSeen && step > input.settings.firstTest) {
        quietTests = record.dropped.empty() ? quietTests + 1 : 0;
        stopQuiet = input.settings.elitistLimit > 0 && quietTests >= input.settings.elitistLimit;
      }
    }
    record.alive = alive.size();
    record.best = alive[rankOrder(input.test, matrix).front()];
    record.runs = outcome.runs;
    onStep(record);
    // Elites alone go on through the earlier seeds, as irace's races do.
    if (alive.size() <= static_cast<std::size_t>(input.minSurvivors) &&
        (oldSeen ||
         !std::all_of(alive.begin(), alive.end(), [&](int id) { return isElite(id); }))) {
      outcome.stop = "survivors";
      break;
    }
    if (stopQuiet) {
      outcome.stop = "no drop";
      break;
    }
  }
  std::vector<std::vector<double>> matrix(alive.size());
  for (std::size_t c = 0; c < alive.size(); ++c) {
    for (const std::int32_t seen : outcome.seeds) {
      matrix[c].push_back(costValue(input.cost, static_cast<double>(table.at({alive[c], seen}))));
    }
  }
  for (const std::size_t c : rankOrder(input.test, matrix)) {
    outcome.ranked.push_back(alive[c]);
  }
  return outcome;
}

}  // namespace sga::lab::tune
