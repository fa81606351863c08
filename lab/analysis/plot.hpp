#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "lab/analysis/experiment.hpp"
#include "lab/analysis/summary.hpp"

namespace sga::lab::analysis {

/// The pictures `plot` makes, by file name without extension.
inline constexpr const char* PLOT_NAMES[] = {"convergence", "final-fbest", "hits-ecdf"};

/// A self-contained gnuplot script (data included) that draws, into files next to it:
/// convergence (median fbest over the seeds with the interquartile band, per configuration,
/// and below it the regret on a log scale), final-fbest (box plots of the final fbest) and
/// hits-ecdf (the share of runs that reached the target by each evaluation count); all with the
/// optimum, as SVG or, with `png`, as PNG.
std::string plotScript(const Experiment& experiment, Decimal optimum, const Target& target,
                       bool png);

/// Where `program` is found on PATH (or `program` itself when it holds a slash and can be
/// run); an empty path when it cannot be found.
std::filesystem::path findProgram(const std::string& program);

/// Runs `gnuplot` on `script` with `directory` as its working directory, its standard error
/// into the file `errors` when given; returns its exit status (127 when it could not be
/// started, -1 when a signal ended it).
int runGnuplot(const std::filesystem::path& gnuplot, const std::filesystem::path& script,
               const std::filesystem::path& directory, const std::filesystem::path& errors = {});

/// Draws `pictures` (file names) with `gnuplot` running `script` in a scratch directory inside
/// `directory`, checks that each came out whole, and only then moves them into `directory`;
/// throws LabError (EXIT_FAILED) naming what went wrong, leaving earlier pictures as they were.
/// Scratch directories left by a plot killed on the way are removed first. gnuplot's warnings
/// go to standard error.
void drawPictures(const std::filesystem::path& gnuplot, const std::filesystem::path& script,
                  const std::filesystem::path& directory, const std::vector<std::string>& pictures);

}  // namespace sga::lab::analysis
