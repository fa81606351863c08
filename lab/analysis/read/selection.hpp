#pragma once

// Which configurations of a results directory an analysis looks at, and the names of the files
// it writes for them. Every analysis takes the same --configs and --where; a selection is
// spelled one way only (parameters in grid order, values as the tables show them, ids rising),
// and every file written for a selection carries that spelling in its name, so that analyses
// of different subsets never overwrite each other.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lab/analysis/read/experiment.hpp"

namespace sga::lab::analysis {

/// One NAME=VALUE of --where, the name as the grid spells it.
struct SelectionCondition {
  std::string name;
  std::int64_t value = 0;
};

/// The configurations chosen: listed ids (all when none) whose parameters match every condition.
struct Selection {
  std::vector<std::int64_t> ids;          ///< rising, each once
  std::vector<SelectionCondition> where;  ///< in the order of CONFIG_PARAMETERS
  bool empty() const { return ids.empty() && where.empty(); }
};

/// Reads --configs ID,... and --where NAME=VALUE,... (names in any letter case, Crossover also
/// as uniform or two-point); throws LabError (EXIT_INVALID) naming the faulty item.
Selection parseSelection(const std::vector<std::string>& ids,
                         const std::vector<std::string>& where);

/// The canonical spelling: "Evals=10000,Pmut=5,configs=1+4"; empty for no selection.
std::string selectionText(const Selection& selection);

/// Longest file name kept as spelled; longer ones end in "-sel-" and the selection's CRC-32.
inline constexpr std::size_t SELECTION_NAME_LIMIT = 100;

/// The name of the file `stem` + `extension` (".csv") written for `selection`: the name itself
/// without a selection, "stem-SELECTION.ext" when that fits in SELECTION_NAME_LIMIT bytes, else
/// "stem-sel-CRC32.ext" (the selection then spelled out in the file's note).
std::string selectionFileName(std::string_view stem, std::string_view extension,
                              const Selection& selection);
/// The same for a selection as selectionText spells it (Experiment::selection).
std::string selectionFileName(std::string_view stem, std::string_view extension,
                              std::string_view selection);

/// Whether `name` is a file an analysis writes into a results directory (summary.csv,
/// compare-Pmut.csv, rank-Evals=10000.csv, convergence.svg, plots.gp, report.html, ...):
/// COMMAND_FILES'.
bool isAnalysisFile(std::string_view name);

/// Marks every analysis file in `dir`, and the certificate of verify, outdated by a growth of
/// its grid into the one of `fingerprint`: its note (FILE.note, kept with what it said) says
/// "outdated by run --extend" until it is written again. The files themselves stay.
void markOutdatedAnalyses(const std::filesystem::path& dir, std::string_view fingerprint);

/// The configurations of `experiment` that `selection` chooses, with the selection's spelling
/// and the number of configurations it chose from; throws LabError (EXIT_INVALID) for an id
/// not in it and when nothing is left.
Experiment selectConfigurations(const Experiment& experiment, const Selection& selection);

/// The line printed above an analysis of a selection: what it holds and how many
/// configurations of how many; empty without a selection.
std::string selectionLine(const Experiment& experiment);

}  // namespace sga::lab::analysis
