#include "lab/core/improvement_trace.hpp"

namespace sga::lab {

namespace {

void scan(const Individual& individual, Trace& trace, std::vector<Improvement>& found) {
  ++trace.evaluations;
  if (individual.fitness > trace.best) {
    trace.best = individual.fitness;
    trace.bestGenes = individual.genes;
    trace.bestEvaluation = trace.evaluations;
    found.push_back({trace.evaluations, individual.fitness, individual.genes});
  }
}

}  // namespace

void traceInitial(const RunState& run, Trace& trace, std::vector<Improvement>& found) {
  for (const Individual& individual : run.current) {
    scan(individual, trace, found);
  }
}

void traceGeneration(const RunState& run, Trace& trace, std::vector<Improvement>& found) {
  const std::size_t popSize = run.current.size();
  for (std::size_t slot = 1; slot < popSize; ++slot) {
    scan(run.current[slot], trace, found);
  }
  if (popSize % 2 == 0) {
    scan(run.offspring[1], trace, found);
  }
}

}  // namespace sga::lab
