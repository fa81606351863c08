#pragma once

// The pictures of the runs themselves: convergence, final regret and the ECDF of the first
// hits, drawn from one layout worked out once per script (PlotLayout), with the data blocks
// every picture of the script reads.

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "lab/analysis/plot/plot.hpp"
#include "lab/analysis/plot/plot_frame.hpp"
#include "lab/analysis/read/experiment.hpp"
#include "lab/analysis/study/summary.hpp"

namespace sga::lab::analysis {

/// Quartiles of fbest and of the regret over the runs at one evaluation count.
struct ConvergenceRow {
  std::int64_t evaluations = 0;
  double fbest[3] = {};   ///< lower quartile, median, upper quartile
  double regret[3] = {};  ///< the same for optimum - fbest, at least REGRET_FLOOR
};

/// What every picture of one script shares, worked out once from the experiment.
struct PlotLayout {
  const Experiment* experiment = nullptr;
  const Target* target = nullptr;
  const PlotChoices* choices = nullptr;
  Decimal optimum = 0;
  std::size_t count = 0;  ///< configurations
  Design design;
  std::vector<std::string> labels;  ///< of the configurations, from their differing parameters
  std::vector<std::vector<ConvergenceRow>> curves;  ///< per configuration, then per pool
  std::int64_t first = 0;                           ///< smallest evaluation count reported
  std::int64_t last = 0;                            ///< largest final evaluation count
  bool logx = false;                                ///< evaluations on a log scale
  /// Where the evaluations axis starts: on a log axis a decade below the smallest PopSize, so
  /// that the initial population takes no more than that decade.
  std::int64_t axisFirst = 1;
  double largestRegret = 0.0;  ///< of the upper quartiles of the convergence curves
  double largestFinalRegret = 0.0;
  double smallestFinalRegret = 0.0;
  double low = 0.0;   ///< bottom of the fbest axis
  double high = 0.0;  ///< the optimum
  std::size_t mostRuns = 0;
  std::vector<std::size_t> facetSizes;  ///< configurations per facet
  /// Beyond POOL_LIMIT configurations: the runs of each colour level, whose curves follow the
  /// configurations' in `curves` (curve count + k is level k's).
  std::vector<ConfigurationResults> pools;
  bool pooled() const { return !pools.empty(); }
  const ConfigurationResults& runsOf(std::size_t curve) const {
    return curve < count ? experiment->configurations[curve] : pools[curve - count];
  }
  std::size_t colourOf(std::size_t curve) const {
    return curve < count ? design.colourOf[curve] : curve - count;
  }
  std::size_t colours() const {
    return design.colour != nullptr ? design.colour->levels.size() : 1;
  }
};

/// The layout of the pictures of `experiment` (every evaluation counted) as `choices` asks.
PlotLayout plotLayout(const Experiment& experiment, Decimal optimum, const Target& target,
                      const PlotChoices& choices);

/// The data blocks every picture of the script reads.
void writeData(std::ostream& s, const PlotLayout& layout);

/// Convergence of the regret (or with `fbest`, of fbest on a linear axis): median per
/// configuration, with the quartile band while a panel has few curves.
void drawConvergence(std::ostream& s, const PlotLayout& layout, bool fbest);

/// Final regret as box plots, every run (or an even sample by rank) a dot inside its box.
/// Boxes of one dash level stand together; when a panel would hold more boxes than fit at
/// BOX_SLOT, each dash level of each facet gets its own panel instead.
void drawFinalRegret(std::ostream& s, const PlotLayout& layout);

/// Share of the runs at the target by each evaluation count.
void drawHitsEcdf(std::ostream& s, const PlotLayout& layout);

}  // namespace sga::lab::analysis
