#include "lab/core/runner.hpp"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "lab/core/error.hpp"
#include "lab/core/record.hpp"

namespace sga::lab {

namespace {

using Clock = std::chrono::steady_clock;

/// Longest time between two looks at the workers' progress.
constexpr auto WRITE_INTERVAL = std::chrono::milliseconds(100);

/// A worker takes the next runs worth 1 / (BLOCK_SHARES * jobs) of the work left, at least
/// one: long blocks of consecutive runs, whose rows are copied together, and short ones at
/// the end, so that the workers finish together.
constexpr std::int64_t BLOCK_SHARES = 2;

/// A part is committed as its worker's block ends once it is this old, so that the results are
/// assembled while the other blocks are run, and the disk is not asked to flush many small
/// parts.
constexpr auto BLOCK_PART_AGE = std::chrono::milliseconds(20);

/// The signal that asked the runs to stop, 0 while none did.
std::atomic<int> stopSignal{0};
/// What a second signal writes to standard error before it ends the process.
std::atomic<const std::string*> stopAtOnceText{nullptr};

extern "C" void requestStop(int signal) {
  if (stopSignal.exchange(signal) == 0) {
    return;
  }
  // The second SIGINT or SIGTERM ends the process at once, as it would without the handler.
  if (const std::string* text = stopAtOnceText.load(); text != nullptr) {
    const ssize_t written = write(STDERR_FILENO, text->data(), text->size());
    static_cast<void>(written);
  }
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  raise(signal);
}

/// Catches SIGINT and SIGTERM for its lifetime: the first asks the runs to stop, a second one
/// of them, after writing `atOnce`, acts as usual.
class StopRequests {
 public:
  explicit StopRequests(const std::string& atOnce) {
    stopSignal.store(0);
    stopAtOnceText.store(atOnce.empty() ? nullptr : &atOnce);
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    sigaction(SIGINT, &action, &previousInterrupt_);
    sigaction(SIGTERM, &action, &previousTerminate_);
  }
  ~StopRequests() {
    sigaction(SIGINT, &previousInterrupt_, nullptr);
    sigaction(SIGTERM, &previousTerminate_, nullptr);
    stopAtOnceText.store(nullptr);
  }
  StopRequests(const StopRequests&) = delete;
  StopRequests& operator=(const StopRequests&) = delete;

 private:
  struct sigaction previousInterrupt_ {};
  struct sigaction previousTerminate_ {};
};

std::string duration(double seconds) {
  const auto total = static_cast<long long>(seconds + 0.5);
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60,
                  total % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
  }
  return text;
}

/// Runs done of total, evaluations per second, elapsed and remaining time on standard error:
/// rewritten in place on a terminal, a plain line every PLAIN_INTERVAL otherwise.
class ProgressDisplay {
 public:
  static constexpr auto PLAIN_INTERVAL = std::chrono::seconds(10);

  ProgressDisplay(const RunnerOptions& options, std::int64_t totalEvaluations)
      : quiet_(options.quiet),
        terminal_(isatty(STDERR_FILENO) == 1),
        done_(options.done),
        total_(options.total),
        totalEvaluations_(totalEvaluations),
        start_(Clock::now()),
        lastShown_(start_) {
    if (!quiet_ && !options.heading.empty()) {
      std::fprintf(stderr, "sga-lab: %s\n", options.heading.c_str());
      std::fflush(stderr);
    }
  }

  void runsWritten(std::size_t count) { done_ += count; }

  /// Says, on a line of its own even when quiet, that the runs are stopping.
  void stopping(std::size_t running) {
    char what[64] = "stopping";
    if (running > 0) {
      std::snprintf(what, sizeof what, "stopping after the %zu run%s in progress", running,
                    running == 1 ? "" : "s");
    }
    std::fprintf(stderr,
                 "%ssga-lab: %s; press Ctrl-C again to stop at once (the finished runs are "
                 "kept)\n",
                 terminal_ && !quiet_ ? "\r\033[K" : "", what);
    std::fflush(stderr);
  }

  void show(std::int64_t evaluations, bool last) {
    if (quiet_) {
      return;
    }
    const Clock::time_point now = Clock::now();
    if (!last && !terminal_ && now - lastShown_ < PLAIN_INTERVAL) {
      return;
    }
    lastShown_ = now;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    const double rate = elapsed > 0 ? static_cast<double>(evaluations) / elapsed : 0.0;
    std::string remaining = "?";
    if (done_ == total_) {
      remaining = "0:00";
    } else if (rate > 0) {
      remaining = duration(static_cast<double>(totalEvaluations_ - evaluations) / rate);
    }
    char text[160];
    std::snprintf(text, sizeof text, "%zu/%zu runs, %.2f M evaluations/s, elapsed %s, remaining %s",
                  done_, total_, rate / 1e6, duration(elapsed).c_str(), remaining.c_str());
    if (terminal_) {
      std::fprintf(stderr, "\r\033[K%s%s", text, last ? "\n" : "");
    } else {
      std::fprintf(stderr, "sga-lab: %s\n", text);
    }
    std::fflush(stderr);
  }

 private:
  bool quiet_;
  bool terminal_;
  std::size_t done_;
  std::size_t total_;
  std::int64_t totalEvaluations_;
  Clock::time_point start_;
  Clock::time_point lastShown_;
};

/// What the workers and this thread share: parts committed and not yet recorded.
struct Handover {
  std::mutex mutex;
  std::condition_variable ready;
  std::vector<SealedPart> sealed;
  unsigned workersLeft = 0;
  std::exception_ptr failure;
};

/// How long a worker's part may stay open before its finished runs are committed: a tenth of
/// a second per worker, so that some ten parts a second are written, or a hundredth of the
/// time spent so far if that is longer (a crash loses at most that share of the work), up
/// to ten seconds.
Clock::duration commitInterval(Clock::time_point start, unsigned jobs) {
  const Clock::duration share =
      std::min<Clock::duration>((Clock::now() - start) / 100, std::chrono::seconds(10));
  return std::max<Clock::duration>(share, std::chrono::milliseconds(100) * jobs);
}

/// Part files in place, not folded into others.
std::size_t liveParts(const CompletedRuns& completed) {
  return static_cast<std::size_t>(
      std::count_if(completed.sources.begin(), completed.sources.end(),
                    [](const Source& source) { return source.level >= 0 && !source.removed; }));
}

}  // namespace

void forEachRun(std::size_t count, unsigned jobs,
                const std::function<void(std::size_t, RowBuffer&)>& body) {
  std::atomic<std::size_t> next{0};
  std::exception_ptr failure;
  std::mutex failureMutex;
  const auto work = [&] {
    try {
      RowBuffer buffer;
      for (std::size_t i = next++; i < count; i = next++) {
        buffer.used = 0;
        body(i, buffer);
      }
    } catch (...) {
      const std::lock_guard<std::mutex> lock(failureMutex);
      failure = std::current_exception();
      next = count;
    }
  };
  std::vector<std::thread> helpers;
  for (unsigned t = 1; t < jobs && t < count; ++t) {
    helpers.emplace_back(work);
  }
  work();
  for (std::thread& helper : helpers) {
    helper.join();
  }
  if (failure) {
    std::rethrow_exception(failure);
  }
}

std::vector<std::string> finalRows(const RunParameters& parameters,
                                   const std::vector<std::int32_t>& seeds, unsigned jobs) {
  std::vector<std::string> rows(seeds.size());
  std::atomic<std::int64_t> evaluations{0};
  forEachRun(seeds.size(), jobs, [&](std::size_t i, RowBuffer& buffer) {
    PlannedRun run;
    run.index = i;
    run.seedPosition = i;
    run.parameters = parameters;
    run.parameters.Seed = seeds[i];
    recordRun(run, RecordFormat{RecordMode::Final}, evaluations, buffer);
    std::string_view row = buffer.rows();
    rows[i] = std::string(row.substr(0, row.find('\n')));
  });
  return rows;
}

unsigned availableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&set));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

bool performRuns(const std::vector<PlannedRun>& pending, const RunnerOptions& options,
                 PartFiles& parts, CompletedRuns& completed, RunsAssembly* assembly) {
  const std::string atOnce =
      options.resume.empty()
          ? std::string()
          : "\nsga-lab: stopped at once: the runs in progress are lost, the finished ones kept; "
            "resume with:\n  " +
                options.resume + "\n";
  StopRequests stopRequests(atOnce);
  // Evaluations of the pending runs before each.
  std::vector<std::int64_t> before(pending.size() + 1, 0);
  for (std::size_t i = 0; i < pending.size(); ++i) {
    before[i + 1] = before[i] + runEvaluations(pending[i].parameters);
  }
  ProgressDisplay display(options, before.back());
  const Clock::time_point start = Clock::now();
  std::atomic<std::int64_t> evaluations{0};
  std::atomic<std::size_t> nextRun{0};
  std::atomic<bool> finishUp{false};  // start no further run
  std::atomic<std::size_t> running{0};
  bool stopAnnounced = false;
  Handover handover;

  const unsigned jobs = static_cast<unsigned>(
      std::min<std::size_t>(options.jobs, std::max<std::size_t>(pending.size(), 1)));
  // The next block of pending runs, [first, end); false when none is left.
  auto takeBlock = [&](std::size_t& first, std::size_t& end) {
    std::size_t position = nextRun.load();
    do {
      if (position >= pending.size()) {
        return false;
      }
      const std::int64_t share =
          (before.back() - before[position]) / (BLOCK_SHARES * static_cast<std::int64_t>(jobs));
      end = static_cast<std::size_t>(
          std::lower_bound(before.begin() + static_cast<std::ptrdiff_t>(position) + 1, before.end(),
                           before[position] + share) -
          before.begin());
    } while (!nextRun.compare_exchange_weak(position, end));
    first = position;
    return true;
  };
  auto handOver = [&](SealedPart part) {
    const std::lock_guard lock(handover.mutex);
    handover.sealed.push_back(std::move(part));
    handover.ready.notify_one();
  };
  auto work = [&] {
    try {
      PartWriter out(parts);
      try {
        std::size_t position = 0;
        std::size_t end = 0;
        std::size_t after = pending.size();  // the position after the run ended last
        while (stopSignal.load() == 0 && !finishUp.load()) {
          if (position == end && !takeBlock(position, end)) {
            break;
          }
          running.fetch_add(1);
          out.beginRun(pending[position].index, position == after);
          recordRun(pending[position], parts.format, evaluations, out);
          out.endRun();
          running.fetch_sub(1);
          after = ++position;
          const auto age = out.age();
          if ((position == end && age >= BLOCK_PART_AGE) || age >= commitInterval(start, jobs)) {
            handOver(out.seal());
          }
        }
      } catch (...) {
        // The runs finished before are kept when they can be.
        if (out.endedRuns() > 0) {
          try {
            handOver(out.seal());
          } catch (...) {
          }
        }
        throw;
      }
      if (out.endedRuns() > 0) {
        handOver(out.seal());
      }
    } catch (...) {
      finishUp.store(true);
      const std::lock_guard lock(handover.mutex);
      if (!handover.failure) {
        handover.failure = std::current_exception();
      }
    }
    const std::lock_guard lock(handover.mutex);
    --handover.workersLeft;
    handover.ready.notify_one();
  };

  std::vector<std::thread> workers;
  workers.reserve(jobs);
  handover.workersLeft = jobs;
  auto joinAll = [&] {
    for (std::thread& worker : workers) {
      worker.join();
    }
  };
  try {
    for (unsigned i = 0; i < jobs; ++i) {
      workers.emplace_back(work);
    }
  } catch (const std::exception& error) {
    // The workers that did start finish their runs, which are kept.
    finishUp.store(true);
    joinAll();
    commitParts(parts, std::move(handover.sealed));
    const auto* system = dynamic_cast<const std::system_error*>(&error);
    throw LabError(EXIT_FAILED, "cannot start " + std::to_string(jobs) + " worker threads (" +
                                    std::to_string(workers.size()) + " started: " +
                                    (system != nullptr ? system->code().message()
                                                       : std::string("out of memory")) +
                                    "); try fewer --jobs");
  }

  try {
    std::vector<SealedPart> batch;
    bool workersDone = false;
    while (!workersDone) {
      {
        std::unique_lock lock(handover.mutex);
        handover.ready.wait_for(lock, WRITE_INTERVAL, [&] {
          return handover.workersLeft == 0 || !handover.sealed.empty();
        });
        batch.swap(handover.sealed);
        workersDone = handover.workersLeft == 0;
      }
      const bool arrived = !batch.empty();
      for (CommittedPart& part : commitParts(parts, std::move(batch))) {
        display.runsWritten(part.contents.runs.size());
        addPart(completed, std::move(part));
      }
      batch.clear();
      if (arrived && assembly != nullptr && stopSignal.load() == 0) {
        assembly->advance(completed);
      }
      // Once every run is handed out, few parts are still to come, and the results are
      // assembled from the parts as they are: no folds then, unless the parts pile up.
      const bool handedOut = nextRun.load() >= pending.size();
      if (arrived && !workersDone && stopSignal.load() == 0 && !finishUp.load() &&
          (!handedOut || liveParts(completed) >= 4 * FOLD_COUNT)) {
        foldParts(parts, completed);
      }
      if (stopSignal.load() != 0 && !stopAnnounced) {
        stopAnnounced = true;
        display.stopping(running.load());
      }
      display.show(evaluations.load(), false);
    }
  } catch (...) {
    finishUp.store(true);
    joinAll();
    throw;
  }
  joinAll();
  if (handover.failure) {
    try {
      std::rethrow_exception(handover.failure);
    } catch (const std::bad_alloc&) {
      throw LabError(EXIT_FAILED, "out of memory for the runs in progress; try fewer --jobs");
    }
  }
  const bool all = std::all_of(pending.begin(), pending.end(), [&](const PlannedRun& run) {
    return isComplete(completed, run.index);
  });
  display.show(evaluations.load(), true);
  return all;
}

}  // namespace sga::lab
