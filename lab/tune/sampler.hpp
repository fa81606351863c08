#pragma once

// New configurations for iterated racing. The first iteration draws uniformly; later ones
// draw around a parent elite chosen with weight by rank: each integer from a normal
// distribution truncated to its interval, centred on the parent's value, whose standard
// deviation shrinks with every iteration; each categorical from probabilities raised
// towards the parent's value. Every configuration carries the model it was drawn with.

#include <array>
#include <cstdint>
#include <vector>

#include "lab/tune/counter_random.hpp"
#include "lab/tune/space.hpp"

namespace sga::lab::tune {

/// The sampling model of one configuration: a standard deviation per integer parameter (on
/// the log scale for a log parameter), probabilities per categorical (in category order).
struct Model {
  std::array<double, TUNED_COUNT> sd{};
  std::array<std::vector<double>, TUNED_COUNT> probabilities;
};

/// Half of each interval's width (high - low; on a log scale ln(high + 1) - ln(low)), uniform
/// probabilities.
Model initialModel(const Space& space);

/// The draws of one configuration: `key`'s stream, draws 0, 1, ... in parameter order.
Values sampleUniform(const Space& space, const StreamKey& key);
Values sampleAround(const Space& space, const Values& parent, const Model& model,
                    const StreamKey& key);

/// One integer of [low, high] from the normal around `centre` with `sd` (on the log scale
/// when `log`), truncated, from the uniform draw `u`.
std::int32_t truncatedNormalInteger(double u, std::int32_t centre, double sd, std::int32_t low,
                                    std::int32_t high, bool log);

/// The elite of rank r (0 best) out of n is chosen with weight (n - r) / (n (n + 1) / 2);
/// returns r for the uniform draw `u`.
std::size_t chooseRank(double u, std::size_t elites);

/// The model a parent's children are drawn with in iteration j of N_iter planned: the standard
/// deviations times (1 / newCount)^(1 / d) for d free parameters, the parent's categories
/// raised by w = (j - 1) / max(N_iter, j): p <- p (1 - w) + w [v = parent], then each capped
/// at 0.2^(1 / d) and renormalised, as irace's elitist model does.
void updateModel(Model& model, const Space& space, const Values& parent, int j, int iterations,
                 std::int64_t newCount, int freeParameters);

/// The soft restart of a converged model drawing `newCount` children: categories to
/// 0.9 p + 0.1 max p, renormalised; each standard deviation widened to
/// min(sd newCount^(2 / freeParameters), sd0 (1 / newCount)^(1 / freeParameters)), sd0 the
/// initial model's, so that repeated restarts grow it back towards the first iteration's.
void softRestart(Model& model, const Space& space, std::int64_t newCount, int freeParameters);

}  // namespace sga::lab::tune
