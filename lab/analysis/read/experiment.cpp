#include "lab/analysis/read/experiment.hpp"

#include <algorithm>
#include <stdexcept>

#include "lab/core/atomic_file.hpp"
#include "run/parameters.hpp"

namespace sga::lab::analysis {

namespace fs = std::filesystem;

std::string finishedNote(const Experiment& experiment) {
  if (experiment.plannedRuns == 0) {
    return {};
  }
  return std::to_string(experiment.finishedRuns) + " of " + std::to_string(experiment.plannedRuns) +
         " runs finished";
}

void noteOutstandingRuns(const fs::path& path, const Experiment& experiment) {
  const fs::path note = path.string() + ".note";
  const std::string name = path.filename().string();
  std::string text;
  if (!experiment.selection.empty() && name.find(experiment.selection) == std::string::npos) {
    text += name + ": selection " + experiment.selection + "\n";
  }
  if (experiment.plannedRuns != 0) {
    text += name + ": " + finishedNote(experiment) + "; the runs outstanding are left out\n";
  }
  if (text.empty()) {
    std::error_code error;
    fs::remove(note, error);
    return;
  }
  writeFileAtomically(note, text);
}

std::string outstandingRunsLine(const Experiment& experiment) {
  const std::string note = finishedNote(experiment);
  return note.empty() ? note : "partial results: " + note + "; the others are outstanding\n";
}

Decimal bestAt(const Run& run, std::int64_t evaluations) {
  const auto after = std::upper_bound(
      run.improvements.begin(), run.improvements.end(), evaluations,
      [](std::int64_t count, const Point& point) { return count < point.evaluations; });
  return after == run.improvements.begin() ? run.improvements.front().fbest : (after - 1)->fbest;
}

std::string recordingNote(const RecordFormat& format) {
  switch (format.mode) {
    case RecordMode::Generations:
      return "recording: generations (a first hit is counted at the end of the generation that "
             "found it)";
    case RecordMode::Improvements:
      return "recording: improvements (a first hit is counted at its exact evaluation)";
    case RecordMode::Log:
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
    return value == 0   ? "uniform"
           : value == 1 ? "two-point"
                        : "two-point(" + std::to_string(value) + ")";
  }
  return std::to_string(value);
}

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
  const std::vector<std::string> plain = labels;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const bool unique = !plain[i].empty() && std::count(plain.begin(), plain.end(), plain[i]) == 1;
    if (!unique) {
      labels[i] = "config " + std::to_string(experiment.configurations[i].id) +
                  (labels[i].empty() ? "" : ": " + labels[i]);
    }
  }
  return labels;
}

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
