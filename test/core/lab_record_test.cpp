// The recording modes of sga-lab run: the exact improvement trace against a replay that
// evaluates one offspring at a time, the rows each mode keeps, and the --stats full and genes
// columns.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/selection.hpp"
#include "engine/variation.hpp"
#include "lab/core/error.hpp"
#include "lab/core/grid.hpp"
#include "lab/core/improvement_trace.hpp"
#include "lab/core/manifest.hpp"
#include "lab/core/record.hpp"
#include "report/report.hpp"
#include "run/driver.hpp"
#include "support/cases.hpp"
#include "support/lab_files.hpp"

using namespace sga;
using namespace sga::lab;

namespace {

struct TraceCase {
  std::string name;
  RunParameters parameters;

  friend std::ostream& operator<<(std::ostream& out, const TraceCase& c) { return out << c.name; }
};

// The cases below give seven bare numbers in this order: OddPopulation is PopSize 7, Evals 300,
// Crossover 1, Pcross 90, Pmut 8, Tournament 2 and Seed 5.
RunParameters parameters(std::int32_t pop, std::int32_t evals, std::int32_t crossover,
                         std::int32_t pcross, std::int32_t pmut, std::int32_t tournament,
                         std::int32_t seed) {
  RunParameters p;
  p.PopSize = pop;
  p.Evals = evals;
  p.Crossover = crossover;
  p.Pcross = pcross;
  p.Pmut = pmut;
  p.Tournament = tournament;
  p.Seed = seed;
  return p;
}

/// The run replayed one evaluation at a time through the engine's operators, numbering each
/// evaluation as it happens and noting every rise of the best fitness seen.
std::vector<Improvement> replayImprovements(const RunParameters& p) {
  std::vector<Improvement> found;
  std::int64_t number = 0;
  // Below any fitness, so evaluation 1 is an improvement whatever it scores.
  double best = -std::numeric_limits<double>::infinity();
  auto evaluated = [&](const Individual& individual) {
    // Raised before the comparison, so numbers begin at 1. An equal fitness is no improvement: the
    // first chromosome to reach a value keeps it.
    ++number;
    if (individual.fitness > best) {
      best = individual.fitness;
      found.push_back({number, individual.fitness, individual.genes});
    }
  };
  RunState run = createRun(p);
  // Both populations need their full size first, because the replay writes into the slots by
  // index.
  run.current.resize(static_cast<std::size_t>(p.PopSize));
  run.next.resize(static_cast<std::size_t>(p.PopSize));
  initPopulation(run.current, run.random, static_cast<std::uint32_t>(p.Seed));
  for (const Individual& individual : run.current) {
    evaluated(individual);  // initPopulation scores them in index order
  }
  // The first generation already needs bestIndex to copy its elite.
  run.statistics = computeStatistics(run.current);
  // Counts offspring only, not the initial population, and is compared with Evals once a
  // generation is complete. With PopSize 7 a generation scores 6, so 300 evaluations end after
  // exactly 50 generations.
  std::int64_t offspring = 0;
  const std::size_t popSize = run.current.size();
  do {
    // The elite is copied with the fitness it has. It is not scored again, so it takes no
    // evaluation number.
    run.next[0] = run.current[static_cast<std::size_t>(run.statistics.bestIndex)];
    std::size_t j = 1;
    do {
      // The order of the draws matters: parents, crossover test, crossover, then the mutation of
      // each child, all from one generator. Swapping two steps would hand them other random
      // numbers, and the replay would no longer follow the traced run.
      const Parents parents = selectParents(run.current, run.random, p.Tournament);
      const Individual& parent1 = run.current[static_cast<std::size_t>(parents.first)];
      const Individual& parent2 = run.current[static_cast<std::size_t>(parents.second)];
      Individual child1;
      Individual child2;
      if (percentTest(run.random, p.Pcross)) {
        if (p.Crossover == 0) {
          uniformCrossover(parent1.genes, parent2.genes, child1.genes, child2.genes, run.random);
        } else {
          twoPointCrossover(parent1.genes, parent2.genes, child1.genes, child2.genes, run.random);
        }
      } else {
        // Without crossover the children are copies of the parents. The fitness copied along is
        // replaced by evaluate below, and a child that stays unchanged still counts as an
        // evaluation.
        child1 = parent1;
        child2 = parent2;
      }
      mutate(child1.genes, run.random, p.Pmut);
      mutate(child2.genes, run.random, p.Pmut);
      // Both children are scored and numbered before the check for a free slot, so the one that
      // finds no room still counts and can still be an improvement.
      evaluate(child1);
      evaluated(child1);
      evaluate(child2);
      evaluated(child2);
      offspring += 2;
      run.next[j] = child1;
      // Reached when the population is even. With PopSize 6 the pairs fill slots 1-2 and 3-4, and
      // the third pair has only slot 5 left: 6 scored, 5 kept. With PopSize 7 the three pairs fill
      // slots 1 to 6.
      if (j + 1 >= popSize) {
        break;
      }
      run.next[j + 1] = child2;
      j += 2;
    } while (j < popSize);
    // The new population becomes the current one and the old one is the space for the next. The
    // statistics have to be taken again after the swap, since bestIndex is a position in the
    // current population.
    std::swap(run.current, run.next);
    run.statistics = computeStatistics(run.current);
  } while (offspring < p.Evals);
  return found;
}

// The same run through the packed engine and the trace under test. The caller passes a fresh
// trace, and can read its totals afterwards.
std::vector<Improvement> tracedImprovements(const RunParameters& p, Trace& trace) {
  std::vector<Improvement> found;
  RunState run = createRun(p);
  startRunPacked(run);
  // Has to come before the first breeding, while the run still holds the initial population; it
  // gives the first PopSize evaluation numbers.
  traceInitial(run, trace, found);
  do {
    breedGenerationPacked(run);
    // Called once after each breeding, before the next one replaces that generation, so that the
    // numbering has no gap and no generation counts twice.
    traceGeneration(run, trace, found);
  } while (!budgetReached(run));
  return found;
}

class TraceTest : public ::testing::TestWithParam<TraceCase> {};

// Two independent ways through one run have to agree on the number, fitness and genes of each
// improvement. Fitness is compared exactly, since both have to score the same chromosomes.
TEST_P(TraceTest, EveryImprovementAtTheEvaluationTheReplayNumbersIt) {
  const RunParameters& p = GetParam().parameters;
  const std::vector<Improvement> expected = replayImprovements(p);
  Trace trace;
  const std::vector<Improvement> found = tracedImprovements(p, trace);
  ASSERT_EQ(found.size(), expected.size());
  for (std::size_t i = 0; i < found.size(); ++i) {
    EXPECT_EQ(found[i].evaluation, expected[i].evaluation) << "improvement " << i;
    EXPECT_EQ(found[i].fitness, expected[i].fitness) << "improvement " << i;
    EXPECT_EQ(found[i].genes, expected[i].genes) << "improvement " << i;
  }
  EXPECT_EQ(found.front().evaluation, 1);
  // runEvaluations leaves out the initial population and the trace counts it: PopulationOfTwo has
  // 200 offspring and 2 first individuals, 202 in all.
  EXPECT_EQ(trace.evaluations, runEvaluations(p) + p.PopSize);
}

// Between them the cases cover odd and even populations, both crossovers, a run where each child
// is crossed (Pcross 100) and one where children are only copied and mutated (Pcross 0).
INSTANTIATE_TEST_SUITE_P(
    Runs, TraceTest,
    ::testing::Values(TraceCase{"Defaults", parameters(100, 10000, 0, 75, 5, 3, 1)},
                      TraceCase{"OddPopulation", parameters(7, 300, 1, 90, 8, 2, 5)},
                      TraceCase{"PopulationOfTwo", parameters(2, 200, 0, 100, 20, 1, 3)},
                      TraceCase{"EvenSmallCopiesOnly", parameters(6, 400, 0, 0, 30, 4, 11)},
                      TraceCase{"LargeTournament", parameters(40, 4000, 1, 60, 2, 9, 42)}),
    CaseName{});

TEST(Trace, TheDroppedOffspringOfAnEvenPopulationCountsAndCanBeTheBest) {
  // PopSize 2: slot 1 holds offspring 1, offspring 2 is scored and dropped every generation.
  // Over many seeds the dropped one must sometimes be an improvement the population never holds.
  bool seen = false;
  // Stops at the first seed that shows it; 200 is the limit before the test gives up.
  for (std::int32_t seed = 1; seed <= 200 && !seen; ++seed) {
    const RunParameters p = parameters(2, 40, 0, 100, 30, 1, seed);
    Trace trace;
    const std::vector<Improvement> found = tracedImprovements(p, trace);
    for (const Improvement& improvement : found) {
      // Numbers 1 and 2 are the initial population. After that each generation takes two, the odd
      // one for the offspring kept and the even one for the one dropped, so an even number above 2
      // is a dropped offspring.
      seen = seen || (improvement.evaluation > 2 && improvement.evaluation % 2 == 0);
    }
  }
  EXPECT_TRUE(seen);
}

TEST(LogCounts, TenPerDecadeEachOnce) {
  const std::vector<std::int64_t> counts = logCounts(1000);
  // Powers of ten in steps of a tenth in the exponent, rounded, with repeats left out. 10^0.2 =
  // 1.58 and 10^0.3 = 1.995 both round to 2, which stands once; 10^0.8 = 6.3 and 10^0.9 = 7.9 give
  // 6 and 8, so 7 is skipped.
  const std::vector<std::int64_t> expected{1,   2,   3,   4,   5,   6,   8,   10,  13,  16,
                                           20,  25,  32,  40,  50,  63,  79,  100, 126, 158,
                                           200, 251, 316, 398, 501, 631, 794, 1000};
  EXPECT_EQ(counts, expected);
}

struct Row {
  std::int64_t evaluations = 0;
  // The fields stay text, so that tests compare the digits as written and can tell an empty field
  // from a zero.
  std::string fbest;
  std::string favg;
  std::string x;
  // The columns after x: none with the default statistics, 4 with full and 4 + 24 with genes.
  std::vector<std::string> extra;
};

// Records a run into memory and splits its rows, so that the tests can look at fields by name. The
// eight columns before the evaluations are not kept.
std::vector<Row> rowsOf(const PlannedRun& run, const RecordFormat& format) {
  RowBuffer buffer;
  std::atomic<std::int64_t> done{0};
  recordRun(run, format, done, buffer);
  std::vector<Row> rows;
  std::istringstream in{std::string(buffer.rows())};
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::istringstream split(line);
    for (std::string field; std::getline(split, field, ',');) {
      fields.push_back(field);
    }
    // getline gives no last field when a line ends in a comma: "a,b," splits into two. Rows with
    // empty statistics end that way, and without this their count of fields would be one short.
    if (line.back() == ',') {
      fields.emplace_back();
    }
    Row row;
    // at() throws on a row with too few fields, so a missing column fails the test at once.
    row.evaluations = std::stoll(fields.at(8));
    row.fbest = fields.at(9);
    row.favg = fields.at(10);
    row.x = fields.at(11);
    row.extra.assign(fields.begin() + 12, fields.end());
    rows.push_back(row);
  }
  return rows;
}

PlannedRun planned(const RunParameters& p) {
  PlannedRun run;
  run.config = 1;
  run.parameters = p;
  return run;
}

TEST(RecordModes, ImprovementsAreTheTraceAndEndInTheFinalRow) {
  const RunParameters p = parameters(9, 500, 0, 75, 5, 3, 7);
  Trace trace;
  const std::vector<Improvement> found = tracedImprovements(p, trace);
  const std::vector<Row> rows =
      rowsOf(planned(p), {RecordMode::Improvements, RecordStats::Default, false});
  // One row for each improvement, then the final row.
  ASSERT_EQ(rows.size(), found.size() + 1);
  for (std::size_t i = 0; i < found.size(); ++i) {
    // Rows count from the end of the initial population, the trace from its start. The improvement
    // at evaluation 1 therefore stands in its row as 1 - 9 = -8.
    EXPECT_EQ(rows[i].evaluations + p.PopSize, found[i].evaluation);
    EXPECT_EQ(rows[i].fbest, formatFixed(found[i].fitness));
    EXPECT_EQ(rows[i].x, formatFixed(decodeX(found[i].genes)));
    // An improvement is a single chromosome, so there is no average to write for it.
    EXPECT_EQ(rows[i].favg, "");
  }
  // An odd population drops nothing, so the final row is the generations mode's.
  const std::vector<Row> generations = rowsOf(planned(p), {});
  EXPECT_EQ(rows.back().evaluations, runEvaluations(p));
  EXPECT_EQ(rows.back().fbest, generations.back().fbest);
  EXPECT_EQ(rows.back().favg, generations.back().favg);
  EXPECT_EQ(rows.back().x, generations.back().x);
}

TEST(RecordModes, LogRowsHoldTheBestSoFarAtEachCount) {
  const RunParameters p = parameters(10, 2000, 1, 80, 4, 2, 3);
  Trace trace;
  const std::vector<Improvement> found = tracedImprovements(p, trace);
  const std::vector<Row> rows = rowsOf(planned(p), {RecordMode::Log, RecordStats::Default, false});
  // The counts run over the initial population too, up to the last evaluation of the run.
  const std::vector<std::int64_t> counts = logCounts(runEvaluations(p) + p.PopSize);
  ASSERT_EQ(rows.size(), counts.size() + 1);
  for (std::size_t i = 0; i < counts.size(); ++i) {
    // Improvements are in order of evaluation and of fitness, so the first one found from the back
    // that is not past the count is the best so far.
    const auto best = std::find_if(found.rbegin(), found.rend(),
                                   [&](const Improvement& m) { return m.evaluation <= counts[i]; });
    // There is one for each count: the counts begin at 1, and evaluation 1 is an improvement.
    ASSERT_NE(best, found.rend());
    EXPECT_EQ(rows[i].evaluations + p.PopSize, counts[i]);
    EXPECT_EQ(rows[i].fbest, formatFixed(best->fitness)) << "count " << counts[i];
  }
  // The population is even here, so the best of the trace may be an offspring that was dropped;
  // the final row has to show that one all the same.
  EXPECT_EQ(rows.back().fbest, formatFixed(trace.best));
}

TEST(RecordModes, FinalKeepsTheLastRowOfGenerations) {
  const RunParameters p = parameters(12, 600, 0, 75, 5, 3, 9);
  const std::vector<Row> final =
      rowsOf(planned(p), {RecordMode::Final, RecordStats::Default, false});
  const std::vector<Row> generations = rowsOf(planned(p), {});
  // Has to stop the test if the row is missing, since final[0] is read below.
  ASSERT_EQ(final.size(), 1U);
  EXPECT_EQ(final[0].evaluations, generations.back().evaluations);
  EXPECT_EQ(final[0].fbest, generations.back().fbest);
  EXPECT_EQ(final[0].favg, generations.back().favg);
}

TEST(FullStats, DefaultColumnsUnchangedAndTheAddedOnesFromThePopulation) {
  const RunParameters p = parameters(11, 330, 0, 75, 5, 3, 4);
  RowBuffer plain;
  RowBuffer full;
  std::atomic<std::int64_t> done{0};
  recordRun(planned(p), {}, done, plain);
  recordRun(planned(p), {RecordMode::Generations, RecordStats::Full, false}, done, full);
  // Dropping the four added fields of each row gives the default rows byte for byte.
  std::string stripped;
  std::istringstream in{std::string(full.rows())};
  for (std::string line; std::getline(in, line);) {
    // Takes off one field from the end each time, so the added columns have to be the last four of
    // the row.
    for (int k = 0; k < 4; ++k) {
      line.erase(line.rfind(','));
    }
    stripped += line + "\n";
  }
  EXPECT_EQ(stripped, std::string(plain.rows()));

  // The last row against the final population, computed the slow way.
  RunState run = createRun(p);
  // Repeats the run through the engine's plain steps, which leave the final population as single
  // individuals that can be counted directly.
  startRun(run);
  do {
    breedGeneration(run);
  } while (!budgetReached(run));
  std::vector<double> fitness;
  for (const Individual& individual : run.current) {
    fitness.push_back(individual.fitness);
  }
  std::sort(fitness.begin(), fitness.end());
  const double mean = run.statistics.sum / static_cast<double>(fitness.size());
  // Squared distances from the mean. Their sum is divided by 11 below, not by 10: the population
  // is the whole set and not a sample.
  double squares = 0.0;
  for (const double f : fitness) {
    squares += (f - mean) * (f - mean);
  }
  // Adds up the genes in which two individuals differ, taking each pair once because b begins
  // after a.
  double distance = 0.0;
  for (std::size_t a = 0; a < run.current.size(); ++a) {
    for (std::size_t b = a + 1; b < run.current.size(); ++b) {
      for (int g = 0; g < GENE_COUNT; ++g) {
        distance += run.current[a].genes[static_cast<std::size_t>(g)] !=
                            run.current[b].genes[static_cast<std::size_t>(g)]
                        ? 1.0
                        : 0.0;
      }
    }
  }
  const double pairs = 11.0 * 10.0 / 2.0;
  const std::vector<Row> rows =
      rowsOf(planned(p), {RecordMode::Generations, RecordStats::Full, false});
  ASSERT_EQ(rows.back().extra.size(), 4U);
  EXPECT_EQ(rows.back().extra[0], formatFixed(fitness.front()));
  // The sixth of 11 sorted values, the middle one.
  EXPECT_EQ(rows.back().extra[1], formatFixed(fitness[5]));
  // Compared as numbers, after the expected value has been rounded to the digits a row has.
  EXPECT_EQ(std::stod(rows.back().extra[2]), std::stod(formatFixed(std::sqrt(squares / 11.0))));
  // Diversity is the mean number of differing genes over the 55 pairs.
  EXPECT_EQ(rows.back().extra[3], formatFixed(distance / pairs));
}

TEST(FullStats, EvenPopulationMedianIsTheMeanOfTheMiddleTwo) {
  PackedPopulation population;
  // Sorted, the first four are -1, 2, 3 and 10, with a median of 2.5. Were 99 counted as well, the
  // median would be 3.
  population.fitness = {3.0, -1.0, 2.0, 10.0, 99.0};  // the spare slot is not counted
  population.values = {0, 0xFFFFFFu, 0, 0, 0xFFFFFFu};
  // Chromosome 1 differs from each of the other three in all 24 genes.
  std::vector<double> scratch;
  const FullStats stats = fullStats(population, 4, scratch);
  EXPECT_EQ(stats.worst, -1.0);
  EXPECT_EQ(stats.median, 2.5);
  // 3 of the 6 pairs include chromosome 1 and differ in 24 genes; the other 3 do not differ at
  // all. That makes 72 / 6 = 12.
  EXPECT_DOUBLE_EQ(stats.diversity, 3.0 * 24.0 / 6.0);
}

}  // namespace

namespace {

/// The rows of `rows` without their last `count` fields.
std::string withoutLastFields(std::string_view rows, int count) {
  std::string stripped;
  std::istringstream in{std::string(rows)};
  for (std::string line; std::getline(in, line);) {
    for (int k = 0; k < count; ++k) {
      // Each line needs at least `count` commas: with none left, rfind finds nothing and erase
      // throws.
      line.erase(line.rfind(','));
    }
    stripped += line + "\n";
  }
  return stripped;
}

TEST(GeneStats, FullRowsThenTheOnesOfEachGeneCountedInThePopulation) {
  const RunParameters p = parameters(12, 360, 1, 75, 5, 3, 6);
  RowBuffer full;
  RowBuffer genes;
  std::atomic<std::int64_t> done{0};
  recordRun(planned(p), {RecordMode::Generations, RecordStats::Full, false}, done, full);
  recordRun(planned(p), {RecordMode::Generations, RecordStats::Genes, false}, done, genes);
  // The gene columns come after those of full, so taking them off has to leave the full rows byte
  // for byte.
  EXPECT_EQ(withoutLastFields(genes.rows(), GENE_COUNT), std::string(full.rows()));
  const std::string header = csvHeader({RecordMode::Generations, RecordStats::Genes, false});
  EXPECT_TRUE(
      header.ends_with(",diversity,ones0,ones1,ones2,ones3,ones4,ones5,ones6,ones7,ones8,"
                       "ones9,ones10,ones11,ones12,ones13,ones14,ones15,ones16,ones17,"
                       "ones18,ones19,ones20,ones21,ones22,ones23\n"));

  // The last row's counts against the final population's genes, gene 0 first.
  RunState run = createRun(p);
  startRun(run);
  do {
    breedGeneration(run);
  } while (!budgetReached(run));
  std::string expected;
  for (std::size_t g = 0; g < GENE_COUNT; ++g) {
    int ones = 0;
    for (const Individual& individual : run.current) {
      // A gene is 0 or 1, so the sum is the number of individuals that have a 1 there.
      ones += individual.genes[g];
    }
    expected += ',';
    expected += std::to_string(ones);
  }
  // The last row with its newline: the search begins before the closing newline, which would
  // otherwise be the one found.
  const std::string_view last = genes.rows().substr(genes.rows().rfind('\n', genes.used - 2) + 1);
  EXPECT_TRUE(last.ends_with(expected + "\n")) << last;
}

TEST(GeneStats, TraceRowsLeaveEveryStatisticEmptyAndTheFinalRowHasThem) {
  const RunParameters p = parameters(9, 300, 0, 75, 5, 3, 2);
  const RecordFormat format{RecordMode::Improvements, RecordStats::Genes, false};
  const std::vector<Row> rows = rowsOf(planned(p), format);
  const std::vector<Row> generations =
      rowsOf(planned(p), {RecordMode::Generations, RecordStats::Genes, false});
  ASSERT_GT(rows.size(), 1U);
  // Leaves out the final row, the one row here that describes a whole population.
  for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
    // 28 empty strings: the row keeps its commas, so each row has as many fields as the header has
    // columns.
    EXPECT_EQ(rows[i].extra, std::vector<std::string>(4 + GENE_COUNT)) << i;
  }
  // An odd population drops nothing: the final row is the last population row.
  EXPECT_EQ(rows.back().extra, generations.back().extra);
}

}  // namespace

namespace {

TEST(GeneStats, EveryLevelOfTheTableRoundTripsThroughTheManifestAndOthersAreRefused) {
  const TempDir temp;
  // Goes through the table itself, so a level added there is tested without a change here.
  for (const RecordStatsInfo& stats : RECORD_STATS) {
    SCOPED_TRACE(std::string(stats.name));
    Manifest manifest;
    // Log is not the default mode, so a reader that ignored the file and returned a default format
    // would fail.
    manifest.format = {RecordMode::Log, stats.stats, true};
    const std::string json = manifestJson(manifest);
    EXPECT_NE(json.find("\"stats\": \"" + std::string(stats.name) + "\""), std::string::npos);
    writeFile(temp.path() / MANIFEST_FILE, json);
    // The whole format has to come back, with the mode and the flag, and not just the statistics
    // level.
    EXPECT_EQ(readRecordFormat(temp.path()), manifest.format);
    EXPECT_EQ(parseRecordStats(stats.name), stats.stats);
  }
  std::string json = manifestJson(Manifest{});
  // 18 is the length of the text replaced, quotes included. If the manifest did not hold it, find
  // would return npos and replace would throw, so the test cannot pass on an unchanged manifest.
  json.replace(json.find("\"stats\": \"default\""), 18, "\"stats\": \"entropy\"");
  writeFile(temp.path() / MANIFEST_FILE, json);
  // An unknown level is an error and does not fall back to the default, under which rows with
  // other columns would be misread.
  EXPECT_THROW(readRecordFormat(temp.path()), LabError);
}

}  // namespace
