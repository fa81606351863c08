/*
 * Turns an experiment's counts and parameters into the short texts shown with its tables and
 * pictures, looks up a run's best fitness at a given evaluation count, and keeps a note file
 * beside each output. Configuration labels and the shared-parameter line both build on the list of
 * differing parameters, so between them they cover each parameter once. The note code shares one
 * process-wide command string, which must be set before a note is written to appear in it. Before
 * replacing or removing a note, it checks line by line whether the existing text is of its own
 * making.
 */
#include "lab/analysis/read/experiment.hpp"

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <utility>

#include "lab/core/atomic_file.hpp"
#include "run/parameters.hpp"

namespace sga::lab::analysis {

namespace fs = std::filesystem;

std::string finishedNote(const Experiment& experiment) {
  // A nonzero plan with all runs finished still yields text, because such results were gathered
  // without a merge.
  if (experiment.plannedRuns == 0) {
    return {};
  }
  if (experiment.finishedRuns == experiment.plannedRuns) {
    return "all " + std::to_string(experiment.plannedRuns) + " runs finished, read from the shards";
  }
  return std::to_string(experiment.finishedRuns) + " of " + std::to_string(experiment.plannedRuns) +
         " runs finished";
}

namespace {

/// What is left beside finishedNote: the runs outstanding, or only the merge.
std::string leftOut(const Experiment& experiment) {
  return experiment.finishedRuns == experiment.plannedRuns ? "; not merged yet"
                                                           : "; the others are outstanding";
}

// These two endings are also how analysisNote recognises a line, so rewording them makes notes
// already on disk count as someone else's.
const std::string OUTSTANDING_ENDING = "; the runs outstanding are left out\n";
const std::string UNMERGED_ENDING = "; the study is not merged yet\n";  // every run finished

/// The command line of the analysis being run, for the notes of its files.
std::string& currentCommand() {
  static std::string command;
  return command;
}

/// Whether the note `text` of file `name` is one analyses and growths write: every line
/// one of theirs. An empty one is.
bool analysisNote(const std::string& text, const std::string& name) {
  const std::string prefix = name + ": ";
  // The caller reads at most 4096 bytes, so a longer file arrives at exactly that size and is
  // refused here rather than judged by its beginning.
  bool ours = text.empty() || (text.back() == '\n' && text.size() < 4096);
  for (std::size_t start = 0; ours && start < text.size();) {
    // The newline required at the end of the text means find succeeds; otherwise npos + 1 would
    // wrap to 0 and the loop would not advance.
    const std::size_t end = text.find('\n', start) + 1;
    const std::string line = text.substr(start, end - start);
    const auto endsWith = [&](const std::string& tail) {
      return line.size() > tail.size() &&
             line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
    };
    ours = line.rfind(prefix, 0) == 0 &&
           (line.rfind(prefix + "selection ", 0) == 0 ||
            line.rfind(name + std::string(MADE_BY), 0) == 0 ||
            line.find(": outdated by run --extend: ") != std::string::npos ||
            endsWith(OUTSTANDING_ENDING) || endsWith(UNMERGED_ENDING));
    start = end;
  }
  return ours;
}

}  // namespace

void setAnalysisCommand(std::string command) {
  currentCommand() = std::move(command);
}

const std::string& analysisCommand() {
  return currentCommand();
}

void noteOutstandingRuns(const fs::path& path, const Experiment& experiment) {
  const fs::path note = path.string() + ".note";
  const std::string name = path.filename().string();
  const std::string prefix = name + ": ";
  std::string text;
  if (!experiment.selection.empty() && name.find(experiment.selection) == std::string::npos) {
    text += prefix + "selection " + experiment.selection + "\n";
  }
  if (experiment.plannedRuns != 0) {
    text +=
        prefix + finishedNote(experiment) +
        (experiment.finishedRuns == experiment.plannedRuns ? UNMERGED_ENDING : OUTSTANDING_ENDING);
  }
  // The note of an earlier analysis (its command, selection, partial results or a growth
  // since) is replaced; a file of that name of someone else's only by what must be said.
  std::ifstream in(note, std::ios::binary);
  std::string earlier(4096, '\0');
  in.read(earlier.data(), static_cast<std::streamsize>(earlier.size()));
  // A missing file leaves a count of 0, so the text becomes empty and passes as ours, which lets a
  // first note be written.
  earlier.resize(static_cast<std::size_t>(in.gcount()));
  const bool ours = analysisNote(earlier, name);
  // Run counts or a selection are written whoever owns the old note; a command line alone is not
  // enough to overwrite a foreign one.
  if (!text.empty() || (ours && !currentCommand().empty())) {
    writeFileAtomically(
        note,
        (currentCommand().empty() ? "" : name + std::string(MADE_BY) + currentCommand() + "\n") +
            text);
  } else if (ours && !earlier.empty()) {
    // Nothing is left to say, so our stale note goes. The error code keeps a failed removal from
    // throwing.
    std::error_code error;
    fs::remove(note, error);
  }
}

std::string outstandingRunsLine(const Experiment& experiment) {
  const std::string note = finishedNote(experiment);
  return note.empty() ? note : "partial results: " + note + leftOut(experiment) + "\n";
}

Decimal bestAt(const Run& run, std::int64_t evaluations) {
  // Finds the first point past the count; the one before it holds the answer. With points at 100,
  // 300 and 700, a count of 300 gives the second and 50 falls back to the first. The run needs at
  // least one improvement, which one read for final values only does not have.
  const auto after = std::upper_bound(
      run.improvements.begin(), run.improvements.end(), evaluations,
      [](std::int64_t count, const Point& point) { return count < point.evaluations; });
  return after == run.improvements.begin() ? run.improvements.front().fbest : (after - 1)->fbest;
}

std::string recordingNote(const RecordFormat& format) {
  const RecordModeInfo& mode = recordModeInfo(format.mode);
  return "recording: " + std::string(mode.name) + " (" + std::string(mode.hits) + ")";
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
    // Each value keeps a text of its own (2 gives "two-point(2)"), so differingParameters can
    // compare texts instead of values.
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
    // The first configuration is the reference for the others, so the experiment must hold at
    // least one.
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
  // Uniqueness is judged on this untouched copy. If ids 3 and 5 both read "Pmut=1", prefixing the
  // first in place would make the second look unique; instead they become "config 3: Pmut=1" and
  // "config 5: Pmut=1".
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
    // With a single configuration nothing differs, so all its parameters are listed.
    if (std::find(differing.begin(), differing.end(), name) == differing.end()) {
      text += (text.empty() ? "" : ", ") + std::string(name) + "=" +
              parameterText(experiment.configurations.front().parameters, name);
    }
  }
  return text;
}

}  // namespace sga::lab::analysis
