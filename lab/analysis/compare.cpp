/*
 * Tests the final best fitness of the other configurations against the baseline's and renders the
 * outcome as CSV or as an aligned table. compareWithBaseline runs a rank test, an effect size and
 * medians per configuration, then fills in the Holm-adjusted p in a second pass, since the
 * adjustment needs the whole set of p values. Both writers need the same experiment and baseline
 * the comparisons were made from, because a Comparison refers to its configuration by index. Both
 * take the last column from verdict, so file and table agree.
 */
#include "lab/analysis/compare.hpp"

#include <sstream>
#include <stdexcept>

#include "lab/analysis/table.hpp"
#include "lab/core/atomic_file.hpp"
#include "run/parameters.hpp"

namespace sga::lab::analysis {

namespace {

// Equal Decimals convert to equal doubles, so ties between runs remain ties in the rank test.
std::vector<double> finalValues(const ConfigurationResults& configuration) {
  std::vector<double> values;
  for (const Run& run : configuration.runs) {
    values.push_back(toDouble(run.final.fbest));
  }
  return values;
}

}  // namespace

// `baseline` must be a valid index into the configurations. With no other configuration the result
// is empty.
std::vector<Comparison> compareWithBaseline(const Experiment& experiment, std::size_t baseline) {
  const std::vector<double> reference = finalValues(experiment.configurations[baseline]);
  std::vector<Comparison> comparisons;
  std::vector<double> p;
  for (std::size_t i = 0; i < experiment.configurations.size(); ++i) {
    if (i == baseline) {
      continue;
    }
    const std::vector<double> values = finalValues(experiment.configurations[i]);
    Comparison comparison;
    comparison.configuration = i;
    comparison.test = mannWhitney(values, reference);
    comparison.a12 = varghaDelaneyA12(values, reference);
    comparison.median = quantile(values, 0.5);
    comparison.baselineMedian = quantile(reference, 0.5);
    comparisons.push_back(comparison);
    // p grows in step with comparisons, so adjusted[i] below belongs to comparisons[i] even though
    // the baseline's index was skipped.
    p.push_back(comparison.test.p);
  }
  const std::vector<double> adjusted = holmAdjust(p);
  for (std::size_t i = 0; i < comparisons.size(); ++i) {
    comparisons[i].pHolm = adjusted[i];
  }
  return comparisons;
}

std::string verdict(const Comparison& comparison) {
  // The bound is strict: an adjusted p of exactly 0.05 is not significant. An A12 of 0.5 favours
  // neither side, so it gets no direction even when p is small.
  if (comparison.pHolm < ALPHA && comparison.a12 != 0.5) {
    return comparison.a12 > 0.5 ? "better" : "worse";
  }
  return "not significant";
}

void writeCompareCsv(const std::filesystem::path& path, const Experiment& experiment,
                     std::size_t baseline, const std::vector<Comparison>& comparisons) {
  std::ostringstream out;
  out << "baseline,config," << configParameterHeader()
      << ",runs_baseline,runs,"
         "fbest_median_baseline,fbest_median,U,method,p,p_holm,A12,verdict\n";
  const ConfigurationResults& reference = experiment.configurations[baseline];
  for (const Comparison& c : comparisons) {
    const ConfigurationResults& configuration = experiment.configurations[c.configuration];
    // No comma is written between the id and parameterFields, so that text has to bring its own
    // leading comma for the columns to match the header.
    out << reference.id << ',' << configuration.id << parameterFields(configuration.parameters)
        << ',' << reference.runs.size() << ',' << configuration.runs.size() << ','
        << formatTenDecimals(c.baselineMedian) << ',' << formatTenDecimals(c.median) << ','
        << formatNumber(c.test.u, "%.10g") << ',' << (c.test.exact ? "exact" : "normal") << ','
        << formatNumber(c.test.p, "%.10g") << ',' << formatNumber(c.pHolm, "%.10g") << ','
        << formatNumber(c.a12, "%.10g") << ',' << verdict(c) << '\n';
  }
  writeFileAtomically(path, out.str());
}

std::string compareTable(const Experiment& experiment, std::size_t baseline,
                         const std::vector<Comparison>& comparisons) {
  const std::vector<std::string> differing = differingParameters(experiment);
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> header = {"config"};
  header.insert(header.end(), differing.begin(), differing.end());
  for (const char* name : {"runs", "median", "U", "method", "p", "p Holm", "A12", "verdict"}) {
    header.emplace_back(name);
  }
  rows.push_back(header);
  // Adds the cells in the order of `differing`, the order the header uses, so parameter columns
  // line up in each row.
  auto parameters = [&](const ConfigurationResults& configuration, std::vector<std::string>& row) {
    for (const std::string& name : differing) {
      row.push_back(parameterText(configuration.parameters, name));
    }
  };
  const ConfigurationResults& reference = experiment.configurations[baseline];
  std::vector<std::string> first = {std::to_string(reference.id)};
  parameters(reference, first);
  // Eight cells, one for each fixed header name; the test columns hold a dash because the baseline
  // is not tested against itself.
  for (const std::string& cell :
       {std::to_string(reference.runs.size()),
        formatTenDecimals(comparisons.empty() ? 0.0 : comparisons.front().baselineMedian),
        std::string("-"), std::string("-"), std::string("-"), std::string("-"), std::string("-"),
        std::string("baseline")}) {
    first.push_back(cell);
  }
  rows.push_back(first);
  for (const Comparison& c : comparisons) {
    const ConfigurationResults& configuration = experiment.configurations[c.configuration];
    std::vector<std::string> row = {std::to_string(configuration.id)};
    parameters(configuration, row);
    const std::vector<std::string> values = {std::to_string(configuration.runs.size()),
                                             formatTenDecimals(c.median),
                                             formatNumber(c.test.u, "%g"),
                                             c.test.exact ? "exact" : "normal",
                                             formatNumber(c.test.p, "%.3g"),
                                             formatNumber(c.pHolm, "%.3g"),
                                             formatNumber(c.a12, "%.3f"),
                                             verdict(c)};
    row.insert(row.end(), values.begin(), values.end());
    rows.push_back(row);
  }
  // Numbers align right, text left: config and the differing parameters in front, then verdict
  // (last) and method (fifth from the end). With two differing parameters there are 11 columns,
  // and 0 to 2, 6 and 10 go left. Adding a column after method shifts these offsets.
  std::vector<bool> right(header.size(), true);
  for (std::size_t c = 0; c <= differing.size(); ++c) {
    right[c] = false;
  }
  right[header.size() - 1] = false;
  right[header.size() - 5] = false;
  return alignTable(rows, right);
}

}  // namespace sga::lab::analysis
