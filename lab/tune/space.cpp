/*
 * Converts between text and the tuned parameters' domains and values, and tells a space's limits,
 * its size and whether it holds a point. Crossover is kept as an integer, 0 for uniform and 1 for
 * two-point, and becomes a name only in text. Parse errors are thrown, whereas spaceRefusal
 * returns its message. Most loops go through TUNED_PARAMETERS, but spaceRefusal uses fixed
 * positions (0 PopSize, 2 Pcross, 3 Pmut, 4 Tournament), so a change to the table's order has to
 * be made there too.
 */
#include "lab/tune/space.hpp"

#include <charconv>
#include <stdexcept>

namespace sga::lab::tune {

namespace {

// from_chars stops at the first character it cannot use, so the end is compared as well: "12x"
// stops at the x and is refused. Leading spaces and a plus sign are refused too, and a number too
// large for 32 bits sets error.
bool readInteger(std::string_view text, std::int32_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

// Empty pieces are kept: "a,,b" gives three, and an empty text gives one empty piece, so the
// result always has a front. The pieces are views and must not outlive the characters of text.
std::vector<std::string_view> splitAt(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) {
      return parts;
    }
    start = end + 1;
  }
}

}  // namespace

// A text without a colon is a single piece, both front and back, so "5" gives the fixed interval 5
// to 5. log stays false here.
Domain parseInterval(std::string_view option, std::string_view text) {
  const std::string quoted = " (got \"" + std::string(text) + "\")";
  const std::vector<std::string_view> ends = splitAt(text, ':');
  if (text.empty()) {
    throw std::invalid_argument(std::string(option) + " needs an interval A:B, not nothing");
  }
  if (ends.size() > 2) {
    throw std::invalid_argument(std::string(option) +
                                " takes an interval A:B of integers; a step is not tuned" + quoted);
  }
  Domain domain;
  if (!readInteger(ends.front(), domain.low) || !readInteger(ends.back(), domain.high)) {
    throw std::invalid_argument(std::string(option) + " takes an interval A:B of integers" +
                                quoted);
  }
  if (domain.low > domain.high) {
    throw std::invalid_argument(std::string(option) +
                                " is reversed: " + std::to_string(domain.low) + " > " +
                                std::to_string(domain.high) + quoted);
  }
  return domain;
}

// Any value other than 0 is named two-point, so the value has to be checked elsewhere.
std::string_view crossoverName(std::int32_t value) {
  return value == 0 ? "uniform" : "two-point";
}

// Categories keep the order of the names: "two-point,uniform" gives 1, 0. An empty text arrives as
// one empty name and is refused, so a returned domain has at least one category.
Domain parseCrossovers(std::string_view text) {
  Domain domain;
  for (const std::string_view name : splitAt(text, ',')) {
    std::int32_t value = 0;
    if (name == "uniform") {
      value = 0;
    } else if (name == "two-point") {
      value = 1;
    } else {
      throw std::invalid_argument("--crossover takes uniform and two-point (got \"" +
                                  std::string(name) + "\")");
    }
    for (const std::int32_t seen : domain.categories) {
      if (seen == value) {
        throw std::invalid_argument("--crossover names " + std::string(name) + " twice");
      }
    }
    domain.categories.push_back(value);
  }
  // For a categorical, low and high are no range: both repeat the first category, whatever else
  // the list holds.
  domain.low = domain.high = domain.categories.front();
  return domain;
}

std::string spaceRefusal(const Space& space) {
  // Reports a single end, the lower one if both are out: -5:120 against 0 to 100 names -5 and the
  // bound 0.
  auto bound = [&](std::size_t parameter, std::int32_t low, std::int32_t high,
                   const std::string& why) -> std::string {
    const Domain& domain = space.domains[parameter];
    if (domain.low < low || domain.high > high) {
      return std::string(TUNED_PARAMETERS[parameter].option) + " " + std::to_string(domain.low) +
             ":" + std::to_string(domain.high) + " reaches " +
             std::to_string(domain.low < low ? domain.low : domain.high) + ", past the bound " +
             std::to_string(domain.low < low ? low : high) + why;
    }
    return {};
  };
  if (space.Evals < 1) {
    return "--evals must be at least 1 (got " + std::to_string(space.Evals) + ")";
  }
  std::string refusal = bound(0, 2, INT32_MAX, " (sga needs two individuals)");
  if (refusal.empty()) {
    refusal = bound(2, 0, 100, " (a percentage)");
  }
  if (refusal.empty()) {
    refusal = bound(3, 0, 100, " (a percentage)");
  }
  if (refusal.empty()) {
    // The tournament's limit follows from PopSize, so it is worked out only after PopSize has
    // passed its own check; smallest is at least 2 here. Taking the smallest PopSize makes the
    // limit hold for every combination in the space.
    const std::int32_t smallest = space.domains[0].low;
    refusal = bound(
        4, 1, maxTournament(smallest),
        " (sga's largest tournament for the smallest PopSize, " + std::to_string(smallest) + ")");
  }
  if (refusal.empty() && space.domains[0].log && space.domains[0].low < 1) {
    refusal = "--log-pop needs a positive PopSize";
  }
  return refusal;
}

std::int64_t valueCount(const Space& space, std::size_t parameter) {
  const Domain& domain = space.domains[parameter];
  if (TUNED_PARAMETERS[parameter].kind == Kind::Categorical) {
    return static_cast<std::int64_t>(domain.categories.size());
  }
  // Widened to 64 bits before subtracting, since the full range of a 32-bit integer has 2^32
  // values. Both ends count: 5 to 5 gives 1.
  return std::int64_t{domain.high} - domain.low + 1;
}

// The count is 0 when every parameter is fixed. updateModel and softRestart raise such a count to
// 1 before they divide by it.
int freeParameterCount(const Space& space) {
  int count = 0;
  for (std::size_t p = 0; p < TUNED_COUNT; ++p) {
    count += valueCount(space, p) > 1 ? 1 : 0;
  }
  return count;
}

// A categorical value is searched for in the list of categories; its domain's low and high are not
// consulted.
bool contains(const Space& space, const Values& values) {
  for (std::size_t p = 0; p < TUNED_COUNT; ++p) {
    const Domain& domain = space.domains[p];
    if (TUNED_PARAMETERS[p].kind == Kind::Categorical) {
      bool found = false;
      for (const std::int32_t category : domain.categories) {
        found = found || category == values[p];
      }
      if (!found) {
        return false;
      }
    } else if (values[p] < domain.low || values[p] > domain.high) {
      return false;
    }
  }
  return true;
}

RunParameters runParameters(const Space& space, const Values& values, std::int32_t seed) {
  RunParameters parameters;
  for (std::size_t p = 0; p < TUNED_COUNT; ++p) {
    // The table's member pointer selects the field of RunParameters, so a parameter added to the
    // table is carried over without a change here.
    parameters.*TUNED_PARAMETERS[p].field = values[p];
  }
  parameters.Evals = space.Evals;
  parameters.Seed = seed;
  return parameters;
}

std::string formatValues(const Values& values) {
  std::string text;
  for (std::size_t p = 0; p < TUNED_COUNT; ++p) {
    text += p == 0 ? "" : ",";
    text += TUNED_PARAMETERS[p].kind == Kind::Categorical ? std::string(crossoverName(values[p]))
                                                          : std::to_string(values[p]);
  }
  return text;
}

// Checks the form alone; whether the values lie in a space is for contains to say.
Values parseValues(std::string_view text) {
  const std::vector<std::string_view> fields = splitAt(text, ',');
  if (fields.size() != TUNED_COUNT) {
    throw std::invalid_argument(
        "--default takes five values PopSize,Crossover,Pcross,Pmut,"
        "Tournament (got \"" +
        std::string(text) + "\")");
  }
  Values values{};
  for (std::size_t p = 0; p < TUNED_COUNT; ++p) {
    if (TUNED_PARAMETERS[p].kind == Kind::Categorical) {
      // The split has removed all commas, so parseCrossovers sees one name and the front is the
      // whole result.
      values[p] = parseCrossovers(fields[p]).categories.front();
    } else if (!readInteger(fields[p], values[p])) {
      throw std::invalid_argument("--default: " + std::string(TUNED_PARAMETERS[p].name) +
                                  " is not an integer (got \"" + std::string(fields[p]) + "\")");
    }
  }
  return values;
}

}  // namespace sga::lab::tune
