// The value lists of run's grid options (--pop, --seeds, --crossover ...): the first byte
// chooses whether crossover names are allowed. A list is read or refused with
// std::invalid_argument, and what is read holds no value twice.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <stdexcept>

#include "fuzz/fuzz_files.hpp"
#include "lab/core/grid.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const bool names = (data[0] & 1) != 0;
  try {
    const std::vector<std::int32_t> values =
        sga::lab::parseValueList(sga::fuzz::asText(data + 1, size - 1), names);
    if (values.empty() ||
        std::set<std::int32_t>(values.begin(), values.end()).size() != values.size()) {
      std::abort();
    }
  } catch (const std::invalid_argument&) {
  }
  return 0;
}
