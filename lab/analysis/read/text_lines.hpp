#pragma once

#include <filesystem>
#include <string>

namespace sga::lab::analysis {

/// The lines of a plain or gzip-compressed text file, read in large blocks.
class TextLines {
 public:
  explicit TextLines(const std::filesystem::path& path);
  ~TextLines();
  TextLines(const TextLines&) = delete;
  TextLines& operator=(const TextLines&) = delete;
  /// False when the file could not be opened.
  explicit operator bool() const { return file_ != nullptr; }

  /// The next line without its line feed; false at the end, or on damage (`failed`).
  bool next(std::string& line);
  bool failed = false;     ///< the file does not decompress
  bool truncated = false;  ///< of those, the compressed data ends early

 private:
  void* file_;
};

}  // namespace sga::lab::analysis
