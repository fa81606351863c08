#pragma once

// The analysis of variance of a factorial design: main effects and two-way interactions of
// categorical factors fitted by least squares, their sums of squares sequential (type I) or
// each adjusted for every term not containing it (type II), and the Anderson-Darling test
// that says whether the residuals are near enough to normal for the F tests.

#include <cstddef>
#include <vector>

#include "lab/analysis/stats/rank_tests.hpp"

namespace sga::lab::analysis {

/// Observations of a design with categorical factors, each in one group of a level of every
/// factor (groups with the same levels count as one cell).
struct FactorialObservations {
  std::vector<std::size_t> levelCounts;          ///< per factor, at least 2
  std::vector<std::vector<std::size_t>> groups;  ///< per group, its level of each factor
  std::vector<std::size_t> group;                ///< per observation, the index of its group
  std::vector<double> values;                    ///< per observation
};

/// Sequential sums of squares in the terms' order, or each term adjusted for all the terms
/// that do not contain it (Yates's weighted squares of means for main effects).
enum class SumsOfSquares { Sequential, Adjusted };

/// One term of the model: a main effect (one factor) or a two-way interaction (two).
struct AnovaTerm {
  std::vector<std::size_t> factors;
  double sumSquares = 0.0;
  std::size_t df = 0;
  double meanSquare = 0.0;
  double f = 0.0;  ///< NaN without residual degrees of freedom
  double p = 0.0;  ///< upper tail of F(df, residual df); NaN with F
};

struct AnovaTable {
  /// Main effects in factor order, then the interactions of each pair (i < j) in order.
  std::vector<AnovaTerm> terms;
  double residualSumSquares = 0.0;
  std::size_t residualDf = 0;
  double totalSumSquares = 0.0;  ///< about the grand mean
  /// Every cell (combination of levels) holds the same number of observations; then the
  /// sequential and adjusted sums of squares agree.
  bool balanced = true;
  std::vector<double> residuals;  ///< per observation, value minus fitted
};

/// Fits main effects and, with `interactions`, every two-way interaction. Throws
/// std::invalid_argument for a factor with fewer than two levels, a level out of range, or a
/// design whose model is not estimable (a two-way cell without observations).
AnovaTable factorialAnova(const FactorialObservations& data, SumsOfSquares type, bool interactions);

/// The Anderson-Darling test of normality with mean and variance estimated.
struct AndersonDarlingTest {
  double a2 = 0.0;  ///< the statistic A^2, not yet adjusted for the sample size
  double p = 1.0;   ///< from Stephens's approximation of the adjusted statistic
};

/// The test of `sample`; needs at least 8 values not all equal (throws std::invalid_argument).
AndersonDarlingTest andersonDarling(const std::vector<double>& sample);

/// Friedman's test of the levels of `factor`, blocked by every combination of the other
/// factors' levels together with `replicate` (per observation: the position of its seed when
/// every cell holds the same seeds; all 0 to block by the other factors alone); observations
/// sharing a block and a level are averaged. Throws std::invalid_argument when a block lacks
/// a level.
FriedmanTest factorFriedman(const FactorialObservations& data, std::size_t factor,
                            const std::vector<std::size_t>& replicate);

}  // namespace sga::lab::analysis
