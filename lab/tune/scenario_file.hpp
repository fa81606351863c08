#pragma once

// scenario.json read back: the options a tuning was started with, its space and its build,
// checked field by field, for --resume to compare and for the export to irace.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lab/tune/space.hpp"

namespace sga::lab::tune {

struct StoredScenario {
  /// The options in the file's order: name and value as JSON text.
  std::vector<std::pair<std::string, std::string>> options;
  std::string spaceText;  ///< the space as JSON text
  std::string version;
  std::string rules;    ///< the departures from irace as JSON text, empty when none are listed
  std::string optimum;  ///< as printed
  Space space;
  std::int64_t maxRuns = 0;
  std::uint64_t seed = 0;
  std::string cost;
  std::string test;
  std::string confidence;  ///< as written
};

/// Reads scenario.json's text; throws LabError (status 1) naming what is wrong when it is
/// not one that tune wrote.
StoredScenario readScenario(std::string_view text);

/// What `stored` and `fresh` differ in: "--cost", ..., "the ranges", "the build".
std::vector<std::string> scenarioDifferences(const StoredScenario& stored,
                                             const StoredScenario& fresh);

}  // namespace sga::lab::tune
