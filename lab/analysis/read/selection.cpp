/*
 * Turns the texts of --configs and --where into one checked Selection, spells it as text and file
 * names, and narrows an experiment to it. parseSelection puts conditions and ids into a fixed
 * order without repeats, and the rest builds on that: selectionText writes them as stored, so the
 * same choice gives the same text, and selectConfigurations finds ids by binary search.
 * Separately, it leaves notes beside the analysis files of a directory whose grid has grown.
 */
#include "lab/analysis/read/selection.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <optional>

#include "lab/core/atomic_file.hpp"
#include "lab/core/command_files.hpp"
#include "lab/core/error.hpp"
#include "lab/core/grid.hpp"

namespace sga::lab::analysis {

namespace {

// Sizes are compared first so that the walk cannot run past the end of `b`; the casts are needed
// because std::tolower is undefined for negative char values.
bool sameLetters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The whole text must be one number: "", "10x", " 5", "+5" and values beyond 64 bits all give
// nullopt. "-3" is accepted, so a caller that needs a non-negative number checks the sign itself.
std::optional<std::int64_t> integer(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// `name` must be spelled exactly as in CONFIG_PARAMETERS, since finding it is the only way the
// loop ends. parseSelection stores such names in its conditions.
std::size_t parameterIndex(std::string_view name) {
  std::size_t k = 0;
  while (CONFIG_PARAMETERS[k].name != name) {
    ++k;
  }
  return k;
}

}  // namespace

Selection parseSelection(const std::vector<std::string>& ids,
                         const std::vector<std::string>& where) {
  Selection selection;
  for (const std::string& item : where) {
    const std::size_t equals = item.find('=');
    // Refuses "5" and "=5"; "Pmut=" passes here and fails below, as an empty text is no integer.
    if (equals == std::string::npos || equals == 0) {
      throw LabError(EXIT_INVALID, "--where: " + item + " is not NAME=VALUE");
    }
    const std::string_view name = std::string_view(item).substr(0, equals);
    const std::string_view text = std::string_view(item).substr(equals + 1);
    const ConfigParameter* parameter = nullptr;
    for (const ConfigParameter& candidate : CONFIG_PARAMETERS) {
      parameter =
          parameter != nullptr || !sameLetters(candidate.name, name) ? parameter : &candidate;
    }
    if (parameter == nullptr) {
      throw LabError(EXIT_INVALID, "--where: no parameter " + std::string(name) + " (there are " +
                                       configParameterHeader() + ")");
    }
    // From here on the table's spelling replaces the user's, so later comparisons can be exact.
    const std::string canonical(parameter->name);
    std::optional<std::int64_t> value = integer(text);
    // Words and numbers end up as the same value: "crossover=two-point" and "Crossover=1" both
    // store 1 and are spelled alike afterwards.
    if (canonical == "Crossover" && sameLetters(text, "uniform")) {
      value = 0;
    } else if (canonical == "Crossover" && sameLetters(text, "two-point")) {
      value = 1;
    }
    if (!value) {
      throw LabError(EXIT_INVALID, "--where: " + item + ": " + canonical + " takes an integer" +
                                       (canonical == "Crossover" ? ", uniform or two-point" : ""));
    }
    // Comparing canonical names catches "pmut=5" next to "PMUT=7"; repeating the same value is
    // refused too.
    for (const SelectionCondition& given : selection.where) {
      if (given.name == canonical) {
        throw LabError(EXIT_INVALID, "--where: " + canonical + " given twice");
      }
    }
    selection.where.push_back({canonical, *value});
  }
  std::sort(selection.where.begin(), selection.where.end(),
            [](const SelectionCondition& a, const SelectionCondition& b) {
              return parameterIndex(a.name) < parameterIndex(b.name);
            });
  for (const std::string& text : ids) {
    const std::optional<std::int64_t> id = integer(text);
    if (!id || *id < 0) {
      throw LabError(EXIT_INVALID, "--configs: " + text + " is not a configuration id");
    }
    selection.ids.push_back(*id);
  }
  std::sort(selection.ids.begin(), selection.ids.end());
  // std::unique drops only neighbouring repeats, hence the sort before it: 4, 1, 4 becomes 1, 4, 4
  // and then 1, 4. Unlike a repeated parameter, a repeated id is no error.
  selection.ids.erase(std::unique(selection.ids.begin(), selection.ids.end()), selection.ids.end());
  return selection;
}

std::string selectionText(const Selection& selection) {
  std::vector<std::string> items;
  for (const SelectionCondition& condition : selection.where) {
    // parameterText takes a whole parameter set, so the one value is put into an otherwise default
    // set at its own place.
    ConfigParameters parameters;
    parameters.values[parameterIndex(condition.name)] = condition.value;
    items.push_back(condition.name);
    items.back().append("=").append(parameterText(parameters, condition.name));
  }
  if (!selection.ids.empty()) {
    // Ids are joined by "+" because the comma separates items: ids 1 and 4 give the single item
    // "configs=1+4".
    items.emplace_back("configs=");
    for (std::size_t k = 0; k < selection.ids.size(); ++k) {
      items.back().append(k == 0 ? "" : "+").append(std::to_string(selection.ids[k]));
    }
  }
  std::string text;
  for (const std::string& item : items) {
    text.append(text.empty() ? "" : ",").append(item);
  }
  return text;
}

std::string selectionFileName(std::string_view stem, std::string_view extension,
                              std::string_view selection) {
  std::string name(stem);
  if (selection.empty()) {
    return name + std::string(extension);
  }
  // The 1 counts the hyphen: "summary", "Pmut=5" and ".csv" make 7 + 1 + 6 + 4 = 18 bytes, so the
  // name is spelled out. A total of exactly SELECTION_NAME_LIMIT still fits.
  if (stem.size() + 1 + selection.size() + extension.size() <= SELECTION_NAME_LIMIT) {
    return name + "-" + std::string(selection) + std::string(extension);
  }
  // Only the selection enters the checksum, so files with different stems share the same suffix
  // for one selection.
  Checksum checksum;
  checksum.add(selection);
  return name + "-sel-" + crcText(checksum.crc) + std::string(extension);
}

std::string selectionFileName(std::string_view stem, std::string_view extension,
                              const Selection& selection) {
  return selectionFileName(stem, extension, selectionText(selection));
}

bool isAnalysisFile(std::string_view name) {
  return hasRole(name, {FileRole::Analysis});
}

void markOutdatedAnalyses(const std::filesystem::path& dir, std::string_view fingerprint) {
  // With an error code, a directory that cannot be opened yields no entries instead of an
  // exception.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file(error) ||
        !hasRole(name, {FileRole::Analysis, FileRole::Certificate})) {
      continue;
    }
    const std::filesystem::path note = entry.path().string() + ".note";
    std::string text;
    if (std::ifstream in(note); in) {
      for (std::string line; std::getline(in, line);) {
        // Drops the line of an earlier growth and keeps all others, so growing the grid repeatedly
        // leaves one such line, with the latest fingerprint.
        if (line.find("outdated by run --extend") == std::string::npos) {
          text += line + "\n";
        }
      }
    }
    text += name + ": outdated by run --extend: the grid is now " + std::string(fingerprint) +
            "; run the analysis again\n";
    writeFileAtomically(note, text);
  }
}

Experiment selectConfigurations(const Experiment& experiment, const Selection& selection) {
  // Ids are checked against the whole experiment before any condition applies: an unknown id is an
  // error even when other ids match, while a known id that the conditions exclude is just left
  // out.
  for (const std::int64_t id : selection.ids) {
    const bool found = std::any_of(
        experiment.configurations.begin(), experiment.configurations.end(),
        [&](const ConfigurationResults& configuration) { return configuration.id == id; });
    if (!found) {
      throw LabError(EXIT_INVALID, "--configs: no configuration " + std::to_string(id));
    }
  }
  Experiment selected;
  selected.format = experiment.format;  // the recording note stays that of the files
  // Both run counts stay those of the whole experiment, not of the chosen configurations.
  selected.finishedRuns = experiment.finishedRuns;
  selected.plannedRuns = experiment.plannedRuns;
  selected.selection = selectionText(selection);
  selected.selectedFrom = experiment.configurations.size();
  for (const ConfigurationResults& configuration : experiment.configurations) {
    // No ids means every id is listed, and std::all_of is true for no conditions, so an empty
    // selection copies every configuration. The binary search relies on the rising order
    // parseSelection sets up.
    const bool listed =
        selection.ids.empty() ||
        std::binary_search(selection.ids.begin(), selection.ids.end(), configuration.id);
    const bool matches = std::all_of(
        selection.where.begin(), selection.where.end(), [&](const SelectionCondition& c) {
          return parameterValue(configuration.parameters, c.name) == c.value;
        });
    if (listed && matches) {
      selected.configurations.push_back(configuration);
    }
  }
  if (selected.configurations.empty()) {
    throw LabError(EXIT_INVALID,
                   "--configs/--where: no configuration matches " + selectionText(selection));
  }
  return selected;
}

std::string selectionLine(const Experiment& experiment) {
  if (experiment.selection.empty()) {
    return {};
  }
  // Without a total to compare with, the counts are left out. selectConfigurations never sets 0,
  // as it throws when nothing is chosen.
  if (experiment.selectedFrom == 0) {
    return "selection: " + experiment.selection + "\n";
  }
  return "selection: " + experiment.selection + " (" +
         std::to_string(experiment.configurations.size()) + " of " +
         std::to_string(experiment.selectedFrom) + " configurations)\n";
}

}  // namespace sga::lab::analysis
