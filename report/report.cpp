#include "report/report.hpp"

#include <stdio_ext.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace sga {

namespace {

char* appendText(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

__extension__ using Uint128 = unsigned __int128;

/// "00" to "99", for writing two digits at a time.
constexpr std::array<char, 200> makeDigitPairs() {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[static_cast<std::size_t>(2 * i)] = static_cast<char>('0' + i / 10);
    pairs[static_cast<std::size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}
constexpr std::array<char, 200> DIGIT_PAIRS = makeDigitPairs();

/// ceil(2^32 / 10^4): n * it, for n below 10^5, holds n / 10^4 in its top 32 bits and the
/// four lower digits as a 32-bit fraction short of their value by less than 10^-4 / 16.
constexpr std::uint64_t FOUR_DIGIT_FRACTION = 429497;
constexpr std::uint64_t FRACTION_MASK = 0xFFFFFFFFu;

/// Writes `n` (below 10^5) as five digits: the top one from the product, then two at a time
/// from the fraction times 100, one multiplication each and no division.
void writeFiveDigits(char* out, std::uint32_t n) {
  std::uint64_t t = n * FOUR_DIGIT_FRACTION;
  out[0] = static_cast<char>('0' + (t >> 32));
  t = (t & FRACTION_MASK) * 100;
  std::memcpy(out + 1, &DIGIT_PAIRS[2 * (t >> 32)], 2);
  t = (t & FRACTION_MASK) * 100;
  std::memcpy(out + 3, &DIGIT_PAIRS[2 * (t >> 32)], 2);
}

/// writeFiveDigits' three steps give the digits of every n below 10^5.
constexpr bool fiveDigitsAreExact() {
  for (std::uint64_t n = 0; n < 100000; ++n) {
    const std::uint64_t t = n * FOUR_DIGIT_FRACTION;
    const std::uint64_t u = (t & FRACTION_MASK) * 100;
    const std::uint64_t v = (u & FRACTION_MASK) * 100;
    if ((t >> 32) != n / 10000 || (u >> 32) != n / 100 % 100 || (v >> 32) != n % 100) {
      return false;
    }
  }
  return true;
}
static_assert(fiveDigitsAreExact());

}  // namespace

// For 2^-14 <= |value| < 2^30 (all fitness values and points of a run, bar exact zeros):
// value = m * 2^e with a 53-bit m, so |value| * 10^10 = m * 5^10 / 2^s with s = -(e + 10) between
// 13 and 56. The product m * 5^10 is exact in 128 bits; the shift and the remainder against half of
// 2^s round it to the nearest whole number, ties to even, as the formatted printing of the exact
// value does. Other values go to std::to_chars, which rounds the same way.
char* appendFixed(char* out, double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  const int power = static_cast<int>((bits >> 52) & 0x7FF) - 1023;  // |value| in [2^p, 2^(p+1))
  if (power < -14 || power > 29) {
    return std::to_chars(out, out + MAX_FIXED_LENGTH, value, std::chars_format::fixed, 10).ptr;
  }
  const std::uint64_t mantissa = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
  const int shift = 42 - power;  // -(e + 10) with e = power - 52

  const Uint128 product = Uint128{mantissa} * 9765625u;                // 5^10; below 2^77
  const auto quotient = static_cast<std::uint64_t>(product >> shift);  // below 2^30 * 10^10
  const std::uint64_t remainder =
      static_cast<std::uint64_t>(product) & ((std::uint64_t{1} << shift) - 1);
  const std::uint64_t half = std::uint64_t{1} << (shift - 1);
  const bool up = remainder > half || (remainder == half && (quotient & 1) != 0);
  const std::uint64_t scaled = quotient + (up ? 1 : 0);

  if ((bits >> 63) != 0) {
    *out++ = '-';
  }
  const auto whole = static_cast<std::uint32_t>(scaled / 10'000'000'000u);
  const std::uint64_t decimals = scaled - std::uint64_t{whole} * 10'000'000'000u;
  if (whole < 100) {
    // One or two digits before the point, as every fitness and x of a run has: below ten the
    // pair's second digit, and a byte that the point then overwrites.
    const std::uint32_t single = whole < 10 ? 1 : 0;
    std::memcpy(out, &DIGIT_PAIRS[2 * whole + single], 2);
    out += 2 - single;
  } else {
    out = std::to_chars(out, out + 24, whole).ptr;
  }
  *out++ = '.';
  const auto high = static_cast<std::uint32_t>(decimals / 100'000u);
  writeFiveDigits(out, high);
  writeFiveDigits(out + 5, static_cast<std::uint32_t>(decimals - std::uint64_t{high} * 100'000u));
  return out + 10;
}

// The copy is always the whole 32 bytes, which is cheaper than its exact length; every
// number of a report starts early enough in its MAX_REPORT_LENGTH buffer for that.
char* appendFixed(char* out, double value, NumberText& memo) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  if (memo.length != 0 && memo.bits == bits) {
    std::memcpy(out, memo.text.data(), memo.text.size());
    return out + memo.length;
  }
  char* const end = sga::appendFixed(out, value);
  const auto length = static_cast<std::size_t>(end - out);
  if (length <= memo.text.size()) {
    memo.bits = bits;
    memo.length = static_cast<std::uint8_t>(length);
    std::memcpy(memo.text.data(), out, memo.text.size());  // whole: no call for a length
  }
  return end;
}

namespace {

void recordError(Sink& sink) {
  if (sink.error == 0) {
    sink.error = errno != 0 ? errno : EIO;
  }
}

}  // namespace

std::size_t formatProgress(char* buffer, std::int64_t count, const Statistics& statistics) {
  ReportMemo none;
  return formatProgress(buffer, count, statistics, none);
}

std::size_t formatBestRecord(char* buffer, const Individual& best) {
  ReportMemo none;
  return formatBestRecord(buffer, best, none);
}

std::size_t formatProgress(char* buffer, std::int64_t count, const Statistics& statistics,
                           ReportMemo& memo) {
  char* out = buffer;
  if (count >= 100) {
    // "(" and the digits above the last two, copied while they stay the same (fifty lines of
    // a small population); the last two from the pair table.
    const std::int64_t hundreds = count / 100;
    CountText& head = memo.head;
    if (head.length == 0 || head.value != hundreds) {
      head.text[0] = '(';
      char* const end =
          std::to_chars(head.text.data() + 1, head.text.data() + head.text.size(), hundreds).ptr;
      head.length = static_cast<std::uint8_t>(end - head.text.data());
      head.value = hundreds;
    }
    std::memcpy(out, head.text.data(), head.text.size());
    out += head.length;
    std::memcpy(out, &DIGIT_PAIRS[2 * static_cast<std::size_t>(count - hundreds * 100)], 2);
    out += 2;
  } else {
    out = appendText(out, "(");
    out = std::to_chars(out, out + 24, count).ptr;
  }

  // From the count's end to the average: the same while fbest is.
  const auto fbestBits = std::bit_cast<std::uint64_t>(statistics.fbest);
  PieceText& tail = memo.tail;
  if (tail.length != 0 && tail.bits == fbestBits) {
    std::memcpy(out, tail.text.data(), tail.text.size());
    out += tail.length;
  } else {
    char* const start = out;
    out = appendText(out, ")\tfbest: ");
    out = appendFixed(out, statistics.fbest, memo.fitness);
    out = appendText(out, " \tfavg: ");
    const auto length = static_cast<std::size_t>(out - start);
    if (length <= tail.text.size()) {
      tail.bits = fbestBits;
      tail.length = static_cast<std::uint8_t>(length);
      std::memcpy(tail.text.data(), start, tail.text.size());  // room: MAX_REPORT_LENGTH
    }
  }

  out = appendFixed(out, statistics.favg, rememberedAverage(memo, statistics.favg));
  out = appendText(out, "\n");
  return static_cast<std::size_t>(out - buffer);
}

ReportMemo makeReportMemo(std::size_t averages) {
  ReportMemo memo;
  memo.averages.assign(averages, NumberText{});
  memo.averageShift = 64 - std::countr_zero(averages);
  return memo;
}

std::size_t formatBestRecord(char* buffer, const Individual& best, ReportMemo& memo) {
  return formatBestRecord(buffer, best.fitness, decodeX(best.genes), memo);
}

std::size_t formatBestRecord(char* buffer, double fitness, double x, ReportMemo& memo) {
  const auto fitnessBits = std::bit_cast<std::uint64_t>(fitness);
  const auto xBits = std::bit_cast<std::uint64_t>(x);
  RecordText& record = memo.record;
  if (record.length != 0 && record.fitnessBits == fitnessBits && record.xBits == xBits) {
    std::memcpy(buffer, record.text.data(), record.text.size());
    return record.length;
  }
  char* out = appendText(buffer, "\n");
  out = appendFixed(out, fitness, memo.fitness);
  out = appendText(out, "\t");
  out = appendFixed(out, x, memo.x);
  const auto length = static_cast<std::size_t>(out - buffer);
  if (length <= record.text.size()) {
    record.fitnessBits = fitnessBits;
    record.xBits = xBits;
    record.length = static_cast<std::uint8_t>(length);
    std::memcpy(record.text.data(), buffer, record.text.size());  // room: MAX_REPORT_LENGTH
  }
  return length;
}

namespace {

/// Pieces from this size on go straight to the descriptor when nothing waits in the stream's
/// buffer: the stream would only copy them into its buffer, or split them around its end.
constexpr std::size_t DIRECT_FROM = 4096;

void writeAll(Sink& sink, int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written <= 0) {
      if (written < 0 && errno == EINTR) {
        continue;
      }
      recordError(sink);
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

void put(Sink& sink, std::string_view text) {
  errno = 0;
  if (text.size() >= DIRECT_FROM && __fpending(sink.stream) == 0) {
    if (const int fd = fileno(sink.stream); fd >= 0) {
      writeAll(sink, fd, text);
      return;
    }
  }
  if (std::fwrite(text.data(), 1, text.size(), sink.stream) != text.size()) {
    recordError(sink);
  }
  if (sink.flushEach && std::fflush(sink.stream) != 0) {
    recordError(sink);
  }
}

void printProgress(Sink& console, std::int64_t count, const Statistics& statistics) {
  char buffer[MAX_REPORT_LENGTH];
  put(console, {buffer, formatProgress(buffer, count, statistics)});
}

void writeBestRecord(Sink& results, const Population& population, const Statistics& statistics) {
  char buffer[MAX_REPORT_LENGTH];
  const Individual& best = population[static_cast<std::size_t>(statistics.bestIndex)];
  put(results, {buffer, formatBestRecord(buffer, best)});
}

void printClosingMessage(Sink& console) {
  put(console, "\n\nFinished ...");
}

Sink openResultsFile(const char* path) {
  Sink sink;
  errno = 0;
  sink.stream = std::fopen(path, "w");
  if (sink.stream == nullptr) {
    recordError(sink);
  }
  return sink;
}

bool flushSink(Sink& sink) {
  errno = 0;
  if (std::fflush(sink.stream) != 0 || std::ferror(sink.stream) != 0) {
    recordError(sink);
  }
  return sink.error == 0;
}

bool closeResultsFile(Sink& results) {
  flushSink(results);
  errno = 0;
  if (std::fclose(results.stream) != 0) {
    recordError(results);
  }
  results.stream = nullptr;
  return results.error == 0;
}

std::string describeFailure(const Sink& sink, std::string_view what) {
  return std::string(what) + ": " + std::strerror(sink.error);
}

std::string formatFixed(double value) {
  char buffer[MAX_FIXED_LENGTH];
  return std::string(buffer, appendFixed(buffer, value));
}

}  // namespace sga
