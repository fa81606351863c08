/*
 * Reads a text file, plain or gzip-compressed, line by line through one buffer. next() looks for a
 * newline in the unread bytes between begin_ and end_, calls fill() for more when there is none,
 * and lets take() count and trim the line. Lines are views into that buffer, so each is valid only
 * until the following call of next().
 */
#include "lab/analysis/read/text_lines.hpp"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "lab/core/error.hpp"

namespace sga::lab::analysis {

namespace fs = std::filesystem;

void failAt(const fs::path& path, std::size_t line, const std::string& what) {
  throw LabError(EXIT_FAILED, path.string() + ":" + std::to_string(line) + ": " + what);
}

LineReader::LineReader(fs::path path, bool checked)
    : Lines(std::move(path)), checked_(checked), crc_(crc32(0, nullptr, 0)) {
  // gzopen can fail for lack of memory without setting errno; clearing it first lets a remaining 0
  // be reported as ENOMEM.
  errno = 0;
  gzFile file = gzopen(path_.c_str(), "rb");
  if (file == nullptr) {
    throw LabError(EXIT_FAILED, "cannot read " + path_.string() + ": " +
                                    std::strerror(errno != 0 ? errno : ENOMEM));
  }
  file_ = file;
  gzbuffer(file, static_cast<unsigned>(BLOCK_SIZE));
  buffer_.resize(BLOCK_SIZE);
}

LineReader::~LineReader() {
  gzclose(static_cast<gzFile>(file_));
}

bool LineReader::next(std::string_view& line) {
  for (;;) {
    const char* const from = buffer_.data() + begin_;
    const void* const feed = std::memchr(from, '\n', end_ - begin_);
    if (feed != nullptr) {
      const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(feed) - from);
      begin_ += length + 1;
      return take(from, length, line);
    }
    if (atEnd_) {
      // A last line without a newline is still delivered, while a file ending in one gives no
      // extra empty line.
      if (begin_ == end_) {
        return false;
      }
      const std::size_t length = end_ - begin_;
      begin_ = end_;
      return take(from, length, line);
    }
    fill();
  }
}

bool LineReader::take(const char* from, std::size_t length, std::string_view& line) {
  ++number_;
  // "ab\r\n" and "ab\n" both give "ab".
  if (length > 0 && from[length - 1] == '\r') {
    --length;
  }
  line = std::string_view(from, length);
  return true;
}

// Moves the unfinished line to the front of the buffer and reads more behind it, which invalidates
// views handed out earlier.
void LineReader::fill() {
  const std::size_t kept = end_ - begin_;
  if (kept > MAX_LINE) {
    // The unfinished line is not counted yet, hence the + 1.
    failAt(path_, number_ + 1, "line longer than " + std::to_string(MAX_LINE) + " bytes");
  }
  std::memmove(buffer_.data(), buffer_.data() + begin_, kept);
  begin_ = 0;
  end_ = kept;
  // Keeps at least half a block free, so gzread is never asked for 0 bytes, whose result would
  // look like the end.
  if (buffer_.size() - end_ < BLOCK_SIZE / 2) {
    buffer_.resize(buffer_.size() * 2);
  }
  const auto file = static_cast<gzFile>(file_);
  const int got = gzread(file, buffer_.data() + end_,
                         static_cast<unsigned>(std::min(buffer_.size() - end_, MAX_LINE)));
  if (got < 0) {
    int code = Z_OK;
    const char* const message = gzerror(file, &code);
    throw LabError(
        EXIT_FAILED,
        path_.string() + ": " +
            (code == Z_ERRNO ? "cannot read: " + std::string(std::strerror(errno))
                             : "damaged, it does not decompress (" + std::string(message) + ")"));
  }
  atEnd_ = got == 0;
  if (atEnd_) {
    // zlib ends a gzip stream cut short (no end, or no length and CRC after it) as if it
    // were complete, and says so only here.
    int code = Z_OK;
    gzerror(file, &code);
    if (code == Z_BUF_ERROR) {
      throw LabError(EXIT_FAILED, path_.string() + ": truncated, the compressed data ends early");
    }
  }
  // The CRC covers the decompressed bytes, line ends included, and is complete only once the end
  // is reached.
  if (checked_) {
    crc_ =
        crc32(crc_, reinterpret_cast<const Bytef*>(buffer_.data() + end_), static_cast<uInt>(got));
  }
  end_ += static_cast<std::size_t>(got);
}

}  // namespace sga::lab::analysis
