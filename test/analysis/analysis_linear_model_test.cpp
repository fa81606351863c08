// The analysis of variance of factorial designs against R's aov()/anova(), car::Anova(type = 2)
// and friedman.test, computed once (test/fixtures/statistics/make-effects.R).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "lab/analysis/stats/linear_model.hpp"

using namespace sga::lab::analysis;

namespace {

using nlohmann::json;

const json& fixture() {
  static const json cases = [] {
    std::ifstream in(std::string(SGA_FIXTURES) + "/statistics/effects.json");
    EXPECT_TRUE(in);
    return json::parse(in);
  }();
  return cases;
}

void expectClose(double actual, double expected, double tolerance = 1e-9) {
  EXPECT_NEAR(actual, expected, tolerance * std::max(std::fabs(expected), 1e-12))
      << "expected " << expected;
}

FactorialObservations observations(const json& c) {
  FactorialObservations data;
  data.levelCounts = c["counts"].get<std::vector<std::size_t>>();
  data.groups = c["levels"].get<std::vector<std::vector<std::size_t>>>();
  for (std::size_t i = 0; i < data.groups.size(); ++i) {
    data.group.push_back(i);  // one group per observation: the cells are found all the same
  }
  data.values = c["y"].get<std::vector<double>>();
  return data;
}

/// "A:C" for the term's factors.
std::string termName(const AnovaTerm& term) {
  std::string name;
  for (const std::size_t f : term.factors) {
    if (!name.empty()) {
      name.push_back(':');
    }
    name.push_back(static_cast<char>('A' + f));
  }
  return name;
}

TEST(FactorialAnova, AgreesWithRSequentialAndAdjusted) {
  for (const json& c : fixture()) {
    SCOPED_TRACE(c["name"].get<std::string>());
    const FactorialObservations data = observations(c);
    for (const SumsOfSquares type : {SumsOfSquares::Sequential, SumsOfSquares::Adjusted}) {
      SCOPED_TRACE(type == SumsOfSquares::Sequential ? "type I" : "type II");
      const std::string suffix = type == SumsOfSquares::Sequential ? "1" : "2";
      const AnovaTable table = factorialAnova(data, type, true);
      EXPECT_EQ(table.balanced, c["name"].get<std::string>().starts_with("balanced"));
      ASSERT_EQ(table.terms.size(), c["terms"].size());
      for (std::size_t t = 0; t < table.terms.size(); ++t) {
        SCOPED_TRACE(c["terms"][t].get<std::string>());
        EXPECT_EQ(termName(table.terms[t]), c["terms"][t]);
        EXPECT_EQ(table.terms[t].df, c["df"][t].get<std::size_t>());
        expectClose(table.terms[t].sumSquares, c["ss" + suffix][t]);
        expectClose(table.terms[t].f, c["f" + suffix][t]);
        expectClose(table.terms[t].p, c["p" + suffix][t]);
      }
      EXPECT_EQ(table.residualDf, c["df"].back().get<std::size_t>());
      expectClose(table.residualSumSquares, c["ss1"].back());
      const std::vector<double> residuals = c["residuals"].get<std::vector<double>>();
      ASSERT_EQ(table.residuals.size(), residuals.size());
      for (std::size_t i = 0; i < residuals.size(); ++i) {
        EXPECT_NEAR(table.residuals[i], residuals[i], 1e-9 * std::sqrt(table.totalSumSquares));
      }
      const AndersonDarlingTest normality = andersonDarling(table.residuals);
      expectClose(normality.a2, c["ad"][0], 1e-7);
      expectClose(normality.p, c["ad"][1], 1e-7);
    }
  }
}

TEST(FactorialAnova, FriedmanPerFactorAgreesWithR) {
  for (const json& c : fixture()) {
    SCOPED_TRACE(c["name"].get<std::string>());
    const FactorialObservations data = observations(c);
    const bool balanced = c["name"].get<std::string>().starts_with("balanced");
    const std::vector<std::size_t> replicate =
        balanced ? c["replicate"].get<std::vector<std::size_t>>()
                 : std::vector<std::size_t>(data.values.size(), 0);
    for (std::size_t f = 0; f < data.levelCounts.size(); ++f) {
      const FriedmanTest test = factorFriedman(data, f, replicate);
      expectClose(test.chiSquare, c["friedman"][f][0]);
      expectClose(test.p, c["friedman"][f][1]);
    }
  }
}

TEST(FactorialAnova, MainEffectsAloneAndUndefinedF) {
  // Two factors, one observation per cell: with the interaction no residual is left.
  FactorialObservations data{{2, 3},
                             {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0, 2}, {1, 2}},
                             {0, 1, 2, 3, 4, 5},
                             {1, 2, 4, 3, 7, 9}};
  const AnovaTable saturated = factorialAnova(data, SumsOfSquares::Adjusted, true);
  EXPECT_EQ(saturated.residualDf, 0u);
  EXPECT_TRUE(std::isnan(saturated.terms[0].f) && std::isnan(saturated.terms[2].p));
  const AnovaTable main = factorialAnova(data, SumsOfSquares::Sequential, false);
  ASSERT_EQ(main.terms.size(), 2u);
  EXPECT_EQ(main.residualDf, 2u);
  // Balanced: the main effects' sums of squares are the level means' spread.
  const double mean = 26.0 / 6;
  expectClose(main.terms[0].sumSquares, 3 * (std::pow(4 - mean, 2) + std::pow(14.0 / 3 - mean, 2)));
  expectClose(main.terms[1].sumSquares,
              2 * (std::pow(1.5 - mean, 2) + std::pow(3.5 - mean, 2) + std::pow(8 - mean, 2)));
}

/// 3 x 3 x 2 with `runs(a)` runs in each cell of level a of A; the response, 11 give or take
/// 1e-6 (as fbest is), depends on A and C alone (with an A:C interaction), so B and every
/// interaction with B explain nothing.
FactorialObservations withoutEffectOfB(const std::function<std::size_t(std::size_t)>& runs) {
  FactorialObservations data{{3, 3, 2}, {}, {}, {}};
  for (std::size_t a = 0; a < 3; ++a) {
    for (std::size_t b = 0; b < 3; ++b) {
      for (std::size_t c = 0; c < 2; ++c) {
        data.groups.push_back({a, b, c});
        for (std::size_t r = 0; r < runs(a); ++r) {
          data.group.push_back(data.groups.size() - 1);
          data.values.push_back(
              10.99 + 1e-6 * (static_cast<double>(a) * (c == 0 ? 1.0 : 0.3) +
                              (r % 2 == 0 ? 0.13 : -0.29) * static_cast<double>(1 + a + c + r)));
        }
      }
    }
  }
  return data;
}

bool hasB(const AnovaTerm& term) {
  return std::find(term.factors.begin(), term.factors.end(), 1) != term.factors.end();
}

TEST(FactorialAnova, TermsWithoutEffectHaveExactlyZeroSumOfSquares) {
  // Balanced: exactly 0, F 0, p 1 (the triangularisation left about 1e-30 on them).
  const FactorialObservations balanced = withoutEffectOfB([](std::size_t) { return 2; });
  for (const SumsOfSquares type : {SumsOfSquares::Sequential, SumsOfSquares::Adjusted}) {
    for (const bool interactions : {false, true}) {
      const AnovaTable table = factorialAnova(balanced, type, interactions);
      for (const AnovaTerm& term : table.terms) {
        SCOPED_TRACE(termName(term));
        if (hasB(term)) {
          EXPECT_EQ(term.sumSquares, 0.0);
          EXPECT_EQ(term.f, 0.0);
          EXPECT_EQ(term.p, 1.0);
        } else {
          EXPECT_GT(term.sumSquares, 1e-3 * table.totalSumSquares);
        }
      }
    }
  }
  // Runs alike within each cell: no residual, so F is infinite for A and undefined for B's
  // terms, never infinite on rounding noise.
  FactorialObservations alike{{2, 3}, {}, {}, {}};
  for (std::size_t b = 0; b < 3; ++b) {
    for (std::size_t a = 0; a < 2; ++a) {
      alike.groups.push_back({a, b});
      for (int r = 0; r < 2; ++r) {
        alike.group.push_back(alike.groups.size() - 1);
        alike.values.push_back(a == 0 ? 10.9950852578 : 10.9950852579);
      }
    }
  }
  const AnovaTable exact = factorialAnova(alike, SumsOfSquares::Sequential, true);
  EXPECT_EQ(exact.residualSumSquares, 0.0);
  EXPECT_TRUE(std::isinf(exact.terms[0].f));
  for (const std::size_t t : {std::size_t{1}, std::size_t{2}}) {
    EXPECT_EQ(exact.terms[t].sumSquares, 0.0);
    EXPECT_TRUE(std::isnan(exact.terms[t].f) && std::isnan(exact.terms[t].p));
  }
  // Unbalanced (2 to 4 runs a cell, by A's level), type II: B's terms are 0 but for rounding on
  // the scale of the spread, not of the values near 11.
  const AnovaTable table = factorialAnova(withoutEffectOfB([](std::size_t a) { return 2 + a; }),
                                          SumsOfSquares::Adjusted, true);
  EXPECT_FALSE(table.balanced);
  for (const AnovaTerm& term : table.terms) {
    SCOPED_TRACE(termName(term));
    if (hasB(term)) {
      EXPECT_LT(term.sumSquares, 1e-24 * table.totalSumSquares);
      EXPECT_GT(term.p, 1.0 - 1e-12);
    } else {
      EXPECT_GT(term.sumSquares, 1e-3 * table.totalSumSquares);
    }
  }
}

TEST(FactorialAnova, RefusesWhatItCannotFit) {
  const std::vector<FactorialObservations> bad{
      {{1}, {{0}}, {0, 0}, {1, 2}},                              // one level
      {{2, 2}, {{0, 0}, {1, 1}, {0, 1}}, {0, 1, 2}, {1, 2, 3}},  // a cell missing
      {{2}, {{0}, {2}}, {0, 1}, {1, 2}},                         // level out of range
      {{2, 2}, {{0, 0}}, {0}, {1, 2}},                           // groups and values differ
      {{2}, {{0}, {1}}, {0, 2}, {1, 2}},                         // group out of range
  };
  for (const FactorialObservations& data : bad) {
    EXPECT_THROW(factorialAnova(data, SumsOfSquares::Adjusted, true), std::invalid_argument);
  }
  EXPECT_THROW(andersonDarling({1, 2, 3}), std::invalid_argument);
  EXPECT_THROW(andersonDarling(std::vector<double>(10, 4.0)), std::invalid_argument);
}

}  // namespace
