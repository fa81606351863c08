/*
 * Measures how quickly each configuration of an experiment gets good results and writes that as
 * three CSV files: by target, by budget, and as a run-time distribution with its area. Missing
 * targets and budgets are first replaced by default ladders, and the same lists then serve every
 * configuration. One pass over the configurations fills three text buffers and the rows of a short
 * overview. The files are written only after that pass, and the overview is returned for printing
 * by the second function.
 */
#include "lab/analysis/study/anytime_tables.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "lab/analysis/read/selection.hpp"
#include "lab/analysis/tables/table.hpp"
#include "lab/core/atomic_file.hpp"
#include "run/parameters.hpp"

namespace sga::lab::analysis {

namespace fs = std::filesystem;

AnytimeTables writeAnytimeTables(const fs::path& dir, const Experiment& experiment, Decimal optimum,
                                 std::vector<Decimal> targets, std::vector<std::int64_t> budgets,
                                 EvaluationCount count, AucDefinition auc) {
  const std::vector<ConfigurationResults>& all = experiment.configurations;
  if (targets.empty()) {
    targets = targetLadder(optimum);
  }
  // The default ladder spans the evaluations seen across the whole experiment, so all
  // configurations are measured at the same budgets.
  if (budgets.empty()) {
    const EvaluationSpan span = evaluationSpan(experiment, count);
    budgets = budgetLadder(span.first, span.last);
  }
  // Replaces any targets the caller put in `auc`, so that the area is taken over the same targets
  // as the distribution.
  auc.targets = targets;
  // std::unique removes only neighbouring duplicates, hence the sort first: 500, 100, 500 becomes
  // 100, 500. The order also makes the last share below that of the largest budget. Targets, in
  // contrast, keep the order given.
  std::sort(budgets.begin(), budgets.end());
  budgets.erase(std::unique(budgets.begin(), budgets.end()), budgets.end());
  const std::string counting = countingName(count);

  const fs::path targetsPath = dir / selectionFileName("targets", ".csv", experiment.selection);
  const fs::path budgetsPath = dir / selectionFileName("budgets", ".csv", experiment.selection);
  const fs::path ecdfPath = dir / selectionFileName("ecdf", ".csv", experiment.selection);
  std::ostringstream targetsOut;
  std::ostringstream budgetsOut;
  std::ostringstream ecdfOut;
  targetsOut << "config," << configParameterHeader()
             << ",counting,target,runs,successes,ert,hit_q1,hit_median,hit_q3\n";
  budgetsOut << "config," << configParameterHeader()
             << ",counting,budget,runs,fbest_min,fbest_q1,fbest_median,fbest_q3,fbest_max,"
                "fbest_mean\n";
  ecdfOut << "config," << configParameterHeader() << ",counting,budget,share,auc,auc_from,auc_to\n";
  const std::vector<std::string> labels = configurationLabels(experiment);
  TableRows rows = {{"config", "runs", "hits of last target", "ERT to last target",
                     "ECDF at last budget", "ECDF AUC"}};
  for (std::size_t i = 0; i < all.size(); ++i) {
    const ConfigurationResults& c = all[i];
    // The fields common to all three files, in the order of their headers and ending in a comma,
    // so each row only appends its own values.
    const std::string lead =
        std::to_string(c.id) + parameterFields(c.parameters) + ',' + counting + ',';
    const std::vector<TargetResult> hits = fixedTarget(c, targets, count);
    for (const TargetResult& t : hits) {
      targetsOut << lead << formatDecimal(t.target) << ',' << t.runs << ',' << t.successes << ','
                 << formatNumber(t.ert, "%.10g") << ',' << formatNumber(t.q1, "%.10g") << ','
                 << formatNumber(t.median, "%.10g") << ',' << formatNumber(t.q3, "%.10g") << '\n';
    }
    for (const BudgetResult& b : fixedBudget(c, budgets, count)) {
      budgetsOut << lead << b.budget << ',' << b.runs << ',' << formatTenPlaces(b.min) << ','
                 << formatTenPlaces(b.q1) << ',' << formatTenPlaces(b.median) << ','
                 << formatTenPlaces(b.q3) << ',' << formatTenPlaces(b.max) << ','
                 << formatTenPlaces(b.mean) << '\n';
    }
    // One sample feeds both the curve and its area, so the two describe the same run times.
    const std::vector<std::int64_t> sample = runtimeSample(c, targets, count);
    const std::vector<double> shares = runtimeEcdf(sample, budgets);
    // The range is worked out for each configuration, so it is written beside the area; areas over
    // different ranges are not directly comparable.
    const AucRange range = aucRange(c, auc, count, experiment.budget);
    const double area = runtimeEcdfArea(sample, range.from, range.to);
    // The area and its range belong to the whole curve and are repeated on each budget's row: 10
    // budgets give 10 rows with the same auc.
    for (std::size_t b = 0; b < budgets.size(); ++b) {
      ecdfOut << lead << budgets[b] << ',' << formatNumber(shares[b], "%.10g") << ','
              << formatNumber(area, "%.10g") << ',' << range.from << ',' << range.to << '\n';
    }
    // The last target in the list's order, not necessarily the hardest. It relies on there being
    // at least one target.
    const TargetResult& top = hits.back();
    rows.push_back({labels[i], std::to_string(c.runs.size()),
                    std::to_string(top.successes) + "/" + std::to_string(top.runs),
                    formatNumber(top.ert, "%.0f"),
                    formatNumber(shares.empty() ? std::nan("") : shares.back(), "%.3f"),
                    formatNumber(area, "%.3f")});
  }
  // Nothing has been written up to here, so a failure while computing a configuration leaves any
  // earlier files as they were.
  writeFileAtomically(targetsPath, targetsOut.str());
  writeFileAtomically(budgetsPath, budgetsOut.str());
  writeFileAtomically(ecdfPath, ecdfOut.str());
  for (const fs::path& written : {targetsPath, budgetsPath, ecdfPath}) {
    noteOutstandingRuns(written, experiment);
  }

  // Returns the lists actually used, defaults filled in and budgets sorted, so the caller can
  // report them.
  return {std::move(targets), std::move(budgets), targetsPath,
          budgetsPath,        ecdfPath,           std::move(rows)};
}

std::string anytimeTable(const AnytimeTables& tables, TableFormat format,
                         const TextTableLayout& layout) {
  // One flag per overview column: false for the label, true for the five columns of figures.
  return printedTable(tables.overview, {false, true, true, true, true, true}, format, layout);
}

}  // namespace sga::lab::analysis
