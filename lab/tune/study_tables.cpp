/*
 * Turns the files that a study's repetitions left behind into its CSV tables and a printable
 * report. Each repetition is first parsed into a row that sets its final elite beside the default
 * and, when it had an ablation, into a path of parameter changes; text that does not parse ends
 * the whole run with a LabError naming the repetition. The tables are then built from these rows
 * and paths, in the order the repetitions were given. The report is made last by re-reading the
 * finished CSV text, so it shows the same figures as the tables.
 */
#include "lab/tune/study_tables.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "lab/analysis/stats/statistics.hpp"
#include "lab/core/error.hpp"
#include "lab/tune/held_out.hpp"
#include "lab/tune/scenario_file.hpp"
#include "lab/tune/space.hpp"

namespace sga::lab::tune {

namespace {

// NaN stands for a missing value because it compares false with everything: a missing p-value can
// never pass as significant, and distribution() can filter it out.
constexpr double NOT_APPLICABLE = std::numeric_limits<double>::quiet_NaN();

/// test.csv's columns: role, id, the five values, runs, mean, median, success_rate,
/// wilcoxon_p, a12, at_bound.
constexpr std::size_t TEST_COLUMNS = 14;

// Splits at each comma and knows no quoting, so a cell must not contain one. Empty cells are kept:
// "a,,b" gives three cells and an empty line gives one empty cell, so the result always has a
// first element.
std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> cells;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = line.find(',', start);
    // On the last cell comma is npos, and substr cuts the oversized length at the end of the line.
    cells.push_back(line.substr(start, comma - start));
    if (comma == std::string::npos) {
      return cells;
    }
    start = comma + 1;
  }
}

/// The rows of a CSV text after its header, split into cells.
std::vector<std::vector<std::string>> rows(const std::string& text) {
  std::vector<std::vector<std::string>> table;
  std::istringstream in(text);
  std::string line;
  // Drops the header; an empty text simply yields no rows.
  std::getline(in, line);
  while (std::getline(in, line)) {
    table.push_back(fields(line));
  }
  return table;
}

/// A number of the tables; NaN for NA; throws std::invalid_argument for anything else.
double parseNumber(const std::string& text) {
  if (text == "NA") {
    return NOT_APPLICABLE;
  }
  // The tables' own spelling of infinity is matched before strtod is asked.
  if (text == "Inf" || text == "-Inf") {
    return text[0] == '-' ? -HUGE_VAL : HUGE_VAL;
  }
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // The whole cell must be consumed, so "1.5x" is refused. Empty text needs its own test, since
  // there strtod's end pointer equals the end of the text and would look like success.
  if (text.empty() || end != text.c_str() + text.size()) {
    throw std::invalid_argument("\"" + text + "\" is not a number");
  }
  return value;
}

/// One repetition's row of repetitions.csv, its cells as its files give them.
struct RepetitionRow {
  // Cells in the column order of the repetitions table's header; the two must be changed together.
  std::vector<std::string> cells;
  // The numeric fields from here on repeat some of the cells in parsed form, for the summaries
  // over all repetitions.
  Values elite{};
  double mean = NOT_APPLICABLE;
  double defaultMean = NOT_APPLICABLE;
  double wilcoxonP = NOT_APPLICABLE;
  double a12 = NOT_APPLICABLE;
  // Significance level for wilcoxonP, replaced by one minus the scenario's confidence when the row
  // is filled.
  double alpha = 0.05;
};

// Joins test.csv, elites.csv and race.csv into one row. Cells are copied as text, so the table
// shows the digits the tuning wrote, and a few are parsed again as numbers. Throws
// std::invalid_argument when a needed row is absent or the files disagree.
RepetitionRow repetitionRow(const RepetitionFiles& files, const StoredScenario& scenario) {
  RepetitionRow row;
  const std::vector<std::vector<std::string>> test = rows(files.test);
  // Returns a reference into test, which therefore has to outlive elite and standard below.
  const auto role = [&](const char* name) -> const std::vector<std::string>& {
    for (const std::vector<std::string>& line : test) {
      // The width is tested before the name, and it is what makes the fixed indices up to 13 used
      // below valid.
      if (line.size() == TEST_COLUMNS && line[0] == name) {
        return line;
      }
    }
    throw std::invalid_argument(std::string("test.csv has no row of ") + name);
  };
  const std::vector<std::string>& elite = role("elite 1");
  const std::vector<std::string>& standard = role("default");

  // The elite's last race: the last iteration of elites.csv, rank 1.
  const std::vector<std::vector<std::string>> elites = rows(files.elites);
  // The last line is checked here because its first cell names the last iteration; the other lines
  // are checked for width as the search passes them.
  if (elites.empty() || elites.back().size() != 5 + TUNED_COUNT) {
    throw std::invalid_argument("elites.csv holds no elites");
  }
  const std::string last = elites.back()[0];
  const auto best = std::find_if(elites.begin(), elites.end(), [&](const auto& line) {
    return line.size() == 5 + TUNED_COUNT && line[0] == last && line[1] == "1";
  });
  // Ties the two files together: the rank 1 elite of the last iteration must carry the same id as
  // the configuration tested as "elite 1", or race figures and test figures would describe
  // different configurations.
  if (best == elites.end() || (*best)[2] != elite[1]) {
    throw std::invalid_argument("elites.csv's last elite is not test.csv's elite 1");
  }
  const long long runs = raceRuns(files.race);

  row.cells = {std::to_string(files.repetition), std::to_string(scenario.seed), elite[1]};
  row.cells.insert(row.cells.end(), elite.begin() + 2, elite.begin() + 2 + TUNED_COUNT);
  // In elites.csv the id is cell 2 and five values follow, so the cells taken here are 8 and 9,
  // the race's seeds and mean. From test.csv the elite gives cells 7 to 13, the default just its
  // mean, median and success rate.
  row.cells.insert(row.cells.end(),
                   {last, std::to_string(runs), (*best)[2 + TUNED_COUNT + 1],
                    (*best)[2 + TUNED_COUNT + 2], elite[7], elite[8], elite[9], elite[10],
                    standard[8], standard[9], standard[10], elite[11], elite[12], elite[13]});
  // Rebuilds the comma-separated list of values that parseValues reads.
  std::string values;
  for (std::size_t p = 0; p < TUNED_COUNT; ++p) {
    values += (p == 0 ? "" : ",") + elite[2 + p];
  }
  row.elite = parseValues(values);
  row.mean = parseNumber(elite[8]);
  row.defaultMean = parseNumber(standard[8]);
  row.wilcoxonP = parseNumber(elite[11]);
  row.a12 = parseNumber(elite[12]);
  // A confidence of 0.95 gives a level of about 0.05.
  row.alpha = 1.0 - parseNumber(scenario.confidence);
  return row;
}

/// One repetition's ablation path: the parameter changed at each step 1, 2, ... and its gain,
/// the drop in mean regret from the step before.
struct AblationPath {
  // Indices into TUNED_PARAMETERS, parallel to gains: element k belongs to step k + 1.
  std::vector<std::size_t> changed;
  std::vector<double> gains;
};

/// The path of ablation.csv's text; none when the text is empty (no ablation).
std::optional<AblationPath> ablationPath(const std::string& text) {
  if (text.empty()) {
    return std::nullopt;
  }
  std::istringstream in(text);
  std::string header;
  std::getline(in, header);
  const std::vector<std::string> names = fields(header);
  // The mean is found by its header name, so columns may be added around it, while step and
  // parameter must stay the first two.
  const auto column = std::find(names.begin(), names.end(), "mean_regret");
  if (names.size() < 2 || names[0] != "step" || names[1] != "parameter" || column == names.end()) {
    throw std::invalid_argument("ablation.csv has no columns step, parameter and mean_regret");
  }
  const auto at = static_cast<std::size_t>(column - names.begin());
  AblationPath path;
  double before = 0.0;
  std::size_t step = 0;
  for (const std::vector<std::string>& row : rows(text)) {
    // Steps must run 0, 1, 2, ... without a gap, because a gain is the difference between
    // neighbouring lines.
    if (row.size() != names.size() || row[0] != std::to_string(step)) {
      throw std::invalid_argument("ablation.csv has a line out of its steps");
    }
    const double mean = parseNumber(row[at]);
    // Step 0 is the starting configuration: it changes nothing and just supplies the first mean.
    // Means of 10, 7 and 8 give gains of 3 and -1, a negative gain being a step that made the
    // regret worse.
    if (step++ > 0) {
      const auto parameter =
          std::find_if(std::begin(TUNED_PARAMETERS), std::end(TUNED_PARAMETERS),
                       [&](const TunedParameter& tuned) { return row[1] == tuned.name; });
      if (parameter == std::end(TUNED_PARAMETERS)) {
        throw std::invalid_argument("ablation.csv changes \"" + row[1] +
                                    "\", not a tuned parameter");
      }
      path.changed.push_back(static_cast<std::size_t>(parameter - std::begin(TUNED_PARAMETERS)));
      path.gains.push_back(before - mean);
    }
    before = mean;
  }
  return path;
}

/// count, mean, sd, min, q1, median, q3, max of the values that are numbers.
std::string distribution(const std::vector<double>& given) {
  // Missing values are dropped first, so the count can be smaller than the number of repetitions;
  // infinities stay in.
  std::vector<double> values;
  std::copy_if(given.begin(), given.end(), std::back_inserter(values),
               [](double value) { return !std::isnan(value); });
  std::string text = std::to_string(values.size());
  for (const double statistic : {analysis::mean(values), analysis::standardDeviation(values),
                                 analysis::quantile(values, 0.0), analysis::quantile(values, 0.25),
                                 analysis::quantile(values, 0.5), analysis::quantile(values, 0.75),
                                 analysis::quantile(values, 1.0)}) {
    text += ',';
    text += csvNumber(statistic);
  }
  return text;
}

/// A CSV text as columns padded to their widths, each line after `indent`; only `columns`
/// of it when given.
std::string aligned(const std::string& csv, const std::string& indent,
                    const std::vector<std::size_t>& columns = {}) {
  std::vector<std::vector<std::string>> table;
  std::istringstream in(csv);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> cells = fields(line);
    if (!columns.empty()) {
      std::vector<std::string> chosen;
      for (const std::size_t c : columns) {
        // at() throws std::out_of_range if a line lacks a chosen column.
        chosen.push_back(cells.at(c));
      }
      cells = chosen;
    }
    table.push_back(cells);
  }
  std::vector<std::size_t> widths;
  for (const std::vector<std::string>& line : table) {
    // Grows to the longest line seen, so lines of unequal length are accepted.
    widths.resize(std::max(widths.size(), line.size()));
    for (std::size_t c = 0; c < line.size(); ++c) {
      widths[c] = std::max(widths[c], line[c].size());
    }
  }
  std::string text;
  for (const std::vector<std::string>& line : table) {
    std::string printed = indent;
    for (std::size_t c = 0; c < line.size(); ++c) {
      printed += (c == 0 ? "" : "  ") + line[c] + std::string(widths[c] - line[c].size(), ' ');
    }
    // Removes the padding after the last cell. For a line of nothing but spaces the search gives
    // npos, which plus one is 0, and the line becomes empty.
    printed.erase(printed.find_last_not_of(' ') + 1);
    text += printed + "\n";
  }
  return text;
}

}  // namespace

// Sums the runs of all iterations. The lines of one iteration must stand together, as a change in
// the first cell marks its end. If iteration 1 counts 20 then 50 and iteration 2 counts 30 then
// 45, the result is 50 + 45 = 95. No lines give 0.
long long raceRuns(const std::string& race) {
  // Each iteration's last step counts its race's runs.
  long long runs = 0;
  const std::vector<std::vector<std::string>> lines = rows(race);
  for (std::size_t r = 0; r < lines.size(); ++r) {
    if (lines[r].size() != 10) {
      throw std::invalid_argument("race.csv has a line of " + std::to_string(lines[r].size()) +
                                  " fields");
    }
    // The end-of-text test comes first, so that the next line is looked at just when there is one.
    if (r + 1 == lines.size() || lines[r + 1][0] != lines[r][0]) {
      runs += std::stoll(lines[r][9]);
    }
  }
  return runs;
}

// Builds the four tables and the report. The repetitions are taken to belong to one study: the
// cost's name and the parameter space come from whichever scenario was read last.
StudyTables studyTables(const std::vector<RepetitionFiles>& repetitions) {
  std::vector<RepetitionRow> rowsOf;
  std::vector<AblationPath> paths;
  std::string cost = "regret";
  Space space;
  for (const RepetitionFiles& files : repetitions) {
    const std::string where = "repetition " + std::to_string(files.repetition) + ": ";
    try {
      const StoredScenario scenario = readScenario(files.scenario);
      cost = scenario.cost;
      space = scenario.space;
      rowsOf.push_back(repetitionRow(files, scenario));
      // A repetition without an ablation adds no path, so the paths column can be lower than the
      // number of repetitions.
      if (std::optional<AblationPath> path = ablationPath(files.ablation)) {
        paths.push_back(std::move(*path));
      }
    } catch (const LabError& error) {
      // The error is rethrown with the status EXIT_FAILED, whatever it carried before, and with
      // the repetition in front of its message.
      throw LabError(EXIT_FAILED, where + error.what());
    } catch (const std::exception& error) {
      throw LabError(EXIT_FAILED, where + error.what() + " (not as tune writes it)");
    }
  }

  StudyTables tables;
  tables.repetitions = "repetition,seed,id";
  for (const TunedParameter& parameter : TUNED_PARAMETERS) {
    tables.repetitions += "," + std::string(parameter.name);
  }
  tables.repetitions += ",iterations,runs,race_seeds,race_mean,test_runs,mean_" + cost +
                        ",median,success_rate,default_mean_" + cost +
                        ",default_median,default_success_rate,wilcoxon_p,a12,at_bound\n";
  for (const RepetitionRow& row : rowsOf) {
    for (std::size_t c = 0; c < row.cells.size(); ++c) {
      tables.repetitions += (c == 0 ? "" : ",") + row.cells[c];
    }
    tables.repetitions += "\n";
  }

  tables.elites = "parameter,level,count,mean,sd,min,q1,median,q3,max\n";
  for (std::size_t p = 0; p < TUNED_COUNT; ++p) {
    const std::string name(TUNED_PARAMETERS[p].name);
    if (TUNED_PARAMETERS[p].kind == Kind::Categorical) {
      // Goes through the categories of the space, not those found among the elites, so a level
      // that no elite chose still gets a line, with count 0.
      for (const std::int32_t category : space.domains[p].categories) {
        const auto count = std::count_if(rowsOf.begin(), rowsOf.end(),
                                         [&](const auto& row) { return row.elite[p] == category; });
        tables.elites += name + "," + std::string(crossoverName(category)) + "," +
                         std::to_string(count) + ",NA,NA,NA,NA,NA,NA,NA\n";
      }
      continue;
    }
    std::vector<double> values;
    for (const RepetitionRow& row : rowsOf) {
      values.push_back(row.elite[p]);
    }
    tables.elites += name + ",NA," + distribution(values) + "\n";
  }

  tables.test = "configuration,n,mean,sd,min,q1,median,q3,max,better,worse\n";
  std::vector<double> elite;
  std::vector<double> standard;
  std::vector<double> difference;
  long better = 0;
  long worse = 0;
  for (const RepetitionRow& row : rowsOf) {
    elite.push_back(row.mean);
    standard.push_back(row.defaultMean);
    // The difference is taken within a repetition, so its median and quartiles are those of the
    // pairs and need not equal the difference of the two lines above it. If either mean is
    // missing, the pair drops out of n.
    difference.push_back(row.mean - row.defaultMean);
    // With a level of 0.05, p = 0.01 and a12 = 0.7 count as better, and a12 = 0.3 as worse. A
    // missing p-value, or an a12 of exactly 0.5, counts as neither.
    if (row.wilcoxonP < row.alpha) {
      better += row.a12 > 0.5 ? 1 : 0;
      worse += row.a12 < 0.5 ? 1 : 0;
    }
  }
  tables.test += "elite," + distribution(elite) + ",NA,NA\n";
  tables.test += "default," + distribution(standard) + ",NA,NA\n";
  tables.test += "elite - default," + distribution(difference) + "," + std::to_string(better) +
                 "," + std::to_string(worse) + "\n";

  tables.ablation = "parameter,paths,changed";
  for (std::size_t k = 1; k <= TUNED_COUNT; ++k) {
    tables.ablation += ",step_";
    tables.ablation += std::to_string(k);
  }
  tables.ablation += ",mean_step,mean_gain\n";
  for (std::size_t p = 0; p < TUNED_COUNT; ++p) {
    // Counts by position in the path. A parameter changed at step 1 in one path and step 3 in
    // another gets step_1 = 1, step_3 = 1, changed = 2 and mean_step = 2.
    std::vector<long> atStep(TUNED_COUNT, 0);
    std::vector<double> steps;
    std::vector<double> gains;
    for (const AblationPath& path : paths) {
      for (std::size_t k = 0; k < path.changed.size(); ++k) {
        if (path.changed[k] == p && k < TUNED_COUNT) {
          ++atStep[k];
          steps.push_back(static_cast<double>(k + 1));
          gains.push_back(path.gains[k]);
        }
      }
    }
    tables.ablation += std::string(TUNED_PARAMETERS[p].name) + "," + std::to_string(paths.size()) +
                       "," + std::to_string(steps.size());
    for (const long count : atStep) {
      tables.ablation += ',';
      tables.ablation += std::to_string(count);
    }
    // The means cover just the paths that changed this parameter; when none did, they are marked
    // as not applicable.
    tables.ablation += "," + csvNumber(steps.empty() ? NOT_APPLICABLE : analysis::mean(steps)) +
                       "," + csvNumber(gains.empty() ? NOT_APPLICABLE : analysis::mean(gains)) +
                       "\n";
  }

  const std::string count = std::to_string(rowsOf.size());
  // repetition, seed, id, the values, race_mean, mean, default_mean, wilcoxon_p, a12.
  tables.report = "Final elites of " + count + " tunings (" + REPETITIONS_TABLE + "):\n" +
                  aligned(tables.repetitions, "  ", {0, 1, 2, 3, 4, 5, 6, 7, 11, 13, 16, 19, 20}) +
                  "Their values (" + ELITES_SUMMARY + "):\n" + aligned(tables.elites, "  ") +
                  "Their held-out mean " + cost + " (" + TEST_SUMMARY +
                  "; better, worse: against the default by Wilcoxon's test):\n" +
                  aligned(tables.test, "  ") + "Their ablation paths from the default (" +
                  ABLATION_SUMMARY +
                  "; paths changing each parameter, at each step; gain: the drop in mean "
                  "regret):\n" +
                  aligned(tables.ablation, "  ");
  return tables;
}

}  // namespace sga::lab::tune
