#pragma once

// A results directory as every analysis sees it: configurations, each with its parameters and
// runs, each run kept as its final values and the report points where fbest rose, fitness held
// as exact decimals (decimal.hpp). reading.hpp fills it from the files; the labels here name
// the configurations in tables and pictures.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lab/analysis/read/decimal.hpp"
#include "lab/core/record.hpp"
#include "run/parameters.hpp"

namespace sga::lab::analysis {

/// The six parameters that make a configuration (the seed varies within one), in the order
/// of CONFIG_PARAMETERS.
struct ConfigParameters {
  std::array<std::int64_t, CONFIG_PARAMETER_COUNT> values{};

  bool operator==(const ConfigParameters&) const = default;
};

/// One report point of a run: the evaluation count and the best fitness then.
struct Point {
  /// The program's count of offspring evaluations; negative for a trace row of the initial
  /// population (evaluations + PopSize counts every evaluation).
  std::int64_t evaluations = 0;
  Decimal fbest = 0;
};

/// One run: its seed, its final values and the report points where its best fitness rose.
struct Run {
  std::int64_t seed = 0;
  Point final;
  /// The first report point and each later one whose fbest is above the one before, in order.
  /// fbest never falls within a run, so these tell fbest at every report point (bestAt).
  std::vector<Point> improvements;
};

/// fbest of `run` at its last report point with at most `evaluations` evaluations (the first
/// report point's before that).
Decimal bestAt(const Run& run, std::int64_t evaluations);

/// One configuration with its runs, ordered by seed as in the files.
struct ConfigurationResults {
  std::int64_t id = 0;  ///< the lab's number for it, 0 or more
  ConfigParameters parameters;
  std::vector<Run> runs;
};

/// Everything the analysis reads from an output directory, configurations in file order.
struct Experiment {
  std::vector<ConfigurationResults> configurations;
  RecordFormat format;  ///< from the manifest; the default without one
  /// Of results with runs outstanding: the runs finished (those read) and planned; both 0
  /// when every run is finished.
  std::size_t finishedRuns = 0;
  std::size_t plannedRuns = 0;
  /// Of a selection of the configurations read: its spelling ("Evals=10000") and how many
  /// configurations it chose from; empty and 0 for all of them.
  std::string selection;
  std::size_t selectedFrom = 0;
  /// Of runs cut at a fixed budget: the budget, as the analysis counts evaluations; 0 otherwise.
  std::int64_t budget = 0;
};

/// "693 of 4000 runs finished" of results with runs outstanding; empty when every run is.
std::string finishedNote(const Experiment& experiment);

/// Between a file's name and the command line of the analysis that wrote it, in its note:
/// "summary.csv: made by sga-lab summary DIR --budget 1000".
inline constexpr std::string_view MADE_BY = ": made by ";

/// Sets the command line the analysis being run records in its notes (empty: none), in the
/// form that makes the same files again with DIR for the directory read.
void setAnalysisCommand(std::string command);
/// The command line set last.
const std::string& analysisCommand();

/// Writes PATH.note: the analysis's command line when one is set, how many runs the file at
/// `path` covers when `experiment` has runs outstanding, and the selection when the file's name
/// does not spell it. A PATH.note that is not an analysis's is replaced only for the runs or
/// the selection; one left by an earlier analysis goes when there is nothing to say.
void noteOutstandingRuns(const std::filesystem::path& path, const Experiment& experiment);

/// The line printed above the tables of an analysis of `experiment` with runs outstanding;
/// empty when every run is finished.
std::string outstandingRunsLine(const Experiment& experiment);

/// One line saying how `format` recorded the runs and at what resolution first hits are known.
std::string recordingNote(const RecordFormat& format);

/// The value of configuration parameter `name`; throws std::invalid_argument for another name.
std::int64_t parameterValue(const ConfigParameters& parameters, std::string_view name);
/// The value of parameter `name` of `parameters` as shown to people ("two-point" for a
/// crossover type other than 0).
std::string parameterText(const ConfigParameters& parameters, std::string_view name);
/// Names of the parameters whose values differ between configurations, in column order.
std::vector<std::string> differingParameters(const Experiment& experiment);
/// One label per configuration, in order, from the differing parameters ("Crossover=two-point,
/// Pmut=1"); prefixed by the configuration id where that alone would not tell two apart, and
/// "config ID" when no parameter differs.
std::vector<std::string> configurationLabels(const Experiment& experiment);
/// "PopSize=100, Evals=10000, ..." for the parameters all configurations share.
std::string sharedParametersText(const Experiment& experiment);

}  // namespace sga::lab::analysis
