/*
 * Turns the default and the elite into two run configurations, ablates between them, then stores
 * the steps as CSV and formats the same steps as text. All runs pass through a wrapper around the
 * engine, which is where a stop request takes effect. Having nothing to ablate is reported as a
 * returned line, not as an error.
 */
#include "lab/tune/tuning_ablation.hpp"

#include <sstream>
#include <stdexcept>

#include "lab/analysis/study/ablation.hpp"
#include "lab/analysis/tables/text_table.hpp"
#include "lab/core/error.hpp"
#include "lab/tune/ledger.hpp"

namespace sga::lab::tune {

std::string writeTuningAblation(const std::filesystem::path& dir, const Space& space,
                                const Values& defaults, const Values& elite,
                                const std::vector<std::int32_t>& seeds, std::int64_t optimum,
                                unsigned jobs) {
  if (seeds.empty()) {
    return "Ablation: none without held-out seeds (--test-runs 0)\n";
  }
  if (elite == defaults) {
    return "Ablation: none, the elite is the default\n";
  }
  const analysis::BlockFinals engine = analysis::engineFinals(seeds, jobs);
  // Holds `engine` by reference, so it must not be called after this function returns.
  const analysis::BlockFinals finals = [&](const std::vector<RunParameters>& configurations,
                                           std::size_t first, std::size_t last) {
    if (stopRequested.load()) {
      throw LabError(EXIT_INTERRUPTED, "stopped");
    }
    return engine(configurations, first, last);
  };
  // The same settings go to the ablation and to the notes, so the printed text describes the race
  // that was run.
  analysis::AblationRace race;
  race.race = true;
  std::vector<analysis::AblationStep> steps;
  try {
    steps = analysis::ablate(runParameters(space, defaults, 0), runParameters(space, elite, 0),
                             optimum, seeds.size(), finals, race);
  } catch (const std::invalid_argument& error) {
    // A refusal by the ablation becomes a printed line, so it does not fail the tuning.
    return std::string("Ablation: none, ") + error.what() + "\n";
  }
  // Reached only with complete steps: a refusal or a stop leaves before any file is written.
  const std::filesystem::path path = analysis::writeAblationCsv(dir / "ablation.csv", steps);
  std::ostringstream notes;
  notes << "Ablation from the default " << formatValues(defaults) << " to elite 1 "
        << formatValues(elite) << " on the " << seeds.size()
        << " held-out seeds, each step the change of least mean final regret; p: paired Wilcoxon "
           "signed-rank test against the step before\n"
        << analysis::ablationRaceNotes(race, analysis::ablationRuns(steps));
  return analysis::fitText(notes.str(), {}) + "\n" +
         analysis::ablationTable(steps, analysis::TableFormat::Text, {}) +
         "written: " + path.string() + "\n";
}

}  // namespace sga::lab::tune
