/*
 * Keeps the best fitness seen over a run and records each evaluation that beats it; the same Trace
 * must go through traceInitial first and then traceGeneration after every generation, as numbering
 * continues from it.
 */
#include "lab/core/improvement_trace.hpp"

namespace sga::lab {

namespace {

void scan(const PackedPopulation& population, std::size_t slot, Trace& trace,
          std::vector<Improvement>& found) {
  ++trace.evaluations;
  const double fitness = population.fitness[slot];
  // Strict, so a tie keeps the earlier evaluation.
  if (fitness > trace.best) {
    trace.best = fitness;
    trace.bestGenes = chromosomeOf(population.values[slot]);
    trace.bestEvaluation = trace.evaluations;
    found.push_back({trace.evaluations, fitness, trace.bestGenes});
  }
}

}  // namespace

void traceInitial(const RunState& run, Trace& trace, std::vector<Improvement>& found) {
  const auto popSize = static_cast<std::size_t>(run.parameters.PopSize);
  for (std::size_t slot = 0; slot < popSize; ++slot) {
    scan(run.packedCurrent, slot, trace, found);
  }
}

void traceGeneration(const RunState& run, Trace& trace, std::vector<Improvement>& found) {
  const auto popSize = static_cast<std::size_t>(run.parameters.PopSize);
  for (std::size_t slot = 1; slot < popSize; ++slot) {
    scan(run.packedCurrent, slot, trace, found);
  }
  // PopSize 4 scans slots 1,2,3 and 4; PopSize 5 scans slots 1 to 4 only.
  if (popSize % 2 == 0) {
    scan(run.packedCurrent, popSize, trace, found);  // the spare slot
  }
}

}  // namespace sga::lab
