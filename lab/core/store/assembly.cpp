/*
 * Turns an index of completed runs into final.csv and, unless the record mode leaves it out, a
 * runs.csv or its gzip form. RunsAssembly can start the plain file early through repeated advance
 * calls; assembleResults then takes over that file, links a source that already equals it, or
 * writes it from scratch. New files stay under temporary names in AssembledResults until publish
 * renames them. The index supplies the byte ranges, while the planned runs fix the order of the
 * rows. unpackRuns is the separate way back from gzip to plain rows.
 */
#include "lab/core/store/assembly.hpp"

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

AssembledResults::~AssembledResults() {
  for (const auto& [temporary, target] : renames_) {
    // Errors are dropped because a destructor must not throw. After a successful publish the list
    // is empty, so nothing is removed.
    std::error_code ignored;
    fs::remove(temporary, ignored);
  }
}

void AssembledResults::publish() {
  for (const auto& [temporary, target] : renames_) {
    // If a rename fails, the list is still whole and the destructor removes the temporaries that
    // are left; those renamed already no longer exist under their old names.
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
  // With a 20-byte header and spans of 100 bytes at 20 and 80 bytes at 120 in one source, count
  // becomes 2 and end 200; a third span at 250 would stop the walk.
  for (const PlannedRun& run : runs) {
    const RowSpan& span = completed.spans[run.index];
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
  // Equal sizes rule out rows after the last planned run. A rekeyed source is refused because its
  // rows carry another grid's configuration ids.
  return !source.rekeyed && source.checksum.bytes == lead.end ? lead.source : -1;
}

/// Gzip-compresses what is written into an AtomicFile.
class GzipWriter {
 public:
  explicit GzipWriter(AtomicFile& out) : out_(out), buffer_(CHUNK, '\0') {
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
    if (deflateInit2(&stream_, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw std::bad_alloc();
    }
  }
  ~GzipWriter() { deflateEnd(&stream_); }
  GzipWriter(const GzipWriter&) = delete;
  GzipWriter& operator=(const GzipWriter&) = delete;

  void write(std::string_view text) { deflateSome(text, Z_NO_FLUSH); }
  // Must be the last call: zlib may hold input back until Z_FINISH, and the destructor does not
  // flush it.
  void finish() { deflateSome({}, Z_FINISH); }

 private:
  void deflateSome(std::string_view text, int flush) {
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream_.avail_in = static_cast<uInt>(text.size());
    int status = Z_OK;
    // A full output buffer may mean that more output is waiting, so deflate runs again; when
    // finishing, the loop goes on until zlib reports the end of the stream.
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

Checksum unpackRuns(const fs::path& packed, const Checksum& expected, const fs::path& plain) {
  LineReader check(packed);
  // The packed bytes are read to the end for their checksum before anything is decompressed, so a
  // changed file is reported before `plain` is begun.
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
  // Without an output file advance does nothing. The runs are held by reference, so the caller's
  // vector must outlive this object.
  if (!format.compress && recordModeInfo(format.mode).writesRuns) {
    const std::string header = csvHeader(format);
    out_ = std::make_unique<AtomicFile>(directory / runsFileName(format));
    out_->write(header);
    headerBytes_ = header.size();
  }
}

RunsAssembly::~RunsAssembly() = default;

bool RunsAssembly::maySoleSourceFollow(const CompletedRuns& completed) const {
  // If runs 0 to 2 lie in the lead source but run 3 is complete elsewhere, no single source can
  // serve for the whole file, and copying may start.
  const LeadingRows lead = leadingRows(completed, runs_, headerBytes_);
  if (lead.source < 0 || completed.sources[static_cast<std::size_t>(lead.source)].rekeyed) {
    return false;
  }
  // The lead ends with the runs or at one not yet done, not at one found elsewhere.
  return lead.count == runs_.size() || !isComplete(completed, runs_[lead.count].index);
}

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
  // With runs 0, 1, 2 and 4 complete, this copies three and leaves copied_ at 3; a call made once
  // run 3 is there goes on with 3 and 4.
  for (; copied_ < runs_.size() && isComplete(completed, runs_[copied_].index); ++copied_) {
    copier.add(completed.spans[runs_[copied_].index], runs_[copied_].config);
  }
  copier.finish();
  out_->startWriteBack();
}

AssembledResults assembleResults(const CompletedRuns& completed,
                                 const std::vector<PlannedRun>& runs, const fs::path& directory,
                                 const RecordFormat& format, RunsAssembly* begun) {
  AssembledResults results;
  results.directory_ = directory;
  const std::string header = csvHeader(format);
  const fs::path runsPath = directory / runsFileName(format);
  SourceReader reader(completed);

  std::unique_ptr<AtomicFile> all;
  std::size_t copied = 0;  // runs whose rows are in `all`
  const int sole = format.compress ? -1 : soleSource(completed, runs, header);
  if (begun != nullptr && begun->out_) {
    if (sole < 0) {
      // Moving the file out leaves `begun` without one, so a later advance on it returns at once.
      all = std::move(begun->out_);
      copied = begun->copied_;
    } else {
      begun->out_.reset();  // linked instead
    }
  }
  if (!recordModeInfo(format.mode).writesRuns) {
    // final.csv alone
  } else if (all) {
    // taken up
  } else if (sole >= 0) {
    // The rows are written once: runs.csv is that file itself, or a second name for it.
    const Source& source = completed.sources[static_cast<std::size_t>(sole)];
    results.runs = source.checksum;
    std::error_code same;
    // When the source already is runs.csv, no rename is recorded and the file stays where it is.
    if (!fs::equivalent(source.path, runsPath, same)) {
      const fs::path runsTemporary = temporaryPath(runsPath);
      // The link gets a temporary name first because link does not replace an existing file,
      // whereas the later rename does.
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
    // A file taken over from `begun` has its header already; a fresh one is still empty.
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
    // For gzip this covers the packed bytes, since GzipWriter feeds its output into this file.
    // After release, the entry in renames_ is what gets the temporary file renamed or removed.
    results.runs = all->checksum();
    results.renames_.emplace_back(all->release(), runsPath);
  }

  AtomicFile last(directory / FINAL_FILE);
  std::string rows = header;
  for (const PlannedRun& run : runs) {
    const RowSpan& span = completed.spans[run.index];
    // Runs indexed from a file have no stored copy of their last row, so theirs is read from the
    // source.
    if (span.lastRowLength > 0) {
      rows.append(completed.lastRows, span.lastRow, span.lastRowLength);
    } else {
      rows += lastRow(reader, span, run.config);
    }
    // Handing rows on in pieces keeps the buffer near CHUNK instead of letting it grow with the
    // number of runs.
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
