/*
 * Writes the gnuplot sections that compare the configurations of one experiment as a whole. Each
 * public picture function checks whether the design can carry its picture and returns false if it
 * cannot; otherwise it hands over to a drawing function in the unnamed namespace. Those share one
 * course: pool runs into groups or factor levels, write them as named data blocks while tracking
 * the extremes, then call beginFrame, write axis settings and one plot command per panel, and
 * close with endFrame. The data blocks must precede the plot commands that name them. StudyContext
 * carries the experiment, design, optimum and axis limits, and is only read.
 */
#include "lab/analysis/plot/plot_studies.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <sstream>

#include "lab/analysis/plot/gnuplot.hpp"
#include "lab/analysis/stats/anytime_measures.hpp"
#include "lab/analysis/stats/rank_tests.hpp"
#include "lab/analysis/stats/statistics.hpp"
#include "lab/analysis/study/effects.hpp"
#include "lab/analysis/tables/table_format.hpp"
#include "lab/core/error.hpp"

namespace sga::lab::analysis {

namespace {

/// The runs reach the pictures with every evaluation counted already (see plotScript): summaries
/// take their counts as they are.
constexpr EvaluationCount COUNTED = EvaluationCount::Offspring;

/// Up to this many configurations the anytime picture draws each; beyond, one curve per
/// colour level over the configurations that share it.
constexpr std::size_t ANYTIME_CURVES = POOL_LIMIT;

/// A group of runs drawn as one curve: one configuration or all with one colour level.
struct Group {
  // Borrowed pointers into the experiment's run vectors, so a group is valid only while the
  // experiment lives and its vectors keep their size.
  std::vector<const Run*> runs;
  std::vector<std::size_t> members;  ///< the configurations of the runs
  std::string label;
  std::string colour;  ///< a gnuplot string
  std::string dash = "dt 1";
  std::string marker = "pt 7";
  // Covers the line only; the marker is written separately because the point size and spacing
  // differ between the pictures.
  std::string style() const { return "lc rgb " + colour + " " + dash; }
};

/// The regrets of the ECDF area's targets (AucDefinition), largest first.
std::vector<Decimal> targetLadder(const StudyContext& context) {
  const std::vector<Decimal>& targets = context.choices->auc.targets;
  std::vector<Decimal> ladder;
  // The qualified name reaches the ladder function of the enclosing namespace; written bare, the
  // name would find this function instead and hide the other one.
  for (const Decimal target : targets.empty() ? analysis::targetLadder(context.optimum) : targets) {
    // Targets are fbest values and leave here as regrets. One above the optimum is clamped to
    // regret 0: with optimum 100, the targets 90, 99, 100 and 105 become 10, 1, 0 and 0.
    ladder.push_back(std::max<Decimal>(0, context.optimum - target));
  }
  // The descending order puts equal regrets side by side, which std::unique needs to drop them
  // all, and lets drawAnytime take front() as the largest regret.
  std::sort(ladder.rbegin(), ladder.rend());
  ladder.erase(std::unique(ladder.begin(), ladder.end()), ladder.end());
  return ladder;
}

/// The ECDF area of the configurations `members` together: the run-weighted mean of their own
/// areas, each the number summary and anytime give it (ecdfAuc; evaluations here already count
/// the initial population).
double membersArea(const StudyContext& context, const std::vector<std::size_t>& members) {
  // Weighting by runs means a configuration counts as much as the runs it contributes. Areas 0.8
  // over 10 runs and 0.5 over 30 runs give (8 + 15) / 40 = 0.575, not the plain mean 0.65. Without
  // a single run the result is NaN.
  double sum = 0.0;
  std::size_t runs = 0;
  for (const std::size_t i : members) {
    const ConfigurationResults& configuration = context.experiment->configurations[i];
    // A copy, because the default ladder may be filled in below and the shared choices must stay
    // as they are.
    AucDefinition definition = context.choices->auc;
    // The range is worked out per configuration, so members with different ranges are each
    // integrated over their own before they are averaged.
    const AucRange range = aucRange(configuration, definition, EvaluationCount::All, 0);
    if (definition.targets.empty()) {
      definition.targets = analysis::targetLadder(context.optimum);
    }
    const double area = runtimeEcdfArea(runtimeSample(configuration, definition.targets, COUNTED),
                                        range.from, range.to);
    sum += area * static_cast<double>(configuration.runs.size());
    runs += configuration.runs.size();
  }
  return runs == 0 ? std::numeric_limits<double>::quiet_NaN() : sum / static_cast<double>(runs);
}

/// Expected running time to regret `regret`: evaluations spent by all runs (to the first hit,
/// or all when it never came) over the hits; NaN without a hit.
double ert(const Group& group, Decimal target) {
  // The target is an fbest value, so callers that hold a regret pass optimum minus regret. Hits
  // after 200 and 400 evaluations and a third run that stopped at 1000 without one give (200 + 400
  // + 1000) / 2 = 800.
  double spent = 0.0;
  std::size_t hits = 0;
  for (const Run* run : group.runs) {
    if (const std::optional<std::int64_t> hit = firstHit(*run, target)) {
      spent += static_cast<double>(*hit);
      ++hits;
    } else {
      // A run that missed still adds its whole cost; leaving it out would make a group that rarely
      // succeeds look fast.
      spent += static_cast<double>(run->final.evaluations);
    }
  }
  return hits == 0 ? std::numeric_limits<double>::quiet_NaN() : spent / static_cast<double>(hits);
}

/// The first hits of every (run, target) pair of the ladder that was hit, sorted.
std::vector<std::int64_t> ladderHits(const Group& group, const std::vector<Decimal>& ladder,
                                     Decimal optimum, std::int64_t first) {
  // Pairs that were missed leave no entry, so the size of the result says nothing about how many
  // pairs there were; the caller has to keep that count for the denominator.
  std::vector<std::int64_t> hits;
  for (const Run* run : group.runs) {
    for (const Decimal regret : ladder) {
      if (const std::optional<std::int64_t> hit = firstHit(*run, optimum - regret)) {
        // A hit earlier than the first evaluation count of the picture is moved up to it, so it
        // still counts in the curve from its left end on.
        hits.push_back(std::max(*hit, first));
      }
    }
  }
  std::sort(hits.begin(), hits.end());
  return hits;
}

/// The x axis of evaluations, log or linear as chosen; call after beginFrame.
std::string evaluationAxis(const StudyContext& context) {
  // The four-argument function has the same name and is hidden by this one; it is found only
  // through the type of *context.choices, by argument-dependent lookup. A call without an argument
  // of that namespace would not compile here.
  return evaluationAxis(context.logx, context.axisFirst, context.last, *context.choices);
}

// Gives the same groups, colours and markers to the anytime and the fixed-budget pictures, so a
// curve can be followed from one to the other. Up to ANYTIME_CURVES configurations each is a group
// of its own; beyond that the groups are the colour levels, and a configuration joins the one
// colourOf names.
std::vector<Group> anytimeGroups(const StudyContext& context) {
  const Design& design = *context.design;
  const std::vector<ConfigurationResults>& configurations = context.experiment->configurations;
  const std::vector<std::string> labels = configurationLabels(*context.experiment);
  // Without a colour factor there is a single level, and in the pooled case all runs end in one
  // group labelled "all".
  const std::size_t colours = design.colour != nullptr ? design.colour->levels.size() : 1;
  std::vector<Group> groups;
  if (configurations.size() <= ANYTIME_CURVES) {
    for (std::size_t i = 0; i < configurations.size(); ++i) {
      Group group;
      for (const Run& run : configurations[i].runs) {
        group.runs.push_back(&run);
      }
      group.members.push_back(i);
      group.label = shortLabel(labels[i]);
      group.colour = levelColour(design.colourOf[i], colours);
      group.dash = levelDash(design.dashOf[i]);
      group.marker = levelMarker(design.colourOf[i]);
      groups.push_back(group);
    }
    return groups;
  }
  // One slot per colour level, made before the runs are dealt out, so that colourOf can serve
  // directly as the index. The pooled groups keep the default dash, since configurations of
  // different dash levels meet in one curve.
  groups.resize(colours);
  for (std::size_t i = 0; i < configurations.size(); ++i) {
    Group& group = groups[design.colourOf[i]];
    for (const Run& run : configurations[i].runs) {
      group.runs.push_back(&run);
    }
    group.members.push_back(i);
  }
  for (std::size_t k = 0; k < colours; ++k) {
    groups[k].label = design.colour != nullptr ? design.colour->levelText(k) : "all";
    groups[k].colour = levelColour(k, colours);
    groups[k].marker = levelMarker(k);
  }
  return groups;
}

/// The pooling legend lines when the groups pool configurations.
void poolingNote(Frame& frame, const StudyContext& context) {
  if (context.experiment->configurations.size() > POOL_LIMIT) {
    for (const KeyEntry& entry : poolingKey(*context.design)) {
      frame.key.push_back(entry);
    }
  }
}

/// ERT against the target regret, and the runtime distribution over the target ladder.
void drawAnytime(std::ostream& s, const StudyContext& context) {
  const std::vector<Decimal> ladder = targetLadder(context);
  const std::vector<Group> groups = anytimeGroups(context);
  Frame frame;
  frame.name = "anytime";
  frame.panels = 2;
  frame.columns = "W >= 6 ? 2 : 1";
  // The panels have different x axes: target regret in the first, evaluations in the second.
  frame.sharedX = false;
  frame.ownY = true;
  frame.yticChars = 5;
  // The blocks are buffered so that one pass over the groups can fill them, the legend and the ERT
  // extremes, while the script still gets the line listing the targets first.
  std::ostringstream data;
  double largestErt = 1.0;
  double smallestErt = static_cast<double>(context.last);
  std::vector<bool> drawable(groups.size(), false);
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const std::vector<std::int64_t> hits =
        ladderHits(groups[g], ladder, context.optimum, context.first);
    // The denominator counts every pair, hit or not: 20 runs and 10 targets make 200 pairs, and if
    // 150 were hit the curve levels off at 0.75 instead of reaching 1.
    const std::size_t pairs = groups[g].runs.size() * ladder.size();
    const double area = membersArea(context, groups[g].members);
    frame.key.push_back({groups[g].label + ": area " + number(area, "%.2f"), groups[g].colour,
                         groups[g].dash, Sample::Line, 0, groups[g].marker});
    data << "$ert" << g << " << EOD\n";
    for (const Decimal regret : ladder) {
      const double value = ert(groups[g], context.optimum - regret);
      // ert gives NaN for a target no run of the group reached. Such a target gets no row, and a
      // group without rows stays undrawable and is left out of the ERT plot.
      if (std::isfinite(value)) {
        drawable[g] = true;
        largestErt = std::max(largestErt, value);
        smallestErt = std::min(smallestErt, value);
        // Regret 0, the optimum itself, has no place on a log axis and is written at REGRET_FLOOR,
        // the bound the x axis is given below.
        data << number(std::max(REGRET_FLOOR, toDouble(regret))) << ' ' << number(value) << '\n';
      }
    }
    data << "EOD\n$ladder" << g << " << EOD\n"
         << ecdfSteps(hits, pairs, context.first, context.last) << "EOD\n$laddermarks" << g
         << " << EOD\n"
         << stepMarks(shareSteps(hits, pairs), static_cast<double>(context.axisFirst),
                      static_cast<double>(context.last), context.logx, g, groups.size())
         << "EOD\n";
  }
  poolingNote(frame, context);
  s << "\n# anytime: regret targets";
  for (const Decimal regret : ladder) {
    s << ' ' << formatDecimal(regret);
  }
  s << "\n" << data.str();
  beginFrame(s, frame, *context.choices);
  const double largestTarget = toDouble(ladder.front());
  s << regretAxis('x', largestTarget / 1.5, REGRET_FLOOR, true)
    << logAxis('y', smallestErt * 0.5, largestErt * 2.0);
  beginPanel(s, frame, 0, "", "target regret", "ERT (evaluations)", "ERT");
  bool any = false;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (drawable[g]) {
      s << (any ? ", \\\n" : "plot \\\n") << "  $ert" << g << " using 1:2 with linespoints "
        << groups[g].marker << " ps MARK lw 1.5 " << groups[g].style() << " notitle";
      // Tracks whether a curve was already written rather than testing g == 0, because the first
      // groups may have been skipped and the plot command must open with the first one drawn.
      any = true;
    }
  }
  if (!any) {
    // Nothing was ever hit: an empty frame rather than a plot of nothing.
    s << "plot NaN notitle";
  }
  // gnuplot keeps axis settings from one plot to the next, so the log scales and tics of the ERT
  // panel are cleared before those of the second panel are set.
  s << "\nunset logscale\nset xtics autofreq\nset ytics autofreq\n"
    << evaluationAxis(context) << shareAxis();
  beginPanel(s, frame, 1, "", "evaluations", "fraction of (run, target) pairs",
             "fraction of pairs");
  s << "plot \\\n";
  for (std::size_t g = 0; g < groups.size(); ++g) {
    s << "  $ladder" << g << " using 1:2 with steps lw 1.5 " << groups[g].style()
      << " notitle, \\\n  $laddermarks" << g << " using 1:2 with points " << groups[g].marker
      << " ps MARK lc rgb " << groups[g].colour << " notitle"
      << (g + 1 < groups.size() ? ", \\\n" : "\n");
  }
  endFrame(s, frame);
}

/// Quantiles of the regret over the runs at each budget of the ladder (10 per decade), one
/// panel per quantile and one curve per group as in anytime.
void drawFixedBudget(std::ostream& s, const StudyContext& context) {
  const std::vector<Group> groups = anytimeGroups(context);
  const std::vector<std::int64_t> budgets = budgetLadder(context.first, context.last);
  Frame frame;
  frame.name = "fixed-budget";
  frame.panels = 3;
  frame.columns = "W >= 6 ? 3 : 1";
  frame.ownY = true;
  frame.yticChars = 5;
  frame.heightPerRow = 0.5;
  s << "\n# fixed budget: per group, budget and the lower quartile, median and upper quartile of "
       "the regret over the runs with a report point within the budget\n";
  double largest = REGRET_FLOOR;
  double smallest = std::numeric_limits<double>::infinity();
  for (std::size_t g = 0; g < groups.size(); ++g) {
    frame.key.push_back(
        {groups[g].label, groups[g].colour, groups[g].dash, Sample::Line, 0, groups[g].marker});
    // fixedBudget takes a ConfigurationResults, so the runs the group only points to are copied
    // into one.
    ConfigurationResults pool;
    pool.parameters = context.experiment->configurations.front().parameters;
    for (const Run* run : groups[g].runs) {
      pool.runs.push_back(*run);
    }
    s << "$budget" << g << " << EOD\n";
    for (const BudgetResult& result : fixedBudget(pool, budgets, COUNTED)) {
      // A budget before the first report point of every run in the group has no quartiles; without
      // a row the curve simply starts at a later budget.
      if (result.runs == 0) {
        continue;
      }
      // Regret falls as fbest rises: its lower quartile is that of the upper one of fbest.
      const double optimum = toDouble(context.optimum);
      s << result.budget;
      // With optimum 100 and fbest quartiles 90, 95 and 98 the row holds the regrets 2, 5 and 10.
      // Columns 2 to 4 therefore run from the lower to the upper quartile of regret, the order of
      // the panel labels below.
      for (const double fbest : {result.q3, result.median, result.q1}) {
        const double regret = std::max(REGRET_FLOOR, optimum - fbest);
        largest = std::max(largest, regret);
        smallest = std::min(smallest, regret);
        s << ' ' << number(regret);
      }
      s << '\n';
    }
    s << "EOD\n";
  }
  beginFrame(s, frame, *context.choices);
  s << evaluationAxis(context) << regretYAxis(largest, smallest, *context.choices);
  poolingNote(frame, context);
  const char* const labels[] = {"lower quartile of regret", "median of regret",
                                "upper quartile of regret"};
  const char* const brief[] = {"lower quartile", "median", "upper quartile"};
  for (std::size_t p = 0; p < 3; ++p) {
    beginPanel(s, frame, p, "", "budget (evaluations)", labels[p], brief[p]);
    s << "plot \\\n";
    for (std::size_t g = 0; g < groups.size(); ++g) {
      // Panel p reads column p + 2, because column 1 is the budget. Changing the order in which
      // the quartiles are written above means changing the labels too.
      s << "  $budget" << g << " using 1:" << p + 2 << " with linespoints " << groups[g].marker
        << " ps MARK pi 5 lw 1.5 " << groups[g].style() << " notitle"
        << (g + 1 < groups.size() ? ", \\\n" : "\n");
    }
  }
  endFrame(s, frame);
}

/// The numeric factor a sweep runs along and the factor whose levels give its lines.
struct SweepAxes {
  // Null when no factor is numeric with at least two levels; drawSweepPicture then leaves the
  // picture out, and the functions below rely on it being set.
  const Factor* along = nullptr;
  // Null when no second factor is left; the sweep then has a single line over all runs.
  const Factor* lines = nullptr;
};

// Looks through the factors in the order colour, dash, facets. The first numeric one with two or
// more levels becomes the x axis, and the first other one not called "config" gives the lines,
// numeric or not. With a text factor as colour and a numeric one as dash, the sweep runs along the
// dash factor with one line per colour level.
SweepAxes sweepAxes(const Design& design) {
  SweepAxes axes;
  std::vector<const Factor*> order;
  for (const Factor* factor : {design.colour, design.dash}) {
    if (factor != nullptr) {
      order.push_back(factor);
    }
  }
  order.insert(order.end(), design.facets.begin(), design.facets.end());
  for (const Factor* factor : order) {
    if (axes.along == nullptr && factor->numeric && factor->levels.size() >= 2) {
      axes.along = factor;
    }
  }
  // A second loop is needed because the factor for the lines may stand before the one chosen as x
  // axis, as when the colour factor is not numeric.
  for (const Factor* factor : order) {
    if (axes.lines == nullptr && factor != axes.along && factor->name != "config") {
      axes.lines = factor;
    }
  }
  return axes;
}

/// Runs of the configurations with level `a` of `along` and `l` of `lines` (any without it).
ConfigurationResults pooled(const StudyContext& context, const SweepAxes& axes, std::size_t a,
                            std::size_t l, std::vector<std::size_t>* members = nullptr) {
  // Runs are empty when the experiment has no configuration with this pair of levels, and callers
  // must test for that. Indices are appended to members without clearing it, and parameters end up
  // as those of the last match, so only the two chosen factors can be relied on in them.
  ConfigurationResults pool;
  for (std::size_t i = 0; i < context.experiment->configurations.size(); ++i) {
    const ConfigurationResults& configuration = context.experiment->configurations[i];
    const bool atA =
        parameterValue(configuration.parameters, axes.along->name) == axes.along->levels[a];
    const bool atL =
        axes.lines == nullptr ||
        parameterValue(configuration.parameters, axes.lines->name) == axes.lines->levels[l];
    if (atA && atL) {
      if (members != nullptr) {
        members->push_back(i);
      }
      pool.parameters = configuration.parameters;
      pool.runs.insert(pool.runs.end(), configuration.runs.begin(), configuration.runs.end());
    }
  }
  return pool;
}

/// Median final regret, success rate, ERT and runtime-distribution area against a factor.
void drawSweep(std::ostream& s, const StudyContext& context, const SweepAxes& axes) {
  const std::size_t lineCount = axes.lines != nullptr ? axes.lines->levels.size() : 1;
  const std::vector<Decimal> ladder = targetLadder(context);
  Frame frame;
  frame.name = "sweep";
  frame.panels = 4;
  frame.columns = "W >= 6 ? 2 : 1";
  frame.ownY = true;
  frame.yticChars = 5;
  frame.heightPerRow = 0.55;
  // Without a factor for the lines the loop does not run at all, so the one line gets no legend
  // entry.
  for (std::size_t l = 0; l < lineCount && axes.lines != nullptr; ++l) {
    frame.key.push_back({axes.lines->levelText(l), levelColour(l, lineCount), "dt 1", Sample::Line,
                         0, levelMarker(l)});
  }
  double largestRegret = REGRET_FLOOR;
  double largestErt = 1.0;
  double smallestErt = static_cast<double>(context.last);
  double smallestRegret = std::numeric_limits<double>::infinity();
  double smallestArea = 1.0;
  double largestArea = 0.0;
  // Kept per line: anyErt tells whether the ERT panel has a point to join for it, anyInfinite
  // whether some level needs the mark for no hit.
  std::vector<bool> anyErt(lineCount, false);
  std::vector<bool> anyInfinite(lineCount, false);
  s << "\n# sweep along " << axes.along->name << "; columns: " << axes.along->name
    << ", median final regret, success rate, ERT to the target, runtime-distribution area";
  if (axes.lines != nullptr) {
    s << "; one block per " << axes.lines->name;
  }
  s << "; runs pooled over the other factors\n";
  for (std::size_t l = 0; l < lineCount; ++l) {
    s << "$sweep" << l << " << EOD\n";
    for (std::size_t a = 0; a < axes.along->levels.size(); ++a) {
      std::vector<std::size_t> members;
      const ConfigurationResults pool = pooled(context, axes, a, l, &members);
      // A design need not hold every combination of levels; a missing one leaves no row, and the
      // line runs on to the next level.
      if (pool.runs.empty()) {
        continue;
      }
      const ConfigSummary summary =
          summarise(pool, context.optimum, context.target->value, COUNTED);
      // The area comes from the member configurations and not from the pool, so that each keeps
      // its own range, while regret, success rate and ERT are taken over the pooled runs.
      const double area = membersArea(context, members);
      const double regret = std::max(REGRET_FLOOR, summary.regretMedian);
      largestRegret = std::max(largestRegret, regret);
      smallestRegret = std::min(smallestRegret, regret);
      smallestArea = std::min(smallestArea, area);
      largestArea = std::max(largestArea, area);
      const bool finite = std::isfinite(summary.ert);
      if (finite) {
        largestErt = std::max(largestErt, summary.ert);
        smallestErt = std::min(smallestErt, summary.ert);
        anyErt[l] = true;
      } else {
        anyInfinite[l] = true;
      }
      // The last column is 1 where no run hit: the ERT is infinite, marked at the axis's top.
      s << axes.along->levels[a] << ' ' << number(regret) << ' ' << number(summary.successRate)
        << ' ' << (finite ? number(summary.ert) : std::string("NaN")) << ' ' << number(area) << ' '
        << (finite ? 0 : 1) << '\n';
    }
    s << "EOD\n";
  }
  const bool infinite =
      std::any_of(anyInfinite.begin(), anyInfinite.end(), [](bool b) { return b; });
  if (infinite) {
    frame.key.push_back({"ERT without a hit", "'#333333'", "", Sample::Dot, 2, "pt 2"});
  }
  // When no level has a finite ERT, smallestErt is still context.last and largestErt still 1, the
  // wrong way round for an axis. Taking the minimum sets both to 1, so the axis runs from 0.5 to
  // 50.
  smallestErt = std::min(smallestErt, largestErt);
  const double ertLow = smallestErt / 2.0;
  // The wider factor leaves a free strip for the marks, which stand at half of ertHigh and so at
  // least three times above the largest ERT. With ERTs from 1000 to 20000 and a miss, the axis
  // runs from 500 to 120000 and the marks lie at 60000. The second term keeps at least two
  // decades.
  const double ertHigh = std::max(largestErt * (infinite ? 6.0 : 2.0), ertLow * 100.0);
  beginFrame(s, frame, *context.choices);
  // Taking the ends as the range relies on the levels being in ascending order.
  const double low = static_cast<double>(axes.along->levels.front());
  const double high = static_cast<double>(axes.along->levels.back());
  // The test of low comes first because a log axis cannot show 0 or less and the ratio would
  // divide by it. Levels from 10 to 1000 have ratio 100 and stay linear, from -39.5 to 1049.5;
  // levels from 10 to 2000 go on a log axis from about 7.7 to 2600.
  const bool logAlong = low > 0 && high / low > 100.0;
  const double pad = logAlong ? 1.0 : (high - low) * 0.05;
  s << (logAlong ? "set logscale x\n" : "") << "set xrange ["
    << number(logAlong ? low / 1.3 : low - pad) << ":" << number(logAlong ? high * 1.3 : high + pad)
    << "]\n";
  // With few levels the tics stand at the values that were really run, so that no number on the
  // axis suggests a setting nobody tried.
  if (!axes.along->numeric || axes.along->levels.size() <= 8) {
    s << "set xtics (";
    for (std::size_t a = 0; a < axes.along->levels.size(); ++a) {
      s << (a == 0 ? "" : ", ") << axes.along->levels[a];
    }
    s << ")\n";
  }
  // What changes between the four plots: the column of $sweep to draw, the label of the y axis and
  // the gnuplot commands that set its range and scale.
  struct Panel {
    int column;
    const char* label;
    std::string axis;
  };
  const Panel panels[] = {
      {2, "median final regret", regretYAxis(largestRegret, smallestRegret, *context.choices)},
      {3, "success rate", shareAxis()},
      {4, "ERT (evaluations)", logAxis('y', ertLow, ertHigh)},
      {5, "ECDF area", fittedShareAxis(smallestArea, largestArea)}};
  for (std::size_t p = 0; p < 4; ++p) {
    // The log scale of an earlier panel would otherwise carry over to the shares, which are
    // linear.
    s << "unset logscale y\n" << panels[p].axis;
    beginPanel(s, frame, p, "", axisName(*axes.along), panels[p].label);
    bool any = false;
    for (std::size_t l = 0; l < lineCount; ++l) {
      if (panels[p].column == 4 && !anyErt[l]) {
        continue;
      }
      s << (any ? ", \\\n" : "plot \\\n") << "  $sweep" << l << " using 1:" << panels[p].column
        << " with linespoints lw 1.5 " << levelMarker(l) << " ps MARK lc rgb "
        << levelColour(l, lineCount) << " notitle";
      // The sixth column picks the rows without a hit and sets them at a fixed height; the other
      // rows become NaN, which gnuplot does not draw. The marks are a separate plot element
      // because the ERT column holds NaN in just those rows.
      if (panels[p].column == 4 && anyInfinite[l]) {
        s << ", \\\n  $sweep" << l << " using 1:($6 > 0 ? " << number(ertHigh / 2.0)
          << " : NaN) with points pt 2 ps MARK*1.4 lc rgb " << levelColour(l, lineCount)
          << " notitle";
      }
      any = true;
    }
    s << (any ? "\n" : "plot NaN notitle\n");
  }
  endFrame(s, frame);
}

/// Success rate over two numeric factors, the percentage written in each cell.
void drawHeatMap(std::ostream& s, const StudyContext& context, const Factor& across,
                 const Factor& up) {
  Frame frame;
  frame.name = "heatmap";
  frame.yticChars = static_cast<int>(std::to_string(up.levels.back()).size()) + 1;
  std::string others;
  // Names the factors the cells average over, so that a rate is not taken for that of a single
  // configuration.
  for (const Factor& factor : context.design->factors) {
    if (factor.name != across.name && factor.name != up.name) {
      others += (others.empty() ? "" : ", ") + factor.name;
    }
  }
  frame.key.push_back({"success rate in %" + (others.empty() ? "" : ", pooled over " + others),
                       "''", "", Sample::None, 2, ""});
  s << "\n# heat map: " << across.name << " across, " << up.name
    << " up, success rate in percent, runs pooled over the other factors\n$heat << EOD\n";
  for (std::size_t a = 0; a < across.levels.size(); ++a) {
    for (std::size_t u = 0; u < up.levels.size(); ++u) {
      ConfigurationResults pool;
      for (const ConfigurationResults& configuration : context.experiment->configurations) {
        if (parameterValue(configuration.parameters, across.name) == across.levels[a] &&
            parameterValue(configuration.parameters, up.name) == up.levels[u]) {
          pool.parameters = configuration.parameters;
          pool.runs.insert(pool.runs.end(), configuration.runs.begin(), configuration.runs.end());
        }
      }
      if (!pool.runs.empty()) {
        const ConfigSummary summary =
            summarise(pool, context.optimum, context.target->value, COUNTED);
        // A few hits in many runs are no 0 %: "<1" (and ">99" for a few misses).
        const long percent = std::lround(summary.successRate * 100.0);
        // One hit in 300 runs rounds to 0 but is written "<1", and 299 hits round to 100 but are
        // written ">99". Plain 0 and 100 are thus kept for no hit at all and no miss at all.
        const std::string text = percent == 0 && summary.successRate > 0 ? "<1"
                                 : percent == 100 && summary.successRate < 1
                                     ? ">99"
                                     : std::to_string(percent);
        // Columns 1 and 2 are positions in the level lists, not the values, so all cells have the
        // same size however unevenly the levels are spaced; the tics set below put the values
        // back. A combination without runs has no row and stays blank.
        s << a << ' ' << u << ' ' << number(summary.successRate * 100.0) << ' ' << text << '\n';
      }
    }
  }
  s << "EOD\n";
  // Sizes the numbers so that three characters, the longest text a cell holds, fit its width at
  // 0.6 of the font size each, between FLOOR and FONT. A cell half an inch wide allows 0.5 * 72 /
  // 1.8 = 20 points.
  frame.ticSetup = "CELLW = PW*W/" + std::to_string(across.levels.size()) +
                   "  # inches\nCELLFONT = max(FLOOR, min(FONT, CELLW*72/(3*0.6)))\n";
  beginFrame(s, frame, *context.choices);
  // The fixed colour range makes a colour mean the same rate in every heat map, whatever the rates
  // present. The axis ends are put together as text: four levels give "3" and ".5", so the range
  // runs from -0.5 to 3.5, half a cell beyond the outer centres.
  s << "set palette defined (0 '#440154', 25 '#3b528b', 50 '#21918c', 75 '#5ec962', 100 "
       "'#fde725')\nset cbrange [0:100]\nunset colorbox\nset grid noxtics noytics\n"
    << "set xrange [-0.5:" << across.levels.size() - 1
    << ".5]\nset yrange [-0.5:" << up.levels.size() - 1 << ".5]\nset xtics (";
  for (std::size_t a = 0; a < across.levels.size(); ++a) {
    s << (a == 0 ? "" : ", ") << gnuplotString(std::to_string(across.levels[a])) << ' ' << a;
  }
  s << ")\nset ytics (";
  for (std::size_t u = 0; u < up.levels.size(); ++u) {
    s << (u == 0 ? "" : ", ") << gnuplotString(std::to_string(up.levels[u])) << ' ' << u;
  }
  s << ")\nset border 15\n";
  beginPanel(s, frame, 0, "", axisName(across), axisName(up));
  // Half-widths of 0.5 around whole positions make the cells touch. The texts are plotted in two
  // passes, white below 60 percent and black from there on, because the palette turns from dark to
  // light and no one colour would be readable on both ends.
  s << "plot $heat using 1:2:(0.5):(0.5):3 with boxxyerror fs solid 1.0 noborder fc palette "
       "notitle, \\\n"
    << "  $heat using 1:2:($3 < 60 ? stringcolumn(4) : '') with labels font sprintf(',%g', "
       "PT*CELLFONT) tc rgb '#ffffff' notitle, \\\n"
    << "  $heat using 1:2:($3 >= 60 ? stringcolumn(4) : '') with labels font sprintf(',%g', "
       "PT*CELLFONT) tc rgb '#000000' notitle\n";
  endFrame(s, frame);
}

/// Friedman's test of the final fbest with the seeds every configuration ran as blocks;
/// no blocks when there is no such seed.
FriedmanTest seedRanks(const Experiment& experiment) {
  const std::vector<ConfigurationResults>& configurations = experiment.configurations;
  // One map per configuration from seed to final fbest. If a configuration ran a seed more than
  // once, the last of those runs counts.
  std::vector<std::map<std::int64_t, Decimal>> finals(configurations.size());
  for (std::size_t i = 0; i < configurations.size(); ++i) {
    for (const Run& run : configurations[i].runs) {
      finals[i][run.seed] = run.final.fbest;
    }
  }
  std::vector<std::vector<double>> blocks;
  // Going through the seeds of the first configuration is enough, since a seed it lacks cannot be
  // common to all. With seeds 1, 2, 3 in one configuration and 2, 3, 4 in another, the blocks are
  // those of seeds 2 and 3.
  for (const auto& [seed, unused] : finals.front()) {
    std::vector<double> block;
    for (std::size_t i = 0; i < configurations.size(); ++i) {
      const auto found = finals[i].find(seed);
      if (found == finals[i].end()) {
        break;
      }
      block.push_back(toDouble(found->second));
    }
    // The loop above stops at the first configuration without the seed, so a short block marks a
    // seed to drop; the test needs a value from each configuration in each block.
    if (block.size() == configurations.size()) {
      blocks.push_back(block);
    }
  }
  return blocks.empty() ? FriedmanTest() : friedman(blocks);
}

/// Largest number of configurations a critical-difference diagram names.
constexpr std::size_t CD_LIMIT = 24;

/// The critical-difference diagram: an axis of average ranks (1 = best) along the top, each
/// configuration named at the left (the better half) or the right side with a line to its rank,
/// a bar of the Nemenyi critical difference, and thick bars joining the configurations whose
/// ranks the critical difference does not separate (0.05 level).
bool drawCriticalDifference(std::ostream& s, const StudyContext& context) {
  const std::vector<ConfigurationResults>& configurations = context.experiment->configurations;
  const std::size_t k = configurations.size();
  const FriedmanTest test = seedRanks(*context.experiment);
  const std::size_t blocks = test.blocks;
  const std::vector<double>& ranks = test.averageRanks;
  // Nothing has been written to the stream at this point, so returning false leaves the script
  // untouched.
  if (k < 2 || k > CD_LIMIT || blocks == 0 || ranks.size() != k) {
    return false;
  }
  const double cd = nemenyiCriticalDifference(k, blocks, 0.05);
  // Sorts indices instead of the ranks, because names and ranks stay in configuration order and
  // are looked up through it. The stable sort keeps configurations of equal rank in that order.
  std::vector<std::size_t> order(k);
  for (std::size_t i = 0; i < k; ++i) {
    order[i] = i;
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return ranks[a] < ranks[b]; });
  // Rows are named by the values of the differing parameters, in the order the legend gives.
  const std::vector<std::string> differing = differingParameters(*context.experiment);
  std::vector<std::string> names(k);
  std::size_t longest = 1;
  for (std::size_t i = 0; i < k; ++i) {
    for (const std::string& name : differing) {
      names[i] +=
          (names[i].empty() ? "" : ", ") + parameterText(configurations[i].parameters, name);
    }
    // No parameter differs, so the id is what is left to tell the rows apart.
    if (names[i].empty()) {
      names[i] = std::to_string(configurations[i].id);
    }
    longest = std::max(longest, names[i].size());
  }
  std::string columns;
  for (const std::string& name : differing) {
    columns += (columns.empty() ? "" : ", ") + name;
  }
  const std::vector<std::vector<std::size_t>> groups = criticalDifferenceGroups(ranks, cd);
  // Points into groups, which must therefore stay unchanged until the bars are written. A group of
  // one configuration joins nothing and gets no bar.
  std::vector<const std::vector<std::size_t>*> joined;
  for (const std::vector<std::size_t>& group : groups) {
    if (group.size() >= 2) {
      joined.push_back(&group);
    }
  }
  Frame frame;
  frame.name = "critical-difference";
  frame.yticChars = 0;
  frame.xticLines = "-1";  // no x tics or label below the names
  frame.heightBase = 0.3;
  frame.heightPerRow = 0.0;
  // With an odd number the left side takes the extra name: five configurations put three at the
  // left and two at the right.
  const std::size_t half = (k + 1) / 2;  // named at the left
  // Rows in y, in lines of the names' text downwards from the rank axis at 0: above it the
  // rank numbers and the CD bar, below it the joining bars, then one row per name on each side.
  const double barsEnd = 0.45 + 0.3 * static_cast<double>(joined.size());
  // Two bars and five configurations give barsEnd = 0.45 + 0.6 = 1.05 and rows = 1.05 + 3 + 0.3 =
  // 4.35; with the space above the axis the panel is 7.75 lines high.
  const double rows = barsEnd + static_cast<double>(half) + 0.3;
  constexpr double ABOVE = 3.4;  // lines above the axis: rank numbers, CD bar and its label
  frame.panelLines = rows + ABOVE;
  // Average ranks are sums divided by the number of blocks, so they are compared with a tolerance
  // and not for equality.
  const bool tied = std::all_of(ranks.begin(), ranks.end(),
                                [&](double rank) { return std::abs(rank - ranks.front()) < 1e-9; });
  frame.key.push_back({"names: " + (columns.empty() ? std::string("config") : columns) +
                           "; rank 1: best final fbest",
                       "''", "", Sample::None, 2, ""});
  frame.key.push_back({"CD " + number(cd, "%.2f") + " over " + std::to_string(blocks) +
                           " seeds; Friedman p " + formatP(test.p),
                       "''", "", Sample::None, 2, ""});
  frame.key.push_back({"bars: not separated at 0.05", "''", "", Sample::None, 2, ""});
  s << "\n# critical differences: average ranks of the final fbest within each seed (1 = best), "
       "Nemenyi critical difference "
    << number(cd) << "; groups it does not separate:";
  for (const std::vector<std::size_t>* group : joined) {
    s << " {";
    for (std::size_t m = 0; m < group->size(); ++m) {
      s << (m == 0 ? "" : " ") << names[(*group)[m]];
    }
    s << "}";
  }
  s << "\n";
  // The whole rank axis, 1 to k.
  const double low = 1.0;
  const double high = static_cast<double>(k);
  // The names take the side margins: as wide as the longest, set a little smaller if need be.
  frame.ticSetup = "NAMECHARS = " + std::to_string(longest) +
                   "\nNAMEFONT = max(FLOOR, min(FONT, 0.3*W*72/(NAMECHARS*0.62 + 2)))\n"
                   "NAMEW = (NAMECHARS*0.62 + 2)*NAMEFONT/72.0/W\n";
  // With equal ranks there is nothing to place along an axis, so the frame is cut down to two
  // lines with a message. The legend and the height have to be reset before beginFrame reads the
  // frame. The result is true because a picture was drawn.
  if (tied) {
    frame.key.clear();
    frame.panelLines = 2;
    beginFrame(s, frame, *context.choices);
    s << "unset grid\nset border 0\nunset ytics\nunset xtics\nset xrange [0:1]\nset yrange [0:1]\n";
    beginPanel(s, frame, 0, "", "", "");
    s << "unset xlabel\nunset xtics\nunset ytics\nset label 2 "
      << gnuplotString("all runs tied: no ranks to compare")
      << " at graph 0.5, graph 0.5 center font sprintf(',%g', PT*max(FLOOR, min(FONT, "
         "0.9*PW*W*72/(34*0.62))))\nplot NaN notitle\n";
    endFrame(s, frame);
    return true;
  }
  beginFrame(s, frame, *context.choices);
  s << "unset grid\nset border 0\nunset ytics\nunset xtics\n"
    << "set xrange [" << number(low) << ":" << number(high) << "]\n";
  beginPanel(s, frame, 0, "", "", "");
  // The y range is given from large to small, so y grows downwards: the names lie at positive
  // values below the rank axis at 0, the critical-difference bar at -2.3 above it. The plot
  // margins are moved in by NAMEW so that the names fit beside the axis.
  s << "unset xlabel\nunset xtics\nunset ytics\n"
    << "set lmargin at screen NAMEW + CX\nset rmargin at screen 1 - NAMEW - CX\n"
    << "NAMEFONTTEXT = sprintf(',%g', PT*NAMEFONT)\n"
    << "# y in lines of the names' text, stretched when the panel has more room\n"
    << "set yrange [" << number(rows) << ":-" << number(ABOVE) << "]\n"
    << "set arrow 1 from first " << number(low) << ", first 0 to first " << number(high)
    << ", first 0 nohead lw 1 lc rgb '#444444'\n"
    << "set arrow 2 from first " << number(low) << ", first -2.3 to first " << number(low + cd)
    << ", first -2.3 heads size screen 0.004,90 lw 1 lc rgb '#444444'\n"
    << "set label 2 " << gnuplotString("CD") << " at first " << number(low + cd / 2)
    << ", first -2.85 center font NAMEFONTTEXT\n"
    << "# A tic at each rank, numbered every RSTEP (1, 2, 5, 10 ...) as the axis's width allows.\n"
    << "AXISW = (1 - 2*NAMEW - 2*CX)*W\n"
    << "RSTEP = int(nicestep(max(1, " << k - 1 << "*(" << std::to_string(k).size()
    << " + 1.5)*0.62*NAMEFONT/72.0/AXISW)))\n"
    << "do for [r = 1:" << k << "] { set arrow 200 + r from first r, first 0 to first r, first "
    << "-0.3 nohead lw 1 lc rgb '#444444'; if ((r - 1) % RSTEP == 0) { set label 200 + r "
       "sprintf('%d', r) at first r, first -0.95 center font NAMEFONTTEXT } }\n";
  // gnuplot replaces an arrow or label whose tag is used again. The axis and the
  // critical-difference bar hold tags 1 and 2 and the rank tics start at 201, so the tags counted
  // from here must stay between them; 24 names take 48.
  int tag = 10;
  for (std::size_t g = 0; g < joined.size(); ++g) {
    const double y = 0.45 + 0.3 * static_cast<double>(g);
    // Using front and back as the ends relies on each group being ordered by rank. The bar reaches
    // 0.03 of a rank beyond both, so that it visibly covers the lines of its outer members.
    s << "set arrow " << tag++ << " from first " << number(ranks[joined[g]->front()] - 0.03)
      << ", first " << number(y) << " to first " << number(ranks[joined[g]->back()] + 0.03)
      << ", first " << number(y) << " nohead lw 3.5 lc rgb '#222222'\n";
  }
  for (std::size_t r = 0; r < k; ++r) {
    const bool left = r < half;
    // Row 0 lies nearest the axis and goes to the best rank on the left and the worst on the
    // right, the middle ranks taking the furthest rows. With five configurations the rows are 0,
    // 1, 2 at the left and 1, 0 at the right. A horizontal line thus passes beneath the shorter
    // vertical lines of the ranks further out.
    const std::size_t row = left ? r : k - 1 - r;  // the outermost ranks lowest
    const double y = barsEnd + static_cast<double>(row) + 0.5;
    const std::string rank = number(ranks[order[r]]);
    // Each name takes one tag for the vertical line down from its rank and the next for the
    // horizontal line to the side; the label can share the first, since gnuplot numbers labels and
    // arrows separately.
    s << "set arrow " << tag << " from first " << rank << ", first 0 to first " << rank
      << ", first " << number(y) << " nohead lw 0.8 lc rgb '#444444'\n"
      << "set arrow " << tag + 1 << " from first " << rank << ", first " << number(y)
      << " to graph " << (left ? "0" : "1") << ", first " << number(y)
      << " nohead lw 0.8 lc rgb '#444444'\n"
      << "set label " << tag << " " << gnuplotString(names[order[r]]) << " at graph "
      << (left ? "0" : "1") << ", first " << number(y) << (left ? " right" : " left") << " offset "
      << (left ? "-0.5" : "0.5") << ",0 font NAMEFONTTEXT\n";
    tag += 2;
  }
  s << "plot NaN notitle\n";
  endFrame(s, frame);
  return true;
}

/// η² of each term of the effects analysis as a bar, the largest at the top, the residual
/// last: main effects and interactions in colours of their own, the share written beside.
void drawEffects(std::ostream& s, const StudyContext& context, const EffectsAnalysis& analysis,
                 const EffectsRequest& request) {
  struct Bar {
    std::string name;
    double share = 0.0;
    int kind = 0;  ///< 0 main effect, 1 interaction, 2 residual
  };
  const AnovaTable& table = analysis.table;
  // Zero when all values are equal; the shares are then set to 0 to avoid dividing by it.
  const double total = table.totalSumSquares;
  std::vector<Bar> bars;
  for (const AnovaTerm& term : table.terms) {
    bars.push_back({termName(analysis, term), total > 0 ? term.sumSquares / total : 0.0,
                    term.factors.size() > 1 ? 1 : 0});
  }
  // The sort comes before the residual is appended, which keeps that bar last however large it is.
  std::stable_sort(bars.begin(), bars.end(),
                   [](const Bar& a, const Bar& b) { return a.share > b.share; });
  bars.push_back({"residual", total > 0 ? table.residualSumSquares / total : 0.0, 2});
  // Indexed by Bar::kind, so the order here and the numbers of the kinds belong together.
  const std::string colours[] = {levelColour(0, 3), levelColour(1, 3), "'#b0b0b0'"};
  std::string names;
  std::size_t longest = 1;
  double largest = 0.0;
  s << "\n# effects: eta squared (sum of squares over the total about the grand mean) of "
    << effectMetricEntry(request.metric).name << ", "
    << (analysis.type == SumsOfSquares::Adjusted ? "type II" : "sequential")
    << " sums of squares: row, share, kind (0 main effect, 1 interaction, 2 residual), "
       "label\n$effects << EOD\n";
  for (std::size_t k = 0; k < bars.size(); ++k) {
    const double share = std::max(0.0, bars[k].share);
    largest = std::max(largest, share);
    longest = std::max(longest, bars[k].name.size());
    // gnuplot picks the row labels out of this one string by word number, so a term name must not
    // contain a space; one that did would shift the labels of the rows after it.
    names += names.empty() ? "" : " ";
    names += bars[k].name;
    // A share of 0.004 is written "<0.01", because rounding to 0.00 would make it look like no
    // effect; "0" is left for a share that is exactly zero or was clamped to it.
    const std::string text = share >= 0.01 ? number(share, "%.2f") : share > 0 ? "<0.01" : "0";
    s << k << ' ' << number(share) << ' ' << bars[k].kind << ' ' << text << '\n';
  }
  s << "EOD\n";
  Frame frame;
  frame.name = "effects";
  frame.yticChars = static_cast<int>(longest);
  frame.heightBase = 0.3 + 0.04 * static_cast<double>(bars.size());
  frame.key = {
      {"main effect", colours[0], "", Sample::Box, 0, ""},
      {"two-way interaction", colours[1], "", Sample::Box, 0, ""},
      {"residual", colours[2], "", Sample::Box, 0, ""},
      {std::string("η² of the final ") + std::string(effectMetricEntry(request.metric).name) +
           (analysis.type == SumsOfSquares::Adjusted ? ", type II SS" : ""),
       "''", "", Sample::None, 2, ""}};
  beginFrame(s, frame, *context.choices);
  // Room right of the longest bar for its share, five characters.
  s << "EHIGH = " << number(std::max(largest, 0.05))
    << "/(1 - min(0.6, 5.5*0.64*FONT/72.0/(PW*W)))\nunset logscale x\nset xrange [0:EHIGH]\n"
       "set xtics nicestep(EHIGH/max(1, int(PW*W/(5*0.64*FONT/72.0))))\nset mxtics default\n"
       "XFORMAT = '% h'; XZERO = 0; XLOG = 0\n";
  beginPanel(s, frame, 0, "", "share of the variance (η²)", "");
  const std::string n = std::to_string(bars.size());
  // The range runs from n - 0.5 to -0.5, which puts row 0, the largest effect, at the top. The
  // tics are added one by one in a gnuplot loop; word() counts from 1, hence r + 1.
  s << "unset logscale y\nset yrange [" << n << " - 0.5:-0.5]\nunset mytics\nset grid noytics\n"
    << "ROWLABELS = " << gnuplotString(names) << "\nset ytics ()\ndo for [r = 0:" << n
    << " - 1] { set ytics add (word(ROWLABELS, r + 1) r) }\nYZERO = 0; YLOG = 0\n"
    << "plot \\\n";
  for (int kind = 0; kind < 3; ++kind) {
    // A box is given by its centre and half-width: share 0.4 has its centre at 0.2 and half-width
    // 0.2, and so spans 0 to 0.4. Each of the three passes turns the rows of the other kinds into
    // NaN, which gives each kind its own colour from the one data block.
    s << "  $effects using ($2/2):($3 == " << kind << " ? $1 : NaN):($2/2):(0.35) with boxxyerror "
      << "fs transparent solid 0.4 border lc rgb " << colours[kind] << " fc rgb " << colours[kind]
      << " notitle, \\\n";
  }
  s << "  $effects using 2:1:4 with labels left offset 0.8,0 notitle\n";
  endFrame(s, frame);
}

}  // namespace

// Needs nothing of the design, since even an experiment without a hit gets an empty frame, so the
// answer is true in each case.
bool drawAnytimePicture(std::ostream& s, const StudyContext& context) {
  drawAnytime(s, context);
  return true;
}

bool drawFixedBudgetPicture(std::ostream& s, const StudyContext& context) {
  drawFixedBudget(s, context);
  return true;
}

bool drawSweepPicture(std::ostream& s, const StudyContext& context) {
  const SweepAxes axes = sweepAxes(*context.design);
  if (axes.along == nullptr) {
    return false;
  }
  drawSweep(s, context, axes);
  return true;
}

// Takes the first two numeric factors with at least two levels, in the order of the design, as the
// x and y axes. A third one has no axis of its own: its levels are pooled in the cells and its
// name appears in the legend.
bool drawHeatMapPicture(std::ostream& s, const StudyContext& context) {
  std::vector<const Factor*> numeric;
  for (const Factor& factor : context.design->factors) {
    if (factor.numeric && factor.levels.size() >= 2) {
      numeric.push_back(&factor);
    }
  }
  if (numeric.size() < 2) {
    return false;
  }
  drawHeatMap(s, context, *numeric[0], *numeric[1]);
  return true;
}

bool drawCriticalDifferencePicture(std::ostream& s, const StudyContext& context) {
  return drawCriticalDifference(s, context);
}

// Whether the design fits is left to analyseEffects: a LabError or std::invalid_argument is taken
// to mean that there is no such picture and becomes false, while other exceptions pass through to
// the caller.
bool drawEffectsPicture(std::ostream& s, const StudyContext& context) {
  // Only where the design allows: a full-factorial grid over at least one varying parameter.
  EffectsRequest request;
  request.optimum = context.optimum;
  try {
    const EffectsAnalysis analysis = analyseEffects(*context.experiment, request);
    // An analysis without terms would leave only the residual bar, which compares nothing.
    if (analysis.table.terms.empty()) {
      return false;
    }
    drawEffects(s, context, analysis, request);
  } catch (const LabError&) {
    return false;
  } catch (const std::invalid_argument&) {
    return false;
  }
  return true;
}

}  // namespace sga::lab::analysis
