#pragma once

#include "run/driver.hpp"

namespace sga {

/// Fills slots 1 to PopSize - 1 of `run.next` with offspring of `run.current`, pair by pair,
/// taking the same draws in the same order as the plain operators and giving the same genes
/// and fitness; leaves the last pair in `run.offspring` and the generator state in
/// `run.random`, as the plain step does.
void breedOffspring(RunState& run);

}  // namespace sga
