#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "lab/analysis/plot/plot.hpp"
#include "lab/analysis/read/experiment.hpp"

namespace sga::lab::analysis {

/// Regret is drawn on a log scale; zero regret sits at this floor, labelled 0.
inline constexpr double REGRET_FLOOR = 1e-11;

/// `value` with up to twelve significant digits (or `format`).
std::string number(double value, const char* format = "%.12g");

/// A parameter whose values differ between the configurations drawn, with its values sorted.
struct Factor {
  std::string name;
  std::vector<std::int64_t> levels;
  std::vector<std::string> labels;  ///< "Pmut=5" per level
  bool numeric = true;              ///< false for the crossover type and configuration ids

  /// "Pmut=5" for level `index`.
  std::string levelText(std::size_t index) const;
};

/// Which factor each visual channel shows, and where each configuration falls.
struct Design {
  std::vector<Factor> factors;        ///< every differing parameter, most levels first
  const Factor* colour = nullptr;     ///< nothing: one colour for all
  const Factor* dash = nullptr;       ///< nothing: solid lines
  std::vector<const Factor*> facets;  ///< small multiples over the combinations of these
  std::vector<std::size_t> colourOf;  ///< per configuration: level index (0 without a factor)
  std::vector<std::size_t> dashOf;
  std::vector<std::size_t> facetOf;      ///< per configuration: index into facetTitles
  std::vector<std::string> facetTitles;  ///< "Tournament=2, Pcross=75"; one empty without facets
};

/// `label` ("Crossover=two-point, Pmut=4") without the names of non-numeric parameters
/// ("two-point, Pmut=4") when longer than 24 characters.
std::string shortLabel(const std::string& label);

/// The design of `experiment` for `choices`: by default the factor with most levels gets the
/// colour, the next the dash type, the others the facets. Throws LabError (EXIT_INVALID) for a
/// named factor that does not vary or is used twice.
Design designOf(const Experiment& experiment, const PlotChoices& choices);

/// The colour of level `index` of `count` levels, as a gnuplot string.
std::string levelColour(std::size_t index, std::size_t count);
/// The dash type of level `index`, as a gnuplot dash option ("dt 1").
std::string levelDash(std::size_t index);

/// The point marker of colour level `index`, as a gnuplot option ("pt 7"): the second cue of
/// the colour factor.
std::string levelMarker(std::size_t index);
/// Data rows "x y" of a few markers on the step curve `steps` (rows "x y" ascending in x, each
/// value holding until the next) between `low` and `high`: four, at positions staggered by
/// `level` of `levels` so that the markers of different levels do not cover each other.
std::string stepMarks(const std::vector<std::pair<double, double>>& steps, double low, double high,
                      bool logx, std::size_t level, std::size_t levels);

/// Data rows "x share" of the steps of an empirical distribution of `hits` (sorted) out of
/// `total`, as stepMarks reads them.
std::vector<std::pair<double, double>> shareSteps(const std::vector<std::int64_t>& hits,
                                                  std::size_t total);

/// Beyond this many configurations the pictures of curves draw one per colour level, over the
/// runs of all configurations that share it.
inline constexpr std::size_t POOL_LIMIT = 12;

/// How a legend entry's sample is drawn.
enum class Sample { Line, Box, Dot, None };

/// One legend entry: its text and sample.
struct KeyEntry {
  std::string text;
  std::string colour = "'#333333'";  ///< a gnuplot string
  std::string dash = "dt 1";
  Sample sample = Sample::Line;
  int group = 2;       ///< entries of one group share their columns: 0 colours, 1 dashes, 2 others
  std::string marker;  ///< a point type drawn on a line sample ("pt 7"); empty for none
};
/// The legend entries of a design: one per colour level, one per dash level.
std::vector<KeyEntry> designKey(const Design& design);
/// Legend lines saying what a picture of curves per colour level pooled ("pooled over
/// Crossover, Tournament") and how to draw fewer configurations one by one.
std::vector<KeyEntry> poolingKey(const Design& design);

/// A picture with `panels` panels in a grid of small multiples over a legend strip. Writes the
/// terminal and output for `name` and gnuplot variables for the geometry; everything is
/// expressed in W, H and FONT so that plots.gp can be resized by editing them.
struct Frame {
  std::string name;  ///< file name without extension
  std::size_t panels = 1;
  /// Columns of the grid of panels: a gnuplot expression in W and PANELS.
  std::string columns = "1";
  double heightBase = 0.35;  ///< the picture's height in H: this plus heightPerRow a row
  double heightPerRow = 0.75;
  int yticChars = 6;              ///< widest y tic label, in characters
  std::string xticLines = "1";    ///< height of the x tic labels in lines, a gnuplot expression
  std::string ticSetup;           ///< gnuplot lines run once PW (a panel's width) is known
  std::string yformat = "'% h'";  ///< format of the y tic labels, a gnuplot string
  bool sharedX = true;            ///< panels share the x axis: only the bottom ones label it
  std::size_t titleChars = 0;     ///< longest panel title, in characters
  double panelLines = 0.0;        ///< lines of text a panel must hold beyond 0.8 in
  bool ownY = false;          ///< every panel labels its own y axis (panels of different measures)
  std::vector<KeyEntry> key;  ///< in the strip at the bottom
};

/// Starts the picture: terminal, output, geometry; `multiplot` on.
void beginFrame(std::ostream& s, const Frame& frame, const PlotChoices& choices);
/// Margins, tics and labels of panel `index`; `title` above it when not empty. Only panels
/// along the bottom show x tic labels and the x label, only the left ones the y label.
/// `yshort` stands for the y label where the panel is too low for it (empty: the same).
void beginPanel(std::ostream& s, const Frame& frame, std::size_t index, const std::string& title,
                const std::string& xlabel, const std::string& ylabel,
                const std::string& yshort = "");
/// Draws the legend strip and ends the picture.
void endFrame(std::ostream& s, const Frame& frame);

/// The columns of a grid of small multiples, each at least 1.4 in wide, as a gnuplot expression.
inline constexpr const char* FACET_COLUMNS =
    "min(PANELS, max(1, min(int(W/1.4), int(ceil(sqrt(PANELS))))))";

/// A log axis for regrets from `smallest` up to `largest` on `axis` ('x' or 'y'), zero (when
/// `smallest` is at most REGRET_FLOOR) drawn at REGRET_FLOOR, labelled 0 below a break; `reversed`:
/// from `largest` at the left to 0 at the right. Call after beginFrame: the labels are spaced to
/// fit the panel.
std::string regretAxis(char axis, double largest, double smallest = REGRET_FLOOR,
                       bool reversed = false);
/// A log axis from `low` to `high` on `axis`, labelled 10ⁿ every so many decades as fit the
/// panel.
std::string logAxis(char axis, double low, double high);
/// A linear x axis from `low` to `high` with as many tics, at round steps, as fit the panel.
std::string linearXAxis(double low, double high, int labelChars = 6);
/// The x axis of evaluations from `first` to `last` (or the user's --xrange), log or linear.
/// Throws LabError (EXIT_INVALID) for a user's bound at or below 0 on a log axis.
std::string evaluationAxis(bool logx, std::int64_t first, std::int64_t last,
                           const PlotChoices& choices);
/// The y axis of regrets (see regretAxis), or the user's --yrange.
std::string regretYAxis(double largest, double smallest, const PlotChoices& choices);
/// A y axis of shares from 0 to 1, labelled every 0.25 or, in a low panel, every 0.5.
std::string shareAxis();
/// A y axis of shares around `low` .. `high` (within 0 .. 1), at round steps.
std::string fittedShareAxis(double low, double high);
/// A factor's name as an axis label, with its unit: "Pmut (%)".
std::string axisName(const Factor& factor);

/// Data rows "count share" of an empirical distribution of `hits` (sorted) out of `total`,
/// from `first` (share 0) to `last`, one row per distinct count: the steps it draws.
std::string ecdfSteps(const std::vector<std::int64_t>& hits, std::size_t total, std::int64_t first,
                      std::int64_t last);

/// The picture file name for `name` in the chosen format.
std::string pictureFile(const std::string& name, const PlotChoices& choices);

}  // namespace sga::lab::analysis
