#pragma once

// The space a tuning searches: five of sga's parameters (all but Evals and the seed), each an
// interval of integers or, for Crossover, a set of categories. A parameter with one value is
// fixed and not counted among the free ones.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "run/parameters.hpp"

namespace sga::lab::tune {

enum class Kind { Integer, Categorical };

/// One tuned parameter: its name in the files, its option and where a run takes it.
struct TunedParameter {
  std::string_view name;
  std::string_view option;
  Kind kind;
  std::int32_t RunParameters::*field;
};

/// The tuned parameters, in the order of every table and of `--default`.
inline constexpr TunedParameter TUNED_PARAMETERS[] = {
    {"PopSize", "--pop", Kind::Integer, &RunParameters::PopSize},
    {"Crossover", "--crossover", Kind::Categorical, &RunParameters::Crossover},
    {"Pcross", "--pcross", Kind::Integer, &RunParameters::Pcross},
    {"Pmut", "--pmut", Kind::Integer, &RunParameters::Pmut},
    {"Tournament", "--tournament", Kind::Integer, &RunParameters::Tournament}};
inline constexpr std::size_t TUNED_COUNT = std::size(TUNED_PARAMETERS);

/// Values of the tuned parameters, in TUNED_PARAMETERS order.
using Values = std::array<std::int32_t, TUNED_COUNT>;

/// What one parameter may take: [low, high] for an integer (on a log scale when `log`), the
/// categories in the order given for a categorical.
struct Domain {
  std::int32_t low = 0;
  std::int32_t high = 0;
  bool log = false;
  std::vector<std::int32_t> categories;

  bool operator==(const Domain&) const = default;
};

struct Space {
  std::array<Domain, TUNED_COUNT> domains;
  std::int32_t Evals = 10000;

  bool operator==(const Space&) const = default;
};

/// "A:B" with A <= B; throws std::invalid_argument naming `option` for an empty text, a
/// reversed interval, a step (A:B:STEP) or a bad number.
Domain parseInterval(std::string_view option, std::string_view text);
/// Comma-separated crossover names ("uniform", "two-point"), each once; throws likewise.
Domain parseCrossovers(std::string_view text);
/// "uniform" or "two-point".
std::string_view crossoverName(std::int32_t value);

/// Why sga would refuse some point of `space`, naming the bound; empty when it takes all.
std::string spaceRefusal(const Space& space);

/// Number of values the parameter may take.
std::int64_t valueCount(const Space& space, std::size_t parameter);
/// Parameters with more than one value.
int freeParameterCount(const Space& space);
/// True when every value lies in its domain.
bool contains(const Space& space, const Values& values);

/// The run of `values` on `seed` with the tuning's Evals.
RunParameters runParameters(const Space& space, const Values& values, std::int32_t seed);

/// "100,uniform,75,5,3".
std::string formatValues(const Values& values);
/// The same, back; throws std::invalid_argument.
Values parseValues(std::string_view text);

}  // namespace sga::lab::tune
