#pragma once

// The pictures of a tuning directory, in the frames of the study pictures: the races (each
// configuration's life over the seeds of each iteration, coloured by its mean rank), the
// values sampled per iteration with the elites, the held-out cost of each iteration's best
// against the runs spent, and the ablation path from the default to the elite.

#include <ostream>
#include <string>
#include <vector>

#include "lab/analysis/plot/plot.hpp"
#include "lab/analysis/read/tuning.hpp"

namespace sga::lab::analysis {

/// What the tuning pictures read: one tuning, or a study of them.
struct TuningContext {
  const TuningDirectory* tuning = nullptr;
  const TuningStudy* study = nullptr;
  const PlotChoices* choices = nullptr;
  std::vector<std::string>* notes = nullptr;  ///< lines about pictures left out
};

/// One configuration's part in one race.
struct RaceLife {
  int id = 0;
  int lastStep = 0;       ///< the step it was dropped at, or the race's last
  double meanRank = 0.0;  ///< over the steps it ran, among those alive (1 = best, ties shared)
  bool dropped = false;
  int eliteRank = 0;  ///< its rank among the race's elites; 0 when it is none
};

/// One iteration's race: its lives, the elites first (by rank), then the others that lasted,
/// then those dropped, the latest first.
struct IterationRace {
  int iteration = 0;
  int steps = 0;
  std::vector<RaceLife> lives;
};

/// The races of `tuning`, from race.csv, elites.csv, configurations.csv and the journal.
std::vector<IterationRace> iterationRaces(const TuningDirectory& tuning);

/// Each iteration's best (rank 1 of elites.csv): the runs spent by the end of its race, its
/// mean cost in the race and on the held-out seeds (NaN when the journal holds none).
struct IterationBest {
  int iteration = 0;
  int id = 0;
  std::int64_t runs = 0;
  double raceMean = 0.0;
  double heldOutMean = 0.0;
  std::size_t heldOutRuns = 0;
};
std::vector<IterationBest> iterationBests(const TuningDirectory& tuning);

// The tuning's pictures (see pictures.hpp); each returns whether it drew. Of a study, held-out
// draws every repetition's line and their median, elites the final elites of each; the others
// are drawn for one tuning.
bool drawRacePicture(std::ostream& s, const TuningContext& context);
bool drawSampledPicture(std::ostream& s, const TuningContext& context);
bool drawHeldOutPicture(std::ostream& s, const TuningContext& context);
bool drawAblationPicture(std::ostream& s, const TuningContext& context);
bool drawElitesPicture(std::ostream& s, const TuningContext& context);

/// The script of a tuning directory's pictures (TUNING_PICTURES), drawn into files next to it.
PlotScript tuningPlotScript(const TuningDirectory& tuning, const PlotChoices& choices);
/// The same for a tuning study.
PlotScript tuningPlotScript(const TuningStudy& study, const PlotChoices& choices);

}  // namespace sga::lab::analysis
