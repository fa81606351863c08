// The lab's value lists, shards and run lengths.
#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "lab/core/atomic_file.hpp"
#include "lab/core/error.hpp"
#include "lab/core/grid.hpp"
#include "lab/core/record.hpp"
#include "lab/core/store/store.hpp"
#include "run/driver.hpp"
#include "support/cases.hpp"
#include "support/process.hpp"

using namespace sga;
using namespace sga::lab;

namespace {

using Values = std::vector<std::int32_t>;

// A range A:B or A:B:STEP includes A, and B where a step lands on it. The values keep the order
// given and are not sorted.
TEST(ValueList, ReadsIntegersAndRangesInTheOrderGiven) {
  EXPECT_EQ(parseValueList("100"), Values({100}));
  EXPECT_EQ(parseValueList("5,1,3"), Values({5, 1, 3}));
  EXPECT_EQ(parseValueList("1:4"), Values({1, 2, 3, 4}));
  EXPECT_EQ(parseValueList("1:10:4"), Values({1, 5, 9}));  // the step need not land on B
  EXPECT_EQ(parseValueList("7:7"), Values({7}));
  EXPECT_EQ(parseValueList("-3:-1,+8"), Values({-3, -2, -1, 8}));
  // The next value would be 2147483651, past the largest 32-bit integer. The range has to end
  // there and not wrap round to negative values.
  EXPECT_EQ(parseValueList("2147483646:2147483647:5"), Values({2147483646}));
  EXPECT_EQ(parseValueList("-2147483648"), Values({-2147483648}));
  // The second argument allows names: uniform stands for 0 and two-point for 1. Numbers stay
  // allowed beside them, and 2 is taken although no name here belongs to it.
  EXPECT_EQ(parseValueList("uniform,two-point,2", true), Values({0, 1, 2}));
  EXPECT_EQ(parseValueList("Uniform,TWO-Point", true), Values({0, 1}));  // any letter case
}

TEST(ValueList, RefusesWhatIsNotAListOfDistinctIntegers) {
  // Among these are a number one past the 32-bit range, a range that runs backwards, steps of 0
  // and -1, a repeat hidden in a range ("1:3,2"), a name where names are not allowed, and a range
  // of two million values.
  for (const char* text :
       {"", ",", "1,", "1,,2", "x", "1.5", "12abc", " 1", "2147483648", "1:", ":3", "1:2:3:4",
        "3:1", "1:3:0", "1:3:-1", "1:3,2", "4,4", "uniform", "1:2000000"}) {
    EXPECT_THROW(parseValueList(text), std::invalid_argument) << text;
  }
  // Refused as a repeat: two-point is 1, so the list holds 1 twice.
  EXPECT_THROW(parseValueList("two-point,1", true), std::invalid_argument);
  EXPECT_THROW(parseValueList("twopoint", true), std::invalid_argument);
}

TEST(IdenticalSeeds, ArePairsThatDifferOnlyInTheHighestBit) {
  using Pairs = std::vector<std::pair<std::int32_t, std::int32_t>>;
  // A number and its negative do not pair up in general: -1 has all 32 bits set, 1 only the
  // lowest.
  EXPECT_EQ(identicalSeedPairs({1, 2, 3, -1, -2}), Pairs{});
  // Flipping the highest bit moves a value by 2147483648: 1 becomes -2147483647 and 0 becomes
  // -2147483648. The partner of 5 is not in the list, so 5 is not reported. In a pair, the seed
  // that comes first in the list comes first.
  EXPECT_EQ(identicalSeedPairs({1, 0, 5, -2147483647, -2147483648}),
            Pairs({{1, -2147483647}, {0, -2147483648}}));
  EXPECT_EQ(identicalSeedPairs({-1, 2147483647}), Pairs({{-1, 2147483647}}));
  // 1073741824 is half of 2147483648, the one value whose partner is its own negative.
  EXPECT_EQ(identicalSeedPairs({1073741824, -1073741824}), Pairs({{1073741824, -1073741824}}));
}

TEST(Union, KeepsAListGivenAlikeAndOtherwiseSortsTheValuesOfBoth) {
  EXPECT_EQ(uniteValueLists({9, 2, 5}, {9, 2, 5}), Values({9, 2, 5}));
  EXPECT_EQ(uniteValueLists({1, 5}, {3}), Values({1, 3, 5}));
  EXPECT_EQ(uniteValueLists({9, 2}, {2, 9}), Values({2, 9}));  // the same values, reordered
  EXPECT_EQ(uniteValueLists({1, 2, 3}, {2}), Values({1, 2, 3}));
  EXPECT_EQ(uniteValueLists({-4, 7}, {7, -2147483648}), Values({-2147483648, -4, 7}));
  // Commutative and associative, so that steps in any order give one grid.
  const std::vector<Values> lists = {{5}, {9, 2}, {2, 9}, {3, 1}, {5, 1}};
  // The rule that keeps equal lists unsorted is what could break this. {9, 2} with itself stays
  // {9, 2}, and with {5} becomes {2, 5, 9}; joining {9, 2} to {5} first and to {9, 2} afterwards
  // gives {2, 5, 9} as well.
  for (const Values& a : lists) {
    for (const Values& b : lists) {
      EXPECT_EQ(uniteValueLists(a, b), uniteValueLists(b, a));
      for (const Values& c : lists) {
        EXPECT_EQ(uniteValueLists(uniteValueLists(a, b), c),
                  uniteValueLists(a, uniteValueLists(b, c)));
      }
    }
  }
}

TEST(Union, PlacesEveryRunOfAGridAtTheRunOfTheSameValuesInTheGrownGrid) {
  // 2 population sizes and 2 tournaments make 4 configurations, with 2 seeds 8 runs. In the grown
  // grid, values are added before and between the old ones and the order changes, so places must
  // be found by value and not by position.
  Grid from;
  from.PopSize = {9, 2};
  from.Pmut = {5};
  from.Tournament = {1, 3};
  from.seeds = {4, 1};
  Grid to = from;
  to.Pmut = {1, 5, 7};
  to.Tournament = {3, 1, 2};
  to.seeds = {1, 2, 4};
  const std::vector<Configuration> fromConfigs = configurations(from);
  const std::vector<Configuration> toConfigs = configurations(to);
  const std::vector<std::size_t> places = runPlaces(from, to);
  ASSERT_EQ(places.size(), fromConfigs.size() * from.seeds.size());
  // Two runs at one place would collapse here, and one of them would be lost in the grown grid.
  std::set<std::size_t> distinct(places.begin(), places.end());
  EXPECT_EQ(distinct.size(), places.size());
  // Runs are numbered configuration by configuration with the seeds innermost, so dividing by the
  // number of seeds gives the configuration and the remainder the seed. Run 3 of the small grid is
  // configuration index 1 with the second seed, which is 1.
  for (std::size_t run = 0; run < places.size(); ++run) {
    RunParameters expected = fromConfigs[run / from.seeds.size()].parameters;
    expected.Seed = from.seeds[run % from.seeds.size()];
    RunParameters placed = toConfigs[places[run] / to.seeds.size()].parameters;
    placed.Seed = to.seeds[places[run] % to.seeds.size()];
    EXPECT_EQ(placed, expected) << run;
  }
  EXPECT_THROW(runPlaces(to, from), std::invalid_argument);  // Pmut 1 is not there
}

TEST(Shards, PartitionTheRunListAndKeepItsOrder) {
  Grid grid;
  grid.PopSize = {10, 20};
  grid.Pmut = {0, 5, 9};
  grid.seeds = {4, 2, 9, 1, 3};
  const std::vector<Configuration> configs = configurations(grid);
  // Shard 1 of 1 is the whole list: 2 x 3 configurations with 5 seeds each, 30 runs.
  const std::vector<PlannedRun> all = plannedRuns(configs, grid.seeds, {1, 1});
  ASSERT_EQ(all.size(), 30u);
  // Configurations are numbered from 1: 7 / 5 = 1 is the second of them, and 7 % 5 = 2 picks the
  // third seed, 9.
  EXPECT_EQ(all[7].config, 2);  // configuration 2 is PopSize 10, Pmut 5
  EXPECT_EQ(all[7].parameters.Pmut, 5);
  EXPECT_EQ(all[7].parameters.Seed, 9);

  // 4 and 7 do not divide 30, 30 shards can hold one run each, and 31 leave at least one shard
  // empty.
  for (const int count : {1, 4, 7, 30, 31}) {
    // Keeps repeats, so the two sizes below show different things: that the shards together have
    // 30 runs, and that no run is in two of them.
    std::multiset<std::size_t> seen;
    for (int index = 1; index <= count; ++index) {
      const std::vector<PlannedRun> shard = plannedRuns(configs, grid.seeds, {index, count});
      for (std::size_t i = 0; i < shard.size(); ++i) {
        EXPECT_TRUE(i == 0 || shard[i - 1].index < shard[i].index);
        EXPECT_EQ(shard[i].parameters, all[shard[i].index].parameters);
        seen.insert(shard[i].index);
      }
    }
    EXPECT_EQ(seen.size(), all.size()) << count;
    EXPECT_EQ(std::set<std::size_t>(seen.begin(), seen.end()).size(), all.size()) << count;
  }
}

TEST(Shards, ParseOnlyKOfN) {
  // The extra parentheses keep the comma in the braces from splitting the macro's argument.
  EXPECT_EQ(parseShard("2/5"), (Shard{2, 5}));
  // K has to lie in 1 to N, with exactly one slash and a number on both sides.
  for (const char* text : {"0/5", "6/5", "1/0", "1", "1/2/3", "a/b", "/2", "-1/2"}) {
    EXPECT_THROW(parseShard(text), std::invalid_argument) << text;
  }
}

TEST(Fingerprint, DiffersForAnyChangeOfTheGrid) {
  Grid grid;
  grid.seeds = {1, 2};
  const std::string base = gridFingerprint(configurations(grid), grid.seeds);
  EXPECT_EQ(base, gridFingerprint(configurations(grid), grid.seeds));
  Grid reordered = grid;
  // The same seeds in another order are another grid, since the order decides which run an index
  // stands for.
  reordered.seeds = {2, 1};
  Grid otherTournament = grid;
  otherTournament.Tournament = {4};
  for (const Grid& other : {reordered, otherTournament}) {
    EXPECT_NE(base, gridFingerprint(configurations(other), other.seeds));
  }
}

/// A grid that may or may not run with so much memory.
struct RefusalCase {
  const char* name;
  Grid grid;
  // Passed in and not asked of the machine, so the result is the same wherever the tests run.
  std::uint64_t availableBytes;
  int status;           // 0: runs
  const char* message;  // in the refusal

  friend std::ostream& operator<<(std::ostream& out, const RefusalCase& c) { return out << c.name; }
};

class Refusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, NamesTheFirstConfigurationAtFaultWithItsStatus) {
  const RefusalCase& refusal = GetParam();
  const GridRefusal result = gridRefusal(configurations(refusal.grid), refusal.availableBytes);
  EXPECT_EQ(result.status, refusal.status);
  EXPECT_NE(result.message.find(refusal.message), std::string::npos) << result.message;
}

// Sets the two lists that the refusals depend on and leaves the others at their defaults. The
// seeds do not matter here, as gridRefusal sees only the configurations.
Grid gridOf(std::vector<std::int32_t> popSizes, std::vector<std::int32_t> tournaments) {
  Grid grid;
  grid.PopSize = std::move(popSizes);
  grid.Tournament = std::move(tournaments);
  grid.seeds = {1};
  return grid;
}

// Memory of exactly runStorageBytes(1000) is enough and one byte less is not. In the tournament
// case PopSize 2 passes with 9 and fails with 10, so the sixth configuration is the first at
// fault; its 0 bytes show that the invalid parameter is reported before the memory.
INSTANTIATE_TEST_SUITE_P(
    Grids, Refusal,
    testing::Values(
        RefusalCase{"runs", gridOf({2, 1000}, {3}), runStorageBytes(1000), 0, ""},
        // sga's own refusal comes first, whatever the memory.
        RefusalCase{"tournament_too_large", gridOf({1000, 2}, {3, 9, 10}), 0, EXIT_INVALID,
                    "configuration 6 (PopSize 2, Evals 10000, Crossover 0, Pcross 75, Pmut 5, "
                    "Tournament 10): Tournament must be at most 9"},
        // One look at the memory for the largest population, wherever it is in the grid.
        RefusalCase{"largest_population_too_large", gridOf({10, 1000, 100}, {3}),
                    runStorageBytes(1000) - 1, EXIT_FAILED, "configuration 2 (PopSize 1000,"}),
    CaseName{});

TEST(RunLength, MatchesTheRowsAndEvaluationsOfARecordedRun) {
  // Odd and even populations, budgets below, at and past a generation, none at all.
  for (const auto& [popSize, evals] : std::vector<std::pair<int, int>>{
           {2, 0}, {2, 5}, {3, 2}, {3, 3}, {10, 100}, {11, 101}, {100, -7}, {7, 1}}) {
    // Each pair makes one run, recorded for real into a part file and then compared with the
    // lengths calculated from its parameters alone.
    PlannedRun run;
    run.config = 1;
    run.parameters.PopSize = popSize;
    run.parameters.Evals = evals;
    std::atomic<std::int64_t> evaluations{0};
    TempDir work;
    PartFiles parts;
    parts.directory = work.path();
    PartWriter out(parts);
    // The part takes the rows between beginRun and endRun, and has to be sealed before it is
    // committed; only the committed part has the path and run lengths read below.
    out.beginRun(0);
    recordRun(run, evaluations, out);
    out.endRun();
    const CommittedPart part = commitParts(parts, {out.seal()}).at(0);
    // What is left after the header is the rows of this one run, so the length noted for the run
    // must not include the header.
    const std::string rows = readFile(part.source.path).substr(CSV_HEADER.size());
    ASSERT_EQ(part.contents.runs.size(), 1u);
    EXPECT_EQ(part.contents.runs[0].second.length, rows.size());
    const auto count = std::count(rows.begin(), rows.end(), '\n');
    // One row for each generation and one for the initial population. PopSize 10 scores 10
    // offspring a generation, so 100 evaluations take 10 generations and 11 rows. PopSize 11
    // scores 10 as well, so 101 take 11 generations. A budget of 0 or less still gives one.
    EXPECT_EQ(count, generationCount(run.parameters) + 1) << popSize << " " << evals;
    EXPECT_EQ(evaluations.load(), runEvaluations(run.parameters)) << popSize << " " << evals;
    RowKey last;
    // Begins the search two characters before the end, so that the newline closing the last row is
    // passed over and the one before that row is found.
    ASSERT_TRUE(parseRowKey(rows.substr(rows.rfind('\n', rows.size() - 2) + 1), last));
    EXPECT_EQ(last.evaluations, evaluations.load());
  }
}

}  // namespace
