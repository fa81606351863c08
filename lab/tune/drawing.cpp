#include "lab/tune/drawing.hpp"

namespace sga::lab::tune {

namespace {

constexpr std::uint32_t ATTEMPTS = 100;

DrawnConfiguration drawOne(const Space& space, const StreamKey& key,
                           const std::vector<EliteModel>& elites) {
  if (elites.empty()) {
    return {sampleUniform(space, key), NO_PARENT};
  }
  const std::size_t rank = chooseRank(drawUniform(key, 64), elites.size());
  return {sampleAround(space, elites[rank].values, elites[rank].model, key), rank};
}

}  // namespace

std::vector<DrawnConfiguration> drawConfigurations(const Space& space, std::uint64_t seed, int j,
                                                   std::int64_t count,
                                                   std::vector<EliteModel>& elites,
                                                   const std::set<Values>& seen) {
  auto key = [&](std::int64_t slot, std::uint32_t pass, std::uint32_t attempt) {
    return StreamKey{seed, Purpose::Sample, static_cast<std::uint32_t>(j),
                     (static_cast<std::uint64_t>(slot) * 2 + pass) * ATTEMPTS + attempt};
  };
  // A first pass finds the models that converged.
  std::vector<char> converged(elites.size(), 0);
  bool anyConverged = false;
  {
    std::set<Values> drawn = seen;
    for (std::int64_t slot = 0; slot < count; ++slot) {
      const DrawnConfiguration one = drawOne(space, key(slot, 0, 0), elites);
      const bool repeats = !drawn.insert(one.values).second ||
                           (one.parent != NO_PARENT && one.values == elites[one.parent].values);
      if (repeats && one.parent != NO_PARENT) {
        converged[one.parent] = 1;
        anyConverged = true;
      }
    }
  }
  for (std::size_t e = 0; e < elites.size(); ++e) {
    if (converged[e]) {
      softRestart(elites[e].model, space);
    }
  }
  const std::uint32_t pass = anyConverged ? 1 : 0;
  std::vector<DrawnConfiguration> result;
  std::set<Values> drawn = seen;
  for (const EliteModel& elite : elites) {
    drawn.insert(elite.values);
  }
  for (std::int64_t slot = 0; slot < count; ++slot) {
    for (std::uint32_t attempt = 0; attempt < ATTEMPTS; ++attempt) {
      const DrawnConfiguration one = drawOne(space, key(slot, pass, attempt), elites);
      if (drawn.insert(one.values).second) {
        result.push_back(one);
        break;
      }
    }
  }
  return result;
}

}  // namespace sga::lab::tune
