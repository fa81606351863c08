#pragma once

// The ablation that ends a tuning: from the default to the best final elite on the held-out
// seeds, raced as `sga-lab ablation --race` races, written to the tuning directory in the
// file and format of `sga-lab ablation`.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "lab/tune/space.hpp"

namespace sga::lab::tune {

/// Writes DIR/ablation.csv and returns what tune prints of it; without held-out seeds, or when
/// the elite is the default, writes nothing and returns the line saying so. Throws LabError:
/// EXIT_INTERRUPTED once stopRequested is set (checked before each block of runs).
std::string writeTuningAblation(const std::filesystem::path& dir, const Space& space,
                                const Values& defaults, const Values& elite,
                                const std::vector<std::int32_t>& seeds, std::int64_t optimum,
                                unsigned jobs);

}  // namespace sga::lab::tune
