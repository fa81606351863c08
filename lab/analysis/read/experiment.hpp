#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lab/core/record.hpp"
#include "run/parameters.hpp"

namespace sga::lab::analysis {

/// A number in units of 1e-10, the precision of every fitness in the result files, so that
/// values read back compare exactly as they were printed.
using Decimal = std::int64_t;
/// The Decimal standing for 1.
inline constexpr Decimal DECIMAL_ONE = 10'000'000'000;

/// Reads a plain decimal ("-10.9950852579"); more than ten decimals are rounded half away from
/// zero. Nothing when the text is not such a number or is out of range.
std::optional<Decimal> parseDecimal(std::string_view text);
/// Reads a decimal in any notation ("1.5e-10", "0.00000000015") exactly from its text, rounded
/// at the tenth decimal half away from zero. Nothing when the text is not such a number or its
/// magnitude is 10^8 or more.
std::optional<Decimal> parseDecimalNotation(std::string_view text);
/// The value `value` prints as with "%.10f", as a Decimal.
Decimal toDecimal(double value);
/// The Decimal as a double (the double nearest to it).
double toDouble(Decimal value);
/// Ten decimals, as the program prints them.
std::string formatDecimal(Decimal value);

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
};

/// "693 of 4000 runs finished" of results with runs outstanding; empty when every run is.
std::string finishedNote(const Experiment& experiment);

/// One line saying how `format` recorded the runs and at what resolution first hits are known.
std::string recordingNote(const RecordFormat& format);

/// Reads DIR/final.csv and DIR/runs.csv (runs.csv.gz, or final.csv alone, as the manifest
/// says), each once from start to end, holding of runs.csv only
/// each run's improvements. Throws LabError (EXIT_FAILED) naming the file and line when a file is
/// missing or malformed, holds a fitness above `optimum` (as printed), or when the two files
/// disagree: runs.csv must list the runs in final.csv's order, each with rising evaluations,
/// an fbest that never falls, and a last row equal to final.csv's.
Experiment readExperiment(const std::filesystem::path& dir, Decimal optimum);
/// Reads DIR/final.csv alone, with the same checks; the runs have no improvements.
Experiment readFinalResults(const std::filesystem::path& dir, Decimal optimum);
/// Reads the finished runs of run directories of one grid and recording that have runs
/// outstanding (a run stopped before its end, the shards of a study): in each, the results an
/// earlier session assembled and the part files of the runs done since, each part checked
/// against the CRC its name gives and read whole (the part being written is not read). A run
/// found twice is read once; configurations and runs are in the grid's canonical order, as a
/// complete directory's. The planned runs are the whole grid's for a `study`, otherwise the
/// shard's of the one directory. With `progress` each run's improvements are read too. Parts
/// folded away by a run working on a directory meanwhile are found again in the part that
/// replaced them. Throws LabError when no run is finished, the directories do not match, or
/// as readExperiment does.
Experiment readFinishedRuns(const std::vector<std::filesystem::path>& directories, bool study,
                            Decimal optimum, bool progress);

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
