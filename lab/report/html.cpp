/*
 * Reads CSV text into rows and turns rows, paths and SVG pictures into pieces of HTML for one
 * page. parseCsv gives the rows that a CsvTable holds, column() and cell() look them up by header
 * name, and csvTableHtml renders them with classes that it works out from the cells. Text from
 * outside goes through escapeHtml on its way into the markup. inlineSvg instead copies a picture's
 * markup, renaming its ids and throwing LabError on content that it refuses.
 */
#include "lab/report/html.hpp"

#include <cctype>
#include <charconv>
#include <cmath>

#include "lab/core/error.hpp"

namespace sga::lab::report {

namespace {

/// Whether `text` is a number as the analyses write them (inf and -inf included).
bool numeric(const std::string& text) {
  if (text == "inf" || text == "-inf") {
    return true;
  }
  double value = 0.0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // The whole text must be consumed, so "12x" is no number, and neither is a value out of double's
  // range.
  return !text.empty() && error == std::errc() && stop == end;
}

}  // namespace

std::string hrefOf(std::string_view path) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : path) {
    // char may be signed. Without the cast a byte above 127 could be negative, which isalnum does
    // not accept and which would give a wrong index into HEX.
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0 || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      out += c;
    } else {
      // A space, byte 0x20, becomes "%20". A character of several UTF-8 bytes is written as one
      // such group per byte, and the slash is kept so that the path keeps its parts.
      out += '%';
      out += HEX[byte >> 4];
      out += HEX[byte & 15];
    }
  }
  return escapeHtml(out);
}

// Needs a header row. If a name occurs twice the first column wins, and an unknown name gives the
// number of columns.
std::size_t CsvTable::column(std::string_view wanted) const {
  const std::vector<std::string>& header = rows.front();
  for (std::size_t k = 0; k < header.size(); ++k) {
    if (header[k] == wanted) {
      return k;
    }
  }
  return header.size();
}

const std::string& CsvTable::cell(std::size_t row, std::string_view wanted) const {
  // Static, so that the returned reference stays valid after the call. It stands for the cell of a
  // row that does not exist or that ends early.
  static const std::string none;
  const std::size_t k = column(wanted);
  return row < rows.size() && k < rows[row].size() ? rows[row][k] : none;
}

std::vector<std::vector<std::string>> parseCsv(std::string_view text) {
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record;
  std::string field;
  bool quoted = false;
  bool started = false;  // something of the record has been read
  for (std::size_t k = 0; k < text.size(); ++k) {
    const char c = text[k];
    // Inside quotes commas and line breaks belong to the field, and a doubled quote stands for one
    // quote: the field "a ""b""" is read as a "b".
    if (quoted) {
      if (c != '"') {
        field += c;
      } else if (k + 1 < text.size() && text[k + 1] == '"') {
        field += '"';
        ++k;
      } else {
        quoted = false;
      }
      continue;
    }
    started = true;
    if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      record.push_back(std::move(field));
      // A moved-from string has an unspecified value, so it is cleared before the next field is
      // built in it.
      field.clear();
    } else if (c == '\n') {
      record.push_back(std::move(field));
      field.clear();
      records.push_back(std::move(record));
      record.clear();
      // Reset so that a final line break adds no empty record, while a last line without one is
      // still added after the loop.
      started = false;
    } else if (c != '\r') {
      field += c;
    }
  }
  if (started || quoted) {
    record.push_back(std::move(field));
    records.push_back(std::move(record));
  }
  return records;
}

std::string csvTableHtml(const CsvTable& csv, std::string_view id) {
  const std::vector<std::vector<std::string>>& rows = csv.rows;
  if (rows.empty()) {
    return "<p class=\"empty\">" + escapeHtml(csv.name) + " is empty.</p>\n";
  }
  const std::size_t columns = rows.front().size();
  std::vector<bool> number(columns, true);
  // A column can be the same throughout only if there are at least two data rows to compare; with
  // one row every column would be hidden.
  std::vector<bool> same(columns, rows.size() > 2);
  for (std::size_t r = 1; r < rows.size(); ++r) {
    for (std::size_t k = 0; k < columns; ++k) {
      // Where a row is shorter than the header the heading stands in for the cell, so the column
      // stays numeric only if the heading itself is a number. Empty cells do not count against a
      // column.
      const std::string& cell = k < rows[r].size() ? rows[r][k] : rows.front()[k];
      number[k] = number[k] && (cell.empty() || numeric(cell));
      // A first data row that is too short clears same[k] at once, and the short circuit then
      // keeps later rows from indexing rows[1] past its end. The note built below relies on this
      // as well.
      same[k] = same[k] && k < rows[r].size() && rows[r][k] == rows[1][k];
    }
  }
  std::string sameText;
  for (std::size_t k = 0; k < columns; ++k) {
    if (same[k]) {
      sameText += sameText.empty() ? "" : ", ";
      sameText += escapeHtml(rows.front()[k]) +
                  (rows[1][k].empty() ? std::string(" empty") : " = " + escapeHtml(rows[1][k]));
    }
  }
  std::string html = "<div class=\"table-block\">\n";
  if (!sameText.empty()) {
    html += "<p class=\"same-note\">Same in every row: " + sameText +
            ". <label><input type=\"checkbox\" class=\"all-columns\" data-table=\"" +
            escapeHtml(id) + "\"> show these columns</label></p>\n";
  }
  // The header is counted in, so the class "tall" starts at 26 data rows.
  html += std::string("<div class=\"table-wrap") + (rows.size() > 26 ? " tall" : "") +
          "\"><table class=\"data\" id=\"" + escapeHtml(id) + "\" data-file=\"" +
          escapeHtml(csv.name) + "\">\n<thead><tr>";
  const auto classes = [&](std::size_t k) {
    std::string names = std::string(number[k] ? "num" : "") + (same[k] ? " same" : "");
    if (!names.empty() && names.front() == ' ') {
      names.erase(0, 1);
    }
    return names.empty() ? std::string() : " class=\"" + names + "\"";
  };
  for (std::size_t k = 0; k < columns; ++k) {
    html += "<th scope=\"col\"" + classes(k) + " aria-sort=\"none\"><button type=\"button\">" +
            escapeHtml(rows.front()[k]) + "</button></th>";
  }
  html += "</tr></thead>\n<tbody>\n";
  for (std::size_t r = 1; r < rows.size(); ++r) {
    html += "<tr>";
    for (std::size_t k = 0; k < columns; ++k) {
      html +=
          "<td" + classes(k) + ">" + (k < rows[r].size() ? escapeHtml(rows[r][k]) : "") + "</td>";
    }
    html += "</tr>\n";
  }
  html += "</tbody></table></div>\n</div>\n";
  return html;
}

std::string plainTableHtml(const std::vector<std::vector<std::string>>& rows, std::string_view id) {
  std::string html = "<div class=\"table-wrap\"><table class=\"plain\"" +
                     (id.empty() ? std::string() : " id=\"" + escapeHtml(id) + "\"") + ">\n";
  for (std::size_t r = 0; r < rows.size(); ++r) {
    html += r == 0 ? "<thead><tr>" : "<tr>";
    for (const std::string& cell : rows[r]) {
      html += (r == 0 ? "<th scope=\"col\">" : "<td>") + escapeHtml(cell) +
              (r == 0 ? "</th>" : "</td>");
    }
    // The first row is closed as the table's head and opens the body for the rows after it.
    html += r == 0 ? "</tr></thead>\n<tbody>\n" : "</tr>\n";
  }
  html += "</tbody></table></div>\n";
  return html;
}

std::string inlineSvg(std::string_view svg, std::string_view prefix, std::string_view title) {
  const std::size_t start = svg.find("<svg");
  const std::size_t end = svg.rfind("</svg>");
  if (start == std::string_view::npos || end == std::string_view::npos || end < start) {
    throw LabError(EXIT_FAILED, "a picture of gnuplot is not an SVG document");
  }
  // Drops what surrounds the svg element, such as an XML declaration, which has no place inside an
  // HTML page. 6 is the length of the closing tag.
  svg = svg.substr(start, end + 6 - start);
  for (const std::string_view refused : {"<script", "<foreignObject", "javascript:", "<image"}) {
    if (svg.find(refused) != std::string_view::npos) {
      throw LabError(EXIT_FAILED, "a picture of gnuplot holds " + std::string(refused) +
                                      ", refused on the page");
    }
  }
  std::string out;
  out.reserve(svg.size() + svg.size() / 8);
  bool titled = false;
  std::size_t k = 0;
  while (k < svg.size()) {
    const std::string_view rest = svg.substr(k);
    // An event handler attribute: " on" and a letter, in a tag.
    if (rest.size() > 3 && std::isspace(static_cast<unsigned char>(rest[0])) != 0 &&
        rest.substr(1, 2) == "on" && std::isalpha(static_cast<unsigned char>(rest[3])) != 0) {
      // The name must run up to an equals sign, so " onload=" throws while words in a label, such
      // as " once more", stop at the space and pass.
      const std::size_t equals = rest.find_first_of("=< >", 1);
      if (equals != std::string_view::npos && rest[equals] == '=') {
        throw LabError(EXIT_FAILED, "a picture of gnuplot holds an event handler");
      }
    }
    bool matched = false;
    // Ids must be unique on a page that holds several pictures. Definitions and references get the
    // same prefix, so that they still match: with the prefix p1- the id a becomes p1-a and url(#a)
    // becomes url(#p1-a).
    for (const std::string_view lead : {"id='", "id=\"", "href='#", "href=\"#", "url(#"}) {
      if (rest.substr(0, lead.size()) == lead) {
        out += lead;
        out += prefix;
        k += lead.size();
        matched = true;
        break;
      }
    }
    if (matched) {
      continue;
    }
    // Has to come after the loop above, which has already consumed references that start with #;
    // what is left points elsewhere.
    if (rest.substr(0, 5) == "href=" || rest.substr(0, 4) == "url(") {
      throw LabError(EXIT_FAILED, "a picture of gnuplot refers to something outside itself");
    }
    // Only the first title is replaced; later ones are copied. 8 is the length of the closing tag.
    if (!titled && rest.substr(0, 7) == "<title>") {
      const std::size_t close = rest.find("</title>");
      if (close != std::string_view::npos) {
        out += "<title>" + escapeHtml(title) + "</title>";
        k += close + 8;
        titled = true;
        continue;
      }
    }
    out += svg[k];
    ++k;
  }
  return out;
}

}  // namespace sga::lab::report
