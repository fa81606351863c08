// The tuning directory reader and what the tuning pictures work out from it: scenario.json,
// configurations.csv, race.csv, elites.csv, test.csv, journal.csv and ablation.csv (the input
// cut at NULs; an empty piece of the last three leaves the file out). Malformed files end in
// LabError and nothing else; the script of pictures is made from whatever is read.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_files.hpp"
#include "lab/analysis/plot/plot_tuning.hpp"
#include "lab/analysis/read/tuning.hpp"
#include "lab/core/error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sga::lab;
  static const char* const FILES[] = {"scenario.json", "configurations.csv", "race.csv",
                                      "elites.csv",    "test.csv",           "journal.csv",
                                      "ablation.csv"};
  const auto pieces = sga::fuzz::splitInput(sga::fuzz::asText(data, size), std::size(FILES));
  const auto& dir = sga::fuzz::freshScratch();
  for (std::size_t k = 0; k < std::size(FILES) && k < pieces.size(); ++k) {
    if (k < 4 || !pieces[k].empty()) {
      sga::fuzz::writeScratch(FILES[k], pieces[k]);
    }
  }
  try {
    const analysis::TuningDirectory tuning = analysis::readTuningDirectory(dir);
    analysis::tuningPlotScript(tuning, analysis::PlotChoices());
  } catch (const LabError&) {
  }
  return 0;
}
