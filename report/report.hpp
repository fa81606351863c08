#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "engine/population.hpp"

namespace sga {

/// Name of the results file, created in the working directory.
inline constexpr const char* RESULTS_FILE_NAME = "sga_func_opt.vys";

/// A text destination over a C stream; remembers the first write error.
struct Sink {
  std::FILE* stream = nullptr;
  bool flushEach = false;  ///< flush after every write, for a console
  int error = 0;           ///< errno of the first failed write, 0 while all went well
};

/// Longest "%.10f" text of a double: sign, 309 integer digits, point, ten decimals.
inline constexpr std::size_t MAX_FIXED_LENGTH = 321;
/// Longest text a single report produces: two numbers, a 64-bit count and the labels.
inline constexpr std::size_t MAX_REPORT_LENGTH = 2 * MAX_FIXED_LENGTH + 64;

/// Writes `value` with ten decimals, exactly as "%.10f" prints it, at `out`, which has room
/// for MAX_FIXED_LENGTH characters; returns the end. Every ten-decimal number of sga and
/// sga-lab is printed by it.
char* appendFixed(char* out, double value);
/// The same text as a string.
std::string formatFixed(double value);

/// The text last written for a number, and the number's bits.
struct NumberText {
  std::uint64_t bits = 0;
  std::uint8_t length = 0;  ///< 0 while nothing is remembered
  std::array<char, 32> text{};
};

/// A count last written, in decimal.
struct CountText {
  std::int64_t value = 0;
  std::uint8_t length = 0;  ///< 0 while nothing is remembered
  std::array<char, 24> text{};
};

/// A piece of a report last written, and the bits of the number it was written for.
struct PieceText {
  std::uint64_t bits = 0;
  std::uint8_t length = 0;  ///< 0 while nothing is remembered
  std::array<char, 48> text{};
};

/// The best record last written, and the bits of its two numbers.
struct RecordText {
  std::uint64_t fitnessBits = 0;
  std::uint64_t xBits = 0;
  std::uint8_t length = 0;  ///< 0 while nothing is remembered
  std::array<char, 32> text{};
};

/// Averages remembered, by a hash of their bits, unless a memo is made for more.
inline constexpr std::size_t REMEMBERED_AVERAGES = 256;

/// What a run's reports last wrote. The best fitness and its x stay the same for many
/// generations in a row, and so do a count's digits but the last two; remembered, their text
/// is copied instead of formatted. A small population's average keeps coming back to the same
/// values: a table of 256 holds half of those of a run of PopSize 2, one of 4096 three in four.
struct ReportMemo {
  NumberText fitness;  ///< fbest of the progress line, which is also the record's fitness
  NumberText x;        ///< the record's x
  CountText head;      ///< "(" and the count's digits but the last two, for count / 100
  PieceText tail;      ///< ")\tfbest: " fbest " \tfavg: ", for fbest
  RecordText record;   ///< the whole best record
  /// favg by a hash of its bits, a power of two of slots, and the shift that leaves a
  /// product's top bits as the slot.
  std::vector<NumberText> averages = std::vector<NumberText>(REMEMBERED_AVERAGES);
  int averageShift = 56;
};

/// A memo with `averages` slots for averages, a power of two from 2 to 2^32.
ReportMemo makeReportMemo(std::size_t averages);

/// Where `memo` remembers `average`.
inline NumberText& rememberedAverage(ReportMemo& memo, double average) {
  const auto bits = std::bit_cast<std::uint64_t>(average);
  return memo.averages[(bits * 0x9E3779B97F4A7C15u) >> memo.averageShift];
}

/// appendFixed through `memo`: the remembered text when the bits are the same, else formatted
/// and remembered. Writes up to 32 bytes past the end; `out` has room for MAX_FIXED_LENGTH.
char* appendFixed(char* out, double value, NumberText& memo);

/// Formats "(%d)\tfbest: %.10f \tfavg: %.10f\n" into `buffer`; returns the length.
std::size_t formatProgress(char* buffer, std::int64_t count, const Statistics& statistics);
/// Formats "\n%.10f\t%.10f" with the fitness and the decoded x of `best`; returns the length.
std::size_t formatBestRecord(char* buffer, const Individual& best);
/// The same two, reusing and updating the text remembered in `memo`.
std::size_t formatProgress(char* buffer, std::int64_t count, const Statistics& statistics,
                           ReportMemo& memo);
std::size_t formatBestRecord(char* buffer, const Individual& best, ReportMemo& memo);
/// The same from the best one's fitness and its decoded x.
std::size_t formatBestRecord(char* buffer, double fitness, double x, ReportMemo& memo);

/// Writes `text` to `sink`, flushing when the sink asks for it.
void put(Sink& sink, std::string_view text);
/// Writes the progress line of the current population.
void printProgress(Sink& console, std::int64_t count, const Statistics& statistics);
/// Appends the record of the current population's best individual.
void writeBestRecord(Sink& results, const Population& population, const Statistics& statistics);
/// Writes "\n\nFinished ...".
void printClosingMessage(Sink& console);

/// Creates or truncates the results file at `path`; on failure the sink has no stream and
/// `error` holds errno.
Sink openResultsFile(const char* path);
/// Flushes everything pending; returns false (with `error` set) when any write failed.
bool flushSink(Sink& sink);
/// Flushes and closes the results file; returns false when anything written was lost.
bool closeResultsFile(Sink& results);
/// A one-line description of a sink's failure, naming `what`.
std::string describeFailure(const Sink& sink, std::string_view what);

}  // namespace sga
