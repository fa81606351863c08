// The manifest reader: manifest.json as a results directory holds it, read as every command
// reads it. A manifest that is not one of ours ends in LabError and nothing else.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_files.hpp"
#include "lab/core/error.hpp"
#include "lab/core/manifest.hpp"
#include "lab/core/store/index.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sga::lab;
  const auto& dir = sga::fuzz::freshScratch();
  sga::fuzz::writeScratch(MANIFEST_FILE, sga::fuzz::asText(data, size));
  try {
    readManifest(dir);
  } catch (const LabError&) {
  }
  try {
    readRecordFormat(dir);
  } catch (const LabError&) {
  }
  return 0;
}
