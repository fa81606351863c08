#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sga::lab::analysis {

/// A number in units of 1e-10, the precision of every fitness in the result files, so that
/// values read back compare exactly as they were printed.
using Decimal = std::int64_t;
/// The Decimal standing for 1.
inline constexpr Decimal DECIMAL_ONE = 10'000'000'000;

/// Reads a plain decimal ("-10.9950852579"); more than ten decimals are rounded half away from
/// zero. Nothing when the text is not such a number or is out of range.
std::optional<Decimal> parseDecimal(std::string_view text);
/// Reads a decimal in any notation ("1.5e-10", "0.00000000015") exactly from its text, rounded
/// at the tenth decimal half away from zero. Nothing when the text is not such a number or its
/// magnitude is 10^8 or more.
std::optional<Decimal> parseDecimalNotation(std::string_view text);
/// As parseDecimalNotation, but a magnitude of 10^8 or more (far beyond any fitness) reads as
/// the largest one below it, of the same sign.
std::optional<Decimal> parseDecimalNotationBounded(std::string_view text);
/// A whole number from 0 to `maximum` (at most 10^17) in any decimal notation ("1e8",
/// "2000.0"); nothing for any other text or value.
std::optional<std::int64_t> parseWholeNotation(std::string_view text, std::int64_t maximum);
/// The value `value` prints as with "%.10f", as a Decimal.
Decimal toDecimal(double value);
/// The Decimal as a double (the double nearest to it).
double toDouble(Decimal value);
/// Ten decimals, as the program prints them.
std::string formatDecimal(Decimal value);

}  // namespace sga::lab::analysis
