/*
 * Turns cells and numbers into the strings that tables are made of. alignTable goes over its rows
 * twice, first for the widest cell of each column, then to pad and join, because a line can't be
 * padded before all widths are known. The number functions deal with NaN and the infinities first,
 * so only finite values reach the actual formatting. Widths are counted in bytes.
 */
#include "lab/analysis/tables/table.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "report/report.hpp"

namespace sga::lab::analysis {

std::string alignTable(const std::vector<std::vector<std::string>>& rows,
                       const std::vector<bool>& rightAligned) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    // Rows may differ in length: the list of widths only grows, and a short row simply ends early.
    widths.resize(std::max(widths.size(), row.size()));
    for (std::size_t c = 0; c < row.size(); ++c) {
      widths[c] = std::max(widths[c], row[c].size());
    }
  }
  std::string text;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t c = 0; c < row.size(); ++c) {
      const std::string padding(widths[c] - row[c].size(), ' ');
      const bool right = c < rightAligned.size() && rightAligned[c];
      line += (c == 0 ? "" : "  ") + (right ? padding + row[c] : row[c] + padding);
    }
    while (!line.empty() && line.back() == ' ') {
      line.pop_back();
    }
    text += line + "\n";
  }
  return text;
}

std::string csvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) {
    return text;
  }
  std::string quoted = "\"";
  for (const char c : text) {
    quoted += c == '"' ? "\"\"" : std::string(1, c);
  }
  return quoted + "\"";
}

std::string parameterFields(const ConfigParameters& parameters) {
  std::string fields;
  for (const std::int64_t value : parameters.values) {
    fields += ',' + std::to_string(value);
  }
  return fields;
}

std::string formatTenDecimals(double value) {
  if (std::isnan(value)) {
    return "";
  }
  if (std::isinf(value)) {
    return value > 0 ? "inf" : "-inf";
  }
  return formatFixed(value);
}

std::string formatNumber(double value, const char* format) {
  if (std::isnan(value)) {
    return "";
  }
  if (std::isinf(value)) {
    return value > 0 ? "inf" : "-inf";
  }
  char buffer[64];
  // `format` must take exactly one double. At most 63 characters fit before the terminator, and
  // snprintf cuts off the rest.
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

std::string formatTenPlaces(double value) {
  return formatNumber(value, "%.10f");
}

}  // namespace sga::lab::analysis
