// The results reader: final.csv and runs.csv (the input cut at its first NUL), read together
// and final.csv alone. Malformed files end in LabError and nothing else.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_files.hpp"
#include "lab/analysis/read/reading.hpp"
#include "lab/core/error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sga::lab;
  const auto pieces = sga::fuzz::splitInput(sga::fuzz::asText(data, size), 2);
  const auto& dir = sga::fuzz::freshScratch();
  sga::fuzz::writeScratch("final.csv", pieces[0]);
  sga::fuzz::writeScratch("runs.csv", pieces[1]);
  const analysis::Decimal optimum = *analysis::parseDecimal("10.9950852579");
  try {
    analysis::readExperiment(dir, optimum);
  } catch (const LabError&) {
  }
  try {
    analysis::readFinalResults(dir, optimum);
  } catch (const LabError&) {
  }
  return 0;
}
