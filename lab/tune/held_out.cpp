/*
 * Summarises held-out runs and prints them as CSV or as a readable report. summariseTest takes the
 * last configuration as the reference, the default, and compares each earlier one with it; testCsv
 * and testReport then read the summaries by the same index, so both vectors must keep the same
 * order and length. NaN stands for a figure that does not apply, from the summary through to the
 * output, where it becomes NA in the CSV and a dash in the report's comparison columns.
 */
#include "lab/tune/held_out.hpp"

#include <cmath>
#include <cstdio>
#include <limits>

#include "lab/analysis/stats/rank_tests.hpp"
#include "lab/analysis/stats/statistics.hpp"
#include "lab/analysis/tables/table.hpp"
#include "lab/analysis/tables/table_format.hpp"

namespace sga::lab::tune {

namespace {

constexpr double NOT_APPLICABLE = std::numeric_limits<double>::quiet_NaN();

std::string number(double value) {
  if (std::isnan(value)) {
    return "NA";
  }
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.10g", value);
  return buffer;
}

// Works on the raw stored cost. For Hit with Evals 1000 and a first value of 50 the limit is 10 *
// 1050 = 10500, and a cost of exactly 10500 is not a success. The sum is made in 64 bits, so large
// settings cannot overflow it.
bool reached(CostKind cost, std::int64_t value, const Values& values, const Space& space) {
  switch (cost) {
    case CostKind::Regret:
    case CostKind::Success:
      return value <= 0;
    case CostKind::Hit:
      return value < 10 * (std::int64_t{space.Evals} + values[0]);
  }
  return false;
}

}  // namespace

std::string csvNumber(double value) {
  return number(value);
}

std::vector<TestSummary> summariseTest(const std::vector<TestedConfiguration>& tested,
                                       CostKind cost, const Space& space) {
  std::vector<TestSummary> summaries;
  // tested must not be empty. Raw costs are kept for the paired test and A12; the mean and median
  // use costValue's scale.
  const TestedConfiguration& reference = tested.back();
  std::vector<double> referenceCosts(reference.costs.begin(), reference.costs.end());
  for (std::size_t t = 0; t < tested.size(); ++t) {
    const TestedConfiguration& configuration = tested[t];
    TestSummary summary;
    summary.runs = configuration.costs.size();
    std::vector<double> costs;
    std::size_t successes = 0;
    for (const std::int64_t value : configuration.costs) {
      costs.push_back(costValue(cost, static_cast<double>(value)));
      successes += reached(cost, value, configuration.values, space) ? 1 : 0;
    }
    summary.mean = costs.empty() ? NOT_APPLICABLE : analysis::mean(costs);
    summary.median = costs.empty() ? NOT_APPLICABLE : analysis::quantile(costs, 0.5);
    summary.successRate = costs.empty()
                              ? NOT_APPLICABLE
                              : static_cast<double>(successes) / static_cast<double>(costs.size());
    summary.wilcoxonP = NOT_APPLICABLE;
    summary.a12 = NOT_APPLICABLE;
    // The reference is not compared with itself, and without runs there is nothing to pair.
    if (t + 1 < tested.size() && !costs.empty()) {
      std::vector<double> differences;
      std::vector<double> mine(configuration.costs.begin(), configuration.costs.end());
      // Pairs by position, so entry s must be the same seed in both, and the reference needs at
      // least as many costs. A negative difference means this configuration was cheaper.
      for (std::size_t s = 0; s < mine.size(); ++s) {
        differences.push_back(mine[s] - referenceCosts[s]);
      }
      summary.wilcoxonP = analysis::wilcoxonSignedRank(differences).p;
      // The probability that the default's cost exceeds the elite's: above 0.5, the elite wins.
      summary.a12 = analysis::varghaDelaneyA12(referenceCosts, mine);
    }
    if (t + 1 < tested.size()) {
      for (std::size_t p = 0; p < TUNED_COUNT; ++p) {
        const Domain& domain = space.domains[p];
        // A parameter with a single value sits on both bounds by definition, and categories have
        // no bounds, so neither says anything about the range.
        if (TUNED_PARAMETERS[p].kind == Kind::Categorical || domain.low == domain.high) {
          continue;
        }
        const std::int32_t value = configuration.values[p];
        if (value == domain.low || value == domain.high) {
          summary.atBound.push_back(std::string(TUNED_PARAMETERS[p].name) + " at its " +
                                    (value == domain.low ? "lower" : "upper") + " bound " +
                                    std::to_string(value));
        }
      }
    }
    summaries.push_back(summary);
  }
  return summaries;
}

std::string testCsv(const std::vector<TestedConfiguration>& tested,
                    const std::vector<TestSummary>& summaries, CostKind cost) {
  std::string text = "role,id";
  for (const TunedParameter& parameter : TUNED_PARAMETERS) {
    text += ',';
    text += parameter.name;
  }
  text += ",runs,mean_" + std::string(costName(cost)) +
          ",median,success_rate,wilcoxon_p,a12,at_bound\n";
  for (std::size_t t = 0; t < tested.size(); ++t) {
    const TestSummary& summary = summaries[t];
    std::string bounds;
    // Joined by semicolons, since a comma would start a new CSV column.
    for (const std::string& bound : summary.atBound) {
      if (!bounds.empty()) {
        bounds += "; ";
      }
      bounds += bound;
    }
    // formatValues must give one comma-separated field per tuned parameter, in the header's order,
    // or the later columns shift.
    text += tested[t].role + "," + std::to_string(tested[t].id) + "," +
            formatValues(tested[t].values) + "," + std::to_string(summary.runs) + "," +
            number(summary.mean) + "," + number(summary.median) + "," +
            number(summary.successRate) + "," + number(summary.wilcoxonP) + "," +
            number(summary.a12) + "," + bounds + "\n";
  }
  return text;
}

std::string testReport(const std::vector<TestedConfiguration>& tested,
                       const std::vector<TestSummary>& summaries, CostKind cost, const Space& space,
                       std::int64_t testRuns) {
  (void)space;
  std::string text;
  text += "Elite: configuration " + std::to_string(tested.front().id) + " (" +
          formatValues(tested.front().values) + ")\n";
  if (testRuns == 0) {
    text += "No held-out test (--test-runs 0).\n";
  } else {
    text += "Held-out test on " + std::to_string(testRuns) + " seeds no race saw (" +
            std::string(costName(cost)) + "; A12: chance of a lower cost than the default's):\n";
    // As the analyses print: costs to six significant digits, successes counted, p as formatP
    // gives it, A12 to three places; "-" where the default is compared with itself.
    analysis::TableRows rows{{"role", "id", "PopSize,Crossover,Pcross,...", "mean", "median",
                              "success", "wilcoxon p", "A12"}};
    for (std::size_t t = 0; t < tested.size(); ++t) {
      const TestSummary& summary = summaries[t];
      // wilcoxonP is NaN for the reference and for a configuration with no runs, so it marks both
      // kinds of row to be shown with dashes.
      const bool compared = !std::isnan(summary.wilcoxonP);
      // The success count is recovered from the rate; rounding matters, as a rate of 7 / 30 times
      // 30 may come out just under 7 and would be cut to 6.
      rows.push_back({tested[t].role, std::to_string(tested[t].id), formatValues(tested[t].values),
                      analysis::formatNumber(summary.mean, "%.6g"),
                      analysis::formatNumber(summary.median, "%.6g"),
                      summary.runs == 0
                          ? "-"
                          : std::to_string(std::llround(summary.successRate *
                                                        static_cast<double>(summary.runs))) +
                                "/" + std::to_string(summary.runs),
                      compared ? analysis::formatP(summary.wilcoxonP) : "-",
                      compared ? analysis::formatNumber(summary.a12, "%.3f") : "-"});
    }
    const std::string table =
        analysis::alignTable(rows, {false, true, false, true, true, true, true, true});
    // Indents each line. The table must end in a newline: without one, find returns npos, npos + 1
    // is 0, and the loop would start over.
    for (std::size_t from = 0; from < table.size();) {
      const std::size_t end = table.find('\n', from) + 1;
      text += "  " + table.substr(from, end - from);
      from = end;
    }
  }
  for (std::size_t t = 0; t + 1 < tested.size(); ++t) {
    for (const std::string& bound : summaries[t].atBound) {
      text += "warning: " + tested[t].role + " (configuration " + std::to_string(tested[t].id) +
              ") has " + bound + " of its range; the best may lie beyond it\n";
    }
  }
  return text;
}

}  // namespace sga::lab::tune
