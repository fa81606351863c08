/*
 * Turns decimal text into fixed-point integers counting units of 10^-10, and back into doubles or
 * text. Two reading paths exist: one takes plain digits with an optional point, the other also
 * takes an exponent and goes through an intermediate form of significant digits and a power of
 * ten, which is then scaled to the unit the caller wants. Both work on integers alone, round half
 * away from zero and keep magnitudes below 10^8, so a result stays under 10^18 units and fits 64
 * bits. Malformed text gives an empty optional; a double out of range throws.
 */
#include "lab/analysis/read/decimal.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "lab/core/error.hpp"
#include "report/report.hpp"

namespace sga::lab::analysis {

// The whole text must be consumed and hold at least one digit, on either side of the point: "5."
// and ".5" are read, "." and "-" are not.
std::optional<Decimal> parseDecimal(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  constexpr Decimal WHOLE_LIMIT = 100'000'000;  // far beyond any fitness
  Decimal whole = 0;
  std::size_t digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    whole = whole * 10 + (text[i] - '0');
    // Checked at each digit, so whole stays below 10^9 even here and a long run of digits cannot
    // overflow.
    if (whole >= WHOLE_LIMIT) {
      return std::nullopt;
    }
  }
  Decimal fraction = 0;
  int places = 0;
  bool roundUp = false;
  if (i < text.size() && text[i] == '.') {
    ++i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
      if (places < 10) {
        fraction = fraction * 10 + (text[i] - '0');
        // Only the eleventh place decides the rounding. Moving places on to 11 makes the loop skip
        // later digits, though they must still be digits.
        ++places;
      } else if (places == 10) {
        roundUp = text[i] >= '5';
        ++places;
      }
    }
  }
  if (digits == 0 || i != text.size()) {
    return std::nullopt;
  }
  // Pads a short fraction to ten places: "0.25" holds 25 after two places and becomes 2500000000.
  for (; places < 10; ++places) {
    fraction *= 10;
  }
  // A round-up may carry into the whole part: 0.99999999999 gives 9999999999 + 1, which is exactly
  // one.
  const Decimal magnitude = whole * DECIMAL_ONE + fraction + (roundUp ? 1 : 0);
  if (magnitude >= WHOLE_LIMIT * DECIMAL_ONE) {
    return std::nullopt;  // rounded up to the limit
  }
  return negative ? -magnitude : magnitude;
}

namespace {

/// A number read from its text as digits x 10^exponent, without leading zeros.
struct Notation {
  bool negative = false;
  std::string digits;  ///< empty for zero
  // Power of ten of the last digit kept: "0.0050" is digits "50" with exponent -4.
  std::int64_t exponent = 0;
};

/// Sign, digits with the place of the point, exponent; nothing when `text` is not a number.
std::optional<Notation> readNotation(std::string_view text) {
  Notation number;
  std::size_t i = 0;
  number.negative = i < text.size() && text[i] == '-';
  i += i < text.size() && (text[i] == '-' || text[i] == '+') ? 1 : 0;
  std::int64_t afterPoint = 0;  // digits written after the point
  bool point = false;
  bool anyDigit = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.' && !point) {
      point = true;
    } else if (c >= '0' && c <= '9') {
      anyDigit = true;
      afterPoint += point ? 1 : 0;
      // Leading zeros are dropped here but still counted in afterPoint, so the place of the point
      // is not lost.
      if (!number.digits.empty() || c != '0') {
        number.digits += c;
      }
    } else {
      break;
    }
  }
  std::int64_t exponent = 0;
  if (anyDigit && i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    const bool down = i < text.size() && text[i] == '-';
    i += i < text.size() && (text[i] == '-' || text[i] == '+') ? 1 : 0;
    const std::size_t first = i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      // Capped so that a long exponent cannot overflow; a million is already far outside what
      // scaledMagnitude accepts for digits other than zero.
      exponent = std::min<std::int64_t>(exponent * 10 + (text[i] - '0'), 1'000'000);
    }
    if (i == first) {
      return std::nullopt;
    }
    exponent = down ? -exponent : exponent;
  }
  if (!anyDigit || i != text.size()) {
    return std::nullopt;
  }
  number.exponent = exponent - afterPoint;
  return number;
}

/// The magnitude of `number` in units of 10^-places, rounded half away from zero; nothing when
/// it is `limit` or more.
std::optional<std::int64_t> scaledMagnitude(const Notation& number, std::int64_t places,
                                            std::int64_t limit) {
  // Zero leaves before the shift is looked at, so "0e999999" is 0 and not out of range.
  if (number.digits.empty()) {
    return 0;
  }
  // The value is digits x 10^shift units.
  constexpr std::int64_t MAX_DIGITS = 18;  // below 10^18 units
  const std::int64_t shift = number.exponent + places;
  // Number of leading digits at or above the unit. It is negative when the value is under a tenth
  // of a unit, and then nothing is kept or rounded up.
  const std::int64_t kept =
      static_cast<std::int64_t>(number.digits.size()) + std::min<std::int64_t>(shift, 0);
  // The sum is the digit count of the scaled value. As the first digit is not zero, more than 18
  // means at least 10^18, refused before the loops could overflow, whatever the limit.
  if (kept + std::max<std::int64_t>(shift, 0) > MAX_DIGITS) {
    return std::nullopt;
  }
  std::int64_t magnitude = 0;
  for (std::int64_t d = 0; d < kept; ++d) {
    magnitude = magnitude * 10 + (number.digits[static_cast<std::size_t>(d)] - '0');
  }
  for (std::int64_t d = 0; d < shift; ++d) {
    magnitude *= 10;
  }
  // With places 0, "12.5" has digits "125" and shift -1: two are kept, and the next, 5, lifts 12
  // to 13.
  if (kept >= 0 && kept < static_cast<std::int64_t>(number.digits.size()) &&
      number.digits[static_cast<std::size_t>(kept)] >= '5') {
    ++magnitude;  // half away from zero, as parseDecimal rounds
  }
  // Tested after rounding, which can itself reach the limit.
  if (magnitude >= limit) {
    return std::nullopt;
  }
  return magnitude;
}

constexpr Decimal NOTATION_LIMIT = DECIMAL_ONE * 100'000'000;

}  // namespace

std::optional<Decimal> parseDecimalNotation(std::string_view text) {
  const std::optional<Notation> number = readNotation(text);
  if (!number) {
    return std::nullopt;
  }
  const std::optional<Decimal> magnitude = scaledMagnitude(*number, 10, NOTATION_LIMIT);
  if (!magnitude) {
    return std::nullopt;
  }
  return number->negative ? -*magnitude : *magnitude;
}

// Differs from parseDecimalNotation only for numbers too large, which become the largest magnitude
// allowed, 99999999.9999999999, with their sign. Malformed text still gives nothing.
std::optional<Decimal> parseDecimalNotationBounded(std::string_view text) {
  const std::optional<Notation> number = readNotation(text);
  if (!number) {
    return std::nullopt;
  }
  const Decimal magnitude =
      scaledMagnitude(*number, 10, NOTATION_LIMIT).value_or(NOTATION_LIMIT - 1);
  return number->negative ? -magnitude : magnitude;
}

// Accepts 0 to maximum inclusive, "-0" included; maximum + 1 must fit 64 bits.
std::optional<std::int64_t> parseWholeNotation(std::string_view text, std::int64_t maximum) {
  const std::optional<Notation> number = readNotation(text);
  if (!number || (number->negative && !number->digits.empty())) {
    return std::nullopt;
  }
  // Whole when the digits standing after the point are all zeros (the first digit never is).
  const std::size_t size = number->digits.size();
  if (size > 0 && number->exponent < 0) {
    const std::int64_t fraction = -number->exponent;
    // "2.50e1" is "250" with exponent -1: the one digit after the point is 0, so it reads as 25.
    // When all digits stand after the point the value is below one but not zero, hence not whole.
    if (fraction >= static_cast<std::int64_t>(size) ||
        number->digits.find_first_not_of('0', size - static_cast<std::size_t>(fraction)) !=
            std::string::npos) {
      return std::nullopt;
    }
  }
  return scaledMagnitude(*number, 0, maximum + 1);
}

// Goes through the printed text, so the result equals what parseDecimal reads back from
// formatFixed's output.
Decimal toDecimal(double value) {
  const std::string text = formatFixed(value);
  const std::optional<Decimal> decimal = parseDecimal(text);
  if (!decimal) {
    throw LabError(EXIT_FAILED, "number out of range: " + text.substr(0, 63));
  }
  return *decimal;
}

// Counts above 2^53 units, about 900719.9, may lose their last places in a double.
double toDouble(Decimal value) {
  return static_cast<double>(value) / static_cast<double>(DECIMAL_ONE);
}

std::string formatDecimal(Decimal value) {
  const Decimal magnitude = value < 0 ? -value : value;
  char buffer[64];
  // The sign is written apart because the whole part of a value between -1 and 0 is 0 and would
  // lose it: -5000000000 prints as -0.5000000000. The zero padding keeps small fractions in their
  // place.
  std::snprintf(buffer, sizeof buffer, "%s%lld.%010lld", value < 0 ? "-" : "",
                static_cast<long long>(magnitude / DECIMAL_ONE),
                static_cast<long long>(magnitude % DECIMAL_ONE));
  return buffer;
}

}  // namespace sga::lab::analysis
