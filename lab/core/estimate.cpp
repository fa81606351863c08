/*
 * Predicts the size and duration of a grid by really performing some of its runs in memory and
 * scaling up what they produced. One run per configuration is a candidate, and they are performed
 * in order of cost until the sample time is used up. Their byte counts are then applied to every
 * planned run of the same configuration, while configurations that were not reached get averages.
 * Time is scaled by evaluations alone and divided among the workers.
 */
#include "lab/core/estimate.hpp"

#include <zlib.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>

namespace sga::lab {

namespace {

std::uint64_t compressedSize(std::string_view text) {
  // The variable goes in as the buffer's capacity, the worst case for this input, and comes back
  // as the bytes actually used.
  uLongf size = compressBound(static_cast<uLong>(text.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size()),
                6) != Z_OK) {
    // Falling back to the plain size makes the compression ratio 1.
    return text.size();
  }
  return size + 18;  // the gzip header and trailer
}

}  // namespace

Estimate estimateRuns(const std::vector<PlannedRun>& runs, const RecordFormat& format,
                      unsigned jobs, double sampleSeconds) {
  Estimate estimate;
  estimate.runs = runs.size();
  const std::string header = csvHeader(format);
  for (const PlannedRun& run : runs) {
    // runEvaluations counts offspring only, so the initial population is added here and wherever
    // else the cost of a run is needed.
    estimate.evaluations += runEvaluations(run.parameters) + run.parameters.PopSize;
  }
  if (runs.empty()) {
    return estimate;
  }
  // One run of each configuration, the cheapest first, while the sample time lasts.
  std::map<int, const PlannedRun*> first;
  for (const PlannedRun& run : runs) {
    // Keeps the first run of each configuration and ignores its other seeds. The pointers refer
    // into `runs`, which must not change meanwhile.
    first.try_emplace(run.config, &run);
  }
  std::vector<const PlannedRun*> sample;
  for (const auto& [config, run] : first) {
    sample.push_back(run);
  }
  // Being stable, the sort leaves configurations of equal cost in the order of their ids.
  std::stable_sort(sample.begin(), sample.end(), [](const PlannedRun* a, const PlannedRun* b) {
    return runEvaluations(a->parameters) + a->parameters.PopSize <
           runEvaluations(b->parameters) + b->parameters.PopSize;
  });
  std::map<int, std::pair<std::uint64_t, std::uint64_t>> bytesByConfig;  // rows, final row
  std::int64_t sampledEvaluations = 0;
  double sampledSeconds = 0.0;
  std::uint64_t sampledRows = 0;
  std::uint64_t sampledPacked = 0;
  std::string text;
  const auto start = std::chrono::steady_clock::now();
  for (const PlannedRun* run : sample) {
    RowBuffer rows;
    std::atomic<std::int64_t> done{0};
    const auto begun = std::chrono::steady_clock::now();
    recordRun(*run, format, done, rows);
    const auto ended = std::chrono::steady_clock::now();
    sampledSeconds += std::chrono::duration<double>(ended - begun).count();
    sampledEvaluations += runEvaluations(run->parameters) + run->parameters.PopSize;
    const std::string_view all = rows.rows();
    // Starts the search before the closing newline to find the one that ends the row before. For
    // "a\nbb\n", 5 bytes, it is at 1, so the final row has 5 - 1 - 1 = 3 bytes, its newline
    // included.
    const std::size_t lastStart = all.rfind('\n', all.size() - 2);
    const std::uint64_t finalRow =
        lastStart == std::string_view::npos ? all.size() : all.size() - lastStart - 1;
    bytesByConfig[run->config] = {all.size(), finalRow};
    sampledRows += all.size();
    if (format.compress && text.size() < (64u << 20)) {
      text.append(all);
    }
    ++estimate.sampled;
    // Tested after a run, so at least one is sampled even with a sample time of 0; the averages
    // below divide by what was sampled.
    if (std::chrono::duration<double>(ended - start).count() >= sampleSeconds) {
      break;
    }
  }
  if (format.compress) {
    sampledPacked = compressedSize(text);
  }
  // Configurations not sampled take the mean of the sampled ones per evaluation.
  std::uint64_t rowsBytes = 0;
  std::uint64_t finalBytes = header.size();
  double perEvaluation = 0.0;
  double finalPerRun = 0.0;
  {
    std::int64_t evaluations = 0;
    std::uint64_t finals = 0;
    for (const PlannedRun* run : sample) {
      const auto found = bytesByConfig.find(run->config);
      if (found != bytesByConfig.end()) {
        evaluations += runEvaluations(run->parameters) + run->parameters.PopSize;
        finals += found->second.second;
      }
    }
    perEvaluation = static_cast<double>(sampledRows) / static_cast<double>(evaluations);
    finalPerRun = static_cast<double>(finals) / static_cast<double>(bytesByConfig.size());
  }
  // Holds only if each configuration was sampled and has a single run; with a second seed, some
  // sizes are assumed from the first.
  estimate.runsExact = bytesByConfig.size() == first.size() && first.size() == runs.size();
  for (const PlannedRun& run : runs) {
    const auto found = bytesByConfig.find(run.config);
    if (found != bytesByConfig.end()) {
      rowsBytes += found->second.first;
      finalBytes += found->second.second;
    } else {
      rowsBytes += static_cast<std::uint64_t>(
          std::llround(perEvaluation * static_cast<double>(runEvaluations(run.parameters) +
                                                           run.parameters.PopSize)));
      finalBytes += static_cast<std::uint64_t>(std::llround(finalPerRun));
    }
  }
  if (recordModeInfo(format.mode).writesRuns) {
    estimate.runsBytes = header.size() + rowsBytes;
    // Scales by the sample's ratio: 1000 bytes packed into 250 turn an estimate of 8000 into 2000.
    if (format.compress && !text.empty()) {
      estimate.runsBytes = static_cast<std::uint64_t>(
          std::llround(static_cast<double>(estimate.runsBytes) *
                       static_cast<double>(sampledPacked) / static_cast<double>(text.size())));
    }
  }
  estimate.finalBytes = finalBytes;
  const double secondsPerEvaluation =
      sampledSeconds / static_cast<double>(std::max<std::int64_t>(sampledEvaluations, 1));
  // More workers than runs gain nothing: 8 jobs for 3 runs count as 3. The lower bound keeps 0
  // jobs from dividing by zero.
  const double workers =
      static_cast<double>(std::max<std::size_t>(1, std::min<std::size_t>(jobs, runs.size())));
  estimate.seconds = secondsPerEvaluation * static_cast<double>(estimate.evaluations) / workers;
  return estimate;
}

}  // namespace sga::lab
