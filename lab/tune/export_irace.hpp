#pragma once

// A tuning's scenario written for irace, so that both tuners can be run on the same problem:
// the parameters file, the scenario file, the training seeds as instances and a target runner
// that runs one configuration with this sga-lab and prints the same cost tune uses.

#include <filesystem>
#include <string>

namespace sga::lab::tune {

/// Writes parameters.txt, scenario.txt, instances.txt and target-runner into `out` (a new
/// directory, or an empty one) from the scenario.json of `tuneDirectory`; the runner calls
/// `labProgram`. Throws LabError: status 2 when `tuneDirectory` holds no tuning or `out` is
/// not empty, 1 when writing fails.
void exportIrace(const std::filesystem::path& tuneDirectory, const std::filesystem::path& out,
                 const std::filesystem::path& labProgram);

/// `text` as one word for a POSIX shell, in single quotes.
std::string shellQuoted(const std::string& text);

}  // namespace sga::lab::tune
