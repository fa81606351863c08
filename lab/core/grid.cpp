/*
 * Turns the text of value lists and shards into numbers, and a grid of such lists into numbered
 * configurations and runs. Everything rests on one numbering: the last parameter turns fastest
 * among configurations, and the seeds turn faster still within each configuration.
 * configurations() and plannedRuns() produce that order and runPlaces() computes it backwards from
 * values, so the three must change together. The remaining functions unite grids, fingerprint
 * them, refuse those that cannot run and count the evaluations of a run.
 */
#include "lab/core/grid.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <map>
#include <set>
#include <stdexcept>

#include "lab/core/error.hpp"
#include "run/driver.hpp"

namespace sga::lab {

namespace {

/// Most values one list may expand to.
constexpr std::int64_t MAX_LIST_VALUES = 1'000'000;

std::string quoted(std::string_view text) {
  std::string result(1, '"');
  result.append(text);
  result.push_back('"');
  return result;
}

// Given both ends of each text, std::equal also requires equal lengths. The casts are needed
// because std::tolower is undefined for negative char values.
bool sameLetters(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

std::int32_t parseListInteger(std::string_view text, bool crossoverNames) {
  if (crossoverNames && sameLetters(text, "uniform")) {
    return 0;
  }
  if (crossoverNames && sameLetters(text, "two-point")) {
    return 1;
  }
  std::string_view digits = text;
  // std::from_chars accepts a minus sign but no plus sign, so a leading plus is taken off first.
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
  }
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error == std::errc::result_out_of_range) {
    throw std::invalid_argument(quoted(text) + " is outside -2147483648..2147483647");
  }
  // Comparing `end` with the end of the text refuses trailing characters: "12x" parses as 12 but
  // stops early.
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty() ||
      digits.front() == '+') {
    throw std::invalid_argument(quoted(text) + " is not an integer" +
                                (crossoverNames ? " nor uniform or two-point" : ""));
  }
  return value;
}

/// Splits on `separator`, keeping empty pieces.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    // The pieces are views into `text` and live only as long as it does. N separators give N + 1
    // pieces, so "3,,5" yields an empty middle piece, which parseValueList refuses, and an empty
    // text yields one empty piece.
    pieces.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) {
      return pieces;
    }
    start = end + 1;
  }
}

void appendItem(std::string_view item, bool crossoverNames, std::vector<std::int32_t>& values) {
  const std::vector<std::string_view> bounds = split(item, ':');
  if (bounds.size() == 1) {
    values.push_back(parseListInteger(item, crossoverNames));
    return;
  }
  if (bounds.size() > 3) {
    throw std::invalid_argument("range " + quoted(item) + " has more than A:B:STEP");
  }
  // The bounds are held in 64 bits because the distance between two 32-bit values may not fit in
  // 32, and because the loop below must be able to step past 2147483647 to end.
  const std::int64_t first = parseListInteger(bounds[0], false);
  const std::int64_t last = parseListInteger(bounds[1], false);
  const std::int64_t step = bounds.size() == 3 ? parseListInteger(bounds[2], false) : 1;
  if (step <= 0) {
    throw std::invalid_argument("range " + quoted(item) + " needs a positive step");
  }
  if (first > last) {
    throw std::invalid_argument("range " + quoted(item) + " is empty: " + std::string(bounds[0]) +
                                " is above " + std::string(bounds[1]));
  }
  // The last bound is included only when the step lands on it: 10:20:4 gives 10 / 4 + 1 = 3
  // values, namely 10, 14 and 18.
  const std::int64_t count = (last - first) / step + 1;
  if (count > MAX_LIST_VALUES) {
    throw std::invalid_argument("range " + quoted(item) + " has more than " +
                                std::to_string(MAX_LIST_VALUES) + " values");
  }
  if (count + static_cast<std::int64_t>(values.size()) > MAX_LIST_VALUES) {
    // The limit is the whole list's, not this range's.
    throw std::invalid_argument("the list has more than " + std::to_string(MAX_LIST_VALUES) +
                                " values (" + std::to_string(values.size()) + " before range " +
                                quoted(item) + ", which adds " + std::to_string(count) + ")");
  }
  for (std::int64_t value = first; value <= last; value += step) {
    values.push_back(static_cast<std::int32_t>(value));
  }
}

/// FNV-1a, 64 bits.
std::uint64_t hashText(std::string_view text) {
  std::uint64_t hash = 14695981039346656037u;
  for (const char c : text) {
    // The cast makes the hash independent of whether char is signed, and the unsigned
    // multiplication wraps modulo 2^64 as the hash intends.
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211u;
  }
  return hash;
}

}  // namespace

std::vector<std::int32_t> parseValueList(std::string_view text, bool crossoverNames) {
  if (text.empty()) {
    throw std::invalid_argument("the list is empty");
  }
  std::vector<std::int32_t> values;
  for (const std::string_view item : split(text, ',')) {
    if (item.empty()) {
      throw std::invalid_argument("the list " + quoted(text) + " has an empty item");
    }
    appendItem(item, crossoverNames, values);
  }
  // Checked once all ranges are expanded, so an overlap such as "1:5,3" is refused as well. The
  // set serves only this check; the values keep the order in which they were written.
  std::set<std::int32_t> seen;
  for (const std::int32_t value : values) {
    if (!seen.insert(value).second) {
      throw std::invalid_argument(std::to_string(value) + " appears more than once");
    }
  }
  return values;
}

std::vector<std::pair<std::int32_t, std::int32_t>> identicalSeedPairs(
    const std::vector<std::int32_t>& seeds) {
  std::map<std::uint32_t, std::int32_t> firstByLowBits;
  std::vector<std::pair<std::int32_t, std::int32_t>> pairs;
  for (const std::int32_t seed : seeds) {
    // Drops the top bit, so seeds that differ only there collide: 5 and -2147483643 both become 5.
    // Each later seed is paired with the first of its group, so three alike give two pairs.
    const std::uint32_t lowBits = static_cast<std::uint32_t>(seed) & 0x7FFF'FFFFu;
    const auto [place, inserted] = firstByLowBits.emplace(lowBits, seed);
    if (!inserted) {
      pairs.emplace_back(place->second, seed);
    }
  }
  return pairs;
}

Shard parseShard(std::string_view text) {
  const std::vector<std::string_view> parts = split(text, '/');
  const std::string expected = "expected K/N with 1 <= K <= N, got " + quoted(text);
  if (parts.size() != 2) {
    throw std::invalid_argument(expected);
  }
  std::int32_t index = 0;
  std::int32_t count = 0;
  // Replaces the parser's own message, so that every malformed shard is reported with the same
  // expected form.
  try {
    index = parseListInteger(parts[0], false);
    count = parseListInteger(parts[1], false);
  } catch (const std::invalid_argument&) {
    throw std::invalid_argument(expected);
  }
  if (index < 1 || count < 1 || index > count) {
    throw std::invalid_argument(expected);
  }
  return {index, count};
}

std::size_t gridRunCount(const Grid& grid) {
  std::size_t count = grid.seeds.size();
  for (const auto list : GRID_LISTS) {
    // Capping after each factor keeps the product from growing until it overflows. A result of
    // MAX_GRID_RUNS + 1 therefore means "too many", not an exact count. An empty list makes the
    // result 0.
    count = std::min(count * (grid.*list).size(), MAX_GRID_RUNS + 1);
  }
  return count;
}

std::vector<Configuration> configurations(const Grid& grid) {
  // Counts through the value lists like an odometer, the last parameter turning fastest.
  std::size_t total = 1;
  // Unlike in gridRunCount, this product has no cap and it sizes the reservation below, so the
  // grid's size should be checked beforehand.
  for (const auto list : GRID_LISTS) {
    total *= (grid.*list).size();
  }
  std::vector<Configuration> configs;
  configs.reserve(total);
  for (std::size_t id = 0; id < total; ++id) {
    Configuration config;
    config.id = static_cast<int>(id + 1);
    std::size_t rest = id;
    // Peels off one digit per list, from the last to the first. With lists of 2 and 3 values, id 4
    // gives 4 % 3 = 1, then 4 / 3 = 1 and 1 % 2 = 1: the second value of both. An empty list makes
    // the total 0, so the modulus never meets it.
    for (std::size_t k = CONFIG_PARAMETER_COUNT; k-- > 0;) {
      const std::vector<std::int32_t>& values = grid.*GRID_LISTS[k];
      config.parameters.*CONFIG_PARAMETERS[k].field = values[rest % values.size()];
      rest /= values.size();
    }
    configs.push_back(config);
  }
  return configs;
}

std::vector<PlannedRun> plannedRuns(const std::vector<Configuration>& configs,
                                    const std::vector<std::int32_t>& seeds, Shard shard) {
  std::vector<PlannedRun> runs;
  const std::size_t total = configs.size() * seeds.size();
  const auto count = static_cast<std::size_t>(shard.count);
  // Shards are interleaved, not cut into blocks: shard 2/3 of 10 runs takes indices 1, 4 and 7.
  // The index stored is the one in the whole grid, so shards never share a run.
  for (std::size_t index = static_cast<std::size_t>(shard.index - 1); index < total;
       index += count) {
    PlannedRun run;
    run.index = index;
    // With 4 seeds, index 7 is the configuration at position 1 and the seed at position 3.
    const Configuration& config = configs[index / seeds.size()];
    run.config = config.id;
    run.seedPosition = index % seeds.size();
    run.parameters = config.parameters;
    run.parameters.Seed = seeds[run.seedPosition];
    runs.push_back(run);
  }
  return runs;
}

std::string gridFingerprint(const std::vector<Configuration>& configs,
                            const std::vector<std::int32_t>& seeds) {
  // The fingerprint covers this text byte for byte, so any change to its layout changes the
  // fingerprint of every grid. The order of configurations and seeds counts, and the commas keep
  // 1,23 apart from 12,3.
  std::string text = "sga-lab grid 1\n";
  for (const Configuration& config : configs) {
    text += std::to_string(config.id) + ",";
    for (const ConfigParameter& parameter : CONFIG_PARAMETERS) {
      text += std::to_string(config.parameters.*parameter.field) + ",";
    }
    text += "\n";
  }
  text += "seeds";
  for (const std::int32_t seed : seeds) {
    text += ',';
    text += std::to_string(seed);
  }
  // Sixteen hexadecimal digits, padded with zeros, and the terminator.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hashText(text)));
  return hex;
}

std::vector<std::int32_t> uniteValueLists(const std::vector<std::int32_t>& a,
                                          const std::vector<std::int32_t>& b) {
  // Equal lists keep their order, and with it the numbering of the runs. Otherwise the result is
  // ascending without duplicates: {3, 1} and {2, 1} give {1, 2, 3}.
  if (a == b) {
    return a;
  }
  std::set<std::int32_t> values(a.begin(), a.end());
  values.insert(b.begin(), b.end());
  return {values.begin(), values.end()};
}

Grid uniteGrids(const Grid& a, const Grid& b) {
  Grid united;
  // Each list is united separately, so the result may hold combinations found in neither grid:
  // uniting (1, 2) with (3, 4) also brings (1, 4) and (3, 2).
  for (const auto list : GRID_LISTS) {
    united.*list = uniteValueLists(a.*list, b.*list);
  }
  united.seeds = uniteValueLists(a.seeds, b.seeds);
  return united;
}

std::vector<std::size_t> runPlaces(const Grid& from, const Grid& to) {
  // Each value's position in its list of `to`; a configuration's id follows from them as in
  // configurations(): the last parameter turns fastest.
  std::vector<std::map<std::int32_t, std::size_t>> positions(CONFIG_PARAMETER_COUNT + 1);
  // The extra last slot holds the positions of the seeds.
  for (std::size_t k = 0; k <= CONFIG_PARAMETER_COUNT; ++k) {
    const std::vector<std::int32_t>& values =
        k < CONFIG_PARAMETER_COUNT ? to.*GRID_LISTS[k] : to.seeds;
    for (std::size_t i = 0; i < values.size(); ++i) {
      positions[k].emplace(values[i], i);
    }
  }
  const auto place = [&](std::size_t k, std::int32_t value) {
    const auto found = positions[k].find(value);
    if (found == positions[k].end()) {
      throw std::invalid_argument("the value " + std::to_string(value) + " is not in the grid");
    }
    return found->second;
  };
  const std::vector<Configuration> configs = configurations(from);
  std::vector<std::size_t> places;
  places.reserve(configs.size() * from.seeds.size());
  for (const Configuration& config : configs) {
    std::size_t id = 0;
    for (std::size_t k = 0; k < CONFIG_PARAMETER_COUNT; ++k) {
      // Builds the id from its digits, the reverse of the peeling in configurations(): positions 1
      // and 1 in lists of 2 and 3 values give (0 * 2 + 1) * 3 + 1 = 4. It counts from 0, one less
      // than Configuration::id.
      id =
          id * (to.*GRID_LISTS[k]).size() + place(k, config.parameters.*CONFIG_PARAMETERS[k].field);
    }
    for (const std::int32_t seed : from.seeds) {
      // Runs are visited in the order of `from`, so element i is the index in `to` of run i. Id 4
      // with 2 seeds and seed position 1 gives 9.
      places.push_back(id * to.seeds.size() + place(CONFIG_PARAMETER_COUNT, seed));
    }
  }
  return places;
}

std::string describe(const Configuration& config) {
  std::string text = "configuration " + std::to_string(config.id) + " (";
  for (const ConfigParameter& parameter : CONFIG_PARAMETERS) {
    // Compares addresses to recognise the first parameter, which is why the loop must bind by
    // reference.
    text += (&parameter == CONFIG_PARAMETERS ? "" : ", ");
    text += std::string(parameter.name) + " " + std::to_string(config.parameters.*parameter.field);
  }
  return text + ")";
}

GridRefusal gridRefusal(const std::vector<Configuration>& configs, std::uint64_t availableBytes) {
  const Configuration* largest = nullptr;
  for (const Configuration& config : configs) {
    // The values of every configuration are checked before any storage, so an invalid one is
    // reported even if an earlier one would not fit in memory.
    if (const std::string reason = refusalReason(config.parameters); !reason.empty()) {
      return {EXIT_INVALID, describe(config) + ": " + reason};
    }
    if (largest == nullptr || config.parameters.PopSize > largest->parameters.PopSize) {
      largest = &config;
    }
  }
  // Storage grows with PopSize: if the largest fits, all do.
  if (largest != nullptr) {
    if (const std::string reason = storageRefusal(largest->parameters.PopSize, availableBytes);
        !reason.empty()) {
      return {EXIT_FAILED, describe(*largest) + ": " + reason};
    }
  }
  return {};
}

namespace {

/// Offspring evaluations per generation: one pair for every two slots from 1 to PopSize - 1.
std::int64_t evaluationsPerGeneration(const RunParameters& parameters) {
  // An odd PopSize is rounded down to whole pairs: 7 gives 6 evaluations.
  return 2 * (static_cast<std::int64_t>(parameters.PopSize) / 2);
}

}  // namespace

std::int64_t generationCount(const RunParameters& parameters) {
  const std::int64_t perGeneration = evaluationsPerGeneration(parameters);
  // One generation is the minimum, and a PopSize below 2 would otherwise divide by zero.
  if (parameters.Evals <= 0 || perGeneration <= 0) {
    return 1;
  }
  // Rounds up, since a generation is counted whole: 1000 evaluations at 300 each give 1299 / 300 =
  // 4 generations.
  return (parameters.Evals + perGeneration - 1) / perGeneration;
}

std::int64_t runEvaluations(const RunParameters& parameters) {
  // May exceed Evals because of that rounding: those 4 generations make 1200 evaluations. The
  // initial population is not included.
  return generationCount(parameters) * evaluationsPerGeneration(parameters);
}

}  // namespace sga::lab
