#pragma once

// A tuning directory as `sga-lab tune` writes it (or a study of them, one per repetition), read
// for its pictures: the scenario, every
// configuration drawn, the steps of each race, each iteration's elites, the held-out test, the
// journal's runs and, when the directory holds one, the ablation path. Nothing here knows how
// a tuning runs; the files are read as they stand, and a file that is not what tune writes
// ends in LabError naming its line.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sga::lab::analysis {

/// The tuned parameters, in the order of the files' columns.
inline constexpr std::array<std::string_view, 5> TUNED_NAMES = {"PopSize", "Crossover", "Pcross",
                                                                "Pmut", "Tournament"};
/// Values of the tuned parameters, Crossover as sga takes it (0 uniform, 1 two-point).
using TunedValues = std::array<std::int64_t, 5>;

/// One parameter's range in the tuning.
struct TunedRange {
  std::string name;
  bool categorical = false;
  std::int64_t low = 0;  ///< of an integer parameter
  std::int64_t high = 0;
  bool log = false;
  std::vector<std::int64_t> categories;  ///< of a categorical one, as sga takes them
  /// Whether the tuning could change it.
  bool free() const { return categorical ? categories.size() > 1 : low < high; }
};

struct TuningConfiguration {
  int id = 0;
  int iteration = 0;
  int parent = 0;
  TunedValues values{};
};

/// One step of a race: after the runs on `seed`, the configurations `dropped` went.
struct RaceStepRow {
  int iteration = 0;
  int step = 0;
  std::int64_t seed = 0;
  int alive = 0;  ///< after the step
  std::vector<int> dropped;
  int best = 0;
  std::int64_t runs = 0;  ///< of the iteration so far
};

struct EliteRow {
  int iteration = 0;
  int rank = 0;
  int id = 0;
  TunedValues values{};
  int seeds = 0;
  double mean = 0.0;  ///< over the race's seeds, in the cost's unit
};

struct TestRow {
  std::string role;  ///< "elite 1", ..., "default"
  int id = 0;
  TunedValues values{};
  double mean = 0.0;
};

/// One run of the journal, its cost in the cost's unit.
struct JournalRun {
  int id = 0;
  TunedValues values{};
  std::int64_t seed = 0;
  double cost = 0.0;
};

/// One step of ablation.csv.
struct AblationRow {
  int step = 0;
  std::string parameter;  ///< changed at the step; empty at step 0
  TunedValues values{};
  double meanRegret = 0.0;
  double medianRegret = 0.0;
  double successRate = 0.0;
  std::optional<double> p;  ///< against the step before
};

struct TuningDirectory {
  std::string cost;  ///< regret, success or hit
  std::int64_t evals = 0;
  std::int64_t maxRuns = 0;
  std::int64_t testRuns = 0;
  std::string defaults;  ///< "100,uniform,75,5,3"
  std::vector<TunedRange> space;
  bool complete = false;  ///< the manifest says so
  std::vector<TuningConfiguration> configurations;
  std::vector<RaceStepRow> race;
  std::vector<EliteRow> elites;
  std::vector<TestRow> test;
  std::vector<JournalRun> journal;
  std::optional<std::vector<AblationRow>> ablation;
};

/// The tunings of `tune --repeat` in one directory, each in repetitions/K.
struct TuningStudy {
  std::vector<int> repetitions;  ///< K, ascending
  std::vector<TuningDirectory> tunings;
};

/// Whether `dir` holds one tuning (its scenario.json).
bool isTuningDirectory(const std::filesystem::path& dir);
/// Whether `dir` holds a tuning study: no scenario.json, a manifest with "repeat" and
/// repetitions/.
bool isTuningStudy(const std::filesystem::path& dir);
/// Reads the repetitions the study's manifest lists, each as readTuningDirectory reads it.
TuningStudy readTuningStudy(const std::filesystem::path& dir);

/// Reads the tuning in `dir`. Throws LabError (EXIT_FAILED) for a missing or malformed file,
/// naming it and the line. A last journal line cut short (a tuning in progress) is left out.
TuningDirectory readTuningDirectory(const std::filesystem::path& dir);

/// The held-out costs of `values`: its journal runs on seeds no race used, in journal order.
std::vector<double> heldOutCosts(const TuningDirectory& tuning, const TunedValues& values);

/// "369,uniform,19,84,23".
std::string tunedText(const TunedValues& values);

}  // namespace sga::lab::analysis
