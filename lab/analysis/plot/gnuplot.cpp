#include "lab/analysis/plot/gnuplot.hpp"

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace sga::lab::analysis {

std::string gnuplotString(std::string_view text) {
  // Runs of plain characters go single-quoted; a single quote or a line break is its own
  // double-quoted piece holding nothing else ("'" and "\n"); pieces are joined by '.'. gnuplot
  // mishandles doubled quotes at the start of a string or next to each other, so none is used.
  std::string expression;
  std::string run;
  auto piece = [&](const std::string& next) {
    expression += (expression.empty() ? "" : ".") + next;
  };
  auto flush = [&] {
    if (!run.empty()) {
      piece("'" + run + "'");
      run.clear();
    }
  };
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n' || c == '\'') {
      flush();
      piece(c == '\n' ? "\"\\n\"" : "\"'\"");
    } else if (byte < 0x20 || byte == 0x7f) {
      char code[8];
      std::snprintf(code, sizeof code, "0x%02x", byte);
      throw std::invalid_argument(std::string("text for gnuplot holds the control character ") +
                                  code);
    } else {
      run += c;
    }
  }
  flush();
  return expression.empty() ? "''" : expression;
}

bool pictureComplete(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
  constexpr std::streamoff TAIL = 64;
  if (size < TAIL) {
    return false;
  }
  std::string head(8, '\0');
  std::string tail(static_cast<std::size_t>(TAIL), '\0');
  in.seekg(0);
  in.read(head.data(), 8);
  in.seekg(size - TAIL);
  in.read(tail.data(), TAIL);
  if (!in) {
    return false;
  }
  if (path.extension() == ".png") {
    static const char SIGNATURE[] = "\x89PNG\r\n\x1a\n";
    static const char IEND[] = "\0\0\0\0IEND\xae\x42\x60\x82";
    return head == std::string(SIGNATURE, 8) &&
           tail.substr(tail.size() - 12) == std::string(IEND, 12);
  }
  const std::size_t end = tail.find_last_not_of(" \t\r\n");
  if (path.extension() == ".pdf") {
    return head.rfind("%PDF-", 0) == 0 && end != std::string::npos && end >= 4 &&
           tail.compare(end - 4, 5, "%%EOF") == 0;
  }
  return (head.rfind("<?xml", 0) == 0 || head.rfind("<svg", 0) == 0) && end != std::string::npos &&
         end >= 5 && tail.compare(end - 5, 6, "</svg>") == 0;
}

}  // namespace sga::lab::analysis
