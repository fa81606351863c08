/*
 * Checks the text that the report functions produce. The two formatters fill a caller's buffer and
 * return a length, and their output is compared with snprintf or a literal. The writers then go
 * through a Sink on a temporary file that is read back, and sinks on a full device and in a
 * missing directory show how a failure is kept and put into words.
 */
#include "report/report.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

namespace {

// The formatted text must stay below 256 characters: snprintf returns the full length even when it
// cuts the text, and that length is used as it is.
std::string printed(const char* format, auto... values) {
  char buffer[256];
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
  // 4294967298 is 2^32 + 2, so a count cut to 32 bits would print as 2. The expected line is a
  // literal because the %d used above takes an int.
  EXPECT_EQ(progressLine(4294967298, -10000.0, -1.25),
            "(4294967298)\tfbest: -10000.0000000000 \tfavg: -1.2500000000\n");
}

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
  population[2].fitness = 4.5;
  const Statistics statistics = computeStatistics(population);
  printProgress(sink, 12, statistics);
  writeBestRecord(sink, population, statistics);
  printClosingMessage(sink);
  ASSERT_TRUE(flushSink(sink));

  // Going from writing to reading on one stream needs a repositioning call in between.
  std::rewind(stream);
  char text[256] = {};
  const std::size_t n = std::fread(text, 1, sizeof text, stream);
  EXPECT_EQ(std::string(text, n),
            "(12)\tfbest: 4.5000000000 \tfavg: 1.5000000000\n"
            "\n4.5000000000\t0.0000000000"
            "\n\nFinished ...");
  std::fclose(stream);
}

TEST(Report, RemembersAFailedWriteAndReportsIt) {
  // Opening /dev/full succeeds on Linux and the error comes when bytes reach the device, so the
  // stream is not null here.
  Sink results = openResultsFile("/dev/full");
  ASSERT_NE(results.stream, nullptr);
  Population population(2);
  writeBestRecord(results, population, computeStatistics(population));
  EXPECT_FALSE(closeResultsFile(results));
  // Asked after the close, so the reason must outlast the stream.
  EXPECT_EQ(describeFailure(results, "cannot write x"), "cannot write x: No space left on device");
}

TEST(Report, ReportsAFileThatCannotBeCreated) {
  const Sink results = openResultsFile("/nonexistent-directory/sga_func_opt.vys");
  EXPECT_EQ(results.stream, nullptr);
  EXPECT_EQ(describeFailure(results, "cannot create"), "cannot create: No such file or directory");
}

}  // namespace
