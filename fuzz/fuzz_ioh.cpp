// The readers of an IOHprofiler export (the tests' own): a .dat file read back, and the
// checker of a whole export (the input cut at its first NUL into a configuration's .json and its
// .dat). Malformed files end in LabError or in findings, nothing else.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_files.hpp"
#include "lab/core/error.hpp"
#include "support/ioh_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sga::lab;
  const auto pieces = sga::fuzz::splitInput(sga::fuzz::asText(data, size), 2);
  const auto& dir = sga::fuzz::freshScratch();
  sga::fuzz::writeScratch("export/c0/IOHprofiler_f1_sga_objective.json", pieces[0]);
  const auto dat = sga::fuzz::writeScratch(
      "export/c0/data_f1_sga_objective/IOHprofiler_f1_DIM24.dat", pieces[1]);
  try {
    analysis::readExportedRuns(dat);
  } catch (const LabError&) {
  }
  try {
    analysis::checkIohExport(dir / "export");
  } catch (const LabError&) {
  }
  return 0;
}
