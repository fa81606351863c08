#pragma once

// What index, parts and assembly share, for the store's own files only: reading spans of the
// indexed files with a bounded number of them open, copying rows between them with their
// checksums, and reading a file line by line in large blocks.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lab/core/atomic_file.hpp"
#include "lab/core/error.hpp"
#include "lab/core/record.hpp"
#include "lab/core/store/index.hpp"

namespace sga::lab::store_rows {

namespace fs = std::filesystem;

/// Bytes read or copied at a time.
inline constexpr std::size_t CHUNK = 1 << 20;
/// Most files assembly and folding keep open at once: a quarter of what the process may open,
/// at most 1024, so that the shards of a study read round-robin all stay open.
inline std::size_t maxOpenSources() {
  constexpr std::size_t most = 1024;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return most;
  }
  return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur / 4), 1, most);
}

/// Longest row a file may hold; a longer line is damage.
inline constexpr std::size_t MAX_LINE = 4096;

[[noreturn]] inline void fail(const std::string& doing, const fs::path& path, int error) {
  throw LabError(EXIT_FAILED, systemFailure(doing, path, error != 0 ? error : EIO));
}

/// Reads spans of the sources of an index, with at most MAX_OPEN_SOURCES files open; fewer
/// when the process may not open more.
class SourceReader {
 public:
  explicit SourceReader(const CompletedRuns& completed)
      : completed_(completed), capacity_(maxOpenSources()) {}
  ~SourceReader() {
    for (const auto& [source, descriptor] : open_) {
      close(descriptor);
    }
  }
  SourceReader(const SourceReader&) = delete;
  SourceReader& operator=(const SourceReader&) = delete;

  /// Reads `length` bytes at `offset` of `source` into `buffer`.
  void read(int source, std::uint64_t offset, std::size_t length, std::string& buffer) {
    const int descriptor = descriptorOf(source);
    const fs::path& path = completed_.sources[static_cast<std::size_t>(source)].path;
    buffer.resize(length);
    std::size_t done = 0;
    while (done < length) {
      const ssize_t got =
          pread(descriptor, buffer.data() + done, length - done, static_cast<off_t>(offset + done));
      if (got <= 0) {
        fail("read", path, got < 0 ? errno : EIO);
      }
      done += static_cast<std::size_t>(got);
    }
  }

  /// Copies `length` bytes at `offset` of `source` to `out`, a chunk at a time.
  void copy(int source, std::uint64_t offset, std::uint64_t length, AtomicFile& out) {
    for (std::uint64_t done = 0; done < length;) {
      const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(CHUNK, length - done));
      read(source, offset + done, chunk, chunk_);
      out.write(chunk_);
      done += chunk;
    }
  }

  /// Hands the rows of a span to `write` a chunk at a time; those of a rekeyed source with
  /// `config` for the configuration id they begin with.
  template <typename Write>
  void copyRun(const RowSpan& span, int config, Write&& write) {
    const bool rekeyed = completed_.sources[static_cast<std::size_t>(span.source)].rekeyed;
    const std::string id = std::to_string(config);
    bool inId = true;  // the span begins with a row
    for (std::uint64_t done = 0; done < span.length;) {
      const auto length =
          static_cast<std::size_t>(std::min<std::uint64_t>(CHUNK, span.length - done));
      read(span.source, span.offset + done, length, chunk_);
      done += length;
      if (!rekeyed) {
        write(std::string_view(chunk_));
        continue;
      }
      for (std::size_t position = 0; position < length;) {
        const char* start = chunk_.data() + position;
        if (inId) {
          const void* comma = std::memchr(start, ',', length - position);
          if (comma == nullptr) {
            break;
          }
          write(std::string_view(id));
          position = static_cast<std::size_t>(static_cast<const char*>(comma) - chunk_.data());
          inId = false;
          continue;
        }
        const void* feed = std::memchr(start, '\n', length - position);
        const std::size_t end =
            feed == nullptr
                ? length
                : static_cast<std::size_t>(static_cast<const char*>(feed) - chunk_.data()) + 1;
        write(std::string_view(start, end - position));
        position = end;
        inId = feed != nullptr;
      }
    }
  }

  const CompletedRuns& index() const { return completed_; }

  /// An open descriptor of `source`.
  int descriptorOf(int source) {
    const auto found = std::find_if(open_.begin(), open_.end(),
                                    [source](const auto& entry) { return entry.first == source; });
    if (found != open_.end()) {
      std::rotate(found, found + 1, open_.end());  // most recently used last
      return open_.back().second;
    }
    const fs::path& path = completed_.sources[static_cast<std::size_t>(source)].path;
    while (true) {
      if (open_.size() >= capacity_) {
        closeOldest();
      }
      const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (descriptor >= 0) {
        open_.emplace_back(source, descriptor);
        return descriptor;
      }
      if ((errno != EMFILE && errno != ENFILE) || open_.empty()) {
        fail("read", path, errno);
      }
      closeOldest();
    }
  }

  const fs::path& pathOf(int source) const {
    return completed_.sources[static_cast<std::size_t>(source)].path;
  }

 private:
  void closeOldest() {
    close(open_.front().second);
    open_.erase(open_.begin());
  }

  const CompletedRuns& completed_;
  std::size_t capacity_;
  std::vector<std::pair<int, int>> open_;  ///< source, descriptor
  std::string chunk_;
};

/// The last row of a span, with the configuration id `config` when its source is rekeyed: it
/// ends the span, and no row is longer than MAX_LINE.
inline std::string lastRow(SourceReader& reader, const RowSpan& span, int config) {
  const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(span.length, MAX_LINE));
  std::string tail;
  reader.read(span.source, span.offset + span.length - length, length, tail);
  const std::size_t start = tail.rfind('\n', tail.size() - 2);
  std::string row = start == std::string::npos ? tail : tail.substr(start + 1);
  if (reader.index().sources[static_cast<std::size_t>(span.source)].rekeyed) {
    row.replace(0, row.find(','), std::to_string(config));
  }
  return row;
}

/// Writes the rows of complete runs to a file one run after the other. The rows of runs that
/// lie one after the other in a source are copied together: within the kernel, their checksum
/// combined from their segments', where they are whole segments; else read and written.
class RowCopier {
 public:
  RowCopier(const CompletedRuns& completed, SourceReader& reader, AtomicFile& out)
      : completed_(completed), reader_(reader), out_(out), planned_(out.checksum().bytes) {}

  /// Appends the rows of `span`, of a run of configuration `config`; returns their offset in
  /// the file.
  std::uint64_t add(const RowSpan& span, int config) {
    if (completed_.sources[static_cast<std::size_t>(span.source)].rekeyed) {
      // Rows of another grid, their configuration ids rewritten on the way.
      flush();
      const Checksum before = out_.checksum();
      reader_.copyRun(span, config, [this](std::string_view bytes) { out_.write(bytes); });
      written.push_back(Segment{-1, before.bytes, checksumAfter(out_.checksum(), before)});
      planned_ = out_.checksum().bytes;
      source_ = -1;
      return before.bytes;
    }
    if (span.source != source_ || span.offset != end_) {
      flush();
      source_ = span.source;
      begin_ = span.offset;
    }
    end_ = span.offset + span.length;
    const std::uint64_t offset = planned_;
    planned_ += span.length;
    return offset;
  }

  /// Writes what is pending; the file then holds every row added.
  void finish() { flush(); }

  /// The segments of what was written (source unset), at their offsets in the file.
  std::vector<Segment> written;

 private:
  void flush() {
    if (begin_ == end_) {
      return;
    }
    // Segments of the source that overlap [begin_, end_).
    const std::vector<Segment>& all = completed_.segments;
    auto segment = std::partition_point(all.begin(), all.end(), [&](const Segment& s) {
      return s.source < source_ || (s.source == source_ && s.offset + s.checksum.bytes <= begin_);
    });
    std::uint64_t at = begin_;
    for (; segment != all.end() && segment->source == source_ && segment->offset < end_;
         ++segment) {
      const std::uint64_t segmentEnd = segment->offset + segment->checksum.bytes;
      if (segment->offset > at) {
        copyRead(at, segment->offset);
        at = segment->offset;
      }
      if (segment->offset == at && segmentEnd <= end_) {
        copyWhole(at, segment->checksum);
      } else {
        copyRead(at, std::min(segmentEnd, end_));
      }
      at = std::min(segmentEnd, end_);
    }
    if (at < end_) {
      copyRead(at, end_);
    }
    flushWhole();
    begin_ = end_;
  }

  /// Copies bytes of known checksum, together with those just before them.
  void copyWhole(std::uint64_t offset, const Checksum& checksum) {
    if (whole_.bytes == 0) {
      wholeStart_ = offset;
    }
    whole_.append(checksum);
  }

  void flushWhole() {
    if (whole_.bytes == 0) {
      return;
    }
    const Checksum before = out_.checksum();
    out_.copy(reader_.descriptorOf(source_), reader_.pathOf(source_), wholeStart_, whole_);
    written.push_back(Segment{-1, before.bytes, whole_});
    whole_ = {};
  }

  /// Reads and writes [begin, end) of the source, for its checksum.
  void copyRead(std::uint64_t begin, std::uint64_t end) {
    flushWhole();
    const Checksum before = out_.checksum();
    reader_.copy(source_, begin, end - begin, out_);
    written.push_back(Segment{-1, before.bytes, checksumAfter(out_.checksum(), before)});
  }

  const CompletedRuns& completed_;
  SourceReader& reader_;
  AtomicFile& out_;
  std::uint64_t planned_;  ///< bytes of the file once the pending rows are written
  int source_ = -1;
  std::uint64_t begin_ = 0;  ///< pending rows of `source_`
  std::uint64_t end_ = 0;
  std::uint64_t wholeStart_ = 0;
  Checksum whole_;  ///< pending bytes of known checksum from `wholeStart_`
};

/// Reads a file line by line in large blocks, and its checksum on the way.
class LineReader {
 public:
  explicit LineReader(const fs::path& path)
      : path_(path), descriptor_(open(path.c_str(), O_RDONLY | O_CLOEXEC)), buffer_(CHUNK, '\0') {
    if (descriptor_ < 0) {
      fail("read", path, errno);
    }
  }
  ~LineReader() { close(descriptor_); }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  /// The next line without its line feed; false at the end. `cutOff` is set when the file
  /// ends without one, `tooLong` when a line is longer than MAX_LINE.
  bool next(std::string_view& line, bool& cutOff, bool& tooLong) {
    while (true) {
      const char* start = buffer_.data() + position_;
      const void* feed = std::memchr(start, '\n', end_ - position_);
      if (feed != nullptr) {
        const auto length = static_cast<std::size_t>(static_cast<const char*>(feed) - start);
        line = std::string_view(start, length);
        position_ += length + 1;
        return true;
      }
      if (end_ - position_ > MAX_LINE) {
        tooLong = true;
        return false;
      }
      // Keep the start of the line, read more behind it.
      std::memmove(buffer_.data(), start, end_ - position_);
      end_ -= position_;
      position_ = 0;
      const ssize_t got = ::read(descriptor_, buffer_.data() + end_, buffer_.size() - end_);
      if (got < 0) {
        fail("read", path_, errno);
      }
      checksum_.add(std::string_view(buffer_.data() + end_, static_cast<std::size_t>(got)));
      if (got == 0) {
        cutOff = end_ > 0;
        return false;
      }
      end_ += static_cast<std::size_t>(got);
    }
  }

  /// Reads to the end, for the checksum of the whole file.
  void skipRest() {
    while (true) {
      const ssize_t got = ::read(descriptor_, buffer_.data(), buffer_.size());
      if (got < 0) {
        fail("read", path_, errno);
      }
      if (got == 0) {
        return;
      }
      checksum_.add(std::string_view(buffer_.data(), static_cast<std::size_t>(got)));
    }
  }

  /// Offset in the file of the line `next` returns next.
  std::uint64_t offset() const { return checksum_.bytes - (end_ - position_); }
  const Checksum& checksum() const { return checksum_; }

 private:
  fs::path path_;
  int descriptor_;
  std::string buffer_;
  std::size_t position_ = 0;
  std::size_t end_ = 0;
  Checksum checksum_;
};

}  // namespace sga::lab::store_rows
