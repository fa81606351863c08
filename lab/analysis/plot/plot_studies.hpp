#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "lab/analysis/plot/plot.hpp"
#include "lab/analysis/plot/plot_frame.hpp"
#include "lab/analysis/read/experiment.hpp"
#include "lab/analysis/study/summary.hpp"

namespace sga::lab::analysis {

/// What the study pictures read: the experiment, its design and the choices of the script.
struct StudyContext {
  const Experiment* experiment = nullptr;
  const Design* design = nullptr;
  Decimal optimum = 0;
  const Target* target = nullptr;
  const PlotChoices* choices = nullptr;
  std::int64_t first = 1;  ///< smallest evaluation count reported, every evaluation counted
  std::int64_t last = 1;   ///< largest final evaluation count
  bool logx = false;
  std::int64_t axisFirst = 1;  ///< where the evaluations axis starts (see PlotLayout)
};

// The study's pictures (see pictures.hpp), each written into the script when the design allows
// it; each returns whether it drew.
/// ERT against the target and the runtime distribution over a ladder of targets with its area.
bool drawAnytimePicture(std::ostream& s, const StudyContext& context);
/// Quartiles of the regret at a ladder of budgets.
bool drawFixedBudgetPicture(std::ostream& s, const StudyContext& context);
/// With a numeric factor: statistics against its values, one line per level of another.
bool drawSweepPicture(std::ostream& s, const StudyContext& context);
/// With two numeric factors: the success rate over them.
bool drawHeatMapPicture(std::ostream& s, const StudyContext& context);
/// With 2 to 24 configurations and seeds in common: the critical-difference diagram.
bool drawCriticalDifferencePicture(std::ostream& s, const StudyContext& context);
/// On a full-factorial grid: η² of the final regret's main effects and two-way interactions.
bool drawEffectsPicture(std::ostream& s, const StudyContext& context);

}  // namespace sga::lab::analysis
