/*
 * Measures how far the parameters that vary between configurations, and their pairwise
 * interactions, account for the spread of a score over the runs. analyseEffects scores each run,
 * arranges the scores as a full-factorial design, decomposes their variance and then checks the
 * residuals; when these look far from normal it adds a Friedman test per factor. effectsNotes,
 * writeEffectsCsv and effectsTable only render the resulting EffectsAnalysis. The notes and the
 * CSV also read the request, which must be the one analysed, or their labels would describe other
 * scores.
 */
#include "lab/analysis/study/effects.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

#include "lab/analysis/read/selection.hpp"
#include "lab/analysis/tables/table.hpp"
#include "lab/core/atomic_file.hpp"
#include "lab/core/error.hpp"
#include "run/parameters.hpp"

namespace sga::lab::analysis {

namespace fs = std::filesystem;

namespace {

/// The run's score; counts it in `unhit` when the metric is hit and it never got there.
double score(const Run& run, const ConfigParameters& parameters, const EffectsRequest& request,
             std::size_t& unhit) {
  const std::int64_t popSize = parameterValue(parameters, "PopSize");
  const std::int64_t evals = parameterValue(parameters, "Evals");
  Decimal best = run.final.fbest;
  // When all evaluations are counted, PopSize is taken off the budget before the lookup: a budget
  // of 1000 with PopSize 100 asks bestAt for 900. Without a budget the run's final best stands.
  if (request.budget) {
    best = bestAt(
        run, request.count == EvaluationCount::All ? *request.budget - popSize : *request.budget);
  }
  switch (request.metric) {
    case EffectMetric::Regret:
      return toDouble(request.optimum - best);
    case EffectMetric::Fbest:
      return toDouble(best);
    case EffectMetric::Success:
      // As 1 or 0 the score averages to a success rate.
      return best >= request.optimum ? 1.0 : 0.0;
    case EffectMetric::Hit: {
      const std::int64_t hit = firstHitEvaluations(run, request.optimum, popSize, request.count);
      // A negative hit means the optimum was never reached, while a hit exactly on the budget
      // still counts. A miss scores ten times the run's full length whatever the budget: Evals
      // 1000 and PopSize 100 give 11000, so misses weigh heavily but stay finite.
      if (hit < 0 || (request.budget && hit > *request.budget)) {
        ++unhit;
        return 10.0 * static_cast<double>(evals + popSize);
      }
      return static_cast<double>(hit);
    }
  }
  return 0.0;
}

// Keeps the order of the runs, so comparing two of these lists also checks that the r-th runs
// share a seed.
std::vector<std::int64_t> seedsOf(const ConfigurationResults& configuration) {
  std::vector<std::int64_t> seeds;
  for (const Run& run : configuration.runs) {
    seeds.push_back(run.seed);
  }
  return seeds;
}

// Gives for example "PopSize (3) x Pmut (2)" for three and two levels. It reads factors and levels
// by the same index, so both must be filled first.
std::string levelsText(const EffectsAnalysis& analysis) {
  std::string text;
  for (std::size_t f = 0; f < analysis.factors.size(); ++f) {
    text.append(f == 0 ? "" : " x ")
        .append(analysis.factors[f])
        .append(" (")
        .append(std::to_string(analysis.levels[f].size()))
        .append(")");
  }
  return text;
}

std::string budgetText(const EffectsRequest& request) {
  return request.budget ? "at " + std::to_string(*request.budget) + " evaluations (" +
                              countingText(request.count) + ")"
                        : "at the end of each run";
}

}  // namespace

// An unknown name gives an empty optional, which leaves the error message to the caller.
std::optional<EffectMetric> effectMetricNamed(std::string_view name) {
  for (const EffectMetricEntry& entry : EFFECT_METRICS) {
    if (entry.name == name) {
      return entry.metric;
    }
  }
  return std::nullopt;
}

// The reference is to the entry in EFFECT_METRICS itself. A metric without an entry throws, so
// each one in use needs a line in that table.
const EffectMetricEntry& effectMetricEntry(EffectMetric metric) {
  for (const EffectMetricEntry& entry : EFFECT_METRICS) {
    if (entry.metric == metric) {
      return entry;
    }
  }
  throw std::invalid_argument("unknown metric");
}

// The order of the steps matters: the factors decide the levels, the levels the cell of each
// configuration, and only a complete grid goes on to the analysis of variance. Bad designs end in
// a LabError with EXIT_INVALID.
EffectsAnalysis analyseEffects(const Experiment& experiment, const EffectsRequest& request) {
  EffectsAnalysis analysis;
  // Configurations without runs are left out from here on, so they add neither levels nor cells.
  // The pointers refer into the experiment and are used only during this call.
  std::vector<const ConfigurationResults*> withRuns;
  for (const ConfigurationResults& configuration : experiment.configurations) {
    if (!configuration.runs.empty()) {
      withRuns.push_back(&configuration);
    }
  }
  for (const ConfigParameter& parameter : CONFIG_PARAMETERS) {
    const std::string name(parameter.name);
    // A parameter is a factor as soon as one configuration differs from the first; if none does,
    // its value is the same throughout. Factors follow the order of CONFIG_PARAMETERS.
    for (const ConfigurationResults* configuration : withRuns) {
      if (parameterValue(configuration->parameters, name) !=
          parameterValue(withRuns.front()->parameters, name)) {
        analysis.factors.push_back(name);
        break;
      }
    }
  }
  // This must precede the uses of withRuns.front() below, which need at least one configuration.
  if (withRuns.empty() || analysis.factors.empty()) {
    throw LabError(EXIT_INVALID,
                   "effects: no parameter varies between the configurations with runs: "
                   "nothing to decompose");
  }
  for (const std::string& factor : analysis.factors) {
    // The set leaves the levels distinct and ascending, as the binary search for a level's index
    // requires.
    std::set<std::int64_t> values;
    for (const ConfigurationResults* configuration : withRuns) {
      values.insert(parameterValue(configuration->parameters, factor));
    }
    analysis.levels.emplace_back(values.begin(), values.end());
  }
  FactorialObservations data;
  std::set<std::vector<std::size_t>> cells;
  // Kept as a double so that the product of many level counts cannot wrap around.
  double combinations = 1.0;
  for (const std::vector<std::int64_t>& values : analysis.levels) {
    data.levelCounts.push_back(values.size());
    combinations *= static_cast<double>(values.size());
  }
  // Seeds can serve as blocks only if they are distinct within the first configuration and every
  // other configuration lists the same ones in the same order; the loop below checks the second
  // part.
  const std::vector<std::int64_t> firstSeeds = seedsOf(*withRuns.front());
  analysis.seedBlocks =
      std::set<std::int64_t>(firstSeeds.begin(), firstSeeds.end()).size() == firstSeeds.size();
  std::vector<std::size_t> replicate;
  analysis.minCellRuns = withRuns.front()->runs.size();
  for (const ConfigurationResults* configuration : withRuns) {
    std::vector<std::size_t> levels;
    for (std::size_t f = 0; f < analysis.factors.size(); ++f) {
      const std::vector<std::int64_t>& values = analysis.levels[f];
      const std::int64_t value = parameterValue(configuration->parameters, analysis.factors[f]);
      // Turns the value into its position among the levels: with levels 50, 100 and 200, the value
      // 100 becomes 1. The value is sure to be found, since the levels were collected from these
      // same configurations.
      levels.push_back(static_cast<std::size_t>(
          std::lower_bound(values.begin(), values.end(), value) - values.begin()));
    }
    cells.insert(levels);
    // Each configuration is a group of its own, and its runs below refer to it as the last one
    // added, so this has to come before they are pushed.
    data.groups.push_back(levels);
    analysis.seedBlocks = analysis.seedBlocks && seedsOf(*configuration) == firstSeeds;
    analysis.minCellRuns = std::min(analysis.minCellRuns, configuration->runs.size());
    analysis.maxCellRuns = std::max(analysis.maxCellRuns, configuration->runs.size());
    // data.group, data.values and replicate grow together, one entry per run. score also counts
    // the misses in analysis.unhit on the way.
    for (std::size_t r = 0; r < configuration->runs.size(); ++r) {
      data.group.push_back(data.groups.size() - 1);
      data.values.push_back(
          score(configuration->runs[r], configuration->parameters, request, analysis.unhit));
      replicate.push_back(r);
    }
  }
  // cells holds distinct combinations, so equal counts mean that none is missing. Levels of 3 and
  // 2 need 6 cells; with runs in only 5 the design is refused.
  if (static_cast<double>(cells.size()) != combinations) {
    std::ostringstream message;
    message << "effects: the configurations with runs are not a full-factorial grid: "
            << cells.size() << " of the " << static_cast<std::size_t>(combinations)
            << " combinations of " << levelsText(analysis) << " have runs";
    throw LabError(EXIT_INVALID, message.str());
  }
  analysis.runs = data.values.size();
  // Equal run counts are not enough: two configurations with the same parameters share a cell and
  // would double its runs, so there must also be as many cells as configurations.
  const bool balanced =
      cells.size() == withRuns.size() && analysis.minCellRuns == analysis.maxCellRuns;
  analysis.type = balanced ? SumsOfSquares::Sequential : SumsOfSquares::Adjusted;
  try {
    // Interactions are requested only with two or more factors, as one factor has nothing to
    // interact with. A design the analysis refuses is reported as a LabError like the other
    // invalid inputs.
    analysis.table = factorialAnova(data, analysis.type, analysis.factors.size() > 1);
  } catch (const std::invalid_argument& error) {
    throw LabError(EXIT_INVALID, std::string("effects: ") + error.what());
  }
  const std::vector<double>& residuals = analysis.table.residuals;
  // The limit scales with the spread of the scores, so rounding noise does not pass for variation:
  // a total sum of squares of 4 gives 2e-12.
  const bool varied = std::any_of(residuals.begin(), residuals.end(), [&](double r) {
    return std::fabs(r) > 1e-12 * std::sqrt(analysis.table.totalSumSquares);
  });
  // With fewer than 8 residuals, or none that vary, normality stays empty, and the rank tests are
  // not offered either.
  if (residuals.size() >= 8 && varied) {
    analysis.normality = andersonDarling(residuals);
    analysis.rankOffered = analysis.normality->p < request.normalityLevel;
  }
  if (analysis.rankOffered) {
    // Without common seeds the r-th runs of two configurations have nothing in common, so every
    // run gets replicate 0 and they are no longer told apart by their position.
    if (!analysis.seedBlocks) {
      std::fill(replicate.begin(), replicate.end(), 0);
    }
    // One test per factor in the order of factors, so that the output can look it up by a term's
    // factor index.
    for (std::size_t f = 0; f < analysis.factors.size(); ++f) {
      analysis.friedman.push_back(factorFriedman(data, f, replicate));
    }
  }
  return analysis;
}

// Joins the factors of an interaction with colons, as in "PopSize:Pmut"; a main effect is just the
// factor's name.
std::string termName(const EffectsAnalysis& analysis, const AnovaTerm& term) {
  std::string name;
  for (const std::size_t f : term.factors) {
    name.append(name.empty() ? "" : ":").append(analysis.factors[f]);
  }
  return name;
}

std::string effectsNotes(const EffectsAnalysis& analysis, const EffectsRequest& request) {
  std::ostringstream notes;
  notes << effectMetricEntry(request.metric).meaning << ", " << budgetText(request) << '\n';
  if (request.metric == EffectMetric::Hit) {
    notes << analysis.unhit << " of " << analysis.runs << " runs never reached the optimum"
          << (request.budget ? " within the budget" : "") << " and score 10 x (Evals + PopSize)\n";
  }
  notes << "design: full-factorial " << levelsText(analysis) << ", " << analysis.runs << " runs, ";
  if (analysis.type == SumsOfSquares::Sequential) {
    notes << analysis.minCellRuns << " per configuration (balanced): sequential (type I) sums "
          << "of squares, equal to type II here\n";
  } else {
    notes << analysis.minCellRuns << " to " << analysis.maxCellRuns
          << " per configuration (unbalanced): type II sums of squares, each term adjusted for "
             "every term not containing it; eta squared need not add up to 1\n";
  }
  notes << (analysis.factors.size() > 1 ? "model: main effects and two-way interactions; the "
                                          "residual holds higher interactions and the runs' "
                                          "spread\n"
                                        : "model: one factor; the residual is the runs' spread\n");
  if (analysis.table.residualDf == 0) {
    notes << "no residual degrees of freedom (one run per configuration): F and p undefined\n";
  }
  // The missing result is handled first because both branches after it read normality.
  if (!analysis.normality) {
    notes << "normality of the residuals not tested (fewer than 8 or all equal); rank tests not "
             "offered\n";
  } else if (analysis.rankOffered) {
    notes << "residuals far from normal (Anderson-Darling A2 "
          << formatNumber(analysis.normality->a2, "%.4g") << ", p "
          << formatP(analysis.normality->p) << " < " << request.normalityLevel
          << "): the F tests are doubtful; Friedman's test per factor offered, blocks the other "
             "factors' values"
          << (analysis.seedBlocks ? " and the seed" : " (configuration means)") << '\n';
  } else {
    notes << "residuals near enough to normal (Anderson-Darling p "
          << formatP(analysis.normality->p) << " >= " << request.normalityLevel
          << "): the F tests stand\n";
  }
  return notes.str();
}

fs::path writeEffectsCsv(const fs::path& dir, const Experiment& experiment,
                         const EffectsAnalysis& analysis, const EffectsRequest& request) {
  const fs::path path = dir / selectionFileName("effects", ".csv", experiment.selection);
  const AnovaTable& table = analysis.table;
  // The four leading fields are the same in every row; without a budget that field stays empty,
  // but its comma remains.
  const std::string common = std::string(effectMetricEntry(request.metric).name) + ',' +
                             (request.budget ? std::to_string(*request.budget) : "") + ',' +
                             countingName(request.count) + ',' +
                             (analysis.type == SumsOfSquares::Sequential ? "I" : "II") + ',';
  const double total = table.totalSumSquares;
  std::ostringstream out;
  out << "metric,budget,count,sums_of_squares,term,df,sum_sq,mean_sq,eta_sq,F,p,"
         "friedman_chi_square,friedman_p\n";
  for (const AnovaTerm& term : table.terms) {
    out << common << csvField(termName(analysis, term)) << ',' << term.df << ','
        << formatNumber(term.sumSquares, "%.10g") << ',' << formatNumber(term.meanSquare, "%.10g")
        << ',' << formatNumber(total > 0 ? term.sumSquares / total : 0.0, "%.10g") << ','
        << formatNumber(term.f, "%.10g") << ',' << formatNumber(term.p, "%.10g") << ',';
    // Only main effects have a Friedman test, and friedman is filled only when the rank tests are
    // offered, so both conditions guard the lookup. Other rows write the comma between two empty
    // fields to keep the 13 columns.
    if (analysis.rankOffered && term.factors.size() == 1) {
      const FriedmanTest& test = analysis.friedman[term.factors[0]];
      out << formatNumber(test.chiSquare, "%.10g") << ',' << formatNumber(test.p, "%.10g");
    } else {
      out << ',';
    }
    out << '\n';
  }
  // With no residual degrees of freedom the mean square is undefined, so NaN is passed on instead
  // of dividing by zero.
  const double residualMeanSquare =
      table.residualDf == 0 ? std::numeric_limits<double>::quiet_NaN()
                            : table.residualSumSquares / static_cast<double>(table.residualDf);
  out << common << "residual," << table.residualDf << ','
      << formatNumber(table.residualSumSquares, "%.10g") << ','
      << formatNumber(residualMeanSquare, "%.10g") << ','
      << formatNumber(total > 0 ? table.residualSumSquares / total : 0.0, "%.10g") << ",,,,\n";
  // The total has one degree of freedom less than there are runs, 59 for 60 runs. At least two
  // configurations with runs exist by now, so the subtraction cannot wrap.
  out << common << "total," << analysis.runs - 1 << ',' << formatNumber(total, "%.10g")
      << ",,,,,,\n";
  writeFileAtomically(path, out.str());
  noteOutstandingRuns(path, experiment);
  return path;
}

std::string effectsTable(const EffectsAnalysis& analysis, TableFormat format,
                         TextTableLayout layout) {
  const AnovaTable& table = analysis.table;
  const double total = table.totalSumSquares;
  // A total of zero means that all scores are equal; the share is then shown as 0 rather than
  // dividing by zero.
  const auto share = [&](double ss) { return formatNumber(total > 0 ? ss / total : 0.0, "%.4f"); };
  TableRows rows = {{"term", "df", "sum sq", "mean sq", "eta2", "F", "p"}};
  if (analysis.rankOffered) {
    rows[0].insert(rows[0].end(), {"Friedman chi2", "Friedman p"});
  }
  for (const AnovaTerm& term : table.terms) {
    rows.push_back({termName(analysis, term), std::to_string(term.df),
                    formatNumber(term.sumSquares, "%.6g"), formatNumber(term.meanSquare, "%.6g"),
                    share(term.sumSquares), formatNumber(term.f, "%.4g"), formatP(term.p)});
    // Interactions get two empty cells, so that their rows stay as wide as the header.
    if (analysis.rankOffered) {
      const bool main = term.factors.size() == 1;
      rows.back().push_back(
          main ? formatNumber(analysis.friedman[term.factors[0]].chiSquare, "%.4g") : "");
      rows.back().push_back(main ? formatP(analysis.friedman[term.factors[0]].p) : "");
    }
  }
  // Read after the optional Friedman headers are added: 7 columns, or 9 with them. The residual
  // and total rows are written with 7 cells and padded to this width below.
  const std::size_t width = rows[0].size();
  rows.push_back(
      {"residual", std::to_string(table.residualDf), formatNumber(table.residualSumSquares, "%.6g"),
       table.residualDf == 0
           ? ""
           : formatNumber(table.residualSumSquares / static_cast<double>(table.residualDf), "%.6g"),
       share(table.residualSumSquares), "", ""});
  rows.push_back(
      {"total", std::to_string(analysis.runs - 1), formatNumber(total, "%.6g"), "", "", "", ""});
  for (std::vector<std::string>& row : rows) {
    row.resize(width);
  }
  layout.keyColumns = 1;
  std::vector<bool> numeric(width, true);
  numeric[0] = false;
  return printedTable(rows, numeric, format, layout);
}

}  // namespace sga::lab::analysis
