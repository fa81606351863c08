#pragma once

// A fixed budget taken from longer runs: a run of budget B is the first B evaluations of a
// longer run with the same seed, so its final values are the longer run's best so far at B,
// where the recording tells that value exactly.
#include <cstdint>

#include "lab/analysis/read/experiment.hpp"
#include "lab/analysis/stats/anytime_measures.hpp"

namespace sga::lab::analysis {

/// The runs of `experiment` cut at `budget` evaluations counted as `count`: each run ends at
/// the budget with its best so far then, as a run given that budget would. Throws LabError
/// (EXIT_FAILED) naming the runs for which the recording does not give that value exactly
/// (between two generations' report points, two log counts with a rise between them, beyond the
/// run's end, or anywhere but the end with --record final). The budget joins the selection's
/// spelling, which names the files written.
Experiment atBudget(const Experiment& experiment, std::int64_t budget, EvaluationCount count);

}  // namespace sga::lab::analysis
