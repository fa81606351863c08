/*
 * Puts a finished RankAnalysis into two forms: a CSV with one row per configuration in file order,
 * and a printed table with the best first. Both look things up by a configuration's index in
 * experiment.configurations, so the analysis must come from that same experiment. Position, group
 * letters and the test against the best come from helpers that both outputs share, which keeps the
 * two in agreement. The analysis is only read here; no test is run again.
 */
#include "lab/analysis/study/rank.hpp"

#include <algorithm>
#include <sstream>
#include <vector>

#include "lab/analysis/read/selection.hpp"
#include "lab/analysis/stats/statistics.hpp"
#include "lab/analysis/tables/table.hpp"
#include "lab/core/atomic_file.hpp"
#include "run/parameters.hpp"

namespace sga::lab::analysis {

namespace fs = std::filesystem;

namespace {

/// "a", "b", ... for the critical-difference groups holding the configuration.
std::string groupLetters(const RankAnalysis& analysis, std::size_t configuration) {
  std::string letters;
  // A configuration can sit in several overlapping groups: in groups 0 and 1 it reads "ab".
  // Letters end with the 26th group, so the next one (g = 26) is written "[27]". With no groups,
  // as in the independent design, the text is empty.
  for (std::size_t g = 0; g < analysis.groups.size(); ++g) {
    const auto& members = analysis.groups[g];
    if (std::find(members.begin(), members.end(), configuration) != members.end()) {
      if (g < 26) {
        letters += static_cast<char>('a' + g);
      } else {  // (appended piece by piece: GCC 12 warns wrongly of "[" + text + "]" here)
        letters.append("[").append(std::to_string(g + 1)).append("]");
      }
    }
  }
  return letters;
}

/// Competition ranks of the average ranks, compared exactly: 1 best, configurations with equal
/// averages sharing the better position (1, 2, 2, 4).
std::vector<std::size_t> positions(const RankAnalysis& analysis) {
  const std::size_t count = analysis.twiceRankSums.size();
  std::vector<std::size_t> result;
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t before = 0;
    for (std::size_t j = 0; j < count; ++j) {
      // Only configurations strictly ahead of i are counted, so a tie adds nothing: averages 1.5,
      // 2.5, 2.5, 3.5 give positions 1, 2, 2, 4.
      before += ranksBefore(analysis, j, i) ? 1 : 0;
    }
    result.push_back(1 + before);
  }
  return result;
}

/// Each configuration's post-hoc test against the best; none for the best itself.
std::vector<const PostHoc*> againstBest(const RankAnalysis& analysis, std::size_t configurations) {
  // The pointers lead into analysis.postHoc, so they hold only while the analysis lives and that
  // vector is unchanged. An entry left null marks the best configuration, and both outputs test
  // for it before reading.
  std::vector<const PostHoc*> against(configurations, nullptr);
  for (const PostHoc& h : analysis.postHoc) {
    against[h.treatment] = &h;
  }
  return against;
}

}  // namespace

fs::path writeRankCsv(const fs::path& dir, const Experiment& experiment,
                      const RankAnalysis& analysis, double alpha) {
  const std::vector<ConfigurationResults>& all = experiment.configurations;
  const std::vector<std::size_t> place = positions(analysis);
  const std::vector<const PostHoc*> against = againstBest(analysis, all.size());
  const fs::path path = dir / selectionFileName("rank", ".csv", experiment.selection);
  {
    std::ostringstream out;
    // The header and the row below must list the same columns in the same order. The design, its
    // test and alpha are repeated on every row, so each row can be read alone.
    out << "design,test,statistic,p,iman_davenport_F,iman_davenport_p,critical_difference,alpha,"
           "config,"
        << configParameterHeader()
        << ",runs,fbest_median,average_rank,position,cd_groups,best,z_vs_best,p_vs_best,"
           "p_holm_vs_best\n";
    for (std::size_t i = 0; i < all.size(); ++i) {
      std::vector<double> finals;
      for (const Run& run : all[i].runs) {
        finals.push_back(toDouble(run.final.fbest));
      }
      // `complete` chooses between the two test results, since only one of them was filled. The
      // Iman-Davenport fields stay empty for Kruskal-Wallis, keeping the number of columns
      // constant.
      out << (analysis.complete ? "complete-blocks" : "independent") << ','
          << (analysis.complete ? "friedman" : "kruskal-wallis") << ','
          << formatNumber(analysis.complete ? analysis.friedman.chiSquare : analysis.kruskal.h,
                          "%.10g")
          << ','
          << formatNumber(analysis.complete ? analysis.friedman.p : analysis.kruskal.p, "%.10g")
          << ',' << (analysis.complete ? formatNumber(analysis.friedman.f, "%.10g") : "") << ','
          << (analysis.complete ? formatNumber(analysis.friedman.pF, "%.10g") : "") << ','
          << formatNumber(analysis.criticalDifference, "%.10g") << ',' << formatNumber(alpha, "%g")
          << ',' << all[i].id << parameterFields(all[i].parameters) << ',' << all[i].runs.size()
          << ',' << formatTenPlaces(quantile(finals, 0.5)) << ','
          << formatNumber(analysis.averageRanks[i], "%.10g") << ',' << place[i] << ','
          << groupLetters(analysis, i) << ',' << all[analysis.best].id << ','
          << (against[i] ? formatNumber(against[i]->z, "%.10g") : "") << ','
          << (against[i] ? formatNumber(against[i]->p, "%.10g") : "") << ','
          << (against[i] ? formatNumber(against[i]->pHolm, "%.10g") : "") << '\n';
    }
    // The text is complete in memory before the file is written, and the note on outstanding runs
    // follows once the CSV exists.
    writeFileAtomically(path, out.str());
    noteOutstandingRuns(path, experiment);
  }

  return path;
}

std::string rankTable(const Experiment& experiment, const RankAnalysis& analysis,
                      TableFormat format, TextTableLayout layout) {
  const std::vector<ConfigurationResults>& all = experiment.configurations;
  const std::vector<std::size_t> place = positions(analysis);
  const std::vector<const PostHoc*> against = againstBest(analysis, all.size());
  const std::vector<std::string> labels = configurationLabels(experiment);
  std::vector<std::size_t> order(all.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    order[i] = i;
  }
  // By position; ties in the order of the files, by configuration.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return ranksBefore(analysis, a, b); });
  TableRows rows = {
      {"position", "config", "runs", "average rank", "CD groups", "z vs best", "p Holm"}};
  // The order and place[i] rest on the same exact comparison, so positions never fall going down
  // the table.
  for (const std::size_t i : order) {
    rows.push_back({std::to_string(place[i]), labels[i], std::to_string(all[i].runs.size()),
                    formatNumber(analysis.averageRanks[i], "%.3f"), groupLetters(analysis, i),
                    against[i] ? formatNumber(against[i]->z, "%.3f") : "best",
                    against[i] ? formatP(against[i]->pHolm) : "-"});
  }
  layout.keyColumns = 2;  // position and config
  // One flag per column of the header row, true for right-aligned; config and CD groups are text
  // and stay left. A new column needs its flag here as well.
  return printedTable(rows, {true, false, true, true, false, true, true}, format, layout);
}

}  // namespace sga::lab::analysis
