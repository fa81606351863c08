/*
 * Worker threads append finished runs to a buffered temporary file, seal it with a checksum, and
 * hand it over to be synced, renamed and entered into the in-memory index. The final name carries
 * the number, level and CRC, so a later start can rebuild the index from the directory listing and
 * check each file against its own name. Numbers come from one atomic counter that writers and
 * folds share. The order is beginRun, then space and advance in turns, endRun, seal, commitParts
 * and addPart. Folding then merges small parts through the index, writing the replacement before
 * it deletes the old files.
 */
#include "lab/core/store/parts.hpp"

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
#include "lab/core/store/rows.hpp"

namespace sga::lab {

namespace fs = std::filesystem;
using namespace store_rows;

namespace {

constexpr const char* PART_SUFFIX = ".csv";
/// Bytes a part writer buffers.
constexpr std::size_t PART_BUFFER = 256 << 10;
/// Bytes a part writer writes before it hands them to the disk's write-back, so that the
/// flush when the part is committed finds little left to do.
constexpr std::uint64_t WRITE_BACK = 8 << 20;

/// Part numbers count the parts a directory ever had, levels its folds (a kept part's is
/// KEPT_LEVEL): far below these.
constexpr std::uint64_t MAX_PART_NUMBER = 999'999'999'999;
constexpr int MAX_PART_LEVEL = KEPT_LEVEL;

/// A part's number, level and CRC from its name NUMBER-LEVEL-CRC.csv; false for other names.
/// Throws LabError (status 1) for such a name whose number or level is out of range.
bool parsePartName(const fs::path& file, std::uint64_t& number, int& level, std::uint32_t& crc) {
  if (file.extension() != PART_SUFFIX) {
    return false;
  }
  const std::string name = file.stem().string();
  const std::size_t firstDash = name.find('-');
  const std::size_t secondDash = name.find('-', firstDash + 1);
  // A missing dash makes `to` npos, which the lambda refuses. A result of npos from the search
  // means digits up to the end of the name, and it also passes the `>= to` test.
  const auto digits = [&name](std::size_t from, std::size_t to) {
    return to > from && to != std::string::npos && name.find_first_not_of("0123456789", from) >= to;
  };
  if (firstDash == std::string::npos || secondDash == std::string::npos || !digits(0, firstDash) ||
      !digits(firstDash + 1, secondDash) ||
      !parseCrc(std::string_view(name).substr(secondDash + 1), crc)) {
    return false;
  }
  const char* const text = name.data();
  // The digits were checked above, so from_chars can fail only by overflow. Leading zeros are
  // accepted: 000012-0-CRC.csv gives number 12 and level 0.
  const auto [afterNumber, numberError] = std::from_chars(text, text + firstDash, number);
  if (numberError != std::errc() || number == 0 || number > MAX_PART_NUMBER) {
    throw LabError(EXIT_FAILED, "\"" + file.string() + "\": the part number " +
                                    name.substr(0, firstDash) + " is not from 1 to " +
                                    std::to_string(MAX_PART_NUMBER));
  }
  const auto [afterLevel, levelError] =
      std::from_chars(text + firstDash + 1, text + secondDash, level);
  if (levelError != std::errc() || level > MAX_PART_LEVEL) {
    throw LabError(EXIT_FAILED, "\"" + file.string() + "\": the part level " +
                                    name.substr(firstDash + 1, secondDash - firstDash - 1) +
                                    " is not from 0 to " + std::to_string(MAX_PART_LEVEL));
  }
  return true;
}

// %06llu pads to at least six digits but does not cut longer numbers, so from 1000000 on names no
// longer sort as text in numeric order. Code that needs the order sorts by the parsed number.
fs::path partPath(const fs::path& directory, std::uint64_t number, int level, std::uint32_t crc) {
  char name[64];
  std::snprintf(name, sizeof name, "%06llu-%d-%s%s", static_cast<unsigned long long>(number), level,
                crcText(crc).c_str(), PART_SUFFIX);
  return directory / name;
}

// The name has to begin with the bare digits: isOwnPart splits them off again to find the process
// that owns a temporary file.
fs::path temporaryPartPath(const fs::path& directory, std::uint64_t number) {
  char name[32];
  std::snprintf(name, sizeof name, "%06llu", static_cast<unsigned long long>(number));
  return directory / name;
}

/// True for the name of a part file, or of a part's temporary file whose process has ended.
bool isOwnPart(const fs::path& file) {
  std::uint64_t number = 0;
  int level = 0;
  std::uint32_t crc = 0;
  if (parsePartName(file, number, level, crc)) {
    return true;
  }
  const std::string name = file.filename().string();
  const std::size_t digits = name.find_first_not_of("0123456789");
  // A name made of digits alone has no owner part. It gets owner 0, counts as foreign and is left
  // in place.
  const long owner = digits == std::string::npos
                         ? 0
                         : temporaryOwner(name, std::string_view(name).substr(0, digits));
  return owner != 0 && !processAlive(owner);
}

}  // namespace

void removePartFiles(const PartFiles& parts, unsigned threads) {
  std::vector<fs::path> files;
  std::error_code error;
  // With an error code the iterator of a missing directory is simply empty, so removing parts that
  // were never created goes on to rmdir, where ENOENT is accepted.
  for (const fs::directory_entry& entry : fs::directory_iterator(parts.directory, error)) {
    if (entry.is_regular_file(error) && isOwnPart(entry.path())) {
      files.push_back(entry.path());
    }
  }
  // Threads claim files through this shared counter, so no index is handed out twice and a thread
  // that meets a large file does not hold up the others.
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next.fetch_add(1); i < files.size(); i = next.fetch_add(1)) {
      unlink(files[i].c_str());
    }
  };
  std::vector<std::thread> helpers;
  // The calling thread works too, so the loop starts at 1. With 8 threads and 6 files the bound is
  // min(8, 3) = 3, which gives two helpers plus the caller; with fewer than 4 files there is no
  // helper.
  for (std::size_t i = 1; i < std::min<std::size_t>(threads, files.size() / 2); ++i) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer threads, then
    }
  }
  work();
  // The helpers use `files` and `next` by reference, so they must end before these go out of
  // scope, and before rmdir looks at the directory.
  for (std::thread& helper : helpers) {
    helper.join();
  }
  // Whatever else is there is not the runs': then DIR/parts stays, with it.
  if (rmdir(parts.directory.c_str()) != 0 && errno != ENOTEMPTY && errno != EEXIST &&
      errno != ENOENT) {
    fail("remove", parts.directory, errno);
  }
}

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
      // A temporary file whose process is still alive is left alone, since that process may yet
      // commit it.
      if (isOwnPart(entry.path())) {
        fs::remove(entry.path());  // cut short by a crash; its runs are redone
      }
    } else if (parsePartName(entry.path(), part.number, part.level, part.crc)) {
      found.push_back(part);
      highest = std::max(highest, part.number);
    }
  }
  // Directory iteration has no defined order; sorting makes the index take up the parts in the
  // order of their numbers on every start.
  std::sort(found.begin(), found.end(),
            [](const Found& a, const Found& b) { return a.number < b.number; });
  for (const Found& part : found) {
    Checksum expected;
    expected.crc = part.crc;
    // `parts.format` is read here, so the caller must have set it before opening the directory.
    indexRows(completed, Source{part.path, {}, part.level, part.number, false}, expected, configs,
              seeds, parts.format);
  }
  // Numbering goes on above the highest part found: parts 3 and 7 give 8, an empty directory gives
  // 1.
  parts.nextNumber = highest + 1;
}

std::vector<Source> committedParts(const fs::path& runDirectory) {
  std::vector<Source> found;
  std::error_code error;
  for (const fs::directory_entry& entry :
       fs::directory_iterator(runDirectory / PARTS_DIRECTORY, error)) {
    Source source{entry.path(), {}, 0, 0, false};
    // The name yields only the CRC; the byte count in the checksum stays at its default, so this
    // is not yet a full checksum of the file.
    if (parsePartName(entry.path(), source.number, source.level, source.checksum.crc)) {
      found.push_back(source);
    }
  }
  std::sort(found.begin(), found.end(),
            [](const Source& a, const Source& b) { return a.number < b.number; });
  return found;
}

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

void addPart(CompletedRuns& completed, CommittedPart part) {
  // The index the new source is about to get, so it must be taken before the push_back.
  const int source = static_cast<int>(completed.sources.size());
  completed.sources.push_back(std::move(part.source));
  // Spans give the position of their last row within the part's own string. Once that string is
  // appended they must shift by the old length: with 300 bytes already held, position 120 becomes
  // 420.
  const std::uint64_t lastRows = completed.lastRows.size();
  completed.lastRows += part.contents.lastRows;
  for (auto& [index, span] : part.contents.runs) {
    // A run that is already complete keeps its earlier rows. The copy in this part stays in the
    // file without a span, until a fold leaves it out.
    if (!isComplete(completed, index)) {
      span.source = source;
      span.lastRow += lastRows;
      completed.spans[index] = span;
    }
  }
  // Appending under the highest source index keeps the segments sorted by source and offset, which
  // the binary search in RowCopier::flush depends on.
  for (Segment& segment : part.contents.segments) {
    segment.source = source;
    completed.segments.push_back(segment);
  }
}

// No file is opened and no number taken until the first beginRun, so a worker that gets no run
// leaves nothing behind.
PartWriter::PartWriter(PartFiles& parts)
    : parts_(parts), buffer_(new char[PART_BUFFER]), capacity_(PART_BUFFER) {}

// Drops a part that was never sealed. After seal or failed the descriptor is -1, so a sealed file
// survives its writer.
PartWriter::~PartWriter() {
  if (descriptor_ >= 0) {
    close(descriptor_);
    unlink(temporary_.c_str());
  }
}

// Takes the error as an argument because close and unlink may overwrite errno. Resetting the
// descriptor keeps the destructor from closing it twice; the call to fail throws, so this does not
// return.
void PartWriter::failed(const char* doing, int error) {
  close(descriptor_);
  descriptor_ = -1;
  unlink(temporary_.c_str());
  fail(doing, temporary_, error);
}

void PartWriter::open() {
  number_ = parts_.nextNumber.fetch_add(1);
  descriptor_ = createTemporaryFile(temporaryPartPath(parts_.directory, number_), temporary_);
  begun_ = std::chrono::steady_clock::now();
  written_ = 0;
  synced_ = 0;
  contents_ = {};
  const std::string& header = parts_.header;
  // The header goes into the buffer unchecked, so it must be shorter than PART_BUFFER.
  std::memcpy(buffer_.get(), header.data(), header.size());
  used_ = header.size();
  advanced_ = used_;
  header_ = {};
  header_.add(header);
  // Segments cover rows only and the header has its own checksum; seal joins them. With a header
  // of 200 bytes the first segment starts at offset 200.
  segmentStart_ = used_;
  segment_ = {};
  checked_ = used_;
  ended_ = {};
}

void PartWriter::beginRun(std::size_t index, bool follows) {
  if (descriptor_ < 0) {
    open();
  } else if (!follows && ended_.bytes > 0) {
    // The rows so far end a segment.
    contents_.segments.push_back(Segment{-1, segmentStart_, ended_});
    // After a 200-byte header and two consecutive runs of 1000 and 500 bytes, the closed segment
    // is 1500 bytes at 200 and the next one starts at 1700.
    segmentStart_ += ended_.bytes;
    segment_ = {};
    ended_ = {};
  }
  runStart_ = written_ + used_;
  runIndex_ = index;
  inRun_ = true;
  advanced_ = used_;
}

// Must come after an advance that added at least one whole row, with no call to space in between:
// that call may flush, and the last row would no longer be in the buffer.
void PartWriter::endRun() {
  const std::uint64_t end = written_ + used_;
  // The last row is the last one the last advance wrote: all of it is still in the buffer.
  const char* const rows = buffer_.get() + advanced_;
  // The search leaves out the final byte, the last row's own line feed. For "a,1\nb,2\n" it looks
  // through 7 of 8 bytes, finds the feed at position 3 and takes "b,2\n" as the last row.
  const auto* feed = static_cast<const char*>(
      used_ - advanced_ >= 2 ? memrchr(rows, '\n', used_ - advanced_ - 1) : nullptr);
  const char* const last = feed != nullptr ? feed + 1 : rows;
  const auto lastLength = static_cast<std::size_t>(buffer_.get() + used_ - last);
  // The size of `lastRows` is read before the append below, so it is the position where this row
  // will start.
  contents_.runs.emplace_back(
      runIndex_, RowSpan{-1, static_cast<std::uint32_t>(lastLength), runStart_, end - runStart_,
                         contents_.lastRows.size()});
  contents_.lastRows.append(last, lastLength);
  inRun_ = false;
  segment_.add(std::string_view(buffer_.get() + checked_, used_ - checked_));
  checked_ = used_;
  // A snapshot at the end of a complete run. `segment_` may go on to take in bytes of a run that
  // is never finished; `ended_` does not.
  ended_ = segment_;
}

std::chrono::steady_clock::duration PartWriter::age() const {
  return std::chrono::steady_clock::now() - begun_;
}

void PartWriter::flush() {
  // The buffer is about to be reused, so bytes not yet in the checksum are added first, even in
  // the middle of a run.
  segment_.add(std::string_view(buffer_.get() + checked_, used_ - checked_));
  checked_ = 0;
  advanced_ = 0;
  for (std::size_t done = 0; done < used_;) {
    // write may take fewer bytes than asked, so the loop goes on from `done`, and it retries when
    // a signal interrupts.
    const ssize_t wrote = ::write(descriptor_, buffer_.get() + done, used_ - done);
    if (wrote < 0) {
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
    // This only starts the write-back and does not wait, so its result is ignored; durability
    // comes from fdatasync in commitParts. As space flushes above 252 KiB, it happens at about
    // every 32nd or 33rd flush.
    sync_file_range(descriptor_, static_cast<off_t>(synced_),
                    static_cast<off_t>(written_ - synced_), SYNC_FILE_RANGE_WRITE);
    synced_ = written_;
  }
}

// Needs a beginRun since the last seal, as that is what opens the file.
SealedPart PartWriter::seal() {
  flush();
  // The rows of a run begun and not ended are dropped.
  if (inRun_ && ftruncate(descriptor_, static_cast<off_t>(segmentStart_ + ended_.bytes)) != 0) {
    failed("write", errno);
  }
  inRun_ = false;
  // beginRun stores a segment only when the next one starts, so the last one is still pending
  // here. It is empty when no run ended after that point.
  if (ended_.bytes > 0) {
    contents_.segments.push_back(Segment{-1, segmentStart_, ended_});
  }
  // Header and segments lie one after the other without gaps, so their checksums combine into that
  // of the file without reading it again.
  Checksum file = header_;
  for (const Segment& segment : contents_.segments) {
    file.append(segment.checksum);
  }
  SealedPart sealed{temporary_, number_, file, std::move(contents_)};
  contents_ = {};
  // With the descriptor at -1 the next beginRun opens a new part, and the destructor no longer
  // deletes this file.
  const int descriptor = std::exchange(descriptor_, -1);
  if (close(descriptor) != 0) {
    const int error = errno;
    unlink(temporary_.c_str());
    fail("write", temporary_, error);
  }
  return sealed;
}

std::vector<CommittedPart> commitParts(const PartFiles& parts, std::vector<SealedPart> sealed) {
  std::vector<CommittedPart> committed;
  for (SealedPart& part : sealed) {
    const int descriptor = open(part.temporary.c_str(), O_WRONLY | O_CLOEXEC);
    // The data must reach the disk before the rename; otherwise a crash could leave a final name
    // on a file whose rows are missing.
    if (descriptor < 0 || fdatasync(descriptor) != 0) {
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
    // One directory sync makes all renames of the batch durable, which is cheaper than one for
    // each part.
    syncDirectory(parts.directory);
  }
  return committed;
}

fs::path writeKeptPart(const CompletedRuns& completed, const std::vector<PlannedRun>& runs,
                       const fs::path& directory, std::uint64_t number, const std::string& header) {
  AtomicFile out(temporaryPartPath(directory, number));
  out.write(header);
  {
    // The reader's scope ends before the commit, closing the source files it holds open.
    SourceReader reader(completed);
    for (const PlannedRun& run : runs) {
      reader.copyRun(completed.spans[run.index], run.config,
                     [&out](std::string_view bytes) { out.write(bytes); });
    }
  }
  // The name contains the CRC, which is known only after the last byte, so the final path is given
  // at commit.
  const fs::path path = partPath(directory, number, KEPT_LEVEL, out.checksum().crc);
  out.commit(path);
  return path;
}

std::size_t foldParts(PartFiles& parts, CompletedRuns& completed) {
  std::size_t folds = 0;
  for (int level = 0;; ++level) {
    std::vector<int> members;
    bool higher = false;
    for (std::size_t source = 0; source < completed.sources.size(); ++source) {
      const Source& candidate = completed.sources[source];
      // Tells whether going up can still find anything. A kept part counts as higher too, so with
      // one present the scan walks through the empty levels up to KEPT_LEVEL before it returns.
      higher = higher || (!candidate.removed && candidate.level > level);
      // Takes the first FOLD_COUNT parts of the level; further ones wait for the next round. So
      // 256 parts of level 0 become 16 of level 1, and these one of level 2, in 17 folds.
      if (!candidate.removed && candidate.level == level && members.size() < FOLD_COUNT) {
        members.push_back(static_cast<int>(source));
      }
    }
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
    // If other sources hold all the runs of these parts, no new part is written and the old ones
    // are just removed.
    if (!runs.empty()) {
      const std::uint64_t number = parts.nextNumber.fetch_add(1);
      AtomicFile out(temporaryPartPath(parts.directory, number));
      out.write(parts.header);
      const int source = static_cast<int>(completed.sources.size());
      // The new spans are kept aside until the commit has succeeded; if writing throws, the index
      // still points to the old parts, which are all there.
      std::vector<RowSpan> spans;
      spans.reserve(runs.size());
      std::vector<Segment> segments;
      {
        SourceReader reader(completed);
        RowCopier copier(completed, reader, out);
        for (const std::size_t index : runs) {
          RowSpan span = completed.spans[index];
          // The returned offset is where the rows will be; they may stay pending until finish.
          // Only source and offset change, as the last row's copy in `completed.lastRows` stays
          // where it is.
          span.offset = copier.add(span, 0);  // parts are never rekeyed
          span.source = source;
          spans.push_back(span);
        }
        copier.finish();
        segments = std::move(copier.written);
      }
      const fs::path path = partPath(parts.directory, number, level + 1, out.checksum().crc);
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
    std::erase_if(completed.segments, [&](const Segment& segment) {
      // The new part's source index equals folded.size(), one past the flags, so the bounds test
      // keeps its segments. The erase preserves the order of the rest.
      return static_cast<std::size_t>(segment.source) < folded.size() &&
             folded[static_cast<std::size_t>(segment.source)] != 0;
    });
    for (const int member : members) {
      Source& source = completed.sources[static_cast<std::size_t>(member)];
      if (unlink(source.path.c_str()) != 0 && errno != ENOENT) {
        fail("remove", source.path, errno);
      }
      // The entry is only marked, not erased, because spans and segments refer to sources by
      // position.
      source.removed = true;
      source.path.clear();
    }
    syncDirectory(parts.directory);
    ++folds;
    level = -1;  // from the bottom again: the new part may fill the next level
  }
}

}  // namespace sga::lab
