#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

namespace sga {

/// The seven run parameters, with their built-in defaults.
struct RunParameters {
  std::int32_t PopSize = 100;   ///< individuals per population
  std::int32_t Evals = 10000;   ///< evaluation budget
  std::int32_t Crossover = 0;   ///< 0 uniform, any other value two-point
  std::int32_t Pcross = 75;     ///< crossover probability in percent
  std::int32_t Pmut = 5;        ///< mutation probability per gene in percent
  std::int32_t Tournament = 3;  ///< tournament size
  std::int32_t Seed = 1;        ///< generator seed, taken as unsigned

  bool operator==(const RunParameters&) const = default;
};

/// One of the six parameters that make a configuration of runs (all but the seed).
struct ConfigParameter {
  std::string_view name;               ///< as in the result files' headers
  std::int32_t RunParameters::*field;  ///< where RunParameters holds it
};

/// The configuration parameters in argument order, the order of every table that lists them.
inline constexpr ConfigParameter CONFIG_PARAMETERS[] = {
    {"PopSize", &RunParameters::PopSize},     {"Evals", &RunParameters::Evals},
    {"Crossover", &RunParameters::Crossover}, {"Pcross", &RunParameters::Pcross},
    {"Pmut", &RunParameters::Pmut},           {"Tournament", &RunParameters::Tournament}};
/// Number of configuration parameters.
inline constexpr std::size_t CONFIG_PARAMETER_COUNT = std::size(CONFIG_PARAMETERS);
/// The names of the configuration parameters as CSV header fields: "PopSize,Evals,...".
std::string configParameterHeader();

/// Fills `parameters` from exactly seven arguments after the program name; with any other
/// count returns false and leaves `parameters` untouched.
bool parseParameters(int argc, const char* const* argv, RunParameters& parameters);

/// Reads an integer the way atoi does, but saturating at the limits of a signed 32-bit value.
std::int32_t parseInteger(std::string_view text);

/// The block printed when the argument count is wrong.
std::string_view usageText();

/// Largest tournament for which the search for a second parent different from a single best
/// first parent needs, on average, at most a thousand tournaments.
std::int32_t maxTournament(std::int32_t popSize);

/// Why a run with these parameters cannot be done, or an empty string when it can.
std::string refusalReason(const RunParameters& parameters);

}  // namespace sga
