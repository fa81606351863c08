#pragma once

// A whole tuning by iterated racing in a directory: the plan, iterations of sampling and
// racing until the budget is spent, the held-out test of the final elites against the
// default, and the files that record it all. Every decision is a function of the options
// and the costs, so the directory's files come out the same for any number of threads and
// after any kill and --resume.

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

#include "lab/tune/elimination.hpp"
#include "lab/tune/space.hpp"
#include "lab/tune/target.hpp"

namespace sga::lab::tune {

struct TuningOptions {
  std::filesystem::path out;
  std::int64_t maxRuns = 0;
  CostKind cost = CostKind::Regret;
  TestKind test = TestKind::TTest;
  double confidence = 0.95;
  std::int64_t testRuns = 1000;  ///< held-out seeds; 0: no held-out test
  std::uint64_t seed = 1;
  Space space;
  Values defaults{100, 0, 75, 5, 3};
  unsigned jobs = 1;
  bool resume = false;
  bool quiet = false;                ///< no progress lines
  std::vector<std::string> command;  ///< the command line, for the manifest and the resume hint
};

/// The departures from irace, as the help and scenario.json list them.
const std::vector<std::string>& departures();

/// Why the options cannot be tuned (status EXIT_INVALID), naming the bound; empty when they
/// can. Checks the space, the default, the budget against its minimum and the confidence.
std::string tuningRefusal(const TuningOptions& options);

/// The budget plan a tuning prints first.
std::string planText(const TuningOptions& options);

/// The options and space of a tuning as JSON text, all but the seed: what the tunings of one
/// study share.
std::string tuningSettings(const TuningOptions& options);

/// Tunes into options.out: prints the plan and the outcome to `out`, progress to `progress`.
/// Throws LabError: EXIT_INVALID for refused options (or --resume with other options),
/// EXIT_FAILED for a damaged journal, a failed write or a held lock, EXIT_INTERRUPTED when
/// stopped by a signal (the runs done are kept).
void runTuning(const TuningOptions& options, std::ostream& out, std::ostream& progress);

}  // namespace sga::lab::tune
