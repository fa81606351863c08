#include "lab/analysis/read/decimal.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "lab/core/error.hpp"
#include "report/report.hpp"

namespace sga::lab::analysis {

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
  for (; places < 10; ++places) {
    fraction *= 10;
  }
  const Decimal magnitude = whole * DECIMAL_ONE + fraction + (roundUp ? 1 : 0);
  return negative ? -magnitude : magnitude;
}

std::optional<Decimal> parseDecimalNotation(std::string_view text) {
  // Sign, digits with the place of the point, exponent; the point is then moved on the digits
  // themselves, so no binary value comes in between.
  std::size_t i = 0;
  const bool negative = i < text.size() && text[i] == '-';
  i += i < text.size() && (text[i] == '-' || text[i] == '+') ? 1 : 0;
  std::string digits;           // without leading zeros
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
      if (!digits.empty() || c != '0') {
        digits += c;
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
  if (digits.empty()) {
    return Decimal{0};
  }
  // The value is digits x 10^shift units of 1e-10.
  constexpr std::int64_t MAX_DIGITS = 18;  // below 10^18 units: magnitudes below 10^8
  const std::int64_t shift = exponent - afterPoint + 10;
  const std::int64_t kept =
      static_cast<std::int64_t>(digits.size()) + std::min<std::int64_t>(shift, 0);
  if (kept + std::max<std::int64_t>(shift, 0) > MAX_DIGITS) {
    return std::nullopt;
  }
  Decimal magnitude = 0;
  for (std::int64_t d = 0; d < kept; ++d) {
    magnitude = magnitude * 10 + (digits[static_cast<std::size_t>(d)] - '0');
  }
  for (std::int64_t d = 0; d < shift; ++d) {
    magnitude *= 10;
  }
  if (kept >= 0 && kept < static_cast<std::int64_t>(digits.size()) &&
      digits[static_cast<std::size_t>(kept)] >= '5') {
    ++magnitude;  // half away from zero, as parseDecimal rounds
  }
  if (magnitude >= DECIMAL_ONE * 100'000'000) {
    return std::nullopt;
  }
  return negative ? -magnitude : magnitude;
}

Decimal toDecimal(double value) {
  const std::string text = formatFixed(value);
  const std::optional<Decimal> decimal = parseDecimal(text);
  if (!decimal) {
    throw LabError(EXIT_FAILED, "number out of range: " + text.substr(0, 63));
  }
  return *decimal;
}

double toDouble(Decimal value) {
  return static_cast<double>(value) / static_cast<double>(DECIMAL_ONE);
}

std::string formatDecimal(Decimal value) {
  const Decimal magnitude = value < 0 ? -value : value;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s%lld.%010lld", value < 0 ? "-" : "",
                static_cast<long long>(magnitude / DECIMAL_ONE),
                static_cast<long long>(magnitude % DECIMAL_ONE));
  return buffer;
}

}  // namespace sga::lab::analysis
