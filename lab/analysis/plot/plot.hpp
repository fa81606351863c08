#pragma once

// `plot`: one self-contained gnuplot script per results directory, data included, that draws
// the pictures of the runs (plot_runs.hpp) and of the study (plot_studies.hpp) in frames laid
// out alike (plot_frame.hpp); gnuplot.hpp runs it and moves the pictures into place whole.

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "lab/analysis/read/experiment.hpp"
#include "lab/analysis/read/selection.hpp"
#include "lab/analysis/stats/anytime_measures.hpp"
#include "lab/analysis/study/summary.hpp"

namespace sga::lab::analysis {

/// The file formats `plot` writes.
enum class PictureFormat { Svg, Png, Pdf };

/// How the pictures are drawn, as chosen on the command line.
struct PlotChoices {
  PictureFormat format = PictureFormat::Svg;
  double width = 3.5;        ///< inches: one column of a paper
  double height = 0.0;       ///< inches; 0: by picture, from the width
  std::optional<bool> logx;  ///< log-scaled evaluations; nothing: when they span > 2 decades
  bool fbest = false;        ///< also the convergence of fbest on a linear axis
  std::string colour;        ///< factor names; empty: by the number of levels
  std::string dash;
  std::string facet;
  /// Ranges the user gave: of the evaluations axes (x) and of the regret axes (y).
  std::optional<std::pair<double, double>> xrange;
  std::optional<std::pair<double, double>> yrange;
  /// A line written atop the script and in the top right corner of every picture ("693 of
  /// 4000 runs finished"); empty for none.
  std::string note;
  /// The configurations drawn, which name the picture files.
  Selection selection;
  /// The ECDF area in the legends, as summary and anytime take it.
  AucDefinition auc;
};

/// A gnuplot script and the picture files it writes.
struct PlotScript {
  std::string text;
  std::vector<std::string> pictures;
  /// What the pictures of curves pooled beyond a dozen configurations, as a line to print;
  /// empty when they drew every configuration.
  std::string pooled;
  /// Lines to print about pictures the directory does not allow.
  std::vector<std::string> notes;
};

/// A self-contained gnuplot script (data included) that draws, into files next to it:
/// convergence (median regret over the runs per configuration, quartile band with few curves),
/// final-regret (box plots with the runs as dots), hits-ecdf (share of runs at the target by
/// each evaluation count), anytime (ERT against the target and the runtime distribution over
/// a ladder of targets), fixed-budget (quartiles of the regret at a ladder of budgets), and with
/// factors a sweep (statistics against a factor's values) and for two numeric factors a heat map;
/// colour, dash and facets follow the design. Evaluations are counted all, the initial population's
/// included.
PlotScript plotScript(const Experiment& experiment, Decimal optimum, const Target& target,
                      const PlotChoices& choices);

/// The opening of every script: the note, the size (W, H, FONT, DPI) and the functions the
/// pictures share; with `evaluations`, how evaluations are counted.
void scriptPreamble(std::ostream& s, const PlotChoices& choices, bool evaluations);

/// A range "LOW:HIGH" of two finite numbers, LOW below HIGH; nothing otherwise.
std::optional<std::pair<double, double>> parseRange(const std::string& text);

/// A length "3.5in", "8.9cm" or "3.5" (inches), in inches; nothing when not a positive
/// length up to 100 inches.
std::optional<double> parseLength(const std::string& text);

}  // namespace sga::lab::analysis
