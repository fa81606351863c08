/*
 * Pins the exact text of analysis tables: how single numbers become strings, and how one small
 * grid of finished strings is laid out and escaped in four formats. The grid's first row is the
 * header, and a parallel list of flags marks the columns aligned right.
 */
#include "lab/analysis/tables/table_format.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace sga;
using namespace sga::lab::analysis;

namespace {

TEST(TableFormat, NumbersForPeople) {
  struct Case {
    std::string printed;
    std::string expected;
  };
  // P-values below 1e-16, zero included, share one label, and NaN prints as an empty cell.
  const Case cases[] = {
      {formatP(4.8e-162), "< 1e-16"},
      {formatP(0.0), "< 1e-16"},
      {formatP(3.2e-7), "3.2e-07"},
      {formatP(0.0118), "0.0118"},
      {formatP(1.0), "1"},
      {formatP(std::nan("")), ""},
      {formatHalves(1206718.5), "1206718.5"},
      {formatHalves(1206718.0), "1206718"},
      {formatHalves(355.0), "355"},
      {formatSpread(5.0e-11), "5.0e-11"},
      {formatSpread(0.0244), "0.0244"},
      {formatSpread(0.0), "0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.printed, c.expected);
  }
}

TEST(TableFormat, Layouts) {
  // The cells hold characters that formats treat differently: Markdown escapes the bar, LaTeX the
  // underscore and the less-than sign, text and CSV neither.
  const std::vector<std::vector<std::string>> rows = {{"config", "p"}, {"a|b_1", "< 1e-16"}};
  const std::vector<bool> right = {false, true};
  EXPECT_EQ(renderTable(rows, right, TableFormat::Text), "config        p\na|b_1   < 1e-16\n");
  EXPECT_EQ(renderTable(rows, right, TableFormat::Csv), "config,p\na|b_1,< 1e-16\n");
  EXPECT_EQ(renderTable(rows, right, TableFormat::Markdown),
            "| config | p |\n| :--- | ---: |\n| a\\|b_1 | < 1e-16 |\n");
  EXPECT_EQ(renderTable(rows, right, TableFormat::Latex),
            "\\begin{tabular}{lr}\n\\hline\nconfig & p \\\\\n\\hline\na|b\\_1 & $<$ 1e-16 \\\\\n"
            "\\hline\n\\end{tabular}\n");
  EXPECT_EQ(parseTableFormat("latex"), TableFormat::Latex);
  EXPECT_FALSE(parseTableFormat("html"));
}

}  // namespace
