#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sga::lab::analysis {

/// How printed tables are laid out.
enum class TableFormat { Text, Csv, Markdown, Latex };

/// The format named `name` ("text", "csv", "markdown", "latex"); nothing for another name.
std::optional<TableFormat> parseTableFormat(std::string_view name);

/// Rows of cells, the first the header, in `format`: aligned text (as alignTable), CSV,
/// a Markdown pipe table or a LaTeX tabular; `rightAligned` says which columns hold numbers.
std::string renderTable(const std::vector<std::vector<std::string>>& rows,
                        const std::vector<bool>& rightAligned, TableFormat format);

/// Lines of notes as comments of `format`, one per line, so that the table stays a valid file:
/// Markdown HTML comments (no "--" inside), LaTeX "%" comments with the special characters
/// escaped; text and CSV have no comments and get the notes as they are.
std::string noteComments(const std::string& notes, TableFormat format);

/// A p-value for people: three significant digits, scientific below 0.001, "< 1e-16" below
/// that; empty for NaN.
std::string formatP(double p);
/// A statistic that is a whole number or a half (U, V): "1206718.5", "355".
std::string formatHalves(double value);
/// A small spread with significant digits: "5.0e-11", "0.0244"; "0" for zero.
std::string formatSpread(double value);

}  // namespace sga::lab::analysis
