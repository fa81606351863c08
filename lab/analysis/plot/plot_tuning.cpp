/*
 * Turns the results of a tuning, or of a study of several repeated tunings, into the text of a
 * gnuplot script. tuningPlotScript writes the preamble, then offers a TuningContext to the entries
 * of TUNING_PICTURES; a draw function that lacks its data returns false and its picture is not
 * listed. iterationRaces and iterationBests first reduce the journal, race steps and elites to
 * plain rows. A draw function then writes these as inline data blocks, opens a frame, sets axes,
 * and emits the plot commands, so in the script data precede the plots that read them. The context
 * points to either a tuning or a study, and the null one decides which pictures apply.
 */
#include "lab/analysis/plot/plot_tuning.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <set>
#include <sstream>

#include "lab/analysis/plot/gnuplot.hpp"
#include "lab/analysis/plot/pictures.hpp"
#include "lab/analysis/plot/plot_frame.hpp"

namespace sga::lab::analysis {

namespace {

/// Of the race's marks and the elites: dark enough on every colour of the palette.
constexpr const char* MARK_COLOUR = "'#222222'";
/// Of the sampled values, and of the elites among them.
constexpr const char* SAMPLED_COLOUR = "'#7b96b8'";
// Like the two colours above, the text carries its own single quotes, so it can be pasted straight
// after "lc rgb" in the script.
constexpr const char* ELITE_COLOUR = "'#a3123a'";

/// A colour as gnuplot's `lc rgb variable` takes it, from levelColour's "'#rrggbb'".
long rgbValue(const std::string& colour) {
  // Skips the quote and the '#', then reads hexadecimal digits until the closing quote stops
  // strtol: "'#222222'" gives 2236962. The argument must have those two leading characters.
  return std::strtol(colour.c_str() + 2, nullptr, 16);
}

/// An x axis of whole numbers 1 .. `high` (steps, iterations), tics at round steps that fit.
std::string integerXAxis(int high) {
  // The limits lie half a step outside the whole numbers, so marks at 1 and at `high` are not cut.
  // The script divides the panel's width by the room of a three-character label to find how many
  // tics fit: 3 inches at a 12 point font give int(3/0.32) = 9, so 40 steps ask nicestep for about
  // 4.4. The 1.0* keeps gnuplot from dividing whole numbers, which would drop the fraction.
  return "unset logscale x\nset xrange [0.5:" + std::to_string(high) +
         ".5]\nset xtics max(1, nicestep(1.0*" + std::to_string(high) +
         "/max(1, int(PW*W/(3*0.64*FONT/72.0)))))\nunset mxtics\nXFORMAT = '% h'\nXZERO = 0; "
         "XLOG = 0\n";
}

/// A linear y axis from `low` to `high`, tics at round steps that fit the panel.
std::string linearYAxis(double low, double high) {
  // One tic is allowed per 1.8 lines of text: a panel 2 inches high at a 12 point font has room
  // for int(2/0.3) = 6, so a span of 100 asks nicestep for about 16.7. The inner max(1, ...) keeps
  // a very low panel from dividing by zero.
  return "unset logscale y\nset yrange [" + number(low) + ":" + number(high) +
         "]\nset ytics nicestep(1.0*" + number(high - low) +
         "/max(1, int(PHT*PH/(1.8*FONT/72.0))))\nset mytics default\nYFORMAT = '% h'\nYZERO = 0; "
         "YLOG = 0\n";
}

/// Rows 0 .. `rows` - 1 downwards, labelled by the words of `labels` (every so many, as the
/// panel's height allows at the tic font); call after beginPanel.
std::string rowAxis(std::size_t rows, const std::string& labels) {
  // `labels` must hold one word per row, parted by single spaces and with no space inside a label,
  // because the script picks them with word(), which counts from 1 while the rows count from 0.
  const std::string n = std::to_string(rows);
  // The range runs from the larger number to the smaller, which puts row 0 at the top. A label
  // needs 1.2 lines: 10 rows in a panel 1 inch high at a 12 point font give ceil(10*0.2/1) = 2, so
  // every second row is labelled. The empty "set ytics ()" clears the tics of the panel before,
  // since the loop only adds.
  return "unset logscale y\nset yrange [" + n +
         " - 0.5:-0.5]\nunset mytics\nset grid noytics\n"
         "ROWLABELS = " +
         gnuplotString(labels) + "\nROWSTEP = max(1, int(ceil(" + n +
         "*1.2*FONT/72.0/(PHT*PH))))\nset ytics ()\ndo for [r = 0:" + n +
         " - 1:ROWSTEP] { set ytics add (word(ROWLABELS, r + 1) r) }\nYZERO = 0; YLOG = 0\n";
}

/// The y axis of a tuned parameter over its whole range: a category by its index.
std::string parameterAxis(const TunedRange& range) {
  // Categories sit at 0, 1, ... with half a unit of room at both ends, so two categories give the
  // range -0.5 to 1.5. Their positions must agree with placeOf, which writes the same index into
  // the data.
  if (range.categorical) {
    std::string text =
        "unset logscale y\nset yrange [-0.5:" + std::to_string(range.categories.size() - 1) +
        ".5]\nset ytics (";
    // Labels are placed by position, not by value: the value 0 reads "unif." and another value
    // reads "2-pt", whatever index it has. This matches the split in crossoverText.
    for (std::size_t c = 0; c < range.categories.size(); ++c) {
      text += (c == 0 ? "" : ", ") + gnuplotString(range.categories[c] == 0 ? "unif." : "2-pt") +
              " " + std::to_string(c);
    }
    return text + ")\nunset mytics\nYFORMAT = '% h'\nYZERO = 0; YLOG = 0\n";
  }
  // On a log axis the room at the ends is a factor, not a difference: a range of 10 to 1000 is
  // drawn from 8 to 1250.
  if (range.log) {
    return "unset logscale y\n" + logAxis('y', static_cast<double>(range.low) / 1.25,
                                          static_cast<double>(range.high) * 1.25);
  }
  // Leaves 4 % of the range free at both ends, but at least half a unit, so marks on the limits
  // stay whole. A span of 100 gets 4; a span of 5 would get 0.2 and gets 0.5 instead.
  const double pad = std::max(0.5, 0.04 * static_cast<double>(range.high - range.low));
  return linearYAxis(static_cast<double>(range.low) - pad, static_cast<double>(range.high) + pad);
}

/// "Pmut (%)" for parameter `p`.
std::string parameterLabel(std::size_t p) {
  // Only the label gets the unit. The data and the text built by assignment keep the bare name.
  const std::string name(TUNED_NAMES[p]);
  return name == "Pmut" || name == "Pcross" ? name + " (%)" : name;
}

/// A value's place on its parameter's axis: a category's index, a number as it is.
double placeOf(const TunedRange& range, std::int64_t value) {
  if (!range.categorical) {
    return static_cast<double>(value);
  }
  // A value that is not among the categories gets the index one past the last. With two categories
  // that is 2, beyond the 1.5 where parameterAxis ends, so such a point falls outside the panel.
  const auto at = std::find(range.categories.begin(), range.categories.end(), value);
  return static_cast<double>(at - range.categories.begin());
}

/// A data row: `x`, the place of each parameter's value on its axis, then `last`.
void valueRow(std::ostream& s, double x, const std::vector<TunedRange>& space,
              const TunedValues& values, int last) {
  // Column 1 is x and parameter p stands in column p + 2, which is how the plot commands build
  // their column(...) text. They read `last` as $7, which holds while TUNED_NAMES has five
  // entries; with another number of parameters, those commands must change too.
  s << number(x, "%.4f");
  // Fixed parameters are written as well as free ones, so a column number depends only on p and
  // not on which parameters were tuned. `space` and `values` are indexed in the order of
  // TUNED_NAMES.
  for (std::size_t p = 0; p < TUNED_NAMES.size(); ++p) {
    s << ' ' << number(placeOf(space[p], values[p]));
  }
  s << ' ' << last << '\n';
}

/// The frame of one panel per free parameter, each with its own y axis.
Frame parameterFrame(const char* name, std::size_t panels) {
  // Shared by the sampled and the elites pictures, whose panels differ only in the parameter
  // shown. The columns are a gnuplot expression worked out when the script runs: three panels side
  // by side from a width of 6 on, else two, and no more than there are panels.
  Frame frame;
  frame.name = name;
  frame.panels = panels;
  frame.columns = "min(PANELS, W >= 6 ? 3 : 2)";
  frame.ownY = true;
  frame.heightPerRow = 0.55;
  frame.yticChars = 5;
  return frame;
}

// The value is a code, not a number to show: 0 is uniform, and any other value reads as two-point.
std::string crossoverText(std::int64_t value) {
  return value == 0 ? "uniform" : "two-point";
}

/// "Pmut=84" for parameter `p` of `values`.
std::string assignment(std::size_t p, const TunedValues& values) {
  // The result holds no spaces, which drawAblationPicture relies on when it joins such labels into
  // the word list for rowAxis.
  return std::string(TUNED_NAMES[p]) + "=" +
         (TUNED_NAMES[p] == "Crossover" ? crossoverText(values[p]) : std::to_string(values[p]));
}

/// The cost as a y label: its long and short forms.
std::pair<std::string, std::string> costLabel(const std::string& cost) {
  // The first text is the full y label and the second the one for a small panel. A cost other than
  // "success" or "hit" is labelled as mean regret.
  if (cost == "success") {
    return {"failure rate (cost success)", "failure rate"};
  }
  if (cost == "hit") {
    return {"mean evaluations to the optimum", "mean hit"};
  }
  return {"mean regret", "mean regret"};
}

/// Ranks 1 .. n of `values` (lowest first), ties sharing the mean of their ranks.
std::vector<double> ranksOf(const std::vector<double>& values) {
  // Sorts indices rather than the values, so the ranks can be written back in the order of the
  // input. For {5, 3, 3, 9} the order is 1, 2, 0, 3 and the result {3, 1.5, 1.5, 4}.
  std::vector<std::size_t> order(values.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    order[i] = i;
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return values[a] < values[b]; });
  std::vector<double> ranks(values.size());
  for (std::size_t k = 0; k < order.size();) {
    std::size_t end = k;
    // Extends the run of equal values as far as it goes. k and `end` are positions from 0, so
    // their mean plus 1 is the shared rank: positions 0 and 1 give 0.5 + 1 = 1.5. A value without
    // a tie has k == end and gets k + 1.
    while (end + 1 < order.size() && values[order[end + 1]] == values[order[k]]) {
      ++end;
    }
    for (std::size_t m = k; m <= end; ++m) {
      ranks[order[m]] = static_cast<double>(k + end) / 2.0 + 1.0;
    }
    k = end + 1;
  }
  return ranks;
}

}  // namespace

// Rebuilds how long each configuration lasted in its race and how it ranked there, by joining race
// steps, elites, configurations and journal costs. The rows of tuning.race must stand together by
// iteration and in step order, because a change of iteration ends a group and the group's last row
// gives the number of steps.
std::vector<IterationRace> iterationRaces(const TuningDirectory& tuning) {
  std::map<std::pair<int, std::int64_t>, double> costs;
  for (const JournalRun& run : tuning.journal) {
    // Costs are looked up by configuration and seed. emplace keeps the first run of a pair, so a
    // repeated journal entry does not replace it.
    costs.emplace(std::pair(run.id, run.seed), run.cost);
  }
  std::vector<IterationRace> races;
  for (std::size_t first = 0; first < tuning.race.size();) {
    std::size_t end = first;
    while (end < tuning.race.size() && tuning.race[end].iteration == tuning.race[first].iteration) {
      ++end;
    }
    IterationRace race;
    race.iteration = tuning.race[first].iteration;
    race.steps = tuning.race[end - 1].step;
    std::vector<int> ids;  // the elites of the iteration before, then the new configurations
    std::map<int, int> eliteRank;
    for (const EliteRow& elite : tuning.elites) {
      // The field of a race is the elites carried over from the iteration before plus the
      // configurations created for this one. The first iteration finds elites only if some are
      // recorded under the number before it. Elites of this same iteration are the race's outcome
      // and give the final ranks.
      if (elite.iteration == race.iteration - 1) {
        ids.push_back(elite.id);
      }
      if (elite.iteration == race.iteration) {
        eliteRank[elite.id] = elite.rank;
      }
    }
    for (const TuningConfiguration& configuration : tuning.configurations) {
      if (configuration.iteration == race.iteration) {
        ids.push_back(configuration.id);
      }
    }
    std::map<int, int> droppedAt;
    for (std::size_t k = first; k < end; ++k) {
      for (const int id : tuning.race[k].dropped) {
        // emplace keeps the first step at which an id is named as dropped.
        droppedAt.emplace(id, tuning.race[k].step);
      }
    }
    std::map<int, std::pair<double, int>> rankSums;
    for (std::size_t k = first; k < end; ++k) {
      const RaceStepRow& step = tuning.race[k];
      std::vector<int> alive;
      std::vector<double> values;
      for (const int id : ids) {
        const auto dropped = droppedAt.find(id);
        const auto cost = costs.find({id, step.seed});
        // A configuration still counts in the step that dropped it, as its run there was part of
        // the comparison: dropped at step 5, it is ranked in steps up to 5 and not in 6. One
        // without a journal cost for the step's seed is left out of that step instead of being
        // given a made-up value.
        if ((dropped == droppedAt.end() || dropped->second >= step.step) && cost != costs.end()) {
          alive.push_back(id);
          values.push_back(cost->second);
        }
      }
      // Ranks are taken anew among those left at this step, so late steps have smaller ranks than
      // early ones. ranks[i] belongs to alive[i], as both lists were filled together.
      const std::vector<double> ranks = ranksOf(values);
      for (std::size_t i = 0; i < alive.size(); ++i) {
        rankSums[alive[i]].first += ranks[i];
        rankSums[alive[i]].second += 1;
      }
    }
    for (const int id : ids) {
      RaceLife life;
      life.id = id;
      const auto dropped = droppedAt.find(id);
      life.dropped = dropped != droppedAt.end();
      // A survivor is given the last step of the race, so its line in the picture runs the full
      // length.
      life.lastStep = life.dropped ? dropped->second : race.steps;
      const auto sum = rankSums.find(id);
      // With no ranked step there is nothing to average. NaN marks that, and drawRacePicture turns
      // it into the first colour class.
      life.meanRank = sum == rankSums.end() ? std::numeric_limits<double>::quiet_NaN()
                                            : sum->second.first / sum->second.second;
      const auto rank = eliteRank.find(id);
      life.eliteRank = rank == eliteRank.end() ? 0 : rank->second;
      race.lives.push_back(life);
    }
    // Sets the rows of the race picture from top to bottom: elites by rank, then the others by how
    // long they lasted, longest first, and by mean rank among those that left at the same step.
    // The test for elites must come first, because eliteRank 0 means "no elite" and would
    // otherwise sort before rank 1.
    std::stable_sort(race.lives.begin(), race.lives.end(),
                     [](const RaceLife& a, const RaceLife& b) {
                       if ((a.eliteRank > 0) != (b.eliteRank > 0)) {
                         return a.eliteRank > 0;
                       }
                       if (a.eliteRank > 0) {
                         return a.eliteRank < b.eliteRank;
                       }
                       if (a.lastStep != b.lastStep) {
                         return a.lastStep > b.lastStep;
                       }
                       return a.meanRank < b.meanRank;
                     });
    races.push_back(race);
    first = end;
  }
  return races;
}

// Gives the winner of each race with what had been spent by then. Iterations come out in rising
// order because the map is sorted by its key.
std::vector<IterationBest> iterationBests(const TuningDirectory& tuning) {
  std::map<int, std::int64_t> runs;  // of each iteration's race
  for (const RaceStepRow& step : tuning.race) {
    // Later rows overwrite earlier ones, so the count that stays is that of the iteration's last
    // row. This treats `runs` as a running total within the iteration, not as the runs of one
    // step.
    runs[step.iteration] = step.runs;
  }
  std::vector<IterationBest> bests;
  std::int64_t spent = 0;
  for (const auto& [key, used] : runs) {
    const int iteration = key;  // a copy: lambdas capture no structured binding (clang 14)
    // Added before the check for a winner, so an iteration that is skipped still counts as spent.
    // With races of 300, 200 and 100 runs and no winner in the second, the third is placed at 600,
    // not at 400.
    spent += used;
    const auto elite = std::find_if(tuning.elites.begin(), tuning.elites.end(), [&](const auto& e) {
      return e.iteration == iteration && e.rank == 1;
    });
    if (elite == tuning.elites.end()) {
      continue;
    }
    IterationBest best;
    best.iteration = iteration;
    best.id = elite->id;
    best.runs = spent;
    best.raceMean = elite->mean;
    // The held-out runs are looked up by the elite's parameter values, not by its id. If there are
    // none, heldOutRuns is 0 and the mean NaN, and the callers test the count before they use the
    // mean.
    const std::vector<double> costs = heldOutCosts(tuning, elite->values);
    best.heldOutRuns = costs.size();
    double sum = 0.0;
    for (const double cost : costs) {
      sum += cost;
    }
    best.heldOutMean = costs.empty() ? std::numeric_limits<double>::quiet_NaN()
                                     : sum / static_cast<double>(costs.size());
    bests.push_back(best);
  }
  return bests;
}

// Draws one panel per iteration with one line per configuration, from step 1 to the last step it
// took part in. It needs a single tuning, so for a study it returns false before writing anything.
bool drawRacePicture(std::ostream& s, const TuningContext& context) {
  if (context.tuning == nullptr) {
    return false;
  }
  const std::vector<IterationRace> races = iterationRaces(*context.tuning);
  if (races.empty()) {
    return false;
  }
  int steps = 1;
  int largestId = 1;
  for (const IterationRace& race : races) {
    // The longest race sets the x axis for the panels together, so lengths can be compared between
    // them. The largest id sets the room for row labels.
    steps = std::max(steps, race.steps);
    for (const RaceLife& life : race.lives) {
      largestId = std::max(largestId, life.id);
    }
  }
  // Mean ranks as a share of the race's size (0 the best, 1 the worst), in five classes of
  // equal width, the same in every panel: dark for the best.
  constexpr std::size_t CLASSES = 5;
  auto classOf = [&](double rank, std::size_t size) -> std::size_t {
    // Written as a negated comparison so that NaN, which fails any comparison, also lands here. A
    // race of one has no spread of ranks, and size - 1 would be a division by zero.
    if (!(rank >= 1.0) || size < 2) {
      return 0;
    }
    const double share = (rank - 1.0) / static_cast<double>(size - 1);
    // The share is cut into fifths: mean rank 3.2 among 11 gives 2.2/10 = 0.22, times 5 is 1.1,
    // class 1. The worst rank gives a share of 1 and so class 5, which min brings back to 4, the
    // last one.
    return std::min(CLASSES - 1, static_cast<std::size_t>(share * CLASSES));
  };
  Frame frame;
  frame.name = "race";
  frame.panels = races.size();
  frame.columns = FACET_COLUMNS;
  frame.ownY = true;
  frame.heightPerRow = 0.6;
  // Room for the digits of the longest id and one character more: a largest id of 120 gives 4.
  frame.yticChars = static_cast<int>(std::to_string(largestId).size()) + 1;
  frame.titleChars = races.size() > 1 ? std::string("iteration ").size() + 3 : 0;
  const char* const classNames[CLASSES] = {"best 20 %", "20–40 %", "40–60 %", "60–80 %",
                                           "worst 20 %"};
  for (std::size_t c = 0; c < CLASSES; ++c) {
    frame.key.push_back({classNames[c], levelColour(c, CLASSES), "dt 1", Sample::Line, 0, ""});
  }
  // An entry without a sample, so it only explains in words what the colours of the lines above it
  // mean.
  frame.key.push_back({"colour: mean rank within its race", "''", "", Sample::None, 2, ""});
  frame.key.push_back({"dropped", MARK_COLOUR, "", Sample::Dot, 2, "pt 2"});
  frame.key.push_back({"elite after the race", MARK_COLOUR, "", Sample::Dot, 2, "pt 7"});
  s << "\n# race: per iteration, each configuration's row (elites first, then by the step it "
       "lasted to): row, last step, colour, mean rank, dropped, elite rank, id\n";
  // The data blocks are named $race0, $race1, ... by position and not by iteration number; the
  // plot loop below uses the same position.
  for (std::size_t r = 0; r < races.size(); ++r) {
    s << "$race" << r << " << EOD\n";
    for (std::size_t row = 0; row < races[r].lives.size(); ++row) {
      const RaceLife& life = races[r].lives[row];
      s << row << ' ' << life.lastStep << ' '
        << rgbValue(levelColour(classOf(life.meanRank, races[r].lives.size()), CLASSES)) << ' '
        << number(life.meanRank, "%.6g") << ' ' << (life.dropped ? 1 : 0) << ' ' << life.eliteRank
        << ' ' << life.id << '\n';
    }
    s << "EOD\n";
  }
  beginFrame(s, frame, *context.choices);
  s << integerXAxis(steps);
  for (std::size_t r = 0; r < races.size(); ++r) {
    // The ids are joined in the order of `lives`, which is also the order of the data rows, so
    // word r + 1 labels row r.
    std::string ids;
    for (const RaceLife& life : races[r].lives) {
      ids += ids.empty() ? "" : " ";
      ids += std::to_string(life.id);
    }
    beginPanel(s, frame, r,
               races.size() > 1 ? "iteration " + std::to_string(races[r].iteration) : "",
               "step (seed)", "configuration", "config");
    // Lines and marks as thick as the rows allow: a line of width 1 is 0.8 points, a point
    // of size 1 six points across.
    s << rowAxis(races[r].lives.size(), ids) << "ROWPT = PHT*PH*72/" << races[r].lives.size()
      << "\nROWLW = max(0.3, min(2.5, 0.75*ROWPT/0.8))\nROWMARK = max(0.2, min(MARK*1.3, "
         "1.1*ROWPT/6))\n"
      << "plot $race" << r
      << " using (1):1:($2 - 1):(0):3 with vectors nohead lw ROWLW lc rgb variable notitle, \\\n"
      << "  $race" << r << " using 2:($5 == 1 ? $1 : NaN) with points pt 2 ps ROWMARK lc rgb "
      << MARK_COLOUR << " notitle, \\\n"
      << "  $race" << r
      << " using 2:($6 > 0 ? $1 : NaN) with points pt 7 ps min(MARK, ROWMARK) lc rgb "
      << MARK_COLOUR << " notitle\n";
  }
  endFrame(s, frame);
  return true;
}

bool drawSampledPicture(std::ostream& s, const TuningContext& context) {
  if (context.tuning == nullptr) {
    return false;
  }
  const TuningDirectory& tuning = *context.tuning;
  // Only parameters with a choice get a panel. The list keeps their original index p, which the
  // data columns and labels need, while k counts panels.
  std::vector<std::size_t> free;
  for (std::size_t p = 0; p < tuning.space.size(); ++p) {
    if (tuning.space[p].free()) {
      free.push_back(p);
    }
  }
  int iterations = 0;
  for (const TuningConfiguration& configuration : tuning.configurations) {
    iterations = std::max(iterations, configuration.iteration);
  }
  if (free.empty() || iterations == 0) {
    return false;
  }
  // Points of one iteration spread over its width by id, the same spread for every parameter.
  auto across = [](int iteration, int id) {
    // Multiples of the golden ratio's fraction spread successive ids evenly without chance, so the
    // script comes out the same for the same input. Id 1 gives 0.618 and an offset of 0.07, id 2
    // gives 0.236 and -0.16. Offsets stay within 0.3 on both sides, so neighbouring iterations do
    // not mix.
    const double golden = std::fmod(static_cast<double>(id) * 0.6180339887498949, 1.0);
    return static_cast<double>(iteration) + (golden - 0.5) * 0.6;
  };
  s << "\n# sampled: per configuration its iteration (spread by id) and the value of each "
       "parameter (a category by its index); then the elites after each race, with their rank\n"
       "$sampled << EOD\n";
  for (const TuningConfiguration& configuration : tuning.configurations) {
    valueRow(s, across(configuration.iteration, configuration.id), tuning.space,
             configuration.values, configuration.id);
  }
  s << "EOD\n$elites << EOD\n";
  for (const EliteRow& elite : tuning.elites) {
    // An elite is placed at the iteration whose race it came out of, which may be later than the
    // one that sampled it. Its offset depends only on the id and so stays the same from one
    // iteration to the next.
    valueRow(s, across(elite.iteration, elite.id), tuning.space, elite.values, elite.rank);
  }
  s << "EOD\n";
  Frame frame = parameterFrame("sampled", free.size());
  frame.key = {{"sampled in the iteration", SAMPLED_COLOUR, "", Sample::Dot, 2, ""},
               {"elite after its race", ELITE_COLOUR, "", Sample::Dot, 2, "pt 6"},
               {"best of the race", ELITE_COLOUR, "", Sample::Dot, 2, "pt 7"}};
  beginFrame(s, frame, *context.choices);
  s << integerXAxis(iterations);
  for (std::size_t k = 0; k < free.size(); ++k) {
    const std::size_t p = free[k];
    const TunedRange& range = tuning.space[p];
    const std::string column = "column(" + std::to_string(p + 2) + ")";
    const std::string label = parameterLabel(p);
    s << parameterAxis(range);
    beginPanel(s, frame, k, "", "iteration", label);
    if (range.categorical) {
      s << "set ytics format ''\n";  // the labels given with the tics stand
    }
    // A "using" expression that gives NaN draws no point, which lets one data block serve both
    // kinds of mark. The sampled values are drawn first and the rank 1 elites last, so the more
    // important marks lie on top.
    s << "plot $sampled using 1:(" << column << ") with points pt 7 ps DOT*1.6 lc rgb "
      << SAMPLED_COLOUR << " notitle, \\\n"
      << "  $elites using 1:($7 == 1 ? NaN : " << column << ") with points pt 6 ps MARK*1.3 lc rgb "
      << ELITE_COLOUR << " notitle, \\\n"
      << "  $elites using 1:($7 == 1 ? " << column << " : NaN) with points pt 7 ps MARK*1.3 lc rgb "
      << ELITE_COLOUR << " notitle\n";
  }
  endFrame(s, frame);
  return true;
}

namespace {

/// The median of `values` (not empty).
double medianOf(std::vector<double> values) {
  // Sorts its own copy and leaves the caller's list as it was. An even count takes the mean of the
  // middle two: {1, 2, 4, 10} gives 3. An empty list would make the indices run out of range, so
  // callers check first.
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

/// Of a study: each repetition's held-out line, thin, and at each iteration the median over
/// the repetitions that had it of the runs spent and the held-out mean; the default's held-out
/// mean, median over the repetitions.
bool drawStudyHeldOut(std::ostream& s, const TuningContext& context) {
  // Needs at least one repetition. The cost of the first one sets labels and axis for the whole
  // picture, so the repetitions are taken to share it.
  const TuningStudy& study = *context.study;
  const std::string& cost = study.tunings.front().cost;
  std::vector<std::vector<IterationBest>> lines;
  std::vector<double> defaults;
  std::int64_t maxRuns = 1;
  double largest = 0.0;
  double smallest = std::numeric_limits<double>::infinity();
  std::size_t tested = 0;
  for (const TuningDirectory& tuning : study.tunings) {
    maxRuns = std::max(maxRuns, tuning.maxRuns);
    lines.push_back(iterationBests(tuning));
    for (const IterationBest& best : lines.back()) {
      // Only tested winners may extend the limits, as the mean of the others is NaN. The defaults
      // below widen the limits too, so that their line fits on the axis.
      if (best.heldOutRuns > 0) {
        ++tested;
        largest = std::max(largest, best.heldOutMean);
        smallest = std::min(smallest, best.heldOutMean);
      }
    }
    for (const TestRow& row : tuning.test) {
      if (row.role == "default") {
        defaults.push_back(row.mean);
        largest = std::max(largest, row.mean);
        smallest = std::min(smallest, row.mean);
      }
    }
  }
  // Leaves before anything is written to the script, with a note on why if the caller collects
  // notes. Past this point at least one point exists and the limits are finite.
  if (tested == 0) {
    if (context.notes != nullptr) {
      context.notes->push_back(
          "held-out: not drawn, no repetition's journal holds held-out runs of its iterations' "
          "best");
    }
    return false;
  }
  const bool regret = cost == "regret";
  // Regret is raised to REGRET_FLOOR before it is written, so a mean of zero still has a place on
  // the regret axis. Other costs are written as they are.
  auto shown = [&](double value) { return number(regret ? std::max(REGRET_FLOOR, value) : value); };
  s << "\n# held-out of a study: per repetition, per iteration the runs spent and its best's "
       "held-out mean (a blank line between repetitions); then per iteration the medians\n"
       "$repetitions << EOD\n";
  std::size_t iterations = 0;
  for (std::size_t r = 0; r < lines.size(); ++r) {
    s << "# repetition " << study.repetitions[r] << "\n";
    for (const IterationBest& best : lines[r]) {
      if (best.heldOutRuns > 0) {
        s << best.runs << ' ' << shown(best.heldOutMean) << '\n';
      }
    }
    s << "\n";
    iterations = std::max(iterations, lines[r].size());
  }
  s << "EOD\n$median << EOD\n";
  for (std::size_t j = 0; j < iterations; ++j) {
    std::vector<double> runs;
    std::vector<double> means;
    for (const std::vector<IterationBest>& line : lines) {
      // Repetitions are matched by position in their lists, which may differ in length. One that
      // is shorter, or has no held-out runs there, drops out of this median, so later points can
      // rest on fewer repetitions.
      if (j < line.size() && line[j].heldOutRuns > 0) {
        runs.push_back(static_cast<double>(line[j].runs));
        means.push_back(line[j].heldOutMean);
      }
    }
    if (!means.empty()) {
      // The two medians are taken separately, so the point need not belong to any one repetition.
      // The third number, how many repetitions took part, is for the reader of the script and is
      // not plotted.
      s << number(medianOf(runs)) << ' ' << shown(medianOf(means)) << ' ' << means.size() << '\n';
    }
  }
  s << "EOD\n";
  Frame frame;
  frame.name = "held-out";
  frame.yticChars = cost == "success" ? 4 : 5;
  const std::string median = levelColour(0, 3);
  const std::string each = "'#9fb3cc'";
  frame.key = {{"each repetition's best, held out", each, "dt 1", Sample::Line, 0, ""},
               {"median over " + std::to_string(lines.size()) + " repetitions", median, "dt 1",
                Sample::Line, 0, "pt 7"}};
  if (!defaults.empty()) {
    s << "DEFAULTCOST = " << shown(medianOf(defaults)) << "  # the default, median\n";
    frame.key.push_back({"default, held out (median)", "'#555555'", "dt 3", Sample::Line, 0, ""});
  }
  beginFrame(s, frame, *context.choices);
  s << linearXAxis(0, static_cast<double>(maxRuns));
  if (cost == "success") {
    s << shareAxis();
  } else if (regret) {
    s << regretAxis('y', std::max(largest, REGRET_FLOOR), smallest);
  } else {
    // Leaves a factor of 1.5 free on both sides, but starts no lower than 1 and ends no lower than
    // 10, so the axis has some height even for tiny values. Means from 300 to 4000 give 200 to
    // 6000.
    s << logAxis('y', std::max(1.0, smallest / 1.5), std::max(largest * 1.5, 10.0));
  }
  const auto [ylabel, yshort] = costLabel(cost);
  beginPanel(s, frame, 0, "", "runs spent by the races", ylabel, yshort);
  s << "plot $repetitions using 1:2 with lines lw 0.8 lc rgb " << each << " notitle, \\\n"
    << "  $median using 1:2 with linespoints pt 7 ps MARK lw 2 lc rgb " << median << " notitle";
  if (!defaults.empty()) {
    s << ", \\\n  DEFAULTCOST with lines lw 1.5 lc rgb '#555555' dt 3 notitle";
  }
  s << "\n";
  endFrame(s, frame);
  return true;
}

}  // namespace

// A study goes to its own version of the picture; otherwise context.tuning must be set, as it is
// read without a check.
bool drawHeldOutPicture(std::ostream& s, const TuningContext& context) {
  if (context.study != nullptr) {
    return drawStudyHeldOut(s, context);
  }
  const TuningDirectory& tuning = *context.tuning;
  const std::vector<IterationBest> bests = iterationBests(tuning);
  std::size_t tested = 0;
  for (const IterationBest& best : bests) {
    tested += best.heldOutRuns > 0;
  }
  if (tested == 0) {
    if (context.notes != nullptr) {
      context.notes->push_back(
          "held-out: not drawn, the journal holds no held-out runs of the iterations' best "
          "(--test-runs 0, or tuned before tune kept them)");
    }
    return false;
  }
  // Some winners lack held-out runs while others have them: the picture is still drawn, and the
  // note says how many are missing from the held-out line. Their mean in the race is plotted all
  // the same.
  if (tested < bests.size() && context.notes != nullptr) {
    context.notes->push_back("held-out: " + std::to_string(bests.size() - tested) + " of " +
                             std::to_string(bests.size()) +
                             " iterations' best without held-out runs in the journal, left out");
  }
  const auto defaultRow = std::find_if(tuning.test.begin(), tuning.test.end(),
                                       [](const TestRow& row) { return row.role == "default"; });
  const bool withDefault = defaultRow != tuning.test.end() && tested > 0;
  double largest = 0.0;
  double smallest = std::numeric_limits<double>::infinity();
  // Skips NaN and infinite values, because a winner without held-out runs comes with a NaN mean
  // and must not set the limits of the axis.
  auto extend = [&](double value) {
    if (std::isfinite(value)) {
      largest = std::max(largest, value);
      smallest = std::min(smallest, value);
    }
  };
  s << "\n# held-out: per iteration, the runs spent by the end of its race, its best's id, mean "
       "cost in the race and on the held-out seeds (NaN: not in the journal), held-out runs\n"
       "$heldout << EOD\n";
  for (const IterationBest& best : bests) {
    extend(best.raceMean);
    extend(best.heldOutMean);
    s << best.runs << ' ' << best.id << ' ' << number(best.raceMean) << ' '
      << (best.heldOutRuns > 0 ? number(best.heldOutMean) : std::string("NaN")) << ' '
      << best.heldOutRuns << '\n';
  }
  s << "EOD\n";
  if (withDefault) {
    extend(defaultRow->mean);
    s << "# the default " << tuning.defaults
      << " on the held-out seeds\nDEFAULTCOST = " << number(defaultRow->mean) << "\n";
  }
  const bool share = tuning.cost == "success";
  const bool regret = tuning.cost == "regret";
  // Zero regret sits at the floor of the regret axis.
  auto shown = [&](const std::string& column) {
    return regret ? "(max(" + number(REGRET_FLOOR) + ", " + column + "))" : "(" + column + ")";
  };
  Frame frame;
  frame.name = "held-out";
  frame.yticChars = share ? 4 : 5;
  const std::string held = levelColour(0, 3);
  const std::string raced = levelColour(1, 3);
  frame.key = {{"held-out mean of the race's best", held, "dt 1", Sample::Line, 0, "pt 7"},
               {"its mean in the race", raced, "dt 2", Sample::Line, 0, "pt 6"}};
  if (withDefault) {
    frame.key.push_back(
        {"default " + tuning.defaults + ", held out", "'#555555'", "dt 3", Sample::Line, 0, ""});
  }
  beginFrame(s, frame, *context.choices);
  s << linearXAxis(0, static_cast<double>(std::max<std::int64_t>(tuning.maxRuns, 1)));
  if (share) {
    s << shareAxis();
  } else if (regret) {
    s << regretAxis('y', std::max(largest, REGRET_FLOOR), smallest);
  } else {
    s << logAxis('y', std::max(1.0, smallest / 1.5), std::max(largest * 1.5, 10.0));
  }
  const auto [ylabel, yshort] = costLabel(tuning.cost);
  beginPanel(s, frame, 0, "", "runs spent by the races", ylabel, yshort);
  s << "plot $heldout using 1:" << shown("$3") << " with linespoints pt 6 ps MARK lw 1.5 lc rgb "
    << raced << " dt 2 notitle, \\\n"
    << "  $heldout using 1:" << shown("$4") << " with linespoints pt 7 ps MARK lw 1.5 lc rgb "
    << held << " dt 1 notitle";
  if (withDefault) {
    s << ", \\\n  " << shown("DEFAULTCOST") << " with lines lw 1.5 lc rgb '#555555' dt 3 notitle";
  }
  s << "\n";
  endFrame(s, frame);
  return true;
}

bool drawAblationPicture(std::ostream& s, const TuningContext& context) {
  if (context.tuning == nullptr) {
    return false;
  }
  const TuningDirectory& tuning = *context.tuning;
  // The ablation is optional, and both an absent and an empty one mean no picture.
  if (!tuning.ablation || tuning.ablation->empty()) {
    return false;
  }
  const std::vector<AblationRow>& steps = *tuning.ablation;
  std::string labels;
  std::size_t longest = 1;
  double largest = 0.0;
  double smallest = std::numeric_limits<double>::infinity();
  s << "\n# ablation: per step from ablation.csv, its row, mean and median regret, p against "
       "the step before (-1 at the start), its label\n$ablation << EOD\n";
  for (std::size_t k = 0; k < steps.size(); ++k) {
    const AblationRow& step = steps[k];
    std::string label = "start";
    // The first row is called "default" only if its values, written as text, equal the tuning's
    // default; otherwise it stays "start".
    if (step.step == 0 && tunedText(step.values) == tuning.defaults) {
      label = "default";
    }
    if (step.step > 0) {
      // step.parameter must be one of TUNED_NAMES, since the index found here goes straight into
      // assignment. The label then names the parameter changed and its new value, such as
      // "+Pmut=84".
      const auto p = static_cast<std::size_t>(
          std::find(TUNED_NAMES.begin(), TUNED_NAMES.end(), step.parameter) - TUNED_NAMES.begin());
      label = "+" + assignment(p, step.values);
    }
    longest = std::max(longest, label.size());
    labels += labels.empty() ? "" : " ";
    labels += label;
    for (const double value : {step.meanRegret, step.medianRegret}) {
      largest = std::max(largest, value);
      // Only the lower limit is floored here; the upper one is floored where the axis is set.
      // Without this a regret of zero would pull the lower end of the axis to zero.
      smallest = std::min(smallest, std::max(value, REGRET_FLOOR));
    }
    // A step without a p value is written as -1, which is below 0.05, so the start is drawn with a
    // filled mark like a step with a small p.
    s << k << ' ' << number(std::max(step.meanRegret, REGRET_FLOOR)) << ' '
      << number(std::max(step.medianRegret, REGRET_FLOOR)) << ' '
      << (step.p ? number(*step.p) : std::string("-1")) << " # " << label << '\n';
  }
  s << "EOD\n";
  Frame frame;
  frame.name = "ablation";
  frame.yticChars = static_cast<int>(longest);
  // The height grows with the rows, 0.05 for each: 4 steps give 0.5 and 10 give 0.8.
  frame.heightBase = 0.3 + 0.05 * static_cast<double>(steps.size());
  const std::string colour = levelColour(0, 3);
  frame.key = {{"mean regret", colour, "dt 1", Sample::Line, 0, "pt 7"},
               {"p ≥ 0.05 against the step before", colour, "", Sample::Dot, 2, "pt 6"},
               {"median regret", levelColour(1, 3), "", Sample::Dot, 2, "pt 2"},
               {"each step: the change of least mean regret", "''", "", Sample::None, 2, ""}};
  beginFrame(s, frame, *context.choices);
  // Regret runs along x here and the steps go down the rows, which leaves room for the long labels
  // at the side.
  s << regretAxis('x', std::max(largest, REGRET_FLOOR), smallest);
  beginPanel(s, frame, 0, "", "regret", "");
  // rowAxis comes after beginPanel, as it needs the panel's height. It turns off the grid lines of
  // y, and the grid of x is asked for next, since the values are read against x.
  s << rowAxis(steps.size(), labels) << "set grid xtics\n"
    << "plot $ablation using 2:1 with lines lw 1.5 lc rgb " << colour << " notitle, \\\n"
    << "  $ablation using 3:1 with points pt 2 ps MARK lc rgb " << levelColour(1, 3)
    << " notitle, \\\n"
    << "  $ablation using 2:($4 >= 0.05 ? NaN : $1) with points pt 7 ps MARK*1.2 lc rgb " << colour
    << " notitle, \\\n"
    << "  $ablation using 2:($4 >= 0.05 ? $1 : NaN) with points pt 6 ps MARK*1.2 lc rgb " << colour
    << " notitle\n";
  endFrame(s, frame);
  return true;
}

// Shows whether repeated tunings end at similar values: one panel per free parameter, with the
// repetitions along x. Only a study has several repetitions, so a single tuning returns false.
bool drawElitesPicture(std::ostream& s, const TuningContext& context) {
  if (context.study == nullptr) {
    return false;
  }
  const TuningStudy& study = *context.study;
  // The ranges of the first repetition serve for the whole picture, both for the axes and for
  // placing the values, so the repetitions must have been tuned over the same space.
  const std::vector<TunedRange>& space = study.tunings.front().space;
  std::vector<std::size_t> free;
  for (std::size_t p = 0; p < space.size(); ++p) {
    if (space[p].free()) {
      free.push_back(p);
    }
  }
  if (free.empty()) {
    return false;
  }
  s << "\n# elites of a study: per repetition its final elites (test.csv), the value of each "
       "parameter (a category by its index) and the elite's rank\n$finals << EOD\n";
  for (std::size_t r = 0; r < study.tunings.size(); ++r) {
    for (const TestRow& row : study.tunings[r].test) {
      // The test rows hold other roles too, such as "default". Those taken here start with "elite
      // ", six characters, and the rank is the number after them.
      if (row.role.rfind("elite ", 0) != 0) {
        continue;
      }
      // Elites of one repetition side by side, the best in the middle.
      const int rank = std::atoi(row.role.c_str() + 6);
      // Even ranks go left and odd ones right, one step of 0.12 further for each pair: rank 2 at
      // -0.12, 3 at +0.12, 4 at -0.24, 5 at +0.24. rank / 2 is a whole-number division, which is
      // what gives both ranks of a pair the same distance.
      const double offset = rank <= 1 ? 0.0 : (rank % 2 == 0 ? -0.12 : 0.12) * (rank / 2);
      valueRow(s, static_cast<double>(r + 1) + offset, space, row.values, rank);
    }
  }
  s << "EOD\n";
  Frame frame = parameterFrame("elites", free.size());
  frame.key = {{"elite 1 of the repetition", ELITE_COLOUR, "", Sample::Dot, 2, "pt 7"},
               {"its other final elites", ELITE_COLOUR, "", Sample::Dot, 2, "pt 6"}};
  beginFrame(s, frame, *context.choices);
  s << integerXAxis(static_cast<int>(study.tunings.size()));
  for (std::size_t k = 0; k < free.size(); ++k) {
    const std::size_t p = free[k];
    const std::string column = "column(" + std::to_string(p + 2) + ")";
    s << parameterAxis(space[p]);
    beginPanel(s, frame, k, "", "repetition", parameterLabel(p));
    if (space[p].categorical) {
      s << "set ytics format ''\n";  // the labels given with the tics stand
    }
    s << "plot $finals using 1:($7 == 1 ? NaN : " << column
      << ") with points pt 6 ps MARK*1.1 lc rgb " << ELITE_COLOUR << " notitle, \\\n"
      << "  $finals using 1:($7 == 1 ? " << column << " : NaN) with points pt 7 ps MARK*1.3 lc rgb "
      << ELITE_COLOUR << " notitle\n";
  }
  endFrame(s, frame);
  return true;
}

// Builds the script for one tuning. With the study pointer null, the pictures that need a study
// decline by returning false.
PlotScript tuningPlotScript(const TuningDirectory& tuning, const PlotChoices& choices) {
  std::ostringstream s;
  scriptPreamble(s, choices, false);
  s << "# The tuning: " << tuning.configurations.size() << " configurations, " << tuning.race.size()
    << " race steps, cost " << tuning.cost << ", Evals " << tuning.evals << "\n";
  PlotScript script;
  // The context points into `script`, so pictures can add their notes while they draw. It must not
  // be used after the function returns.
  const TuningContext context{&tuning, nullptr, &choices, &script.notes};
  for (const TuningPicture& picture : TUNING_PICTURES) {
    // A file name is listed only if its picture was drawn, so the list matches what the script
    // will produce. The order is that of TUNING_PICTURES.
    if (picture.draw(s, context)) {
      script.pictures.push_back(pictureFile(std::string(picture.name), choices));
    }
  }
  // Makes gnuplot finish and close the last picture's file.
  s << "unset output\n";
  script.text = s.str();
  return script;
}

// The same steps for a study: here the tuning pointer is null, so race, sampled and ablation
// return false and the held-out picture takes its study form.
PlotScript tuningPlotScript(const TuningStudy& study, const PlotChoices& choices) {
  std::ostringstream s;
  scriptPreamble(s, choices, false);
  s << "# A tuning study: " << study.tunings.size() << " repetitions\n";
  PlotScript script;
  const TuningContext context{nullptr, &study, &choices, &script.notes};
  for (const TuningPicture& picture : TUNING_PICTURES) {
    if (picture.draw(s, context)) {
      script.pictures.push_back(pictureFile(std::string(picture.name), choices));
    }
  }
  s << "unset output\n";
  script.text = s.str();
  // Added last, after any notes from the pictures, to tell the user where to get the three that a
  // study does not draw.
  script.notes.push_back(
      "race, sampled and ablation: of each repetition, with plot DIR/repetitions/K");
  return script;
}

}  // namespace sga::lab::analysis
