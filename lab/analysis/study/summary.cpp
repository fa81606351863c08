#include "lab/analysis/study/summary.hpp"

#include <limits>
#include <sstream>
#include <stdexcept>

#include "lab/analysis/stats/statistics.hpp"
#include "lab/analysis/tables/table.hpp"
#include "lab/core/atomic_file.hpp"
#include "run/parameters.hpp"

namespace sga::lab::analysis {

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
    if (hit) {
      hits.push_back(static_cast<double>(countedEvaluations(*hit, popSize, count)));
    }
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
  summary.successRate = static_cast<double>(hits.size()) / static_cast<double>(summary.runs);
  summary.hitMedian = quantile(hits, 0.5);
  summary.ert = hits.empty() ? std::numeric_limits<double>::infinity()
                             : spent / static_cast<double>(hits.size());
  summary.auc = std::numeric_limits<double>::quiet_NaN();
  return summary;
}

void writeSummaryCsv(const std::filesystem::path& path, const Experiment& experiment,
                     const std::vector<ConfigSummary>& summaries, const Target& target,
                     EvaluationCount count) {
  std::ostringstream out;
  out << "config," << configParameterHeader()
      << ",runs,fbest_mean,fbest_sd,"
         "fbest_min,fbest_q1,fbest_median,fbest_q3,fbest_max,regret_median,target,successes,"
         "success_rate,hit_evaluations_median,ert,ecdf_auc,auc_from,auc_to,counting\n";
  for (std::size_t i = 0; i < summaries.size(); ++i) {
    const ConfigurationResults& configuration = experiment.configurations[i];
    const ConfigSummary& s = summaries[i];
    out << configuration.id << parameterFields(configuration.parameters) << ',' << s.runs << ','
        << formatTenDecimals(s.mean) << ',' << formatNumber(s.sd, "%.10g") << ','
        << formatTenDecimals(s.min) << ',' << formatTenDecimals(s.q1) << ','
        << formatTenDecimals(s.median) << ',' << formatTenDecimals(s.q3) << ','
        << formatTenDecimals(s.max) << ',' << formatTenDecimals(s.regretMedian) << ','
        << formatDecimal(target.value) << ',' << s.successes << ','
        << formatNumber(s.successRate, "%.10g") << ',' << formatNumber(s.hitMedian, "%.10g") << ','
        << formatNumber(s.ert, "%.10g") << ',' << formatNumber(s.auc, "%.10g") << ',' << s.aucFrom
        << ',' << s.aucTo << ',' << (count == EvaluationCount::All ? "all" : "offspring") << '\n';
  }
  writeFileAtomically(path, out.str());
}

std::string summaryTable(const Experiment& experiment, const std::vector<ConfigSummary>& summaries,
                         TableFormat format, const TextTableLayout& layout) {
  const std::vector<std::string> differing = differingParameters(experiment);
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> header = {"config"};
  header.insert(header.end(), differing.begin(), differing.end());
  for (const char* name : {"runs", "final fbest mean", "final fbest sd", "final fbest min",
                           "final fbest median", "final fbest max", "regret (median)", "successes",
                           "evals to hit (median)", "ERT (evals)", "ECDF AUC"}) {
    header.emplace_back(name);
  }
  rows.push_back(header);
  for (std::size_t i = 0; i < summaries.size(); ++i) {
    const ConfigurationResults& configuration = experiment.configurations[i];
    const ConfigSummary& s = summaries[i];
    std::vector<std::string> row = {std::to_string(configuration.id)};
    for (const std::string& name : differing) {
      row.push_back(parameterText(configuration.parameters, name));
    }
    const std::vector<std::string> values = {
        std::to_string(s.runs),
        formatTenDecimals(s.mean),
        formatSpread(s.sd),
        formatTenDecimals(s.min),
        formatTenDecimals(s.median),
        formatTenDecimals(s.max),
        formatSpread(s.regretMedian),
        std::to_string(s.successes) + "/" + std::to_string(s.runs),
        s.successes == 0 ? "-" : formatNumber(s.hitMedian, "%.10g"),
        formatNumber(s.ert, "%.0f"),
        formatNumber(s.auc, "%.3f")};
    row.insert(row.end(), values.begin(), values.end());
    rows.push_back(row);
  }
  std::vector<bool> right(rows.front().size(), true);
  for (std::size_t c = 0; c <= differing.size(); ++c) {
    right[c] = false;
  }
  TextTableLayout fitted = layout;
  fitted.keyColumns = 1 + differing.size();
  return printedTable(rows, right, format, fitted);
}

}  // namespace sga::lab::analysis
