// Rank tests, Fisher's exact test, the studentized range and Holm's adjustment against values
// computed once by R and SciPy (test/fixtures/statistics/make-fixtures.R and .py).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lab/analysis/stats/fisher.hpp"
#include "lab/analysis/stats/rank_tests.hpp"
#include "lab/analysis/stats/statistics.hpp"
#include "lab/analysis/stats/studentized_range.hpp"

using namespace sga;
using namespace sga::lab::analysis;

namespace {

using nlohmann::json;
using Values = std::vector<double>;

// A helper that returns a value can't use ASSERT_TRUE, so a missing file is recorded as a failure
// naming the file, and json::parse then throws on the unreadable stream, which ends the calling
// test.
json readFixture(const std::string& name) {
  std::ifstream in(std::string(SGA_FIXTURES) + "/statistics/" + name);
  EXPECT_TRUE(in) << name;
  return json::parse(in);
}

// The function-local static parses the file on first use and lives until the program exits, so
// tests may keep references into it, as the byName callers do.
const json& rFixture() {
  static const json fixture = readFixture("r.json");
  return fixture;
}

const json& scipyFixture() {
  static const json fixture = readFixture("scipy.json");
  return fixture;
}

/// Agreement to a relative `tolerance`, or absolutely near zero.
void expectClose(double actual, double expected, double tolerance = 1e-9) {
  // The floor of 1e-5 turns the relative bound into an absolute one for tiny values. At the
  // default tolerance, an expected 2.0 allows an error of 2e-9, while an expected 1e-20 allows
  // 1e-14, so p-values that small are not checked digit by digit.
  EXPECT_NEAR(actual, expected, tolerance * std::max(std::fabs(expected), 1e-5))
      << "expected " << expected;
}

void expectAllClose(const Values& actual, const json& expected, double tolerance = 1e-9) {
  // Stops before the loop could index past the shorter list. ASSERT returns from this helper
  // alone; the calling test carries on.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    SCOPED_TRACE("element " + std::to_string(i));
    expectClose(actual[i], expected[i].get<double>(), tolerance);
  }
}

const json& byName(const json& cases, const std::string& name) {
  for (const json& c : cases) {
    if (c["name"] == name) {
      return c;
    }
  }
  // A reference has to be returned even when the search fails, so the failure is recorded and the
  // first case stands in; `cases` must therefore not be empty.
  ADD_FAILURE() << "no case " << name;
  return cases.front();
}

TEST(WilcoxonSignedRank, AgreesWithRAndScipy) {
  for (const json& c : rFixture()["wilcoxon"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    const auto x = c["x"].get<Values>();
    const auto y = c["y"].get<Values>();
    Values differences;
    for (std::size_t i = 0; i < x.size(); ++i) {
      differences.push_back(x[i] - y[i]);
    }
    const SignedRankTest test = wilcoxonSignedRank(differences);
    // Numbers computed by R sit in one-element arrays, hence the [0]; names and flags are plain
    // values, as are SciPy's numbers.
    EXPECT_DOUBLE_EQ(test.v, c["v"][0].get<double>());
    EXPECT_EQ(test.exact, c["exact"].get<bool>());
    expectClose(test.p, c["p"][0].get<double>());
    // SciPy's case is found by name, so the two fixture files may list their cases in different
    // orders. The bound is looser here than the 1e-9 used against R.
    expectClose(test.p, byName(scipyFixture()["wilcoxon"], c["name"])["p"].get<double>(), 1e-7);
  }
}

// Zero differences do not count as pairs, so three zeros must behave like an empty sample: p is 1,
// not NaN.
TEST(WilcoxonSignedRank, AllZeroDifferencesShowNothing) {
  const SignedRankTest test = wilcoxonSignedRank({0.0, 0.0, 0.0});
  EXPECT_EQ(test.pairs, 0U);
  EXPECT_EQ(test.v, 0.0);
  EXPECT_EQ(test.p, 1.0);
  EXPECT_EQ(wilcoxonSignedRank({}).p, 1.0);
}

TEST(FisherExact, AgreesWithRAndScipy) {
  const json& scipy = scipyFixture()["fisher"];
  // These cases have no names and are matched by index, so both fixture files must hold the same
  // tables in the same order.
  for (std::size_t i = 0; i < rFixture()["fisher"].size(); ++i) {
    const json& c = rFixture()["fisher"][i];
    const auto cells = c["table"].get<std::vector<std::int64_t>>();
    SCOPED_TRACE(c["table"].dump());
    const double p = fisherExact({cells[0], cells[1], cells[2], cells[3]});
    expectClose(p, c["p"][0].get<double>());
    expectClose(p, scipy[i]["p"].get<double>(), 1e-7);
  }
  EXPECT_THROW(fisherExact({-1, 2, 3, 4}), std::invalid_argument);
}

TEST(Friedman, AgreesWithRAndScipy) {
  for (const json& c : rFixture()["friedman"]) {
    const std::string name = c["name"];
    SCOPED_TRACE(name);
    const FriedmanTest test = friedman(c["blocks"].get<std::vector<Values>>());
    expectClose(test.chiSquare, c["chi_square"][0].get<double>());
    expectClose(test.p, c["p"][0].get<double>());
    // JSON has no infinity, so null in the fixture stands for an infinite F. Its p-value is still
    // a finite number and is compared below in either case.
    if (c["f"].is_null()) {
      EXPECT_TRUE(std::isinf(test.f));
    } else {
      expectClose(test.f, c["f"][0].get<double>());
    }
    expectClose(test.pF, c["p_f"][0].get<double>());
    expectAllClose(test.averageRanks, c["average_ranks"], 1e-12);

    const std::size_t best = bestRanked(test.averageRanks);
    EXPECT_EQ(best, c["best"][0].get<std::size_t>());
    Values z;
    Values p;
    Values holm;
    // The post hoc results compare the best treatment with the others and leave out its comparison
    // with itself. They are matched by position, so their order must be that of the fixture.
    for (const PostHoc& h : friedmanPostHoc(test, best)) {
      z.push_back(h.z);
      p.push_back(h.p);
      holm.push_back(h.pHolm);
    }
    expectAllClose(z, c["z"]);
    expectAllClose(p, c["p_posthoc"]);
    expectAllClose(holm, c["p_holm"]);
    // Unlike byName, this loop lets a case that SciPy's fixture lacks pass without a failure.
    for (const json& s : scipyFixture()["friedman"]) {
      if (s["name"] == name) {
        expectClose(test.chiSquare, s["chi_square"].get<double>());
        expectClose(test.p, s["p"].get<double>());
      }
    }
  }
}

TEST(Friedman, DegenerateDesigns) {
  // Every block all ties: nothing ranks the treatments.
  const FriedmanTest ties = friedman({{2, 2, 2}, {5, 5, 5}});
  EXPECT_EQ(ties.chiSquare, 0.0);
  EXPECT_EQ(ties.p, 1.0);
  EXPECT_EQ(ties.averageRanks, (Values{2, 2, 2}));
  EXPECT_TRUE(std::isnan(ties.f));
  EXPECT_TRUE(std::isnan(ties.pF));
  // One block (one seed): the statistic is k - 1 but F has no degrees of freedom.
  const FriedmanTest single = friedman({{4, 1, 3, 2}});
  EXPECT_DOUBLE_EQ(single.chiSquare, 3.0);
  EXPECT_TRUE(std::isnan(single.f));
  EXPECT_TRUE(std::isnan(single.pF));
  // Rank 1 goes to the largest value: 4 gets rank 1, 3 rank 2, 2 rank 3 and 1 rank 4.
  EXPECT_EQ(single.averageRanks, (Values{1, 4, 2, 3}));
  // One treatment (one configuration).
  const FriedmanTest alone = friedman({{1}, {2}});
  EXPECT_EQ(alone.p, 1.0);
  EXPECT_EQ(alone.averageRanks, (Values{1}));
  EXPECT_TRUE(friedmanPostHoc(alone, 0).empty());
  // Blocks of unequal length are refused, since each block must rank the same treatments.
  EXPECT_THROW(friedman({{1, 2}, {1}}), std::invalid_argument);
}

TEST(Friedman, EqualRankSumsGiveExactlyZero) {
  // Cyclic blocks: every treatment has the same rank sum, though no block is all ties; block
  // counts whose reciprocal is inexact (averaging ranks first left about 1e-30 here).
  const auto cyclic = [](std::size_t k, std::size_t n) {
    std::vector<Values> blocks(n, Values(k));
    for (std::size_t b = 0; b < n; ++b) {
      for (std::size_t j = 0; j < k; ++j) {
        // For k = 3 the blocks are 0 1 2, 1 2 0 and 2 0 1, then repeat. Rank sums come out equal
        // only if n is a multiple of k, which a new pair in the list below must respect.
        blocks[b][j] = static_cast<double>((b + j) % k);
      }
    }
    return blocks;
  };
  for (const auto& [k, n] : {std::pair<std::size_t, std::size_t>{2, 10}, {3, 3}, {3, 9}, {4, 12}}) {
    SCOPED_TRACE(std::to_string(k) + " treatments, " + std::to_string(n) + " blocks");
    const FriedmanTest test = friedman(cyclic(k, n));
    // Compared exactly on purpose: a tolerance would hide the rounding residue this test is there
    // to catch.
    EXPECT_EQ(test.chiSquare, 0.0);
    EXPECT_EQ(test.p, 1.0);
    EXPECT_EQ(test.f, 0.0);
    EXPECT_EQ(test.pF, 1.0);
  }
}

TEST(StudentizedRange, CdfAgreesWithScipy) {
  for (const json& c : scipyFixture()["studentized_range"]) {
    // A null df in the fixture means infinitely many degrees of freedom.
    const double df = c["df"].is_null() ? INFINITE_DF : c["df"].get<double>();
    SCOPED_TRACE(c.dump());
    EXPECT_NEAR(studentizedRangeCdf(c["q"], c["k"], df), c["cdf"].get<double>(), 1e-8);
  }
  EXPECT_EQ(studentizedRangeCdf(0.0, 3, 10.0), 0.0);
  // A range needs at least two groups, so k = 1 throws.
  EXPECT_THROW(studentizedRangeCdf(1.0, 1, 10.0), std::invalid_argument);
}

TEST(StudentizedRange, QuantileAgreesWithScipy) {
  for (const json& c : scipyFixture()["studentized_range_quantile"]) {
    const double df = c["df"].is_null() ? INFINITE_DF : c["df"].get<double>();
    SCOPED_TRACE(c.dump());
    expectClose(studentizedRangeQuantile(c["p"], c["k"], df), c["q"].get<double>(), 1e-7);
  }
}

TEST(Nemenyi, CriticalDifference) {
  // R's qtukey is good to about four digits.
  for (const json& c : rFixture()["nemenyi"]) {
    SCOPED_TRACE(c.dump());
    const auto k = c["k"][0].get<std::size_t>();
    const double alpha = c["alpha"][0].get<double>();
    const double kk = static_cast<double>(k);
    // Undoes the scaling CD = q * sqrt(k(k + 1) / (6n)) to recover q. The 36 is 6 times the 6
    // blocks passed in, so the two must change together. This q is the studentized range quantile
    // already divided by sqrt(2).
    const double q = nemenyiCriticalDifference(k, 6, alpha) / std::sqrt(kk * (kk + 1.0) / 36.0);
    EXPECT_NEAR(q, c["q"][0].get<double>(), 2e-4);
  }
  // Demsar (2006), section 3.2.2: four methods on 14 data sets, q_0.05 = 2.569, CD = 1.25.
  EXPECT_NEAR(nemenyiCriticalDifference(4, 14, 0.05), 2.569 * std::sqrt(20.0 / 84.0), 5e-4);
  EXPECT_NEAR(nemenyiCriticalDifference(4, 14, 0.05), 1.25, 5e-3);
  // With one treatment there is nothing to compare, so the result is 0, although
  // studentizedRangeCdf throws for k = 1.
  EXPECT_EQ(nemenyiCriticalDifference(1, 14, 0.05), 0.0);
}

// Groups are the longest runs in rank order whose spread stays below the CD; a run inside a longer
// one is not listed. At CD 1.6, treatments 1, 0 and 3 span 1.5 and join, so {0, 3} is dropped,
// while 0 to 2 spans 1.75 and leaves {3, 2} as the second group. The ranks are exact in binary, so
// the case of a spread equal to the CD is not blurred by rounding.
TEST(Nemenyi, GroupsNotSeparatedByTheCriticalDifference) {
  struct Case {
    Values ranks;
    double cd;
    std::vector<std::vector<std::size_t>> groups;
  };
  const Case cases[] = {
      // Treatment order by rank: 1 (1.0), 0 (1.5), 3 (2.5), 2 (3.25); a spread of exactly the
      // CD separates.
      {{1.5, 1.0, 3.25, 2.5}, 1.5, {{1, 0}, {0, 3}, {3, 2}}},
      {{1.5, 1.0, 3.25, 2.5}, 1.6, {{1, 0, 3}, {3, 2}}},
      {{1.5, 1.0, 3.25, 2.5}, 0.5, {{1}, {0}, {3}, {2}}},
      {{1.5, 1.0, 3.25, 2.5}, 2.5, {{1, 0, 3, 2}}},
      {{2.0, 2.0, 2.0}, 0.1, {{0, 1, 2}}},
      {{1.0}, 1.0, {{0}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(criticalDifferenceGroups(c.ranks, c.cd), c.groups) << c.cd;
  }
}

TEST(KruskalWallis, AgreesWithRAndScipy) {
  for (const json& c : rFixture()["kruskal"]) {
    const std::string name = c["name"];
    SCOPED_TRACE(name);
    const KruskalWallisTest test = kruskalWallis(c["samples"].get<std::vector<Values>>());
    expectClose(test.h, c["h"][0].get<double>());
    expectClose(test.p, c["p"][0].get<double>());
    expectAllClose(test.meanRanks, c["mean_ranks"], 1e-12);
    Values z;
    Values p;
    Values holm;
    // Sample 0 is the control that the others are compared with, and the fixture's lists follow
    // the same order.
    for (const PostHoc& h : dunnPostHoc(test, 0)) {
      z.push_back(h.z);
      p.push_back(h.p);
      holm.push_back(h.pHolm);
    }
    expectAllClose(z, c["z"]);
    expectAllClose(p, c["p_dunn"]);
    expectAllClose(holm, c["p_holm"]);
    // Here a case missing from SciPy's fixture is a failure, unlike in the Friedman test.
    const json& s = byName(scipyFixture()["kruskal"], name);
    expectClose(test.h, s["h"].get<double>());
    expectClose(test.p, s["p"].get<double>());
  }
}

TEST(KruskalWallis, DegenerateSamples) {
  // All six values tie, so the usual tie correction is 1 - 210/210 = 0 and dividing by it would
  // give NaN; H = 0 and p = 1 are expected instead.
  const KruskalWallisTest equal = kruskalWallis({{3, 3}, {3, 3, 3}, {3}});
  EXPECT_EQ(equal.h, 0.0);
  EXPECT_EQ(equal.p, 1.0);
  for (const PostHoc& h : dunnPostHoc(equal, 1)) {
    EXPECT_EQ(h.z, 0.0);
    EXPECT_EQ(h.pHolm, 1.0);
  }
  const KruskalWallisTest one = kruskalWallis({{1, 2, 3}});
  EXPECT_EQ(one.p, 1.0);
  EXPECT_TRUE(dunnPostHoc(one, 0).empty());
  // An empty sample has no mean rank and is refused.
  EXPECT_THROW(kruskalWallis({{1}, {}}), std::invalid_argument);
}

TEST(Holm, AgreesWithRPAdjust) {
  for (const json& c : rFixture()["holm"]) {
    SCOPED_TRACE(c["p"].dump());
    // The bound can be this tight because Holm's method just multiplies, takes running maxima and
    // caps at 1. Results are compared in the order of the input p-values, not sorted.
    expectAllClose(holmAdjust(c["p"].get<Values>()), c["adjusted"], 1e-14);
  }
}

}  // namespace
