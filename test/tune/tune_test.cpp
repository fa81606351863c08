// The tuner's parts: its budget arithmetic and its races against irace's own, the sampler's
// draws in distribution, the journal's reading of torn and edited lines, a study's summaries
// against R's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "lab/core/error.hpp"
#include "lab/tune/drawing.hpp"
#include "lab/tune/elimination.hpp"
#include "lab/tune/held_out.hpp"
#include "lab/tune/journal.hpp"
#include "lab/tune/plan.hpp"
#include "lab/tune/race.hpp"
#include "lab/tune/sampler.hpp"
#include "lab/tune/study_tables.hpp"

using namespace sga::lab;
using namespace sga::lab::tune;

namespace {

// Fixtures are found from SGA_SOURCE rather than from the working directory, so the tests can be
// started from anywhere. A file that cannot be opened is read as no rows or as empty text, not as
// an error, which is why several tests check row counts as well as values.
const std::filesystem::path FIXTURES = std::filesystem::path(SGA_SOURCE) / "test/fixtures/tune";

/// The rows of a CSV file as maps from its header's names to the fields.
std::vector<std::map<std::string, std::string>> readCsv(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::map<std::string, std::string>> rows;
  std::string line;
  std::getline(in, line);
  std::vector<std::string> names;
  std::stringstream header(line);
  // Fields are split at bare commas with no handling of quotes, so a fixture's field must not
  // contain a comma. Lists inside one field, such as costs or ids, are therefore separated by
  // spaces.
  for (std::string name; std::getline(header, name, ',');) {
    names.push_back(name);
  }
  while (std::getline(in, line)) {
    std::map<std::string, std::string> row;
    std::stringstream fields(line);
    std::string field;
    for (const std::string& name : names) {
      std::getline(fields, field, ',');
      row[name] = field;
      // Once the line is used up, getline leaves its string untouched, so without this a short row
      // would repeat its last field. With names a,b,c the line "1,2" gives c = "", and callers
      // rely on such empty fields, as with the column "of".
      field.clear();
    }
    rows.push_back(row);
  }
  return rows;
}

TEST(TunePlan, MinimumBudgetIsIraces) {
  const auto rows = readCsv(FIXTURES / "minimum.csv");
  ASSERT_EQ(rows.size(), 8u);
  for (const auto& row : rows) {
    const int n = std::stoi(row.at("parameters"));
    EXPECT_EQ(minimumBudget(n), std::stoll(row.at("minimum"))) << n << " parameters";
  }
}

// Each row of the fixture is one iteration of an irace run. The chain is checked link by link: the
// count of iterations gives the share of the remaining budget, and that share with the elites and
// old seeds gives the number of configurations.
TEST(TunePlan, IterationsBudgetsAndConfigurationsAreIraces) {
  const auto rows = readCsv(FIXTURES / "budget.csv");
  ASSERT_GT(rows.size(), 100u);
  int stops = 0;
  for (const auto& row : rows) {
    const int n = std::stoi(row.at("parameters"));
    const int j = std::stoi(row.at("iteration"));
    const std::int64_t remaining = std::stoll(row.at("remaining"));
    const int iterations = iterationCount(n);
    const std::string where = "n " + row.at("parameters") + " budget " + row.at("budget") +
                              " iteration " + row.at("iteration");
    if (!row.at("of").empty()) {
      // A tuning may run past its planned iterations, so the total is never below the current one:
      // with 4 planned and j = 6 it is 6. The column "of" is empty on the rows where irace
      // stopped, and those have no total to compare.
      EXPECT_EQ(std::max(iterations, j), std::stoi(row.at("of"))) << where;
    }
    const std::int64_t current = iterationBudget(remaining, std::max(iterations, j), j);
    EXPECT_EQ(current, std::stoll(row.at("current"))) << where;
    const std::int64_t count = configurationCount(current, j, std::stoi(row.at("elites")),
                                                  std::stoll(row.at("old_seeds")));
    EXPECT_EQ(count, std::stoll(row.at("configurations"))) << where;
    // irace goes on exactly while it races more than the minimum survivors.
    EXPECT_EQ(row.at("of").empty(), count <= iterationCount(n)) << where;
    stops += row.at("of").empty() ? 1 : 0;
  }
  // The stop rule is tested only if the fixture holds rows where irace stopped, so enough of them
  // are required.
  EXPECT_GT(stops, 20);
}

TEST(TuneJournal, TornLastLineIsDroppedAndAnEditedOneRefused) {
  std::string text(JOURNAL_HEADER);
  // The third entry carries the largest signed 32-bit number and a last number beyond 32 bits, so
  // a field narrowed on writing or reading would show in the round trip. The second ends in 0, the
  // smallest cost.
  std::vector<JournalEntry> entries = {{1, {10, 0, 5, 6, 2}, 77, 123456},
                                       {2, {500, 1, 100, 0, 9}, 78, 0},
                                       {3, {20, 1, 0, 100, 1}, 2147483647, 99999999999}};
  for (const JournalEntry& entry : entries) {
    text += journalLine(entry, CostKind::Regret);
  }
  const JournalContents whole = readJournal(text, CostKind::Regret);
  EXPECT_EQ(whole.entries, entries);
  EXPECT_FALSE(whole.torn);
  EXPECT_EQ(whole.soundBytes, text.size());
  // The cuts run from just before the third line to one byte short of the whole text. At each of
  // them exactly two entries must survive, so even a last line that lacks only its final byte is
  // dropped and not half trusted.
  for (std::size_t cut = text.size() - journalLine(entries[2], CostKind::Regret).size();
       cut < text.size(); ++cut) {
    const JournalContents torn = readJournal(text.substr(0, cut), CostKind::Regret);
    EXPECT_EQ(torn.entries.size(), 2u) << cut;
    // The first cut falls on a line boundary, where nothing is torn and the sound bytes reach the
    // cut. Later cuts leave part of a line, which has to be reported as torn.
    EXPECT_TRUE(torn.torn || cut == torn.soundBytes) << cut;
  }
  for (const std::size_t at : {JOURNAL_HEADER.size() + 3, text.find("78,") + 1}) {
    std::string edited = text;
    // The byte becomes 5, or 6 if it was 5 already, so the text differs in each case. Both
    // positions lie before the last line, where damage cannot be an interrupted write and must
    // throw instead of being dropped.
    edited[at] = edited[at] == '5' ? '6' : '5';
    EXPECT_THROW(readJournal(edited, CostKind::Regret), LabError) << at;
  }
  EXPECT_THROW(readJournal("id,cost\n", CostKind::Regret), LabError);
  // A text cut after five characters counts as a journal without entries, while a complete but
  // different first line, as above, is refused.
  EXPECT_EQ(readJournal(text.substr(0, 5), CostKind::Regret).entries.size(), 0u);
}

}  // namespace

namespace {

// Reads integers separated by white space, in order, and stops at the first thing that is not one.
// An empty field gives an empty list.
std::vector<std::int64_t> numbers(const std::string& text) {
  std::vector<std::int64_t> values;
  std::stringstream in(text);
  for (std::int64_t value = 0; in >> value;) {
    values.push_back(value);
  }
  return values;
}

TEST(TuneRace, TTestDropsWhatIracesDrops) {
  // irace's own t-test elimination on cost matrices: a best costing 0 on every seed, constant
  // and near-constant configurations, equal and nearly equal means, a best no worse on any
  // seed, p-values about alpha, noisy matrices at two confidences.
  std::map<std::pair<std::string, std::string>, std::vector<std::map<std::string, std::string>>>
      cases;
  for (const auto& row : readCsv(FIXTURES / "ttest.csv")) {
    // The file's order within a case is kept because a row's position is the configuration's index
    // in the cost matrix, in the drop flags and in the best index.
    cases[{row.at("case"), row.at("confidence")}].push_back(row);
  }
  ASSERT_EQ(cases.size(), 13u);
  int dropped = 0;
  for (const auto& [key, rows] : cases) {
    const std::string name = key.first + " at " + key.second;
    std::vector<std::vector<double>> costs;
    std::vector<bool> expected;
    for (const auto& row : rows) {
      std::vector<double> values;
      std::stringstream in(row.at("costs"));
      for (double value = 0.0; in >> value;) {
        values.push_back(value);
      }
      costs.push_back(values);
      // The fixture marks survivors and eliminate marks the dropped, so the flag is inverted here:
      // alive 0 becomes true.
      expected.push_back(row.at("alive") == "0");
      dropped += row.at("alive") == "0" ? 1 : 0;
    }
    const Elimination test = eliminate(TestKind::TTest, costs, std::stod(key.second));
    EXPECT_EQ(test.drop, expected) << name;
    // irace counts configurations from 1 and eliminate from 0, hence the 1 added. The best and p
    // belong to the whole case, so they are read from its first row.
    EXPECT_EQ(test.best + 1, std::stoul(rows.front().at("best"))) << name;
    EXPECT_NEAR(test.p, std::stod(rows.front().at("p")), 1e-12) << name;
  }
  EXPECT_GT(dropped, 40);  // the fixture drops as well as keeps
}

// Each case is one race without elites or old seeds. The race is given irace's recorded costs in
// place of real runs, and every batch of slots it asks for is compared with the configurations
// irace ran at that step.
TEST(TuneRace, KeepsTheSameConfigurationsAliveAsIrace) {
  const auto cases = readCsv(FIXTURES / "races.csv");
  const auto costRows = readCsv(FIXTURES / "races-costs.csv");
  const auto stepRows = readCsv(FIXTURES / "races-irace.csv");
  ASSERT_EQ(cases.size(), 11u);
  for (const auto& c : cases) {
    const std::string name = c.at("case");
    std::map<int, std::vector<std::int64_t>> costs;
    for (const auto& row : costRows) {
      if (row.at("case") == name) {
        costs[std::stoi(row.at("id"))] = numbers(row.at("costs"));
      }
    }
    std::vector<std::vector<std::int64_t>> ran;  // per step, the configurations irace ran
    for (const auto& row : stepRows) {
      if (row.at("case") == name) {
        ran.push_back(numbers(row.at("ran")));
      }
    }
    RaceInput input;
    for (int id = 1; id <= std::stoi(c.at("configurations")); ++id) {
      input.candidates.push_back(id);
    }
    input.budget = std::stoll(c.at("budget"));
    input.test = *parseTest(c.at("test"));
    // A regret's units of 1e-10 are tested in fitness, as irace sees them; counts as they are.
    input.cost = *parseCost(c.at("cost"));
    input.minSurvivors = std::stoi(c.at("survivors"));
    const std::int32_t seeds = std::stoi(c.at("seeds"));
    std::int32_t next = 0;
    CostTable table;
    std::vector<std::vector<std::int64_t>> alive;  // per step, the configurations run
    const RaceOutcome outcome = race(
        input, table,
        [&]() -> std::optional<std::int32_t> {
          // Seeds are handed out as 1, 2, 3 up to the case's number and then nullopt, which tells
          // the race that there are no more.
          return next < seeds ? std::optional<std::int32_t>(++next) : std::nullopt;
        },
        [&](const std::vector<Slot>& slots) {
          std::vector<std::int64_t> result;
          std::vector<std::int64_t> ids;
          for (const Slot& slot : slots) {
            // Seeds count from 1 and the recorded costs from 0. Both lookups use at(), so a
            // configuration or seed that the fixture lacks throws instead of giving a made-up
            // cost. Results must stand in the order of the slots.
            result.push_back(costs.at(slot.id).at(static_cast<std::size_t>(slot.seed - 1)));
            ids.push_back(slot.id);
          }
          alive.push_back(ids);
          return result;
        },
        [](const RaceStep&) {});
    // The lists are compared in order, so this checks the number of steps and the order within a
    // batch as well as who was still alive.
    EXPECT_EQ(alive, ran) << name;
    // The race ranks more configurations than become elites. The first minSurvivors are taken, or
    // all of them if fewer are ranked, which keeps the end iterator within the vector.
    EXPECT_EQ(std::vector<std::int64_t>(
                  outcome.ranked.begin(),
                  outcome.ranked.begin() +
                      std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(outcome.ranked.size()),
                                               input.minSurvivors)),
              numbers(c.at("elites")))
        << name << " stopped: " << outcome.stop;
  }
}

}  // namespace

#include <boost/math/distributions/chi_squared.hpp>

namespace {

/// p of the chi-square test that two samples of counts over the same cells come from one
/// distribution; cells are merged in order until each expects at least 5 in both samples.
double homogeneityP(const std::map<int, double>& a, const std::map<int, double>& b) {
  // The union of the keys is needed because a value drawn in one sample may be absent from the
  // other, where it counts as 0. The set also sorts them, so merging joins neighbouring values.
  std::set<int> keys;
  for (const auto& [key, count] : a) {
    keys.insert(key);
  }
  for (const auto& [key, count] : b) {
    keys.insert(key);
  }
  double totalA = 0.0;
  double totalB = 0.0;
  for (const int key : keys) {
    totalA += a.count(key) ? a.at(key) : 0.0;
    totalB += b.count(key) ? b.at(key) : 0.0;
  }
  std::vector<std::pair<double, double>> cells;
  std::pair<double, double> cell{0.0, 0.0};
  for (const int key : keys) {
    cell.first += a.count(key) ? a.at(key) : 0.0;
    cell.second += b.count(key) ? b.at(key) : 0.0;
    // This is the expected count in the smaller sample, so the larger one has at least as many.
    // With totals 20000 and 5000 a cell of 30 expects 30 * 5000 / 25000 = 6 and is closed, while
    // one of 24 expects 4.8 and goes on growing.
    const double expected =
        (cell.first + cell.second) * std::min(totalA, totalB) / (totalA + totalB);
    if (expected >= 5.0) {
      cells.push_back(cell);
      cell = {0.0, 0.0};
    }
  }
  // The values left at the end expect fewer than 5, so they join the last closed cell. Dropping
  // them would leave the cells short of the totals that the expected counts are built on.
  if (cell.first + cell.second > 0.0) {
    cells.back().first += cell.first;
    cells.back().second += cell.second;
  }
  double statistic = 0.0;
  for (const auto& [countA, countB] : cells) {
    const double expectedA = (countA + countB) * totalA / (totalA + totalB);
    const double expectedB = (countA + countB) * totalB / (totalA + totalB);
    statistic += (countA - expectedA) * (countA - expectedA) / expectedA +
                 (countB - expectedB) * (countB - expectedB) / expectedB;
  }
  // Two samples over k cells leave k - 1 degrees of freedom, 2 for three categories. The
  // complement is the upper tail, so a large difference between the samples gives a small p.
  const boost::math::chi_squared_distribution<double> chi(static_cast<double>(cells.size() - 1));
  return boost::math::cdf(boost::math::complement(chi, statistic));
}

TEST(TuneSampler, DrawsAroundAnEliteAsIraceDoes) {
  // irace's second-iteration draws around the elite a = 30, b = y of a ∈ 0..100, b ∈ {x, y, z}.
  std::map<int, double> iraceA;
  std::map<int, double> iraceB;
  for (const auto& row : readCsv(FIXTURES / "sampler.csv")) {
    iraceA[std::stoi(row.at("a"))] += std::stod(row.at("count"));
    // The letters x, y, z become 0, 1, 2, the same numbers as the categories of the space below,
    // so the elite's y is the 1 in its values. Rows are added up because one value of a occurs
    // with several of b.
    iraceB[row.at("b")[0] - 'x'] += std::stod(row.at("count"));
  }
  Space space;
  space.domains[0] = {0, 100, false, {}};
  space.domains[1] = {0, 0, false, {0, 1, 2}};
  // The other parameters are pinned to the single value 5, which leaves two free ones as in
  // irace's scenario. That is the 2 passed last to updateModel and softRestart.
  for (std::size_t p = 2; p < TUNED_COUNT; ++p) {
    space.domains[p] = {5, 5, false, {}};
  }
  const Values parent{30, 1, 5, 5, 5};
  auto draws = [&](bool restart) {
    Model model = initialModel(space);
    // Iteration 2 of the fixture's 2 (its nbIterations), 166 new configurations, 2 free
    // parameters.
    updateModel(model, space, parent, 2, 2, 166, 2);
    if (restart) {
      softRestart(model, space, 166, 2);
    }
    std::pair<std::map<int, double>, std::map<int, double>> counts;
    for (std::uint64_t i = 0; i < 20000; ++i) {
      // The index i is the only part of the key that changes, so each draw has its own key and a
      // repeated test run uses the same ones. The outcome of the p thresholds below therefore does
      // not vary by chance between runs.
      const Values drawn = sampleAround(space, parent, model, {1, Purpose::Sample, 2, i});
      counts.first[drawn[0]] += 1;
      counts.second[drawn[1]] += 1;
    }
    return counts;
  };
  const auto restarted = draws(true);
  EXPECT_GT(homogeneityP(restarted.first, iraceA), 0.001);
  EXPECT_GT(homogeneityP(restarted.second, iraceB), 0.001);
  // The check tells models apart: without irace's soft restart the categories differ.
  EXPECT_LT(homogeneityP(draws(false).second, iraceB), 0.001);
}

}  // namespace

namespace {

TEST(TuneRace, ElitistRacesOfWholeTuningsAreIraces) {
  // irace's tunings, each race replayed on its candidates with the elites of the one before:
  // after every step the same seed, alive count and mark, and the same elites at the end.
  const auto stepRows = readCsv(FIXTURES / "elitist.csv");
  const auto iterationRows = readCsv(FIXTURES / "elitist-iterations.csv");
  std::map<std::tuple<std::string, int, std::int32_t>, std::int64_t> costs;
  for (const auto& row : readCsv(FIXTURES / "elitist-costs.csv")) {
    costs[{row.at("test"), std::stoi(row.at("id")), std::stoi(row.at("instance"))}] =
        std::stoll(row.at("cost"));
  }
  int races = 0;
  for (const std::string test : {"F", "t"}) {
    // These three carry one race's results into the next: the costs already known, the elites in
    // rank order and the seeds used so far. They start afresh for each test, and the iteration
    // rows must be in ascending order for the replay to hold.
    CostTable table;
    std::vector<int> elites;
    std::vector<std::int32_t> oldSeeds;
    for (const auto& iteration : iterationRows) {
      if (iteration.at("test") != test) {
        continue;
      }
      const int j = std::stoi(iteration.at("iteration"));
      std::vector<std::string> expected;
      for (const auto& row : stepRows) {
        if (row.at("test") == test && std::stoi(row.at("iteration")) == j) {
          expected.push_back(row.at("instance") + " " + row.at("alive") + " " + row.at("mark"));
        }
      }
      RaceInput input;
      input.iteration = j;
      // Elites come first and in their rank order, and then the candidates that are not among
      // them, so nobody enters twice. Elites 5 2 with candidates 2 5 8 9 give 5 2 8 9.
      input.candidates = elites;
      for (const std::int64_t id : numbers(iteration.at("candidates"))) {
        if (std::find(elites.begin(), elites.end(), id) == elites.end()) {
          input.candidates.push_back(static_cast<int>(id));
        }
      }
      input.elites = elites;
      input.oldSeeds = oldSeeds;
      // irace reruns its first new instance after the old ones: the same seed, no runs.
      input.budget = std::stoll(iteration.at("budget")) - std::stoll(iteration.at("repeated"));
      input.test = *parseTest(test);
      input.minSurvivors = iterationCount(3);
      // New seeds continue after the largest old one. Without old seeds the first is 1, and with
      // old seeds up to 5 it is 6.
      const std::int32_t first =
          oldSeeds.empty() ? 1 : *std::max_element(oldSeeds.begin(), oldSeeds.end()) + 1;
      int calls = 0;
      std::vector<std::string> steps;
      const RaceOutcome outcome = race(
          input, table,
          [&]() -> std::optional<std::int32_t> {
            const int k = calls++;
            // Without old seeds the calls give 1, 2, 3. With old seeds up to 5 they give 6, 6, 7,
            // 8: the first new seed is handed out twice, since irace names it once before the old
            // ones and once after. The max keeps the second call at the same seed.
            return oldSeeds.empty() ? first + k : first + std::max(k - 1, 0);
          },
          [&](const std::vector<Slot>& slots) {
            std::vector<std::int64_t> result;
            for (const Slot& slot : slots) {
              const auto found = costs.find({test, slot.id, slot.seed});
              // An ASSERT cannot be used here because it returns void and this lambda returns
              // costs. A missing run is reported and costed 0 so that the race can finish and the
              // steps can still be compared.
              EXPECT_NE(found, costs.end()) << test << " iteration " << j << ": irace never ran "
                                            << slot.id << " on " << slot.seed;
              result.push_back(found == costs.end() ? 0 : found->second);
            }
            return result;
          },
          [&](const RaceStep& step) {
            // The text has the same layout as the expected lines built from the fixture: seed,
            // alive count and mark, parted by spaces.
            steps.push_back(std::to_string(step.seed) + " " + std::to_string(step.alive) + " " +
                            step.mark);
          });
      EXPECT_EQ(steps, expected) << test << " iteration " << j << " stopped: " << outcome.stop;
      elites.assign(outcome.ranked.begin(),
                    outcome.ranked.begin() +
                        std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(outcome.ranked.size()),
                                                 input.minSurvivors));
      EXPECT_EQ(std::vector<std::int64_t>(elites.begin(), elites.end()),
                numbers(iteration.at("elites")))
          << test << " iteration " << j;
      // Runs after the race because the next iteration takes its old seeds from here. A seed
      // already listed is skipped, so the list stays free of duplicates even if the race was
      // handed one seed twice.
      for (const std::int32_t seed : outcome.fresh) {
        if (std::find(oldSeeds.begin(), oldSeeds.end(), seed) == oldSeeds.end()) {
          oldSeeds.push_back(seed);
        }
      }
      ++races;
    }
  }
  // The loop skips rows of the other test, so a misspelt name would compare nothing and pass. The
  // count shows that all the tunings were replayed.
  EXPECT_EQ(races, 12);
}

}  // namespace

namespace {

TEST(TuneSampler, ModelEvolvesAsIracesOverTheIterations) {
  // irace's model of one elite kept from iteration 2 to 10, past the 4 planned: standard
  // deviations from half the interval, shrunk by each iteration's new count; probabilities
  // raised towards the elite's category by (j - 1) / max(4, j) and capped at 0.2^(1/5).
  Space study;
  study.domains[0] = {10, 1000, false, {}};
  study.domains[1] = {0, 0, false, {0, 1}};
  study.domains[2] = {0, 100, false, {}};
  study.domains[3] = {0, 100, false, {}};
  study.domains[4] = {1, 50, false, {}};
  // The second space differs in two ways only: Crossover gets a third category and Tournament a
  // log scale. Running both checks that probabilities start from 1/2 and from 1/3, and that
  // deviations work on logarithms.
  Space logScale = study;
  logScale.domains[1].categories = {0, 1, 2};
  logScale.domains[4].log = true;
  const Values elite{37, 0, 60, 7, 3};
  std::map<std::string, Model> models;
  // The columns follow the order of the parameters in Values. Crossover is a category and has no
  // standard deviation, so its name is empty and the loop below skips index 1.
  const char* const SD_COLUMNS[] = {"sd_PopSize", "", "sd_Pcross", "sd_Pmut", "sd_Tournament"};
  const char* const P_COLUMNS[] = {"p_uniform", "p_two_point", "p_third"};
  int rows = 0;
  for (const auto& row : readCsv(FIXTURES / "model.csv")) {
    const std::string& name = row.at("space");
    const Space& space = name == "log" ? logScale : study;
    const int j = std::stoi(row.at("iteration"));
    // The first iteration starts a model and later ones update the same object, so each row builds
    // on the one before it in its space. The update's step is 1/4 at j = 2 and 9/10 at j = 10,
    // which brings the cap of about 0.725 into play.
    if (j == 1) {
      models[name] = initialModel(space);
    } else {
      updateModel(models[name], space, elite, j, 4, std::stoll(row.at("new")), 5);
    }
    const Model& model = models[name];
    for (std::size_t p = 0; p < TUNED_COUNT; ++p) {
      if (p == 1) {
        continue;
      }
      double expected = std::stod(row.at(SD_COLUMNS[p]));
      if (space.domains[p].log) {
        // irace's is relative to the interval of the logarithms, ln 1 to ln 51.
        expected *= std::log(51.0);
      }
      // The tolerance is relative because the deviations differ widely in size between a range of
      // 990 and one of a few logarithms.
      EXPECT_NEAR(model.sd[p], expected, 1e-12 * expected) << name << " j " << j << " " << p;
    }
    ASSERT_EQ(model.probabilities[1].size(), space.domains[1].categories.size());
    for (std::size_t c = 0; c < model.probabilities[1].size(); ++c) {
      EXPECT_NEAR(model.probabilities[1][c], std::stod(row.at(P_COLUMNS[c])), 1e-12)
          << name << " j " << j << " category " << c;
    }
    ++rows;
  }
  EXPECT_EQ(rows, 20);
}

TEST(TuneSampler, DrawsOnALogScaleAsIraceDoes) {
  // The same around a = 30 of a ∈ 1..1000 on a log scale.
  std::map<int, double> iraceA;
  for (const auto& row : readCsv(FIXTURES / "sampler-log.csv")) {
    iraceA[std::stoi(row.at("a"))] += std::stod(row.at("count"));
  }
  Space space;
  space.domains[0] = {1, 1000, true, {}};
  // Only a is compared here, but b stays free with three categories because the model's update
  // depends on the number of free parameters, 2 as in the call below.
  space.domains[1] = {0, 0, false, {0, 1, 2}};
  for (std::size_t p = 2; p < TUNED_COUNT; ++p) {
    space.domains[p] = {5, 5, false, {}};
  }
  const Values parent{30, 1, 5, 5, 5};
  Model model = initialModel(space);
  updateModel(model, space, parent, 2, 3, 166, 2);
  std::map<int, double> mine;
  for (std::uint64_t i = 0; i < 20000; ++i) {
    mine[sampleAround(space, parent, model, {2, Purpose::Sample, 2, i})[0]] += 1;
  }
  EXPECT_GT(homogeneityP(mine, iraceA), 0.001);
}

TEST(TuneDrawing, EverySlotGetsAnUnseenConfigurationUntilTheSpaceRunsOut) {
  // 5 PopSize x 2 Crossover x 3 Pcross x 2 Tournament = 60 configurations, around an elite
  // whose model has converged: its draws all repeat it, so the slots come from the unseen.
  Space space;
  space.domains[0] = {10, 14, false, {}};
  space.domains[1] = {0, 0, false, {0, 1}};
  space.domains[2] = {0, 2, false, {}};
  space.domains[3] = {5, 5, false, {}};
  space.domains[4] = {1, 2, false, {}};
  std::vector<Values> all;
  for (std::int32_t pop = 10; pop <= 14; ++pop) {
    for (std::int32_t crossover = 0; crossover <= 1; ++crossover) {
      for (std::int32_t pcross = 0; pcross <= 2; ++pcross) {
        for (std::int32_t tournament = 1; tournament <= 2; ++tournament) {
          all.push_back({pop, crossover, pcross, 5, tournament});
        }
      }
    }
  }
  ASSERT_EQ(spaceSize(space), std::optional<std::uint64_t>(all.size()));
  const Values elite{12, 1, 1, 5, 1};
  // With the elite taken out 59 configurations remain, and the elite is added to every seen set
  // below.
  all.erase(std::find(all.begin(), all.end(), elite));
  struct Case {
    std::size_t unseen;  ///< configurations never drawn, the last ones of `all`
    std::int64_t asked;
  };
  for (const Case c : {Case{59, 10}, Case{59, 59}, Case{3, 10}, Case{1, 1}, Case{0, 5}}) {
    // All but the last c.unseen are marked as seen. For Case{3, 10} that is 56 and the elite, so
    // three are left to find and ten slots to fill. Case{0, 5} leaves nothing and must end with no
    // configuration at all.
    std::set<Values> seen(all.begin(), all.end() - static_cast<std::ptrdiff_t>(c.unseen));
    seen.insert(elite);
    Model model = initialModel(space);
    // A deviation this small rounds each number back to the elite's, and the probabilities 0 and 1
    // always pick its category. Sampling alone could thus never fill a slot with something new.
    model.sd.fill(1e-9);
    model.probabilities[1] = {0.0, 1.0};
    std::vector<EliteModel> elites = {{elite, model}};
    const std::vector<DrawnConfiguration> drawn =
        drawConfigurations(space, 3, 4, c.asked, elites, seen);
    // Neither fewer nor more: every slot is filled while unseen configurations last, and the call
    // returns short instead of repeating one when they run out.
    EXPECT_EQ(drawn.size(), std::min<std::size_t>(c.unseen, static_cast<std::size_t>(c.asked)))
        << c.unseen << " unseen, " << c.asked << " asked";
    std::set<Values> distinct;
    for (const DrawnConfiguration& one : drawn) {
      EXPECT_TRUE(contains(space, one.values)) << formatValues(one.values);
      EXPECT_FALSE(seen.contains(one.values)) << formatValues(one.values);
      distinct.insert(one.values);
    }
    EXPECT_EQ(distinct.size(), drawn.size());
    // The draws are a function of the tuner's seed and iteration alone.
    std::vector<EliteModel> again = {{elite, model}};
    // The second call gets its own copy of the elite and model, so anything the first call did to
    // its list cannot affect the comparison.
    const std::vector<DrawnConfiguration> repeated =
        drawConfigurations(space, 3, 4, c.asked, again, seen);
    ASSERT_EQ(repeated.size(), drawn.size());
    for (std::size_t i = 0; i < drawn.size(); ++i) {
      EXPECT_EQ(repeated[i].values, drawn[i].values);
    }
  }
  // Spaces too large to count are never exhausted.
  Space huge;
  // Four ranges of 2000000001 values and two categories make about 3.2e37 configurations, far
  // beyond what 64 bits can count, so the size must be nullopt and not a wrapped number.
  for (std::size_t p = 0; p < TUNED_COUNT; ++p) {
    huge.domains[p] = {0, 2000000000, false, {}};
  }
  huge.domains[1] = {0, 0, false, {0, 1}};
  EXPECT_EQ(spaceSize(huge), std::nullopt);
}

TEST(TuneSampler, IntegersStayInTheirIntervalOnBothScales) {
  struct Case {
    std::int32_t centre, low, high;
    double sd;
    bool log;
  };
  // The cases put the centre on either bound with almost no spread, spread far wider than the
  // interval, and use intervals of two values and of one. On the log scale rounding back from the
  // logarithm could also step over a bound.
  const Case cases[] = {{10, 10, 1000, 1e-9, false},  {1000, 10, 1000, 1e-9, false},
                        {500, 10, 1000, 1e6, false},  {10, 10, 1000, 1e-9, true},
                        {1000, 10, 1000, 1e-9, true}, {500, 10, 1000, 50.0, true},
                        {0, 0, 1, 0.3, false},        {7, 7, 7, 1.0, false}};
  for (const Case& c : cases) {
    // The values of u reach both ends of [0, 1): 0, where a normal quantile would be infinite, and
    // 1.0 - 1e-16, which rounds to the largest double below 1.
    for (const double u : {0.0, 1e-300, 1e-12, 0.25, 0.5, 0.75, 1.0 - 1e-16}) {
      const std::int32_t value = truncatedNormalInteger(u, c.centre, c.sd, c.low, c.high, c.log);
      EXPECT_GE(value, c.low) << c.centre << " " << u;
      EXPECT_LE(value, c.high) << c.centre << " " << u;
      if (c.sd < 1e-6) {
        EXPECT_EQ(value, c.centre) << u;  // a converged model gives its centre
      }
    }
  }
  // Uniform on the log scale: as many draws in 10..99 as in 100..999.
  Space space;
  space.domains[0] = {10, 999, true, {}};
  space.domains[1] = {0, 0, false, {0}};
  for (std::size_t p = 2; p < TUNED_COUNT; ++p) {
    space.domains[p] = {5, 5, false, {}};
  }
  int low = 0;
  for (std::uint64_t i = 0; i < 20000; ++i) {
    low += sampleUniform(space, {3, Purpose::Sample, 1, i})[0] < 100 ? 1 : 0;
  }
  // The standard deviation of this count is sqrt(20000 / 4), about 71, so 300 allows a little over
  // four of them. A linear scale would put only 90 of 990 values below 100, about 1800 draws.
  EXPECT_NEAR(low, 10000, 300);
}

TEST(TuneHeldOut, PrintedTableHasOnePrecisionPerColumnAndAlignsThem) {
  // Regret costs in units of 1e-10: the elite's mean 7/3 e-10 and its one success, the
  // default's 1e-9 and above; three pairs all won by the elite (exact p 0.25, A12 1), and the
  // CSV's ten digits beside the printed six.
  Space space;
  space.Evals = 100;
  // The costs are paired by position, one per test seed. The default's mean is 1234607 / 3 units,
  // printed as 4.11536e-05, and its median is 30 units, 3e-09. A cost of 0 is a success, so the
  // elite has 1/3 and the default 0/3.
  const std::vector<TestedConfiguration> tested{
      {"elite 1", 7, {20, 0, 50, 10, 2}, {0, 3, 4}},
      {"default", 0, {100, 0, 75, 5, 3}, {10, 30, 1234567}},
  };
  const std::vector<TestSummary> summaries = summariseTest(tested, CostKind::Regret, space);
  const std::string report = testReport(tested, summaries, CostKind::Regret, space, 3);
  std::vector<std::string> table;
  std::istringstream lines(report);
  for (std::string line; std::getline(lines, line);) {
    // The table's lines are the ones indented by two spaces, which sets them apart from the
    // report's other text: a heading and one line for each tested configuration.
    if (line.starts_with("  ")) {
      table.push_back(line);
    }
  }
  ASSERT_EQ(table.size(), 3u) << report;
  for (const std::string& line : table) {
    EXPECT_EQ(line.size(), table[0].size()) << report;  // right-aligned to one edge
  }
  // Splitting at white space removes the alignment, so the cells can be compared whatever the
  // column widths. It also parts the role "elite 1" into two words, which is why the id 7 is the
  // third.
  const auto cells = [](const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string word; in >> word;) {
      words.push_back(word);
    }
    return words;
  };
  EXPECT_EQ(cells(table[1]),
            (std::vector<std::string>{"elite", "1", "7", "20,uniform,50,10,2", "2.33333e-10",
                                      "3e-10", "1/3", "0.25", "1.000"}))
      << report;
  EXPECT_EQ(cells(table[2]), (std::vector<std::string>{"default", "0", "100,uniform,75,5,3",
                                                       "4.11536e-05", "3e-09", "0/3", "-", "-"}))
      << report;
  EXPECT_NE(testCsv(tested, summaries, CostKind::Regret).find(",3,2.333333333e-10,3e-10,"),
            std::string::npos);
}

}  // namespace

namespace {

std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

/// Expects `actual` to hold the cells of the CSV text `expected`, numbers to 1e-9 relative.
void expectSameTable(const std::string& actual, const std::string& expected) {
  std::istringstream got(actual);
  std::istringstream want(expected);
  std::string a;
  std::string e;
  // The expected text leads the loop, so a missing line or cell stops the comparison at once, and
  // what `actual` has beyond it is caught by the checks after each loop.
  while (std::getline(want, e)) {
    ASSERT_TRUE(std::getline(got, a)) << "missing line " << e;
    std::stringstream aCells(a);
    std::stringstream eCells(e);
    std::string x;
    std::string y;
    while (std::getline(eCells, y, ',')) {
      ASSERT_TRUE(std::getline(aCells, x, ',')) << a << "\n" << e;
      char* end = nullptr;
      const double value = std::strtod(y.c_str(), &end);
      // A cell is a number only if strtod used all of it, so names and NA are compared as text.
      // Numbers may be written differently, as 1 and 1.0, but an expected 0 allows no difference
      // because the tolerance scales with it.
      if (y == "NA" || end != y.c_str() + y.size()) {
        EXPECT_EQ(x, y) << a << "\n" << e;
      } else {
        EXPECT_NEAR(std::stod(x), value, 1e-9 * std::abs(value)) << a << "\n" << e;
      }
    }
    EXPECT_FALSE(std::getline(aCells, x, ',')) << a << "\n" << e;
  }
  EXPECT_FALSE(std::getline(got, a)) << "extra line " << a;
}

}  // namespace

TEST(TuneStudyTables, SummariesAreRsAndEachRowIsItsRepetitions) {
  std::vector<RepetitionFiles> repetitions;
  for (int k = 1; k <= 5; ++k) {
    const std::filesystem::path directory = FIXTURES / "study" / std::to_string(k);
    repetitions.push_back({k, fileText(directory / "scenario.json"),
                           fileText(directory / "elites.csv"), fileText(directory / "race.csv"),
                           fileText(directory / "test.csv"), ""});
  }
  const StudyTables tables = studyTables(repetitions);
  expectSameTable(tables.elites, fileText(FIXTURES / "study" / "expected-elites-summary.csv"));
  expectSameTable(tables.test, fileText(FIXTURES / "study" / "expected-test-summary.csv"));
  // Each row: the elite of its test.csv, its last race from elites.csv, the runs of race.csv.
  std::istringstream rows(tables.repetitions);
  std::string row;
  std::getline(rows, row);
  EXPECT_EQ(row,
            "repetition,seed,id,PopSize,Crossover,Pcross,Pmut,Tournament,iterations,runs,"
            "race_seeds,race_mean,test_runs,mean_regret,median,success_rate,"
            "default_mean_regret,default_median,default_success_rate,wilcoxon_p,a12,at_bound");
  for (int k = 1; k <= 5; ++k) {
    ASSERT_TRUE(std::getline(rows, row));
    const std::vector<std::map<std::string, std::string>> test =
        readCsv(FIXTURES / "study" / std::to_string(k) / "test.csv");
    const std::vector<std::map<std::string, std::string>> elites =
        readCsv(FIXTURES / "study" / std::to_string(k) / "elites.csv");
    const std::vector<std::map<std::string, std::string>> race =
        readCsv(FIXTURES / "study" / std::to_string(k) / "race.csv");
    long runs = 0;
    for (std::size_t r = 0; r < race.size(); ++r) {
      // The column "runs" is a running total within an iteration, so only the last row of each
      // counts. Totals 10, 20, 30 in iteration 1 and 5, 12 in iteration 2 make 42.
      if (r + 1 == race.size() || race[r + 1].at("iteration") != race[r].at("iteration")) {
        runs += std::stol(race[r].at("runs"));
      }
    }
    // Searching from the end finds the best configuration of the last race, as elites.csv has a
    // line of rank 1 for earlier iterations too.
    const auto& best = *std::find_if(elites.rbegin(), elites.rend(),
                                     [](const auto& line) { return line.at("rank") == "1"; });
    const auto& elite = test.front();
    const auto& standard = test.back();
    ASSERT_EQ(standard.at("role"), "default");
    const std::string expected =
        std::to_string(k) + "," + std::to_string(10 + k) + "," + elite.at("id") + "," +
        elite.at("PopSize") + "," + elite.at("Crossover") + "," + elite.at("Pcross") + "," +
        elite.at("Pmut") + "," + elite.at("Tournament") + "," + best.at("iteration") + "," +
        std::to_string(runs) + "," + best.at("seeds") + "," + best.at("mean") + "," +
        elite.at("runs") + "," + elite.at("mean_regret") + "," + elite.at("median") + "," +
        elite.at("success_rate") + "," + standard.at("mean_regret") + "," + standard.at("median") +
        "," + standard.at("success_rate") + "," + elite.at("wilcoxon_p") + "," + elite.at("a12") +
        ",";
    // The expected text ends after a12 and its comma, so every column but at_bound is checked, and
    // the comma keeps a longer a12 from passing as a match.
    EXPECT_EQ(row.substr(0, expected.size()), expected) << k;
  }
  EXPECT_FALSE(std::getline(rows, row));

  // A repetition whose test.csv lost its elite is named.
  repetitions[3].test = repetitions[3].test.substr(0, repetitions[3].test.find('\n') + 1);
  // Only the heading is left of the fourth test.csv, and the message has to name repetition 4 by
  // its number, not by its index 3. Reaching the line after the call means that nothing was
  // thrown.
  try {
    studyTables(repetitions);
    ADD_FAILURE() << "a test.csv without elites was read";
  } catch (const LabError& error) {
    EXPECT_EQ(error.status, EXIT_FAILED);
    EXPECT_NE(std::string(error.what()).find("repetition 4: test.csv has no row of elite 1"),
              std::string::npos)
        << error.what();
  }
}

TEST(TuneStudyTables, AblationSummaryCountsTheStepsThatChangeEachParameter) {
  // Paths as ablation.csv writes them: step, parameter, values, ..., mean_regret, ...
  const auto path = [](const std::vector<std::pair<std::string, std::string>>& steps) {
    std::string text =
        "step,parameter,PopSize,Crossover,Pcross,Pmut,Tournament,Evals,runs,candidates,"
        "mean_regret,median_regret,successes,success_rate,wilcoxon_V,p_vs_previous\n";
    for (std::size_t k = 0; k < steps.size(); ++k) {
      // Only the step, the changed parameter and the mean regret vary, since the summary is made
      // from these. Step 0 names no parameter because it is the path's starting point, and later
      // gains are measured from one line to the next.
      text += std::to_string(k) + "," + steps[k].first + ",100,0,75,5,3,1000,30,1," +
              steps[k].second + ",0,0,0,,\n";
    }
    return text;
  };
  const std::vector<std::string> ablations = {
      path({{"", "0.025"}, {"Tournament", "0.0125"}, {"Crossover", "0.008"}, {"Pmut", "0.0002"}}),
      path({{"", "0.03"}, {"Pmut", "0.01"}, {"Tournament", "0.004"}}),
      "",  // the elite is the default: no path
      path({{"", "0.02"}, {"Tournament", "0.01"}}),
  };
  std::vector<RepetitionFiles> repetitions;
  for (int k = 1; k <= 4; ++k) {
    const std::filesystem::path directory = FIXTURES / "study" / std::to_string(k);
    repetitions.push_back({k, fileText(directory / "scenario.json"),
                           fileText(directory / "elites.csv"), fileText(directory / "race.csv"),
                           fileText(directory / "test.csv"),
                           ablations[static_cast<std::size_t>(k - 1)]});
  }
  // Tournament changes at steps 1, 2 and 1, a mean of 1.333, and gains 0.0125, 0.006 and 0.01, a
  // mean of 0.0095. Paths are 3 and not 4 because the empty ablation counts for none, and a
  // parameter that no path changes has NA for its means.
  expectSameTable(studyTables(repetitions).ablation,
                  "parameter,paths,changed,step_1,step_2,step_3,step_4,step_5,mean_step,mean_gain\n"
                  "PopSize,3,0,0,0,0,0,0,NA,NA\n"
                  "Crossover,3,1,0,1,0,0,0,2,0.0045\n"
                  "Pcross,3,0,0,0,0,0,0,NA,NA\n"
                  "Pmut,3,2,1,0,1,0,0,2,0.0139\n"
                  "Tournament,3,3,2,1,0,0,0,1.333333333,0.0095\n");
  // A path that is not tune's is named with its repetition.
  const std::vector<std::pair<std::string, const char*>> damaged = {
      {path({{"", "0.02"}, {"Evals", "0.01"}}), "repetition 2: ablation.csv changes \"Evals\""},
      {"step,parameter\n0,\n", "repetition 2: ablation.csv has no columns step"},
      {path({{"", "0.02"}}) + "2,Pmut,100,0,75,5,3,1000,30,1,0.01,0,0,0,,\n",
       "repetition 2: ablation.csv has a line out of its steps"},
  };
  for (const auto& [text, message] : damaged) {
    // Each damaged text replaces the one before in the second repetition, so one fault is tested
    // at a time. They are a parameter outside the tuned ones, missing columns, and a step 2 that
    // follows step 0 directly.
    repetitions[1].ablation = text;
    try {
      studyTables(repetitions);
      ADD_FAILURE() << message;
    } catch (const LabError& error) {
      EXPECT_EQ(error.status, EXIT_FAILED);
      EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
    }
  }
}
