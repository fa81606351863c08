/*
 * Compares the report formatters with std::snprintf, which serves as the reference for the
 * expected text, and then checks how finished text reaches a stream. The formatters fill a buffer
 * owned by the caller, and the tests build a string from that buffer and the value returned. The
 * memo tests run each formatter twice, once with a ReportMemo carried from call to call and once
 * without, and demand equal text. The stream tests go through a Sink: they read back what was
 * written, or provoke a failure and check that it is still described after closing.
 */
#include "report/report.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace sga;

namespace {

// snprintf returns the full length even when it cuts the text short, so a line must stay below
// 1024 characters. The widest one here, with the lowest 64-bit count, the lowest double and 1e300,
// has 672.
std::string printed(const char* format, auto... values) {
  char buffer[1024];
  const int n = std::snprintf(buffer, sizeof buffer, format, values...);
  return std::string(buffer, static_cast<std::size_t>(n));
}

std::string progressLine(std::int64_t count, double fbest, double favg) {
  Statistics statistics;
  statistics.fbest = fbest;
  statistics.favg = favg;
  char buffer[MAX_REPORT_LENGTH];
  return std::string(buffer, formatProgress(buffer, count, statistics));
}

TEST(Report, ProgressLineMatchesFormattedPrinting) {
  // The seed is fixed, so a failing value comes up again on the next run.
  std::mt19937_64 generator(7);
  std::uniform_real_distribution<double> fitness(-12.0, 12.0);
  for (int i = 0; i < 20000; ++i) {
    const double fbest = fitness(generator);
    const double favg = fitness(generator);
    const int count = static_cast<int>(generator() % 2000000);
    ASSERT_EQ(progressLine(count, fbest, favg),
              printed("(%d)\tfbest: %.10f \tfavg: %.10f\n", count, fbest, favg));
  }
  // Halfway cases, negative values, and a count beyond 32 bits.
  EXPECT_EQ(progressLine(0, 0.00000000005, -0.00000000005),
            printed("(%d)\tfbest: %.10f \tfavg: %.10f\n", 0, 0.00000000005, -0.00000000005));
  // 4294967298 is 2^32 + 2, so a count cut to 32 bits would print as 2.
  EXPECT_EQ(progressLine(4294967298, -10000.0, -1.25),
            "(4294967298)\tfbest: -10000.0000000000 \tfavg: -1.2500000000\n");
  // The widest numbers a double can be, whole lines of them.
  const double largest = std::numeric_limits<double>::max();
  // The lowest 64-bit count has no positive counterpart, so a formatter cannot simply negate it
  // and print the digits.
  EXPECT_EQ(
      progressLine(std::numeric_limits<std::int64_t>::min(), -largest, 1e300),
      printed("(%lld)\tfbest: %.10f \tfavg: %.10f\n",
              static_cast<long long>(std::numeric_limits<std::int64_t>::min()), -largest, 1e300));
}

TEST(Report, TenDecimalsMatchFormattedPrintingAtEveryMagnitudeAndOnTies) {
  // Cuts the fbest number out of a whole line. With count 0 the line starts with "(0)", a tab and
  // "fbest: ", which is 3 + 1 + 7 = 11 characters, and the number ends before " \tfavg".
  auto fbestOf = [](double value) {
    Statistics statistics;
    statistics.fbest = value;
    char buffer[MAX_REPORT_LENGTH * 4];
    const std::string line(buffer, formatProgress(buffer, 0, statistics));
    return line.substr(11, line.find(" \tfavg") - 11);
  };
  // 1073741824 is 2^30 and 0.00006103515625 is 2^-14, each followed by a value just below it.
  // 5e-11 is half a unit of the tenth decimal, so the value just under it prints as 0.0000000000
  // and the one just over it as 0.0000000001.
  std::vector<double> values = {0.0,
                                -0.0,
                                1.0,
                                -1.0,
                                0.5,
                                50.0,
                                1e9,
                                1073741824.0,
                                1073741823.9999999,
                                0.00006103515625,
                                0.000061035156249999,
                                4.9999999999999e-11,
                                5.0000000001e-11,
                                123456789.98765432};
  // Exact ties in the eleventh decimal: multiples of 2^-11 with an odd numerator end in 5.
  for (int k = -4097; k <= 4097; k += 2) {
    // For k = 1 this is 0.00048828125, exactly halfway between two ten-decimal texts. Adding 3.0
    // is exact and keeps the numerator odd, so the sum is a tie as well.
    values.push_back(k / 2048.0);
    values.push_back(k / 2048.0 + 3.0);
  }
  // Random bit patterns across the magnitudes of both paths.
  std::mt19937_64 generator(11);
  std::uniform_int_distribution<int> exponent(-40, 40);
  std::uniform_real_distribution<double> mantissa(1.0, 2.0);
  for (int i = 0; i < 40000; ++i) {
    // A mantissa in [1, 2) scaled by 2^-40 to 2^40 spans values that print as all zeros up to
    // thirteen digits before the point.
    const double value = std::ldexp(mantissa(generator), exponent(generator));
    values.push_back(i % 2 == 0 ? value : -value);
  }
  for (const double value : values) {
    ASSERT_EQ(fbestOf(value), printed("%.10f", value)) << std::hexfloat << value;
  }
}

TEST(Report, RememberedNumbersGiveTheSameTextAsFormattingAfresh) {
  // Values that repeat, alternate, change sign, and differ only in the last bit or as zeros.
  const double values[] = {
      10.5, 10.5,           10.5,           -0.0, 0.0,   0.0, 10.5, std::nextafter(10.5, 11.0),
      10.5, 123456789012.5, 123456789012.5, 3.25, -3.25, 3.25};
  // Tables of averages where most values share a slot, the usual one and a large one.
  for (ReportMemo memo : {makeReportMemo(2), ReportMemo(), makeReportMemo(4096)}) {
    for (const double fbest : values) {
      for (const double favg : {fbest, 1.0 - fbest, fbest / 3.0}) {
        Statistics statistics;
        statistics.fbest = fbest;
        statistics.favg = favg;
        Individual best;
        best.fitness = fbest;
        // Lets the genes vary while the fitness stays the same, so a memo that recognised a record
        // by fitness alone would return the wrong x. For fbest 10.5 and favg -9.5 the index is 9 %
        // GENE_COUNT.
        best.genes[static_cast<std::size_t>(std::abs(favg)) % GENE_COUNT] = 1;
        char fresh[MAX_REPORT_LENGTH * 4];
        char remembered[MAX_REPORT_LENGTH * 4];
        ASSERT_EQ(std::string(remembered, formatProgress(remembered, 7, statistics, memo)),
                  std::string(fresh, formatProgress(fresh, 7, statistics)));
        ASSERT_EQ(std::string(remembered, formatBestRecord(remembered, best, memo)),
                  std::string(fresh, formatBestRecord(fresh, best)));
      }
    }
  }
}

TEST(Report, RememberedCountsGiveTheSameTextAsFormattingAfresh) {
  // Steps below ten with and without carries, through new digits, back, larger steps, and
  // negative counts.
  const std::int64_t counts[] = {0,
                                 1,
                                 9,
                                 10,
                                 19,
                                 99,
                                 101,
                                 999,
                                 1000,
                                 1009,
                                 5,
                                 5,
                                 123456789,
                                 123456798,
                                 999999999,
                                 1000000005,
                                 9223372036854775807,
                                 -3,
                                 -1,
                                 2,
                                 -9223372036854775807 - 1,
                                 0};
  ReportMemo memo;
  const Statistics statistics;
  for (const std::int64_t count : counts) {
    char fresh[MAX_REPORT_LENGTH];
    char remembered[MAX_REPORT_LENGTH];
    ASSERT_EQ(std::string(remembered, formatProgress(remembered, count, statistics, memo)),
              std::string(fresh, formatProgress(fresh, count, statistics)))
        << count;
  }
}

// The record begins with a newline and ends without one, so consecutive records still stand on
// separate lines.
TEST(Report, BestRecordHoldsFitnessThenDecodedX) {
  Individual best;
  best.genes.fill(1);
  best.fitness = -0.123456789012345;
  char buffer[MAX_REPORT_LENGTH];
  EXPECT_EQ(std::string(buffer, formatBestRecord(buffer, best)), "\n-0.1234567890\t50.0000000000");
}

TEST(Report, WritesGoToTheGivenStream) {
  std::FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  Sink sink{stream, true};
  Population population(3);
  // The other two individuals keep fitness 0, which makes the average 4.5 / 3 = 1.5.
  population[2].fitness = 4.5;
  const Statistics statistics = computeStatistics(population);
  printProgress(sink, 12, statistics);
  writeBestRecord(sink, population, statistics);
  printClosingMessage(sink);
  ASSERT_TRUE(flushSink(sink));

  std::rewind(stream);
  char text[256] = {};
  const std::size_t n = std::fread(text, 1, sizeof text, stream);
  EXPECT_EQ(std::string(text, n),
            "(12)\tfbest: 4.5000000000 \tfavg: 1.5000000000\n"
            "\n4.5000000000\t0.0000000000"
            "\n\nFinished ...");
  std::fclose(stream);
}

// Large pieces go straight to the descriptor unless the stream holds text before them: the
// order of small and large pieces, and a failure of either kind, are kept.
TEST(Report, LargePiecesKeepTheirOrderAmongSmallOnes) {
  std::FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  Sink sink{stream};
  std::string expected;
  for (const std::size_t size : {10, 70000, 5000, 3, 9000, 9000, 1}) {
    // The letter follows from the length written so far, giving a, k, s, a, d, h, l. Neighbours
    // differ, so even the two pieces of 9000 cannot change places unnoticed.
    const std::string piece(size, static_cast<char>('a' + expected.size() % 26));
    put(sink, piece);
    expected += piece;
  }
  ASSERT_TRUE(flushSink(sink));
  std::rewind(stream);
  // One byte more than expected, so that surplus output shows up as a difference.
  std::string text(expected.size() + 1, '\0');
  text.resize(std::fread(text.data(), 1, text.size(), stream));
  EXPECT_EQ(text, expected);
  std::fclose(stream);

  // On Linux each write to /dev/full fails with ENOSPC. A small piece may fail only when closing
  // flushes it, a large one already in put; both must end in the same message.
  for (const std::size_t size : {10, 70000}) {
    Sink full = openResultsFile("/dev/full");
    ASSERT_NE(full.stream, nullptr);
    put(full, std::string(size, 'x'));
    EXPECT_FALSE(closeResultsFile(full));
    EXPECT_EQ(describeFailure(full, "x"), "x: No space left on device") << size;
  }
}

TEST(Report, RemembersAFailedWriteAndReportsIt) {
  Sink results = openResultsFile("/dev/full");
  ASSERT_NE(results.stream, nullptr);
  Population population(2);
  writeBestRecord(results, population, computeStatistics(population));
  EXPECT_FALSE(closeResultsFile(results));
  EXPECT_EQ(describeFailure(results, "cannot write x"), "cannot write x: No space left on device");
}

TEST(Report, ReportsAFileThatCannotBeCreated) {
  const Sink results = openResultsFile("/nonexistent-directory/sga_func_opt.vys");
  EXPECT_EQ(results.stream, nullptr);
  EXPECT_EQ(describeFailure(results, "cannot create"), "cannot create: No such file or directory");
}

}  // namespace
