/*
 * Reads exported IOHprofiler folders back so that tests can judge them. checkIohExport visits the
 * configuration folders in sorted order, and checkConfiguration takes each through three stages:
 * the JSON file, the .dat file that belongs to it, and the JSON's run list against the rows just
 * read. Findings go as text into one list shared by the folders, as is the set of algorithm names
 * that reveals duplicates. readExportedRuns and exportedErt work apart from this: the first loads
 * a .dat file and throws at the first bad line, the second computes a running time from the loaded
 * rows.
 */
#include "support/ioh_check.hpp"

#include "lab/analysis/export/ioh.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "engine/chromosome.hpp"
#include "lab/analysis/read/text_lines.hpp"
#include "lab/core/atomic_file.hpp"
#include "lab/core/error.hpp"
#include "lab/core/manifest.hpp"
#include "lab/core/store/store.hpp"
#include "report/report.hpp"

namespace sga::lab::analysis {

namespace fs = std::filesystem;

namespace {

// The two columns that start each header. Further attribute names may follow, so readExportedRuns
// matches this as a prefix, while checkConfiguration extends it to the full header it expects.
constexpr const char* DAT_HEADER = "evaluations raw_y";

}  // namespace

// Each header opens a new run and the rows after it go to that run, so a header without rows
// leaves an empty run in the result. The row "120 3.5 0.75" is stored as evaluation 120 with value
// 3.5.
std::vector<ExportedRun> readExportedRuns(const fs::path& dat) {
  std::ifstream in(dat, std::ios::binary);
  if (!in) {
    throw LabError(EXIT_FAILED, "cannot read " + dat.string());
  }
  std::vector<ExportedRun> runs;
  std::string line;
  for (std::size_t number = 1; std::getline(in, line); ++number) {
    const std::string where = dat.string() + ":" + std::to_string(number);
    if (line.rfind(DAT_HEADER, 0) == 0) {
      runs.emplace_back();
      continue;
    }
    // Attributes after raw_y are left out.
    const std::size_t space = line.find(' ');
    const std::size_t next = space == std::string::npos ? space : line.find(' ', space + 1);
    // Must come before space is used as an offset into the line, and before runs.back() is used.
    if (runs.empty() || space == std::string::npos) {
      throw LabError(EXIT_FAILED, where + ": not \"EVALUATIONS RAW_Y\" after a header");
    }
    std::int64_t evaluations = 0;
    const char* const end = line.data() + space;
    const auto [stop, error] = std::from_chars(line.data(), end, evaluations);
    // Without a second space, next is npos and the count becomes huge, which substr cuts at the
    // end of the line. For "120 3.5 7" space is 3 and next is 7, so the count is 3.
    const std::optional<Decimal> y =
        parseDecimal(std::string_view(line).substr(space + 1, next - space - 1));
    // from_chars stops at the first character it cannot use without reporting an error, so "12x
    // 3.5" is caught only by comparing stop with end.
    if (error != std::errc() || stop != end || !y) {
      throw LabError(EXIT_FAILED, where + ": not \"EVALUATIONS RAW_Y\"");
    }
    runs.back().rows.emplace_back(evaluations, *y);
  }
  return runs;
}

// Adds up the evaluations of all runs and divides by the number of runs that reached the target.
// If one run reaches it at evaluation 30 and another ends at 100 without it, the result is (30 +
// 100) / 1 = 130. With no success it is infinity, and a run without rows adds nothing.
double exportedErt(const std::vector<ExportedRun>& runs, Decimal target) {
  double spent = 0.0;
  std::size_t successes = 0;
  for (const ExportedRun& run : runs) {
    const auto hit = std::find_if(run.rows.begin(), run.rows.end(),
                                  [target](const auto& row) { return row.second >= target; });
    if (hit != run.rows.end()) {
      ++successes;
      spent += static_cast<double>(hit->first);
    } else if (!run.rows.empty()) {
      spent += static_cast<double>(run.rows.back().first);
    }
  }
  return successes == 0 ? std::numeric_limits<double>::infinity()
                        : spent / static_cast<double>(successes);
}

namespace {

/// Significant digits of a plain decimal number's text.
std::size_t significantDigits(std::string_view text) {
  std::string digits;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      digits += c;
    }
  }
  const std::size_t first = digits.find_first_not_of('0');
  // Zero, written as "0" or "0.000", counts as one digit.
  if (first == std::string::npos) {
    return 1;
  }
  // Trailing zeros are dropped only when there is a decimal point. "0.0120" gives the digits
  // 00120, first 2 and last 3, so 2 digits; "1200" keeps its zeros and gives 4.
  const std::size_t last =
      text.find('.') == std::string_view::npos ? digits.size() - 1 : digits.find_last_not_of('0');
  return last - first + 1;
}

/// "0.3.5" against "0.3.3", component by component.
bool versionAtLeast(const std::string& version, const std::vector<int>& least) {
  std::vector<int> parts;
  std::stringstream in(version);
  for (std::string part; std::getline(in, part, '.');) {
    int value = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    // A component that is empty or not wholly a number, as in "0..3" or "0.3.3b", makes the
    // version fail.
    if (error != std::errc() || end != part.data() + part.size()) {
      return false;
    }
    parts.push_back(value);
  }
  // Compares numbers, not text, so 0.3.10 is above 0.3.3. A version that is only the beginning of
  // the required one, such as 0.3, counts as lower.
  return !parts.empty() &&
         !std::lexicographical_compare(parts.begin(), parts.end(), least.begin(), least.end());
}

// Adds each finding to problems and carries on where it can. It returns early only where the later
// stages would have nothing usable to read, so one call can report several faults of a folder.
void checkConfiguration(const fs::path& folder, std::set<std::string>& names,
                        std::vector<std::string>& problems) {
  using Json = nlohmann::json;
  const std::string label = folder.filename().string();
  auto problem = [&](const std::string& where, const std::string& what) {
    problems.push_back(where + ": " + what);
  };
  if (!isPlainName(label)) {
    problem(folder.string(), "the folder name is not only of A-Z, a-z, 0-9 and _");
  }
  std::vector<fs::path> metas;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && name.rfind("IOHprofiler_f", 0) == 0 &&
        entry.path().extension() == ".json") {
      metas.push_back(entry.path());
    }
  }
  if (metas.size() != 1) {
    problem(folder.string(),
            "holds " + std::to_string(metas.size()) + " IOHprofiler_f*.json files, not one");
    return;
  }
  const fs::path meta = metas.front();
  const std::string where = meta.string();
  const std::string stem = meta.stem().string();  // IOHprofiler_f1_NAME
  // "IOHprofiler_f1_onemax" gives "onemax". The min keeps the start within the stem, since substr
  // throws when it lies beyond the end; a shorter stem gives an empty name.
  const std::string fname =
      stem.substr(std::min(stem.size(), std::string("IOHprofiler_f1_").size()));
  if (stem.rfind("IOHprofiler_f1_", 0) != 0 || !isPlainName(fname)) {
    problem(where, "not named IOHprofiler_f1_NAME.json with NAME of A-Z, a-z, 0-9 and _");
  }
  std::ifstream in(meta);
  Json json;
  try {
    // A file that cannot be read yields empty text, which the parser rejects too, so both cases
    // end in the catch below.
    json = Json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
  } catch (const std::exception& error) {
    problem(where, std::string("not JSON: ") + error.what());
    return;
  }
  // Testing contains first matters: operator[] on a non-const object would insert a null under a
  // missing key. The result lets callers read the value only when its type is right.
  auto has = [&](const char* key, Json::value_t type) {
    if (!json.contains(key) || json[key].type() != type) {
      problem(where, std::string("\"") + key + "\" is missing or of the wrong type");
      return false;
    }
    return true;
  };
  if (has("version", Json::value_t::string) &&
      !versionAtLeast(json["version"].get<std::string>(), {0, 3, 3})) {
    problem(where, "\"version\" is below 0.3.3: the reader would take the legacy format");
  }
  has("suite", Json::value_t::string);
  // Not done through has, because the parser gives non-negative and negative integers different
  // types; is_number_integer accepts both.
  if (!json.contains("function_id") || !json["function_id"].is_number_integer()) {
    problem(where, "\"function_id\" is missing or not an integer");
  }
  if (has("function_name", Json::value_t::string) && json["function_name"] != fname) {
    problem(where, "\"function_name\" does not match the file name");
  }
  if (!json.contains("maximization") || json["maximization"] != true) {
    problem(where, "\"maximization\" is missing or not true");
  }
  if (has("algorithm", Json::value_t::object)) {
    // insert reports false when an earlier folder already used the name, so the problem is put on
    // the later folder.
    const Json& algorithm = json["algorithm"];
    if (!algorithm.contains("name") || !algorithm["name"].is_string() ||
        !algorithm.contains("info") || !algorithm["info"].is_string()) {
      problem(where, "\"algorithm\" needs the strings \"name\" and \"info\"");
    } else if (!names.insert(algorithm["name"].get<std::string>()).second) {
      problem(where, "\"algorithm.name\" " + algorithm["name"].dump() +
                         " is another configuration's too: the reader would merge them");
    }
  }
  if (has("experiment_attributes", Json::value_t::array)) {
    for (const Json& attribute : json["experiment_attributes"]) {
      // The size is tested before begin() is dereferenced, which an empty object would not allow.
      if (!attribute.is_object() || attribute.size() != 1 || !attribute.begin()->is_string()) {
        problem(where, "\"experiment_attributes\" holds " + attribute.dump() +
                           ", not a one-key object with a string value");
      }
    }
  }
  // The .dat file's columns: evaluations and raw_y, then any attributes of plain names.
  std::string datHeader = DAT_HEADER;
  // Grows together with datHeader: the attributes evaluations, raw_y and p give the header
  // "evaluations raw_y p" and 3 columns. If the list is unusable, the two-column form stays in
  // force for the rows.
  std::size_t columns = 2;
  const Json* attributes = json.contains("attributes") ? &json["attributes"] : nullptr;
  if (attributes == nullptr || !attributes->is_array() || attributes->size() < 2 ||
      (*attributes)[0] != "evaluations" || (*attributes)[1] != "raw_y") {
    problem(where, "\"attributes\" does not begin with [\"evaluations\", \"raw_y\"]");
  } else {
    std::set<std::string> seen;
    for (std::size_t k = 2; k < attributes->size(); ++k) {
      const Json& name = (*attributes)[k];
      // The order counts: get would throw on a value that is not a string, and only plain names
      // get into seen.
      if (!name.is_string() || !isPlainName(name.get<std::string>()) ||
          !seen.insert(name.get<std::string>()).second || name == "evaluations" ||
          name == "raw_y") {
        problem(where, "\"attributes\" holds " + name.dump() + ", not a new plain name");
      } else {
        datHeader += " " + name.get<std::string>();
        ++columns;
      }
    }
  }
  if (!json.contains("scenarios") || !json["scenarios"].is_array() ||
      json["scenarios"].size() != 1) {
    problem(where, "\"scenarios\" is not a list of one scenario");
    return;
  }
  const Json& scenario = json["scenarios"][0];
  if (!scenario.contains("dimension") || scenario["dimension"] != 24) {
    problem(where, "the scenario's \"dimension\" is not 24");
  }
  // Built from the JSON file's own name and relative to the folder. For "onemax" it is
  // data_f1_onemax/IOHprofiler_f1_DIM24.dat.
  const std::string expectedPath = "data_f1_" + fname + "/IOHprofiler_f1_DIM24.dat";
  if (!scenario.contains("path") || scenario["path"] != expectedPath) {
    problem(where, "the scenario's \"path\" is not \"" + expectedPath + "\"");
    return;
  }
  if (!scenario.contains("runs") || !scenario["runs"].is_array()) {
    problem(where, "the scenario has no \"runs\"");
    return;
  }
  const Json& runs = scenario["runs"];
  const std::string info = json.contains("algorithm") && json["algorithm"].contains("info") &&
                                   json["algorithm"]["info"].is_string()
                               ? json["algorithm"]["info"].get<std::string>()
                               : std::string();
  // Runs recorded with either option must have their first row at evaluation 1. Other runs need
  // only start where the first run does.
  const bool traced = info.find("--record improvements") != std::string::npos ||
                      info.find("--record log") != std::string::npos;
  // The .dat file, line by line, by the text as written.
  const fs::path dat = folder / expectedPath;
  std::ifstream data(dat, std::ios::binary);
  if (!data) {
    problem(dat.string(), "missing");
    return;
  }
  struct DatRun {
    std::vector<std::pair<std::int64_t, Decimal>> rows;
  };
  std::vector<DatRun> found;
  std::string line;
  for (std::size_t number = 1; std::getline(data, line); ++number) {
    const std::string at = dat.string() + ":" + std::to_string(number);
    if (line == datHeader) {
      found.emplace_back();
      continue;
    }
    // A line that begins like a header but differs from the expected one ends the check, because
    // the columns of the rows below it would be unknown.
    if (line.rfind("evaluations", 0) == 0) {
      problem(at, "the header is not \"" + datHeader + "\", the JSON's attributes");
      return;
    }
    if (found.empty()) {
      problem(at, "a row before the first header");
      return;
    }
    // Every attribute after raw_y a number; then the row as one of evaluations and raw_y.
    std::vector<std::string> fields;
    std::stringstream split(line);
    for (std::string field; std::getline(split, field, ' ');) {
      fields.push_back(field);
    }
    // Doubled spaces produce an empty field and so a wrong count, but getline yields no field
    // after a trailing space, hence the separate test. An empty line has no fields, so line.back()
    // is not reached for it.
    if (fields.size() != columns || line.back() == ' ') {
      problem(at, "not one field per attribute, each after one space");
      continue;
    }
    for (std::size_t k = 2; k < fields.size(); ++k) {
      double attribute = 0.0;
      const auto [stop, bad] =
          std::from_chars(fields[k].data(), fields[k].data() + fields[k].size(), attribute);
      if (fields[k].empty() || bad != std::errc() || stop != fields[k].data() + fields[k].size()) {
        problem(at, "attribute \"" + fields[k] + "\" is not a number");
      }
    }
    // Cuts the row to its first two fields, so that the parsing below meets the same form with and
    // without attributes.
    if (columns > 2) {
      line = fields[0] + " " + fields[1];
    }
    const std::size_t space = line.find(' ');
    std::int64_t evaluations = 0;
    const auto [end, error] =
        std::from_chars(line.data(), line.data() + std::min(space, line.size()), evaluations);
    const std::string_view y =
        space == std::string::npos ? std::string_view() : std::string_view(line).substr(space + 1);
    const std::optional<Decimal> value = parseDecimal(y);
    if (space == std::string::npos || error != std::errc() || end != line.data() + space ||
        y.find(' ') != std::string_view::npos || !value || line.find('\t') != std::string::npos) {
      problem(at, "not \"EVALUATIONS RAW_Y\" with one space");
      continue;
    }
    // A decimal of up to 15 significant digits survives the way into a double and back. The
    // comparison with the JSON's best.y, which is read as a double, relies on that.
    if (significantDigits(y) > 15) {
      problem(at, "raw_y has more than 15 significant digits");
    }
    DatRun& run = found.back();
    // Evaluations must rise strictly while raw_y may stay level: 1 3.0 followed by 7 3.0 passes,
    // but another row at 7 does not. The row is stored even after a problem, so the next one is
    // measured against it.
    if (evaluations < 1) {
      problem(at, "evaluation " + std::to_string(evaluations) + " below 1");
    } else if (!run.rows.empty() && evaluations <= run.rows.back().first) {
      problem(at, "evaluations do not increase");
    } else if (!run.rows.empty() && *value < run.rows.back().second) {
      problem(at, "raw_y falls: rows are improvements of the best so far");
    }
    run.rows.emplace_back(evaluations, *value);
  }
  // Runs are paired by position below, which only works with equal counts.
  if (found.size() != runs.size()) {
    problem(dat.string(), std::to_string(found.size()) + " runs where the JSON lists " +
                              std::to_string(runs.size()));
    return;
  }
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const Json& run = runs[r];
    const std::string at = where + ": run " + std::to_string(r + 1);
    const DatRun& rows = found[r];
    if (rows.rows.empty()) {
      problem(at, "has no rows in the .dat file");
      continue;
    }
    if (traced && rows.rows.front().first != 1) {
      problem(at, "does not start at evaluation 1, the first of the initial population");
    }
    // (A first run without rows is reported above; the others are held to it only if it has.)
    if (!found.front().rows.empty() &&
        rows.rows.front().first != found.front().rows.front().first) {
      problem(at, "starts at another evaluation than the first run");
    }
    if (!run.contains("instance") || run["instance"] != 1) {
      problem(at, "\"instance\" is not 1");
    }
    // The last row marks the end of the run, so exportedErt can take its evaluation as what an
    // unsuccessful run spent.
    if (!run.contains("evals") || !run["evals"].is_number_integer() ||
        run["evals"].get<std::int64_t>() != rows.rows.back().first) {
      problem(at, "\"evals\" is not the evaluation of its last row");
    }
    const Json* best = run.contains("best") ? &run["best"] : nullptr;
    // Leaves this run here, since the comparisons below read all three fields.
    if (best == nullptr || !best->contains("evals") || !best->contains("y") ||
        !best->contains("x") || !(*best)["x"].is_array() || (*best)["x"].size() != 24) {
      problem(at, "\"best\" needs \"evals\", \"y\" and 24 bits \"x\"");
      continue;
    }
    for (const Json& bit : (*best)["x"]) {
      if (bit != 0 && bit != 1) {
        problem(at, "\"best.x\" holds " + bit.dump() + ", not a bit");
        break;
      }
    }
    // The strict comparison keeps the earliest of equal values: rows (1, 3.0), (7, 5.0), (9, 5.0)
    // give 5.0 at evaluation 7.
    Decimal top = rows.rows.front().second;
    std::int64_t topEvaluation = rows.rows.front().first;
    for (const auto& [evaluations, value] : rows.rows) {
      if (value > top) {
        top = value;
        topEvaluation = evaluations;
      }
    }
    // Turns the JSON number into a Decimal, so that it is compared in the same form as the values
    // parsed from the .dat text. A y that is not a number becomes nullopt and is reported below.
    const std::optional<Decimal> y =
        (*best)["y"].is_number() ? std::optional<Decimal>(toDecimal((*best)["y"].get<double>()))
                                 : std::nullopt;
    if (!y || *y != top || (*best)["evals"] != topEvaluation) {
      problem(at, "\"best\" is not the first row with the highest raw_y");
    }
  }
}

}  // namespace

// An empty result means that no check found a problem. Plain files beside the configuration
// folders are ignored, while an export without folders is itself a problem.
std::vector<std::string> checkIohExport(const fs::path& exported) {
  std::vector<std::string> problems;
  std::set<std::string> names;
  std::vector<fs::path> folders;
  for (const fs::directory_entry& entry : fs::directory_iterator(exported)) {
    if (entry.is_directory()) {
      folders.push_back(entry.path());
    }
  }
  // Directory iteration has no fixed order. Sorting keeps the messages in the same order from run
  // to run, and also settles which of two folders with the same algorithm name is reported.
  std::sort(folders.begin(), folders.end());
  if (folders.empty()) {
    problems.push_back(exported.string() + ": no configuration folders");
  }
  for (const fs::path& folder : folders) {
    checkConfiguration(folder, names, problems);
  }
  return problems;
}

}  // namespace sga::lab::analysis
