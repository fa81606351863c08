/*
 * Keeps the rows of simulation runs in numbered part files and turns them into the result files. A
 * PartWriter writes and seals a part, commitParts makes it durable and gives it its real name, and
 * addPart enters it in the CompletedRuns index; after a restart openPartFiles rebuilds that index
 * from the files. The index ties the steps together: spans say where a run's rows lie, and
 * segments, sorted by source and offset, carry checksums of byte ranges. foldParts merges small
 * parts, and RunsAssembly and assembleResults copy or link the rows into temporary files, which
 * publish renames into place.
 */
#include "lab/core/store/store.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <thread>
#include <unordered_map>
#include <utility>

#include <zlib.h>

#include "lab/core/record.hpp"

namespace sga::lab {

namespace fs = std::filesystem;

namespace {

constexpr const char* PART_SUFFIX = ".csv";
/// Bytes read or copied at a time.
constexpr std::size_t CHUNK = 1 << 20;
/// Bytes a part writer buffers.
constexpr std::size_t PART_BUFFER = 256 << 10;
/// Bytes a part writer writes before it hands them to the disk's write-back, so that the
/// flush when the part is committed finds little left to do.
constexpr std::uint64_t WRITE_BACK = 8 << 20;
/// Most files assembly and folding keep open at once: a quarter of what the process may open,
/// at most 1024, so that the shards of a study read round-robin all stay open.
std::size_t maxOpenSources() {
  constexpr std::size_t most = 1024;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return most;
  }
  // A limit of 1024 gives 256, a limit of 8192 gives 2048 and is cut to 1024, and a limit of 3
  // gives 0 and is raised to 1. The lower bound matters: descriptorOf needs room for at least one
  // file.
  return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur / 4), 1, most);
}
/// Longest row a file may hold; a longer line is damage.
constexpr std::size_t MAX_LINE = 4096;

// An error of 0 is reported as EIO, so the message carries a cause even when the failing call left
// errno unset.
[[noreturn]] void fail(const std::string& doing, const fs::path& path, int error) {
  throw LabError(EXIT_FAILED, systemFailure(doing, path, error != 0 ? error : EIO));
}

/// A part's number, level and CRC from its name NUMBER-LEVEL-CRC.csv; false for other names.
bool parsePartName(const fs::path& file, std::uint64_t& number, int& level, std::uint32_t& crc) {
  if (file.extension() != PART_SUFFIX) {
    return false;
  }
  const std::string name = file.stem().string();
  const char* const end = name.data() + name.size();
  const auto [afterNumber, numberError] = std::from_chars(name.data(), end, number);
  // Number 12, level 0 reads back from "000012-0-" followed by the CRC. Number 0 is refused, and
  // so is a negative level, which from_chars would accept. The output arguments may already be
  // partly set when the result is false, so a caller must not use them then.
  if (numberError != std::errc() || afterNumber == end || *afterNumber != '-' || number == 0) {
    return false;
  }
  const auto [afterLevel, levelError] = std::from_chars(afterNumber + 1, end, level);
  if (levelError != std::errc() || afterLevel == end || *afterLevel != '-' || level < 0) {
    return false;
  }
  return parseCrc(std::string_view(afterLevel + 1, static_cast<std::size_t>(end - afterLevel - 1)),
                  crc);
}

// The padding to six digits is only for show: a larger number simply takes more digits. Readers
// sort by the parsed number and not by the name, so the order holds beyond 999999.
fs::path partPath(const fs::path& directory, std::uint64_t number, int level, std::uint32_t crc) {
  char name[64];
  std::snprintf(name, sizeof name, "%06llu-%d-%s%s", static_cast<unsigned long long>(number), level,
                crcText(crc).c_str(), PART_SUFFIX);
  return directory / name;
}

// Carries neither level nor CRC, because the CRC is known only once the file has been written. The
// number alone keeps the temporary files of several writers apart.
fs::path temporaryPartPath(const fs::path& directory, std::uint64_t number) {
  char name[32];
  std::snprintf(name, sizeof name, "%06llu", static_cast<unsigned long long>(number));
  return directory / name;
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
      // A return of 0 means the file ends before the span does, so it no longer matches the index.
      // It is reported as EIO, since errno says nothing in that case and the loop would otherwise
      // not end.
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
    // Rows of a source that is not rekeyed pass through unchanged. In a rekeyed one the digits
    // before the first comma of a row are replaced: with config 7, "3,11,5" becomes "7" followed
    // by ",11,5". The views handed to `write` point into chunk_ and hold only during the call.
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
          // The chunk ends within an id. Its digits are dropped, inId stays true, and the search
          // for the comma goes on in the next chunk, so the new id is still written once.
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
        // Without a line feed the row continues in the next chunk, which must then be copied from
        // its first byte and not be taken for an id.
        inId = feed != nullptr;
      }
    }
  }

  const CompletedRuns& index() const { return completed_; }

  /// An open descriptor of `source`.
  int descriptorOf(int source) {
    // open_ is kept in order of use, oldest first: with files a, b, c open, asking for a leaves b,
    // c, a. The descriptor stays owned by the reader, and a later call for another source may
    // close it, so use it before asking again.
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
      // When the process or the system is out of descriptors, the oldest file is closed and the
      // open tried again. This ends either in success or with no file left to give up, and then
      // the error is reported.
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
  // Ordered from least to most recently used; at most capacity_ entries.
  std::vector<std::pair<int, int>> open_;  ///< source, descriptor
  // Shared by copy and copyRun, so neither may be called from within the other's `write`.
  std::string chunk_;
};

/// The last row of a span, with the configuration id `config` when its source is rekeyed: it
/// ends the span, and no row is longer than MAX_LINE.
std::string lastRow(SourceReader& reader, const RowSpan& span, int config) {
  const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(span.length, MAX_LINE));
  std::string tail;
  reader.read(span.source, span.offset + span.length - length, length, tail);
  // The search starts at the byte before the closing line feed, so it finds the end of the row
  // before. For "1,5,9\n1,5,20\n", 13 bytes, it starts at 11, finds the feed at 5 and leaves
  // "1,5,20\n". If none is found, the span is a single row and the tail is that row.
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
  // The file may already hold a header or earlier rows, so planned offsets start at its present
  // length. The index, reader and file are held by reference and must outlive the copier, and the
  // index must not change before finish.
  RowCopier(const CompletedRuns& completed, SourceReader& reader, AtomicFile& out)
      : completed_(completed), reader_(reader), out_(out), planned_(out.checksum().bytes) {}

  /// Appends the rows of `span`, of a run of configuration `config`; returns their offset in
  /// the file.
  std::uint64_t add(const RowSpan& span, int config) {
    if (completed_.sources[static_cast<std::size_t>(span.source)].rekeyed) {
      // Rows of another grid, their configuration ids rewritten on the way.
      flush();
      // The pending rows have been written by now, so the running checksum of the file marks
      // exactly where this run begins. The bytes differ from the source's, so the checksum is
      // taken from the output.
      const Checksum before = out_.checksum();
      reader_.copyRun(span, config, [this](std::string_view bytes) { out_.write(bytes); });
      written.push_back(Segment{-1, before.bytes, checksumAfter(out_.checksum(), before)});
      planned_ = out_.checksum().bytes;
      // No span has source -1, so the next plain span starts a new pending range instead of
      // extending an old one.
      source_ = -1;
      return before.bytes;
    }
    // A span that starts where the pending range ends only extends it. With a 40-byte file, spans
    // at 40 of length 100 and at 140 of length 50 of one source become one range [40, 190), and
    // the offsets returned are 40 and 140, though nothing has been written yet.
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
  // Splits the pending range at segment borders. For [100, 400) over segments [0, 150), [150, 300)
  // and [300, 500), bytes 100 to 150 are read, the middle segment is copied whole with its known
  // checksum, and 300 to 400 are read, since a part of a segment has no checksum of its own.
  void flush() {
    if (begin_ == end_) {
      return;
    }
    // Segments of the source that overlap [begin_, end_).
    const std::vector<Segment>& all = completed_.segments;
    // The binary search needs the segments sorted by source, then offset. Code that adds sources
    // appends their segments under the highest source number so far, in offset order, and this
    // keeps the sorting.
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
    // An empty range marks that nothing is pending. end_ is kept, so a span that follows directly
    // in the same source can still join on.
    begin_ = end_;
  }

  /// Copies bytes of known checksum, together with those just before them.
  void copyWhole(std::uint64_t offset, const Checksum& checksum) {
    if (whole_.bytes == 0) {
      wholeStart_ = offset;
    }
    // Neighbouring whole segments grow into one copy whose checksum is combined from theirs, so
    // their bytes need not be read here.
    whole_.append(checksum);
  }

  void flushWhole() {
    if (whole_.bytes == 0) {
      return;
    }
    // The length before the copy is the offset at which these bytes land, so it has to be taken
    // first.
    const Checksum before = out_.checksum();
    out_.copy(reader_.descriptorOf(source_), reader_.pathOf(source_), wholeStart_, whole_);
    written.push_back(Segment{-1, before.bytes, whole_});
    whole_ = {};
  }

  /// Reads and writes [begin, end) of the source, for its checksum.
  void copyRead(std::uint64_t begin, std::uint64_t end) {
    // Whole segments waiting to be copied lie before these bytes in the source; writing them first
    // keeps the order of the rows.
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
    // Throwing from the constructor means the destructor does not run, so the invalid descriptor
    // is not closed.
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
      // At most MAX_LINE bytes are carried over after this check, far fewer than the buffer holds.
      // The read below therefore has room to ask for bytes, and a result of 0 can only mean the
      // end of the file.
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
      // Added as soon as the bytes are read, before they are split into lines, so the checksum
      // covers line feeds and the header too, and its byte count tells how far the file has been
      // read.
      checksum_.add(std::string_view(buffer_.data() + end_, static_cast<std::size_t>(got)));
      if (got == 0) {
        // Bytes left over at the end are a line without its line feed.
        cutOff = end_ > 0;
        return false;
      }
      end_ += static_cast<std::size_t>(got);
    }
  }

  /// Reads to the end, for the checksum of the whole file.
  void skipRest() {
    // Reuses the buffer from its start, so a line returned earlier is overwritten, and `next` and
    // `offset` must not be used afterwards.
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
  // The bytes from position_ to end_ have been read but not yet returned as lines.
  std::size_t position_ = 0;
  std::size_t end_ = 0;
  Checksum checksum_;
};

}  // namespace

// A name whose temporary file does not exist is passed over, so the call can be repeated; any
// other failure stops it with an error.
void removeLeftovers(const fs::path& directory, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    const fs::path path = directory / (name + TEMPORARY_SUFFIX);
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
      fail("remove", path, errno);
    }
  }
}

// The listing is taken first and then shared out by an atomic counter, so no two threads take the
// same file. A directory that cannot be listed gives an empty list and leaves the work to
// remove_all.
void removePartFiles(const PartFiles& parts, unsigned threads) {
  std::vector<fs::path> files;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(parts.directory, error)) {
    files.push_back(entry.path());
  }
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next.fetch_add(1); i < files.size(); i = next.fetch_add(1)) {
      unlink(files[i].c_str());  // what is left is for remove_all to report
    }
  };
  std::vector<std::thread> helpers;
  // The calling thread works too, so the loop starts at 1: 8 threads and 10 files give min(8, 5),
  // which is 4 helpers and the caller. With 3 files there is no helper.
  for (std::size_t i = 1; i < std::min<std::size_t>(threads, files.size() / 2); ++i) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer threads, then
    }
  }
  work();
  // The helpers use the local list and counter by reference and must have ended before these go
  // out of scope.
  for (std::thread& helper : helpers) {
    helper.join();
  }
  fs::remove_all(parts.directory);
}

// One span for each run of the grid, none of them with a source yet. Other functions index the
// spans by run without checking, so the size has to fit the grid from the start.
CompletedRuns emptyIndex(std::size_t gridRuns) {
  CompletedRuns completed;
  completed.spans.resize(gridRuns);
  return completed;
}

// Goes through the file once, checking rows and summing bytes together, and changes `completed`
// only after the file has passed both checks. A failure therefore leaves the index as it was. An
// expected length of 0 stands for unknown, as with parts, whose names carry only a CRC.
void indexRows(CompletedRuns& completed, const Source& file, const Checksum& expected,
               const std::vector<Configuration>& configs, const std::vector<std::int32_t>& seeds,
               const RecordFormat& format) {
  const fs::path& path = file.path;
  LineReader in(path);
  std::unordered_map<std::int32_t, std::size_t> seedPositions;
  for (std::size_t position = 0; position < seeds.size(); ++position) {
    // If a seed is listed twice, its first position counts, since emplace leaves an existing entry
    // alone.
    seedPositions.emplace(seeds[position], position);
  }
  const int source = static_cast<int>(completed.sources.size());
  // The spans are taken only once the whole file has matched its checksum.
  std::vector<std::pair<std::size_t, RowSpan>> found;
  std::string damage;

  // The run being read: its index, the span of its rows so far and their key.
  bool inRun = false;
  std::size_t runIndex = 0;
  RowSpan span;
  RowKey first;
  RowKey last;
  std::int64_t rows = 0;
  auto finishRun = [&] {
    if (!inRun) {
      return;
    }
    inRun = false;
    const RunParameters& parameters =
        configs[static_cast<std::size_t>(first.config - 1)].parameters;
    // With a row per generation the count must be exactly one more than generationCount. In the
    // other modes the last row must have reached the run's full number of evaluations, and there
    // must be at least two rows unless only the final one is recorded.
    const bool whole = format.mode == RecordMode::Generations
                           ? rows == generationCount(parameters) + 1
                           : last.evaluations == runEvaluations(parameters) &&
                                 (rows >= 2 || format.mode == RecordMode::Final);
    if (!whole) {
      damage = "run of configuration " + std::to_string(first.config) + " and seed " +
               std::to_string(first.Seed) + " has " + std::to_string(rows) + " rows";
      return;
    }
    found.emplace_back(runIndex, span);
  };

  const std::string headerText = csvHeader(format);
  // The header text ends in a line feed, which LineReader leaves out of its lines.
  const std::string_view headerLine(headerText.data(), headerText.size() - 1);
  std::string_view line;
  bool cutOff = false;
  bool tooLong = false;
  std::uint64_t rowsStart = 0;  // after the header
  while (damage.empty()) {
    const std::uint64_t lineStart = in.offset();
    if (!in.next(line, cutOff, tooLong)) {
      if (cutOff) {
        damage = "its last line is cut off";
      } else if (tooLong) {
        damage = "a line at byte " + std::to_string(lineStart) + " is too long";
      }
      break;
    }
    // The header is optional: without it rowsStart stays 0 and the rows begin at the first byte.
    // The same text further down is not accepted as a header.
    if (lineStart == 0 && line == headerLine) {
      rowsStart = in.offset();
      continue;
    }
    RowKey key;
    if (!parseRowKey(line, key)) {
      damage = "malformed row at byte " + std::to_string(lineStart);
      break;
    }
    const bool known = key.config >= 1 && static_cast<std::size_t>(key.config) <= configs.size();
    const bool starts =
        known && key.evaluations ==
                     firstRowEvaluations(
                         format, configs[static_cast<std::size_t>(key.config - 1)].parameters);
    // A run is recognised by the evaluations of its first row. An unknown configuration has no
    // such number to compare with, so a first row with 0 evaluations is also let in here, to be
    // reported as not belonging to the grid rather than as interleaved.
    if (starts || (!inRun && format.mode == RecordMode::Generations && key.evaluations == 0)) {
      finishRun();
      const auto seed = seedPositions.find(key.Seed);
      if (!known || seed == seedPositions.end()) {
        damage = "a row of configuration " + std::to_string(key.config) + " and seed " +
                 std::to_string(key.Seed) + " does not belong to this grid";
        break;
      }
      inRun = true;
      // Runs are numbered by configuration, then seed: configuration 3 with 10 seeds and the seed
      // at position 4 gives 2 * 10 + 4 = 24.
      runIndex = static_cast<std::size_t>(key.config - 1) * seeds.size() + seed->second;
      span = RowSpan{};
      span.source = source;
      span.offset = lineStart;
      first = key;
      rows = 0;
    } else if (!inRun || key.config != first.config || key.Seed != first.Seed) {
      damage = "a run's rows are interleaved at byte " + std::to_string(lineStart);
      break;
    }
    // The reader already stands after the line, so the length includes its line feed.
    span.length = in.offset() - span.offset;
    last = key;
    ++rows;
  }
  if (damage.empty()) {
    finishRun();
  }
  // Damage may have ended the loop early, and the checksum needs the whole file. It is tested
  // before the damage, because a changed file explains damaged rows and not the other way round.
  in.skipRest();
  const Checksum& actual = in.checksum();
  if (actual.crc != expected.crc || (expected.bytes != 0 && actual.bytes != expected.bytes)) {
    throw LabError(EXIT_FAILED, "\"" + path.string() +
                                    "\" does not match its checksum: it was changed after "
                                    "sga-lab wrote it");
  }
  if (!damage.empty()) {
    throw LabError(EXIT_FAILED, "\"" + path.string() + "\" is damaged: " + damage);
  }
  completed.sources.push_back(file);
  completed.sources.back().checksum = actual;
  // The rows, all of whole runs, are one segment.
  if (actual.bytes > rowsStart) {
    // The file's checksum covers the header as well; taking the header's off leaves that of the
    // rows without reading them again. With no header, rowsStart is 0 and an empty text is taken
    // off.
    Checksum header;
    header.add(headerText.substr(0, rowsStart));
    completed.segments.push_back(Segment{source, rowsStart, checksumAfter(actual, header)});
  }
  for (const auto& [index, runSpan] : found) {
    // A run already known from an earlier source keeps its place, so the order in which files are
    // indexed decides which copy is used.
    if (!isComplete(completed, index)) {
      completed.spans[index] = runSpan;
    }
  }
}

// places[i] is where run i of the other grid stands in this one. The file is first checked against
// its own grid in a separate index; then its spans are filed under the new places. If places[5] is
// 42, run 5 of `from` becomes run 42 here, while the bytes on disk keep their old configuration
// id.
void indexRowsOfGrid(CompletedRuns& completed, const Source& file, const Checksum& expected,
                     const Grid& from, const std::vector<std::size_t>& places,
                     const RecordFormat& format) {
  CompletedRuns own = emptyIndex(places.size());
  indexRows(own, file, expected, configurations(from), from.seeds, format);
  const int source = static_cast<int>(completed.sources.size());
  completed.sources.push_back(own.sources.front());
  // Tells readers to rewrite the ids. The segments of `own` are not taken over, as their checksums
  // would not fit the rewritten rows.
  completed.sources.back().rekeyed = true;
  for (std::size_t index = 0; index < places.size(); ++index) {
    if (isComplete(own, index) && !isComplete(completed, places[index])) {
      RowSpan span = own.spans[index];
      span.source = source;
      completed.spans[places[index]] = span;
    }
  }
}

// Restores the state after a stop: unfinished files go, committed ones are checked and indexed,
// and numbering goes on after the highest. Files with other names are left alone. It deletes
// temporary files, so no writer may be at work in the directory.
void openPartFiles(PartFiles& parts, const fs::path& runDirectory, CompletedRuns& completed,
                   const std::vector<Configuration>& configs,
                   const std::vector<std::int32_t>& seeds) {
  parts.directory = runDirectory / PARTS_DIRECTORY;
  std::error_code error;
  fs::create_directories(parts.directory, error);
  if (error) {
    fail("create", parts.directory, error.value());
  }
  struct Found {
    std::uint64_t number;
    int level;
    std::uint32_t crc;
    fs::path path;
  };
  std::vector<Found> found;
  std::uint64_t highest = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(parts.directory)) {
    Found part{0, 0, 0, entry.path()};
    if (entry.path().extension() == TEMPORARY_SUFFIX) {
      fs::remove(entry.path());  // cut short by a crash; its runs are redone
    } else if (parsePartName(entry.path(), part.number, part.level, part.crc)) {
      found.push_back(part);
      highest = std::max(highest, part.number);
    }
  }
  // Directory order is arbitrary; by number, the oldest copy of a run found twice is the one kept.
  std::sort(found.begin(), found.end(),
            [](const Found& a, const Found& b) { return a.number < b.number; });
  for (const Found& part : found) {
    Checksum expected;
    expected.crc = part.crc;
    indexRows(completed, Source{part.path, {}, part.level, part.number, false}, expected, configs,
              seeds, parts.format);
  }
  // Past every number in use, so a new part cannot share its number with an old one; 1 when there
  // are none.
  parts.nextNumber = highest + 1;
}

// Reads only names and changes nothing on disk. The checksums returned hold the CRC from the name
// but no length, and a directory that cannot be listed gives an empty result.
std::vector<Source> committedParts(const fs::path& runDirectory) {
  std::vector<Source> found;
  std::error_code error;
  for (const fs::directory_entry& entry :
       fs::directory_iterator(runDirectory / PARTS_DIRECTORY, error)) {
    Source source{entry.path(), {}, 0, 0, false};
    if (parsePartName(entry.path(), source.number, source.level, source.checksum.crc)) {
      found.push_back(source);
    }
  }
  std::sort(found.begin(), found.end(),
            [](const Source& a, const Source& b) { return a.number < b.number; });
  return found;
}

// Indexes the parts without creating the directory or removing temporary files, as openPartFiles
// does, and in the same order by number.
void indexPartFiles(const fs::path& runDirectory, CompletedRuns& completed,
                    const std::vector<Configuration>& configs,
                    const std::vector<std::int32_t>& seeds, const RecordFormat& format) {
  for (const Source& source : committedParts(runDirectory)) {
    Checksum expected;
    expected.crc = source.checksum.crc;
    indexRows(completed, Source{source.path, {}, source.level, source.number, false}, expected,
              configs, seeds, format);
  }
}

// Enters a part from what its writer noted, without reading the file. Source numbers and last-row
// positions are relative to the part until this point and are shifted here.
void addPart(CompletedRuns& completed, CommittedPart part) {
  const int source = static_cast<int>(completed.sources.size());
  completed.sources.push_back(std::move(part.source));
  const std::uint64_t lastRows = completed.lastRows.size();
  completed.lastRows += part.contents.lastRows;
  for (auto& [index, span] : part.contents.runs) {
    if (!isComplete(completed, index)) {
      span.source = source;
      // The part's last rows were appended behind those already held: with 500 bytes there before,
      // a row at 60 in the part is now at 560. The shift uses the length from before the append.
      span.lastRow += lastRows;
      completed.spans[index] = span;
    }
  }
  for (Segment& segment : part.contents.segments) {
    segment.source = source;
    completed.segments.push_back(segment);
  }
}

// No file is made yet; the first beginRun opens one, so a writer that gets no run leaves nothing
// behind.
PartWriter::PartWriter(PartFiles& parts)
    : parts_(parts), buffer_(new char[PART_BUFFER]), capacity_(PART_BUFFER) {}

// A part not sealed is thrown away. After seal the descriptor is -1, and the file is left for
// commitParts.
PartWriter::~PartWriter() {
  if (descriptor_ >= 0) {
    close(descriptor_);
    unlink(temporary_.c_str());
  }
}

// The error is passed in by value because close and unlink may change errno. Setting the
// descriptor to -1 keeps the destructor from closing it again.
void PartWriter::failed(const char* doing, int error) {
  close(descriptor_);
  descriptor_ = -1;
  unlink(temporary_.c_str());
  fail(doing, temporary_, error);
}

void PartWriter::open() {
  // The counter is atomic, so writers that share the PartFiles draw different numbers.
  number_ = parts_.nextNumber.fetch_add(1);
  temporary_ = temporaryPartPath(parts_.directory, number_).string() + TEMPORARY_SUFFIX;
  descriptor_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (descriptor_ < 0) {
    fail("create", temporary_, errno);
  }
  begun_ = std::chrono::steady_clock::now();
  written_ = 0;
  synced_ = 0;
  contents_ = {};
  const std::string& header = parts_.header;
  // The header goes through the buffer like rows do, so it has to fit into PART_BUFFER.
  std::memcpy(buffer_.get(), header.data(), header.size());
  used_ = header.size();
  advanced_ = used_;
  header_ = {};
  header_.add(header);
  segmentStart_ = used_;
  segment_ = {};
  // The header has its own checksum and is skipped here, so that the first segment covers rows
  // alone.
  checked_ = used_;
  ended_ = {};
}

// `follows` says that this run may share a segment with the one before. After a 40-byte header,
// runs of 300 and 200 bytes that follow each other make the segment [40, 540); a run that does not
// follow closes it and starts another at 540.
void PartWriter::beginRun(std::size_t index, bool follows) {
  if (descriptor_ < 0) {
    open();
  } else if (!follows && ended_.bytes > 0) {
    // The rows so far end a segment.
    contents_.segments.push_back(Segment{-1, segmentStart_, ended_});
    segmentStart_ += ended_.bytes;
    segment_ = {};
    ended_ = {};
  }
  runStart_ = written_ + used_;
  runIndex_ = index;
  inRun_ = true;
  advanced_ = used_;
}

void PartWriter::endRun() {
  const std::uint64_t end = written_ + used_;
  // The last row is the last one the last advance wrote: all of it is still in the buffer.
  const char* const rows = buffer_.get() + advanced_;
  // The last byte is left out of the search, as it is the row's own line feed. If the last advance
  // wrote "a\nb\n", the search covers 3 bytes, finds the feed at 1 and gives "b\n"; with one row
  // there is no earlier feed and the row starts at `rows`.
  const auto* feed = static_cast<const char*>(
      used_ - advanced_ >= 2 ? memrchr(rows, '\n', used_ - advanced_ - 1) : nullptr);
  const char* const last = feed != nullptr ? feed + 1 : rows;
  const auto lastLength = static_cast<std::size_t>(buffer_.get() + used_ - last);
  contents_.runs.emplace_back(
      runIndex_, RowSpan{-1, static_cast<std::uint32_t>(lastLength), runStart_, end - runStart_,
                         contents_.lastRows.size()});
  contents_.lastRows.append(last, lastLength);
  inRun_ = false;
  segment_.add(std::string_view(buffer_.get() + checked_, used_ - checked_));
  checked_ = used_;
  // Remembers the segment as of the last finished run, which is what seal falls back to if a later
  // run is cut short.
  ended_ = segment_;
}

std::chrono::steady_clock::duration PartWriter::age() const {
  return std::chrono::steady_clock::now() - begun_;
}

void PartWriter::flush() {
  // The bytes must be summed before the buffer is reused. checked_ keeps those that endRun has
  // already summed from being counted twice.
  segment_.add(std::string_view(buffer_.get() + checked_, used_ - checked_));
  checked_ = 0;
  advanced_ = 0;
  for (std::size_t done = 0; done < used_;) {
    const ssize_t wrote = ::write(descriptor_, buffer_.get() + done, used_ - done);
    if (wrote < 0) {
      // A write interrupted by a signal is repeated, and a short one continues after the bytes
      // that were taken.
      if (errno == EINTR) {
        continue;
      }
      failed("write", errno);
    }
    done += static_cast<std::size_t>(wrote);
  }
  written_ += used_;
  used_ = 0;
  if (written_ - synced_ >= WRITE_BACK) {
    // Only starts the writing and does not wait for it, so its result is not needed; fdatasync in
    // commitParts is what makes the data durable.
    sync_file_range(descriptor_, static_cast<off_t>(synced_),
                    static_cast<off_t>(written_ - synced_), SYNC_FILE_RANGE_WRITE);
    synced_ = written_;
  }
}

// Ends the part under its temporary name. The checksum is put together from the header's and the
// segments' without reading the file, so it is right only because an unfinished run has been cut
// off. The writer can then begin a new part with the next beginRun.
SealedPart PartWriter::seal() {
  flush();
  // The rows of a run begun and not ended are dropped.
  if (inRun_ && ftruncate(descriptor_, static_cast<off_t>(segmentStart_ + ended_.bytes)) != 0) {
    failed("write", errno);
  }
  inRun_ = false;
  if (ended_.bytes > 0) {
    contents_.segments.push_back(Segment{-1, segmentStart_, ended_});
  }
  Checksum file = header_;
  for (const Segment& segment : contents_.segments) {
    file.append(segment.checksum);
  }
  SealedPart sealed{temporary_, number_, file, std::move(contents_)};
  contents_ = {};
  // The descriptor is given up before close, so that neither the destructor nor a later call
  // touches it again, even when close fails.
  const int descriptor = std::exchange(descriptor_, -1);
  if (close(descriptor) != 0) {
    const int error = errno;
    unlink(temporary_.c_str());
    fail("write", temporary_, error);
  }
  return sealed;
}

// For each part the data is flushed first and the file renamed afterwards, so a file with a part's
// name has its content on disk. The directory is synced once, after the last rename, which makes
// the new names durable together.
std::vector<CommittedPart> commitParts(const PartFiles& parts, std::vector<SealedPart> sealed) {
  std::vector<CommittedPart> committed;
  for (SealedPart& part : sealed) {
    const int descriptor = open(part.temporary.c_str(), O_WRONLY | O_CLOEXEC);
    if (descriptor < 0 || fdatasync(descriptor) != 0) {
      // close may overwrite errno, so the cause is saved before it.
      const int error = errno;
      if (descriptor >= 0) {
        close(descriptor);
      }
      fail("write", part.temporary, error);
    }
    close(descriptor);
    const fs::path path = partPath(parts.directory, part.number, 0, part.checksum.crc);
    if (std::rename(part.temporary.c_str(), path.c_str()) != 0) {
      fail("rename into place", path, errno);
    }
    committed.push_back(
        {Source{path, part.checksum, 0, part.number, false}, std::move(part.contents)});
  }
  if (!committed.empty()) {
    syncDirectory(parts.directory);
  }
  return committed;
}

// Writes the given runs, in their order, to a single part. Each must have a span, since its source
// number is used as an index unchecked. Rekeyed rows get their new id on the way, so the part can
// be read without the rekeyed mark.
fs::path writeKeptPart(const CompletedRuns& completed, const std::vector<PlannedRun>& runs,
                       const fs::path& directory, std::uint64_t number, const std::string& header) {
  AtomicFile out(temporaryPartPath(directory, number));
  out.write(header);
  {
    SourceReader reader(completed);
    for (const PlannedRun& run : runs) {
      reader.copyRun(completed.spans[run.index], run.config,
                     [&out](std::string_view bytes) { out.write(bytes); });
    }
  }
  // The name holds the CRC, so it can be formed only after the last row is written.
  const fs::path path = partPath(directory, number, KEPT_LEVEL, out.checksum().crc);
  out.commit(path);
  return path;
}

// Works like carrying in a number: FOLD_COUNT parts of a level become one of the next. If
// FOLD_COUNT were 4, then 16 parts of level 0 would become 4 of level 1 and those one of level 2,
// and 5 would be returned.
std::size_t foldParts(PartFiles& parts, CompletedRuns& completed) {
  std::size_t folds = 0;
  for (int level = 0;; ++level) {
    std::vector<int> members;
    bool higher = false;
    for (std::size_t source = 0; source < completed.sources.size(); ++source) {
      const Source& candidate = completed.sources[source];
      higher = higher || (!candidate.removed && candidate.level > level);
      if (!candidate.removed && candidate.level == level && members.size() < FOLD_COUNT) {
        members.push_back(static_cast<int>(source));
      }
    }
    // Too few parts here, but a higher level may still be full; the search ends once nothing lies
    // above.
    if (members.size() < FOLD_COUNT) {
      if (!higher) {
        return folds;
      }
      continue;
    }
    std::vector<char> folded(completed.sources.size(), 0);
    for (const int member : members) {
      folded[static_cast<std::size_t>(member)] = 1;
    }
    // The runs whose rows are in these parts, in canonical order; a run also found elsewhere
    // keeps its place there and its copy here goes.
    std::vector<std::size_t> runs;
    for (std::size_t index = 0; index < completed.spans.size(); ++index) {
      const int source = completed.spans[index].source;
      if (source >= 0 && folded[static_cast<std::size_t>(source)] != 0) {
        runs.push_back(index);
      }
    }
    // If every run of these parts is indexed elsewhere, there is nothing to write and the parts
    // are simply removed.
    if (!runs.empty()) {
      const std::uint64_t number = parts.nextNumber.fetch_add(1);
      AtomicFile out(temporaryPartPath(parts.directory, number));
      out.write(parts.header);
      const int source = static_cast<int>(completed.sources.size());
      std::vector<RowSpan> spans;
      spans.reserve(runs.size());
      std::vector<Segment> segments;
      {
        SourceReader reader(completed);
        RowCopier copier(completed, reader, out);
        for (const std::size_t index : runs) {
          // A copy, so the index still describes the old files while the copier reads them. It
          // also keeps the position of the last row in completed.lastRows, which folding does not
          // move.
          RowSpan span = completed.spans[index];
          span.offset = copier.add(span, 0);  // parts are never rekeyed
          span.source = source;
          spans.push_back(span);
        }
        copier.finish();
        segments = std::move(copier.written);
      }
      const fs::path path = partPath(parts.directory, number, level + 1, out.checksum().crc);
      // The new part is in place before the old ones are removed. A stop in between leaves rows
      // twice, which indexing accepts, rather than not at all.
      out.commit(path);
      completed.sources.push_back(Source{path, out.checksum(), level + 1, number, false});
      for (std::size_t i = 0; i < runs.size(); ++i) {
        completed.spans[runs[i]] = spans[i];
      }
      for (Segment& segment : segments) {
        segment.source = source;
        completed.segments.push_back(segment);
      }
    }
    // `folded` was sized before the new source was added, so the new source's number lies outside
    // it and its segments stay. Erasing keeps the order that RowCopier's search relies on.
    std::erase_if(completed.segments, [&](const Segment& segment) {
      return static_cast<std::size_t>(segment.source) < folded.size() &&
             folded[static_cast<std::size_t>(segment.source)] != 0;
    });
    for (const int member : members) {
      Source& source = completed.sources[static_cast<std::size_t>(member)];
      if (unlink(source.path.c_str()) != 0 && errno != ENOENT) {
        fail("remove", source.path, errno);
      }
      // The entry stays in the list as removed, because erasing it would shift the numbers by
      // which spans and segments refer to later sources.
      source.removed = true;
      source.path.clear();
    }
    syncDirectory(parts.directory);
    ++folds;
    level = -1;  // from the bottom again: the new part may fill the next level
  }
}

// Files not yet published are removed, so a failed assembly leaves the earlier results alone.
// After publish the list is empty.
AssembledResults::~AssembledResults() {
  for (const auto& [temporary, target] : renames_) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
  }
}

void AssembledResults::publish() {
  // Renames run in the order they were added: the rows of all runs first, final.csv last.
  for (const auto& [temporary, target] : renames_) {
    if (std::rename(temporary.c_str(), target.c_str()) != 0) {
      fail("rename into place", target, errno);
    }
  }
  renames_.clear();
  syncDirectory(directory_);
}

namespace {

/// How the leading complete runs lie: `count` of them in the first one's `source`, one after
/// another from just after a header, their rows ending at byte `end`.
struct LeadingRows {
  int source = -1;
  std::size_t count = 0;
  std::uint64_t end = 0;
};

LeadingRows leadingRows(const CompletedRuns& completed, const std::vector<PlannedRun>& runs,
                        std::uint64_t headerBytes) {
  LeadingRows lead;
  lead.end = headerBytes;
  if (runs.empty() || !isComplete(completed, runs.front().index)) {
    return lead;
  }
  lead.source = completed.spans[runs.front().index].source;
  for (const PlannedRun& run : runs) {
    const RowSpan& span = completed.spans[run.index];
    // The run must start exactly where the one before ended. With a 40-byte header, runs at 40 of
    // length 100 and at 140 of length 50 in one source, and the next in another, give a count of 2
    // and an end of 190.
    if (!isComplete(completed, run.index) || span.source != lead.source ||
        span.offset != lead.end) {
      break;
    }
    lead.end += span.length;
    ++lead.count;
  }
  return lead;
}

/// The source that holds exactly the rows of `runs`, in their order, after a header and
/// nothing else; -1 when there is none.
int soleSource(const CompletedRuns& completed, const std::vector<PlannedRun>& runs,
               std::string_view header) {
  const LeadingRows lead = leadingRows(completed, runs, header.size());
  if (lead.source < 0 || lead.count != runs.size()) {
    return -1;
  }
  const Source& source = completed.sources[static_cast<std::size_t>(lead.source)];
  // The file's length must equal the end of the last run; a longer file holds rows not asked for.
  // Rekeyed files are refused because their ids have to be rewritten.
  return !source.rekeyed && source.checksum.bytes == lead.end ? lead.source : -1;
}

/// Gzip-compresses what is written into an AtomicFile.
class GzipWriter {
 public:
  explicit GzipWriter(AtomicFile& out) : out_(out), buffer_(CHUNK, '\0') {
    // In zlib, 15 is the largest window and adding 16 asks for a gzip header and trailer instead
    // of zlib's own.
    if (deflateInit2(&stream_, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw std::bad_alloc();
    }
  }
  ~GzipWriter() { deflateEnd(&stream_); }
  GzipWriter(const GzipWriter&) = delete;
  GzipWriter& operator=(const GzipWriter&) = delete;

  void write(std::string_view text) { deflateSome(text, Z_NO_FLUSH); }
  // Must be called once after the last write, since the destructor only frees the state and does
  // not write out what deflate still holds.
  void finish() { deflateSome({}, Z_FINISH); }

 private:
  void deflateSome(std::string_view text, int flush) {
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream_.avail_in = static_cast<uInt>(text.size());
    int status = Z_OK;
    // A full output buffer means deflate may have more to give, so it is called again. When
    // finishing, the loop also goes on until the end of the stream is reached.
    do {
      stream_.next_out = reinterpret_cast<Bytef*>(buffer_.data());
      stream_.avail_out = static_cast<uInt>(buffer_.size());
      status = deflate(&stream_, flush);
      out_.write(std::string_view(buffer_.data(), buffer_.size() - stream_.avail_out));
    } while (stream_.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
  }

  AtomicFile& out_;
  z_stream stream_{};
  std::string buffer_;
};

}  // namespace

// The packed file is read twice, first for its checksum and then to decompress it, so nothing is
// written for a file that does not match. Here the length must match as well. The result is the
// checksum of the unpacked text.
Checksum unpackRuns(const fs::path& packed, const Checksum& expected, const fs::path& plain) {
  LineReader check(packed);
  check.skipRest();
  if (check.checksum().crc != expected.crc || check.checksum().bytes != expected.bytes) {
    throw LabError(EXIT_FAILED, "\"" + packed.string() +
                                    "\" does not match its checksum: it was changed after "
                                    "sga-lab wrote it");
  }
  gzFile in = gzopen(packed.c_str(), "rb");
  if (in == nullptr) {
    fail("read", packed, errno);
  }
  AtomicFile out(plain);
  std::string buffer(CHUNK, '\0');
  while (true) {
    const int got = gzread(in, buffer.data(), static_cast<unsigned>(buffer.size()));
    if (got < 0) {
      gzclose(in);
      throw LabError(EXIT_FAILED, "\"" + packed.string() + "\" is damaged: it does not decompress");
    }
    if (got == 0) {
      break;
    }
    out.write(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
  }
  gzclose(in);
  const Checksum unpacked = out.checksum();
  out.commit();
  return unpacked;
}

RunsAssembly::RunsAssembly(const std::vector<PlannedRun>& runs, const fs::path& directory,
                           const RecordFormat& format)
    : runs_(runs) {
  // Compressed results and those with final rows alone are not begun early. out_ stays empty for
  // them, which makes advance do nothing.
  if (!format.compress && format.mode != RecordMode::Final) {
    const std::string header = csvHeader(format);
    out_ = std::make_unique<AtomicFile>(directory / runsFileName(format));
    out_->write(header);
    headerBytes_ = header.size();
  }
}

RunsAssembly::~RunsAssembly() = default;

// With 10 runs of which the first 4 lie end to end in one part, the answer is true while run 5 is
// not done, and false once run 5 is found in another part.
bool RunsAssembly::maySoleSourceFollow(const CompletedRuns& completed) const {
  const LeadingRows lead = leadingRows(completed, runs_, headerBytes_);
  if (lead.source < 0 || completed.sources[static_cast<std::size_t>(lead.source)].rekeyed) {
    return false;
  }
  // The lead ends with the runs or at one not yet done, not at one found elsewhere.
  return lead.count == runs_.size() || !isComplete(completed, runs_[lead.count].index);
}

// Copies as far as the runs are complete without a gap and stops at the first that is not. copied_
// thus counts a leading stretch of `runs`, and the next call goes on from there with the spans as
// they are then.
void RunsAssembly::advance(const CompletedRuns& completed) {
  if (!out_ || copied_ == runs_.size() || !isComplete(completed, runs_[copied_].index)) {
    return;
  }
  if (copied_ == 0 && maySoleSourceFollow(completed)) {
    // Every row so far is where a runs.csv that one part holds whole would have it: that part
    // is then linked rather than copied, so nothing is copied until another part comes first.
    return;
  }
  SourceReader reader(completed);
  RowCopier copier(completed, reader, *out_);
  for (; copied_ < runs_.size() && isComplete(completed, runs_[copied_].index); ++copied_) {
    copier.add(completed.spans[runs_[copied_].index], runs_[copied_].config);
  }
  copier.finish();
  // The rows are in the file by now, so this can start them on their way to disk before the
  // assembly ends.
  out_->startWriteBack();
}

// Every run must be complete. The rows come from one of three places: a single source that already
// equals the wanted file and is linked, the file `begun` has partly filled, or a new file. The
// targets are not touched until publish.
AssembledResults assembleResults(const CompletedRuns& completed,
                                 const std::vector<PlannedRun>& runs, const fs::path& directory,
                                 const RecordFormat& format, RunsAssembly* begun) {
  AssembledResults results;
  results.directory_ = directory;
  const std::string header = csvHeader(format);
  const fs::path runsPath = directory / runsFileName(format);
  const fs::path runsTemporary = runsPath.string() + TEMPORARY_SUFFIX;
  SourceReader reader(completed);

  std::unique_ptr<AtomicFile> all;
  std::size_t copied = 0;  // runs whose rows are in `all`
  const int sole = format.compress ? -1 : soleSource(completed, runs, header);
  if (begun != nullptr && begun->out_) {
    if (sole < 0) {
      // Taking the file over empties out_, so a later advance on `begun` does nothing. The runs it
      // has copied are skipped below.
      all = std::move(begun->out_);
      copied = begun->copied_;
    } else {
      begun->out_.reset();  // linked instead
    }
  }
  if (format.mode == RecordMode::Final) {
    // final.csv alone
  } else if (all) {
    // taken up
  } else if (sole >= 0) {
    // The rows are written once: runs.csv is that file itself, or a second name for it.
    const Source& source = completed.sources[static_cast<std::size_t>(sole)];
    results.runs = source.checksum;
    std::error_code same;
    // If runs.csv already is that file, no rename is needed; renaming one hard link onto another
    // of the same file does nothing and would leave the temporary name behind.
    if (!fs::equivalent(source.path, runsPath, same)) {
      // link fails when the name exists, so a leftover from an earlier attempt has to go first.
      unlink(runsTemporary.c_str());
      if (link(source.path.c_str(), runsTemporary.c_str()) == 0) {
        results.renames_.emplace_back(runsTemporary, runsPath);
      } else {
        all = std::make_unique<AtomicFile>(runsPath);  // no hard links here: copied
      }
    }
  } else {
    all = std::make_unique<AtomicFile>(runsPath);
  }
  if (all && format.compress) {
    GzipWriter packed(*all);
    packed.write(header);
    for (const PlannedRun& run : runs) {
      reader.copyRun(completed.spans[run.index], run.config,
                     [&packed](std::string_view bytes) { packed.write(bytes); });
    }
    packed.finish();
  } else if (all) {
    // A file taken over from RunsAssembly already begins with the header; a new one is still
    // empty.
    if (all->checksum().bytes == 0) {
      all->write(header);
    }
    RowCopier copier(completed, reader, *all);
    for (std::size_t i = copied; i < runs.size(); ++i) {
      copier.add(completed.spans[runs[i].index], runs[i].config);
    }
    copier.finish();
  }
  if (all) {
    // Read before release, while `all` still stands for the finished file. From then on `results`
    // looks after the temporary file.
    results.runs = all->checksum();
    results.renames_.emplace_back(all->release(), runsPath);
  }

  AtomicFile last(directory / FINAL_FILE);
  std::string rows = header;
  for (const PlannedRun& run : runs) {
    const RowSpan& span = completed.spans[run.index];
    // Spans from a PartWriter have their last row in memory. Where no length is noted, the row is
    // read from the end of the span, with the id rewritten for a rekeyed source.
    if (span.lastRowLength > 0) {
      rows.append(completed.lastRows, span.lastRow, span.lastRowLength);
    } else {
      rows += lastRow(reader, span, run.config);
    }
    // Rows are gathered into pieces of about 1 MiB, so memory stays bounded however many runs
    // there are. With no runs the file holds the header alone.
    if (rows.size() >= CHUNK) {
      last.write(rows);
      rows.clear();
    }
  }
  last.write(rows);
  results.final = last.checksum();
  results.renames_.emplace_back(last.release(), directory / FINAL_FILE);
  return results;
}

}  // namespace sga::lab
