#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/population.hpp"
#include "lab/core/grid.hpp"
#include "run/driver.hpp"
#include "run/parameters.hpp"

namespace sga::lab {

/// First line of runs.csv and final.csv, from CONFIG_PARAMETERS; usable at any time.
std::string_view csvHeaderText();
/// The same, once static initialisation is over.
inline const std::string_view CSV_HEADER = csvHeaderText();

/// Which rows of a run are kept.
enum class RecordMode {
  Generations,   ///< one row per report point: the initial population, then each generation
  Improvements,  ///< each rise of the best fitness over all evaluations, then the final row
  Log,           ///< the best so far at counts 10 per decade apart (1, 2, 3, 4, 5, 6, 8, 10,
                 ///< 13, ...), then the final row
  Final,         ///< only the final row; no runs.csv
};

/// Which population statistics a population row carries after the default columns.
enum class RecordStats {
  Default,  ///< none
  Full,     ///< worst, median, sd and diversity
  Genes,    ///< full's, then the count of ones at each gene
};

/// How a results directory records its runs; part of its manifest.
struct RecordFormat {
  RecordMode mode = RecordMode::Generations;
  RecordStats stats = RecordStats::Default;
  bool compress = false;  ///< runs.csv.gz instead of runs.csv

  bool operator==(const RecordFormat&) const = default;
};

/// What a recording mode is, in one place: everything that differs by mode outside the
/// recording loop reads this table; a new mode is a row here and its rows in recordRun.
struct RecordModeInfo {
  RecordMode mode;
  std::string_view name;        ///< as --record and the manifest spell it, the only name accepted
  bool traced;                  ///< follows every evaluation, not only the report points
  bool writesRuns;              ///< writes runs.csv; otherwise final.csv is all there is
  std::string_view rows;        ///< the rows it keeps, for --record's help
  std::string_view hits;        ///< where a first hit is counted, for the notes of analyses
  std::string_view resolution;  ///< what the rows resolve, for exports
};

inline constexpr RecordModeInfo RECORD_MODES[] = {
    {RecordMode::Generations, "generations", false, true, "every report point",
     "a first hit is counted at the end of the generation that found it",
     "the end of the initial population and of each generation: an improvement is seen at the "
     "end of its generation, the first row at evaluation PopSize"},
    {RecordMode::Improvements, "improvements", true, true,
     "each rise of the best with its exact evaluation, and the final row",
     "a first hit is counted at its exact evaluation",
     "exact: every improvement at the evaluation that first reached it"},
    {RecordMode::Log, "log", true, true,
     "the best at counts 10 per decade apart, and the final row",
     "a first hit is counted at the next count of 1, 2, 3, 4, 5, 6, 8, 10, 13, ..., every "
     "evaluation counted",
     "the best so far at evaluations 1, 2, 3, 4, 5, 6, 8, 10, 13, ... (10 per decade): an "
     "improvement is seen at the next of them"},
    {RecordMode::Final, "final", false, false, "final.csv only",
     "final values only: a first hit is counted at the run's end, an upper bound",
     "final values only: one row per run, at its last evaluation"},
};

/// What a --stats level is: its name, its columns and what decides them.
struct RecordStatsInfo {
  RecordStats stats;
  std::string_view name;     ///< as --stats and the manifest spell it
  bool full;                 ///< worst, median, sd, diversity
  bool genes;                ///< ones0 .. ones23 after full's
  std::string_view columns;  ///< the header's names after x, each after a comma
  std::string_view help;     ///< for --stats's help
};

inline constexpr RecordStatsInfo RECORD_STATS[] = {
    {RecordStats::Default, "default", false, false, "", "no statistics"},
    {RecordStats::Full, "full", true, false, ",worst,median,sd,diversity",
     "worst, median, sd and diversity (mean pairwise Hamming distance) of the population"},
    {RecordStats::Genes, "genes", true, true,
     ",worst,median,sd,diversity,ones0,ones1,ones2,ones3,ones4,ones5,ones6,ones7,ones8,ones9,"
     "ones10,ones11,ones12,ones13,ones14,ones15,ones16,ones17,ones18,ones19,ones20,ones21,ones22,"
     "ones23",
     "full's, then onesJ: how many of the PopSize chromosomes hold 1 at gene J (gene 0 the least "
     "significant binary digit), an exact count whose share is onesJ / PopSize"},
};

/// The row of `stats` in RECORD_STATS.
const RecordStatsInfo& recordStatsInfo(RecordStats stats);
/// The level of that name, or nothing.
std::optional<RecordStats> parseRecordStats(std::string_view name);
/// The names of RECORD_STATS, in order.
std::vector<std::string> recordStatsNames();

/// The row of `mode` in RECORD_MODES.
const RecordModeInfo& recordModeInfo(RecordMode mode);
/// "generations", "improvements", "log", "final".
std::string_view recordModeName(RecordMode mode);
/// The mode of that name, or nothing.
std::optional<RecordMode> parseRecordMode(std::string_view name);
/// The names of RECORD_MODES, in order.
std::vector<std::string> recordModeNames();
/// "--record improvements --stats full --compress"-like words for people, the default mode
/// included.
std::string describeFormat(const RecordFormat& format);

/// The header line of the files of `format`, ending in a line feed.
std::string csvHeader(const RecordFormat& format);
/// runs.csv, or runs.csv.gz when compressed.
const char* runsFileName(const RecordFormat& format);

/// Evaluation counts the log mode reports at: 1, 2, 3, 4, 5, 6, 8, 10, 13, 16, 20, 25, ...,
/// the roundings of 10^(k/10), each once, up to `limit`.
std::vector<std::int64_t> logCounts(std::int64_t limit);

/// Population statistics --stats full and genes add to a row.
struct FullStats {
  double worst = 0.0;
  double median = 0.0;     ///< the mean of the two middle values for an even size
  double sd = 0.0;         ///< divisor PopSize: the population is all there is
  double diversity = 0.0;  ///< mean Hamming distance over all pairs of chromosomes
  std::array<std::int64_t, GENE_COUNT> ones{};  ///< chromosomes holding 1 at each gene
};
/// FullStats of the first `popSize` (at least two) of a packed population in O(PopSize * 24)
/// besides the median; `scratch` is working storage.
FullStats fullStats(const PackedPopulation& population, std::int32_t popSize,
                    std::vector<double>& scratch);

class PartWriter;

/// Performs `run` and writes the rows `format` keeps to `out` as they are made, each ending
/// in a line feed. Columns are those of csvHeader(format); `evaluations` is the program's own
/// count of offspring evaluations, so that in every row it plus PopSize counts every
/// evaluation: a trace row of the initial population's evaluation n (1..PopSize) has
/// n - PopSize. Adds each generation's offspring evaluations to `evaluationsDone`.
void recordRun(const PlannedRun& run, const RecordFormat& format,
               std::atomic<std::int64_t>& evaluationsDone, PartWriter& out);
/// Rows kept in memory, for estimates and tests.
struct RowBuffer {
  static constexpr std::size_t ROOM = 8192;
  std::string text;  ///< the rows are its first `used` bytes
  std::size_t used = 0;
  char* space();
  void advance(std::size_t count) { used += count; }
  std::string_view rows() const { return std::string_view(text).substr(0, used); }
};
/// recordRun into memory.
void recordRun(const PlannedRun& run, const RecordFormat& format,
               std::atomic<std::int64_t>& evaluationsDone, RowBuffer& out);
/// The same with the default format.
inline void recordRun(const PlannedRun& run, std::atomic<std::int64_t>& evaluationsDone,
                      PartWriter& out) {
  recordRun(run, RecordFormat{}, evaluationsDone, out);
}

/// Evaluations counted in a run's first row: 0 for a report point, 1 - PopSize for a trace's
/// first evaluation; the final row of `final` mode has the run's total.
std::int64_t firstRowEvaluations(const RecordFormat& format, const RunParameters& parameters);

/// The fields of a row that say which run and report point it belongs to.
struct RowKey {
  int config = 0;
  std::int32_t Seed = 0;
  std::int64_t evaluations = 0;
};

/// Reads the key of one row (without its line feed); false when the row is malformed.
bool parseRowKey(std::string_view row, RowKey& key);

}  // namespace sga::lab
