#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "engine/chromosome.hpp"
#include "run/driver.hpp"

namespace sga::lab {

/// A new best-so-far fitness and the evaluation that first reached it.
struct Improvement {
  std::int64_t evaluation = 0;  ///< 1-based: the initial population is 1..PopSize, then each
                                ///< generation's offspring pair by pair, first child first
  double fitness = 0.0;
  Genes genes{};
};

/// The best fitness over all evaluations of a run so far.
struct Trace {
  std::int64_t evaluations = 0;  ///< evaluations scanned, the initial population's included
  double best = -std::numeric_limits<double>::infinity();
  Genes bestGenes{};
  std::int64_t bestEvaluation = 0;  ///< the first evaluation that reached `best`
};

/// Scans the initial population of a run started by startRunPacked, in the order it was
/// evaluated, and appends each improvement to `found`.
void traceInitial(const RunState& run, Trace& trace, std::vector<Improvement>& found);

/// Scans the offspring of the generation breedGenerationPacked has just bred, in the order
/// they were evaluated: slot s of the new population holds the generation's s-th evaluation
/// (slot 0 holds the elite, not evaluated again), and with an even PopSize the last pair's
/// second offspring, evaluated but given no place, is the PopSize-th, in the spare slot.
/// Appends each improvement.
void traceGeneration(const RunState& run, Trace& trace, std::vector<Improvement>& found);

}  // namespace sga::lab
