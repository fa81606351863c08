#pragma once

// Tables as text: cells aligned in columns, CSV fields, numbers formatted as the program prints
// them. table_format.hpp renders rows as text, CSV, Markdown or LaTeX; text_table.hpp fits text
// tables and notes to the width of a terminal.

#include <string>
#include <vector>

#include "lab/analysis/read/experiment.hpp"

namespace sga::lab::analysis {

/// Rows of text cells, the first being the header.
using TableRows = std::vector<std::vector<std::string>>;

/// Rows of text cells, the first being the header, with every column padded to its widest
/// cell: right-aligned where `rightAligned` says so, left-aligned otherwise.
std::string alignTable(const std::vector<std::vector<std::string>>& rows,
                       const std::vector<bool>& rightAligned);

/// A CSV field: the text itself, or quoted (quotes doubled) when it holds a comma, a quote or
/// a line break.
std::string csvField(const std::string& text);
/// The configuration parameters as CSV fields, each after a comma: ",100,10000,0,75,5,3".
std::string parameterFields(const ConfigParameters& parameters);

/// `value` with ten decimals, as the program prints it; an empty string for NaN, "inf" for
/// infinity.
std::string formatTenDecimals(double value);
/// `value` as printf's "%.10f" prints it; an empty string for NaN, "inf" for infinity.
std::string formatTenPlaces(double value);
/// `value` printed with the printf `format`; an empty string for NaN, "inf" for infinity.
std::string formatNumber(double value, const char* format);

}  // namespace sga::lab::analysis
