#pragma once

// The new configurations of one iteration, drawn slot by slot from the tuner's seed: around
// the elites once there are some, uniformly before. When a draw repeats its parent, or a
// configuration already seen, the parent's model has converged: it is soft-restarted with
// widened standard deviations and the iteration's slots are drawn again. A slot whose model
// draws still all repeat takes a configuration drawn uniformly from those never seen, so an
// iteration gets every slot it asks for unless the space holds no unseen configuration.
// Exact repeats are never raced twice.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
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
  std::size_t parent = NO_PARENT;  ///< rank of the elite drawn around; NO_PARENT if uniform
};

/// Up to `count` new configurations of iteration `j`, none in `seen` nor twice, around
/// `elites` (ranked, best first; their models soft-restarted where they converged) or uniform
/// when there are none. A slot whose 100 model draws all repeat takes a uniform draw among the
/// configurations not yet seen; fewer than `count` come back only when the space runs out.
std::vector<DrawnConfiguration> drawConfigurations(const Space& space, std::uint64_t seed, int j,
                                                   std::int64_t count,
                                                   std::vector<EliteModel>& elites,
                                                   const std::set<Values>& seen);

/// How many configurations `space` holds, or nothing when more than 2^62.
std::optional<std::uint64_t> spaceSize(const Space& space);

}  // namespace sga::lab::tune
