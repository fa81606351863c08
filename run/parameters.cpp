#include "run/parameters.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sga {

namespace {

constexpr std::int64_t INT32_MAXIMUM = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t INT32_MINIMUM = std::numeric_limits<std::int32_t>::min();

/// Draws never exceed 32767, so at most this many individuals can be drawn by a tournament.
constexpr std::int32_t DRAWABLE_INDICES = 32768;

/// Average number of tournaments allowed to find a second parent in the worst case.
constexpr double MAX_EXPECTED_TOURNAMENTS = 1000.0;

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::int32_t parseInteger(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && isSpace(text[i])) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Accumulate the magnitude, stopping once it is past every 32-bit value.
  std::int64_t magnitude = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    magnitude = std::min(magnitude * 10 + (text[i] - '0'), INT32_MAXIMUM + 1);
  }
  const std::int64_t value = negative ? -magnitude : magnitude;
  return static_cast<std::int32_t>(std::clamp(value, INT32_MINIMUM, INT32_MAXIMUM));
}

bool parseParameters(int argc, const char* const* argv, RunParameters& parameters) {
  if (argc != 8) {
    return false;
  }
  std::int32_t* const fields[] = {&parameters.PopSize, &parameters.Evals, &parameters.Crossover,
                                  &parameters.Pcross,  &parameters.Pmut,  &parameters.Tournament,
                                  &parameters.Seed};
  for (int i = 0; i < 7; ++i) {
    *fields[i] = parseInteger(argv[i + 1]);
  }
  return true;
}

std::string_view usageText() {
  return "\nWrong parameters"
         "\nExpected parameters: PopSize Evals Crossover Pcross Pmut Tournament Seed"
         "\nPopSize - population size [positive integer]"
         "\nEvals - maximal number of fitness evaluations [positive integer]"
         "\nCrossover - crossover type: 0...uniform, 1...2-point"
         "\nPcross - probability of crossover: 0-100 %"
         "\nPmut - probability of mutation: 0-100 %"
         "\nTournament - parameter of tournament selection [positive integer]"
         "\nSeed - random number generator initialization value [positive integer]";
}

std::int32_t maxTournament(std::int32_t popSize) {
  // When the first parent is the only best individual, a tournament of size T avoids it with
  // probability q^T, q = (m - 1) / m over the m drawable indices, so finding a different
  // second parent takes 1 / q^T tournaments on average. Allow T up to log(limit) / -log(q).
  const double m = std::min(std::max(popSize, 2), DRAWABLE_INDICES);
  const double limit = std::log(MAX_EXPECTED_TOURNAMENTS) / -std::log1p(-1.0 / m);
  return static_cast<std::int32_t>(std::floor(limit));
}

std::string refusalReason(const RunParameters& parameters) {
  if (parameters.PopSize < 2) {
    return "PopSize must be between 2 and 2147483647 (got " + std::to_string(parameters.PopSize) +
           ")";
  }
  const std::int32_t maximum = maxTournament(parameters.PopSize);
  if (parameters.Tournament > maximum) {
    return "Tournament must be at most " + std::to_string(maximum) + " for PopSize " +
           std::to_string(parameters.PopSize) + " (got " + std::to_string(parameters.Tournament) +
           "): larger tournaments pick the same best individual for both parents so often that "
           "the search for two different parents may not end";
  }
  return {};
}

std::string configParameterHeader() {
  std::string header;
  for (const ConfigParameter& parameter : CONFIG_PARAMETERS) {
    header += (header.empty() ? "" : ",");
    header += parameter.name;
  }
  return header;
}

}  // namespace sga
