/*
 * Cuts recorded runs down to a smaller budget and refuses when any run's value there is uncertain.
 * atBudget edits a copy of the experiment, asks exactAt about each run, and trims the runs that
 * pass. Refusals are gathered across all configurations before the throw, so a partly cut copy
 * never reaches the caller. Counts inside a run are offspring evaluations, so the initial
 * population lies at 1 - popSize to 0.
 */
#include "lab/analysis/stats/budget.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "lab/core/error.hpp"
#include "lab/core/record.hpp"

namespace sga::lab::analysis {

namespace {

/// Offspring scored per generation: the pairs that fill all slots but the elite's.
std::int64_t perGeneration(std::int64_t popSize) {
  return 2 * (popSize / 2);
}

/// Whether the recording gives `run`'s best so far at `at` offspring evaluations exactly.
bool exactAt(const Run& run, std::int64_t at, std::int64_t popSize, RecordMode mode,
             const std::vector<std::int64_t>& logs) {
  if (at > run.final.evaluations) {
    return false;
  }
  if (at == run.final.evaluations) {
    return true;
  }
  switch (mode) {
    case RecordMode::Final:
      return false;
    case RecordMode::Generations:
      // Count 0 is the complete initial population. With popSize 11 a generation scores 10
      // offspring, so 0, 10 and 20 are exact but 15 is not.
      return at >= 0 && at % perGeneration(popSize) == 0;
    case RecordMode::Improvements:
      return at >= 1 - popSize;
    case RecordMode::Log: {
      if (at < 1 - popSize) {
        return false;
      }
      // A rise seen at a log count happened after the log count before it.
      const auto next = std::upper_bound(
          run.improvements.begin(), run.improvements.end(), at,
          [](std::int64_t count, const Point& point) { return count < point.evaluations; });
      // No rise is recorded after the count, so the best then already held to the end.
      if (next == run.improvements.end()) {
        return true;
      }
      // Log counts include the initial population, hence the shift by popSize. With neighbouring
      // log counts 100 and 120 and a rise seen at 120, a total of 100 is exact, but 110 is not, as
      // the rise may have come before or after it.
      const std::int64_t seenAt = next->evaluations + popSize;
      const auto before = std::lower_bound(logs.begin(), logs.end(), seenAt);
      return before != logs.begin() && *(before - 1) >= at + popSize;
    }
  }
  return false;
}

std::string modeReason(RecordMode mode, std::int64_t popSize) {
  switch (mode) {
    case RecordMode::Final:
      return "--record final keeps only the runs' ends";
    case RecordMode::Generations:
      return "--record generations reports every " + std::to_string(perGeneration(popSize)) +
             " offspring evaluations";
    case RecordMode::Log:
      return "--record log keeps the best at log counts only, and it rose between two of them";
    case RecordMode::Improvements:
      break;
  }
  return "the runs end before it";
}

}  // namespace

Experiment atBudget(const Experiment& experiment, std::int64_t budget, EvaluationCount count) {
  Experiment cut = experiment;
  std::vector<std::string> refused;
  std::string reason;
  std::int64_t longest = 0;
  for (const ConfigurationResults& configuration : experiment.configurations) {
    for (const Run& run : configuration.runs) {
      longest = std::max(longest, run.final.evaluations + configuration.parameters.values[0]);
    }
  }
  // The ladder is built once, long enough for the longest run with its initial population counted,
  // and serves every configuration.
  const std::vector<std::int64_t> logs = logCounts(longest + 1);
  for (ConfigurationResults& configuration : cut.configurations) {
    const std::int64_t popSize = configuration.parameters.values[0];
    // A budget of 1000 counted as All with popSize 50 becomes 950 offspring evaluations.
    const std::int64_t at = count == EvaluationCount::All ? budget - popSize : budget;
    for (Run& run : configuration.runs) {
      if (!exactAt(run, at, popSize, experiment.format.mode, logs)) {
        // Only the first refused run supplies the reason; later ones just add their names.
        if (refused.empty()) {
          reason = at > run.final.evaluations
                       ? "the run ends at " + std::to_string(countedEvaluations(
                                                  run.final.evaluations, popSize, count))
                       : modeReason(experiment.format.mode, popSize);
        }
        refused.push_back("config " + std::to_string(configuration.id) + " seed " +
                          std::to_string(run.seed));
        continue;
      }
      // The best must be read before the improvements are trimmed and the final point is replaced,
      // since both steps discard what lies past the budget.
      const Decimal best = at == run.final.evaluations ? run.final.fbest : bestAt(run, at);
      if (run.improvements.size() > 1) {  // the first point stays, as a run's first report
        const auto after = std::upper_bound(
            run.improvements.begin() + 1, run.improvements.end(), at,
            [](std::int64_t value, const Point& point) { return value < point.evaluations; });
        run.improvements.erase(after, run.improvements.end());
      }
      run.final = {at, best};
    }
  }
  if (!refused.empty()) {
    std::string names;
    for (std::size_t k = 0; k < std::min<std::size_t>(refused.size(), 5); ++k) {
      names += (k == 0 ? "" : ", ") + refused[k];
    }
    throw LabError(EXIT_FAILED, "--budget " + std::to_string(budget) + ": " +
                                    std::to_string(refused.size()) + " run" +
                                    (refused.size() == 1 ? "" : "s") +
                                    " cannot give the best so far at exactly that count (" +
                                    countingName(count) + " evaluations): " + names +
                                    (refused.size() > 5 ? ", ..." : "") + "; " + reason);
  }
  // Reached only when every run was cut. A selection "x" becomes "x,budget=1000", and an empty one
  // "budget=1000".
  cut.budget = budget;
  cut.selection += (cut.selection.empty() ? "" : ",") + ("budget=" + std::to_string(budget));
  return cut;
}

}  // namespace sga::lab::analysis
