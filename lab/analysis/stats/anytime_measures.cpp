/*
 * Measures how fast the runs of a configuration reach given qualities, by target and by budget.
 * firstHit finds when a run reaches a target, countedEvaluations puts that count on the chosen
 * scale, and firstHitEvaluations joins the two, with -1 for a miss. fixedTarget and runtimeSample
 * build on it, and the sample feeds runtimeEcdf and runtimeEcdfArea. fixedBudget goes the other
 * way, from a budget to the best value within it. Larger fbest is better throughout.
 */
#include "lab/analysis/stats/anytime_measures.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <set>

#include "lab/analysis/stats/statistics.hpp"

namespace sga::lab::analysis {

namespace {

constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();

}  // namespace

// With PopSize 100, a point at -99 counts as 1 under All and as 0 otherwise, a point at 250 as 350
// or 250.
std::int64_t countedEvaluations(std::int64_t evaluations, std::int64_t popSize,
                                EvaluationCount count) {
  // A trace row of the initial population has evaluations - PopSize + 1 .. 0: found before any
  // offspring was scored.
  return count == EvaluationCount::All ? evaluations + popSize
                                       : std::max<std::int64_t>(evaluations, 0);
}

std::string countingText(EvaluationCount count) {
  return count == EvaluationCount::All
             ? "evaluations: all, the initial population (PopSize) included"
             : "evaluations: offspring only, as the program counts them";
}

std::string countingName(EvaluationCount count) {
  return count == EvaluationCount::All ? "all" : "offspring";
}

// Targets from easy to hard: for an optimum of 100 they are 90, 99, 99.9 and so on to
// 99.999999999, then 100 itself, twelve in all.
std::vector<Decimal> targetLadder(Decimal optimum) {
  std::vector<Decimal> targets;
  Decimal step = 10 * DECIMAL_ONE;  // 10^1
  for (int k = 1; k >= -9; --k) {
    targets.push_back(optimum - step);
    step /= 10;
  }
  targets.push_back(optimum);
  return targets;
}

// The first match is the earliest only because improvements rise in evaluations; the final point
// is the fallback. The count returned is the raw one and may be 0 or negative, hence an optional
// and not -1 for a miss.
std::optional<std::int64_t> firstHit(const Run& run, Decimal target) {
  for (const Point& point : run.improvements) {
    if (point.fbest >= target) {
      return point.evaluations;
    }
  }
  if (run.final.fbest >= target) {
    return run.final.evaluations;
  }
  return std::nullopt;
}

std::int64_t firstHitEvaluations(const Run& run, Decimal target, std::int64_t popSize,
                                 EvaluationCount count) {
  const std::optional<std::int64_t> hit = firstHit(run, target);
  return hit ? countedEvaluations(*hit, popSize, count) : -1;
}

// `ert` divides the evaluations of all runs, failed ones included, by the number of hits. Hits at
// 100 and 300 and a run that fails after 600 give 1000 / 2 = 500; without a hit it is infinite.
// The quartiles cover the successful runs only.
std::vector<TargetResult> fixedTarget(const ConfigurationResults& configuration,
                                      const std::vector<Decimal>& targets, EvaluationCount count) {
  const std::int64_t popSize = parameterValue(configuration.parameters, "PopSize");
  std::vector<TargetResult> results;
  for (const Decimal target : targets) {
    TargetResult result;
    result.target = target;
    result.runs = configuration.runs.size();
    std::vector<double> hits;
    double spent = 0.0;
    for (const Run& run : configuration.runs) {
      const std::int64_t hit = firstHitEvaluations(run, target, popSize, count);
      if (hit >= 0) {
        hits.push_back(static_cast<double>(hit));
      }
      spent += static_cast<double>(
          hit >= 0 ? hit : countedEvaluations(run.final.evaluations, popSize, count));
    }
    result.successes = hits.size();
    result.ert = hits.empty() ? std::numeric_limits<double>::infinity()
                              : spent / static_cast<double>(hits.size());
    result.q1 = quantile(hits, 0.25);
    result.median = quantile(hits, 0.5);
    result.q3 = quantile(hits, 0.75);
    results.push_back(result);
  }
  return results;
}

EvaluationSpan evaluationSpan(const Experiment& experiment, EvaluationCount count) {
  std::int64_t first = std::numeric_limits<std::int64_t>::max();
  std::int64_t last = 0;
  for (const ConfigurationResults& c : experiment.configurations) {
    for (const Run& run : c.runs) {
      const std::int64_t start =
          run.improvements.empty() ? run.final.evaluations : run.improvements.front().evaluations;
      first = std::min(first,
                       countedEvaluations(start, parameterValue(c.parameters, "PopSize"), count));
      last = std::max(last, countedEvaluations(run.final.evaluations,
                                               parameterValue(c.parameters, "PopSize"), count));
    }
  }
  // With no runs `first` is still the largest integer and `last` is 0; the clamps turn this into
  // {1, 1}. The lower limit of 1 keeps the span fit for a logarithm.
  first = std::max<std::int64_t>(1, std::min(first, last));
  return {first, std::max(first, last)};
}

// Ten steps per decade, rounded to whole numbers, plus both ends: from 5 to 20 this gives 5, 6, 8,
// 10, 13, 16 and 20. The set sorts them and drops the duplicates that rounding makes among small
// numbers, such as 10^0 and 10^0.1, both 1.
std::vector<std::int64_t> budgetLadder(std::int64_t first, std::int64_t last) {
  first = std::max<std::int64_t>(1, first);
  if (last < first) {
    return {};
  }
  std::set<std::int64_t> budgets = {first, last};
  const auto start = static_cast<int>(std::floor(10.0 * std::log10(static_cast<double>(first))));
  for (int i = start;; ++i) {
    const std::int64_t budget = std::llround(std::pow(10.0, i / 10.0));
    if (budget > last) {
      break;
    }
    if (budget >= first) {
      budgets.insert(budget);
    }
  }
  return {budgets.begin(), budgets.end()};
}

// A run with no point within a budget adds nothing to it, so `runs` can be smaller than the
// configuration's number of runs. With improvements at 10 and 40 evaluations, budget 5 leaves the
// run out and budget 50 includes both.
std::vector<BudgetResult> fixedBudget(const ConfigurationResults& configuration,
                                      const std::vector<std::int64_t>& budgets,
                                      EvaluationCount count) {
  const std::int64_t popSize = parameterValue(configuration.parameters, "PopSize");
  // Budgets in ascending order, so that each run's points are walked once.
  std::vector<std::size_t> order(budgets.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return budgets[a] < budgets[b]; });
  // Indexed by the caller's position, not the sorted one, so results come back in the order of
  // `budgets`.
  std::vector<std::vector<double>> values(budgets.size());
  for (const Run& run : configuration.runs) {
    // The improvements rise in evaluations and fbest, and the final point ends them: the best
    // within a budget is that of the last of these points within it.
    const std::vector<Point>& points = run.improvements;
    std::size_t next = 0;
    std::optional<Decimal> best;
    for (const std::size_t b : order) {
      while (next < points.size() &&
             countedEvaluations(points[next].evaluations, popSize, count) <= budgets[b]) {
        best = std::max(best.value_or(points[next].fbest), points[next].fbest);
        ++next;
      }
      if (next == points.size() &&
          countedEvaluations(run.final.evaluations, popSize, count) <= budgets[b]) {
        best = std::max(best.value_or(run.final.fbest), run.final.fbest);
      }
      if (best) {
        values[b].push_back(toDouble(*best));
      }
    }
  }
  std::vector<BudgetResult> results;
  for (std::size_t b = 0; b < budgets.size(); ++b) {
    const std::vector<double>& v = values[b];
    BudgetResult result;
    result.budget = budgets[b];
    result.runs = v.size();
    result.min = quantile(v, 0.0);
    result.q1 = quantile(v, 0.25);
    result.median = quantile(v, 0.5);
    result.q3 = quantile(v, 0.75);
    result.max = quantile(v, 1.0);
    result.mean = v.empty() ? NOT_A_NUMBER : mean(v);
    results.push_back(result);
  }
  return results;
}

// One entry for each pair of run and target, misses included as -1: three runs and twelve targets
// give 36. The misses must stay, since runtimeEcdf and runtimeEcdfArea divide by the size of the
// sample.
std::vector<std::int64_t> runtimeSample(const ConfigurationResults& configuration,
                                        const std::vector<Decimal>& targets,
                                        EvaluationCount count) {
  std::vector<std::int64_t> sample;
  for (const Run& run : configuration.runs) {
    for (const Decimal target : targets) {
      sample.push_back(firstHitEvaluations(
          run, target, parameterValue(configuration.parameters, "PopSize"), count));
    }
  }
  return sample;
}

std::vector<double> runtimeEcdf(const std::vector<std::int64_t>& sample,
                                const std::vector<std::int64_t>& budgets) {
  std::vector<std::int64_t> hits;
  for (const std::int64_t hit : sample) {
    if (hit >= 0) {
      hits.push_back(hit);
    }
  }
  std::sort(hits.begin(), hits.end());
  std::vector<double> shares;
  for (const std::int64_t budget : budgets) {
    // upper_bound counts hits equal to the budget as within it. For the sample 10, 20, 20, -1 a
    // budget of 20 gives 3 / 4.
    const auto within = std::upper_bound(hits.begin(), hits.end(), budget) - hits.begin();
    shares.push_back(sample.empty()
                         ? NOT_A_NUMBER
                         : static_cast<double>(within) / static_cast<double>(sample.size()));
  }
  return shares;
}

// Finds the area without building the curve: each hit lifts it by 1 / size from its own position
// up to `to`, so it adds that width on the log10 axis. From 1 to 1000, a hit at 10 and a miss give
// (3 - 1) / (2 * 3) = 1/3. A hit below `from` adds the full width. The guard keeps the logarithms
// defined and the divisor above 0.
double runtimeEcdfArea(const std::vector<std::int64_t>& sample, std::int64_t from,
                       std::int64_t to) {
  if (sample.empty() || from < 1 || from >= to) {
    return NOT_A_NUMBER;
  }
  const double top = std::log10(static_cast<double>(to));
  const double bottom = std::log10(static_cast<double>(from));
  double area = 0.0;
  for (const std::int64_t hit : sample) {
    if (hit >= 0 && hit <= to) {
      area +=
          top - std::max(bottom, std::log10(static_cast<double>(std::max<std::int64_t>(hit, 1))));
    }
  }
  return area / (static_cast<double>(sample.size()) * (top - bottom));
}

// 0 means not set. The upper end is definition.to if given, else the budget, else the
// configuration's Evals on the chosen scale: 10000 with PopSize 100 ends at 10100 under All.
AucRange aucRange(const ConfigurationResults& configuration, const AucDefinition& definition,
                  EvaluationCount count, std::int64_t budget) {
  const std::int64_t popSize = parameterValue(configuration.parameters, "PopSize");
  const std::int64_t evals = parameterValue(configuration.parameters, "Evals");
  const std::int64_t end = budget != 0 ? budget : countedEvaluations(evals, popSize, count);
  return {definition.from != 0 ? definition.from : 1, definition.to != 0 ? definition.to : end};
}

double ecdfAuc(const ConfigurationResults& configuration, Decimal optimum,
               const AucDefinition& definition, EvaluationCount count, std::int64_t budget) {
  const AucRange range = aucRange(configuration, definition, count, budget);
  const std::vector<Decimal> ladder =
      definition.targets.empty() ? targetLadder(optimum) : definition.targets;
  return runtimeEcdfArea(runtimeSample(configuration, ladder, count), range.from, range.to);
}

std::string aucText(const AucDefinition& definition, EvaluationCount count, std::int64_t budget) {
  std::string text = "ECDF AUC: area under the runtime ECDF over the targets ";
  if (definition.targets.empty()) {
    text.append("f* - 10^k (k = 1 .. -9) and f*");
  }
  for (std::size_t k = 0; k < definition.targets.size(); ++k) {
    text.append(k == 0 ? "" : " ").append(formatDecimal(definition.targets[k]));
  }
  text.append(", on log10 evaluations from ")
      .append(std::to_string(definition.from != 0 ? definition.from : 1))
      .append(" to ");
  // Must follow the same precedence as aucRange, or the text would describe another range than the
  // one measured.
  if (definition.to != 0) {
    text.append(std::to_string(definition.to));
  } else if (budget != 0) {
    text.append("the budget ").append(std::to_string(budget));
  } else {
    text.append(count == EvaluationCount::All ? "each configuration's Evals + PopSize"
                                              : "each configuration's Evals");
  }
  return text.append(", normalised to [0, 1]");
}

}  // namespace sga::lab::analysis
