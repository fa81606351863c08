/*
 * Tests configurations on the final fbest of their runs: two at a time, in strata that vary one
 * factor, or all at once by ranks. Seeds decide the test: when configurations share the same
 * seeds, each once, runs can be matched by Wilcoxon or Friedman; otherwise they are treated as
 * independent by Mann-Whitney or Kruskal-Wallis. comparePair leaves the Holm fields at their
 * default of 1, so adjustTogether must run over the whole family before pairVerdict is asked.
 * Ranking keeps integer rank sums beside the floating averages, and order, ties and the best
 * configuration are decided from the integers.
 */
#include "lab/analysis/study/study.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "lab/analysis/stats/fisher.hpp"
#include "lab/analysis/stats/statistics.hpp"
#include "run/parameters.hpp"

namespace sga::lab::analysis {

namespace {

std::vector<double> finalValues(const ConfigurationResults& configuration) {
  std::vector<double> values;
  for (const Run& run : configuration.runs) {
    values.push_back(toDouble(run.final.fbest));
  }
  return values;
}

// Sorted, so that the order of the runs does not matter and a repeated seed lies next to its twin,
// where sharesSeeds looks for it.
std::vector<std::int64_t> seeds(const ConfigurationResults& configuration) {
  std::vector<std::int64_t> list;
  for (const Run& run : configuration.runs) {
    list.push_back(run.seed);
  }
  std::sort(list.begin(), list.end());
  return list;
}

// A run exactly at the target counts. The comparison is made on Decimal values, before any
// conversion to double.
std::size_t successes(const ConfigurationResults& configuration, Decimal target) {
  return static_cast<std::size_t>(
      std::count_if(configuration.runs.begin(), configuration.runs.end(),
                    [&](const Run& run) { return run.final.fbest >= target; }));
}

/// Final fbest by seed.
std::map<std::int64_t, Decimal> bySeed(const ConfigurationResults& configuration) {
  std::map<std::int64_t, Decimal> values;
  for (const Run& run : configuration.runs) {
    // A repeated seed would keep only its last run, so callers use this map only after sharesSeeds
    // has ruled repeats out.
    values[run.seed] = run.final.fbest;
  }
  return values;
}

}  // namespace

// Checking `a` for repeats is enough, because equal lists carry the result over to `b`. Seeds 3,
// 1, 2 match 1, 2, 3, but 1, 1, 2 does not even match itself, and a configuration without runs
// shares seeds with none.
bool sharesSeeds(const ConfigurationResults& a, const ConfigurationResults& b) {
  const std::vector<std::int64_t> list = seeds(a);
  return !list.empty() && std::adjacent_find(list.begin(), list.end()) == list.end() &&
         list == seeds(b);
}

PairComparison comparePair(const Experiment& experiment, std::size_t first, std::size_t second,
                           bool paired, Decimal target) {
  const ConfigurationResults& a = experiment.configurations[first];
  const ConfigurationResults& b = experiment.configurations[second];
  const std::vector<double> x = finalValues(a);
  const std::vector<double> y = finalValues(b);
  PairComparison c;
  c.first = first;
  c.second = second;
  // Pairing is a request, not an order: when the seeds do not match, the comparison falls back to
  // Mann-Whitney, and c.paired records which test was used.
  c.paired = paired && sharesSeeds(a, b);
  if (c.paired) {
    // Differences taken exactly, at the files' precision, so that equal gaps tie.
    const std::map<std::int64_t, Decimal> other = bySeed(b);
    std::vector<double> differences;
    for (const Run& run : a.runs) {
      // at() finds every seed, since sharesSeeds held. The difference is first minus second, so
      // positive values are the seeds where the first is ahead, as the statistic V expects.
      differences.push_back(toDouble(run.final.fbest - other.at(run.seed)));
    }
    const SignedRankTest test = wilcoxonSignedRank(differences);
    c.statistic = test.v;
    c.exact = test.exact;
    c.p = test.p;
  } else {
    const RankTest test = mannWhitney(x, y);
    c.statistic = test.u;
    c.exact = test.exact;
    c.p = test.p;
  }
  // From here on pairing plays no part: the effect size, the medians and the success counts treat
  // x and y as two separate samples in both cases.
  c.a12 = varghaDelaneyA12(x, y);
  c.median1 = quantile(x, 0.5);
  c.median2 = quantile(y, 0.5);
  c.runs1 = x.size();
  c.runs2 = y.size();
  c.successes1 = successes(a, target);
  c.successes2 = successes(b, target);
  // The 2 x 2 table holds successes and failures, first configuration then second: 8 of 10 against
  // 3 of 10 is passed as {8, 2, 3, 7}.
  c.pFisher = fisherExact(
      {static_cast<std::int64_t>(c.successes1), static_cast<std::int64_t>(c.runs1 - c.successes1),
       static_cast<std::int64_t>(c.successes2), static_cast<std::int64_t>(c.runs2 - c.successes2)});
  return c;
}

// Rank tests and Fisher's tests form two separate families. With three comparisons, p values 0.01,
// 0.04 and 0.03 become 0.03, 0.06 and 0.06: the smallest is multiplied by 3, the next by 2, and
// the last may not fall below the one before it.
void adjustTogether(std::vector<PairComparison>& comparisons) {
  std::vector<double> p;
  std::vector<double> fisher;
  for (const PairComparison& c : comparisons) {
    p.push_back(c.p);
    fisher.push_back(c.pFisher);
  }
  const std::vector<double> adjusted = holmAdjust(p);
  const std::vector<double> fisherAdjusted = holmAdjust(fisher);
  for (std::size_t i = 0; i < comparisons.size(); ++i) {
    comparisons[i].pHolm = adjusted[i];
    comparisons[i].pFisherHolm = fisherAdjusted[i];
    // This resets the wider family to the present one, so a caller with several groups must fill
    // in pHolmAll after the last call for each group.
    comparisons[i].pHolmAll = adjusted[i];
  }
}

std::string pairVerdict(const PairComparison& comparison, double alpha, bool wholeTable) {
  const double p = wholeTable ? comparison.pHolmAll : comparison.pHolm;
  // Written as a negation so that a NaN p also ends as "not significant", as does p equal to
  // alpha. An a12 of exactly 0.5 has no direction to report, whatever p is; otherwise a12 alone
  // gives the direction.
  if (!(p < alpha) || comparison.a12 == 0.5) {
    return "not significant";
  }
  return comparison.a12 > 0.5 ? "better" : "worse";
}

std::string testName(const PairComparison& comparison) {
  return comparison.paired ? "Wilcoxon signed-rank" : "Mann-Whitney U";
}

// The key joins all parameters except the factor, while the label names only those that differ in
// the experiment. With PopSize 50 and 100 crossed with Pmut 5 and 10, the factor PopSize gives two
// strata, "Pmut=5" and "Pmut=10", of two configurations each.
std::vector<Stratum> factorStrata(const Experiment& experiment, std::string_view factor) {
  const std::vector<std::string> differing = differingParameters(experiment);
  std::vector<Stratum> strata;
  std::map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < experiment.configurations.size(); ++i) {
    const ConfigParameters& parameters = experiment.configurations[i].parameters;
    std::string key;
    std::string label;
    for (const ConfigParameter& parameter : CONFIG_PARAMETERS) {
      const std::string_view name = parameter.name;
      if (name == factor) {
        continue;
      }
      // The newline keeps neighbouring values apart; without it "1" then "23" would give the same
      // key as "12" then "3".
      key += parameterText(parameters, name) + '\n';
      if (std::find(differing.begin(), differing.end(), name) != differing.end()) {
        label +=
            (label.empty() ? "" : ", ") + std::string(name) + "=" + parameterText(parameters, name);
      }
    }
    // strata.size() is the index the new stratum is about to take, so the push must follow at
    // once. For a known key emplace changes nothing and returns the earlier index.
    const auto [found, added] = index.emplace(key, strata.size());
    if (added) {
      strata.push_back({label, {}});
    }
    strata[found->second].configurations.push_back(i);
  }
  return strata;
}

// Compares sum/count by cross multiplication, which needs positive counts. Twice-sums of 9 over 3
// ranks and 12 over 4 both average 1.5: 9 x 4 equals 12 x 3, so neither ranks before the other.
bool ranksBefore(const RankAnalysis& analysis, std::size_t a, std::size_t b) {
  // Sums of ranks of at most 2^31 runs: the cross products fit in 128 bits.
  __extension__ using Wide = __int128;
  return static_cast<Wide>(analysis.twiceRankSums[a]) * analysis.rankCounts[b] <
         static_cast<Wide>(analysis.twiceRankSums[b]) * analysis.rankCounts[a];
}

namespace {

/// Twice the rank sums of the runs pooled, 1 the largest final fbest, midranks for ties.
void pooledRankSums(RankAnalysis& analysis,
                    const std::vector<ConfigurationResults>& configurations) {
  std::vector<std::pair<Decimal, std::size_t>> pooled;
  for (std::size_t j = 0; j < configurations.size(); ++j) {
    for (const Run& run : configurations[j].runs) {
      pooled.emplace_back(run.final.fbest, j);
    }
  }
  std::sort(pooled.begin(), pooled.end(),
            [](const auto& x, const auto& y) { return x.first > y.first; });
  for (std::size_t start = 0; start < pooled.size();) {
    std::size_t end = start;
    while (end < pooled.size() && pooled[end].first == pooled[start].first) {
      ++end;
    }
    // Positions start + 1 .. end share the midrank (start + 1 + end) / 2.
    for (std::size_t k = start; k < end; ++k) {
      // Adding start + 1 + end without halving keeps the sum whole. For 9, 7, 7, 5 the two 7s have
      // start 1 and end 3, so each adds 5, twice the midrank 2.5.
      analysis.twiceRankSums[pooled[k].second] += static_cast<std::int64_t>(start + 1 + end);
      ++analysis.rankCounts[pooled[k].second];
    }
    start = end;
  }
}

/// The exact rank sums of `analysis`'s configurations, from the blocks' midranks of a complete
/// design or from the runs pooled, and the average ranks from them.
void exactRankSums(RankAnalysis& analysis, const std::vector<ConfigurationResults>& configurations,
                   const std::vector<std::vector<double>>& blocks) {
  analysis.twiceRankSums.assign(configurations.size(), 0);
  analysis.rankCounts.assign(configurations.size(), 0);
  if (analysis.complete) {
    for (const std::vector<double>& ranks : blockRanks(blocks)) {
      for (std::size_t j = 0; j < ranks.size(); ++j) {
        // Midranks are whole or half numbers, so doubling makes them whole and llround only turns
        // them back into integers.
        analysis.twiceRankSums[j] += std::llround(2.0 * ranks[j]);
        ++analysis.rankCounts[j];
      }
    }
  } else {
    pooledRankSums(analysis, configurations);
  }
  // One correctly rounded division each: equal averages are equal doubles.
  analysis.averageRanks.clear();
  for (std::size_t j = 0; j < configurations.size(); ++j) {
    analysis.averageRanks.push_back(static_cast<double>(analysis.twiceRankSums[j]) /
                                    (2.0 * static_cast<double>(analysis.rankCounts[j])));
  }
}

/// The first configuration no other ranks before.
std::size_t exactBest(const RankAnalysis& analysis) {
  std::size_t best = 0;
  for (std::size_t j = 1; j < analysis.twiceRankSums.size(); ++j) {
    // The comparison is strict, so among configurations tied for best the earliest in file order
    // stays.
    best = ranksBefore(analysis, j, best) ? j : best;
  }
  return best;
}

}  // namespace

RankAnalysis rankConfigurations(const Experiment& experiment, double alpha) {
  const std::vector<ConfigurationResults>& configurations = experiment.configurations;
  RankAnalysis analysis;
  // Comparing with the first configuration is enough, as equal seed lists are equal to each other
  // too. The first is also compared with itself, which rejects repeated seeds and an empty run
  // list.
  analysis.complete = std::all_of(
      configurations.begin(), configurations.end(),
      [&](const ConfigurationResults& c) { return sharesSeeds(c, configurations.front()); });
  analysis.criticalDifference = std::numeric_limits<double>::quiet_NaN();
  if (analysis.complete) {
    std::vector<std::map<std::int64_t, Decimal>> values;
    for (const ConfigurationResults& c : configurations) {
      values.push_back(bySeed(c));
    }
    std::vector<std::vector<double>> blocks;
    // Each block is one seed, with its values in configuration order; exactRankSums relies on that
    // order when it adds up by column.
    for (const std::int64_t seed : seeds(configurations.front())) {
      std::vector<double> block;
      for (const auto& v : values) {
        block.push_back(toDouble(v.at(seed)));
      }
      blocks.push_back(block);
    }
    analysis.blocks = blocks.size();
    analysis.friedman = friedman(blocks);
    exactRankSums(analysis, configurations, blocks);
    // The averages from the exact sums replace the test's own before the post-hoc tests read them,
    // so tied configurations carry identical doubles. The best must be known by then as well,
    // since every other configuration is tested against it.
    analysis.friedman.averageRanks = analysis.averageRanks;
    analysis.best = exactBest(analysis);
    analysis.postHoc = friedmanPostHoc(analysis.friedman, analysis.best);
    analysis.criticalDifference =
        nemenyiCriticalDifference(configurations.size(), analysis.blocks, alpha);
    analysis.groups = criticalDifferenceGroups(analysis.averageRanks, analysis.criticalDifference);
    return analysis;
  }
  std::vector<std::vector<double>> samples;
  for (const ConfigurationResults& c : configurations) {
    samples.push_back(finalValues(c));
  }
  // In the independent design `groups` stays empty, `blocks` stays 0 and the critical difference
  // keeps its NaN. The exact averages again replace the test's own before the post-hoc step.
  analysis.kruskal = kruskalWallis(samples);
  exactRankSums(analysis, configurations, {});
  analysis.kruskal.meanRanks = analysis.averageRanks;
  analysis.best = exactBest(analysis);
  analysis.postHoc = dunnPostHoc(analysis.kruskal, analysis.best);
  return analysis;
}

std::string finalCountNote(const Experiment& experiment, EvaluationCount count) {
  std::set<std::int64_t> counts;
  for (const ConfigurationResults& c : experiment.configurations) {
    for (const Run& run : c.runs) {
      counts.insert(countedEvaluations(run.final.evaluations,
                                       parameterValue(c.parameters, "PopSize"), count));
    }
  }
  // No runs at all also gives the empty note. Past this point the ordered set has at least two
  // entries, its first the lowest count and its last the highest.
  if (counts.size() <= 1) {
    return "";
  }
  return "note: runs end at different evaluation counts, from " + std::to_string(*counts.begin()) +
         " to " + std::to_string(*counts.rbegin()) +
         " (a budget overshot to a whole generation, or different budgets)";
}

}  // namespace sga::lab::analysis
