/*
 * Fills an iteration's slots with configurations that differ from one another, from the seen set
 * and from the elites. A trial pass draws each slot once only to learn which elites' models repeat
 * themselves; those models are restarted in the caller's vector, and a second pass makes the draws
 * that count. Slots that still find nothing new fall back to uniform draws and, where the space
 * can be counted, to picking an unseen configuration by its number.
 */
#include "lab/tune/drawing.hpp"

#include <algorithm>

namespace sga::lab::tune {

namespace {

constexpr std::uint32_t ATTEMPTS = 100;
constexpr std::uint64_t LARGEST_COUNTED = std::uint64_t{1} << 62;

DrawnConfiguration drawOne(const Space& space, const StreamKey& key,
                           const std::vector<EliteModel>& elites) {
  if (elites.empty()) {
    return {sampleUniform(space, key), NO_PARENT};
  }
  // sampleAround gets the same key, so its own counters must stay clear of 64, or the choice of
  // elite and the values would share random bits.
  const std::size_t rank = chooseRank(drawUniform(key, 64), elites.size());
  return {sampleAround(space, elites[rank].values, elites[rank].model, key), rank};
}

/// The configurations of a counted space numbered in mixed radix, the last parameter slowest.
std::uint64_t indexOf(const Space& space, const Values& values) {
  // With two parameters of 3 and 4 values and digits 2 and 1, the index is 1 * 3 + 2 = 5; valuesAt
  // undoes it as 5 % 3 = 2, then 5 / 3 = 1.
  std::uint64_t index = 0;
  for (std::size_t p = TUNED_COUNT; p-- > 0;) {
    const Domain& domain = space.domains[p];
    std::uint64_t digit = 0;
    if (TUNED_PARAMETERS[p].kind == Kind::Categorical) {
      digit = static_cast<std::uint64_t>(
          std::find(domain.categories.begin(), domain.categories.end(), values[p]) -
          domain.categories.begin());
    } else {
      digit = static_cast<std::uint64_t>(static_cast<std::int64_t>(values[p]) - domain.low);
    }
    index = index * static_cast<std::uint64_t>(valueCount(space, p)) + digit;
  }
  return index;
}

Values valuesAt(const Space& space, std::uint64_t index) {
  Values values{};
  for (std::size_t p = 0; p < TUNED_COUNT; ++p) {
    const Domain& domain = space.domains[p];
    const auto count = static_cast<std::uint64_t>(valueCount(space, p));
    const std::uint64_t digit = index % count;
    index /= count;
    values[p] = TUNED_PARAMETERS[p].kind == Kind::Categorical
                    ? domain.categories[digit]
                    : static_cast<std::int32_t>(domain.low + static_cast<std::int64_t>(digit));
  }
  return values;
}

/// A configuration not in `drawn`, from slot `slot`'s uniform stream: the first-iteration draw
/// while it finds one within ATTEMPTS, then, in a counted space, the unseen configuration of
/// a uniformly drawn rank among them. Nothing when every configuration is in `drawn`.
std::optional<Values> drawUnseen(const Space& space, std::uint64_t seed, int j, std::int64_t slot,
                                 const std::set<Values>& drawn) {
  const std::optional<std::uint64_t> size = spaceSize(space);
  // This also keeps the modulus of the later rank draw above zero.
  if (size && drawn.size() >= *size) {
    return std::nullopt;
  }
  // A space without a size has no numbering to fall back on, so there the loop goes on until a
  // draw is new.
  for (std::uint32_t attempt = 0; !size || attempt < ATTEMPTS; ++attempt) {
    // Each slot owns 101 indices: slot 2 tries 202 to 301 and keeps 302 for the rank draw, and
    // slot 3 starts at 303.
    const StreamKey key{seed, Purpose::Fill, static_cast<std::uint32_t>(j),
                        static_cast<std::uint64_t>(slot) * (ATTEMPTS + 1) + attempt};
    Values values = sampleUniform(space, key);
    if (!drawn.contains(values)) {
      return values;
    }
  }
  std::vector<std::uint64_t> taken;
  taken.reserve(drawn.size());
  for (const Values& values : drawn) {
    taken.push_back(indexOf(space, values));
  }
  std::sort(taken.begin(), taken.end());
  const StreamKey key{seed, Purpose::Fill, static_cast<std::uint32_t>(j),
                      static_cast<std::uint64_t>(slot) * (ATTEMPTS + 1) + ATTEMPTS};
  // The rank's unseen configuration: each taken index at or below it moves it one on.
  std::uint64_t index = drawBits(key, 0) % (*size - taken.size());
  // Needs ascending order. With 6 configurations and 1, 2, 4 taken, rank 1 steps to 2, then 3, and
  // stops at 4: the unseen ones are 0, 3, 5.
  for (const std::uint64_t one : taken) {
    if (one > index) {
      break;
    }
    ++index;
  }
  return valuesAt(space, index);
}

}  // namespace

std::optional<std::uint64_t> spaceSize(const Space& space) {
  std::uint64_t size = 1;
  for (std::size_t p = 0; p < TUNED_COUNT; ++p) {
    const auto count = static_cast<std::uint64_t>(valueCount(space, p));
    // Dividing first keeps the product from overflowing before it is compared.
    if (count == 0 || size > LARGEST_COUNTED / count) {
      return std::nullopt;
    }
    size *= count;
  }
  return size;
}

std::vector<DrawnConfiguration> drawConfigurations(const Space& space, std::uint64_t seed, int j,
                                                   std::int64_t count,
                                                   std::vector<EliteModel>& elites,
                                                   const std::set<Values>& seen) {
  // Gives every slot, pass and attempt an index of its own while attempt stays below ATTEMPTS:
  // slot 3, pass 1, attempt 7 is (3 * 2 + 1) * 100 + 7 = 707.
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
      // The insert runs first, so the values are recorded either way; the parent is compared
      // separately because seen need not hold it.
      const bool repeats = !drawn.insert(one.values).second ||
                           (one.parent != NO_PARENT && one.values == elites[one.parent].values);
      if (repeats && one.parent != NO_PARENT) {
        converged[one.parent] = 1;
        anyConverged = true;
      }
    }
  }
  const int free = freeParameterCount(space);
  for (std::size_t e = 0; e < elites.size(); ++e) {
    if (converged[e]) {
      softRestart(elites[e].model, space, count, free);
    }
  }
  // After a restart the slots need fresh random numbers; with no restart pass 0 is reused, and
  // each first attempt repeats its trial draw.
  const std::uint32_t pass = anyConverged ? 1 : 0;
  std::vector<DrawnConfiguration> result;
  std::set<Values> drawn = seen;
  for (const EliteModel& elite : elites) {
    drawn.insert(elite.values);
  }
  for (std::int64_t slot = 0; slot < count; ++slot) {
    bool filled = false;
    for (std::uint32_t attempt = 0; attempt < ATTEMPTS && !filled; ++attempt) {
      const DrawnConfiguration one = drawOne(space, key(slot, pass, attempt), elites);
      if (drawn.insert(one.values).second) {
        result.push_back(one);
        filled = true;
      }
    }
    if (!filled) {
      const std::optional<Values> unseen = drawUnseen(space, seed, j, slot, drawn);
      if (!unseen) {
        break;  // every configuration of the space is drawn
      }
      drawn.insert(*unseen);
      result.push_back({*unseen, NO_PARENT});
    }
  }
  return result;
}

}  // namespace sga::lab::tune
