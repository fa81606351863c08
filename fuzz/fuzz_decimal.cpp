// The decimal readers, held to each other: what the plain reader reads, every notation reader
// reads alike, and it prints back as itself; whole numbers read as their decimal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "fuzz/fuzz_files.hpp"
#include "lab/analysis/read/decimal.hpp"

namespace {

void require(bool holds) {
  if (!holds) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sga::lab::analysis;
  const std::string_view text = sga::fuzz::asText(data, size);
  const std::optional<Decimal> plain = parseDecimal(text);
  const std::optional<Decimal> notation = parseDecimalNotation(text);
  const std::optional<Decimal> bounded = parseDecimalNotationBounded(text);
  const std::optional<std::int64_t> whole = parseWholeNotation(text, 99'999'999);
  if (plain) {
    require(notation == plain);
    require(parseDecimal(formatDecimal(*plain)) == plain);
  }
  if (notation) {
    require(bounded == notation);
    require(parseDecimal(formatDecimal(*notation)) == notation);
  }
  require(bounded.has_value() || !notation.has_value());
  if (whole) {
    require(*whole >= 0 && *whole <= 99'999'999);
    require(notation == *whole * DECIMAL_ONE || (notation == 0 && *whole == 0));
  }
  return 0;
}
