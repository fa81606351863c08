/*
 * Builds the index that tells where each complete run's rows lie. indexRows reads a file line by
 * line, groups the rows into runs, and checks that each run is whole and belongs to the grid. It
 * collects its findings locally and changes the shared index only after both the checksum and the
 * rows have passed, so a file that fails adds nothing. indexRowsOfGrid does the same for a file of
 * another grid by indexing it on its own first and then translating the run numbers.
 */
#include "lab/core/store/index.hpp"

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

void removeLeftovers(const fs::path& directory, const std::vector<std::string>& names) {
  removeDeadTemporaries(directory, names);
}

CompletedRuns emptyIndex(std::size_t gridRuns) {
  CompletedRuns completed;
  // Default spans have source -1, which is what marks a run as not complete.
  completed.spans.resize(gridRuns);
  return completed;
}

void indexRows(CompletedRuns& completed, const Source& file, const Checksum& expected,
               const std::vector<Configuration>& configs, const std::vector<std::int32_t>& seeds,
               const RecordFormat& format) {
  const fs::path& path = file.path;
  LineReader in(path);
  std::unordered_map<std::int32_t, std::size_t> seedPositions;
  for (std::size_t position = 0; position < seeds.size(); ++position) {
    seedPositions.emplace(seeds[position], position);
  }
  // The file is appended to the sources only at the end, so this is the index it will get then.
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
    // In Generations mode a run with a generationCount of 100 needs 101 rows. Other modes go by
    // the evaluations of the last row, and outside Final mode a single row is not enough.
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
    // A header counts only at byte 0; anywhere else the line is parsed as a row.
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
    // The second condition lets a row of an unknown configuration in here, so that it is reported
    // as foreign to the grid rather than as interleaved.
    if (starts || (!inRun && format.mode == RecordMode::Generations && key.evaluations == 0)) {
      finishRun();
      const auto seed = seedPositions.find(key.Seed);
      if (!known || seed == seedPositions.end()) {
        damage = "a row of configuration " + std::to_string(key.config) + " and seed " +
                 std::to_string(key.Seed) + " does not belong to this grid";
        break;
      }
      inRun = true;
      // Configuration ids start at 1. With 10 seeds, configuration 3 and the seed at position 4
      // give (3 - 1) * 10 + 4 = 24.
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
    // Measured from the run's first line to the end of the current one, so line ends are included.
    span.length = in.offset() - span.offset;
    last = key;
    ++rows;
  }
  // No further row closes the last run, so it is closed here, unless earlier damage already has a
  // message to keep.
  if (damage.empty()) {
    finishRun();
  }
  // The loop may have stopped early, but the checksum must cover the whole file. A mismatch is
  // reported ahead of damaged rows, and an expected size of 0 means that the size is not compared.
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
    Checksum header;
    header.add(headerText.substr(0, rowsStart));
    completed.segments.push_back(Segment{source, rowsStart, checksumAfter(actual, header)});
  }
  for (const auto& [index, runSpan] : found) {
    // Also settles a run that occurs twice within this file: the first span found wins.
    if (!isComplete(completed, index)) {
      completed.spans[index] = runSpan;
    }
  }
}

void indexRowsOfGrid(CompletedRuns& completed, const Source& file, const Checksum& expected,
                     const Grid& from, const std::vector<std::size_t>& places,
                     const RecordFormat& format) {
  // `places` needs one entry for each run of `from`, because its size sets the number of spans
  // that indexRows fills.
  CompletedRuns own = emptyIndex(places.size());
  indexRows(own, file, expected, configurations(from), from.seeds, format);
  const int source = static_cast<int>(completed.sources.size());
  // The segments of `own` are left behind: these rows need new configuration ids and cannot be
  // copied byte for byte.
  completed.sources.push_back(own.sources.front());
  completed.sources.back().rekeyed = true;
  for (std::size_t index = 0; index < places.size(); ++index) {
    if (isComplete(own, index) && !isComplete(completed, places[index])) {
      RowSpan span = own.spans[index];
      // In `own` the source is 0; if the target index already held five sources, it becomes 5
      // here. Offsets and lengths stay valid because the file is the same.
      span.source = source;
      completed.spans[places[index]] = span;
    }
  }
}

}  // namespace sga::lab
