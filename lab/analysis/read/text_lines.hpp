#pragma once

// The one reader of lines every analysis and export goes through: plain or gzip-compressed
// files read block by block, lines no longer than MAX_LINE, so that no file (a gzip bomb,
// /dev/zero) costs more than a few megabytes or reads forever without a line feed.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace sga::lab::analysis {

/// Bytes read at once.
inline constexpr std::size_t BLOCK_SIZE = std::size_t{1} << 20;
/// Longest line accepted; rows of the lab's files are about a hundred bytes.
inline constexpr std::size_t MAX_LINE = std::size_t{1} << 20;

/// Throws LabError (EXIT_FAILED): "PATH:LINE: what".
[[noreturn]] void failAt(const std::filesystem::path& path, std::size_t line,
                         const std::string& what);

/// Lines of a file, each a view valid until the next call.
class Lines {
 public:
  virtual ~Lines() = default;
  /// The next line without its line feed and carriage return; false at the end of the file.
  virtual bool next(std::string_view& line) = 0;
  /// The number in the file of the line `next` returned last, counting from 1.
  std::size_t number() const { return number_; }
  const std::filesystem::path& path() const { return path_; }

 protected:
  explicit Lines(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
  std::size_t number_ = 0;
};

/// The lines of a plain or gzip-compressed file, read block by block into one buffer: a line
/// is a view into the buffer, valid until the next call. Throws LabError naming the file when
/// it cannot be opened or read, does not decompress, or has a line longer than MAX_LINE.
class LineReader final : public Lines {
 public:
  /// With `checked`, the CRC-32 of the bytes read is kept (of a plain file: the file's).
  explicit LineReader(std::filesystem::path path, bool checked = false);
  ~LineReader() override;
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  bool next(std::string_view& line) override;

  /// The CRC-32 of what was read so far, when `checked`.
  std::uint32_t crc() const { return static_cast<std::uint32_t>(crc_); }

 private:
  bool take(const char* from, std::size_t length, std::string_view& line);
  /// Moves the unfinished line to the front and reads more after it.
  void fill();

  bool checked_;
  unsigned long crc_ = 0;
  void* file_ = nullptr;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool atEnd_ = false;
};

}  // namespace sga::lab::analysis
