#include "lab/analysis/read/text_lines.hpp"

#include <zlib.h>

namespace sga::lab::analysis {

TextLines::TextLines(const std::filesystem::path& path) : file_(gzopen(path.c_str(), "rb")) {
  if (file_ != nullptr) {
    gzbuffer(static_cast<gzFile>(file_), 1 << 20);
  }
}

TextLines::~TextLines() {
  if (file_ != nullptr) {
    gzclose(static_cast<gzFile>(file_));
  }
}

bool TextLines::next(std::string& line) {
  const auto file = static_cast<gzFile>(file_);
  line.clear();
  char buffer[4096];
  while (gzgets(file, buffer, sizeof buffer) != nullptr) {
    line += buffer;
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
      return true;
    }
  }
  int error = Z_OK;
  gzerror(file, &error);
  failed = error != Z_OK && error != Z_STREAM_END;
  truncated = error == Z_BUF_ERROR;
  return !line.empty() && !failed;
}

}  // namespace sga::lab::analysis
