// sga-lab trace: the recorded run is the run sga makes, and every recorded step explains the
// next generation from the previous one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/chromosome.hpp"
#include "lab/core/grid.hpp"
#include "lab/trace/trace.hpp"
#include "run/driver.hpp"
#include "support/cases.hpp"
#include "support/lab_files.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace sga;
using namespace sga::lab;
using namespace sga::lab::trace;

namespace {

/// The text of a JSON number member exactly as written, e.g. fbest.
std::string rawNumber(const std::string& line, const std::string& name) {
  // The colon follows the quote directly, so this relies on the trace being written without
  // spaces, and it takes the first member of that name in the line.
  const std::string key = "\"" + name + "\":";
  const std::size_t at = line.find(key);
  if (at == std::string::npos) {
    return "(missing)";
  }
  const std::size_t begin = at + key.size();
  // The number ends at the comma or brace after it. Taking the characters rather than a parsed
  // double lets the tests compare the printed digits themselves.
  return line.substr(begin, line.find_first_of(",}", begin) - begin);
}

/// One progress line of sga, split.
struct Progress {
  // Kept as text, so that they can be compared character by character with what rawNumber cuts
  // from the trace.
  std::string count, fbest, favg;
};

// Runs sga itself with the seven parameters in its positional order and gathers its progress lines
// in the order printed. A failed run is reported but still returns whatever was parsed.
std::vector<Progress> sgaProgress(const RunParameters& p) {
  TempDir work;
  const ProcessResult result =
      runProcess(SGA_BINARY,
                 {std::to_string(p.PopSize), std::to_string(p.Evals), std::to_string(p.Crossover),
                  std::to_string(p.Pcross), std::to_string(p.Pmut), std::to_string(p.Tournament),
                  std::to_string(p.Seed)},
                 work.path());
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  std::vector<Progress> progress;
  for (const std::string& line : lines(result.out)) {
    // Each width in the format is one less than its buffer, which leaves room for the terminating
    // zero. A line that does not yield all three fields is not a progress line and is skipped.
    char count[32], fbest[400], favg[400];
    if (std::sscanf(line.c_str(), "(%31[^)])\tfbest: %399s \tfavg: %399s", count, fbest, favg) ==
        3) {
      progress.push_back({count, fbest, favg});
    }
  }
  return progress;
}

// The same parameters that sgaProgress passes by position, here as named options, so both programs
// make the same run.
std::vector<std::string> traceOptions(const RunParameters& p) {
  return {"--pop",        std::to_string(p.PopSize),   "--evals",  std::to_string(p.Evals),
          "--crossover",  std::to_string(p.Crossover), "--pcross", std::to_string(p.Pcross),
          "--pmut",       std::to_string(p.Pmut),      "--seed",   std::to_string(p.Seed),
          "--tournament", std::to_string(p.Tournament)};
}

ProcessResult runTrace(const fs::path& out, std::vector<std::string> options,
                       const fs::path& directory) {
  // The subcommand has to come before its options, hence the insertion at the front. The exit
  // status is left to the caller, because some tests expect a refusal.
  options.insert(options.begin(), {"trace", "--out", out.string()});
  return runProcess(SGA_LAB_BINARY, options, directory);
}

std::uint32_t valueOf(const std::string& chromosome) {
  // Base 2 makes the leftmost character the highest bit: "110" is 6, whose gene 0 is 0 and whose
  // genes 1 and 2 are 1.
  return static_cast<std::uint32_t>(std::stoul(chromosome, nullptr, 2));
}

int gene(std::uint32_t value, int j) {
  return static_cast<int>(value >> j & 1);
}

/// Checks that generation `line` follows from `previous` exactly as the trace says it does.
void expectStepExplained(const Json& previous, const Json& line, const RunParameters& p) {
  const Json& before = previous["population"];
  const Json& after = line["population"];
  // Looks in the previous population, since entrants and parents are indices into the generation
  // that was bred from, not the new one.
  const auto fitness = [&](int index) { return before[index]["fitness"].get<double>(); };

  // The elite is the previous best, unchanged, in slot 0.
  ASSERT_EQ(line["elite"]["from"], previous["best"]);
  EXPECT_EQ(after[0], before[previous["best"].get<int>()]);

  const Json& pairs = line["pairs"];
  // Slot 0 belongs to the elite, so PopSize - 1 slots are left to fill two at a time. PopSize 5
  // gives 2 full pairs; PopSize 30 gives 15, the last with a single slot.
  ASSERT_EQ(pairs.size(), static_cast<std::size_t>(p.PopSize / 2));
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    SCOPED_TRACE("pair " + std::to_string(i));
    const Json& pair = pairs[i];
    // Pair i fills slots 2i + 1 and 2i + 2. With PopSize 30, pair 14 starts at slot 29, and as
    // slot 30 does not exist it keeps one offspring.
    const int slot1 = static_cast<int>(2 * i + 1);
    ASSERT_EQ(pair["slots"][0], slot1);
    ASSERT_EQ(pair["slots"].size(), slot1 + 1 < p.PopSize ? 2u : 1u);

    // Tournaments: the first for parent 1, then for parent 2 until it differs.
    const Json& tournaments = pair["tournaments"];
    ASSERT_GE(tournaments.size(), 2u);
    const int parent1 = pair["parents"][0];
    const int parent2 = pair["parents"][1];
    ASSERT_NE(parent1, parent2);
    for (std::size_t t = 0; t < tournaments.size(); ++t) {
      const Json& tournament = tournaments[t];
      EXPECT_EQ(tournament["for"], t == 0 ? 1 : 2);
      const Json& entrants = tournament["entrants"];
      // A Tournament of zero or less still draws one entrant, who then wins unopposed. This check
      // also guarantees that entrants[0] below exists.
      ASSERT_EQ(entrants.size(), static_cast<std::size_t>(std::max(p.Tournament, 1)));
      int winner = entrants[0];
      for (const Json& entrant : entrants) {
        // The comparison is strict, so among entrants of equal fitness the one drawn first stays
        // the winner.
        winner = fitness(winner) < fitness(entrant) ? entrant.get<int>() : winner;
      }
      EXPECT_EQ(tournament["winner"], winner);
      // Only the first and the last tournament choose a parent. Each one in between must have been
      // won by parent 1 again, which is the reason another was held: winners 4, 4, 7 mean parents
      // 4 and 7.
      const bool accepted = t == 0 || t + 1 == tournaments.size();
      EXPECT_EQ(tournament["winner"], t == 0 ? parent1 : accepted ? parent2 : parent1);
    }

    // Crossover, then mutation, gives the offspring in their slots.
    const std::uint32_t p1 = valueOf(before[parent1]["chromosome"]);
    const std::uint32_t p2 = valueOf(before[parent2]["chromosome"]);
    const std::string kind = pair["crossover"];
    // With Pcross 75 a draw of 74 must have recombined the parents and a draw of 75 must not.
    EXPECT_EQ(kind != "none", pair["crossover_draw"].get<int>() < p.Pcross);
    EXPECT_TRUE(kind == "none" || kind == (p.Crossover == 0 ? "uniform" : "two-point"));
    for (std::size_t k = 0; k < pair["slots"].size(); ++k) {
      std::uint32_t made = 0;
      for (int j = 0; j < GENE_COUNT; ++j) {
        // Without crossover this stands: the first offspring copies parent 1 and the second copies
        // parent 2.
        bool fromFirst = k == 0;
        if (kind == "uniform") {
          // The mask is written like a chromosome, highest gene first, so gene j is found at
          // GENE_COUNT - 1 - j. A '1' means the gene came from parent 1, and each offspring has
          // its own mask.
          fromFirst = pair["from"][k].get<std::string>()[GENE_COUNT - 1 - j] == '1';
        } else if (kind == "two-point") {
          const Json& cuts = pair["cuts"];
          // The first and last cuts bound the segment, in either order; those between are rejected
          // redraws. Cuts 7, 7, 3 give a = 3 and b = 7, so genes 3 to 6 are exchanged and gene 7
          // is not.
          const int a = std::min(cuts.front().get<int>(), cuts.back().get<int>());
          const int b = std::max(cuts.front().get<int>(), cuts.back().get<int>());
          EXPECT_EQ(pair["segment"], Json::array({a, b}));
          for (std::size_t c = 1; c + 1 < cuts.size(); ++c) {
            EXPECT_EQ(cuts[c], cuts[0]);  // redrawn because equal to the first
          }
          // The first offspring takes parent 1 outside the segment and parent 2 inside it; the
          // second does the reverse.
          fromFirst = (k == 0) != (j >= a && j < b);
        }
        made |= static_cast<std::uint32_t>(gene(fromFirst ? p1 : p2, j)) << j;
      }
      for (const Json& flipped : pair["mutated"][k]) {
        // Mutation is applied to the recombined value, not to the parents, so this loop has to
        // follow the one that builds it.
        made ^= std::uint32_t{1} << flipped.get<int>();
      }
      EXPECT_EQ(made, valueOf(after[pair["slots"][k].get<int>()]["chromosome"]));
    }
  }
}

/// Checks what a generation line says about its own population.
void expectPopulationDescribed(const Json& line, const RunParameters& p) {
  const Json& population = line["population"];
  ASSERT_EQ(population.size(), static_cast<std::size_t>(p.PopSize));
  int best = 0;
  for (std::size_t i = 0; i < population.size(); ++i) {
    const std::uint32_t value = valueOf(population[i]["chromosome"]);
    EXPECT_EQ(population[i]["x"].get<double>(), xOfValue(value));
    // Compared without a tolerance, so the trace must print enough digits for the double to be
    // read back unchanged.
    EXPECT_EQ(population[i]["fitness"].get<double>(), fitnessOfValue(value));
    // Of several equally fit individuals the last is the best, unlike in a tournament, where the
    // first entrant keeps its place.
    if (population[i]["fitness"] >= population[best]["fitness"]) {
      best = static_cast<int>(i);
    }
  }
  EXPECT_EQ(line["best"], best);
}

struct TraceCase {
  const char* name;
  RunParameters parameters;

  friend std::ostream& operator<<(std::ostream& out, const TraceCase& c) { return out << c.name; }
};

RunParameters with(std::int32_t pop, std::int32_t evals, std::int32_t crossover,
                   std::int32_t pcross, std::int32_t pmut, std::int32_t tournament,
                   std::int32_t seed) {
  // Filled by position, so the arguments must stay in the order of the members of RunParameters.
  return {pop, evals, crossover, pcross, pmut, tournament, seed};
}

class Traced : public testing::TestWithParam<TraceCase> {};

TEST_P(Traced, FbestAndFavgAreSgasAndEveryStepIsExplained) {
  const RunParameters& p = GetParam().parameters;
  TempDir work;
  const ProcessResult result = runTrace(work.path() / "t.jsonl", traceOptions(p), work.path());
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  const std::vector<std::string> written = lines(readFile(work.path() / "t.jsonl"));
  const std::vector<Progress> progress = sgaProgress(p);
  // sga repeats its last line; the trace has the header and one line per report point.
  ASSERT_EQ(written.size(), progress.size());
  for (std::size_t g = 0; g + 1 < written.size(); ++g) {
    SCOPED_TRACE("generation " + std::to_string(g));
    const std::string& line = written[g + 1];
    EXPECT_EQ(rawNumber(line, "generation"), std::to_string(g));
    EXPECT_EQ(rawNumber(line, "evaluations"), progress[g].count);
    EXPECT_EQ(rawNumber(line, "fbest"), progress[g].fbest);
    EXPECT_EQ(rawNumber(line, "favg"), progress[g].favg);
  }

  const Json header = Json::parse(written[0]);
  // Neither the header nor generation 0, which is not bred, counts: 102 lines mean 100
  // generations.
  EXPECT_EQ(header["generations"], written.size() - 2);
  EXPECT_EQ(header["parameters"]["Tournament"], p.Tournament);
  Json previous;
  for (std::size_t i = 1; i < written.size(); ++i) {
    SCOPED_TRACE("generation " + std::to_string(i - 1));
    const Json line = Json::parse(written[i]);
    expectPopulationDescribed(line, p);
    if (i > 1) {
      expectStepExplained(previous, line, p);
    }
    // A failed ASSERT in a helper leaves only that helper. Stopping here keeps the later
    // generations from being checked against a line already found wrong.
    if (testing::Test::HasFatalFailure()) {
      return;
    }
    previous = line;
  }
}

// Breeds two equal runs in lockstep, one with each step function. Comparing the random state after
// every generation shows that tracing neither adds nor drops a draw, even where the populations
// happen to agree.
TEST_P(Traced, TracedStepLeavesTheStateOfThePlainStep) {
  const RunParameters& p = GetParam().parameters;
  RunState plain = createRun(p);
  RunState traced = createRun(p);
  startRun(plain);
  startRun(traced);
  GenerationTrace record;
  // The budget is tested after breeding, so even a run with negative Evals makes one generation,
  // as the case one_generation needs.
  do {
    breedGenerationPlain(plain);
    breedGenerationTraced(traced, record);
    ASSERT_EQ(traced.random.state, plain.random.state);
    ASSERT_EQ(traced.evaluations, plain.evaluations);
    ASSERT_EQ(traced.statistics.bestIndex, plain.statistics.bestIndex);
    for (std::size_t i = 0; i < plain.current.size(); ++i) {
      ASSERT_EQ(traced.current[i].genes, plain.current[i].genes);
      ASSERT_EQ(traced.current[i].fitness, plain.current[i].fitness);
    }
  } while (!budgetReached(plain));
  EXPECT_EQ(record.generation, generationCount(p));
}

INSTANTIATE_TEST_SUITE_P(
    Parameters, Traced,
    testing::Values(TraceCase{"defaults", with(100, 10000, 0, 75, 5, 3, 1)},
                    TraceCase{"two_point", with(30, 900, 1, 90, 3, 2, 5)},
                    TraceCase{"odd_population", with(5, 13, 0, 75, 5, 3, 1)},
                    TraceCase{"odd_two_point", with(21, 420, -4, 60, 10, 4, 11)},
                    TraceCase{"tournament_one", with(10, 200, 0, 75, 5, 1, 2)},
                    TraceCase{"tournament_zero_pop_two", with(2, 40, 1, 100, 20, 0, 3)},
                    TraceCase{"tournament_negative", with(7, 70, 0, 50, 5, -3, 4)},
                    TraceCase{"pop_two_largest_tournament", with(2, 30, 0, 75, 5, 9, -1)},
                    TraceCase{"never_recombined_all_mutated", with(12, 120, 0, 0, 100, 3, 6)},
                    TraceCase{"one_generation", with(9, -5, 1, 150, 0, 2, 0)}),
    CaseName{});

// Every call writes the same range.jsonl, so the text is returned rather than the path, and an
// earlier trace survives a later call.
std::string traceText(const fs::path& work, const std::vector<std::string>& options) {
  const fs::path out = work / "range.jsonl";
  const ProcessResult result = runTrace(out, options, work);
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  return readFile(out);
}

TEST(Trace, GenerationsWritesOnlyThatRangeWithTheLinesOfTheWholeTrace) {
  TempDir work;
  const std::vector<std::string> whole = lines(traceText(work.path(), {}));
  ASSERT_EQ(whole.size(), 102u);
  struct Range {
    const char* option;
    std::size_t first, last;
  };
  // An open end means the last generation, an end beyond it is cut back to 100, and a single
  // number is a range of one.
  for (const Range range : {Range{"0:0", 0, 0}, Range{"5:7", 5, 7}, Range{"98:", 98, 100},
                            Range{"100:500", 100, 100}, Range{"3", 3, 3}}) {
    SCOPED_TRACE(range.option);
    const std::vector<std::string> part =
        lines(traceText(work.path(), {"--generations", range.option}));
    // One line per generation plus the header: 5:7 gives 7 - 5 + 2 = 4 lines.
    ASSERT_EQ(part.size(), range.last - range.first + 2);
    EXPECT_EQ(Json::parse(part[0])["written"], Json::array({range.first, range.last}));
    for (std::size_t g = range.first; g <= range.last; ++g) {
      EXPECT_EQ(part[g - range.first + 1], whole[g + 1]);
    }
  }
}

TEST(Trace, TooLargeATraceIsRefusedAndARangeOfItIsWritten) {
  TempDir work;
  // The initial 1000 individuals, then 1000 generations of 1000 individuals and 3000
  // tournament entrants.
  const std::vector<std::string> large = {"--pop", "1000", "--evals", "1000000"};
  // The file exists beforehand so that the test can tell a refusal made before opening the output
  // from one that has already emptied it.
  writeFile(work.path() / "large.jsonl", "kept");
  const ProcessResult refused = runTrace(work.path() / "large.jsonl", large, work.path());
  EXPECT_EQ(refused.exitStatus, 2);
  EXPECT_EQ(refused.err,
            "sga-lab: the trace would hold 4001000 individuals and tournament entrants, more "
            "than 2000000; write fewer generations with --generations A:B\n");
  EXPECT_EQ(readFile(work.path() / "large.jsonl"), "kept");

  std::vector<std::string> range = large;
  range.insert(range.end(), {"--generations", "995:"});
  const std::vector<std::string> written = lines(traceText(work.path(), range));
  // The values after Evals must equal the defaults of sga-lab trace, because the traced command
  // names only the population and the evaluations.
  const std::vector<Progress> progress = sgaProgress(with(1000, 1000000, 0, 75, 5, 3, 1));
  ASSERT_EQ(written.size(), 7u);
  ASSERT_EQ(progress.size(), 1002u);
  for (std::size_t g = 995; g <= 1000; ++g) {
    EXPECT_EQ(rawNumber(written[g - 994], "fbest"), progress[g].fbest);
    EXPECT_EQ(rawNumber(written[g - 994], "favg"), progress[g].favg);
  }
}

struct RefusedCase {
  const char* name;
  std::vector<std::string> options;
  const char* message;  ///< the start of the message after "sga-lab: "

  friend std::ostream& operator<<(std::ostream& out, const RefusedCase& c) { return out << c.name; }
};

class TraceRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(TraceRefused, EndsWithAClearMessageAndWritesNothing) {
  const RefusedCase& c = GetParam();
  TempDir work;
  const ProcessResult result = runTrace(work.path() / "t.jsonl", c.options, work.path());
  EXPECT_EQ(result.exitStatus, 2);
  // Searching backwards from position 0 can match only at the start, so this compares a prefix and
  // leaves the rest of the message free.
  EXPECT_EQ(result.err.rfind(std::string("sga-lab: ") + c.message, 0), 0u) << result.err;
  EXPECT_FALSE(fs::exists(work.path() / "t.jsonl"));
}

// Several cases sit just past a limit that is accepted elsewhere: generation 101 where 100:500 is
// written, and Tournament 10 with PopSize 2 where 9 runs.
INSTANTIATE_TEST_SUITE_P(
    Options, TraceRefused,
    testing::Values(
        RefusedCase{"backward_range", {"--generations", "7:3"}, "--generations: expects A:B"},
        RefusedCase{"words", {"--generations", "a:b"}, "--generations: expects A:B"},
        RefusedCase{"negative", {"--generations", "-1:2"}, "--generations: expects A:B"},
        RefusedCase{"past_the_end",
                    {"--generations", "101:"},
                    "--generations starts at 101, but the run has only generations 0 to 100"},
        RefusedCase{"one_individual", {"--pop", "1"}, "PopSize must be between 2"},
        RefusedCase{"hopeless_tournament",
                    {"--pop", "2", "--tournament", "10"},
                    "Tournament must be at most 9"},
        RefusedCase{"a_list", {"--pop", "10,20"}, "--pop: takes one value"}),
    CaseName{});

}  // namespace
