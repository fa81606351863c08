/*
 * Carries a tuning from its options to its finished directory. tuningRefusal checks the options,
 * the scenario is written or compared, and runTuning then repeats a cycle: share out the remaining
 * budget, draw children from the elites' models, race them, keep the best as the next elites. Runs
 * go through the ledger, which replays those already journalled, so a resumed tuning walks the
 * same path again from the start instead of loading saved state. The candidates, the cost table
 * and the set of used seeds outlive each iteration. The final elites and the default are then
 * compared on held-out seeds, and the manifest is marked complete after the other files are
 * written.
 */
#include "lab/tune/tuning.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <set>
#include <sstream>

#include "lab/analysis/read/decimal.hpp"
#include "lab/analysis/stats/optimum.hpp"
#include "lab/core/atomic_file.hpp"
#include "lab/core/directory.hpp"
#include "lab/core/error.hpp"
#include "lab/core/manifest.hpp"
#include "lab/core/temporary.hpp"
#include "lab/tune/counter_random.hpp"
#include "lab/tune/drawing.hpp"
#include "lab/tune/export_irace.hpp"
#include "lab/tune/held_out.hpp"
#include "lab/tune/ledger.hpp"
#include "lab/tune/plan.hpp"
#include "lab/tune/race.hpp"
#include "lab/tune/sampler.hpp"
#include "lab/tune/scenario_file.hpp"
#include "lab/tune/tuning_ablation.hpp"

namespace sga::lab::tune {

namespace {

/// The files a tuning writes whole, under a temporary name first.
const std::vector<std::string> TUNING_FILES = {
    "scenario.json", "manifest.json", "configurations.csv", "race.csv",
    "elites.csv",    "test.csv",      "ablation.csv"};

/// True for a temporary file of one of TUNING_FILES whose process has ended.
bool deadTuningTemporary(const std::string& name) {
  // An owner of 0 means the name is not a temporary of that base. A temporary whose process still
  // lives is left alone, as it may be in the middle of a write.
  for (const std::string& base : TUNING_FILES) {
    if (const long owner = temporaryOwner(name, base); owner != 0 && !processAlive(owner)) {
      return true;
    }
  }
  return false;
}

using nlohmann::ordered_json;

/// A configuration of the tuning with the model its children are drawn with.
struct Candidate {
  // Counted from 1 in the order of drawing, so candidate id sits at index id - 1 of the tuning's
  // vector. The default configuration is no candidate and is given 0 in the held-out test.
  int id = 0;
  int iteration = 0;
  int parent = 0;  ///< 0 for the uniform draws
  Values values{};
  // Changed in place while the candidate is an elite; a child starts from a copy of its parent's.
  Model model;
};

// Formats a statistic for the CSV files with up to ten significant digits. NaN and the infinities
// get fixed spellings, so the text does not depend on how the C library prints them.
std::string number(double value) {
  if (std::isnan(value)) {
    return "NA";
  }
  if (std::isinf(value)) {
    return value > 0 ? "Inf" : "-Inf";
  }
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.10g", value);
  return buffer;
}

/// Seeds of a stream, 1 to 2^31 - 1, each distinct modulo 2^31 from every seed in `used`.
class SeedStream {
 public:
  // The set is held by reference and shared between streams, so it must outlive them, and a seed
  // taken by one stream is refused to the others.
  SeedStream(std::uint64_t seed, Purpose purpose, std::set<std::int32_t>& used)
      : seed_(seed), purpose_(purpose), used_(used) {}
  // Draws by counter until a seed is new to the shared set. The counter advances on rejected draws
  // too, so the loop moves on. The sequence depends only on the seed, the purpose and the set's
  // contents, which lets a resumed tuning draw the same seeds again without storing them.
  std::int32_t next() {
    while (true) {
      const std::uint64_t bits = drawBits({seed_, purpose_, 0, index_++}, 0);
      // The remainder lies in 0 to 2147483646, so adding 1 gives 1 to 2147483647: it fits an int32
      // and is never 0.
      const auto value = static_cast<std::int32_t>(1 + bits % 0x7fffffffULL);
      if (used_.insert(value).second) {
        return value;
      }
    }
  }

 private:
  std::uint64_t seed_;
  Purpose purpose_;
  std::uint64_t index_ = 0;
  std::set<std::int32_t>& used_;
};

// Categories are written by name and integer ranges by their bounds, so a change to either shows
// up when a resume compares scenarios.
ordered_json domainJson(const Space& space, std::size_t p) {
  const Domain& domain = space.domains[p];
  ordered_json json;
  json["name"] = TUNED_PARAMETERS[p].name;
  if (TUNED_PARAMETERS[p].kind == Kind::Categorical) {
    json["type"] = "categorical";
    ordered_json names = ordered_json::array();
    for (const std::int32_t category : domain.categories) {
      names.push_back(crossoverName(category));
    }
    json["values"] = names;
  } else {
    json["type"] = "integer";
    json["low"] = domain.low;
    json["high"] = domain.high;
    json["log"] = domain.log;
  }
  return json;
}

// Builds the record a resume is checked against. The keys keep their order of insertion, so equal
// options give the same text, which tuningSettings relies on as well.
ordered_json scenarioJson(const TuningOptions& options, std::int64_t optimum) {
  const int free = freeParameterCount(options.space);
  ordered_json json;
  json["tool"] = "sga-lab tune";
  json["version"] = buildInfo().version;
  ordered_json o;
  o["max-runs"] = options.maxRuns;
  o["evals"] = options.space.Evals;
  o["cost"] = costName(options.cost);
  o["test"] = testName(options.test);
  o["confidence"] = options.confidence;
  o["test-runs"] = options.testRuns;
  o["seed"] = options.seed;
  o["default"] = formatValues(options.defaults);
  json["options"] = o;
  ordered_json space = ordered_json::array();
  for (std::size_t p = 0; p < TUNED_COUNT; ++p) {
    space.push_back(domainJson(options.space, p));
  }
  json["space"] = space;
  const RaceSettings settings;
  ordered_json plan;
  plan["free parameters"] = free;
  plan["iterations"] = iterationCount(free);
  plan["minimum survivors"] = iterationCount(free);
  plan["minimum budget"] = minimumBudget(free);
  plan["mu"] = settings.mu;
  plan["first test"] = settings.firstTest;
  plan["each test"] = settings.eachTest;
  plan["elitist new seeds"] = settings.elitistNewSeeds;
  plan["elitist limit"] = settings.elitistLimit;
  ordered_json iterations = ordered_json::array();
  for (const PlannedIteration& planned : plannedIterations(options.maxRuns, free)) {
    iterations.push_back({{"iteration", planned.iteration},
                          {"budget", planned.budget},
                          {"configurations", planned.configurations}});
  }
  plan["planned"] = iterations;
  json["plan"] = plan;
  json["optimum"] = analysis::formatDecimal(optimum);
  // Stored as the build's rules: a resume compares this list with its own to tell whether the
  // tuning began under others.
  json["departures"] = departures();
  return json;
}

// A file that cannot be opened reads as empty text rather than an error, so callers must cope with
// an empty string.
std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string parameterHeader() {
  std::string text;
  for (const TunedParameter& parameter : TUNED_PARAMETERS) {
    text += ',';
    text += parameter.name;
  }
  return text;
}

// An empty finished time goes with the state "incomplete". The ablation file is listed only if it
// exists at the time of the call, so the final manifest has to be made after the ablation is
// written.
std::string manifestText(const TuningOptions& options, const std::string& started,
                         const std::string& finished, int sessions, const std::string& state) {
  ordered_json json;
  json["tool"] = "sga-lab tune";
  json["version"] = buildInfo().version;
  json["command"] = options.command;
  json["started"] = started;
  json["finished"] = finished;
  json["sessions"] = sessions;
  json["state"] = state;
  json["files"] = {"scenario.json", "journal.csv", "configurations.csv",
                   "race.csv",      "elites.csv",  "test.csv"};
  if (std::filesystem::exists(options.out / "ablation.csv")) {
    json["files"].push_back("ablation.csv");
  }
  return json.dump(2) + "\n";
}

/// The command line with --resume, each word quoted for a shell where it needs it.
std::string resumeCommand(const TuningOptions& options) {
  std::string text;
  bool hasResume = false;
  for (const std::string& word : options.command) {
    hasResume = hasResume || word == "--resume";
    // An empty word counts as not plain: unquoted, it would vanish from the command line and shift
    // the words after it.
    const bool plain = !word.empty() && word.find_first_not_of(
                                            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                            "0123456789-_./:,=+") == std::string::npos;
    if (!text.empty()) {
      text += ' ';
    }
    text += plain ? word : shellQuoted(word);
  }
  // A tuning that was itself resumed already has the flag in its command, so it is not added
  // twice.
  return hasResume ? text : text + " --resume";
}

}  // namespace

// These texts are data as well as documentation. They go into scenario.json and are compared word
// for word on a resume, so even a change of wording makes earlier tunings count as begun under
// other rules.
const std::vector<std::string>& departures() {
  static const std::vector<std::string> list = {
      "--test defaults from --cost: t for regret and hit, F for success (irace: F always)",
      "instances are seeds: a seed is an instance, every run deterministic given its seed",
      "soft restart: a model is restarted when a draw repeats its parent or any earlier "
      "configuration (irace: a configuration of the same race), its standard deviations "
      "widened as irace widens them, then the iteration is drawn again",
      "a draw that repeats an earlier configuration is drawn again, up to 100 times, then "
      "replaced by a uniform draw among the configurations never drawn: exact duplicates are "
      "never raced (irace races them), and the space is exhausted only when every "
      "configuration in it has been drawn",
      "the default configuration is not raced; it is only tested on the held-out seeds",
      "random numbers from a counter-based generator, not R's",
      "with its instances deterministic irace races the first new instance of an elitist race "
      "twice, rerunning it after the earlier ones; tune takes a new seed there"};
  return list;
}

// Uses the same planning functions as the scenario, so the printed plan and the stored one agree.
std::string planText(const TuningOptions& options) {
  const int free = freeParameterCount(options.space);
  std::ostringstream out;
  out << "Tuning " << free << " free parameters with " << options.maxRuns << " runs (minimum "
      << minimumBudget(free) << "), cost " << costName(options.cost) << ", "
      << testName(options.test) << "-test at confidence " << number(options.confidence)
      << ", Evals " << options.space.Evals << "\n"
      << "Plan: " << iterationCount(free) << " iterations (more while budget remains), at least "
      << iterationCount(free) << " survivors\n";
  for (const PlannedIteration& planned : plannedIterations(options.maxRuns, free)) {
    out << "  iteration " << planned.iteration << ": " << planned.budget << " runs, "
        << planned.configurations << " configurations\n";
  }
  return out.str();
}

// Gives a text that is equal for tunings differing only in their seed, or in options the scenario
// does not record. The optimum can be passed as 0 because neither the options nor the space
// contain it.
std::string tuningSettings(const TuningOptions& options) {
  const ordered_json scenario = scenarioJson(options, 0);
  ordered_json settings;
  settings["options"] = scenario["options"];
  settings["options"].erase("seed");
  settings["space"] = scenario["space"];
  return settings.dump();
}

// Returns the first reason to refuse, or an empty string when there is none. The space is checked
// first because the later checks read its domains.
std::string tuningRefusal(const TuningOptions& options) {
  if (std::string refusal = spaceRefusal(options.space); !refusal.empty()) {
    return refusal;
  }
  for (std::size_t p = 0; p < TUNED_COUNT; ++p) {
    const Domain& domain = options.space.domains[p];
    const std::int32_t value = options.defaults[p];
    // A categorical value must be one of the listed categories; an integer may equal either bound.
    const bool inside = TUNED_PARAMETERS[p].kind == Kind::Categorical
                            ? std::find(domain.categories.begin(), domain.categories.end(),
                                        value) != domain.categories.end()
                            : value >= domain.low && value <= domain.high;
    if (!inside) {
      const std::string range =
          TUNED_PARAMETERS[p].kind == Kind::Categorical
              ? std::string(TUNED_PARAMETERS[p].option)
              : std::to_string(domain.low) + ":" + std::to_string(domain.high);
      return "--default " + formatValues(options.defaults) +
             " lies outside the ranges: " + std::string(TUNED_PARAMETERS[p].name) + " " +
             (TUNED_PARAMETERS[p].kind == Kind::Categorical ? std::string(crossoverName(value))
                                                            : std::to_string(value)) +
             " is not in " + range;
    }
  }
  const int free = freeParameterCount(options.space);
  // Checked before the budget, so that the minimum is asked for only with at least one free
  // parameter.
  if (free == 0) {
    return "nothing to tune: every parameter has a single value";
  }
  const std::int64_t minimum = minimumBudget(free);
  if (options.maxRuns < minimum) {
    return "--max-runs " + std::to_string(options.maxRuns) + " is below the minimum budget " +
           std::to_string(minimum) + " for " + std::to_string(free) + " free parameters";
  }
  // Written as a negated conjunction so that NaN is refused too: each comparison with NaN is
  // false.
  if (!(options.confidence > 0.0 && options.confidence < 1.0)) {
    return "--confidence must lie strictly between 0 and 1";
  }
  if (options.testRuns < 0) {
    return "--test-runs must be 0 or more";
  }
  return {};
}

// The order of the steps matters. Refusals come before the directory is touched, the lock before
// anything is written, and the scenario and an incomplete manifest before the first run, so that a
// tuning stopped at any later point can be recognised and resumed.
void runTuning(const TuningOptions& options, std::ostream& out, std::ostream& progress) {
  if (const std::string refusal = tuningRefusal(options); !refusal.empty()) {
    throw LabError(EXIT_INVALID, refusal);
  }
  const std::filesystem::path& dir = options.out;
  const bool hasScenario = std::filesystem::exists(dir / "scenario.json");
  if (options.resume && !hasScenario) {
    throw LabError(EXIT_INVALID, "--resume: \"" + dir.string() + "\" holds no tuning");
  }
  // The directory may exist without a scenario, which is why the two cases are told apart: one
  // gets the hint to resume, the other must be empty.
  if (!options.resume && std::filesystem::exists(dir)) {
    if (hasScenario) {
      throw LabError(EXIT_INVALID,
                     "\"" + dir.string() + "\" already holds a tuning; add --resume to go on");
    }
    // A directory holding nothing but the lock and the temporary files of a tuning killed
    // before it began is free.
    bool empty = std::filesystem::is_directory(dir);
    // A plain file at this path is not a directory, so it stays "not empty" and is refused below.
    if (empty) {
      for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        empty = empty && (entry.path().filename() == LOCK_FILE ||
                          deadTuningTemporary(entry.path().filename().string()));
      }
    }
    if (!empty) {
      throw LabError(EXIT_INVALID, "\"" + dir.string() + "\" exists and is not an empty directory");
    }
  }
  // The error code keeps create_directories from throwing; the path is checked by the next call
  // instead.
  std::error_code made;
  std::filesystem::create_directories(dir, made);
  requireDirectory(dir);
  DirectoryLock lock = lockDirectory(dir);
  // Done under the lock, so no other tuning that takes it is working in the directory meanwhile.
  removeDeadTemporaries(dir, TUNING_FILES);

  const int free = freeParameterCount(options.space);
  const int iterations = iterationCount(free);
  // The same formula serves for both: the number of survivors a race aims to keep equals the
  // number of planned iterations.
  const int minSurvivors = iterationCount(free);
  const analysis::Optimum optimumPoint = analysis::findOptimum(options.jobs);
  const std::int64_t optimum = analysis::toDecimal(optimumPoint.fitness);
  const ordered_json scenario = scenarioJson(options, optimum);
  std::string started = utcNow();
  int sessions = 1;
  // A tuning begun under other rules goes on only while this build's decisions are its own:
  // where its journal holds other runs than this build asks for, the resume is refused.
  bool otherRules = false;
  std::string previousManifest;
  if (options.resume) {
    const StoredScenario stored = readScenario(readText(dir / "scenario.json"));
    otherRules = stored.rules != scenario["departures"].dump();
    // This build's scenario is dumped and read back by the same reader, so both sides are compared
    // in the same parsed form.
    const std::vector<std::string> differing =
        scenarioDifferences(stored, readScenario(scenario.dump(2)));
    if (!differing.empty()) {
      std::string names;
      for (const std::string& name : differing) {
        names += (names.empty() ? "" : ", ") + name;
      }
      throw LabError(EXIT_INVALID, "--resume with other options than the tuning's: " + names);
    }
    // Kept word for word, because the manifest is overwritten below and has to be put back if the
    // resume is refused.
    previousManifest = readText(dir / "manifest.json");
    try {
      // A manifest that does not parse does not stop the resume: the start time then stays the
      // present one and the session count 1.
      const ordered_json manifest = ordered_json::parse(previousManifest);
      started = manifest.value("started", started);
      sessions = manifest.value("sessions", 0) + 1;
    } catch (const std::exception&) {
    }
  } else {
    writeFileAtomically(dir / "scenario.json", scenario.dump(2) + "\n");
  }
  // Says incomplete from before the first run until the very end, so a killed tuning does not pass
  // for a finished one.
  writeFileAtomically(dir / "manifest.json",
                      manifestText(options, started, "", sessions, "incomplete"));

  out << planText(options);
  out.flush();

  Ledger ledger(dir, options.cost, options.space, optimum, options.jobs);
  std::vector<Candidate> candidates;
  // Ids, best first, at most minSurvivors of them; empty before the first race.
  std::vector<int> elites;
  std::vector<int> iterationBests;  ///< the best of each iteration's race, in order
  // Seeds of the earlier races, in the order they were used; later races receive them along with
  // the elites.
  std::vector<std::int32_t> oldSeeds;
  // Shared by the training and the held-out streams, which keeps the test seeds apart from those
  // the configurations were selected on.
  std::set<std::int32_t> usedSeeds;
  SeedStream trainingSeeds(options.seed, Purpose::TrainingSeed, usedSeeds);
  // Costs by configuration id and seed. It lives across iterations, so an elite's costs from
  // earlier races remain at hand.
  CostTable table;
  std::int64_t remaining = options.maxRuns;
  std::string raceCsv = "iteration,step,seed,alive,mark,statistic,p,dropped,best,runs\n";
  std::string elitesCsv = "iteration,rank,id" + parameterHeader() + ",seeds,mean\n";
  std::string stop;

  // The reference points into the vector, so it must not be held across a push_back, which may
  // move the elements.
  auto byId = [&](int id) -> const Candidate& {
    return candidates[static_cast<std::size_t>(id - 1)];
  };
  // Turns the race's requests into journal entries and hands them to the ledger in one batch. The
  // race cannot tell here whether a run was done or replayed.
  auto performSlots = [&](const std::vector<Slot>& slots) {
    std::vector<JournalEntry> runs;
    for (const Slot& slot : slots) {
      runs.push_back({slot.id, byId(slot.id).values, slot.seed, 0});
    }
    return ledger.perform(runs);
  };
  // Rewrites the three files whole from memory. It is called when racing ends and when the tuning
  // is interrupted, so between those moments only the journal follows the progress.
  auto writeProgressFiles = [&] {
    std::string configurationsCsv = "id,iteration,parent" + parameterHeader() + "\n";
    for (const Candidate& candidate : candidates) {
      configurationsCsv +=
          std::to_string(candidate.id) + "," + std::to_string(candidate.iteration) + "," +
          std::to_string(candidate.parent) + "," + formatValues(candidate.values) + "\n";
    }
    writeFileAtomically(dir / "configurations.csv", configurationsCsv);
    writeFileAtomically(dir / "race.csv", raceCsv);
    writeFileAtomically(dir / "elites.csv", elitesCsv);
  };

  try {
    // Holds the values drawn in all iterations, not just this one, so that an earlier
    // configuration is not raced again under a new id.
    std::set<Values> seen;
    // Has no upper bound on j. It ends when the budget is too small for another race, when no new
    // configuration can be drawn, or when the budget is spent.
    for (int j = 1;; ++j) {
      // Past the planned number the iteration counts as the last one: with 4 planned, j = 5 gives
      // 5, so the number planned is never below j.
      const int planned = std::max(iterations, j);
      const std::int64_t budget = iterationBudget(remaining, planned, j);
      const std::int64_t count = configurationCount(budget, j, static_cast<int>(elites.size()),
                                                    static_cast<std::int64_t>(oldSeeds.size()));
      // With 4 minimum survivors a count of 4 stops here and 5 goes on, as a race needs something
      // it can drop.
      if (count <= minSurvivors) {
        stop = "not enough budget left to race more than the minimum survivors (" +
               std::to_string(minSurvivors) + ")";
        break;
      }
      // The count includes the elites: 20 configurations with 4 elites leave 16 to draw. There are
      // at most minSurvivors elites and the count is above that, so at least one is asked for.
      const std::int64_t newCount = count - static_cast<std::int64_t>(elites.size());
      // The elites' models for this iteration's children.
      for (const int id : elites) {
        // Updated in the stored candidate, so the change carries over to later iterations if it
        // stays an elite.
        Candidate& elite = candidates[static_cast<std::size_t>(id - 1)];
        updateModel(elite.model, options.space, elite.values, j, iterations, newCount, free);
      }
      // Copied after the update and in the order of the elites: index e here belongs to elites[e],
      // which the copying back and the parent lookup both rely on.
      std::vector<EliteModel> models;
      for (const int id : elites) {
        models.push_back({byId(id).values, byId(id).model});
      }
      const std::vector<DrawnConfiguration> drawn =
          drawConfigurations(options.space, options.seed, j, newCount, models, seen);
      // Drawing may restart a model, so the models are copied back; otherwise the next update
      // would start from the old ones.
      for (std::size_t e = 0; e < elites.size(); ++e) {
        candidates[static_cast<std::size_t>(elites[e] - 1)].model = models[e].model;
      }
      // The elites come first, followed by the new configurations in the order drawn.
      std::vector<int> raced = elites;
      for (const DrawnConfiguration& one : drawn) {
        Candidate fresh;
        // Taken before the push_back below, so the first candidate gets 1 and byId finds it at
        // index 0.
        fresh.id = static_cast<int>(candidates.size()) + 1;
        fresh.iteration = j;
        fresh.values = one.values;
        if (one.parent == NO_PARENT) {
          fresh.model = initialModel(options.space);
        } else {
          // The drawn parent is an index into the elites, not an id: with elites 7 and 3, parent 1
          // means configuration 3.
          fresh.parent = elites[one.parent];
          fresh.model = models[one.parent].model;
        }
        seen.insert(fresh.values);
        raced.push_back(fresh.id);
        candidates.push_back(fresh);
      }
      // With nothing new drawn only the elites would be left, and racing them alone would spend
      // budget without trying anything.
      if (raced.size() <= elites.size()) {
        stop = "no new configuration could be drawn: the space is exhausted";
        break;
      }
      if (!options.quiet) {
        progress << "iteration " << j << " of " << planned << ": " << budget << " runs for "
                 << raced.size() << " configurations (" << elites.size() << " elites), "
                 << (options.maxRuns - remaining) << " of " << options.maxRuns << " runs used\n";
      }
      RaceInput input;
      input.iteration = j;
      input.candidates = raced;
      input.elites = elites;
      input.oldSeeds = oldSeeds;
      input.budget = budget;
      input.test = options.test;
      input.cost = options.cost;
      input.confidence = options.confidence;
      input.minSurvivors = minSurvivors;
      // A step counts the runs of its own race, so the total shown adds those before it: with 5000
      // runs allowed and 4000 remaining, a step at 60 shows 1060.
      const std::int64_t usedBefore = options.maxRuns - remaining;
      // The race decides and the callbacks act: one supplies the next training seed, one performs
      // the runs and one records each step.
      const RaceOutcome outcome = race(
          input, table, [&]() -> std::optional<std::int32_t> { return trainingSeeds.next(); },
          performSlots,
          [&](const RaceStep& step) {
            std::string dropped;
            // Ids are joined by spaces, not commas, so they stay in one CSV column.
            for (const int id : step.dropped) {
              if (!dropped.empty()) {
                dropped += ' ';
              }
              dropped += std::to_string(id);
            }
            raceCsv += std::to_string(step.iteration) + "," + std::to_string(step.step) + "," +
                       std::to_string(step.seed) + "," + std::to_string(step.alive) + "," +
                       step.mark + "," + number(step.statistic) + "," + number(step.p) + "," +
                       dropped + "," + std::to_string(step.best) + "," + std::to_string(step.runs) +
                       "\n";
            if (!options.quiet) {
              progress << "|" << step.mark << "| iteration " << step.iteration << " step "
                       << step.step << " seed " << step.seed << ": " << step.alive
                       << " alive, best " << step.best << ", " << usedBefore + step.runs << " of "
                       << options.maxRuns << " runs" << (ledger.replaying() ? " (replayed)" : "")
                       << "\n";
            }
          });
      // Replayed runs are charged like new ones. A resumed tuning must arrive at the same budgets,
      // or it would ask for runs its journal does not hold.
      remaining -= outcome.runs;
      for (const std::int32_t seed : outcome.fresh) {
        oldSeeds.push_back(seed);
      }
      // The race may leave more survivors than minSurvivors; only the best ranked go on as elites.
      elites.assign(outcome.ranked.begin(),
                    outcome.ranked.begin() +
                        static_cast<std::ptrdiff_t>(std::min<std::size_t>(
                            outcome.ranked.size(), static_cast<std::size_t>(minSurvivors))));
      if (!elites.empty()) {
        iterationBests.push_back(elites.front());
      }
      for (std::size_t r = 0; r < elites.size(); ++r) {
        const Candidate& elite = byId(elites[r]);
        // Averages over all seeds of the race, so each elite needs a cost on each of them; at()
        // throws if one is absent. Two regrets of 10000000000 and 40000000000 units have the mean
        // 25000000000, written as 2.5.
        double sum = 0.0;
        for (const std::int32_t seed : outcome.seeds) {
          sum += static_cast<double>(table.at({elite.id, seed}));
        }
        elitesCsv +=
            std::to_string(j) + "," + std::to_string(r + 1) + "," + std::to_string(elite.id) + "," +
            formatValues(elite.values) + "," + std::to_string(outcome.seeds.size()) + "," +
            number(costValue(options.cost, sum / static_cast<double>(outcome.seeds.size()))) + "\n";
      }
      if (remaining <= 0) {
        stop = "the budget is spent";
        break;
      }
    }
    // Written before the held-out runs, so the result of the racing is on disk while they are
    // going on.
    writeProgressFiles();

    // Held-out test of the final elites against the default.
    std::vector<TestedConfiguration> tested;
    for (const int id : elites) {
      tested.push_back({"elite " + std::to_string(tested.size() + 1), id, byId(id).values, {}});
    }
    // Added even when there are no elites, so the list is never empty and front() below is valid.
    // With elites present, front() is the best of them.
    tested.push_back({"default", 0, options.defaults, {}});
    std::vector<std::int32_t> seeds;
    if (options.testRuns > 0) {
      // Created after the racing, when the shared set holds the training seeds, so a held-out seed
      // that was already raced on is skipped.
      SeedStream testSeeds(options.seed, Purpose::TestSeed, usedSeeds);
      for (std::int64_t k = 0; k < options.testRuns; ++k) {
        seeds.push_back(testSeeds.next());
      }
      for (TestedConfiguration& configuration : tested) {
        // Only entries that already have costs match, so a configuration does not find itself
        // before it has been run.
        const auto same = std::find_if(tested.begin(), tested.end(), [&](const auto& other) {
          return other.values == configuration.values && !other.costs.empty();
        });
        if (same != tested.end()) {
          configuration.costs = same->costs;  // the default is an elite: not run twice
          continue;
        }
        std::vector<JournalEntry> runs;
        for (const std::int32_t seed : seeds) {
          runs.push_back({configuration.id, configuration.values, seed, 0});
        }
        configuration.costs = ledger.perform(runs);
      }
      // Each iteration's best on the same seeds, kept in the journal alone: the tuning's
      // pictures draw its held-out cost against the budget spent by then.
      std::set<Values> run;
      for (const TestedConfiguration& configuration : tested) {
        run.insert(configuration.values);
      }
      for (const int id : iterationBests) {
        // The insertion fails for values already tested and for a configuration that was best in
        // several iterations, so each is run at most once here.
        if (run.insert(byId(id).values).second) {
          std::vector<JournalEntry> runs;
          for (const std::int32_t seed : seeds) {
            runs.push_back({id, byId(id).values, seed, 0});
          }
          ledger.perform(runs);
        }
      }
    }
    const std::vector<TestSummary> summaries = summariseTest(tested, options.cost, options.space);
    writeFileAtomically(dir / "test.csv", testCsv(tested, summaries, options.cost));
    ledger.close();
    // Left until the journal has been followed to its end: a resume refused on the way keeps the
    // scenario with its original rules.
    if (otherRules) {
      // Every decision was this build's: the tuning is now one of its rules.
      writeFileAtomically(dir / "scenario.json", scenario.dump(2) + "\n");
    }
    // Comes before the final manifest, which lists the ablation file only if it is already there.
    const std::string ablation = writeTuningAblation(
        dir, options.space, options.defaults, tested.front().values, seeds, optimum, options.jobs);
    writeFileAtomically(dir / "manifest.json",
                        manifestText(options, started, utcNow(), sessions, "complete"));

    out << "Stopped: " << stop << "; " << (options.maxRuns - remaining) << " of " << options.maxRuns
        << " runs used";
    if (ledger.replayedRuns() > 0) {
      out << " (" << ledger.replayedRuns() << " replayed from the journal)";
    }
    out << "\n";
    out << testReport(tested, summaries, options.cost, options.space, options.testRuns);
    out << ablation;
  } catch (const LabError& error) {
    // The ledger found a run in the journal other than the one asked for. The manifest from before
    // this session is put back, so the refused resume does not count as a session. Without
    // --resume there is none to restore.
    if (ledger.divergedAt() > 0 && !previousManifest.empty()) {
      writeFileAtomically(dir / "manifest.json", previousManifest);
      std::error_code ignored;
      // When the file is absent, file_size reports the error and returns the largest value, not 0,
      // so nothing is removed.
      if (std::filesystem::file_size(dir / PENDING_FILE, ignored) == 0) {
        std::filesystem::remove(dir / PENDING_FILE, ignored);  // opened by the ledger, empty
      }
      // Only a difference in rules explains the divergence this way; otherwise the ledger's own
      // error goes on below.
      if (otherRules) {
        throw LabError(EXIT_INVALID,
                       "--resume: \"" + dir.string() +
                           "\" was begun by a build with other tuning rules, and this build's "
                           "decisions part from its journal at line " +
                           std::to_string(ledger.divergedAt()) +
                           ": resuming would mix the two; start the tuning again in a new "
                           "directory");
      }
    }
    if (error.status == EXIT_INTERRUPTED) {
      // An interruption leaves the journal usable, so the files are brought up to date with what
      // is in memory and the user gets the exact command to go on.
      writeProgressFiles();
      throw LabError(EXIT_INTERRUPTED,
                     "stopped after the runs in progress; resume with: " + resumeCommand(options));
    }
    // Other failures keep their own status and message; the manifest then still says incomplete,
    // unless it was restored above.
    throw;
  }
}

}  // namespace sga::lab::tune
