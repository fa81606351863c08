// The trace reader of view: a trace file as `sga-lab trace` writes it. A trace that is not
// as trace writes it ends in LabError and nothing else.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_files.hpp"
#include "lab/core/error.hpp"
#include "lab/view/view.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sga::fuzz::freshScratch();
  const auto path = sga::fuzz::writeScratch("trace.jsonl", sga::fuzz::asText(data, size));
  try {
    sga::lab::view::readTrace(path);
  } catch (const sga::lab::LabError&) {
  }
  return 0;
}
