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
};

/// Draws anytime (ERT against the target, runtime distribution over a ladder of targets with
/// its area), and when the design allows a sweep (statistics against a numeric factor, one line
/// per level of another) and a heat map (success rate over two numeric factors); returns the
/// names of the pictures drawn.
std::vector<std::string> drawStudies(std::ostream& s, const StudyContext& context);

}  // namespace sga::lab::analysis
