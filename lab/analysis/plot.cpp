#include "lab/analysis/plot.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "lab/analysis/gnuplot.hpp"
#include "lab/analysis/statistics.hpp"
#include "lab/core/atomic_file.hpp"
#include "lab/core/error.hpp"

namespace sga::lab::analysis {

namespace fs = std::filesystem;

namespace {

/// Colours that stay apart for most kinds of colour vision; dash types vary beyond them.
const char* const COLOURS[] = {"#1b9e77", "#d95f02", "#7570b3", "#e7298a",
                               "#66a61e", "#e6ab02", "#a6761d", "#666666"};
constexpr std::size_t COLOUR_COUNT = std::size(COLOURS);

/// Regret is drawn on a log scale; zero regret sits at this floor, labelled 0.
constexpr double REGRET_FLOOR = 1e-11;

std::string number(double value, const char* format = "%.12g") {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

/// The line style of configuration `index`: colour and dash type.
std::string lineStyle(std::size_t index) {
  return "lc rgb " + gnuplotString(COLOURS[index % COLOUR_COUNT]) + " dt " +
         std::to_string(index / COLOUR_COUNT + 1);
}

/// Quartiles of fbest and of the regret over the runs at one evaluation count.
struct ConvergenceRow {
  std::int64_t evaluations = 0;
  double fbest[3] = {};   ///< lower quartile, median, upper quartile
  double regret[3] = {};  ///< the same for optimum - fbest, at least REGRET_FLOOR
};

/// Largest number of evaluation counts at which a convergence curve is drawn.
constexpr std::size_t CONVERGENCE_POINTS = 2000;

/// The quartiles where they change: at each evaluation count where some run's fbest rose, up
/// to the last count of any run, a run counting with its last value at or before that count.
/// With more such counts than CONVERGENCE_POINTS, at that many evenly spaced counts instead.
std::vector<ConvergenceRow> convergence(const ConfigurationResults& configuration,
                                        Decimal optimum) {
  const std::vector<Run>& runs = configuration.runs;
  std::vector<std::int64_t> counts;
  std::vector<Decimal> levels;  // every fbest any run had, ascending
  std::int64_t last = 0;
  for (const Run& run : runs) {
    for (const Point& point : run.improvements) {
      counts.push_back(point.evaluations);
      levels.push_back(point.fbest);
    }
    last = std::max(last, run.final.evaluations);
  }
  counts.push_back(last);
  std::sort(counts.begin(), counts.end());
  counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
  if (counts.size() > CONVERGENCE_POINTS) {
    const std::int64_t first = counts.front();
    counts.resize(CONVERGENCE_POINTS);
    for (std::size_t k = 0; k < CONVERGENCE_POINTS; ++k) {
      counts[k] = first + static_cast<std::int64_t>(static_cast<double>(last - first) *
                                                    static_cast<double>(k) /
                                                    static_cast<double>(CONVERGENCE_POINTS - 1));
    }
    counts.back() = last;
  }
  std::sort(levels.begin(), levels.end());
  levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
  auto level = [&](Decimal fbest) {
    return static_cast<std::size_t>(std::lower_bound(levels.begin(), levels.end(), fbest) -
                                    levels.begin());
  };

  // How many runs stand at each level, in a Fenwick tree, so that the k-th smallest fbest is
  // found in log time. Every run starts at its first value (also before its first count) and
  // moves up at each of its improvements.
  std::vector<std::int64_t> tree(levels.size() + 1, 0);
  auto add = [&](std::size_t index, std::int64_t delta) {
    for (std::size_t i = index + 1; i < tree.size(); i += i & (~i + 1)) {
      tree[i] += delta;
    }
  };
  std::size_t top = 1;
  while (top * 2 < tree.size()) {
    top *= 2;
  }
  auto kth = [&](std::size_t k) {  // the level of the k-th smallest fbest, from 0
    std::size_t position = 0;
    auto remaining = static_cast<std::int64_t>(k);
    for (std::size_t step = top; step > 0; step /= 2) {
      if (position + step < tree.size() && tree[position + step] <= remaining) {
        position += step;
        remaining -= tree[position];
      }
    }
    return position;  // the tree is 1-based: the level index is position
  };
  struct Move {
    std::int64_t evaluations;
    std::size_t from;
    std::size_t to;
  };
  std::vector<Move> moves;
  for (const Run& run : runs) {
    add(level(run.improvements.front().fbest), 1);
    for (std::size_t i = 1; i < run.improvements.size(); ++i) {
      moves.push_back({run.improvements[i].evaluations, level(run.improvements[i - 1].fbest),
                       level(run.improvements[i].fbest)});
    }
  }
  std::sort(moves.begin(), moves.end(),
            [](const Move& a, const Move& b) { return a.evaluations < b.evaluations; });

  const std::size_t n = runs.size();
  auto fbestAt = [&](std::size_t k) { return toDouble(levels[kth(k)]); };
  // Regret falls as fbest rises: its k-th smallest belongs to the (n-1-k)-th smallest fbest.
  auto regretAt = [&](std::size_t k) {
    return std::max(REGRET_FLOOR, toDouble(optimum - levels[kth(n - 1 - k)]));
  };
  std::vector<ConvergenceRow> rows;
  std::size_t next = 0;
  for (const std::int64_t count : counts) {
    for (; next < moves.size() && moves[next].evaluations <= count; ++next) {
      add(moves[next].from, -1);
      add(moves[next].to, 1);
    }
    ConvergenceRow row;
    row.evaluations = count;
    for (int q = 0; q < 3; ++q) {
      row.fbest[q] = sortedQuantile(n, 0.25 * (q + 1), fbestAt);
      row.regret[q] = sortedQuantile(n, 0.25 * (q + 1), regretAt);
    }
    rows.push_back(row);
  }
  return rows;
}

/// The rows as steps: each value holds until the next count, where the curve rises straight up.
std::string convergenceData(const std::vector<ConvergenceRow>& rows) {
  std::ostringstream data;
  auto write = [&](std::int64_t count, const ConvergenceRow& values) {
    data << count;
    for (const double value : values.fbest)
      data << ' ' << number(value);
    for (const double value : values.regret)
      data << ' ' << number(value);
    data << '\n';
  };
  for (std::size_t k = 0; k < rows.size(); ++k) {
    if (k > 0)
      write(rows[k].evaluations, rows[k - 1]);
    write(rows[k].evaluations, rows[k]);
  }
  return data.str();
}

/// Steps of the empirical distribution of evaluations to the first hit, over all runs (so it
/// ends at the success rate), from 0 to `last`.
std::string ecdfData(const ConfigurationResults& configuration, Decimal target, std::int64_t last) {
  std::vector<std::int64_t> hits;
  for (const Run& run : configuration.runs) {
    if (run.final.fbest >= target) {
      if (const std::optional<std::int64_t> hit = firstHit(run, target)) {
        hits.push_back(*hit);
      }
    }
  }
  std::sort(hits.begin(), hits.end());
  const double runs = static_cast<double>(configuration.runs.size());
  std::ostringstream data;
  data << "0 0\n";
  for (std::size_t i = 0; i < hits.size(); ++i) {
    data << hits[i] << ' ' << number(static_cast<double>(i + 1) / runs) << '\n';
  }
  data << last << ' ' << number(static_cast<double>(hits.size()) / runs) << '\n';
  return data.str();
}

std::string seedsText(const Experiment& experiment) {
  std::size_t fewest = experiment.configurations.front().runs.size();
  std::size_t most = fewest;
  for (const ConfigurationResults& configuration : experiment.configurations) {
    fewest = std::min(fewest, configuration.runs.size());
    most = std::max(most, configuration.runs.size());
  }
  return fewest == most ? std::to_string(most) + (most == 1 ? " seed" : " seeds")
                        : std::to_string(fewest) + " to " + std::to_string(most) + " seeds";
}

/// What every picture of one script shares, worked out once from the experiment.
struct PlotLayout {
  const Experiment* experiment = nullptr;
  const Target* target = nullptr;
  Decimal optimum = 0;
  std::size_t count = 0;            ///< configurations
  std::string extension;            ///< of the picture files
  std::string subtitle;             ///< seeds per configuration and the shared parameters
  std::vector<std::string> labels;  ///< of the configurations, from their differing parameters
  std::vector<std::string> names;   ///< in legends: the labels, prefixed by id with short tics

  std::vector<std::vector<ConvergenceRow>> curves;  ///< per configuration
  std::int64_t last = 0;                            ///< largest final evaluation count
  Decimal lowestFinal = 0;                          ///< lowest final fbest, at most the optimum
  std::vector<std::size_t> successes;               ///< runs that reached the target
  double high = 0.0;                                ///< the optimum
  double low = 0.0;                 ///< bottom of the fitness panel of the convergence picture
  double largestRegret = 0.0;       ///< of the median convergence curves
  double largestFinalRegret = 0.0;  ///< of the final fbest

  bool legendOutside = false;  ///< the legend gets a column of its own on the right
  int width = 0;               ///< of the pictures, in pixels
  double left = 0.0;           ///< plot area, as a share of the width
  double right = 0.0;
  bool shortTics = false;  ///< box plots are named by configuration id
  double bandOpacity = 0.0;
  std::string margins;  ///< the multiplot margins option
};

PlotLayout plotLayout(const Experiment& experiment, Decimal optimum, const Target& target,
                      bool png) {
  PlotLayout layout;
  layout.experiment = &experiment;
  layout.target = &target;
  layout.optimum = optimum;
  layout.labels = configurationLabels(experiment);
  layout.count = experiment.configurations.size();
  layout.extension = png ? ".png" : ".svg";
  const std::string shared = sharedParametersText(experiment);
  layout.subtitle =
      seedsText(experiment) + " per configuration" + (shared.empty() ? "" : "; " + shared);

  layout.lowestFinal = optimum;
  for (const ConfigurationResults& configuration : experiment.configurations) {
    layout.curves.push_back(convergence(configuration, optimum));
    std::size_t hits = 0;
    for (const Run& run : configuration.runs) {
      layout.last = std::max(layout.last, run.final.evaluations);
      layout.lowestFinal = std::min(layout.lowestFinal, run.final.fbest);
      hits += run.final.fbest >= target.value ? 1 : 0;
    }
    layout.successes.push_back(hits);
  }
  // The fitness panel starts at the lowest lower quartile after the first generation: the
  // initial population lies at the ends of the interval, far below everything after it.
  layout.high = toDouble(optimum);
  layout.low = toDouble(layout.lowestFinal);
  for (const ConfigurationResults& configuration : experiment.configurations) {
    std::vector<double> firstGeneration;
    for (const Run& run : configuration.runs) {
      firstGeneration.push_back(
          toDouble(bestAt(run, parameterValue(configuration.parameters, "PopSize"))));
    }
    layout.low = std::min(layout.low, quantile(firstGeneration, 0.25));
  }
  layout.largestRegret = REGRET_FLOOR;
  for (const std::vector<ConvergenceRow>& rows : layout.curves) {
    for (const ConvergenceRow& row : rows) {
      layout.largestRegret = std::max(layout.largestRegret, row.regret[2]);
    }
  }
  layout.largestFinalRegret = std::max(REGRET_FLOOR, toDouble(optimum - layout.lowestFinal));

  // With few configurations the legend sits inside each plot; with more it gets a column of
  // its own on the right. Box plots are named under the boxes, or by configuration id (then
  // also in every legend) when the names would not fit.
  const std::size_t count = layout.count;
  layout.legendOutside = count > 4;
  std::size_t longest = 0;  // a legend entry: id, label and the hit count after it
  for (std::size_t i = 0; i < count; ++i) {
    longest = std::max(longest, std::to_string(experiment.configurations[i].id).size() +
                                    layout.labels[i].size() + 12);
  }
  const int legendWidth = layout.legendOutside ? static_cast<int>(longest) * 10 + 150 : 0;
  layout.width = 1200 + legendWidth;
  layout.left = 0.12;
  layout.right =
      1.0 - (layout.legendOutside ? legendWidth : 36) / static_cast<double>(layout.width);
  std::size_t longestPart = 0;
  for (const std::string& label : layout.labels) {
    for (std::size_t from = 0; from <= label.size();) {
      const std::size_t to = std::min(label.find(", ", from), label.size());
      longestPart = std::max(longestPart, to - from);
      from = to + 2;
    }
  }
  const double boxWidth = (layout.right - layout.left) * layout.width / static_cast<double>(count);
  layout.shortTics =
      static_cast<double>(std::max<std::size_t>(longestPart, 20)) * 8.0 > boxWidth * 0.95;
  layout.names = layout.labels;
  for (std::size_t i = 0; i < count && layout.shortTics; ++i) {
    if (layout.names[i].rfind("config ", 0) != 0) {
      layout.names[i] = std::to_string(experiment.configurations[i].id) + ": " + layout.names[i];
    }
  }
  layout.bandOpacity = std::clamp(0.4 / static_cast<double>(count), 0.05, 0.2);
  layout.margins = "margins " + number(layout.left) + "," + number(layout.right);
  return layout;
}

/// The legend: at `inside` in the plot, or in the column on the right.
std::string key(const PlotLayout& layout, const char* inside) {
  return layout.legendOutside ? "set key at screen " + number(layout.right + 0.01) +
                                    ", screen 0.90 left top Left reverse opaque box\n"
                              : std::string("set key ") + inside + " opaque box\n";
}

/// A log axis for regrets up to `largest`, zero drawn at REGRET_FLOOR and labelled 0.
std::string regretAxis(double largest) {
  return "set logscale y\nset format y '%.0e'\nset ytics add ('0' " + number(REGRET_FLOOR) +
         ")\nset yrange [" + number(REGRET_FLOOR * 0.4) + ":" +
         number(std::max(largest * 3.0, 1e-9)) + "]\n";
}

/// Enough decimals on a fitness axis to tell its tics apart.
std::string fitnessFormat(double range) {
  const int decimals = std::clamp(static_cast<int>(std::ceil(-std::log10(range))) + 1, 3, 10);
  return "set format y '%." + std::to_string(decimals) + "f'\n";
}

/// The dashed line of the optimum, with its value in the legend.
const char* const OPTIMUM_LINE =
    "OPTIMUM with lines lw 1.5 lc rgb 'black' dt 2 title sprintf('optimum %.10f', "
    "OPTIMUM)";

/// The terminal, the common settings and the data blocks of every configuration.
void writePreamble(std::ostream& s, const PlotLayout& layout, bool png) {
  s << "# Made by sga-lab plot; run gnuplot plots.gp in this directory to draw again.\n";
  if (png) {
    s << "set terminal pngcairo size " << layout.width
      << ",850 font 'DejaVu Sans,12' linewidth 1.5\n";
  } else {
    s << "set terminal svg size " << layout.width
      << ",850 dynamic font 'DejaVu Sans,12' linewidth 1.5 "
         "background 'white'\n";
  }
  s << "set termoption noenhanced\n"
    << "set encoding utf8\n"
    << "OPTIMUM = " << formatDecimal(layout.optimum) << "\n"
    << "set grid lc rgb '#dddddd'\n"
    << "set border lc rgb '#444444'\n\n";

  for (std::size_t i = 0; i < layout.count; ++i) {
    const ConfigurationResults& configuration = layout.experiment->configurations[i];
    s << "$convergence" << i << " << EOD\n" << convergenceData(layout.curves[i]) << "EOD\n";
    s << "$final" << i << " << EOD\n";
    for (const Run& run : configuration.runs) {
      s << formatDecimal(run.final.fbest) << ' '
        << number(std::max(REGRET_FLOOR, toDouble(layout.optimum - run.final.fbest))) << '\n';
    }
    s << "EOD\n";
    s << "$hits" << i << " << EOD\n"
      << ecdfData(configuration, layout.target->value, layout.last) << "EOD\n";
  }
}

/// Quartile band (filled, with its edges drawn thin) and median line of configuration i,
/// from columns `column` (lower quartile), +1 (median) and +2 (upper quartile).
void writeBand(std::ostream& s, const PlotLayout& layout, std::size_t i, int column, bool titled) {
  const std::string data = "$convergence" + std::to_string(i);
  const std::string colour = gnuplotString(COLOURS[i % COLOUR_COUNT]);
  const std::string c = std::to_string(column);
  s << "  " << data << " using 1:" << c << ":" << column + 2 << " with filledcurves fc rgb "
    << colour << " fs transparent solid " << number(layout.bandOpacity) << " noborder notitle, \\\n"
    << "  " << data << " using 1:" << c << " with lines lw 0.5 " << lineStyle(i) << " notitle, \\\n"
    << "  " << data << " using 1:" << column + 2 << " with lines lw 0.5 " << lineStyle(i)
    << " notitle, \\\n"
    << "  " << data << " using 1:" << column + 1 << " with lines lw 2.5 " << lineStyle(i)
    << (titled ? " title " + gnuplotString(layout.names[i]) : std::string(" notitle"));
}

/// Convergence: fitness on top, regret on a log scale below.
void drawConvergence(std::ostream& s, const PlotLayout& layout) {
  const std::size_t count = layout.count;
  const double margin = (layout.high - layout.low) * 0.04 + 1e-9;
  s << "\nset output " << gnuplotString("convergence" + layout.extension) << "\n"
    << "set multiplot layout 2,1 " << layout.margins << ",0.08,0.90 spacing 0,0.09 title "
    << gnuplotString(
           "Convergence: median best fitness over the seeds (thick), interquartile band "
           "(thin edges)\n" +
           layout.subtitle)
    << "\n"
    << key(layout, "bottom right") << "set xlabel 'evaluations'\n"
    << "set ylabel 'best fitness (fbest)'\n"
    << "set xrange [0:" << layout.last << "]\n"
    << "set yrange [" << number(layout.low - margin, "%.15g") << ":"
    << number(layout.high + margin, "%.15g") << "]\n"
    << fitnessFormat(layout.high - layout.low + 2 * margin) << "plot \\\n";
  for (std::size_t i = 0; i < count; ++i) {
    writeBand(s, layout, i, 2, true);
    s << ", \\\n";
  }
  s << "  " << OPTIMUM_LINE << "\n"
    << "set ylabel 'regret (optimum - fbest), log scale'\n"
    << regretAxis(layout.largestRegret) << "unset key\n"
    << "plot \\\n";
  for (std::size_t i = 0; i < count; ++i) {
    writeBand(s, layout, i, 5, true);
    s << (i + 1 < count ? ", \\\n" : "\n");
  }
  s << "unset multiplot\nunset logscale y\nset ytics autofreq\n";
}

/// Final best fitness as box plots with every run as a dot, and the regret below.
void drawFinalFbest(std::ostream& s, const PlotLayout& layout) {
  const Experiment& experiment = *layout.experiment;
  const std::size_t count = layout.count;
  const double lowestFinal = toDouble(layout.lowestFinal);
  const double finalMargin = (layout.high - lowestFinal) * 0.06 + 1e-9;
  s << "\nset output " << gnuplotString("final-fbest" + layout.extension) << "\n"
    << "set multiplot layout 2,1 " << layout.margins << ",0.17,0.90 spacing 0,0.04 title "
    << gnuplotString(
           "Final best fitness per configuration: box = quartiles, whiskers to 1.5 IQR, "
           "dots = runs\n" +
           layout.subtitle)
    << "\n"
    << "set xlabel ''\n"
    << "set ylabel 'final best fitness (fbest)'\n"
    << fitnessFormat(layout.high - lowestFinal + 2 * finalMargin) << "set xrange [0.4:" << count
    << ".6]\n"
    << "set yrange [" << number(lowestFinal - finalMargin, "%.15g") << ":"
    << number(layout.high + finalMargin, "%.15g") << "]\n"
    << "set style fill solid 0.30 border -1\n"
    << "set style boxplot nooutliers\n"
    << "set boxwidth 0.45\n"
    << "set jitter spread 0.6\n"
    << key(layout, "bottom left");
  // Tics without labels on top, and below one parameter per line and the hit count.
  const std::vector<std::string>& labels = layout.labels;
  std::string bare;
  std::string named;
  for (std::size_t i = 0; i < count; ++i) {
    std::string tic =
        layout.shortTics ? std::to_string(experiment.configurations[i].id) : std::string();
    for (std::size_t c = 0; c < labels[i].size() && !layout.shortTics; ++c) {
      const bool separator =
          labels[i][c] == ',' && c + 1 < labels[i].size() && labels[i][c + 1] == ' ';
      tic += separator ? '\n' : labels[i][c];
      c += separator ? 1 : 0;
    }
    tic += "\n(" + std::to_string(layout.successes[i]) + "/" +
           std::to_string(experiment.configurations[i].runs.size()) +
           (layout.shortTics ? " hit)" : " hit the target)");
    bare += (i == 0 ? "'' " : ", '' ") + std::to_string(i + 1);
    named += (i == 0 ? "" : ", ") + gnuplotString(tic) + " " + std::to_string(i + 1);
  }
  s << "set xtics (" << bare << ")\n";
  auto boxes = [&](int column, bool titled) {
    for (std::size_t i = 0; i < count; ++i) {
      const std::string data = "$final" + std::to_string(i);
      const std::string colour = gnuplotString(COLOURS[i % COLOUR_COUNT]);
      s << "  " << data << " using (" << i + 1 << "):" << column << " with boxplot lc rgb "
        << colour << (titled ? " title " + gnuplotString(layout.names[i]) : std::string(" notitle"))
        << ", \\\n"
        << "  " << data << " using (" << i + 1 << "):" << column
        << " with points pt 7 ps 0.45 lc rgb '#60000000' notitle"
        << (titled || i + 1 < count ? ", \\\n" : "\n");
    }
  };
  s << "plot \\\n";
  boxes(1, true);
  s << "  " << OPTIMUM_LINE << "\n"
    << "set xtics (" << named << ")\n"
    << "unset key\n"
    << "set ylabel 'final regret (optimum - fbest), log scale'\n"
    << regretAxis(layout.largestFinalRegret) << "plot \\\n";
  boxes(2, false);
  s << "unset multiplot\nunset logscale y\nset ytics autofreq\nset xtics autofreq\n"
    << "unset jitter\n";
}

/// Empirical distribution of the evaluations to the first hit.
void drawHitsEcdf(std::ostream& s, const PlotLayout& layout) {
  const Target& target = *layout.target;
  s << "\nset output " << gnuplotString("hits-ecdf" + layout.extension) << "\n"
    << "set title "
    << gnuplotString("Runs that reached fbest >= " + formatDecimal(target.value) + " (" +
                     target.rule + "), by evaluations spent\n" + layout.subtitle)
    << "\n"
    << "set xlabel 'evaluations'\n"
    << "set ylabel 'share of runs that reached the target'\n"
    << "set format y '%.1f'\n"
    << "set xrange [0:" << layout.last << "]\n"
    << "set yrange [0:1.05]\n"
    << key(layout, "top left")
    << (layout.legendOutside ? "set lmargin at screen " + number(layout.left) +
                                   "\nset rmargin at screen " + number(layout.right) + "\n"
                             : std::string())
    << "plot \\\n";
  for (std::size_t i = 0; i < layout.count; ++i) {
    s << "  $hits" << i << " using 1:2 with steps lw 2.5 " << lineStyle(i) << " title "
      << gnuplotString(layout.names[i] + " (" + std::to_string(layout.successes[i]) + "/" +
                       std::to_string(layout.experiment->configurations[i].runs.size()) + ")")
      << (i + 1 < layout.count ? ", \\\n" : "\n");
  }
  s << "unset output\n";
}

}  // namespace

std::string plotScript(const Experiment& experiment, Decimal optimum, const Target& target,
                       bool png) {
  const PlotLayout layout = plotLayout(experiment, optimum, target, png);
  std::ostringstream s;
  writePreamble(s, layout, png);
  drawConvergence(s, layout);
  drawFinalFbest(s, layout);
  drawHitsEcdf(s, layout);
  return s.str();
}

fs::path findProgram(const std::string& program) {
  if (program.find('/') != std::string::npos) {
    return access(program.c_str(), X_OK) == 0 ? fs::path(program) : fs::path();
  }
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    const fs::path candidate = fs::path(folder.empty() ? "." : folder) / program;
    std::error_code error;
    if (fs::is_regular_file(candidate, error) && access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return {};
}

int runGnuplot(const fs::path& gnuplot, const fs::path& script, const fs::path& directory,
               const fs::path& errors) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    return 127;
  }
  if (pid == 0) {
    if (!errors.empty()) {
      const int descriptor = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (descriptor < 0 || dup2(descriptor, STDERR_FILENO) < 0) {
        _exit(127);
      }
    }
    if (chdir(directory.c_str()) != 0) {
      _exit(127);
    }
    execl(gnuplot.c_str(), gnuplot.c_str(), script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) != pid) {
    if (errno != EINTR) {
      return 127;
    }
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

/// Names of plot's scratch directories start so, followed by six characters of mkdtemp.
constexpr std::string_view SCRATCH_PREFIX = ".plot-";

/// A scratch directory, removed with what it holds when the object goes.
class ScratchDirectory {
 public:
  explicit ScratchDirectory(const fs::path& parent) {
    std::string pattern = (parent / (std::string(SCRATCH_PREFIX) + "XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
      throw LabError(EXIT_FAILED, systemFailure("create a directory in", parent, errno));
    }
    path_ = pattern;
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

/// The whole content of a file; empty when it cannot be read.
std::string readWhole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

/// ": " and the last line gnuplot wrote to standard error (its message), or nothing.
std::string gnuplotMessage(const fs::path& errors) {
  std::istringstream in(readWhole(errors));
  std::string message;
  for (std::string line; std::getline(in, line);) {
    if (line.find_first_not_of(" \t\r") != std::string::npos) {
      message = line;
    }
  }
  return message.empty() ? std::string() : ": " + message;
}

}  // namespace

void drawPictures(const fs::path& gnuplot, const fs::path& script, const fs::path& directory,
                  const std::vector<std::string>& pictures) {
  // Scratch directories of an earlier plot that was killed on the way.
  std::error_code ignored;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory, ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.size() == SCRATCH_PREFIX.size() + 6 && name.rfind(SCRATCH_PREFIX, 0) == 0 &&
        entry.is_directory(ignored)) {
      fs::remove_all(entry.path(), ignored);
    }
  }
  const ScratchDirectory scratch(directory);
  const fs::path errors = scratch.path() / "gnuplot-errors";
  const int status = runGnuplot(gnuplot, script, scratch.path(), errors);
  if (status != 0) {
    throw LabError(EXIT_FAILED, gnuplot.string() + " failed on " + script.string() + " (status " +
                                    std::to_string(status) + ")" + gnuplotMessage(errors));
  }
  // gnuplot exits 0 also when it could not write a picture: look at each.
  for (const std::string& picture : pictures) {
    if (!pictureComplete(scratch.path() / picture)) {
      throw LabError(EXIT_FAILED, "gnuplot could not write " + (directory / picture).string() +
                                      " whole (is the disk full?)" + gnuplotMessage(errors));
    }
  }
  for (const std::string& picture : pictures) {
    const fs::path drawn = scratch.path() / picture;
    const int descriptor = open(drawn.c_str(), O_RDONLY | O_CLOEXEC);
    const bool synced = descriptor >= 0 && fsync(descriptor) == 0;
    const int error = errno;
    if (descriptor >= 0) {
      close(descriptor);
    }
    if (!synced || std::rename(drawn.c_str(), (directory / picture).c_str()) != 0) {
      throw LabError(EXIT_FAILED,
                     systemFailure("write", directory / picture, synced ? errno : error));
    }
  }
  syncDirectory(directory);
  const std::string warnings = readWhole(errors);
  if (!warnings.empty()) {
    std::cerr << warnings;  // gnuplot's own warnings, as it gave them
  }
}

}  // namespace sga::lab::analysis
