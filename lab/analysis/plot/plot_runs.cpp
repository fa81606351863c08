#include "lab/analysis/plot/plot_runs.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>

#include "lab/analysis/plot/gnuplot.hpp"
#include "lab/analysis/plot/plot_frame.hpp"
#include "lab/analysis/plot/plot_studies.hpp"
#include "lab/analysis/stats/anytime_measures.hpp"
#include "lab/analysis/stats/statistics.hpp"
#include "lab/core/atomic_file.hpp"
#include "lab/core/error.hpp"

namespace sga::lab::analysis {

namespace fs = std::filesystem;

namespace {

/// Largest number of runs drawn as dots beside one box; more are sampled evenly by rank.
constexpr std::size_t DOT_LIMIT = 200;
/// Largest number of curves in one panel that still get their quartile band.
constexpr std::size_t BAND_LIMIT = 4;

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

/// Steps of the empirical distribution of evaluations to the first hit, over all runs (so it
/// ends at the success rate), from `first` to `last`.
std::vector<std::int64_t> firstHits(const ConfigurationResults& configuration, Decimal target,
                                    std::int64_t first) {
  std::vector<std::int64_t> hits;
  for (const Run& run : configuration.runs) {
    if (const std::optional<std::int64_t> hit = firstHit(run, target)) {
      hits.push_back(std::max(*hit, first));
    }
  }
  std::sort(hits.begin(), hits.end());
  return hits;
}

/// The line style of curve i: its colour and dash by the design.
std::string lineStyle(const PlotLayout& layout, std::size_t i) {
  return "lc rgb " + levelColour(layout.colourOf(i), layout.colours()) + " " +
         levelDash(i < layout.count ? layout.design.dashOf[i] : 0);
}

/// The markers of curve i, as a gnuplot plot element reading `data` ("$marks3").
std::string markStyle(const PlotLayout& layout, std::size_t i) {
  return "with points " + levelMarker(layout.colourOf(i)) + " ps MARK lc rgb " +
         levelColour(layout.colourOf(i), layout.colours()) + " notitle";
}

Frame facetFrame(const PlotLayout& layout, const std::string& name, std::vector<KeyEntry> key) {
  Frame frame;
  frame.name = name;
  frame.panels = layout.design.facetTitles.size();
  frame.columns = FACET_COLUMNS;
  frame.key = std::move(key);
  for (const std::string& title : layout.design.facetTitles) {
    frame.titleChars = std::max(frame.titleChars, title.size());
  }
  return frame;
}

/// The frame of a picture of curves: small multiples over the facets, or one panel when the
/// curves pool the configurations of each colour level.
Frame curveFrame(const PlotLayout& layout, const std::string& name, std::vector<KeyEntry> key) {
  Frame frame = facetFrame(layout, name, std::move(key));
  if (layout.pooled()) {
    frame.panels = 1;
    frame.titleChars = 0;
  }
  return frame;
}

/// The legend of a picture of curves: the design's, or the colour levels and what was pooled.
std::vector<KeyEntry> curveKey(const PlotLayout& layout) {
  if (!layout.pooled()) {
    return designKey(layout.design);
  }
  Design colours = layout.design;
  colours.dash = nullptr;
  std::vector<KeyEntry> key = designKey(colours);
  for (const KeyEntry& entry : poolingKey(layout.design)) {
    key.push_back(entry);
  }
  return key;
}

/// The x axis of evaluations; call after beginFrame (its tics fit the panels).
std::string evaluationAxis(const PlotLayout& layout) {
  return evaluationAxis(layout.logx, layout.axisFirst, layout.last, *layout.choices);
}

/// The rows of a convergence curve that can be drawn on the x axis chosen, as steps: each
/// value holds until the next count, where the curve rises straight up.
std::string convergenceData(const PlotLayout& layout, std::size_t i) {
  std::ostringstream data;
  auto write = [&](std::int64_t count, const ConvergenceRow& values) {
    data << count;
    for (const double value : values.fbest) {
      data << ' ' << number(value);
    }
    for (const double value : values.regret) {
      data << ' ' << number(value);
    }
    data << '\n';
  };
  const std::vector<ConvergenceRow>& rows = layout.curves[i];
  for (std::size_t k = 0; k < rows.size(); ++k) {
    if (layout.logx && rows[k].evaluations < layout.first) {
      continue;
    }
    if (k > 0) {
      if (layout.logx && rows[k - 1].evaluations < layout.first) {
        write(layout.first, rows[k - 1]);  // the value before the axis begins
      }
      write(rows[k].evaluations, rows[k - 1]);
    }
    write(rows[k].evaluations, rows[k]);
  }
  return data.str();
}

/// The configurations of facet `facet`, ordered by dash level then colour level.
std::vector<std::size_t> facetMembers(const PlotLayout& layout, std::size_t facet) {
  std::vector<std::size_t> members;
  for (std::size_t i = 0; i < layout.count; ++i) {
    if (layout.design.facetOf[i] == facet) {
      members.push_back(i);
    }
  }
  std::stable_sort(members.begin(), members.end(), [&](std::size_t a, std::size_t b) {
    const Design& d = layout.design;
    return std::pair(d.dashOf[a], d.colourOf[a]) < std::pair(d.dashOf[b], d.colourOf[b]);
  });
  return members;
}

/// The curves of panel `facet`: its configurations', or the pooled ones.
std::vector<std::size_t> curveMembers(const PlotLayout& layout, std::size_t facet) {
  if (!layout.pooled()) {
    return facetMembers(layout, facet);
  }
  std::vector<std::size_t> members;
  for (std::size_t k = 0; k < layout.pools.size(); ++k) {
    members.push_back(layout.count + k);
  }
  return members;
}

/// Narrowest slot of one box, in inches, before a panel's groups get panels of their own.
constexpr double BOX_SLOT = 0.08;

}  // namespace

PlotLayout plotLayout(const Experiment& experiment, Decimal optimum, const Target& target,
                      const PlotChoices& choices) {
  PlotLayout layout;
  layout.experiment = &experiment;
  layout.target = &target;
  layout.choices = &choices;
  layout.optimum = optimum;
  layout.count = experiment.configurations.size();
  layout.design = designOf(experiment, choices);
  layout.labels = configurationLabels(experiment);
  layout.first = 0;
  layout.largestRegret = REGRET_FLOOR;
  layout.largestFinalRegret = REGRET_FLOOR;
  layout.smallestFinalRegret = std::numeric_limits<double>::infinity();
  layout.high = toDouble(optimum);
  layout.low = layout.high;
  for (const ConfigurationResults& configuration : experiment.configurations) {
    layout.curves.push_back(convergence(configuration, optimum));
    layout.mostRuns = std::max(layout.mostRuns, configuration.runs.size());
    for (const Run& run : configuration.runs) {
      layout.last = std::max(layout.last, run.final.evaluations);
      layout.largestFinalRegret =
          std::max(layout.largestFinalRegret, toDouble(optimum - run.final.fbest));
      layout.smallestFinalRegret = std::min(
          layout.smallestFinalRegret, std::max(REGRET_FLOOR, toDouble(optimum - run.final.fbest)));
      for (const Point& point : run.improvements) {
        if (point.evaluations > 0 && (layout.first == 0 || point.evaluations < layout.first)) {
          layout.first = point.evaluations;
        }
      }
    }
  }
  layout.first = std::max<std::int64_t>(layout.first, 1);
  layout.last = std::max(layout.last, layout.first + 1);
  for (const std::vector<ConvergenceRow>& rows : layout.curves) {
    for (const ConvergenceRow& row : rows) {
      layout.largestRegret = std::max(layout.largestRegret, row.regret[2]);
    }
    // The fbest axis starts at the lowest lower quartile after the first report point: the
    // initial population lies far below everything after it.
    layout.low = std::min(layout.low, rows[std::min<std::size_t>(1, rows.size() - 1)].fbest[0]);
  }
  if (layout.count > POOL_LIMIT) {
    layout.pools.resize(layout.colours());
    for (std::size_t i = 0; i < layout.count; ++i) {
      ConfigurationResults& pool = layout.pools[layout.design.colourOf[i]];
      pool.parameters = experiment.configurations[i].parameters;
      pool.runs.insert(pool.runs.end(), experiment.configurations[i].runs.begin(),
                       experiment.configurations[i].runs.end());
    }
    for (const ConfigurationResults& pool : layout.pools) {
      layout.curves.push_back(convergence(pool, optimum));
    }
  }
  layout.logx = choices.logx.value_or(
      static_cast<double>(layout.last) / static_cast<double>(layout.first) > 100.0);
  std::int64_t smallestPopulation = layout.last;
  for (const ConfigurationResults& configuration : experiment.configurations) {
    smallestPopulation =
        std::min(smallestPopulation, parameterValue(configuration.parameters, "PopSize"));
  }
  layout.axisFirst = layout.logx
                         ? std::clamp<std::int64_t>(smallestPopulation / 10, layout.first,
                                                    std::max(layout.first, layout.last / 100))
                         : layout.first;
  layout.facetSizes.assign(layout.design.facetTitles.size(), 0);
  for (const std::size_t facet : layout.design.facetOf) {
    ++layout.facetSizes[facet];
  }
  return layout;
}

void writeData(std::ostream& s, const PlotLayout& layout) {
  for (std::size_t i = 0; i < layout.count; ++i) {
    const ConfigurationResults& configuration = layout.experiment->configurations[i];
    s << "# configuration " << i + 1 << ": " << layout.labels[i] << " ("
      << configuration.runs.size() << " runs)\n";
    s << "$convergence" << i << " << EOD\n" << convergenceData(layout, i) << "EOD\n";
    // The box: quartiles (type 7, as summary), whiskers to the furthest runs within 1.5 IQR
    // of the box, and the median.
    std::vector<double> regrets;
    for (const Run& run : configuration.runs) {
      regrets.push_back(std::max(REGRET_FLOOR, toDouble(layout.optimum - run.final.fbest)));
    }
    std::sort(regrets.begin(), regrets.end());
    const double q1 = quantile(regrets, 0.25);
    const double q3 = quantile(regrets, 0.75);
    double low = q3;
    double high = q1;
    for (const double regret : regrets) {
      if (regret >= q1 - 1.5 * (q3 - q1) && regret <= q3 + 1.5 * (q3 - q1)) {
        low = std::min(low, regret);
        high = std::max(high, regret);
      }
    }
    s << "$final" << i << " << EOD\n# lower quartile, lower whisker, upper whisker, upper "
      << "quartile, median\n"
      << number(q1) << ' ' << number(std::min(low, q1)) << ' ' << number(std::max(high, q3)) << ' '
      << number(q3) << ' ' << number(quantile(regrets, 0.5)) << "\nEOD\n";
    // The dots beside the box: every run, or DOT_LIMIT of them evenly by rank; spread over
    // the middle of the box by a low-discrepancy sequence, never beyond it.
    std::sort(regrets.begin(), regrets.end());
    const std::size_t dots = std::min(regrets.size(), DOT_LIMIT);
    s << "$dots" << i << " << EOD\n";
    for (std::size_t k = 0; k < dots; ++k) {
      const std::size_t rank =
          dots == regrets.size()
              ? k
              : static_cast<std::size_t>(
                    std::llround(static_cast<double>(k) * static_cast<double>(regrets.size() - 1) /
                                 static_cast<double>(dots - 1)));
      const double spread = std::fmod(0.5 + static_cast<double>(k) * 0.6180339887498949, 1.0);
      s << number(spread - 0.5) << ' ' << number(regrets[rank]) << '\n';
    }
    s << "EOD\n";
  }
  // Every curve's hits and a few markers on each curve, the pooled ones' too.
  const std::int64_t from = layout.logx ? layout.first : 0;
  const double low = static_cast<double>(layout.logx ? layout.axisFirst : 1);
  const double high = static_cast<double>(layout.last);
  for (std::size_t i = 0; i < layout.curves.size(); ++i) {
    if (i >= layout.count) {
      s << "# pooled " << i - layout.count + 1 << ": "
        << (layout.design.colour != nullptr ? layout.design.colour->levelText(i - layout.count)
                                            : std::string("all"))
        << " (" << layout.runsOf(i).runs.size() << " runs)\n$convergence" << i << " << EOD\n"
        << convergenceData(layout, i) << "EOD\n";
    }
    const std::vector<std::int64_t> hits = firstHits(layout.runsOf(i), layout.target->value, from);
    s << "$hits" << i << " << EOD\n"
      << ecdfSteps(hits, layout.runsOf(i).runs.size(), from, layout.last) << "EOD\n";
    std::vector<std::pair<double, double>> regret;
    std::vector<std::pair<double, double>> fbest;
    for (const ConvergenceRow& row : layout.curves[i]) {
      regret.emplace_back(static_cast<double>(row.evaluations), row.regret[1]);
      fbest.emplace_back(static_cast<double>(row.evaluations), row.fbest[1]);
    }
    const std::size_t level = layout.colourOf(i);
    s << "$hitmarks" << i << " << EOD\n"
      << stepMarks(shareSteps(hits, layout.runsOf(i).runs.size()), low, high, layout.logx, level,
                   layout.colours())
      << "EOD\n$marks" << i << " << EOD\n"
      << stepMarks(regret, low, high, layout.logx, level, layout.colours()) << "EOD\n$fmarks" << i
      << " << EOD\n"
      << stepMarks(fbest, low, high, layout.logx, level, layout.colours()) << "EOD\n";
  }
}

void drawConvergence(std::ostream& s, const PlotLayout& layout, bool fbest) {
  std::vector<KeyEntry> key = curveKey(layout);
  const bool bands = layout.pooled()
                         ? layout.pools.size() <= BAND_LIMIT
                         : std::all_of(layout.facetSizes.begin(), layout.facetSizes.end(),
                                       [](std::size_t size) { return size <= BAND_LIMIT; });
  if (bands) {
    key.push_back({"quartiles", "'#888888'", "", Sample::Box, 2, ""});
  }
  if (fbest) {
    key.push_back(
        {"optimum " + formatDecimal(layout.optimum), "'#000000'", "dt (4,3)", Sample::Line, 2, ""});
  }
  Frame frame = curveFrame(layout, fbest ? "convergence-fbest" : "convergence", key);
  frame.yticChars = fbest ? 13 : 5;
  beginFrame(s, frame, *layout.choices);
  s << evaluationAxis(layout);
  if (fbest) {
    const double margin = (layout.high - layout.low) * 0.04 + 1e-9;
    const int decimals = std::clamp(
        static_cast<int>(std::ceil(-std::log10(layout.high - layout.low + 2 * margin))) + 1, 3, 10);
    s << "set yrange [" << number(layout.low - margin, "%.15g") << ":"
      << number(layout.high + margin, "%.15g") << "]\nYFORMAT = '%." << decimals << "f'\n";
  } else {
    // From below the lowest line drawn: the lower quartiles with bands, else the medians.
    double smallest = std::numeric_limits<double>::infinity();
    for (std::size_t facet = 0; facet < frame.panels; ++facet) {
      for (const std::size_t i : curveMembers(layout, facet)) {
        for (const ConvergenceRow& row : layout.curves[i]) {
          smallest = std::min(smallest, row.regret[bands ? 0 : 1]);
        }
      }
    }
    s << regretYAxis(layout.largestRegret, smallest, *layout.choices);
  }
  const int column = fbest ? 2 : 5;
  for (std::size_t facet = 0; facet < frame.panels; ++facet) {
    const std::vector<std::size_t> members = curveMembers(layout, facet);
    beginPanel(s, frame, facet, layout.pooled() ? "" : layout.design.facetTitles[facet],
               "evaluations", fbest ? "median fbest" : "median regret");
    // Medians that coincide would hide each other: on the regret axis each curve is moved by
    // a fraction of a line width, DODGE points apart in all (at most 3 points over the panel,
    // a few per cent of a decade).
    const double dodge = fbest ? 0.0 : std::min(0.8, 3.0 / static_cast<double>(members.size()));
    s << "DODGE = 10**(" << number(dodge) << "/72.0/(PHT*PH)*YDECADES)\nplot \\\n";
    for (std::size_t m = 0; m < members.size(); ++m) {
      const std::size_t i = members[m];
      const std::string data = "$convergence" + std::to_string(i);
      const std::string median =
          fbest
              ? std::to_string(column + 1)
              : "($" + std::to_string(column + 1) + "*DODGE**" +
                    number(static_cast<double>(m) - static_cast<double>(members.size() - 1) / 2.0) +
                    ")";
      if (bands) {
        s << "  " << data << " using 1:" << column << ":" << column + 2
          << " with filledcurves fs transparent solid 0.15 noborder " << lineStyle(layout, i)
          << " notitle, \\\n";
      }
      s << "  " << data << " using 1:" << median << " with lines lw 1.5 " << lineStyle(layout, i)
        << " notitle, \\\n  $" << (fbest ? "f" : "") << "marks" << i << " using 1:"
        << (fbest ? std::string("2")
                  : "($2*DODGE**" +
                        number(static_cast<double>(m) -
                               static_cast<double>(members.size() - 1) / 2.0) +
                        ")")
        << " " << markStyle(layout, i) << (m + 1 < members.size() || fbest ? ", \\\n" : "\n");
    }
    if (fbest) {
      s << "  " << formatDecimal(layout.optimum)
        << " with lines lw 1 lc rgb 'black' dt (4,3) notitle\n";
    }
  }
  endFrame(s, frame);
}

void drawFinalRegret(std::ostream& s, const PlotLayout& layout) {
  const Design& design = layout.design;
  std::vector<KeyEntry> key;
  if (design.colour != nullptr) {
    const std::size_t colours = design.colour->levels.size();
    for (std::size_t k = 0; k < colours; ++k) {
      key.push_back({design.colour->levelText(k), levelColour(k, colours), "", Sample::Box, 0, ""});
    }
  }
  key.push_back({layout.mostRuns > DOT_LIMIT
                     ? "dots: " + std::to_string(DOT_LIMIT) + " of " +
                           std::to_string(layout.mostRuns) + " runs, even by rank"
                     : std::string("dots: runs"),
                 "'#333333'", "", Sample::Dot, 2, ""});
  Frame frame = facetFrame(layout, "final-regret", key);
  frame.yticChars = 5;
  frame.sharedX = false;
  std::vector<std::vector<std::size_t>> members;
  std::vector<std::string> titles;
  auto slotsOf = [&](const std::vector<std::size_t>& group) {
    std::size_t groups = 0;
    for (std::size_t m = 1; m < group.size(); ++m) {
      groups += design.dashOf[group[m]] != design.dashOf[group[m - 1]];
    }
    return group.size() + groups;
  };
  std::size_t slots = 0;
  for (std::size_t facet = 0; facet < frame.panels; ++facet) {
    members.push_back(facetMembers(layout, facet));
    titles.push_back(design.facetTitles[facet]);
    slots = std::max(slots, slotsOf(members.back()));
  }
  // The width left for one panel's boxes at the chosen size with one column (margins as in
  // beginFrame).
  const double font = std::clamp(6.5 + layout.choices->width * 0.45, 7.0, 10.0) / 72.0;
  const double room = layout.choices->width - (5 * 0.7 + 3.4 + 3.5 * 0.64) * font;
  const bool split = design.dash != nullptr && room / static_cast<double>(slots) < BOX_SLOT;
  if (split) {
    std::vector<std::vector<std::size_t>> parts;
    std::vector<std::string> partTitles;
    for (std::size_t p = 0; p < members.size(); ++p) {
      for (std::size_t m = 0; m < members[p].size(); ++m) {
        const std::size_t i = members[p][m];
        if (m == 0 || design.dashOf[i] != design.dashOf[members[p][m - 1]]) {
          parts.emplace_back();
          const std::string level = design.dash->levelText(design.dashOf[i]);
          partTitles.push_back(titles[p].empty() ? level : shortLabel(titles[p] + ", " + level));
        }
        parts.back().push_back(i);
      }
    }
    members = std::move(parts);
    titles = std::move(partTitles);
    for (const std::string& title : titles) {
      frame.titleChars = std::max(frame.titleChars, title.size());
    }
    frame.panels = members.size();
    slots = 0;
    for (const std::vector<std::size_t>& group : members) {
      slots = std::max(slots, group.size());
    }
    // Every panel holds the same colour levels in the same order: they share the x axis.
    frame.sharedX = std::all_of(members.begin(), members.end(), [&](const auto& group) {
      return group.size() == members.front().size() &&
             std::equal(group.begin(), group.end(), members.front().begin(),
                        [&](std::size_t a, std::size_t b) {
                          return design.colourOf[a] == design.colourOf[b];
                        });
    });
    frame.heightPerRow = 0.32;
  }
  // As many columns as leave each box BOX_SLOT (a panel's margins and gap take 0.4 in).
  frame.columns = "max(1, min(PANELS, int((W - 0.35)/(" +
                  std::to_string(std::max<std::size_t>(slots, 1)) + "*" + number(BOX_SLOT) +
                  " + 0.4))))";
  // Tic labels: each box's colour level, or with a dash factor in the panel each group's dash
  // level; long ones rotated when wider than their spacing, and every STEP-th only when still
  // denser (the legend names the colours in order).
  auto ticText = [&](std::size_t i) {
    auto value = [](const Factor& factor, std::size_t level) {
      const std::string text = factor.levelText(level);
      return factor.name == "config" ? text.substr(7) : text.substr(text.find('=') + 1);
    };
    if (design.dash != nullptr && !split) {
      return value(*design.dash, design.dashOf[i]);
    }
    if (design.colour != nullptr) {
      return value(*design.colour, design.colourOf[i]);
    }
    return layout.labels[i];
  };
  std::size_t longest = 1;
  for (std::size_t i = 0; i < layout.count; ++i) {
    longest = std::max(longest, ticText(i).size());
  }
  const std::size_t ticsPerGroup =
      design.dash != nullptr && !split
          ? std::max<std::size_t>(1, slots / std::max<std::size_t>(1, design.dash->levels.size()))
          : 1;
  frame.ticSetup = "SLOTS = " + std::to_string(std::max<std::size_t>(slots, 1)) +
                   "\nTICCHARS = " + std::to_string(longest) + "\nTICSPACE = PW*W/SLOTS*" +
                   std::to_string(ticsPerGroup) +
                   "  # inches between tics\n"
                   "TICWIDE = TICCHARS*0.6*FONT/72.0 > 0.9*TICSPACE\n"
                   "ROTATE = TICWIDE && TICCHARS > 3\n"
                   "STEP = ROTATE ? max(1, int(ceil(1.3*FONT/72.0/TICSPACE))) : TICWIDE ? "
                   "int(ceil((TICCHARS + 1)*0.6*FONT/72.0/TICSPACE)) : 1\n";
  frame.xticLines = "ROTATE ? TICCHARS*CXV/CY + 0.8 : 1";
  beginFrame(s, frame, *layout.choices);
  s << regretYAxis(layout.largestFinalRegret, layout.smallestFinalRegret, *layout.choices)
    << "set style fill solid 0.5 border\n"
    << "set boxwidth 0.6\nset grid noxtics\n"
    << "if (ROTATE) { set xtics rotate by 90 right } else { set xtics norotate center }\n";
  for (std::size_t panel = 0; panel < frame.panels; ++panel) {
    const std::vector<std::size_t>& group = members[panel];
    std::vector<double> position(group.size());
    double x = 0.0;
    for (std::size_t m = 0; m < group.size(); ++m) {
      x += m > 0 && design.dashOf[group[m]] != design.dashOf[group[m - 1]] ? 2.0 : 1.0;
      position[m] = x;
    }
    std::string xlabel;
    if (design.dash != nullptr && !split) {
      xlabel = axisName(*design.dash);
    } else if (design.colour != nullptr) {
      xlabel = axisName(*design.colour);
    }
    beginPanel(s, frame, panel, titles[panel], xlabel, "final regret");
    s << "set xrange [0.4:" << number(std::max(x, static_cast<double>(slots)) + 0.6) << "]\n";
    // Tics: one per box, or one per dash group at its middle.
    std::vector<std::pair<std::string, double>> tics;
    for (std::size_t m = 0; m < group.size(); ++m) {
      if (design.dash == nullptr || split) {
        tics.emplace_back(ticText(group[m]), position[m]);
      } else if (m == 0 || design.dashOf[group[m]] != design.dashOf[group[m - 1]]) {
        std::size_t end = m;
        while (end + 1 < group.size() && design.dashOf[group[end + 1]] == design.dashOf[group[m]]) {
          ++end;
        }
        tics.emplace_back(ticText(group[m]), (position[m] + position[end]) / 2.0);
      }
    }
    s << "array TICTEXT[" << tics.size() << "]\narray TICAT[" << tics.size() << "]\n";
    for (std::size_t t = 0; t < tics.size(); ++t) {
      s << "TICTEXT[" << t + 1 << "] = " << gnuplotString(tics[t].first) << "; TICAT[" << t + 1
        << "] = " << number(tics[t].second) << "\n";
    }
    // Tic labels are given with the tics, which the format cannot hide: only the bottom row
    // of a shared axis gets them.
    s << "set xtics ()\ndo for [t = 1:" << tics.size()
      << ":STEP] { TICLABEL = BOTTOMROW ? TICTEXT[t] : ''; set xtics add (TICLABEL TICAT[t]) }\n"
      << "plot \\\n";
    // Each box, then its dots, then its median over them.
    for (std::size_t m = 0; m < group.size(); ++m) {
      const std::size_t i = group[m];
      const std::size_t colours = design.colour != nullptr ? design.colour->levels.size() : 1;
      const std::string colour = levelColour(design.colourOf[i], colours);
      const std::string at = number(position[m]);
      s << "  $final" << i << " using (" << at
        << "):1:2:3:4 with candlesticks whiskerbars 0.5 fs solid 0.55 border lc rgb " << colour
        << " fc rgb " << colour << " lw 1 notitle, \\\n"
        << "  $dots" << i << " using (" << at << " + 0.5*$1):2 with points pt 7 "
        << "ps DOT lc rgb '#80000000' notitle, \\\n"
        // The median over the dots: dark on a white edge, seen over any pile of them.
        << "  $final" << i << " using (" << at
        << " - 0.34):5:(0.68):(0) with vectors nohead lw 4.5 "
        << "lc rgb '#ffffff' notitle, \\\n"
        << "  $final" << i << " using (" << at << " - 0.3):5:(0.6):(0) with vectors nohead lw 2 "
        << "lc rgb '#000000' notitle" << (m + 1 < group.size() ? ", \\\n" : "\n");
    }
  }
  endFrame(s, frame);
}

void drawHitsEcdf(std::ostream& s, const PlotLayout& layout) {
  Frame frame = curveFrame(layout, "hits-ecdf", curveKey(layout));
  frame.yticChars = 4;
  beginFrame(s, frame, *layout.choices);
  s << "# success: fbest >= " << formatDecimal(layout.target->value) << " (" << layout.target->rule
    << ")\n"
    << evaluationAxis(layout) << shareAxis();
  for (std::size_t facet = 0; facet < frame.panels; ++facet) {
    const std::vector<std::size_t> members = curveMembers(layout, facet);
    beginPanel(s, frame, facet, layout.pooled() ? "" : layout.design.facetTitles[facet],
               "evaluations",
               "fraction of runs with fbest ≥ " + formatDecimal(layout.target->value),
               "fraction at target");
    s << "plot \\\n";
    for (std::size_t m = 0; m < members.size(); ++m) {
      s << "  $hits" << members[m] << " using 1:2 with steps lw 1.5 "
        << lineStyle(layout, members[m]) << " notitle, \\\n  $hitmarks" << members[m]
        << " using 1:2 " << markStyle(layout, members[m])
        << (m + 1 < members.size() ? ", \\\n" : "\n");
    }
  }
  endFrame(s, frame);
}

}  // namespace sga::lab::analysis
