/*
 * Keeps finished runs in numbered part files, with an index in memory that maps each run to the
 * byte span of its rows in one of them. Opening a run directory rebuilds the index from the parts,
 * writing a part adds to it, and assembling copies the indexed spans, in the order of the runs
 * given, into the two result files. A span names its file by position in `completed.sources`, so
 * that list is only appended to here. The index must be sized by emptyIndex with the same
 * configurations and seeds before rows are indexed.
 */
#include "lab/core/store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <unordered_map>

#include "lab/core/atomic_file.hpp"
#include "lab/core/record.hpp"

namespace sga::lab {

namespace fs = std::filesystem;

namespace {

constexpr const char* PART_SUFFIX = ".csv";
/// The number of a part file named like 000012.csv, or 0.
std::uint64_t partNumber(const fs::path& file) {
  const std::string name = file.filename().string();
  if (file.extension() != PART_SUFFIX) {
    return 0;
  }
  std::uint64_t number = 0;
  const char* end = name.data() + name.size() - std::strlen(PART_SUFFIX);
  const auto [next, error] = std::from_chars(name.data(), end, number);
  // The digits must fill the whole stem: 12a.csv or a number too large for 64 bits gives 0, so
  // real parts count from 1.
  return error == std::errc() && next == end ? number : 0;
}

fs::path partPath(const PartFiles& parts, std::uint64_t number) {
  char name[32];
  // Number 12 becomes 000012.csv; a number of more than six digits simply gets a longer name.
  std::snprintf(name, sizeof name, "%06llu%s", static_cast<unsigned long long>(number),
                PART_SUFFIX);
  return parts.directory / name;
}

/// Reads `length` bytes at `offset` of an open file.
void readRange(int descriptor, const fs::path& path, std::uint64_t offset, std::string& buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t got = pread(descriptor, buffer.data() + done, buffer.size() - done,
                              static_cast<off_t>(offset + done));
    // pread may return fewer bytes than asked, hence the loop; 0 means the file ends before the
    // span does, reported as EIO because errno is not set then.
    if (got <= 0) {
      throw LabError(EXIT_FAILED, systemFailure("read", path, got < 0 ? errno : EIO));
    }
    done += static_cast<std::size_t>(got);
  }
}

}  // namespace

CompletedRuns emptyIndex(const std::vector<Configuration>& configs,
                         const std::vector<std::int32_t>& seeds) {
  CompletedRuns completed;
  completed.spans.resize(configs.size() * seeds.size());
  return completed;
}

void indexRows(CompletedRuns& completed, const fs::path& file,
               const std::vector<Configuration>& configs, const std::vector<std::int32_t>& seeds) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    throw LabError(EXIT_FAILED, systemFailure("read", file, errno != 0 ? errno : EIO));
  }
  std::unordered_map<std::int32_t, std::size_t> seedPositions;
  for (std::size_t position = 0; position < seeds.size(); ++position) {
    seedPositions.emplace(seeds[position], position);
  }
  // Taken before the push, so it is the position the file is about to get.
  const int source = static_cast<int>(completed.sources.size());
  completed.sources.push_back(file);
  auto damaged = [&](const std::string& why) {
    return LabError(EXIT_FAILED, "\"" + file.string() + "\" is damaged: " + why);
  };

  // The run being read: its index, the span of its rows so far and their key.
  bool inRun = false;
  std::size_t runIndex = 0;
  RowSpan span;
  RowKey first;
  std::int64_t rows = 0;
  auto finishRun = [&] {
    if (!inRun) {
      return;
    }
    const RunParameters& parameters =
        configs[static_cast<std::size_t>(first.config - 1)].parameters;
    // One row for the initial population and one per generation: 50 generations need 51 rows.
    if (rows != generationCount(parameters) + 1) {
      throw damaged("run of configuration " + std::to_string(first.config) + " and seed " +
                    std::to_string(first.Seed) + " has " + std::to_string(rows) + " rows");
    }
    // The first complete copy of a run wins; a later duplicate is checked but not indexed.
    if (!isComplete(completed, runIndex)) {
      completed.spans[runIndex] = span;
    }
    inRun = false;
  };

  const std::string_view header = CSV_HEADER.substr(0, CSV_HEADER.size() - 1);
  std::uint64_t offset = 0;
  for (std::string line; std::getline(in, line);) {
    const std::uint64_t lineStart = offset;
    // getline drops the line feed, so 1 is added to keep offsets in file bytes: a 30-byte line at
    // 0 puts the next at 31.
    offset += line.size() + 1;
    // End of file is reached while reading a line only if its line feed is absent.
    if (in.eof()) {
      throw damaged("its last line is cut off");
    }
    if (lineStart == 0 && line == header) {
      continue;
    }
    RowKey key;
    if (!parseRowKey(line, key)) {
      throw damaged("malformed row at byte " + std::to_string(lineStart));
    }
    // Zero evaluations marks a run's first row, which also closes the run before it.
    if (key.evaluations == 0) {
      finishRun();
      const auto seed = seedPositions.find(key.Seed);
      if (key.config < 1 || static_cast<std::size_t>(key.config) > configs.size() ||
          seed == seedPositions.end()) {
        throw damaged("a row of configuration " + std::to_string(key.config) + " and seed " +
                      std::to_string(key.Seed) + " does not belong to this grid");
      }
      inRun = true;
      // Runs are numbered configuration by configuration: with 3 seeds, configuration 2 and seed
      // position 1 give 1 * 3 + 1 = 4.
      runIndex = static_cast<std::size_t>(key.config - 1) * seeds.size() + seed->second;
      span = {source, lineStart, 0};
      first = key;
      rows = 0;
    } else if (!inRun || key.config != first.config || key.Seed != first.Seed) {
      throw damaged("a run's rows are interleaved at byte " + std::to_string(lineStart));
    }
    span.length = offset - span.offset;
    ++rows;
  }
  if (in.bad()) {
    throw LabError(EXIT_FAILED, systemFailure("read", file, EIO));
  }
  // No further first row follows the last run, so it is closed here.
  finishRun();
}

PartFiles openPartFiles(const fs::path& runDirectory, CompletedRuns& completed,
                        const std::vector<Configuration>& configs,
                        const std::vector<std::int32_t>& seeds) {
  PartFiles parts{runDirectory / PARTS_DIRECTORY, 1};
  std::error_code error;
  fs::create_directories(parts.directory, error);
  if (error) {
    throw LabError(EXIT_FAILED, systemFailure("create", parts.directory, error.value()));
  }
  std::vector<std::pair<std::uint64_t, fs::path>> found;
  for (const fs::directory_entry& entry : fs::directory_iterator(parts.directory)) {
    if (entry.path().extension() == TEMPORARY_SUFFIX) {
      fs::remove(entry.path());  // cut short by a crash; its runs are redone
    } else if (const std::uint64_t number = partNumber(entry.path()); number > 0) {
      found.emplace_back(number, entry.path());
    }
  }
  // Directory order is unspecified; ascending numbers decide which duplicate wins and leave
  // `nextNumber` one past the highest, 13 after parts 7 and 12.
  std::sort(found.begin(), found.end());
  for (const auto& [number, path] : found) {
    indexRows(completed, path, configs, seeds);
    parts.nextNumber = number + 1;
  }
  return parts;
}

void writePart(PartFiles& parts, CompletedRuns& completed, const std::vector<FinishedRun>& runs) {
  const fs::path path = partPath(parts, parts.nextNumber++);
  const int source = static_cast<int>(completed.sources.size());
  AtomicFile file(path);
  std::vector<RowSpan> spans;
  std::uint64_t offset = 0;
  for (const auto& [index, rows] : runs) {
    file.write(rows);
    spans.push_back({source, offset, rows.size()});
    offset += rows.size();
  }
  file.commit();
  // The index changes only after the commit, so a failed write leaves no span pointing at an
  // uncommitted part.
  completed.sources.push_back(path);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    completed.spans[runs[i].first] = spans[i];
  }
}

// Every run in `runs` must already be indexed, since its span is used unchecked.
void assembleResults(const CompletedRuns& completed, const std::vector<PlannedRun>& runs,
                     const fs::path& directory) {
  // Each part is opened at its first use and kept open for later runs; -1 means not opened yet.
  std::vector<int> descriptors(completed.sources.size(), -1);
  auto closeAll = [&] {
    for (const int descriptor : descriptors) {
      if (descriptor >= 0) {
        close(descriptor);
      }
    }
  };
  try {
    AtomicFile all(directory / RUNS_FILE);
    AtomicFile last(directory / FINAL_FILE);
    all.write(CSV_HEADER);
    last.write(CSV_HEADER);
    std::string rows;
    for (const PlannedRun& run : runs) {
      const RowSpan& span = completed.spans[run.index];
      const auto source = static_cast<std::size_t>(span.source);
      const fs::path& path = completed.sources[source];
      if (descriptors[source] < 0) {
        descriptors[source] = open(path.c_str(), O_RDONLY);
        if (descriptors[source] < 0) {
          throw LabError(EXIT_FAILED, systemFailure("read", path, errno));
        }
      }
      rows.resize(span.length);
      readRange(descriptors[source], path, span.offset, rows);
      all.write(rows);
      // The search starts before the closing line feed: in "a\nbb\n", of size 5, it starts at 3,
      // finds 1, and the last row begins at 2. A run of one row has no earlier line feed and is
      // copied whole.
      const std::size_t lastRow = rows.rfind('\n', rows.size() - 2);
      last.write(std::string_view(rows).substr(lastRow == std::string::npos ? 0 : lastRow + 1));
    }
    // Neither file is committed until every run has been copied to both.
    all.commit();
    last.commit();
  } catch (...) {
    closeAll();
    throw;
  }
  closeAll();
}

}  // namespace sga::lab
