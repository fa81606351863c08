/*
 * Loads the recorded results of an experiment into memory and names its configurations in text.
 * readExperiment reads the final file first to fix the list of configurations and runs, then hangs
 * the progress rows on those runs and refuses a directory whose two files disagree. Both files
 * pass through readRows, which cuts lines with splitRecord and turns fbest into a fixed-point
 * Decimal with parseDecimal, so values printed alike compare equal. The functions that build
 * labels work from the finished Experiment and need at least one configuration in it, which
 * readExperiment ensures.
 */
#include "lab/analysis/experiment.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <stdexcept>
#include <utility>

#include "lab/analysis/text_lines.hpp"
#include "lab/core/error.hpp"
#include "lab/core/manifest.hpp"
#include "lab/core/store.hpp"
#include "report/report.hpp"

namespace sga::lab::analysis {

namespace fs = std::filesystem;

// Reads an optional sign, digits and an optional point into units of 1e-10 without passing through
// floating point. "-1.5" gives -15000000000; ".5" and "5." are accepted, while "", "." and "1e3"
// give nothing.
std::optional<Decimal> parseDecimal(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  // Tested after each digit, this holds the whole part to 99,999,999 at most, so the scaled result
  // stays near 10^18 and fits in 64 bits.
  constexpr Decimal WHOLE_LIMIT = 100'000'000;  // far beyond any fitness
  Decimal whole = 0;
  std::size_t digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    whole = whole * 10 + (text[i] - '0');
    if (whole >= WHOLE_LIMIT) {
      return std::nullopt;
    }
  }
  Decimal fraction = 0;
  int places = 0;
  bool roundUp = false;
  if (i < text.size() && text[i] == '.') {
    ++i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
      if (places < 10) {
        fraction = fraction * 10 + (text[i] - '0');
        ++places;
      } else if (places == 10) {
        // The eleventh decimal alone decides the rounding. places then becomes 11, so later digits
        // still have to be digits but change nothing.
        roundUp = text[i] >= '5';
        ++places;
      }
    }
  }
  if (digits == 0 || i != text.size()) {
    return std::nullopt;
  }
  // Pads a short fraction to ten places: the 5 of "1.5" becomes 5000000000.
  for (; places < 10; ++places) {
    fraction *= 10;
  }
  // Rounding acts on the magnitude, so halves move away from zero. A carry needs no step of its
  // own: "0.99999999999" has the fraction 9999999999, and the added 1 makes it one whole.
  const Decimal magnitude = whole * DECIMAL_ONE + fraction + (roundUp ? 1 : 0);
  return negative ? -magnitude : magnitude;
}

// Goes through the printed text, so a computed value equals one parsed from a file that printed it
// the same way. What parseDecimal refuses, such as a magnitude of 100,000,000 or more, ends in
// LabError.
Decimal toDecimal(double value) {
  const std::string text = formatFixed(value);
  const std::optional<Decimal> decimal = parseDecimal(text);
  if (!decimal) {
    throw LabError(EXIT_FAILED, "number out of range: " + text.substr(0, 63));
  }
  return *decimal;
}

double toDouble(Decimal value) {
  return static_cast<double>(value) / static_cast<double>(DECIMAL_ONE);
}

std::string formatDecimal(Decimal value) {
  const Decimal magnitude = value < 0 ? -value : value;
  char buffer[64];
  // The sign is printed apart from the digits because the whole part of -0.5 is 0 and would lose
  // it: -5000000000 prints as -0.5000000000. The remainder is padded to ten digits to keep its
  // leading zeros.
  std::snprintf(buffer, sizeof buffer, "%s%lld.%010lld", value < 0 ? "-" : "",
                static_cast<long long>(magnitude / DECIMAL_ONE),
                static_cast<long long>(magnitude % DECIMAL_ONE));
  return buffer;
}

namespace {

/// Splits one CSV record (RFC 4180: fields may be quoted, "" is a quote inside quotes).
/// Returns false on an unterminated quote.
bool splitRecord(const std::string& line, std::vector<std::string>& fields) {
  fields.clear();
  std::string field;
  bool quoted = false;
  // Remembers that the current field has had its opening quote, so that a quote after an empty
  // quoted field is taken as text and does not open the field again.
  bool wasQuoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      // The doubled quote must be tested before the closing one: "a,""b""",3 gives the fields
      // a,"b" and 3.
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"' && field.empty() && !wasQuoted) {
      quoted = true;
      wasQuoted = true;
    } else if (c == ',') {
      fields.push_back(field);
      field.clear();
      wasQuoted = false;
    } else {
      field += c;
    }
  }
  // No comma follows the last field, so it is stored here; a line ending in a comma yields an
  // empty last field.
  fields.push_back(field);
  return !quoted;
}

/// The columns the analysis reads: config, the configuration parameters from column 1 on,
/// Seed, evaluations and fbest.
enum Column : int {
  CONFIG,
  // Parameter k has the column 1 + k, between CONFIG and SEED. readRows counts on this, and
  // COLUMNS must list its names in the same order.
  SEED = 1 + static_cast<int>(CONFIG_PARAMETER_COUNT),
  COUNT,
  FBEST,
  COLUMN_COUNT
};
const std::vector<std::string> COLUMNS = [] {
  std::vector<std::string> names{"config"};
  for (const ConfigParameter& parameter : CONFIG_PARAMETERS) {
    names.emplace_back(parameter.name);
  }
  names.insert(names.end(), {"Seed", "evaluations", "fbest"});
  return names;
}();

/// One data row with the columns the analysis uses.
struct Row {
  std::string config;
  ConfigParameters parameters;
  std::int64_t seed = 0;
  Point point;
};

/// Reads every data row of a results file; throws with file and line on a malformed one.
std::vector<Row> readRows(const fs::path& path) {
  TextLines in(path);
  if (!in) {
    throw LabError(EXIT_FAILED, "cannot read " + path.string());
  }
  // Throws on each call, so the code after a failed check may rely on the check, as the use of
  // *value below does.
  auto fail = [&](std::size_t line, const std::string& what) {
    throw LabError(EXIT_FAILED, path.string() + ":" + std::to_string(line) + ": " + what);
  };
  std::vector<Row> rows;
  std::vector<std::string> fields;
  // Position in the file's header of each Column, so the file may order its columns freely and
  // hold others besides.
  int index[COLUMN_COUNT];
  std::size_t width = 0;
  std::string line;
  for (std::size_t number = 1; in.next(line); ++number) {
    // Accepts lines ended by CR LF; a CR left in place would become part of the last field and
    // spoil its name or number.
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (line.empty()) {
      continue;
    }
    if (!splitRecord(line, fields)) {
      fail(number, "unterminated quoted field");
    }
    if (number == 1) {
      for (int c = 0; c < COLUMN_COUNT; ++c) {
        index[c] = -1;
        for (std::size_t f = 0; f < fields.size(); ++f) {
          if (fields[f] == COLUMNS[static_cast<std::size_t>(c)]) {
            index[c] = static_cast<int>(f);
          }
        }
        if (index[c] < 0) {
          fail(number, "no column \"" + COLUMNS[static_cast<std::size_t>(c)] + "\" in the header");
        }
      }
      width = fields.size();
      continue;
    }
    if (fields.size() != width) {
      fail(number,
           std::to_string(fields.size()) + " fields where the header has " + std::to_string(width));
    }
    auto integer = [&](int column) {
      const std::string& text = fields[static_cast<std::size_t>(index[column])];
      std::int64_t value = 0;
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
      // from_chars stops at the first character that is no digit, so the end must be compared too:
      // "12x" would otherwise read as 12.
      if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        fail(number,
             COLUMNS[static_cast<std::size_t>(column)] + " is not an integer: \"" + text + "\"");
      }
      return value;
    };
    Row row;
    row.config = fields[static_cast<std::size_t>(index[CONFIG])];
    for (std::size_t k = 0; k < CONFIG_PARAMETER_COUNT; ++k) {
      row.parameters.values[k] = integer(1 + static_cast<int>(k));
    }
    row.seed = integer(SEED);
    row.point.evaluations = integer(COUNT);
    const std::string& fbest = fields[static_cast<std::size_t>(index[FBEST])];
    const std::optional<Decimal> value = parseDecimal(fbest);
    if (!value) {
      fail(number, "fbest is not a decimal number: \"" + fbest + "\"");
    }
    row.point.fbest = *value;
    rows.push_back(row);
  }
  // The loop ends in the same way at the end of the file and at damaged data, so this test must
  // come before the rows are returned; without it a cut-off file would pass as a shorter one.
  if (in.failed) {
    throw LabError(EXIT_FAILED, path.string() + ": damaged, it does not decompress");
  }
  if (width == 0) {
    throw LabError(EXIT_FAILED, path.string() + ": empty file, no header");
  }
  return rows;
}

}  // namespace

Experiment readExperiment(const fs::path& dir) {
  Experiment experiment;
  experiment.format = readRecordFormat(dir);
  const RecordFormat& format = experiment.format;
  const fs::path finalPath = dir / FINAL_FILE;
  // With final values only, the final file is read as the progress file too, and each run's
  // progress is its single final row.
  const fs::path runsPath =
      dir / (format.mode == RecordMode::Final ? FINAL_FILE : runsFileName(format));
  const std::vector<Row> finals = readRows(finalPath);
  const std::vector<Row> progress = readRows(runsPath);

  std::map<std::string, std::size_t> configIndex;
  // Maps configuration id and seed to the position of the configuration and that of the run within
  // it. Positions stay valid while the vectors grow, where pointers would not.
  std::map<std::pair<std::string, std::int64_t>, std::pair<std::size_t, std::size_t>> runIndex;
  for (std::size_t r = 0; r < finals.size(); ++r) {
    const Row& row = finals[r];
    const std::string where = finalPath.string() + ":" + std::to_string(r + 2) + ": ";
    auto [found, added] = configIndex.try_emplace(row.config, experiment.configurations.size());
    if (added) {
      experiment.configurations.push_back({row.config, row.parameters, {}});
    }
    // Taken after the push_back above, which may move the configurations in memory.
    ConfigurationResults& configuration = experiment.configurations[found->second];
    if (!(configuration.parameters == row.parameters)) {
      throw LabError(EXIT_FAILED,
                     where + "configuration " + row.config + " appears with different parameters");
    }
    const auto key = std::make_pair(row.config, row.seed);
    // The size of runs is read before the run is added below, so it is the new run's position; the
    // two steps must stay in this order.
    if (!runIndex.try_emplace(key, found->second, configuration.runs.size()).second) {
      throw LabError(EXIT_FAILED, where + "configuration " + row.config + " seed " +
                                      std::to_string(row.seed) + " appears twice");
    }
    configuration.runs.push_back({row.seed, row.point, {}});
  }
  if (experiment.configurations.empty()) {
    throw LabError(EXIT_FAILED, finalPath.string() + ": no runs");
  }
  for (std::size_t r = 0; r < progress.size(); ++r) {
    const Row& row = progress[r];
    const auto found = runIndex.find({row.config, row.seed});
    if (found == runIndex.end()) {
      throw LabError(EXIT_FAILED, runsPath.string() + ":" + std::to_string(r + 2) +
                                      ": configuration " + row.config + " seed " +
                                      std::to_string(row.seed) + " has no row in final.csv");
    }
    ConfigurationResults& configuration = experiment.configurations[found->second.first];
    if (!(configuration.parameters == row.parameters)) {
      throw LabError(EXIT_FAILED, runsPath.string() + ":" + std::to_string(r + 2) +
                                      ": configuration " + row.config +
                                      " has other parameters than in final.csv");
    }
    // Rows join their run in file order; nothing here sorts them.
    configuration.runs[found->second.second].progress.push_back(row.point);
  }
  // Ensures that each run handed out has at least one progress row.
  for (const ConfigurationResults& configuration : experiment.configurations) {
    for (const Run& run : configuration.runs) {
      if (run.progress.empty()) {
        throw LabError(EXIT_FAILED, runsPath.string() + ": configuration " + configuration.id +
                                        " seed " + std::to_string(run.seed) + " has no rows");
      }
    }
  }
  return experiment;
}

std::string recordingNote(const RecordFormat& format) {
  switch (format.mode) {
    case RecordMode::Generations:
      return "recording: generations (a first hit is counted at the end of the generation that "
             "found it)";
    case RecordMode::Improvements:
      return "recording: improvements (a first hit is counted at its exact evaluation)";
    case RecordMode::Log:
      // For example, a first hit at evaluation 7 is counted at 8.
      return "recording: log (a first hit is counted at the next count of 1, 2, 3, 4, 5, 6, 8, "
             "10, 13, ..., every evaluation counted)";
    case RecordMode::Final:
      return "recording: final (final values only: a first hit is counted at the run's end, an "
             "upper bound)";
  }
  return "";
}

std::int64_t parameterValue(const ConfigParameters& parameters, std::string_view name) {
  for (std::size_t k = 0; k < CONFIG_PARAMETER_COUNT; ++k) {
    if (CONFIG_PARAMETERS[k].name == name) {
      return parameters.values[k];
    }
  }
  throw std::invalid_argument("no configuration parameter " + std::string(name));
}

std::string parameterText(const ConfigParameters& parameters, std::string_view name) {
  const std::int64_t value = parameterValue(parameters, name);
  if (name == "Crossover") {
    // 0 gives "uniform", 1 "two-point" and 2 "two-point(2)".
    return value == 0   ? "uniform"
           : value == 1 ? "two-point"
                        : "two-point(" + std::to_string(value) + ")";
  }
  return std::to_string(value);
}

// Compares each configuration's parameter text with the first one's and keeps the order of
// CONFIG_PARAMETERS. With a single configuration nothing differs and the list is empty.
std::vector<std::string> differingParameters(const Experiment& experiment) {
  std::vector<std::string> names;
  for (const ConfigParameter& parameter : CONFIG_PARAMETERS) {
    const std::string_view name = parameter.name;
    const std::string first = parameterText(experiment.configurations.front().parameters, name);
    for (const ConfigurationResults& configuration : experiment.configurations) {
      if (parameterText(configuration.parameters, name) != first) {
        names.emplace_back(name);
        break;
      }
    }
  }
  return names;
}

std::vector<std::string> configurationLabels(const Experiment& experiment) {
  const std::vector<std::string> differing = differingParameters(experiment);
  std::vector<std::string> labels;
  for (const ConfigurationResults& configuration : experiment.configurations) {
    std::string label;
    for (const std::string& name : differing) {
      label +=
          (label.empty() ? "" : ", ") + name + "=" + parameterText(configuration.parameters, name);
    }
    labels.push_back(label);
  }
  // Uniqueness is judged on this untouched copy. Counting in labels itself would make the second
  // of two equal labels look unique once the first had been rewritten.
  const std::vector<std::string> plain = labels;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const bool unique = !plain[i].empty() && std::count(plain.begin(), plain.end(), plain[i]) == 1;
    if (!unique) {
      // Two configurations that both read "Crossover=uniform" become "config 1: Crossover=uniform"
      // and "config 2: Crossover=uniform"; an empty label becomes "config 1" alone.
      labels[i] =
          "config " + experiment.configurations[i].id + (labels[i].empty() ? "" : ": " + labels[i]);
    }
  }
  return labels;
}

// The complement of differingParameters: these values are the same everywhere, so the first
// configuration's can stand for all.
std::string sharedParametersText(const Experiment& experiment) {
  const std::vector<std::string> differing = differingParameters(experiment);
  std::string text;
  for (const ConfigParameter& parameter : CONFIG_PARAMETERS) {
    const std::string_view name = parameter.name;
    if (std::find(differing.begin(), differing.end(), name) == differing.end()) {
      text += (text.empty() ? "" : ", ") + std::string(name) + "=" +
              parameterText(experiment.configurations.front().parameters, name);
    }
  }
  return text;
}

}  // namespace sga::lab::analysis
