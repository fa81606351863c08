// Tables fitted to the terminal: repeated columns said once, headers wrapped, parts that fit.
#include <gtest/gtest.h>

#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "lab/analysis/tables/table.hpp"
#include "lab/analysis/tables/text_table.hpp"

using namespace sga::lab::analysis;

namespace {

using Rows = std::vector<std::vector<std::string>>;

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

/// A table of `columns` numeric columns of ten-decimal numbers besides config and Pmut, every
/// cell distinct.
Rows wideRows(int columns) {
  Rows rows = {{"config", "Pmut"}};
  for (int c = 0; c < columns; ++c) {
    rows[0].push_back("statistic number " + std::to_string(c));
  }
  for (int r = 1; r <= 3; ++r) {
    rows.push_back({std::to_string(r), std::to_string(r * 2)});
    for (int c = 0; c < columns; ++c) {
      rows.back().push_back(std::to_string(r) + "." + std::to_string(1000000000 + c));
    }
  }
  return rows;
}

TEST(TextTable, ANarrowTableIsPrintedAsItIs) {
  const Rows rows = {{"config", "runs", "median"}, {"1", "30", "10.5"}, {"2", "29", "9.25"}};
  const std::vector<bool> right = {false, true, true};
  EXPECT_EQ(fitTextTable(rows, right, {}), alignTable(rows, right));
  EXPECT_EQ(fitTextTable(rows, right, {.wide = true}), alignTable(rows, right));
}

TEST(TextTable, SaysAColumnThatRepeatsOnceAboveTheTable) {
  const Rows rows = {
      {"config", "Pmut", "runs", "max"}, {"1", "5", "30", "10.99"}, {"2", "5", "30", "10.98"}};
  const std::vector<bool> right = {false, false, true, true};
  EXPECT_EQ(fitTextTable(rows, right, {.keyColumns = 2}),
            "same in every row: runs = 30\n\nconfig  Pmut    max\n1       5     10.99\n"
            "2       5     10.98\n");
  // Several, broken between them where the line would be too long.
  EXPECT_EQ(fitTextTable(rows, right, {.width = 30}),
            "same in every row: Pmut = 5;\n  runs = 30\n\nconfig    max\n1       10.99\n"
            "2       10.98\n");
  // One row repeats nothing; --wide keeps every column.
  const Rows one = {rows[0], rows[1]};
  EXPECT_EQ(fitTextTable(one, right, {}), alignTable(one, right));
  EXPECT_EQ(fitTextTable(rows, right, {.keyColumns = 2, .wide = true}), alignTable(rows, right));
}

TEST(TextTable, WrapsLongHeadersAtWordsOverNarrowColumns) {
  const Rows rows = {{"config", "evals to hit (median)"}, {"1", "3800"}, {"2", "100"}};
  const std::string text = fitTextTable(rows, {false, true}, {});
  EXPECT_EQ(text,
            "        evals to hit\nconfig      (median)\n1               3800\n"
            "2                100\n");
}

TEST(TextTable, SplitsWhatIsTooWideIntoPartsThatBeginWithTheKeyColumns) {
  const Rows rows = wideRows(9);
  std::vector<bool> right(rows[0].size(), true);
  right[0] = right[1] = false;
  for (const std::size_t width : {40u, 60u, 100u}) {
    SCOPED_TRACE(width);
    const std::string text = fitTextTable(rows, right, {.width = width, .keyColumns = 2});
    const std::vector<std::string> lines = linesOf(text);
    std::size_t parts = 0;
    for (const std::string& line : lines) {
      EXPECT_LE(line.size(), width) << line;
      parts += line.rfind("1       2", 0) == 0 ? 1 : 0;  // each part's first data row
    }
    EXPECT_GT(parts, 1u) << text;
    for (std::size_t r = 1; r < rows.size(); ++r) {
      for (std::size_t c = 2; c < rows[r].size(); ++c) {
        EXPECT_NE(text.find(rows[r][c]), std::string::npos) << rows[r][c];
      }
    }
  }
  const std::string wide = fitTextTable(rows, right, {.width = 40, .keyColumns = 2, .wide = true});
  EXPECT_EQ(linesOf(wide).size(), rows.size());
}

TEST(TextTable, SpreadsTheColumnsEvenlyOverTheFewestParts) {
  // Key columns 14 wide with their gaps, then five columns of 12 (14 with the gap): four fit
  // in 70, five do not: two parts of three and two columns, not four and one.
  const Rows rows = wideRows(5);
  std::vector<bool> right(rows[0].size(), true);
  right[0] = right[1] = false;
  const std::vector<std::string> lines =
      linesOf(fitTextTable(rows, right, {.width = 70, .keyColumns = 2}));
  std::vector<std::size_t> columns;  // per part, from its first data row
  for (const std::string& line : lines) {
    if (line.rfind("1       2", 0) == 0) {
      std::istringstream cells(line);
      columns.push_back(
          static_cast<std::size_t>(std::distance(std::istream_iterator<std::string>(cells),
                                                 std::istream_iterator<std::string>())) -
          2);
    }
  }
  EXPECT_EQ(columns, (std::vector<std::size_t>{3, 2}));
}

TEST(TextTable, NotesWrapAtWordsWithTheirContinuationsIndented) {
  const std::string line = "note: " + std::string(30, 'a') + " " + std::string(30, 'b') + " " +
                           std::string(30, 'c') + "\nshort  line\n";
  EXPECT_EQ(fitText(line, {.width = 70}), "note: " + std::string(30, 'a') + " " +
                                              std::string(30, 'b') + "\n  " + std::string(30, 'c') +
                                              "\nshort  line\n");
  // A word longer than the width stays whole; --wide leaves the text as it is.
  EXPECT_EQ(fitText(line, {.width = 20}), "note:\n  " + std::string(30, 'a') + "\n  " +
                                              std::string(30, 'b') + "\n  " + std::string(30, 'c') +
                                              "\nshort  line\n");
  EXPECT_EQ(fitText(line, {.width = 20, .wide = true}), line);
}

}  // namespace
