/*
 * Condenses the runs of each configuration into one ConfigSummary and writes the summaries as a
 * CSV or a printed table. summarise computes everything but the ECDF area, which
 * summariseConfigurations adds because it depends on the experiment's budget. One column list,
 * SUMMARY_COLUMNS, drives headers and cells of both outputs, and an empty name leaves a column out
 * of that output. Summaries are matched to configurations by index, so their order must stay that
 * of the experiment.
 */
#include "lab/analysis/study/summary.hpp"

#include <limits>
#include <sstream>
#include <stdexcept>

#include "lab/analysis/stats/statistics.hpp"
#include "lab/analysis/tables/table.hpp"
#include "lab/core/atomic_file.hpp"
#include "run/parameters.hpp"

namespace sga::lab::analysis {

// The tolerance lowers the bar: optimum 10 with tolerance 0.5 gives a target of 9.5, which a run
// meets at 9.5 or above. The text travels with the value to say where it came from.
Target optimumTarget(Decimal optimum, Decimal tolerance) {
  if (tolerance == 0) {
    return {optimum, "the optimum at printed precision"};
  }
  return {optimum - tolerance,
          "the optimum at printed precision minus " + formatDecimal(tolerance)};
}

Target fitnessTarget(Decimal value) {
  return {value, "given"};
}

ConfigSummary summarise(const ConfigurationResults& configuration, Decimal optimum, Decimal target,
                        EvaluationCount count) {
  const std::int64_t popSize = parameterValue(configuration.parameters, "PopSize");
  std::vector<double> finals;
  std::vector<double> regrets;
  std::vector<double> hits;
  double spent = 0.0;
  for (const Run& run : configuration.runs) {
    finals.push_back(toDouble(run.final.fbest));
    regrets.push_back(toDouble(optimum - run.final.fbest));
    // Success is decided by the final value; the first hit comes from the progress rows.
    const std::optional<std::int64_t> hit =
        run.final.fbest >= target ? firstHit(run, target) : std::nullopt;
    // A success needs both a final value at the target and a hit found by firstHit. A run lacking
    // either is left out of `hits` and counts as a failure.
    if (hit) {
      hits.push_back(static_cast<double>(countedEvaluations(*hit, popSize, count)));
    }
    // A successful run costs its evaluations up to the first hit, a failed one its whole length.
    // Hits at 100 and 300 and a failure after 1000 spend 1400, and over two successes that is an
    // expected running time of 700.
    spent +=
        static_cast<double>(countedEvaluations(hit ? *hit : run.final.evaluations, popSize, count));
  }
  ConfigSummary summary;
  summary.runs = configuration.runs.size();
  summary.mean = mean(finals);
  summary.sd = standardDeviation(finals);
  summary.min = quantile(finals, 0.0);
  summary.q1 = quantile(finals, 0.25);
  summary.median = quantile(finals, 0.5);
  summary.q3 = quantile(finals, 0.75);
  summary.max = quantile(finals, 1.0);
  summary.regretMedian = quantile(regrets, 0.5);
  summary.successes = hits.size();
  // Floating division, so 2 hits in 8 runs give 0.25 and a configuration without runs gives NaN.
  summary.successRate = static_cast<double>(hits.size()) / static_cast<double>(summary.runs);
  // The median covers successful runs only, so it says nothing of how many failed; read it beside
  // the success rate.
  summary.hitMedian = quantile(hits, 0.5);
  // Without a success there is nothing to divide by, and the expected running time is set to
  // infinity.
  summary.ert = hits.empty() ? std::numeric_limits<double>::infinity()
                             : spent / static_cast<double>(hits.size());
  // NaN marks the area as not yet computed; summariseConfigurations overwrites it.
  summary.auc = std::numeric_limits<double>::quiet_NaN();
  return summary;
}

namespace {

using Cell = const SummaryCell&;

std::string tenDecimals(double value) {
  return formatTenDecimals(value);
}
std::string general(double value) {
  return formatNumber(value, "%.10g");
}

}  // namespace

// Each entry holds the CSV name, the table label, the function for the CSV cell and the function
// for the table cell. The order here is the column order of both outputs. A null table function is
// allowed only with an empty label, because summaryTable checks the label and then calls the
// function. CSV cells keep more digits: an ERT of 1234.567 is written in full there and as 1235 in
// the table.
const std::vector<SummaryColumn> SUMMARY_COLUMNS = {
    {"runs", "runs", [](Cell c) { return std::to_string(c.summary.runs); },
     [](Cell c) { return std::to_string(c.summary.runs); }},
    {"fbest_mean", "final fbest mean", [](Cell c) { return tenDecimals(c.summary.mean); },
     [](Cell c) { return tenDecimals(c.summary.mean); }},
    {"fbest_sd", "final fbest sd", [](Cell c) { return general(c.summary.sd); },
     [](Cell c) { return formatSpread(c.summary.sd); }},
    {"fbest_min", "final fbest min", [](Cell c) { return tenDecimals(c.summary.min); },
     [](Cell c) { return tenDecimals(c.summary.min); }},
    {"fbest_q1", "", [](Cell c) { return tenDecimals(c.summary.q1); }, nullptr},
    {"fbest_median", "final fbest median", [](Cell c) { return tenDecimals(c.summary.median); },
     [](Cell c) { return tenDecimals(c.summary.median); }},
    {"fbest_q3", "", [](Cell c) { return tenDecimals(c.summary.q3); }, nullptr},
    {"fbest_max", "final fbest max", [](Cell c) { return tenDecimals(c.summary.max); },
     [](Cell c) { return tenDecimals(c.summary.max); }},
    {"regret_median", "regret (median)", [](Cell c) { return tenDecimals(c.summary.regretMedian); },
     [](Cell c) { return formatSpread(c.summary.regretMedian); }},
    {"target", "", [](Cell c) { return formatDecimal(c.target.value); }, nullptr},
    {"successes", "successes", [](Cell c) { return std::to_string(c.summary.successes); },
     [](Cell c) {
       return std::to_string(c.summary.successes) + "/" + std::to_string(c.summary.runs);
     }},
    {"success_rate", "", [](Cell c) { return general(c.summary.successRate); }, nullptr},
    {"hit_evaluations_median", "evals to hit (median)",
     [](Cell c) { return general(c.summary.hitMedian); },
     [](Cell c) {
       // A dash replaces the median of an empty list when no run hit the target.
       return c.summary.successes == 0 ? std::string("-") : general(c.summary.hitMedian);
     }},
    {"ert", "ERT (evals)", [](Cell c) { return general(c.summary.ert); },
     [](Cell c) { return formatNumber(c.summary.ert, "%.0f"); }},
    {"ecdf_auc", "ECDF AUC", [](Cell c) { return general(c.summary.auc); },
     [](Cell c) { return formatNumber(c.summary.auc, "%.3f"); }},
    {"auc_from", "", [](Cell c) { return std::to_string(c.summary.aucFrom); }, nullptr},
    {"auc_to", "", [](Cell c) { return std::to_string(c.summary.aucTo); }, nullptr},
    {"counting", "",
     [](Cell c) { return std::string(c.count == EvaluationCount::All ? "all" : "offspring"); },
     nullptr},
};

std::vector<ConfigSummary> summariseConfigurations(const Experiment& experiment, Decimal optimum,
                                                   const Target& target, EvaluationCount count,
                                                   const AucDefinition& auc) {
  std::vector<ConfigSummary> summaries;
  for (const ConfigurationResults& configuration : experiment.configurations) {
    // The target decides successes and hits only. The area below is measured from the optimum
    // under its own definition, so changing the target leaves it as it was.
    ConfigSummary summary = summarise(configuration, optimum, target.value, count);
    summary.auc = ecdfAuc(configuration, optimum, auc, count, experiment.budget);
    // Takes the same definition, counting and budget as the area above, so that the stored bounds
    // describe the range that area covers.
    const AucRange range = aucRange(configuration, auc, count, experiment.budget);
    summary.aucFrom = range.from;
    summary.aucTo = range.to;
    summaries.push_back(summary);
  }
  return summaries;
}

void writeSummaryCsv(const std::filesystem::path& path, const Experiment& experiment,
                     const std::vector<ConfigSummary>& summaries, const Target& target,
                     EvaluationCount count) {
  std::ostringstream out;
  // The CSV lists every parameter, whether or not it varies. Header and rows skip columns by the
  // same test on csvName, which keeps them aligned.
  out << "config," << configParameterHeader();
  for (const SummaryColumn& column : SUMMARY_COLUMNS) {
    if (!column.csvName.empty()) {
      out << ',' << column.csvName;
    }
  }
  out << '\n';
  for (std::size_t i = 0; i < summaries.size(); ++i) {
    const ConfigurationResults& configuration = experiment.configurations[i];
    const SummaryCell cell{summaries[i], target, count};
    out << configuration.id << parameterFields(configuration.parameters);
    for (const SummaryColumn& column : SUMMARY_COLUMNS) {
      if (!column.csvName.empty()) {
        out << ',' << column.csv(cell);
      }
    }
    out << '\n';
  }
  writeFileAtomically(path, out.str());
}

std::string summaryTable(const Experiment& experiment, const std::vector<ConfigSummary>& summaries,
                         TableFormat format, const TextTableLayout& layout) {
  const std::vector<std::string> differing = differingParameters(experiment);
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> header = {"config"};
  // Unlike the CSV, the table shows only the parameters that differ between configurations; rows
  // below add their values in this same order.
  header.insert(header.end(), differing.begin(), differing.end());
  for (const SummaryColumn& column : SUMMARY_COLUMNS) {
    if (!column.label.empty()) {
      header.emplace_back(column.label);
    }
  }
  rows.push_back(header);
  // The table shows no target; the cells that read it get none.
  const Target none;
  for (std::size_t i = 0; i < summaries.size(); ++i) {
    const ConfigurationResults& configuration = experiment.configurations[i];
    // The counting given here has no effect, since the one column that reads it has no label and
    // is skipped. A labelled column that reads the count or the target would need the real ones
    // passed in.
    const SummaryCell cell{summaries[i], none, EvaluationCount::All};
    std::vector<std::string> row = {std::to_string(configuration.id)};
    for (const std::string& name : differing) {
      row.push_back(parameterText(configuration.parameters, name));
    }
    for (const SummaryColumn& column : SUMMARY_COLUMNS) {
      if (!column.label.empty()) {
        row.push_back(column.text(cell));
      }
    }
    rows.push_back(row);
  }
  std::vector<bool> right(rows.front().size(), true);
  // The bound is inclusive because the config column comes before the parameters: with two
  // differing parameters, columns 0, 1 and 2 are left-aligned and the measures stay right-aligned.
  for (std::size_t c = 0; c <= differing.size(); ++c) {
    right[c] = false;
  }
  TextTableLayout fitted = layout;
  // The key columns are config and the differing parameters, 3 in that example. They are set on a
  // copy, as the caller's layout is const.
  fitted.keyColumns = 1 + differing.size();
  return printedTable(rows, right, format, fitted);
}

}  // namespace sga::lab::analysis
