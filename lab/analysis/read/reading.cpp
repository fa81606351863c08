// Reading DIR/final.csv and DIR/runs.csv in one pass each, in large blocks, keeping of each
// run only what the analyses use: its final values and the report points where fbest rose.
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lab/analysis/read/reading.hpp"
#include "lab/analysis/read/text_lines.hpp"
#include "lab/core/directory.hpp"
#include "lab/core/error.hpp"
#include "lab/core/grid.hpp"
#include "lab/core/growth.hpp"
#include "lab/core/manifest.hpp"
#include "lab/core/record.hpp"
#include "lab/core/store/store.hpp"
#include "run/parameters.hpp"

namespace sga::lab::analysis {

namespace fs = std::filesystem;

namespace {

/// The fields of one CSV record (RFC 4180: a field may be quoted, "" being a quote within).
/// Views into the line, or into `unquoted` for lines with quotes.
struct Fields {
  std::vector<std::string_view> views;
  std::string unquoted;
};

/// Splits `line`; false on an unterminated quote.
bool split(std::string_view line, Fields& fields) {
  fields.views.clear();
  if (line.find('"') == std::string_view::npos) {
    std::size_t from = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == ',') {
        fields.views.push_back(line.substr(from, i - from));
        from = i + 1;
      }
    }
    fields.views.push_back(line.substr(from));
    return true;
  }
  // Unquoted text never grows, so views into `unquoted` stay valid while it is filled.
  fields.unquoted.clear();
  fields.unquoted.reserve(line.size());
  std::size_t start = 0;
  bool quoted = false;
  bool wasQuoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        fields.unquoted += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        fields.unquoted += c;
      }
    } else if (c == '"' && fields.unquoted.size() == start && !wasQuoted) {
      quoted = true;
      wasQuoted = true;
    } else if (c == ',') {
      fields.views.emplace_back(fields.unquoted.data() + start, fields.unquoted.size() - start);
      start = fields.unquoted.size();
      wasQuoted = false;
    } else {
      fields.unquoted += c;
    }
  }
  fields.views.emplace_back(fields.unquoted.data() + start, fields.unquoted.size() - start);
  return !quoted;
}

/// The columns the analysis reads, in the order the lab writes them: config, the
/// configuration parameters from column 1 on, then Seed, evaluations, fbest, favg and x.
enum Column : int {
  CONFIG,
  SEED = 1 + static_cast<int>(CONFIG_PARAMETER_COUNT),
  COUNT,
  FBEST,
  FAVG,
  X,
  COLUMN_COUNT
};
const std::vector<std::string> COLUMN_NAMES = [] {
  std::vector<std::string> names{"config"};
  for (const ConfigParameter& parameter : CONFIG_PARAMETERS) {
    names.emplace_back(parameter.name);
  }
  names.insert(names.end(), {"Seed", "evaluations", "fbest", "favg", "x"});
  return names;
}();
/// Columns that say which run a row belongs to.
constexpr int KEY_COLUMNS = SEED + 1;
/// Where ConfigParameters holds Evals.
const std::size_t EVALS_INDEX = [] {
  std::size_t k = 0;
  while (std::string_view(CONFIG_PARAMETERS[k].name) != "Evals") {
    ++k;
  }
  return k;
}();

/// Where each column is in a file, from its header.
struct Layout {
  std::size_t index[COLUMN_COUNT] = {};
  std::size_t width = 0;
};

Layout readHeader(const Lines& reader, const Fields& fields) {
  Layout layout;
  layout.width = fields.views.size();
  std::vector<std::string_view> seen;
  for (const std::string_view name : fields.views) {
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) {
      failAt(reader.path(), reader.number(), "column \"" + std::string(name) + "\" appears twice");
    }
    seen.push_back(name);
  }
  for (int c = 0; c < COLUMN_COUNT; ++c) {
    const auto found =
        std::find(seen.begin(), seen.end(), COLUMN_NAMES[static_cast<std::size_t>(c)]);
    if (found == seen.end()) {
      failAt(reader.path(), reader.number(),
             "no column \"" + COLUMN_NAMES[static_cast<std::size_t>(c)] + "\" in the header");
    }
    layout.index[c] = static_cast<std::size_t>(found - seen.begin());
  }
  return layout;
}

/// The fields of one data row, checked against the layout.
class Row {
 public:
  Row(const Lines& reader, const Layout& layout, const Fields& fields)
      : reader_(reader), layout_(layout), fields_(fields) {
    if (fields.views.size() != layout.width) {
      failAt(reader.path(), reader.number(),
             std::to_string(fields.views.size()) + " fields where the header has " +
                 std::to_string(layout.width));
    }
  }

  std::string_view text(int column) const { return fields_.views[layout_.index[column]]; }

  /// An integer column, within [low, high].
  std::int64_t integer(int column, std::int64_t low = std::numeric_limits<std::int64_t>::min(),
                       std::int64_t high = std::numeric_limits<std::int64_t>::max()) const {
    const std::string_view field = text(column);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (error != std::errc() || end != field.data() + field.size() || field.empty()) {
      failHere(COLUMN_NAMES[static_cast<std::size_t>(column)] + " is not an integer: \"" +
               printable(field) + "\"");
    }
    if (value < low && low == 0) {
      failHere(COLUMN_NAMES[static_cast<std::size_t>(column)] +
               " is negative: " + std::to_string(value));
    }
    if (value < low || value > high) {
      failHere(COLUMN_NAMES[static_cast<std::size_t>(column)] +
               " out of range: " + std::to_string(value));
    }
    return value;
  }

  /// A decimal column, as printed with ten decimals.
  Decimal decimal(int column) const {
    const std::optional<Decimal> value = parseDecimal(text(column));
    if (!value) {
      failHere(COLUMN_NAMES[static_cast<std::size_t>(column)] + " is not a decimal number: \"" +
               printable(text(column)) + "\"");
    }
    return *value;
  }

  /// The configuration id: a non-negative integer, as the lab numbers its configurations.
  std::int64_t id() const {
    const std::string_view field = text(CONFIG);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (field.empty() || field[0] < '0' || field[0] > '9' || error != std::errc() ||
        end != field.data() + field.size() || value > std::numeric_limits<std::int32_t>::max()) {
      failHere("config is not an integer from 0 to 2147483647: \"" + printable(field) + "\"");
    }
    return value;
  }

  [[noreturn]] void failHere(const std::string& what) const {
    failAt(reader_.path(), reader_.number(), what);
  }

 private:
  /// A field shown in a message: at most 40 characters, control characters as '?'.
  static std::string printable(std::string_view field) {
    std::string shown(field.substr(0, 40));
    for (char& c : shown) {
      c = static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
    }
    return shown + (field.size() > 40 ? "..." : "");
  }

  const Lines& reader_;
  const Layout& layout_;
  const Fields& fields_;
};

/// "configuration 3 seed 7".
std::string runName(std::int64_t id, std::int64_t seed) {
  return "configuration " + std::to_string(id) + " seed " + std::to_string(seed);
}

/// Reads "[-]digits.dddddddddd" (exactly ten decimals, the lab's own form) from `at` up to the
/// comma after it; false, leaving the rest to the general path, for anything else.
bool fastFixed(const char*& at, const char* end, Decimal& value) {
  const char* p = at;
  const bool negative = p < end && *p == '-';
  p += negative ? 1 : 0;
  Decimal whole = 0;
  const char* const wholeStart = p;
  while (p < end && *p >= '0' && *p <= '9' && p - wholeStart < 8) {
    whole = whole * 10 + (*p++ - '0');
  }
  if (p == wholeStart || end - p < 12 || *p != '.') {
    return false;
  }
  ++p;
  Decimal fraction = 0;
  for (int d = 0; d < 10; ++d, ++p) {
    if (*p < '0' || *p > '9') {
      return false;
    }
    fraction = fraction * 10 + (*p - '0');
  }
  if (*p != ',') {
    return false;
  }
  const Decimal magnitude = whole * DECIMAL_ONE + fraction;
  value = negative ? -magnitude : magnitude;
  at = p + 1;
  return true;
}

/// The evaluation count and fbest of a row of the run being read, from `rest`, the line after
/// that run's key fields, in the lab's column order; false when the row needs the general path.
bool fastPoint(std::string_view rest, Point& point) {
  const char* p = rest.data();
  const char* const end = p + rest.size();
  const auto [afterCount, error] = std::from_chars(p, end, point.evaluations);
  if (error != std::errc() || afterCount == p || afterCount == end || *afterCount != ',' ||
      point.evaluations < 0) {
    return false;
  }
  p = afterCount + 1;
  if (!fastFixed(p, end, point.fbest)) {
    return false;
  }
  // favg and x: two fields, no quotes.
  const std::string_view tail(p, static_cast<std::size_t>(end - p));
  return std::count(tail.begin(), tail.end(), ',') == 1 && tail.find('"') == std::string_view::npos;
}

/// A run as final.csv gives it, with what runs.csv must agree with.
struct FinalRow {
  std::size_t configuration = 0;  ///< index in the experiment
  std::size_t run = 0;            ///< index among the configuration's runs
  std::int64_t id = 0;
  ConfigParameters parameters;
  std::int64_t seed = 0;
  Point last;
  Decimal favg = 0;
  Decimal x = 0;
  std::size_t line = 0;
};

/// Reads final.csv: the experiment with every run's final values, and the runs in file order
/// (none when it holds a header alone).
std::pair<Experiment, std::vector<FinalRow>> readFinals(Lines& reader, Decimal optimum) {
  const fs::path& path = reader.path();
  Fields fields;
  Layout layout;
  bool header = true;
  Experiment experiment;
  std::vector<FinalRow> order;
  std::unordered_map<std::int64_t, std::size_t> configurations;
  std::vector<std::unordered_set<std::int64_t>> seeds;
  for (std::string_view line; reader.next(line);) {
    if (line.empty()) {
      continue;
    }
    if (!split(line, fields)) {
      failAt(path, reader.number(), "unterminated quoted field");
    }
    if (header) {
      layout = readHeader(reader, fields);
      header = false;
      continue;
    }
    const Row row(reader, layout, fields);
    FinalRow final;
    final.line = reader.number();
    final.id = row.id();
    constexpr std::int64_t LOW = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t HIGH = std::numeric_limits<std::int32_t>::max();
    RunParameters run;
    for (std::size_t k = 0; k < CONFIG_PARAMETER_COUNT; ++k) {
      final.parameters.values[k] = row.integer(static_cast<int>(1 + k), LOW, HIGH);
      run.*CONFIG_PARAMETERS[k].field = static_cast<std::int32_t>(final.parameters.values[k]);
    }
    final.seed = row.integer(SEED, LOW, HIGH);
    run.Seed = static_cast<std::int32_t>(final.seed);
    final.last.evaluations = row.integer(COUNT, 0);
    final.last.fbest = row.decimal(FBEST);
    final.favg = row.decimal(FAVG);
    final.x = row.decimal(X);
    const ConfigParameters& p = final.parameters;
    if (const std::string reason = refusalReason(run); !reason.empty()) {
      row.failHere(reason);
    }
    const std::int64_t budget = p.values[EVALS_INDEX];
    if (final.last.evaluations < budget) {
      row.failHere(runName(final.id, final.seed) + " ends at " +
                   std::to_string(final.last.evaluations) + " evaluations, before its budget of " +
                   std::to_string(budget));
    }
    if (final.last.fbest > optimum) {
      row.failHere("fbest " + formatDecimal(final.last.fbest) + " is above the optimum " +
                   formatDecimal(optimum));
    }
    const auto [found, added] = configurations.try_emplace(final.id, configurations.size());
    if (added) {
      experiment.configurations.push_back({final.id, p, {}});
      seeds.emplace_back();
    }
    final.configuration = found->second;
    ConfigurationResults& configuration = experiment.configurations[final.configuration];
    if (!(configuration.parameters == p)) {
      row.failHere("configuration " + std::to_string(final.id) +
                   " appears with different parameters");
    }
    if (!seeds[final.configuration].insert(final.seed).second) {
      row.failHere(runName(final.id, final.seed) + " appears twice");
    }
    final.run = configuration.runs.size();
    configuration.runs.push_back({final.seed, final.last, {}});
    order.push_back(final);
  }
  if (header) {
    throw LabError(EXIT_FAILED, path.string() + ": empty file, no header");
  }
  return {std::move(experiment), std::move(order)};
}

/// readFinals of DIR/final.csv, which must hold a run.
std::pair<Experiment, std::vector<FinalRow>> readFinalFile(const fs::path& path, Decimal optimum) {
  LineReader reader(path);
  auto finals = readFinals(reader, optimum);
  if (finals.second.empty()) {
    throw LabError(EXIT_FAILED, path.string() + ": no runs");
  }
  return finals;
}

/// Reads runs.csv against the runs of final.csv, which it must list in the same order, each
/// with rising evaluations, never falling fbest, and a last row equal to final.csv's.
void readProgress(const fs::path& path, const fs::path& finalPath, Decimal optimum,
                  Experiment& experiment, const std::vector<FinalRow>& order) {
  // A trace's rows of the initial population count from 1 - PopSize to 0 (evaluations +
  // PopSize is every evaluation so far).
  const bool traced = recordModeInfo(experiment.format.mode).traced;
  LineReader reader(path);
  Fields fields;
  Layout layout;
  bool header = true;
  std::size_t next = 0;             // index in `order` of the run expected next
  const FinalRow* final = nullptr;  // the run being read
  Run* run = nullptr;
  std::string key[KEY_COLUMNS];  // its key fields as written
  std::string keyPrefix;         // the same as the start of its rows, in the lab's layout
  Point last;
  std::size_t lastLine = 0;
  bool complete = false;  // its row equal to final.csv's has been read

  auto finishRun = [&] {
    if (final != nullptr && !complete) {
      failAt(path, lastLine,
             runName(final->id, final->seed) + " is cut short: its last row has " +
                 std::to_string(last.evaluations) + " evaluations, " +
                 finalPath.filename().string() + ":" + std::to_string(final->line) + " " +
                 std::to_string(final->last.evaluations));
    }
  };
  auto startRun = [&](const Row& row) {
    finishRun();
    const std::int64_t id = row.id();
    const std::int64_t seed = row.integer(SEED);
    const std::string where = finalPath.filename().string() + ":";
    if (next == order.size() || order[next].id != id || order[next].seed != seed) {
      const auto listed = std::find_if(order.begin(), order.end(), [&](const FinalRow& f) {
        return f.id == id && f.seed == seed;
      });
      if (listed == order.end()) {
        row.failHere(runName(id, seed) + " has no row in final.csv");
      }
      if (static_cast<std::size_t>(listed - order.begin()) < next) {
        row.failHere(runName(id, seed) + " out of order: its rows are not together");
      }
      row.failHere(runName(id, seed) + " out of order: " + where +
                   std::to_string(order[next].line) + " has " +
                   runName(order[next].id, order[next].seed) + " next");
    }
    final = &order[next++];
    ConfigParameters parameters;
    for (std::size_t k = 0; k < CONFIG_PARAMETER_COUNT; ++k) {
      parameters.values[k] = row.integer(static_cast<int>(1 + k));
    }
    if (!(parameters == final->parameters)) {
      row.failHere("configuration " + std::to_string(id) +
                   " has other parameters than in final.csv");
    }
    keyPrefix.clear();
    for (int c = 0; c < KEY_COLUMNS; ++c) {
      key[c].assign(row.text(c));
      keyPrefix += key[c] + ",";
    }
    run = &experiment.configurations[final->configuration].runs[final->run];
    complete = false;
  };

  bool standard = false;  // the lab's own column order
  for (std::string_view line; reader.next(line);) {
    if (line.empty()) {
      continue;
    }
    if (header) {
      if (!split(line, fields)) {
        failAt(path, reader.number(), "unterminated quoted field");
      }
      layout = readHeader(reader, fields);
      header = false;
      standard = layout.width == COLUMN_COUNT;
      for (int c = 0; c < COLUMN_COUNT; ++c) {
        standard = standard && layout.index[c] == static_cast<std::size_t>(c);
      }
      continue;
    }
    Point point;
    if (standard && final != nullptr && line.size() > keyPrefix.size() &&
        line.compare(0, keyPrefix.size(), keyPrefix) == 0 &&
        fastPoint(line.substr(keyPrefix.size()), point) && point.evaluations > last.evaluations &&
        point.fbest >= last.fbest && point.evaluations < final->last.evaluations &&
        point.fbest <= optimum) {
      // The common row: the same run, further on, nothing to check against final.csv yet.
      if (point.fbest > last.fbest) {
        run->improvements.push_back(point);
      }
      last = point;
      lastLine = reader.number();
      continue;
    }
    if (!split(line, fields)) {
      failAt(path, reader.number(), "unterminated quoted field");
    }
    const Row row(reader, layout, fields);
    bool sameRun = final != nullptr;
    for (int c = 0; c < KEY_COLUMNS && sameRun; ++c) {
      sameRun = row.text(c) == key[c];
    }
    const bool first = !sameRun;
    if (first) {
      startRun(row);
    }
    const std::int64_t popSize = final->parameters.values[0];
    point.evaluations = row.integer(COUNT, traced ? 1 - popSize : 0);
    point.fbest = row.decimal(FBEST);
    // A trace's last point may fall on the final count, which its final row repeats.
    const bool repeatsLast = traced && point.evaluations == last.evaluations &&
                             point.evaluations == final->last.evaluations;
    if (!first && point.evaluations <= last.evaluations && !repeatsLast) {
      row.failHere("evaluations " + std::to_string(point.evaluations) + " after " +
                   std::to_string(last.evaluations) + ": they must rise within a run");
    }
    if (point.fbest > optimum) {
      row.failHere("fbest " + formatDecimal(point.fbest) + " is above the optimum " +
                   formatDecimal(optimum));
    }
    if (!first && point.fbest < last.fbest) {
      row.failHere("fbest " + formatDecimal(point.fbest) + " below " + formatDecimal(last.fbest) +
                   " before it: the best of a run never falls");
    }
    if (point.evaluations > final->last.evaluations) {
      row.failHere(runName(final->id, final->seed) + " has a row at " +
                   std::to_string(point.evaluations) + " evaluations, beyond " +
                   finalPath.filename().string() + ":" + std::to_string(final->line));
    }
    // A trace row (empty favg) on the final count is followed by the run's final row.
    const bool traceRow = traced && row.text(FAVG).empty();
    if (point.evaluations == final->last.evaluations && traceRow) {
      if (point.fbest > final->last.fbest) {
        failAt(finalPath, final->line,
               runName(final->id, final->seed) + " does not match its last row in " +
                   path.filename().string() + " (line " + std::to_string(reader.number()) + ")");
      }
    } else if (point.evaluations == final->last.evaluations) {
      if (point.fbest != final->last.fbest || row.decimal(FAVG) != final->favg ||
          row.decimal(X) != final->x) {
        failAt(finalPath, final->line,
               runName(final->id, final->seed) + " does not match its last row in " +
                   path.filename().string() + " (line " + std::to_string(reader.number()) + ")");
      }
      complete = true;
    }
    if (first || point.fbest > last.fbest) {
      run->improvements.push_back(point);
    }
    last = point;
    lastLine = reader.number();
  }
  if (header) {
    throw LabError(EXIT_FAILED, path.string() + ": empty file, no header");
  }
  finishRun();
  if (next < order.size()) {
    failAt(
        finalPath, order[next].line,
        runName(order[next].id, order[next].seed) + " has no rows in " + path.filename().string());
  }
}

/// The last row of each run of a file of whole runs written by the lab, after its header:
/// the rows final.csv would hold of them.
class RunEnds final : public Lines {
 public:
  explicit RunEnds(LineReader& file) : Lines(file.path()), file_(file) {}

  bool next(std::string_view& line) override {
    for (std::string_view read; file_.next(read);) {
      if (read.empty()) {
        continue;
      }
      if (!headerSeen_) {
        headerSeen_ = true;
        number_ = file_.number();
        line = read;
        return true;
      }
      const bool ends = held_ && runKey(read) != runKey(pending_);
      if (ends) {
        emitted_.swap(pending_);
        number_ = pendingNumber_;
      }
      pending_.assign(read);
      pendingNumber_ = file_.number();
      held_ = true;
      if (ends) {
        line = emitted_;
        return true;
      }
    }
    if (!held_) {
      return false;
    }
    held_ = false;
    emitted_.swap(pending_);
    number_ = pendingNumber_;
    line = emitted_;
    return true;
  }

 private:
  /// The fields up to the seed, which name the run of a row.
  static std::string_view runKey(std::string_view row) {
    std::size_t end = 0;
    for (int c = 0; c < KEY_COLUMNS; ++c) {
      end = row.find(',', end);
      if (end == std::string_view::npos) {
        return row;
      }
      ++end;
    }
    return row.substr(0, end);
  }

  LineReader& file_;
  bool headerSeen_ = false;
  bool held_ = false;
  std::string pending_;  // the row read last, which may end its run
  std::size_t pendingNumber_ = 0;
  std::string emitted_;
};

/// DIR/final.csv with DIR/runs.csv, or the file that stands for it, as readExperiment reads them.
Experiment readResultFiles(const fs::path& dir, Decimal optimum, bool progress) {
  const RecordFormat format = readRecordFormat(dir);
  auto [experiment, order] = readFinalFile(dir / FINAL_FILE, optimum);
  experiment.format = format;
  if (progress) {
    // With final values only, final.csv stands for the progress too: one point per run.
    const fs::path runsPath =
        dir / (recordModeInfo(format.mode).writesRuns ? runsFileName(format) : FINAL_FILE);
    readProgress(runsPath, dir / FINAL_FILE, optimum, experiment, order);
  }
  return std::move(experiment);
}

/// The runs of a part file, checked against the CRC its name gives.
Experiment readPart(const Source& part, const RecordFormat& format, Decimal optimum,
                    bool progress) {
  std::pair<Experiment, std::vector<FinalRow>> finals;
  {
    LineReader file(part.path, true);
    RunEnds ends(file);
    finals = readFinals(ends, optimum);
    if (file.crc() != part.checksum.crc) {
      throw LabError(EXIT_FAILED, "\"" + part.path.string() +
                                      "\" does not match its checksum: it was changed after "
                                      "sga-lab wrote it");
    }
  }
  auto& [experiment, order] = finals;
  experiment.format = format;
  if (progress && !order.empty()) {
    readProgress(part.path, part.path, optimum, experiment, order);
  }
  return std::move(experiment);
}

/// The finished runs of a grid, gathered from the files that hold them, each run once.
class FinishedRuns {
 public:
  explicit FinishedRuns(const Manifest& manifest)
      : configs_(configurations(manifest.grid)),
        seeds_(manifest.grid.seeds),
        taken_(configs_.size() * seeds_.size(), 0) {
    for (std::size_t position = 0; position < seeds_.size(); ++position) {
      seedPositions_.emplace(seeds_[position], position);
    }
  }

  std::size_t gridRuns() const { return taken_.size(); }

  /// Adds the runs of `source`, read from `from`, which holds runs of `shard`.
  void add(Experiment source, const fs::path& from, Shard shard) {
    for (ConfigurationResults& configuration : source.configurations) {
      const std::int64_t id = configuration.id;
      if (id < 1 || static_cast<std::size_t>(id) > configs_.size() ||
          !(parametersOf(configs_[static_cast<std::size_t>(id - 1)]) == configuration.parameters)) {
        throw LabError(EXIT_FAILED, from.string() + ": configuration " + std::to_string(id) +
                                        " is not that of the grid in its manifest");
      }
      for (Run& run : configuration.runs) {
        const auto position = seedPositions_.find(static_cast<std::int32_t>(run.seed));
        const std::size_t index =
            position == seedPositions_.end()
                ? 0
                : static_cast<std::size_t>(id - 1) * seeds_.size() + position->second;
        if (position == seedPositions_.end() || index % static_cast<std::size_t>(shard.count) !=
                                                    static_cast<std::size_t>(shard.index - 1)) {
          throw LabError(EXIT_FAILED, from.string() + ": " + runName(id, run.seed) +
                                          " is not a run of the grid and shard in its manifest");
        }
        if (taken_[index] == 0) {
          taken_[index] = 1;
          runs_.emplace_back(index, std::move(run));
        }
      }
    }
  }

  /// The runs as one experiment, in canonical order.
  Experiment experiment(const RecordFormat& format, std::size_t planned) && {
    std::sort(runs_.begin(), runs_.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    Experiment experiment;
    experiment.format = format;
    experiment.finishedRuns = runs_.size();
    experiment.plannedRuns = planned;
    for (auto& [index, run] : runs_) {
      const Configuration& config = configs_[index / seeds_.size()];
      if (experiment.configurations.empty() || experiment.configurations.back().id != config.id) {
        experiment.configurations.push_back({config.id, parametersOf(config), {}});
      }
      experiment.configurations.back().runs.push_back(std::move(run));
    }
    return experiment;
  }

 private:
  static ConfigParameters parametersOf(const Configuration& config) {
    ConfigParameters parameters;
    for (std::size_t k = 0; k < CONFIG_PARAMETER_COUNT; ++k) {
      parameters.values[k] = config.parameters.*CONFIG_PARAMETERS[k].field;
    }
    return parameters;
  }

  std::vector<Configuration> configs_;
  std::vector<std::int32_t> seeds_;
  std::unordered_map<std::int32_t, std::size_t> seedPositions_;
  std::vector<char> taken_;
  std::vector<std::pair<std::size_t, Run>> runs_;
};

/// Adds the finished runs of one run directory. A run working on it may fold parts into a
/// new one, or assemble its results, while they are read: a part gone is looked for again.
void gatherDirectory(const fs::path& dir, const Manifest& manifest, Decimal optimum, bool progress,
                     FinishedRuns& finished) {
  // Caught growing into the grid of its manifest: the runs it keeps wait in a directory of
  // their own, and its own files are of its earlier grid.
  const fs::path grown = grownPartsDirectory(dir, manifest.fingerprint);
  const bool growing = fs::is_directory(grown);
  std::unordered_set<std::uint64_t> read;
  bool assembled = growing;
  for (int look = 0;; ++look) {
    bool vanished = false;
    if (!assembled && fs::exists(dir / FINAL_FILE)) {
      finished.add(readResultFiles(dir, optimum, progress), dir, manifest.shard);
      assembled = true;
    }
    for (const Source& part : committedParts(growing ? grown : dir)) {
      if (read.count(part.number) != 0) {
        continue;
      }
      try {
        finished.add(readPart(part, manifest.format, optimum, progress), part.path, manifest.shard);
        read.insert(part.number);
      } catch (const LabError&) {
        std::error_code error;
        if (fs::exists(part.path, error) || error) {
          throw;
        }
        vanished = true;
      }
    }
    if (!vanished) {
      return;
    }
    if (look == 100) {
      throw LabError(EXIT_FAILED, "the part files of " + dir.string() +
                                      " keep changing while they are read; try again");
    }
  }
}

}  // namespace

Experiment readFinishedRuns(const std::vector<fs::path>& directories, bool study, Decimal optimum,
                            bool progress) {
  if (directories.empty()) {
    throw LabError(EXIT_FAILED, "no run directories to read");
  }
  const Manifest first = readManifest(directories.front());
  FinishedRuns finished(first);
  const std::size_t planned = study ? finished.gridRuns() : first.runs;
  for (const fs::path& dir : directories) {
    const Manifest manifest = dir == directories.front() ? first : readManifest(dir);
    if (manifest.fingerprint != first.fingerprint || !(manifest.format == first.format)) {
      throw LabError(EXIT_FAILED,
                     dir.string() + " holds " +
                         (manifest.fingerprint != first.fingerprint ? std::string("another grid")
                                                                    : "runs recorded otherwise") +
                         " than " + directories.front().string());
    }
    gatherDirectory(dir, manifest, optimum, progress, finished);
  }
  Experiment experiment = std::move(finished).experiment(first.format, planned);
  if (experiment.finishedRuns == 0) {
    std::string names;
    for (const fs::path& dir : directories) {
      names += (names.empty() ? "" : ", ") + dir.string();
    }
    throw LabError(EXIT_FAILED, "no run is finished yet in " + names + " (0 of " +
                                    std::to_string(planned) + ")");
  }
  return experiment;
}

Experiment readExperiment(const fs::path& dir, Decimal optimum) {
  return readResultFiles(dir, optimum, true);
}

Experiment readFinalResults(const fs::path& dir, Decimal optimum) {
  return readResultFiles(dir, optimum, false);
}

std::vector<fs::path> shardDirectories(const fs::path& dir) {
  std::vector<fs::path> found;
  for (const fs::path& parent : {dir, dir / SHARDS_DIRECTORY}) {
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(parent, error)) {
      if (entry.is_directory() && fs::exists(entry.path() / MANIFEST_FILE)) {
        found.push_back(entry.path());
      }
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

Experiment readResultsDirectory(const fs::path& dir, Decimal optimum, bool progress) {
  const bool assembled = fs::exists(dir / FINAL_FILE);
  if (fs::exists(dir / MANIFEST_FILE)) {
    // Results written by hand may come with a manifest of their own making.
    std::optional<Manifest> manifest;
    try {
      manifest = readManifest(dir);
    } catch (const LabError&) {
      if (!assembled) {
        throw;
      }
    }
    if (manifest && manifest->finished.empty()) {
      return readFinishedRuns({dir}, false, optimum, progress);
    }
  } else if (!assembled) {
    const std::vector<fs::path> shards = shardDirectories(dir);
    if (!shards.empty()) {
      return readFinishedRuns(shards, true, optimum, progress);
    }
  }
  return progress ? readExperiment(dir, optimum) : readFinalResults(dir, optimum);
}

}  // namespace sga::lab::analysis
