/*
 * Turns the files of a tuning directory into one TuningDirectory and refuses rows and values that
 * do not fit together. JSON goes through readJson and wholeNumber; CSV rows go through CsvFile,
 * which finds columns by name and ends a bad cell in a LabError. readTuningDirectory reads
 * configurations.csv before the other tables, because the number of configurations bounds the ids
 * they may hold. readTuningStudy repeats this for each listed repetition. heldOutCosts and
 * tunedText work on values already read and open no file.
 */
#include "lab/analysis/read/tuning.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "lab/analysis/read/text_lines.hpp"
#include "lab/core/error.hpp"

namespace sga::lab::analysis {

namespace fs = std::filesystem;

namespace {

/// The largest scenario.json or manifest.json read: tune writes a few kilobytes.
constexpr std::uintmax_t MAX_JSON = std::uintmax_t{1} << 20;

/// One CSV file's rows by column name, checked against the columns it must have.
class CsvFile {
 public:
  // Reads the header at once and proves that the required columns exist, so that field can later
  // index by name without a check of its own. Extra columns and another order are accepted.
  CsvFile(const fs::path& path, const std::vector<std::string>& required) : lines_(path) {
    std::string_view line;
    if (!lines_.next(line)) {
      failAt(path, 1, "no header");
    }
    header_ = split(line, ',');
    for (const std::string& name : required) {
      if (column(name) < 0) {
        failAt(path, 1, "no column \"" + name + "\"");
      }
    }
  }

  /// The next row's fields; false at the end. A row of another width fails.
  bool next(std::vector<std::string>& fields) {
    std::string_view line;
    if (!lines_.next(line)) {
      return false;
    }
    // split copies the view into strings, so the fields outlive the next read. The width check
    // after it keeps an index found in the header valid in the row.
    fields = split(line, ',');
    if (fields.size() != header_.size()) {
      fail(std::to_string(fields.size()) + " fields, not " + std::to_string(header_.size()));
    }
    return true;
  }

  int column(const std::string& name) const {
    const auto found = std::find(header_.begin(), header_.end(), name);
    return found == header_.end() ? -1 : static_cast<int>(found - header_.begin());
  }
  // `name` must be in the header: for an absent one the -1 of column would become a huge index.
  // The reference points into `fields` and does not survive their refill.
  const std::string& field(const std::vector<std::string>& fields, const std::string& name) const {
    return fields[static_cast<std::size_t>(column(name))];
  }
  const std::vector<std::string>& header() const { return header_; }

  [[noreturn]] void fail(const std::string& what) const {
    failAt(lines_.path(), lines_.number(), what);
  }

  // The whole cell must be one decimal number within the bounds: "12x" leaves `end` before the x
  // and fails. The default upper bound is INT32_MAX, which lets callers cast the result to int
  // without loss.
  std::int64_t integer(const std::vector<std::string>& fields, const std::string& name,
                       std::int64_t low = 0, std::int64_t high = INT32_MAX) const {
    const std::string& text = field(fields, name);
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old value would
    // refuse a good number.
    errno = 0;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || end != text.c_str() + text.size() || errno != 0 || value < low ||
        value > high) {
      fail(name + " \"" + text + "\" is not a whole number from " + std::to_string(low) + " to " +
           std::to_string(high));
    }
    return value;
  }

  /// A cost, a mean or a share: a finite number, never below 0.
  double real(const std::vector<std::string>& fields, const std::string& name) const {
    const std::string& text = field(fields, name);
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // A number too large for a double comes back from strtod as infinity, so isfinite refuses it
    // together with a written "inf" or "nan".
    if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(value) || value < 0) {
      fail(name + " \"" + text + "\" is not a finite number from 0 up");
    }
    return value;
  }

  std::optional<double> optionalReal(const std::vector<std::string>& fields,
                                     const std::string& name) const {
    const std::string& text = field(fields, name);
    if (text.empty() || text == "NA") {
      return std::nullopt;
    }
    return real(fields, name);
  }

  /// The five tuned parameters, Crossover by name or as sga takes it.
  TunedValues values(const std::vector<std::string>& fields) const {
    TunedValues values{};
    for (std::size_t p = 0; p < TUNED_NAMES.size(); ++p) {
      const std::string name(TUNED_NAMES[p]);
      const std::string& text = field(fields, name);
      // Both spellings end in the same number, uniform as 0 and two-point as 1, so that rows
      // compare equal in heldOutCosts whichever one they used.
      if (name == "Crossover" && (text == "uniform" || text == "two-point")) {
        values[p] = text == "uniform" ? 0 : 1;
      } else if (name == "Crossover") {
        values[p] = integer(fields, name, 0, 1);
      } else {
        values[p] = integer(fields, name, 0, 1000000000);
      }
    }
    return values;
  }

  // Cuts at every separator and keeps empty pieces: "a,,b" gives three fields, "a," two, and an
  // empty line one empty field. Quotes have no special meaning.
  static std::vector<std::string> split(std::string_view line, char separator) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (true) {
      const std::size_t at = line.find(separator, start);
      fields.emplace_back(line.substr(start, at == std::string_view::npos ? at : at - start));
      if (at == std::string_view::npos) {
        return fields;
      }
      start = at + 1;
    }
  }

 private:
  LineReader lines_;
  std::vector<std::string> header_;
};

std::vector<std::string> withParameters(std::vector<std::string> columns) {
  for (const std::string_view name : TUNED_NAMES) {
    columns.emplace_back(name);
  }
  return columns;
}

// The size is checked before the content is read, so an oversized file is not loaded. Parser
// failures become LabError, the type isTuningStudy catches.
nlohmann::json readJson(const fs::path& path) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(path, error);
  if (error || size > MAX_JSON) {
    throw LabError(EXIT_FAILED, "cannot read " + path.string() +
                                    (error ? ": " + error.message() : ": larger than 1 MiB"));
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  try {
    return nlohmann::json::parse(text.str());
  } catch (const nlohmann::json::exception& e) {
    throw LabError(EXIT_FAILED, path.string() + ": not JSON (" + e.what() + ")");
  }
}

/// `json`'s whole number from `low` to `high`; throws LabError naming `path` otherwise (a
/// fraction or a number beyond the range is not converted).
std::int64_t wholeNumber(const nlohmann::json& json, const fs::path& path, const std::string& name,
                         std::int64_t low = 0, std::int64_t high = INT32_MAX) {
  // The library parses a number without a minus sign as unsigned, and converting a huge one to
  // int64_t would wrap: 18446744073709551615 would turn into -1. The unsigned comparison therefore
  // comes before the signed ones. `high` must not be negative, because it is cast to unsigned.
  if (!json.is_number_integer() ||
      (json.is_number_unsigned() && json.get<std::uint64_t>() > static_cast<std::uint64_t>(high)) ||
      json.get<std::int64_t>() < low || json.get<std::int64_t>() > high) {
    throw LabError(EXIT_FAILED, path.string() + ": " + name + " is not a whole number from " +
                                    std::to_string(low) + " to " + std::to_string(high));
  }
  return json.get<std::int64_t>();
}

void readScenario(const fs::path& path, TuningDirectory& tuning) {
  const nlohmann::json json = readJson(path);
  try {
    const nlohmann::json& options = json.at("options");
    tuning.cost = options.at("cost").get<std::string>();
    if (tuning.cost != "regret" && tuning.cost != "success" && tuning.cost != "hit") {
      throw LabError(EXIT_FAILED, path.string() + ": cost \"" + tuning.cost + "\" is unknown");
    }
    tuning.evals = wholeNumber(options.at("evals"), path, "evals", 1);
    tuning.maxRuns = wholeNumber(options.at("max-runs"), path, "max-runs", 1, INT64_MAX);
    tuning.testRuns = wholeNumber(options.at("test-runs"), path, "test-runs", 0, INT64_MAX);
    tuning.defaults = options.at("default").get<std::string>();
    // The cast matters where char is signed: a byte from 0x80 up would be negative there, compare
    // below 0x20 and be refused as a control character.
    if (std::any_of(tuning.defaults.begin(), tuning.defaults.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
      throw LabError(EXIT_FAILED, path.string() + ": the default holds a control character");
    }
    const nlohmann::json& space = json.at("space");
    if (!space.is_array() || space.size() != TUNED_NAMES.size()) {
      throw LabError(EXIT_FAILED, path.string() + ": the space is not the five parameters");
    }
    for (std::size_t p = 0; p < TUNED_NAMES.size(); ++p) {
      TunedRange range;
      range.name = space[p].at("name").get<std::string>();
      // The position p is what links a range to its value in TunedValues, so the order must be
      // that of TUNED_NAMES.
      if (range.name != TUNED_NAMES[p]) {
        throw LabError(EXIT_FAILED, path.string() + ": space parameter " + std::to_string(p + 1) +
                                        " is not " + std::string(TUNED_NAMES[p]));
      }
      range.categorical = space[p].at("type").get<std::string>() == "categorical";
      if (range.categorical) {
        for (const nlohmann::json& value : space[p].at("values")) {
          const std::string name = value.get<std::string>();
          if (name != "uniform" && name != "two-point") {
            throw LabError(EXIT_FAILED, path.string() + ": crossover \"" + name + "\" is unknown");
          }
          range.categories.push_back(name == "uniform" ? 0 : 1);
        }
      } else {
        range.low = wholeNumber(space[p].at("low"), path, range.name + "'s low");
        range.high = wholeNumber(space[p].at("high"), path, range.name + "'s high");
        range.log = space[p].at("log").get<bool>();
        // `low` equal to `high` is accepted and describes a parameter the tuning could not change.
        // A log range must start at 1 or above, since 0 has no logarithm.
        if (range.low > range.high || (range.log && range.low < 1)) {
          throw LabError(EXIT_FAILED, path.string() + ": " + range.name + "'s range is " +
                                          (range.low > range.high ? "empty" : "log from below 1"));
        }
      }
      tuning.space.push_back(range);
    }
  } catch (const nlohmann::json::exception& e) {
    throw LabError(EXIT_FAILED, path.string() + ": not a tuning's scenario (" + e.what() + ")");
  }
}

/// The journal's runs; a last line cut short or otherwise unreadable is left out, as tune
/// leaves it out on --resume.
void readJournal(const fs::path& path, TuningDirectory& tuning) {
  CsvFile file(path, withParameters({"id", "Seed", "cost"}));
  std::vector<std::string> fields;
  // Holds the message of the first unreadable row until the next call shows whether anything
  // follows it. At the end of the file it is dropped; with another row after it, it is thrown.
  std::optional<std::string> failure;
  while (true) {
    try {
      if (!file.next(fields)) {
        break;
      }
      if (failure) {
        // This throw lands in the catch below, which finds `failure` set and throws the same
        // message on to the caller.
        throw LabError(EXIT_FAILED, *failure);  // the bad line was not the last
      }
      JournalRun run;
      run.id = static_cast<int>(file.integer(fields, "id"));
      run.values = file.values(fields);
      run.seed = file.integer(fields, "Seed");
      run.cost = file.real(fields, "cost");
      tuning.journal.push_back(run);
    } catch (const LabError& error) {
      if (failure) {
        throw LabError(EXIT_FAILED, *failure);
      }
      failure = error.what();
    }
  }
}

}  // namespace

bool isTuningDirectory(const fs::path& dir) {
  std::error_code error;
  return fs::is_regular_file(dir / "scenario.json", error);
}

// A scenario.json settles it first: such a directory is a single tuning even when it also has
// repetitions/. A manifest that cannot be read or parsed gives false, not an error.
bool isTuningStudy(const fs::path& dir) {
  std::error_code error;
  if (isTuningDirectory(dir) || !fs::is_directory(dir / "repetitions", error) ||
      !fs::is_regular_file(dir / "manifest.json", error)) {
    return false;
  }
  try {
    const nlohmann::json manifest = readJson(dir / "manifest.json");
    return manifest.is_object() && manifest.contains("repeat");
  } catch (const LabError&) {
    return false;
  }
}

// tunings[i] belongs to repetitions[i]: the numbers are sorted before the directories are read in
// that order. One repetition without a tuning fails the whole study.
TuningStudy readTuningStudy(const fs::path& dir) {
  const fs::path path = dir / "manifest.json";
  const nlohmann::json manifest = readJson(path);
  TuningStudy study;
  try {
    for (const nlohmann::json& repetition : manifest.at("repetitions")) {
      study.repetitions.push_back(
          static_cast<int>(wholeNumber(repetition, path, "a repetition", 1, 1000000)));
    }
  } catch (const nlohmann::json::exception& e) {
    throw LabError(EXIT_FAILED, path.string() + ": no list of repetitions (" + e.what() + ")");
  }
  std::sort(study.repetitions.begin(), study.repetitions.end());
  // The list is tested for emptiness before front() is used, and sorted before adjacent_find,
  // which sees only neighbouring duplicates: [2, 1, 2] becomes [1, 2, 2] and is refused.
  if (study.repetitions.empty() || study.repetitions.front() < 1 ||
      std::adjacent_find(study.repetitions.begin(), study.repetitions.end()) !=
          study.repetitions.end()) {
    throw LabError(EXIT_FAILED,
                   path.string() + ": the repetitions are not distinct numbers from 1");
  }
  for (const int repetition : study.repetitions) {
    const fs::path tuning = dir / "repetitions" / std::to_string(repetition);
    if (!isTuningDirectory(tuning)) {
      throw LabError(EXIT_FAILED, tuning.string() + " holds no tuning (no scenario.json)");
    }
    study.tunings.push_back(readTuningDirectory(tuning));
  }
  return study;
}

TuningDirectory readTuningDirectory(const fs::path& dir) {
  TuningDirectory tuning;
  readScenario(dir / "scenario.json", tuning);
  if (fs::exists(dir / "manifest.json")) {
    const nlohmann::json manifest = readJson(dir / "manifest.json");
    tuning.complete = manifest.is_object() && manifest.value("state", "") == "complete";
  }
  for (const char* name : {"configurations.csv", "race.csv", "elites.csv"}) {
    if (!fs::exists(dir / name)) {
      throw LabError(EXIT_FAILED, (dir / name).string() +
                                      " is missing: the tuning has not finished an iteration "
                                      "(or was stopped before writing it)");
    }
  }
  std::vector<std::string> fields;
  {
    CsvFile file(dir / "configurations.csv", withParameters({"id", "iteration", "parent"}));
    while (file.next(fields)) {
      TuningConfiguration configuration;
      configuration.id = static_cast<int>(file.integer(fields, "id", 1));
      configuration.iteration = static_cast<int>(file.integer(fields, "iteration", 1, 100000));
      configuration.parent = static_cast<int>(file.integer(fields, "parent"));
      configuration.values = file.values(fields);
      // Ids must run 1, 2, 3 without gaps, so the configuration with a given id stands at index id
      // - 1.
      if (configuration.id != static_cast<int>(tuning.configurations.size()) + 1) {
        file.fail("configuration " + std::to_string(configuration.id) + " out of order");
      }
      tuning.configurations.push_back(configuration);
    }
  }
  // Upper bound of the ids in the tables below. With no configuration it is 0, and a race or elite
  // row then fails, because its ids start at 1.
  const int count = static_cast<int>(tuning.configurations.size());
  {
    CsvFile file(dir / "race.csv",
                 {"iteration", "step", "seed", "alive", "dropped", "best", "runs"});
    while (file.next(fields)) {
      RaceStepRow step;
      step.iteration = static_cast<int>(file.integer(fields, "iteration", 1, 100000));
      step.step = static_cast<int>(file.integer(fields, "step", 1, 1000000));
      step.seed = file.integer(fields, "seed");
      step.alive = static_cast<int>(file.integer(fields, "alive", 0, count));
      step.best = static_cast<int>(file.integer(fields, "best", 1, count));
      step.runs = file.integer(fields, "runs");
      const std::string& dropped = file.field(fields, "dropped");
      // An empty cell means that none was dropped. It must skip split, which would return one
      // empty field and make the row fail.
      if (!dropped.empty()) {
        for (const std::string& id : CsvFile::split(dropped, ' ')) {
          char* end = nullptr;
          const long value = std::strtol(id.c_str(), &end, 10);
          // errno is not needed here: strtol clamps an overflowing number to the limits of long,
          // and the range test refuses it.
          if (id.empty() || end != id.c_str() + id.size() || value < 1 || value > count) {
            file.fail("dropped \"" + dropped + "\" is not a list of configurations");
          }
          step.dropped.push_back(static_cast<int>(value));
        }
      }
      const RaceStepRow* last = tuning.race.empty() ? nullptr : &tuning.race.back();
      // The first row must be iteration 1 step 1; after that either the step rises by one or the
      // next iteration starts at step 1. After 2/4 only 2/5 and 3/1 may follow; 2/6, 3/2 and 4/1
      // are refused.
      const bool follows = last == nullptr ? step.iteration == 1 && step.step == 1
                           : step.iteration == last->iteration
                               ? step.step == last->step + 1
                               : step.iteration == last->iteration + 1 && step.step == 1;
      if (!follows) {
        file.fail("iteration " + std::to_string(step.iteration) + " step " +
                  std::to_string(step.step) + " out of order");
      }
      tuning.race.push_back(step);
    }
  }
  {
    CsvFile file(dir / "elites.csv", withParameters({"iteration", "rank", "id", "seeds", "mean"}));
    while (file.next(fields)) {
      EliteRow elite;
      elite.iteration = static_cast<int>(file.integer(fields, "iteration", 1, 100000));
      elite.rank = static_cast<int>(file.integer(fields, "rank", 1, count));
      elite.id = static_cast<int>(file.integer(fields, "id", 1, count));
      elite.values = file.values(fields);
      elite.seeds = static_cast<int>(file.integer(fields, "seeds"));
      elite.mean = file.real(fields, "mean");
      tuning.elites.push_back(elite);
    }
  }
  if (fs::exists(dir / "test.csv")) {
    CsvFile file(dir / "test.csv", withParameters({"role", "id"}));
    // The name of this column ends in the cost, so it is found by its prefix, as in mean_regret.
    // The index then gives the full name for optionalReal.
    int mean = -1;
    for (std::size_t c = 0; c < file.header().size(); ++c) {
      if (file.header()[c].rfind("mean_", 0) == 0) {
        mean = static_cast<int>(c);
      }
    }
    if (mean < 0) {
      file.fail("no column mean_<cost>");
    }
    while (file.next(fields)) {
      TestRow row;
      row.role = file.field(fields, "role");
      row.id = static_cast<int>(file.integer(fields, "id", 0, count));
      row.values = file.values(fields);
      // A tuning with no held-out seeds (--test-runs 0) writes NA for every mean: no test.
      const std::optional<double> value =
          file.optionalReal(fields, file.header()[static_cast<std::size_t>(mean)]);
      if (!value) {
        continue;
      }
      row.mean = *value;
      tuning.test.push_back(row);
    }
  }
  if (fs::exists(dir / "journal.csv")) {
    readJournal(dir / "journal.csv", tuning);
  }
  if (fs::exists(dir / "ablation.csv")) {
    CsvFile file(dir / "ablation.csv",
                 withParameters({"step", "parameter", "mean_regret", "median_regret",
                                 "success_rate", "p_vs_previous"}));
    // Gathered aside and assigned after the loop, so a file with a header and no rows gives an
    // empty list, while a missing file leaves `ablation` without a value.
    std::vector<AblationRow> rows;
    while (file.next(fields)) {
      AblationRow row;
      row.step = static_cast<int>(file.integer(fields, "step", 0, 100));
      row.parameter = file.field(fields, "parameter");
      if (!row.parameter.empty() &&
          std::find(TUNED_NAMES.begin(), TUNED_NAMES.end(), row.parameter) == TUNED_NAMES.end()) {
        file.fail("parameter \"" + row.parameter + "\" is not a tuned one");
      }
      // The step must equal the number of rows read so far, and the parameter is empty at step 0
      // and nowhere else.
      if (row.step != static_cast<int>(rows.size()) || row.parameter.empty() != (row.step == 0)) {
        file.fail("step " + std::to_string(row.step) + " out of order");
      }
      row.values = file.values(fields);
      row.meanRegret = file.real(fields, "mean_regret");
      row.medianRegret = file.real(fields, "median_regret");
      row.successRate = file.real(fields, "success_rate");
      row.p = file.optionalReal(fields, "p_vs_previous");
      rows.push_back(row);
    }
    tuning.ablation = rows;
  }
  return tuning;
}

// A seed used in any race step is excluded, whichever configurations ran on it. With seeds 1 and 2
// raced and journal runs of `values` on 1, 7, 7 and 9, the costs of the first run on 7 and of the
// run on 9 are returned.
std::vector<double> heldOutCosts(const TuningDirectory& tuning, const TunedValues& values) {
  std::set<std::int64_t> raced;
  for (const RaceStepRow& step : tuning.race) {
    raced.insert(step.seed);
  }
  std::vector<double> costs;
  std::set<std::int64_t> seen;
  for (const JournalRun& run : tuning.journal) {
    // The insert must stay last: it happens only for a run that passed the other tests, so a seed
    // run with other values is not marked as seen.
    if (run.values == values && raced.count(run.seed) == 0 && seen.insert(run.seed).second) {
      costs.push_back(run.cost);
    }
  }
  return costs;
}

// {100, 0, 75, 5, 3} becomes "100,uniform,75,5,3", the form TuningDirectory::defaults has.
std::string tunedText(const TunedValues& values) {
  std::string text;
  for (std::size_t p = 0; p < values.size(); ++p) {
    text += p == 0 ? "" : ",";
    text += TUNED_NAMES[p] == "Crossover" ? (values[p] == 0 ? "uniform" : "two-point")
                                          : std::to_string(values[p]);
  }
  return text;
}

}  // namespace sga::lab::analysis
