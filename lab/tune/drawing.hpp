#pragma once

// The new configurations of one iteration, drawn slot by slot from the tuner's seed: around
// the elites once there are some, uniformly before. When a draw repeats its parent, or a
// configuration already seen, the parent's model has converged: it is soft-restarted and the
// iteration's slots are drawn again. Exact repeats are never raced twice.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <set>
#include <vector>

#include "lab/tune/sampler.hpp"
#include "lab/tune/space.hpp"

namespace sga::lab::tune {

/// An elite as the sampler needs it: its values and its model for this iteration.
struct EliteModel {
  Values values{};
  Model model;
};

inline constexpr std::size_t NO_PARENT = std::numeric_limits<std::size_t>::max();

struct DrawnConfiguration {
  Values values{};
  std::size_t parent = NO_PARENT;  ///< rank of the elite drawn around
};

/// Up to `count` new configurations of iteration `j`, none in `seen` nor twice, around
/// `elites` (ranked, best first; their models soft-restarted where they converged) or uniform
/// when there are none. A slot whose draws keep repeating is given up after 100.
std::vector<DrawnConfiguration> drawConfigurations(const Space& space, std::uint64_t seed, int j,
                                                   std::int64_t count,
                                                   std::vector<EliteModel>& elites,
                                                   const std::set<Values>& seen);

}  // namespace sga::lab::tune
