/*
 * Builds the text of a self-contained gnuplot script from an experiment, and parses ranges and
 * lengths given as text. plotScript recounts the evaluations in a copy, derives one layout from
 * it, and writes preamble, data and pictures to a single stream in that order, since the later
 * parts may use what the earlier ones define. The layout and the recounted copy are shared by
 * reference with the draw functions, so both must live until the last picture is written. The two
 * parsers stand alone and answer bad input with nullopt.
 */
#include "lab/analysis/plot/plot.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "lab/analysis/plot/gnuplot.hpp"
#include "lab/analysis/plot/pictures.hpp"
#include "lab/analysis/plot/plot_frame.hpp"
#include "lab/analysis/plot/plot_runs.hpp"
#include "lab/analysis/plot/plot_studies.hpp"
#include "lab/analysis/stats/anytime_measures.hpp"
#include "lab/analysis/stats/statistics.hpp"
#include "lab/core/atomic_file.hpp"
#include "lab/core/error.hpp"

namespace sga::lab::analysis {

namespace fs = std::filesystem;

namespace {

/// `experiment` with every evaluation counted, the initial population's included (the count
/// summary and anytime use by default): a trace's rows of the initial population, at 1 - PopSize
/// to 0 as the program counts, move to 1 to PopSize, where a log axis shows them.
Experiment everyEvaluation(const Experiment& experiment) {
  // Works on a copy, so the caller's experiment keeps its recorded counts. With a PopSize of 100,
  // evaluation -99 becomes 1 and 0 becomes 100.
  Experiment counted = experiment;
  for (ConfigurationResults& configuration : counted.configurations) {
    const std::int64_t popSize = parameterValue(configuration.parameters, "PopSize");
    for (Run& run : configuration.runs) {
      for (Point& point : run.improvements) {
        point.evaluations = countedEvaluations(point.evaluations, popSize, EvaluationCount::All);
      }
      // The final point moves by the same rule as the trace, or a run would end at a different
      // count from its own curve.
      run.final.evaluations =
          countedEvaluations(run.final.evaluations, popSize, EvaluationCount::All);
    }
  }
  return counted;
}

}  // namespace

// Writes the settings and helper functions at the head of the script; evaluations is false for a
// script to which the remark on counting does not apply.
void scriptPreamble(std::ostream& s, const PlotChoices& choices, bool evaluations) {
  s << "# Made by sga-lab plot; run gnuplot plots.gp in this directory to draw again.\n";
  if (!choices.note.empty()) {
    // "all N runs finished, ..." leaves nothing outstanding but the merge.
    s << "# Partial results: " << choices.note
      << (choices.note.rfind("all ", 0) == 0 ? "; not merged yet.\n"
                                             : "; the others are outstanding.\n");
  }
  // A height of 0 or less means three quarters of the width: W = 6 gives H = 4.5 and FONT = 9.2.
  // The font stays between 7 and 10 points, reaching 10 at a width of about 7.8 inches. In the
  // helpers, nicestep(30) takes m = 10, finds raw/m = 3 and returns 50; it needs raw above zero
  // for the logarithm. superscript(12) recurses on 1, then adds word 3 of the list, the raised 2,
  // because word counts from 1.
  s << "# Every picture follows W (width), H (height) and FONT: change them and draw again.\n"
    << (evaluations
            ? "# Evaluations are counted all, the initial population's (PopSize) included.\n"
            : "")
    << "W = " << number(choices.width) << "  # inches\n"
    << "H = " << number(choices.height > 0 ? choices.height : choices.width * 0.75)
    << "  # inches; pictures with rows of panels are taller by default\n"
    << "FONT = " << number(std::clamp(6.5 + choices.width * 0.45, 7.0, 10.0), "%.1f")
    << "  # points\n"
    << "DPI = 200  # of PNG pictures\n"
    << "min(a, b) = a < b ? a : b\nmax(a, b) = a > b ? a : b\n"
    << "# The round step (1, 2 or 5 times a power of ten) at or above raw.\n"
    << "nicestep(raw) = nice(raw, 10.0**floor(log10(raw)))\n"
    << "nice(raw, m) = raw/m <= 1 ? m : raw/m <= 2 ? 2*m : raw/m <= 5 ? 5*m : 10*m\n"
    << "# 10 to the power d as a label: 10 and d in superscript digits.\n"
    << "SUPERSCRIPTS = '⁰ ¹ ² ³ ⁴ ⁵ ⁶ ⁷ ⁸ ⁹'\n"
    << "superscript(d) = d < 0 ? '⁻'.superscript(-d) : d < 10 ? word(SUPERSCRIPTS, d + 1) : "
       "superscript(int(d/10)).word(SUPERSCRIPTS, d % 10 + 1)\n"
    << "tento(d) = '10'.superscript(d)\n"
    << "# 10**d exactly for d >= 0 (an integer power), so that a tic at a range's end stays in.\n"
    << "tenpower(d) = d >= 0 ? 10**d : 1.0/10**(-d)\n"
    << "# A log axis drops a tic at either end of its range: such a tic moves in a hair.\n"
    << "inside(p, low, high) = abs(p/low - 1) < 1e-9 ? low*(1 + 1e-9) : abs(p/high - 1) < 1e-9 ? "
       "high*(1 - 1e-9) : p\n\n";
}

PlotScript plotScript(const Experiment& recorded, Decimal optimum, const Target& target,
                      const PlotChoices& choices) {
  const Experiment experiment = everyEvaluation(recorded);
  const PlotLayout layout = plotLayout(experiment, optimum, target, choices);
  std::ostringstream s;
  scriptPreamble(s, choices, true);
  writeData(s, layout);
  PlotScript script;
  // Holds pointers to locals of this function, so it must not be kept after the return. Range and
  // axis settings come from the layout, which keeps the study pictures on the same axis as the
  // others.
  const StudyContext study{&experiment,  &layout.design, optimum,     &target,         &choices,
                           layout.first, layout.last,    layout.logx, layout.axisFirst};
  const PictureContext context{layout, study};
  for (const Picture& picture : PICTURES) {
    // A draw function that returns false has written nothing. Its file must stay off the list,
    // because drawPictures throws for a listed picture that is missing.
    if (picture.draw(s, context)) {
      script.pictures.push_back(pictureFile(std::string(picture.name), choices));
    }
  }
  // Closes the last picture's file, which gnuplot otherwise holds open and may not have finished.
  s << "unset output\n";
  script.text = s.str();
  // Says what a pooled curve stands for: the colour factor's name, or "picture" when the design
  // has none, then the first pooling entry if there is one, and the number of configurations.
  if (layout.pooled()) {
    const std::vector<KeyEntry> pooling = poolingKey(layout.design);
    script.pooled =
        "convergence, hits-ecdf, anytime, fixed-budget: one curve per " +
        (layout.design.colour != nullptr ? layout.design.colour->name : std::string("picture")) +
        (pooling.empty() ? std::string() : ", " + pooling.front().text) + " (" +
        std::to_string(layout.count) +
        " configurations); --where or --configs draw fewer one by one";
  }
  return script;
}

// Splits at the first colon, so "1:10" gives (1, 10), while "1:2:3" fails because "2:3" is not a
// number. Open ends such as ":5" and equal or reversed bounds are refused too.
std::optional<std::pair<double, double>> parseRange(const std::string& text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) {
    return std::nullopt;
  }
  auto value = [](const std::string& part) -> std::optional<double> {
    char* end = nullptr;
    const double number = std::strtod(part.c_str(), &end);
    // strtod stops quietly at the first character it cannot use, so the end pointer must reach the
    // end of the text. The finite test turns away inf, nan and numbers too large for a double.
    if (part.empty() || end != part.c_str() + part.size() || !std::isfinite(number)) {
      return std::nullopt;
    }
    return number;
  };
  const std::optional<double> low = value(text.substr(0, colon));
  const std::optional<double> high = value(text.substr(colon + 1));
  if (!low || !high || !(*low < *high)) {
    return std::nullopt;
  }
  return std::pair(*low, *high);
}

// Returns inches from a plain number or one ending in "in" or "cm": "12cm" gives about 4.72. A
// suffix is cut only when something precedes it, so a bare "cm" is left for strtod to refuse.
std::optional<double> parseLength(const std::string& text) {
  double scale = 1.0;
  std::string digits = text;
  if (digits.size() > 2 && digits.substr(digits.size() - 2) == "in") {
    digits.resize(digits.size() - 2);
  } else if (digits.size() > 2 && digits.substr(digits.size() - 2) == "cm") {
    digits.resize(digits.size() - 2);
    scale = 1.0 / 2.54;
  }
  char* end = nullptr;
  const double value = std::strtod(digits.c_str(), &end);
  // Written as a negated comparison so that nan is refused too; inf passes here and falls to the
  // upper limit below.
  if (digits.empty() || end != digits.c_str() + digits.size() || !(value > 0.0)) {
    return std::nullopt;
  }
  const double inches = value * scale;
  // The small slack keeps "2.54cm" valid even if rounding puts the product just under one inch.
  if (!(inches >= 1.0 - 1e-9 && inches <= 100.0)) {
    return std::nullopt;
  }
  return inches;
}

}  // namespace sga::lab::analysis
