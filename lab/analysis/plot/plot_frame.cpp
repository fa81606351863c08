/*
 * Turns an experiment's differing parameters into a drawing plan (colour, dash, facets) and writes
 * the gnuplot text around the curves: frame, panels, axes, tics and legend. The C++ side settles
 * counts, text lengths and data bounds; sizes are mostly left as gnuplot expressions over W, H and
 * FONT, worked out when the script runs. Script text therefore depends on order: beginFrame
 * defines the geometry (PW, PHT, PH), an axis function then sets variables such as XLOG, YFIRST or
 * YZERO, beginPanel reads them to place tics, and endFrame draws the legend and closes the
 * multiplot. These variables outlive a panel, so the axis functions also clear the flags they do
 * not use.
 */
#include "lab/analysis/plot/plot_frame.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "lab/analysis/plot/gnuplot.hpp"
#include "lab/core/error.hpp"

namespace sga::lab::analysis {

// `format` must consume exactly one double. Text beyond 63 characters is cut by snprintf, not
// written past the buffer.
std::string number(double value, const char* format) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

// Labels up to 24 bytes stay whole; longer ones lose each "Crossover=" but keep the value after
// it, so the result may still exceed 24. The search restarts at the front after an erasure because
// positions have shifted.
std::string shortLabel(const std::string& label) {
  if (label.size() <= 24) {
    return label;
  }
  std::string text = label;
  const std::string name = "Crossover=";
  for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name)) {
    text.erase(at, name.size());
  }
  return text;
}

// `labels` runs parallel to `levels`, so an index from levelIndex picks the matching text; at()
// throws on an index past the end.
std::string Factor::levelText(std::size_t index) const {
  return labels.at(index);
}

namespace {

// Collects the values a parameter takes over the configurations, sorted and without repeats, with
// one label for each. Needs at least one configuration, and a `name` found in CONFIG_PARAMETERS:
// the column search below has no other end.
Factor factorOf(const Experiment& experiment, const std::string& name) {
  Factor factor;
  factor.name = name;
  factor.numeric = name != "Crossover";
  for (const ConfigurationResults& configuration : experiment.configurations) {
    factor.levels.push_back(parameterValue(configuration.parameters, name));
  }
  // Sorting comes first because std::unique drops only neighbouring repeats, and because
  // levelIndex searches the levels by bisection. Values 50, 10, 50, 20 become 10, 20, 50.
  std::sort(factor.levels.begin(), factor.levels.end());
  factor.levels.erase(std::unique(factor.levels.begin(), factor.levels.end()), factor.levels.end());
  for (const std::int64_t level : factor.levels) {
    // parameterText reads a value out of a whole parameter set, so the first configuration is
    // copied as a carrier and just this factor's column is overwritten with the level.
    ConfigParameters parameters = experiment.configurations.front().parameters;
    std::size_t column = 0;
    while (CONFIG_PARAMETERS[column].name != name) {
      ++column;
    }
    parameters.values[column] = level;
    factor.labels.push_back(name + "=" + parameterText(parameters, name));
  }
  return factor;
}

// `value` must be one of the levels: with levels 10, 20, 50 the value 20 gives 1, but 30 would
// give 2, the next larger level, and 60 would give 3, past the end.
std::size_t levelIndex(const Factor& factor, std::int64_t value) {
  return static_cast<std::size_t>(
      std::lower_bound(factor.levels.begin(), factor.levels.end(), value) - factor.levels.begin());
}

}  // namespace

// Hands out the factors in a fixed order: those named by the user for colour, dash and facet, then
// the remaining ones by number of levels, and what is left becomes facets. The resulting colourOf,
// dashOf and facetOf run parallel to experiment.configurations. Throws LabError when a named
// factor is unknown or already taken.
Design designOf(const Experiment& experiment, const PlotChoices& choices) {
  Design design;
  const std::size_t count = experiment.configurations.size();
  for (const std::string& name : differingParameters(experiment)) {
    design.factors.push_back(factorOf(experiment, name));
  }
  // The factor with the most levels comes first and so gets the colour unless the user says
  // otherwise. The sort is stable, so factors with equally many levels keep the order of
  // differingParameters.
  std::stable_sort(
      design.factors.begin(), design.factors.end(),
      [](const Factor& a, const Factor& b) { return a.levels.size() > b.levels.size(); });
  // Configurations that share every parameter are told apart by their id.
  const bool byConfiguration = design.factors.empty() && count > 1;
  // The levels of this stand-alone factor are positions in experiment.configurations, not ids; the
  // ids appear just in the labels. `level` below relies on this when it returns `i` for "config".
  // A single configuration gets no factor at all and ends up in one untitled facet.
  if (byConfiguration) {
    Factor factor;
    factor.name = "config";
    factor.numeric = false;
    for (std::size_t i = 0; i < count; ++i) {
      factor.levels.push_back(static_cast<std::int64_t>(i));
      factor.labels.push_back("config " + std::to_string(experiment.configurations[i].id));
    }
    design.factors.push_back(factor);
  }
  // Holds the factors not yet assigned. These pointers, and the ones stored in the design, refer
  // to elements of design.factors, so that vector must not grow, shrink or be reordered from here
  // on.
  std::vector<const Factor*> free;
  for (const Factor& factor : design.factors) {
    free.push_back(&factor);
  }
  // Removes the named factor from `free`, which keeps one factor from being both colour and dash,
  // say. "none" gives a null pointer without taking anything. The error lists the design's
  // factors, including those already taken.
  auto take = [&](const std::string& name, const char* option) -> const Factor* {
    if (name == "none") {
      return nullptr;
    }
    for (std::size_t k = 0; k < free.size(); ++k) {
      if (free[k]->name == name) {
        const Factor* factor = free[k];
        free.erase(free.begin() + static_cast<std::ptrdiff_t>(k));
        return factor;
      }
    }
    std::string known;
    for (const Factor& factor : design.factors) {
      known += (known.empty() ? "" : ", ") + factor.name;
    }
    throw LabError(EXIT_INVALID, std::string(option) + ": " + name +
                                     " is not a factor left to draw (the factors are " +
                                     (known.empty() ? std::string("none") : known) + ")");
  };
  // Remembers that an option was given, since a null design.colour alone can't tell "none" from no
  // choice: after "none" the automatic assignment below must leave the colour empty.
  const bool colourNamed = !choices.colour.empty();
  const bool dashNamed = !choices.dash.empty();
  if (colourNamed) {
    design.colour = take(choices.colour, "--colour");
  }
  if (dashNamed) {
    design.dash = take(choices.dash, "--dash");
  }
  // A facet named by the user goes in front of the leftover factors appended later, so it leads
  // the titles and the order of the panels.
  if (!choices.facet.empty()) {
    if (const Factor* facet = take(choices.facet, "--facet")) {
      design.facets.push_back(facet);
    }
  }
  // Automatic choice from the factors still free. With 10, 9 and 3 levels, the first gets the
  // colour; the next has more than eight levels, so no dash is assigned, and both it and the one
  // with 3 levels become facets. Just the front factor is tried for the dash.
  if (!colourNamed && !free.empty()) {
    design.colour = free.front();
    free.erase(free.begin());
  }
  // Dash types stay apart up to eight; a factor with more levels goes to the facets.
  if (!dashNamed && !free.empty() && free.front()->levels.size() <= 8) {
    design.dash = free.front();
    free.erase(free.begin());
  }
  design.facets.insert(design.facets.end(), free.begin(), free.end());

  // The map orders facets by their level indices, first facet factor first, and holds only
  // combinations that occur in the runs, so no panel is made for an empty one. Without facet
  // factors the key is empty for each configuration and one facet remains.
  std::map<std::vector<std::size_t>, std::size_t> facetIndex;
  std::vector<std::vector<std::size_t>> facetKeys;
  for (std::size_t i = 0; i < count; ++i) {
    const ConfigParameters& parameters = experiment.configurations[i].parameters;
    // A factor that is not assigned gives level 0, so colourOf and dashOf still get an entry per
    // configuration and their indices stay aligned.
    auto level = [&](const Factor* factor) -> std::size_t {
      if (factor == nullptr) {
        return 0;
      }
      return factor->name == "config"
                 ? i
                 : levelIndex(*factor, parameterValue(parameters, factor->name));
    };
    design.colourOf.push_back(level(design.colour));
    design.dashOf.push_back(level(design.dash));
    std::vector<std::size_t> key;
    for (const Factor* facet : design.facets) {
      key.push_back(level(facet));
    }
    facetKeys.push_back(key);
    facetIndex.emplace(key, 0);
  }
  // Numbers are given only now, when the keys are complete and sorted: keys (0,0), (0,2), (1,0)
  // become facets 0, 1, 2 whatever order the configurations came in. facetTitles grows in step, so
  // its index is the facet number.
  for (auto& [key, index] : facetIndex) {
    index = design.facetTitles.size();
    std::string title;
    for (std::size_t f = 0; f < key.size(); ++f) {
      title += (f == 0 ? "" : ", ") + design.facets[f]->levelText(key[f]);
    }
    design.facetTitles.push_back(shortLabel(title));
  }
  for (const std::vector<std::size_t>& key : facetKeys) {
    design.facetOf.push_back(facetIndex.at(key));
  }
  return design;
}

// Returns the colour already quoted for gnuplot, ready to follow `rgb`. `index` must be below
// `count`, since the rows of the table are filled only up to their own number of levels.
std::string levelColour(std::size_t index, std::size_t count) {
  // Up to eight levels: lightness (CIELAB L*) from dark to light over at least 50, levels next
  // to each other 12 apart, every two at least 10 apart also as the three kinds of colour
  // blindness see them (made by test/fixtures/plot/make-palette.py); more: an ordered scale
  // from dark blue to yellow.
  static const char* const FEW[][8] = {
      {"#013391"},
      {"#013391", "#dfc738"},
      {"#013391", "#058c8b", "#dfc738"},
      {"#013391", "#037087", "#04aa76", "#dfc738"},
      {"#013391", "#056383", "#058c8b", "#2eb854", "#dfc738"},
      {"#001c59", "#024666", "#036f7c", "#089c82", "#69c650", "#f4da4c"},
      {"#001c59", "#014062", "#016176", "#028584", "#03ac78", "#83ca4b", "#f4da4c"},
      {"#001c59", "#089584", "#003b60", "#01b866", "#025770", "#95cd48", "#04757f", "#f4da4c"}};
  // The row for n levels sits at n - 1; a count of 0 is read as 1 to keep the subtraction from
  // wrapping around.
  if (count <= std::size(FEW)) {
    return gnuplotString(FEW[std::max<std::size_t>(count, 1) - 1][index]);
  }
  static const int SCALE[][3] = {{68, 1, 84},    {72, 40, 120},  {62, 74, 137},
                                 {49, 104, 142}, {38, 130, 142}, {31, 158, 137},
                                 {53, 183, 121}, {109, 205, 89}, {180, 222, 44}};
  // Spreads the levels evenly over the nine support colours; count is at least 9 here, so the
  // divisor is not zero. Level 3 of 10 lies at 3/9*8 = 2.67, two thirds of the way from row 2 to
  // row 3, which gives (53, 94, 140) or #355e8c.
  const double position =
      static_cast<double>(index) / static_cast<double>(count - 1) * (std::size(SCALE) - 1);
  // The last level lies at position 8, the last row. Holding `low` at 7 gives it t = 1 between
  // rows 7 and 8 instead of a read past the table.
  const std::size_t low =
      std::min<std::size_t>(static_cast<std::size_t>(position), std::size(SCALE) - 2);
  const double t = position - static_cast<double>(low);
  char colour[16];
  int rgb[3];
  for (int c = 0; c < 3; ++c) {
    rgb[c] = static_cast<int>(std::lround(SCALE[low][c] * (1 - t) + SCALE[low + 1][c] * t));
  }
  std::snprintf(colour, sizeof colour, "#%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
  return gnuplotString(colour);
}

// Level 0 is the solid line. The eight patterns match the limit designOf applies when it picks the
// dash itself; a factor named by the user may have more levels, and then level 8 looks like level
// 0 again.
std::string levelDash(std::size_t index) {
  static const char* const DASHES[] = {"dt 1",         "dt (6,3)",         "dt (2,2)",
                                       "dt (8,3,2,3)", "dt (8,3,2,3,2,3)", "dt (12,4)",
                                       "dt (4,6)",     "dt (12,3,3,3)"};
  return DASHES[index % std::size(DASHES)];
}

// The twelve markers repeat from level 12 on, where only the colour tells the curves apart.
std::string levelMarker(std::size_t index) {
  // Filled circle, square, triangle, inverted triangle, diamond, pentagon, then open ones.
  static const char* const MARKERS[] = {"pt 7", "pt 5", "pt 9", "pt 11", "pt 13", "pt 15",
                                        "pt 6", "pt 4", "pt 8", "pt 10", "pt 12", "pt 14"};
  return MARKERS[index % std::size(MARKERS)];
}

std::string stepMarks(const std::vector<std::pair<double, double>>& steps, double low, double high,
                      bool logx, std::size_t level, std::size_t levels) {
  constexpr int MARKS = 4;
  std::string rows;
  for (int j = 0; j < MARKS; ++j) {
    const double share = (j + static_cast<double>(level + 1) / static_cast<double>(levels + 1)) /
                         static_cast<double>(MARKS);
    const double x = logx ? low * std::pow(high / low, share) : low + (high - low) * share;
    // The last step at or left of x holds the curve's height there. It stays null when x lies
    // before the first step, and then no marker is written, as for a height that is not finite.
    const std::pair<double, double>* at = nullptr;
    for (const std::pair<double, double>& step : steps) {
      if (step.first <= x) {
        at = &step;
      }
    }
    if (at != nullptr && std::isfinite(at->second)) {
      rows += number(x) + ' ' + number(at->second) + '\n';
    }
  }
  // A curve without a value where the markers go: one far outside every axis, so that gnuplot
  // has a point to read and nothing to draw.
  return rows.empty() ? number(low) + " 1e300\n" : rows;
}

// Colours go to legend group 0 and dashes to group 1, so that beginFrame lays out each in its own
// columns. Dash samples share one grey because a dash level stands for curves of several colours;
// that literal carries its own quotes, as levelColour's result does.
std::vector<KeyEntry> designKey(const Design& design) {
  std::vector<KeyEntry> key;
  if (design.colour != nullptr) {
    const std::size_t count = design.colour->levels.size();
    for (std::size_t k = 0; k < count; ++k) {
      key.push_back({design.colour->levelText(k), levelColour(k, count), "dt 1", Sample::Line, 0,
                     levelMarker(k)});
    }
  }
  if (design.dash != nullptr) {
    for (std::size_t k = 0; k < design.dash->levels.size(); ++k) {
      key.push_back({design.dash->levelText(k), "'#333333'", levelDash(k), Sample::Line, 1, ""});
    }
  }
  return key;
}

// Legend lines for curves that pool runs over the factors not shown by colour. The coloured factor
// is recognised by address, so design.colour must point into this very design.factors. The entries
// have no sample, just text in group 2; with nothing pooled the list is empty.
std::vector<KeyEntry> poolingKey(const Design& design) {
  std::string pooled;
  for (const Factor& factor : design.factors) {
    if (&factor != design.colour) {
      pooled += (pooled.empty() ? "" : ", ") + factor.name;
    }
  }
  if (pooled.empty()) {
    return {};
  }
  return {{"pooled over " + pooled, "''", "", Sample::None, 2, ""},
          {"one by one: fewer with --where, --configs", "''", "", Sample::None, 2, ""}};
}

// Share of runs at the target as (evaluations, share) pairs, one per distinct count. `hits` must
// be sorted and holds just the runs that hit, while `total` counts the others too: hits 10, 10, 30
// of 4 runs give (10, 0.5) and (30, 0.75). A total of 0 divides by 1 instead.
std::vector<std::pair<double, double>> shareSteps(const std::vector<std::int64_t>& hits,
                                                  std::size_t total) {
  const double all = static_cast<double>(std::max<std::size_t>(total, 1));
  std::vector<std::pair<double, double>> steps;
  for (std::size_t k = 0; k < hits.size(); ++k) {
    if (k + 1 == hits.size() || hits[k + 1] != hits[k]) {
      steps.emplace_back(static_cast<double>(hits[k]), static_cast<double>(k + 1) / all);
    }
  }
  return steps;
}

// The steps of shareSteps as data rows, with a start at share 0 and an end at `last`. Hits 10, 10,
// 30 of 4 runs between 1 and 100 give the rows 1 0, 10 0.5, 30 0.75 and 100 0.75.
std::string ecdfSteps(const std::vector<std::int64_t>& hits, std::size_t total, std::int64_t first,
                      std::int64_t last) {
  // Runs that hit at the same count make one step: rows of equal counts would draw segments
  // of no length, whose joins stick out of the line.
  const double all = static_cast<double>(std::max<std::size_t>(total, 1));
  std::string data = std::to_string(first) + " 0\n";
  for (std::size_t k = 0; k < hits.size(); ++k) {
    if (k + 1 == hits.size() || hits[k + 1] != hits[k]) {
      data += std::to_string(hits[k]) + ' ' + number(static_cast<double>(k + 1) / all) + '\n';
    }
  }
  // Repeating the final share at `last` carries the line on to the right end; without hits the two
  // outer rows draw a flat line at 0.
  return data + std::to_string(last) + ' ' + number(static_cast<double>(hits.size()) / all) + '\n';
}

// beginFrame writes to the name built here, so code that lists or looks for a picture must take
// the name from this function too, with the same choices.
std::string pictureFile(const std::string& name, const PlotChoices& choices) {
  const char* extension = ".svg";
  switch (choices.format) {
    case PictureFormat::Png:
      extension = ".png";
      break;
    case PictureFormat::Pdf:
      extension = ".pdf";
      break;
    case PictureFormat::Svg:
      break;
  }
  return selectionFileName(name, extension, choices.selection);
}

// Starts one picture: legend size, height, terminal, output file, panel geometry and multiplot.
// gnuplot computes the values line by line, so a variable must be written before its first use:
// the legend rows decide PH, and PH decides the line height CY and the panel height PHT. `reset`
// clears settings but not user variables, hence the flags such as XZERO are set anew.
void beginFrame(std::ostream& s, const Frame& frame, const PlotChoices& choices) {
  // One slot per legend group, so entry.group must be 0, 1 or 2. `longest` counts bytes, which can
  // only overestimate the width of non-ASCII text.
  std::size_t entries[3] = {};
  std::size_t longest[3] = {};
  for (const KeyEntry& entry : frame.key) {
    const std::size_t g = static_cast<std::size_t>(entry.group);
    ++entries[g];
    longest[g] = std::max(longest[g], entry.text.size());
  }
  // Integer division rounds the rows up: 7 panels in 3 columns give (7 + 2)/3 = 3. CX is the width
  // of a character as a share of the picture, and a legend entry takes its characters plus 4.5.
  // With CX = 0.02 and 12 characters, 0.96/(16.5*0.02) = 2.9 gives 2 columns, so 5 entries need 3
  // rows. An empty group has 1 column, which avoids a division by zero, and 0 rows.
  s << "\n# ---- " << frame.name << "\nreset\n"
    << "PANELS = " << frame.panels << "\nCOLS = " << frame.columns
    << "\nROWS = (PANELS + COLS - 1)/COLS\n"
    << "# Geometry as shares of the picture, from W, PH and FONT.\n"
    << "CX = 0.64*FONT/72.0/W\n"
    << "# The legend: each group of entries (colours, dashes, others) in as many columns as fit.\n"
    << "KEYCHARS = " << *std::max_element(std::begin(longest), std::end(longest)) << "\n"
    << "FLOOR = 6  # points: no text is set smaller\n"
    << "# Legend texts wider than the picture are set smaller until they fit.\n"
    << "KEYSCALE = max(FLOOR/FONT, min(1, (1 - 2*CX)/((KEYCHARS + 4.5)*CX)))\n"
    << "keycols(n, chars) = n == 0 ? 1 : max(1, min(n, int((1 - 2*CX)/((chars*KEYSCALE + "
       "4.5)*CX))))\n"
    << "keyrows(n, chars) = (n + keycols(n, chars) - 1)/keycols(n, chars)\n";
  // The digit in these names is the group number, which endFrame appends to KEYCOLS and KEYROW to
  // find an entry's place.
  for (std::size_t g = 0; g < 3; ++g) {
    s << "KEYN" << g << " = " << entries[g] << "; KEYCHARS" << g << " = " << longest[g]
      << "; KEYCOLS" << g << " = keycols(KEYN" << g << ", KEYCHARS" << g << ")\n";
  }
  // Running sums: KEYROW1 and KEYROW2 are the rows where groups 1 and 2 start. Groups of 3, 1 and
  // 2 rows start at 0, 3 and 4, and KEYROWS is 6.
  s << "KEYROW1 = keyrows(KEYN0, KEYCHARS0)\nKEYROW2 = KEYROW1 + keyrows(KEYN1, KEYCHARS1)\n"
    << "KEYROWS = KEYROW2 + keyrows(KEYN2, KEYCHARS2)\n";
  // This picture's height in inches; never less than its legend and its rows of panels (0.8 in
  // each) need.
  s << "SHAREDX = " << (frame.sharedX ? 1 : 0) << "\n"
    << "NEED = (KEYROWS + 7 + " << number(frame.panelLines)
    << " + (ROWS - 1)*(SHAREDX ? 1.5 : 4.5))*1.35*FONT/72.0 + ROWS*0.8\n";
  // A height given by the user is kept unless the contents need more. Otherwise H is scaled by the
  // rows of panels and by legend rows beyond the second, so a long legend does not eat into the
  // panels.
  if (choices.height > 0) {
    s << "PH = max(H, NEED)\n";
  } else {
    s << "PH = max(NEED, H*(" << number(frame.heightBase) << " + " << number(frame.heightPerRow)
      << "*ROWS + 0.07*max(0, KEYROWS - 2)))\n";
  }
  switch (choices.format) {
    // The cairo terminals lay text out at 96 dots an inch (fontscale 0.75 makes a point a
    // point) and draw a line of width 1 one pixel (PNG) or half a point (PDF) wide; a point of
    // size 1 is 6 pixels (PNG) or 6 points (PDF, SVG) across. Scaled here so that every format
    // draws alike.
    case PictureFormat::Png:
      s << "PT = DPI/72.0  # font sizes in labels are given in the terminal's units\n"
        << "set terminal pngcairo size W*DPI,PH*DPI font sprintf('DejaVu Sans,%g', FONT*PT) "
           "fontscale 0.75 linewidth PT*0.8 pointscale PT\n";
      break;
    case PictureFormat::Pdf:
      // PT is defined even where it is 1, because the titles and labels written later multiply
      // their font sizes by it in every format.
      s << "PT = 1\n"
        << "set terminal pdfcairo size W,PH font sprintf('DejaVu Sans,%g', FONT) fontscale 0.75 "
           "linewidth 1.6 pointscale 1\n";
      break;
    case PictureFormat::Svg:
      // Written W*72 by PH*72 units; drawPictures gives the size in inches.
      s << "PT = 1\n"
        << "set terminal svg size W*72,PH*72 font sprintf('DejaVu Sans,%g', FONT) linewidth 0.8 "
           "dashed background '#ffffff'\n";
      break;
  }
  s << "MARK = 0.6; DOT = 0.3  # point sizes: 1 is 6 points across\n";
  // The output is opened after the terminal is set, as gnuplot expects. `noenhanced` keeps
  // underscores and carets in labels literal. frame.ticSetup comes after PW, which it may use, and
  // before XTICL and BOTTOM, so that the lines the x tics need are known when the remaining height
  // is divided into PHT. A note takes one line off TOP.
  s << "set output " << gnuplotString(pictureFile(frame.name, choices)) << "\n"
    << "set termoption noenhanced\nset encoding utf8\n"
    << "set grid lc rgb '#e0e0e0'\nset border lc rgb '#444444'\n"
    << "set tics scale 0.6 nomirror\nset border 3\nunset key\n"
    << "XZERO = 0; YZERO = 0  # set by an axis of regret with zero at its floor\n"
    << "XLOG = 0; YLOG = 0  # set by a log axis, labelled at powers of ten\n"
    << "CXV = 0.64*FONT/72.0/PH\nCY = 1.35*FONT/72.0/PH\n"
    << "KEYTOP = KEYROWS == 0 ? 0 : (KEYROWS + 0.6)*CY\n"
    << "TITLED = " << (frame.panels > 1 ? 1 : 0) << "\nXFORMAT = '% h'\nYFORMAT = " << frame.yformat
    << "\n"
    << "YTIC = " << frame.yticChars << "  # widest y tic label, characters\n"
    << "LEFT = (YTIC*0.7 + 3.4)*FONT/72.0/W\nRIGHT = 1 - 3.5*CX\n"
    << "OWNY = " << (frame.ownY ? 1 : 0) << "  # every panel labels its y axis\n"
    << "GAPX = OWNY ? LEFT + 1.5*CX : 5.5*CX\n"
    << "PW = (RIGHT - LEFT - (COLS - 1)*GAPX)/COLS\n"
    << "# Panel titles: one size for all, as large as the longest fits, never below FLOOR.\n"
    << "TITLEFONT = max(FLOOR, min(FONT, 0.95*PW*W*72/(max(1, " << frame.titleChars << ")*0.62)))\n"
    << frame.ticSetup << "XTICL = " << frame.xticLines << "\n"
    << "BOTTOM = KEYTOP + (XTICL + 1.9)*CY\nTOP = 1 - (TITLED ? 1.5 : 0.7)*CY\n"
    << (choices.note.empty() ? "" : "TOP = TOP - CY  # room for the note above\n")
    << "GAPY = (TITLED ? 1.5 : 0.5)*CY + (SHAREDX ? 0 : (XTICL + 2.2)*CY)\n"
    << "PHT = (TOP - BOTTOM - (ROWS - 1)*GAPY)/ROWS\n";
  // No `layout` is given: beginPanel places each panel by screen margins. The multiplot opened
  // here stays open until endFrame.
  if (choices.note.empty()) {
    s << "set multiplot\n";
  } else {
    s << "set multiplot title " << gnuplotString(choices.note)
      << " font sprintf(',%g', PT*FONT*0.8) textcolor rgb '#a00000'\n";
  }
}

namespace {

/// Characters of `text`, not bytes: UTF-8 continuation bytes (10xxxxxx) start none.
std::size_t textLength(const std::string& text) {
  // Used for estimating widths: "10ⁿ" is five bytes but three characters, and counting bytes would
  // shrink the label for no reason.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  }));
}

/// gnuplot lines that put the tics of a log axis (see decadeTics): labelled powers of ten
/// when SHOWN, unlabelled tics at 2 .. 9 times each power (with a step of one decade) or at
/// the powers between.
std::string decadeLoop(char axis) {
  // Reads the variables decadeTics set for this axis, and SHOWN, which beginPanel sets just
  // before. With FIRST 0, LAST 4 and STEP 2 the labels go to 10^0, 10^2, 10^4 and plain tics to
  // 10^1 and 10^3. The plain tics start at LOW, so the part of a decade left of the first label
  // has them too. The trailing 1 marks a tic as minor.
  const std::string a(1, axis);
  const std::string v(1, axis == 'x' ? 'X' : 'Y');
  return "do for [d = " + v + "FIRST:" + v + "LAST:" + v +
         "STEP] { TICTEXT = SHOWN ? tento(d) : " + "''; set " + a +
         "tics add (TICTEXT inside(tenpower(d), " + v + "MIN, " + v + "MAX)) }; do for [d = " + v +
         "LOW:" + v + "LAST] { if (" + v + "STEP == 1) { do for [m = 2:9] { set " + a +
         "tics add ('' m*tenpower(d) 1) } } else { if ((d - " + v + "FIRST) % " + v +
         "STEP != 0) { set " + a + "tics add ('' tenpower(d) 1) } } }";
}

}  // namespace

// Written after the panel's axis text, whose flags it reads, and before its plot command. Panels
// run row by row from the top left: with 5 panels in 3 columns, index 4 is row 1, column 1.
// Indices 2, 3 and 4 label a shared x axis, since index 2 has no panel below it although it is in
// the top row.
void beginPanel(std::ostream& s, const Frame& /*frame*/, std::size_t index,
                const std::string& title, const std::string& xlabel, const std::string& ylabel,
                const std::string& yshort) {
  // Row and column follow COLS, which follows W: only panels with none below label the
  // shared x axis, only the left ones the y axis.
  s << "# panel " << index + 1 << "\n"
    << "PI = " << index << "; PROW = PI/COLS; PCOL = PI%COLS\n"
    << "BOTTOMROW = !SHAREDX || PI + COLS >= PANELS\n"
    << "set lmargin at screen LEFT + PCOL*(PW + GAPX)\n"
    << "set rmargin at screen LEFT + PCOL*(PW + GAPX) + PW\n"
    << "set tmargin at screen TOP - PROW*(PHT + GAPY)\n"
    << "set bmargin at screen TOP - PROW*(PHT + GAPY) - PHT\n"
    << (title.empty() ? std::string("unset title\n")
                      : "set title " + gnuplotString(title) +
                            " offset 0,-0.8 font sprintf(',%g', PT*TITLEFONT)\n")
    << "set xlabel (BOTTOMROW ? " << gnuplotString(xlabel) << " : '') offset 0,0.4\n"
    << "unset ylabel\n";
  // The y label sits a fixed distance left of the panel, past the widest tic label, in a font
  // small enough to fit the panel's height but never below FLOOR: a label that does not fit so
  // gives way to its short form.
  if (!ylabel.empty()) {
    // Without a short form the long one stands in for it. A character counts 0.62 of the font
    // size: a panel 1.5 inches high has 97.2 points of room, which at 6 points holds 26
    // characters; a longer label gives way. The fixed tag 1001 makes each panel replace the label
    // of the one before.
    const std::string brief = yshort.empty() ? ylabel : yshort;
    s << "YROOM = 0.9*PHT*PH*72  # points\n"
      << "YLONG = " << textLength(ylabel) << "*0.62*FLOOR <= YROOM\n"
      << "YTEXT = YLONG ? " << gnuplotString(ylabel) << " : " << gnuplotString(brief) << "\n"
      << "YFONT = max(FLOOR, min(FONT, YROOM/((YLONG ? " << textLength(ylabel) << " : "
      << textLength(brief) << ")*0.62)))\n"
      << "if (OWNY || PCOL == 0) { set label 1001 YTEXT at screen LEFT + PCOL*(PW + GAPX) - "
         "(YTIC*0.7 + 2.4)*FONT/72.0/W, screen TOP - PROW*(PHT + GAPY) - PHT/2 rotate by 90 "
         "center font sprintf(',%g', PT*YFONT) } else { unset label 1001 }\n";
  } else {
    // Labels stay set from one panel of a multiplot to the next, so the previous panel's y label
    // must be removed explicitly.
    s << "unset label 1001\n";
  }
  // Tics given with their labels, as those of log axes and the tic of zero on a regret axis,
  // ignore the format: they are labelled here, and only where the panel shows labels.
  s << "set xtics format (BOTTOMROW ? XFORMAT : '')\n"
    << "YSHOWN = OWNY || PCOL == 0\n"
    << "set ytics format (YSHOWN ? YFORMAT : '')\n"
    << "if (XLOG) { SHOWN = BOTTOMROW; set xtics (); " << decadeLoop('x') << " }\n"
    << "if (YLOG) { SHOWN = YSHOWN; set ytics (); " << decadeLoop('y') << " }\n"
    << "if (XZERO) { ZEROTEXT = BOTTOMROW ? '0' : ''; set xtics add (ZEROTEXT "
    << number(REGRET_FLOOR) << ") }\n"
    << "if (YZERO) { ZEROTEXT = YSHOWN ? '0' : ''; set ytics add (ZEROTEXT " << number(REGRET_FLOOR)
    << ") }\n"
    << "# A break in an axis of regret between 0 and the powers of ten above it\n"
    << "unset object 1002; unset object 1003\nunset arrow 1002; unset arrow 1003; unset arrow "
       "1004; unset arrow 1005\n"
    << "if (YZERO && YFIRST <= YLAST) { YB = sqrt(" << number(REGRET_FLOOR)
    << "*tenpower(YFIRST - YSTEP + 1)); set object 1002 rect from graph -0.025, first YB/1.6 to "
       "graph 0.025, first YB*1.6 fc rgb '#ffffff' fs solid noborder front; set arrow 1002 from "
       "graph -0.025, first YB/1.9 to graph 0.025, first YB/1.15 nohead front lw 0.8 lc rgb "
       "'#444444'; set arrow 1003 from graph -0.025, first YB*1.15 to graph 0.025, first YB*1.9 "
       "nohead front lw 0.8 lc rgb '#444444' }\n"
    << "if (XZERO && XFIRST <= XLAST) { XB = sqrt(" << number(REGRET_FLOOR)
    << "*tenpower(XFIRST - XSTEP + 1)); set object 1003 rect from first XB/1.6, graph -0.025 to "
       "first XB*1.6, graph 0.025 fc rgb '#ffffff' fs solid noborder front; set arrow 1004 from "
       "first XB/1.9, graph -0.025 to first XB/1.15, graph 0.025 nohead front lw 0.8 lc rgb "
       "'#444444'; set arrow 1005 from first XB*1.15, graph -0.025 to first XB*1.9, graph 0.025 "
       "nohead front lw 0.8 lc rgb '#444444' }\n";
}

// Draws the legend as one more plot in the strip below KEYTOP and ends the multiplot, so it
// belongs after the last panel. The panels' axes, labels and objects are unset first, or they
// would show up again in the strip.
void endFrame(std::ostream& s, const Frame& frame) {
  if (!frame.key.empty()) {
    // The legend is drawn entry by entry at screen positions in the strip at the bottom, in
    // KEYCOLS columns, so that it always lies inside the picture.
    s << "# legend strip\n"
      << "unset title\nunset border\nunset tics\nunset xlabel\nunset ylabel\nunset logscale\n"
         "unset grid\nunset arrow\nunset label\nunset object\nunset key\n"
      << "set xrange [0:1]\nset yrange [0:1]\n"
      << "set lmargin at screen 0.01\nset rmargin at screen 0.99\n"
      << "set bmargin at screen 0\nset tmargin at screen KEYTOP > 0.02 ? KEYTOP : 0.02\n"
      << "# entry k of group g: column k % KEYCOLSg, row KEYROWg + k/KEYCOLSg\n"
      << "keyx(k, cols) = CX + (k % cols)*(1 - 2*CX)/cols\n"
      << "keyy(k, cols, first) = KEYTOP - (first + k/cols + 0.8)*CY\nKEYROW0 = 0\n"
      << "# screen to graph coordinates of the strip\n"
      << "keygx(x) = (x - 0.01)/0.98\nkeygy(y) = y/(KEYTOP > 0.02 ? KEYTOP : 0.02)\n";
    std::vector<std::string> lines;  // the line samples, curves of the strip's plot
    // Counts the entries per group in the order of frame.key, the same groups beginFrame sized the
    // strip for.
    std::size_t index[3] = {};
    for (const KeyEntry& entry : frame.key) {
      const std::string g = std::to_string(entry.group);
      // Entry 3 of group 1, with KEYCOLS1 = 2 and KEYROW1 = 3, goes to column 3 % 2 = 1 and row 3
      // + 3/2 = 4.
      const std::string k = std::to_string(index[entry.group]++) + ", KEYCOLS" + g;
      s << "KX = keyx(" << k << "); KY = keyy(" << k << ", KEYROW" << g << ")\n";
      switch (entry.sample) {
        case Sample::Line:
          // Drawn as a curve of the legend's plot: each with its own dash in every format.
          s << "KX" << lines.size() << " = KX; KY" << lines.size() << " = KY\n";
          // KX and KY are overwritten by the next entry before the plot command runs, so a line
          // sample reads its own numbered copies. The number is lines.size() before the push, the
          // same as in the assignment above. `$1` runs from 0 to 1, making the sample three
          // characters long.
          lines.push_back("'+' using (keygx(KX" + std::to_string(lines.size()) +
                          " + $1*3*CX)):(keygy(KY" + std::to_string(lines.size()) +
                          ")) with lines lw 1.5 lc rgb " + entry.colour + " " + entry.dash +
                          " notitle");
          // The marker sits at 1.5 characters, the middle of the sample; the label's text is empty
          // so that just its point is drawn.
          if (!entry.marker.empty()) {
            s << "set label " << gnuplotString("") << " at screen KX + 1.5*CX, screen KY point "
              << entry.marker << " ps MARK lc rgb " << entry.colour << "\n";
          }
          break;
        case Sample::Box:
          s << "set object rect from screen KX, screen KY - 0.3*CY to screen KX + 3*CX, screen "
               "KY + 0.3*CY fc rgb "
            << entry.colour << " fs transparent solid 0.4 border lc rgb " << entry.colour << "\n";
          break;
        case Sample::Dot:
          s << "set label " << gnuplotString("") << " at screen KX + 1.5*CX, screen KY point "
            << (entry.marker.empty() ? std::string("pt 7 ps DOT") : entry.marker + " ps MARK")
            << " lc rgb " << entry.colour << "\n";
          break;
        case Sample::None:
          break;
      }
      // Text starts 0.8 characters after the three-character sample, or at the left edge of the
      // column for an entry without one.
      s << "set label " << gnuplotString(entry.text) << " at screen KX + "
        << (entry.sample == Sample::None ? "0" : "3.8")
        << "*CX, screen KY left font sprintf(',%g', FONT*PT*KEYSCALE)\n";
    }
    // gnuplot draws labels and objects only along with a plot command, so a legend without line
    // samples still needs one that draws nothing.
    if (lines.empty()) {
      s << "plot NaN notitle\n";
    } else {
      // Two samples are enough, as the '+' curve is then just the two ends of a straight line.
      s << "set samples 2\nplot \\\n";
      for (std::size_t n = 0; n < lines.size(); ++n) {
        s << "  " << lines[n] << (n + 1 < lines.size() ? ", \\\n" : "\n");
      }
    }
  }
  // Needed with or without a legend: beginFrame opened the multiplot in both cases.
  s << "unset multiplot\n";
}

namespace {

/// Log tics at the powers of ten from 10^(`first` + STEP) every STEP decades, as many as the
/// panel's room holds; beginPanel writes them, labelled 10ⁿ.
std::string decadeTics(char axis, double low, double high, int first) {
  // Writes variables only; decadeLoop turns them into tics. It uses PW or PHT and so must follow
  // beginFrame.
  const std::string a(1, axis == 'x' ? 'X' : 'Y');
  // Room for labels: along x each takes five characters and two more, along y 1.8 lines.
  const std::string room = axis == 'x' ? "PW*W/(7*0.64*FONT/72.0)" : "PHT*PH/(1.8*FONT/72.0)";
  // The step is the number of decades divided by the labels that fit, rounded up: six decades with
  // room for four labels give 2. The factor 1.0 keeps gnuplot from dividing two whole numbers as
  // integers, and max(1, ...) covers a panel with no room. Adding 1e-9 before floor keeps an exact
  // power of ten from slipping into the decade below by rounding.
  return a + "LOG = 1\n" + a + "STEP = max(1, int(ceil(log10(1.0*" + number(high) + "/" +
         number(low) + ")/max(1, (" + room + ")))))\n" + a + "FIRST = " + std::to_string(first) +
         " + " + a + "STEP; " + a +
         "LAST = " + std::to_string(static_cast<int>(std::floor(std::log10(high) + 1e-9))) + "; " +
         a + "LOW = " + std::to_string(static_cast<int>(std::floor(std::log10(low) + 1e-9))) +
         "\n" + a + "MIN = " + number(low) + "; " + a + "MAX = " + number(high) + "\n";
}

}  // namespace

// A log axis that can also show zero, drawn at REGRET_FLOOR. `smallest` at or below the floor asks
// for that zero; the tiny tolerance absorbs rounding. `reversed` flips only the range: MIN and MAX
// stay in ascending order for the tics.
std::string regretAxis(char axis, double largest, double smallest, bool reversed) {
  const std::string a(1, axis);
  const std::string v(axis == 'x' ? "X" : "Y");
  const bool zero = smallest <= REGRET_FLOOR * (1 + 1e-9);
  if (largest <= REGRET_FLOOR * (1 + 1e-9)) {
    // Every value is zero: the axis holds only 0, without decades nobody reached.
    const std::string low = number(REGRET_FLOOR * 0.3);
    // LAST below FIRST leaves the tic loops empty and also suppresses the axis break in
    // beginPanel, so the tic of zero stands alone. The range from 0.3 to 3 floors is one decade,
    // hence DECADES = 1.
    const std::string high = number(REGRET_FLOOR * 3);
    return "set logscale " + a + "\nset " + a + "range [" +
           (reversed ? high + ":" + low : low + ":" + high) + "]\n" + v + "LOG = 1\n" + v +
           "STEP = 1; " + v + "FIRST = 1; " + v + "LAST = 0; " + v + "LOW = 1\n" + v +
           "MIN = " + low + "; " + v + "MAX = " + high + "\n" + v + "ZERO = 1\n" + v +
           "DECADES = 1\n";
  }
  // Leaves a factor of 3 above the largest value. Without zeros the axis spans at least two
  // decades: for values from 0.5 to 2, well above the floor, the top is 6 and the bottom is the
  // smaller of 0.167 and 0.06.
  const double top = std::max(largest * 3.0, REGRET_FLOOR * 30);
  // Zero drawn at the floor when some value is zero; else from just below the smallest value.
  const double bottom = zero ? REGRET_FLOOR * 0.3 : std::min(smallest / 3.0, top / 100.0);
  const std::string range =
      reversed ? number(top) + ":" + number(bottom) : number(bottom) + ":" + number(top);
  // With zero shown, the tics are counted from the floor, not from the bottom of the range, so
  // none falls below the 0. The first label then comes STEP decades above the floor, and
  // beginPanel draws the break halfway, on the log scale, between the floor and the decade after
  // it.
  return "set logscale " + a + "\nset " + a + "range [" + range + "]\n" +
         decadeTics(axis, zero ? REGRET_FLOOR : bottom, top,
                    zero ? static_cast<int>(std::lround(std::log10(REGRET_FLOOR)))
                         : static_cast<int>(std::floor(std::log10(bottom) + 1e-9)) - 1) +
         v + "ZERO = " + (zero ? "1" : "0") + "\n" + v + "DECADES = log10(1.0*" + number(top) +
         "/" + number(bottom) + ")\n";
}

// The range ends at 1.04 so that a curve at share 1 is not drawn on the edge. Steps of 0.25 need
// five labels at 1.8 lines each; a lower panel gets 0, 0.5 and 1. Clearing YZERO and YLOG undoes
// what an earlier regret axis set.
std::string shareAxis() {
  return "set yrange [0:1.04]\nSHARESTEP = PHT*PH/(1.8*FONT/72.0) >= 5 ? 0.25 : 0.5\n"
         "set ytics 0, SHARESTEP, 1\n"
         "set mytics default\nYFORMAT = '% h'\nYZERO = 0; YLOG = 0\n";
}

// Without a user range, a linear axis starts at 0 and a log axis at `first`. A user range on a log
// axis must start above 0, otherwise LabError is thrown.
std::string evaluationAxis(bool logx, std::int64_t first, std::int64_t last,
                           const PlotChoices& choices) {
  if (!choices.xrange) {
    return logx ? logAxis('x', static_cast<double>(first), static_cast<double>(last))
                : linearXAxis(0, static_cast<double>(last));
  }
  const auto [low, high] = *choices.xrange;
  if (!logx) {
    return linearXAxis(low, high) + "# --xrange\n";
  }
  if (low <= 0) {
    throw LabError(EXIT_INVALID, "--xrange: the evaluations are on a log axis: " + number(low) +
                                     " is no bound of it (give one above 0, or --linearx)");
  }
  // logAxis stretches a range to two decades, so the user's bounds are set again after it:
  // 100:1000 would otherwise end at 10000. XMIN and XMAX follow, since decadeLoop checks the
  // labels against them.
  return logAxis('x', low, high) + "# --xrange\nset xrange [" + number(low) + ":" + number(high) +
         "]\nXMIN = " + number(low) + "; XMAX = " + number(high) + "\n";
}

std::string regretYAxis(double largest, double smallest, const PlotChoices& choices) {
  if (!choices.yrange) {
    return regretAxis('y', largest, smallest);
  }
  const auto [low, high] = *choices.yrange;
  if (low <= 0) {
    throw LabError(EXIT_INVALID, "--yrange: regret is on a log axis: " + number(low) +
                                     " is no bound of it (give one above 0; " +
                                     number(REGRET_FLOOR) + " and below show 0)");
  }
  // Dividing by 3 and multiplying by 3 cancels the margins regretAxis adds: 0.01:10 passes 3.33
  // and 0.03, which come back as 10 and 0.01 when the floor is well below. A bound at or below the
  // floor is passed as the floor, which turns on the tic of zero. The exact range is set last
  // because regretAxis may still widen it.
  return regretAxis('y', high / 3.0, low <= REGRET_FLOOR ? REGRET_FLOOR : low * 3.0) +
         "# --yrange\nset yrange [" + number(low) + ":" + number(high) +
         "]\nYMIN = " + number(low) + "; YMAX = " + number(high) + "\n";
}

// Pads the shares by 0.05, rounds outward to tenths and stays within 0 and 1: 0.42 to 0.78 gives
// 0.3 to 0.9, drawn up to 0.924 so that the top is clear of the edge. Equal shares still get a
// range with some height, as 0.5 and 0.5 give 0.4 to 0.6.
std::string fittedShareAxis(double low, double high) {
  const double bottom = std::max(0.0, std::floor((low - 0.05) * 10.0) / 10.0);
  const double top = std::min(1.0, std::ceil((high + 0.05) * 10.0) / 10.0);
  return "set yrange [" + number(bottom) + ":" + number(top + (top - bottom) * 0.04) +
         "]\nset ytics " + number(bottom) + ", nicestep(" + number((top - bottom) / 4.0) + "), " +
         number(top) + "\nset mytics default\nYFORMAT = '% h'\nYZERO = 0; YLOG = 0\n";
}

// The unit is added just for the axis title; Factor::name itself must stay bare, because designOf
// matches it against the options and looks up parameters by it.
std::string axisName(const Factor& factor) {
  return factor.name == "Pmut" || factor.name == "Pcross" ? factor.name + " (%)" : factor.name;
}

// `low` must be above 0. The axis spans at least two decades: 50 to 2000 becomes 50 to 5000.
// Starting one decade below that of `low` makes FIRST, which adds STEP, the decade of `low` itself
// when STEP is 1.
std::string logAxis(char axis, double low, double high) {
  const std::string a(1, axis);
  high = std::max(high, low * 100.0);
  return "set logscale " + a + "\nset " + a + "range [" + number(low) + ":" + number(high) + "]\n" +
         decadeTics(axis, low, high, static_cast<int>(std::floor(std::log10(low) + 1e-9)) - 1) +
         (axis == 'x' ? "XZERO" : "YZERO") + " = 0\n";
}

// `labelChars` is the width allowed for a tic label, plus one character between labels. A panel
// 1.4 inches wide at 8 points with 6 characters has room for int(1.4/0.498) = 2, so 0 to 1000 asks
// nicestep for about 500. max(1, ...) prevents a division by zero in a very narrow panel.
std::string linearXAxis(double low, double high, int labelChars) {
  return "unset logscale x\nset xrange [" + number(low) + ":" + number(high) +
         "]\nset xtics nicestep(1.0*" + number(high - low) + "/max(1, int(PW*W/(" +
         std::to_string(labelChars + 1) +
         "*0.64*FONT/72.0))))\nset mxtics default\nXFORMAT = '% h'\nXZERO = 0; XLOG = 0\n";
}

}  // namespace sga::lab::analysis
