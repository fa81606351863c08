/*
 * Renders rows of cells in one of four formats and prints statistics as short cell text.
 * renderTable leaves aligned text to alignTable and builds the other formats itself, passing each
 * cell through the escaping of its format, so callers hand over plain cells. noteComments uses the
 * same LaTeX escaping for the lines that accompany a table. The first row is treated as the header
 * in Markdown and LaTeX, where a rule follows it.
 */
#include "lab/analysis/tables/table_format.hpp"

#include <cmath>
#include <cstdio>

#include "lab/analysis/tables/table.hpp"

namespace sga::lab::analysis {

namespace {

std::string printed(const char* format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

std::string markdownCell(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    if (c == '|') {
      escaped += '\\';
    }
    escaped += c;
  }
  return escaped;
}

std::string latexCell(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '&':
      case '%':
      case '$':
      case '#':
      case '_':
      case '{':
      case '}':
        escaped += '\\';
        escaped += c;
        break;
      case '~':
        // A backslash before ~ or ^ would make an accent in LaTeX, and a doubled backslash a line
        // break, so these three become commands. The closing {} ends the command name, which would
        // otherwise swallow a following space.
        escaped += "\\textasciitilde{}";
        break;
      case '^':
        escaped += "\\textasciicircum{}";
        break;
      case '\\':
        escaped += "\\textbackslash{}";
        break;
      case '<':
        // Set in math mode, as LaTeX's default text font shows another glyph for this character.
        // The "< 1e-16" of formatP becomes "$<$ 1e-16".
        escaped += "$<$";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

}  // namespace

std::string noteComments(const std::string& notes, TableFormat format) {
  if (format != TableFormat::Markdown && format != TableFormat::Latex) {
    return notes;
  }
  std::string text;
  std::size_t start = 0;
  while (start < notes.size()) {
    std::size_t end = notes.find('\n', start);
    end = end == std::string::npos ? notes.size() : end;
    std::string line = notes.substr(start, end - start);
    // Steps over the line break. For a last line without one, start passes the end of the notes
    // and the loop stops.
    start = end + 1;
    if (line.empty()) {
      continue;
    }
    if (format == TableFormat::Latex) {
      text.append("% ").append(latexCell(line)).append("\n");
      continue;
    }
    // Searching again from the same place catches overlapping pairs: "---" becomes "- --", then "-
    // - -". Each replacement separates one pair, so the loop ends.
    for (std::size_t at = line.find("--"); at != std::string::npos; at = line.find("--", at)) {
      line.replace(at, 2, "- -");
    }
    if (line.back() == '-') {
      line += ' ';
    }
    text.append("<!-- ").append(line).append(" -->\n");
  }
  return text;
}

std::optional<TableFormat> parseTableFormat(std::string_view name) {
  if (name == "text") {
    return TableFormat::Text;
  }
  if (name == "csv") {
    return TableFormat::Csv;
  }
  if (name == "markdown") {
    return TableFormat::Markdown;
  }
  if (name == "latex") {
    return TableFormat::Latex;
  }
  return std::nullopt;
}

std::string renderTable(const std::vector<std::vector<std::string>>& rows,
                        const std::vector<bool>& rightAligned, TableFormat format) {
  const auto right = [&](std::size_t c) { return c < rightAligned.size() && rightAligned[c]; };
  std::string text;
  switch (format) {
    case TableFormat::Text:
      return alignTable(rows, rightAligned);
    case TableFormat::Csv:
      for (const auto& row : rows) {
        for (std::size_t c = 0; c < row.size(); ++c) {
          if (c > 0) {
            text += ',';
          }
          text += csvField(row[c]);
        }
        text += '\n';
      }
      return text;
    case TableFormat::Markdown:
      for (std::size_t r = 0; r < rows.size(); ++r) {
        text += '|';
        for (const std::string& cell : rows[r]) {
          text += ' ';
          text += markdownCell(cell);
          text += " |";
        }
        text += '\n';
        if (r == 0) {
          text += '|';
          for (std::size_t c = 0; c < rows[r].size(); ++c) {
            text += right(c) ? " ---: |" : " :--- |";
          }
          text += '\n';
        }
      }
      return text;
    case TableFormat::Latex: {
      text = "\\begin{tabular}{";
      // The column specification is taken from the header alone, so no later row should have more
      // cells than it. Without rows it stays empty, and front() isn't called.
      for (std::size_t c = 0; c < (rows.empty() ? 0 : rows.front().size()); ++c) {
        text += right(c) ? 'r' : 'l';
      }
      text += "}\n\\hline\n";
      for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
          if (c > 0) {
            text += " & ";
          }
          text += latexCell(rows[r][c]);
        }
        text += r == 0 ? " \\\\\n\\hline\n" : " \\\\\n";
      }
      return text + "\\hline\n\\end{tabular}\n";
    }
  }
  return text;
}

std::string formatP(double p) {
  if (std::isnan(p)) {
    return "";
  }
  // Zero lands here too, so a p-value that underflowed is shown as a bound and not as 0. Above it,
  // 0.00052 prints as "5.2e-04" and 0.03142 as "0.0314".
  if (p < 1e-16) {
    return "< 1e-16";
  }
  return printed(p < 1e-3 ? "%.1e" : "%.3g", p);
}

std::string formatHalves(double value) {
  if (!std::isfinite(value)) {
    return std::isnan(value) ? "" : value > 0 ? "inf" : "-inf";
  }
  return printed(value == std::floor(value) ? "%.0f" : "%.1f", value);
}

std::string formatSpread(double value) {
  if (std::isnan(value)) {
    return "";
  }
  // Caught before the threshold below, which would print zero as "0.0e+00".
  if (value == 0.0) {
    return "0";
  }
  return printed(std::fabs(value) < 1e-3 ? "%.1e" : "%.3g", value);
}

}  // namespace sga::lab::analysis
