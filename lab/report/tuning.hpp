#pragma once

// The page of a tuning directory of `tune`: its scenario and command, the races, the elites
// iteration by iteration, the held-out test of the final elites against the default and, when
// the tuning ran one, the ablation from the default to the elite, each table the directory's own
// file, and the conclusions in words from their rows. A tuning study of `tune --repeat` gets its
// repetitions and their summaries, each repetition's own tables linked.

#include <filesystem>
#include <string>

namespace sga::lab::report {

/// What a directory of `tune` is.
enum class TuningKind {
  None,    ///< not one
  Tuning,  ///< one tuning: scenario.json, race.csv, ...
  Study,   ///< repeated tunings: repetitions/K/ and their summaries
};

/// The kind of `dir`: one tuning when it holds scenario.json, a study of tunings when it holds
/// repetitions/ and a manifest of `tune` with "repeat".
TuningKind tuningKind(const std::filesystem::path& dir);

/// The page of the tuning (or study of tunings) in `dir`, to be placed at `page`; its pictures
/// are drawn in `scratch` (the caller's, empty) with `gnuplot` (empty: not found).
std::string tuningPage(const std::filesystem::path& dir, const std::filesystem::path& page,
                       TuningKind kind, const std::filesystem::path& scratch,
                       const std::filesystem::path& gnuplot);

}  // namespace sga::lab::report
