#pragma once

#include <cstddef>
#include <vector>

namespace sga::lab::analysis {

/// Result of the two-sided Wilcoxon signed-rank test of paired differences against zero.
struct SignedRankTest {
  double v = 0.0;         ///< sum of the ranks of |d| over the positive differences d
  std::size_t pairs = 0;  ///< non-zero differences, the ones ranked
  double p = 1.0;         ///< two-sided p-value
  bool exact = false;     ///< p from the exact null distribution, not the normal approximation
};

/// Wilcoxon signed-rank test of the differences: zero differences are dropped, the others
/// ranked by absolute value with midranks. Exact when fewer than 50 remain and no difference
/// was zero or tied; otherwise the normal approximation with the tie-corrected variance and a
/// continuity correction of 1/2. p is 1 when every difference is zero.
SignedRankTest wilcoxonSignedRank(const std::vector<double>& differences);

/// Midranks of values within each block of a complete design; rank 1 goes to the largest value.
/// `blocks[b][j]` is the value of treatment j in block b; every block has the same size.
std::vector<std::vector<double>> blockRanks(const std::vector<std::vector<double>>& blocks);

/// Friedman's test of k treatments over n blocks, with Iman and Davenport's F.
struct FriedmanTest {
  std::size_t blocks = 0;
  std::size_t treatments = 0;
  std::vector<double> averageRanks;  ///< per treatment, 1 best (largest values)
  double chiSquare = 0.0;            ///< tie-corrected statistic, k - 1 degrees of freedom
  double p = 1.0;
  double f = 0.0;   ///< Iman-Davenport F on (k - 1, (k - 1)(n - 1)) degrees of freedom
  double pF = 1.0;  ///< NaN where F is
};

/// Friedman's test on `blocks` (as for blockRanks), ties by midranks. Statistic 0 and p 1 when
/// every block is all ties (nothing ranks) or with fewer than two treatments; F and pF are NaN
/// then, and with one block (no degrees of freedom); F infinite and pF 0 when every block ranks
/// alike.
FriedmanTest friedman(const std::vector<std::vector<double>>& blocks);

/// Nemenyi's critical difference of average ranks for k treatments over n blocks:
/// q_alpha sqrt(k (k + 1) / (6 n)), q_alpha the upper alpha quantile of the studentized range
/// of k with infinite degrees of freedom over sqrt 2.
double nemenyiCriticalDifference(std::size_t treatments, std::size_t blocks, double alpha);

/// One post-hoc comparison of a treatment with the reference by mean ranks.
struct PostHoc {
  std::size_t treatment = 0;
  double z = 0.0;      ///< (mean rank of treatment - mean rank of reference) / its standard error
  double p = 1.0;      ///< two-sided, normal
  double pHolm = 1.0;  ///< adjusted by Holm over all comparisons with the reference
};

/// Every treatment but `reference` against it after Friedman's test: standard error
/// sqrt(k (k + 1) / (6 n)).
std::vector<PostHoc> friedmanPostHoc(const FriedmanTest& test, std::size_t reference);

/// Index of the treatment with the smallest average rank (the first on ties).
std::size_t bestRanked(const std::vector<double>& averageRanks);

/// Maximal runs of treatments, in order of average rank, whose ranks span less than `cd`:
/// groups that the critical difference does not separate. Each group lists treatment indices
/// from best to worst; groups come from best to worst and none holds another.
std::vector<std::vector<std::size_t>> criticalDifferenceGroups(
    const std::vector<double>& averageRanks, double cd);

/// Kruskal and Wallis's test of k independent samples.
struct KruskalWallisTest {
  std::vector<double> meanRanks;  ///< per sample, of the pooled midranks, 1 the largest value
  std::vector<std::size_t> sizes;
  double tieSum = 0.0;  ///< sum of t^3 - t over groups of t tied pooled values
  double h = 0.0;       ///< tie-corrected statistic, k - 1 degrees of freedom
  double p = 1.0;
};

/// Kruskal-Wallis test; H 0 and p 1 when every pooled value is equal or there is one sample.
/// Every sample must be non-empty.
KruskalWallisTest kruskalWallis(const std::vector<std::vector<double>>& samples);

/// Dunn's test of every sample but `reference` against it after Kruskal-Wallis, with the
/// tie-corrected standard error, Holm over the comparisons made.
std::vector<PostHoc> dunnPostHoc(const KruskalWallisTest& test, std::size_t reference);

}  // namespace sga::lab::analysis
