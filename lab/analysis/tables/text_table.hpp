#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "lab/analysis/tables/table_format.hpp"

namespace sga::lab::analysis {

/// Columns a printed table fits unless asked to be wide.
inline constexpr std::size_t TABLE_WIDTH = 100;

/// How a table of text is fitted to the terminal.
struct TextTableLayout {
  std::size_t width = TABLE_WIDTH;  ///< columns to fit
  std::size_t keyColumns = 1;       ///< leading columns that name a row, repeated in each part
  bool wide = false;                ///< everything on one line per row, however wide
};

/// Rows of cells, the first the header, as aligned text (right-aligned where `rightAligned`
/// says so). Unless `layout.wide`: a column other than the key columns that holds the same
/// value in every row (of two or more) is left out and said once above the table ("same in
/// every row: runs = 30; test = U normal", wrapped as fitText does); headers wrap at words onto
/// at most two lines; and when the columns are still wider than `layout.width`, they are split
/// into parts printed one below the other, each beginning with the key columns.
std::string fitTextTable(const std::vector<std::vector<std::string>>& rows,
                         const std::vector<bool>& rightAligned, const TextTableLayout& layout);

/// `rows` in `format`: text fitted by fitTextTable, the other formats whole (renderTable).
std::string printedTable(const std::vector<std::vector<std::string>>& rows,
                         const std::vector<bool>& rightAligned, TableFormat format,
                         const TextTableLayout& layout);

/// Each line of `text` wrapped at words to `layout.width`, continuations indented by two.
std::string fitText(const std::string& text, const TextTableLayout& layout);

}  // namespace sga::lab::analysis
