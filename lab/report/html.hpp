#pragma once

// The pieces of the report page: CSV files read back into rows and shown as sortable tables, and
// gnuplot's SVG pictures made fit to stand inline, many on one page. Text is escaped by
// lab/core/html_text.hpp, as on every page of the lab.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "lab/core/html_text.hpp"  // escapeHtml

namespace sga::lab::report {

/// A path for an href: each byte outside letters, digits and -._~/ percent-encoded, then
/// escaped.
std::string hrefOf(std::string_view path);

/// A CSV file as an analysis wrote it: its name, its bytes and its records, the header first.
struct CsvTable {
  std::string name;
  std::string text;
  std::vector<std::vector<std::string>> rows;

  /// The column named `column`; rows.front().size() when there is none.
  std::size_t column(std::string_view column) const;
  /// The cell of data row `row` (from 1) in `column`; empty when there is no such column.
  const std::string& cell(std::size_t row, std::string_view column) const;
};

/// The records of CSV text (RFC 4180: fields may be quoted, "" a quote within); a last line
/// without its line feed counts.
std::vector<std::vector<std::string>> parseCsv(std::string_view text);

/// A table of `csv` whose header cells sort it: a cell of the page for each field of the
/// file, as written. The columns equal in every row are put aside (shown on demand) and named
/// above the table. `id` names the table on the page.
std::string csvTableHtml(const CsvTable& csv, std::string_view id);

/// A table of text cells, the header first, escaped; `id` names it.
std::string plainTableHtml(const std::vector<std::vector<std::string>>& rows, std::string_view id);

/// gnuplot's SVG document as an element of the page: the XML prologue dropped, its title
/// `title`, and every id (and each reference to one) prefixed by `prefix`, so that many
/// pictures share a page without their definitions mixing. Throws LabError (EXIT_FAILED) when
/// it is not an SVG document or holds a script, an event handler or a reference outside
/// itself.
std::string inlineSvg(std::string_view svg, std::string_view prefix, std::string_view title);

}  // namespace sga::lab::report
