#include "report/report.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>

namespace {

char* appendText(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

/// Ten decimals, exactly as "%.10f" prints them.
char* appendFixed(char* out, double value) {
  return std::to_chars(out, out + 64, value, std::chars_format::fixed, 10).ptr;
}

void recordError(Sink& sink) {
  if (sink.error == 0) {
    sink.error = errno != 0 ? errno : EIO;
  }
}

}  // namespace

std::size_t formatProgress(char* buffer, std::int64_t count, const Statistics& statistics) {
  char* out = appendText(buffer, "(");
  out = std::to_chars(out, out + 24, count).ptr;
  out = appendText(out, ")\tfbest: ");
  out = appendFixed(out, statistics.fbest);
  out = appendText(out, " \tfavg: ");
  out = appendFixed(out, statistics.favg);
  out = appendText(out, "\n");
  return static_cast<std::size_t>(out - buffer);
}

std::size_t formatBestRecord(char* buffer, const Individual& best) {
  char* out = appendText(buffer, "\n");
  out = appendFixed(out, best.fitness);
  out = appendText(out, "\t");
  out = appendFixed(out, decodeX(best.genes));
  return static_cast<std::size_t>(out - buffer);
}

void put(Sink& sink, std::string_view text) {
  errno = 0;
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
