/*
 * Fits text tables and notes to a given width. fitTextTable measures the columns, moves the
 * constant ones into a note, wraps headers, divides what remains into parts and has renderPart
 * print each part. The steps depend on that order: the parts are chosen from the final widths, and
 * those are known only once the dropped columns and wrapped headers are settled. wrapWords does
 * the breaking for headers and notes alike. With `layout.wide` the table keeps all its columns in
 * one part and headers stay on one line.
 */
#include "lab/analysis/tables/text_table.hpp"

#include <algorithm>
#include <limits>

namespace sga::lab::analysis {

namespace {

using Rows = std::vector<std::vector<std::string>>;

/// `text` broken at spaces into lines of at most `width` characters, those after the first of
/// at most `later`; a longer word stays whole.
std::vector<std::string> wrapWords(const std::string& text, std::size_t width, std::size_t later) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find(' ', start), text.size());
    const std::string word = text.substr(start, end - start);
    // An empty word comes from leading or repeated spaces. Skipping it means that wrapped text has
    // single spaces between words and no indentation of its own.
    if (!word.empty()) {
      // The 1 is the joining space. At width 10, "mean final" fits exactly (4 + 1 + 5), while
      // adding "regret" would need 17 and starts a new line. A word on an empty line is accepted
      // whatever its length.
      if (!line.empty() && line.size() + 1 + word.size() > (lines.empty() ? width : later)) {
        lines.push_back(line);
        line.clear();
      }
      line += line.empty() ? "" : " ";
      line += word;
    }
    start = end + 1;
  }
  // Empty text still gives one empty line, so a header always has at least one line to print.
  if (!line.empty() || lines.empty()) {
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> wrapWords(const std::string& text, std::size_t width) {
  return wrapWords(text, width, width);
}

std::size_t longestWord(const std::string& text) {
  std::size_t longest = 0;
  // At width 0 no second word ever fits on a line, so each word comes back as a line of its own.
  for (const std::string& word : wrapWords(text, 0)) {
    longest = std::max(longest, word.size());
  }
  return longest;
}

/// The narrowest width at least `least` at which `header` wraps onto at most two lines.
std::size_t headerWidth(const std::string& header, std::size_t least) {
  std::size_t width = std::max(least, longestWord(header));
  // Widens one character at a time. "mean final regret" starts at 6, its longest word, where it
  // takes three lines, and stops at 10 with "mean final" above "regret". At the full length of the
  // header everything fits on one line, which bounds the search.
  while (width < header.size() && wrapWords(header, width).size() > 2) {
    ++width;
  }
  return width;
}

std::string padded(const std::string& text, std::size_t width, bool right) {
  // The min keeps the unsigned subtraction from wrapping around when the text is longer than the
  // width; such text gets no padding.
  const std::string padding(width - std::min(width, text.size()), ' ');
  return right ? padding + text : text + padding;
}

void trimRight(std::string& line) {
  while (!line.empty() && line.back() == ' ') {
    line.pop_back();
  }
}

/// The columns `columns` of `rows` as aligned text, headers wrapped to `widths` and aligned
/// to the bottom.
std::string renderPart(const Rows& rows, const std::vector<std::size_t>& columns,
                       const std::vector<std::size_t>& widths, const std::vector<bool>& right,
                       bool wrapHeaders) {
  std::vector<std::vector<std::string>> headers;
  std::size_t headerLines = 1;
  for (const std::size_t c : columns) {
    headers.push_back(wrapHeaders ? wrapWords(rows[0][c], widths[c])
                                  : std::vector<std::string>{rows[0][c]});
    headerLines = std::max(headerLines, headers.back().size());
  }
  std::string text;
  for (std::size_t line = 0; line < headerLines; ++line) {
    std::string out;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      // A header with fewer lines than the tallest one gets blank cells first, so its last line
      // sits directly above the values.
      const std::size_t skip = headerLines - headers[i].size();
      const std::string cell = line < skip ? "" : headers[i][line - skip];
      out += i == 0 ? "" : "  ";
      out += padded(cell, widths[columns[i]], right[columns[i]]);
    }
    trimRight(out);
    text += out + "\n";
  }
  for (std::size_t r = 1; r < rows.size(); ++r) {
    std::string out;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      out +=
          (i == 0 ? "" : "  ") + padded(rows[r][columns[i]], widths[columns[i]], right[columns[i]]);
    }
    trimRight(out);
    text += out + "\n";
  }
  return text;
}

/// `columns` split in order into parts that each fit `limit` after `keyWidth`, at least one
/// column in each; one empty part when there are no columns.
std::vector<std::vector<std::size_t>> splitColumns(const std::vector<std::size_t>& columns,
                                                   const std::vector<std::size_t>& widths,
                                                   std::size_t keyWidth, std::size_t limit) {
  std::vector<std::vector<std::size_t>> parts(1);
  std::size_t used = keyWidth;
  for (const std::size_t c : columns) {
    // A column wider than the limit still gets a place, because an empty part accepts any column.
    // With a key width of 6, a limit of 30 and columns of width 10, two fit (6 + 10 + 2 + 10 = 28)
    // and the third opens a new part.
    if (!parts.back().empty() && used + widths[c] > limit) {
      parts.emplace_back();
      used = keyWidth;
    }
    used += widths[c] + 2;
    parts.back().push_back(c);
  }
  return parts;
}

/// "same in every row: " and the `notes`, broken between them where a line would grow past
/// `layout.width`, and within one only when it is longer than a line.
std::string sameInEveryRow(const std::vector<std::string>& notes, const TextTableLayout& layout) {
  std::vector<std::string> lines = {"same in every row:"};
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const std::string note = notes[i] + (i + 1 < notes.size() ? ";" : "");
    const std::size_t used = lines.back().size();
    if (!layout.wide && used > 2 && used + 1 + note.size() > layout.width) {
      lines.emplace_back(1, ' ');  // continued, indented by two
    }
    lines.back() += ' ';
    lines.back() += note;
  }
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += '\n';
  }
  return fitText(text, layout);
}

}  // namespace

std::string fitTextTable(const Rows& rows, const std::vector<bool>& rightAligned,
                         const TextTableLayout& layout) {
  if (rows.empty()) {
    return "";
  }
  // The header sets the number of columns. Every other row must have at least as many cells, as
  // they are indexed without a check; extra cells are ignored.
  const std::size_t count = rows[0].size();
  std::vector<bool> right(count, false);
  for (std::size_t c = 0; c < count && c < rightAligned.size(); ++c) {
    right[c] = rightAligned[c];
  }
  // Only the body is measured here. The header joins in later, since its share of the width
  // depends on how it wraps.
  std::vector<std::size_t> widths(count, 0);
  for (std::size_t r = 1; r < rows.size(); ++r) {
    for (std::size_t c = 0; c < count; ++c) {
      widths[c] = std::max(widths[c], rows[r][c].size());
    }
  }
  std::vector<std::size_t> kept;
  std::vector<std::string> notes;
  for (std::size_t c = 0; c < count; ++c) {
    // More than two rows means a header and at least two rows of values; with a single row every
    // column would count as constant and vanish into the note.
    bool same = !layout.wide && c >= layout.keyColumns && rows.size() > 2;
    for (std::size_t r = 2; same && r < rows.size(); ++r) {
      same = rows[r][c] == rows[1][c];
    }
    if (same) {
      notes.push_back(rows[0][c] + " = " + rows[1][c]);
    } else {
      kept.push_back(c);
      widths[c] =
          layout.wide ? std::max(widths[c], rows[0][c].size()) : headerWidth(rows[0][c], widths[c]);
    }
  }
  std::string text = notes.empty() ? "" : sameInEveryRow(notes, layout) + "\n";
  // Key columns are never dropped, so they are still the first entries of `kept`. The min covers
  // tables with fewer columns than `keyColumns`.
  const std::vector<std::size_t> keys(
      kept.begin(),
      kept.begin() + static_cast<std::ptrdiff_t>(std::min(layout.keyColumns, kept.size())));
  std::size_t keyWidth = 0;
  for (const std::size_t c : keys) {
    keyWidth += widths[c] + 2;
  }
  // The fewest parts that fit, then the narrowest limit that needs no more of them, so that
  // the columns spread evenly over the parts instead of leaving the last one nearly empty.
  const std::vector<std::size_t> values(kept.begin() + static_cast<std::ptrdiff_t>(keys.size()),
                                        kept.end());
  std::vector<std::vector<std::size_t>> parts =
      splitColumns(values, widths, keyWidth,
                   layout.wide ? std::numeric_limits<std::size_t>::max() : layout.width);
  // With a key width of 10, six columns of width 10 and a layout width of 70, the split above
  // gives five columns and one. Limits up to 43 need three parts or more; 44 is the first to
  // manage with two, and gives three and three. If no narrower limit does as well, the first split
  // stands.
  for (std::size_t limit = keyWidth; !layout.wide && limit < layout.width; ++limit) {
    std::vector<std::vector<std::size_t>> even = splitColumns(values, widths, keyWidth, limit);
    if (even.size() <= parts.size()) {
      parts = even;
      break;
    }
  }
  for (std::size_t p = 0; p < parts.size(); ++p) {
    // The parts share one list of widths, so the repeated key columns look the same in each of
    // them.
    std::vector<std::size_t> part = keys;
    part.insert(part.end(), parts[p].begin(), parts[p].end());
    text += p == 0 ? "" : "\n";
    text += renderPart(rows, part, widths, right, !layout.wide);
  }
  return text;
}

std::string printedTable(const Rows& rows, const std::vector<bool>& rightAligned,
                         TableFormat format, const TextTableLayout& layout) {
  return format == TableFormat::Text ? fitTextTable(rows, rightAligned, layout)
                                     : renderTable(rows, rightAligned, format);
}

std::string fitText(const std::string& text, const TextTableLayout& layout) {
  if (layout.wide) {
    return text;
  }
  const std::string indent = "  ";
  std::string fitted;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string line = text.substr(start, end - start);
    // A line that fits is copied unchanged, with its spacing; only longer lines go through
    // wrapWords.
    if (line.size() <= layout.width) {
      fitted += line;
    } else {
      // Continuations get two characters less, 98 of 100, to leave room for the indent added
      // below. The min stops the subtraction from wrapping around for widths under 2.
      const std::vector<std::string> lines =
          wrapWords(line, layout.width, layout.width - std::min(layout.width, indent.size()));
      for (std::size_t i = 0; i < lines.size(); ++i) {
        fitted += (i == 0 ? "" : "\n" + indent) + lines[i];
      }
    }
    // A line break is put back only where the text had one, so text without a final break stays
    // without it.
    fitted += end < text.size() ? "\n" : "";
    start = end + 1;
  }
  return fitted;
}

}  // namespace sga::lab::analysis
