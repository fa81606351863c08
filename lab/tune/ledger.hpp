#pragma once

// Where a tuning's runs are done and kept. Each step's runs are fixed slots: those the
// journal already holds are read back in order (a resumed tuning replays them), the rest run
// on worker threads and are appended to journal.csv in slot order as soon as every earlier
// slot is written; one that finishes early goes to journal.pending meanwhile, so that a kill
// loses no finished run. Costs never depend on the threads.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <tuple>
#include <vector>

#include "lab/tune/journal.hpp"
#include "lab/tune/space.hpp"
#include "lab/tune/target.hpp"
#include "lab/tune/worker_pool.hpp"

namespace sga::lab::tune {

/// Name of the file of runs finished ahead of their turn.
inline constexpr const char* PENDING_FILE = "journal.pending";

/// Set (by a signal handler) to stop starting runs; the runs in progress finish.
extern std::atomic<bool> stopRequested;

class Ledger {
 public:
  /// Opens DIR/journal.csv (made with its header when missing), cut to its sound part, and
  /// reads DIR/journal.pending. Throws LabError for a damaged journal or a failed write.
  Ledger(const std::filesystem::path& directory, CostKind cost, const Space& space,
         std::int64_t optimum, unsigned jobs);
  ~Ledger();
  Ledger(const Ledger&) = delete;
  Ledger& operator=(const Ledger&) = delete;

  /// The costs of `runs` (their costs ignored), in order: replayed from the journal, or run
  /// and journaled, each line written as its run ends and the step's lines sent on to the
  /// disk before it returns. Throws LabError when the journal
  /// holds another run in a slot (status 1), on a failed write (1), or when stopped by
  /// stopRequested (EXIT_INTERRUPTED, the finished runs kept).
  std::vector<std::int64_t> perform(const std::vector<JournalEntry>& runs);

  /// Flushes the journal to the disk and removes journal.pending; after the last run.
  void close();

  std::int64_t replayedRuns() const { return replayed_; }
  /// The journal line (from 2, after the header) where perform() found another run; 0 if none.
  std::size_t divergedAt() const { return divergedAt_; }
  std::int64_t newRuns() const { return ran_; }
  /// Whether the journal still has runs not asked for again.
  bool replaying() const { return cursor_ < journal_.size(); }

 private:
  void append(int descriptor, const std::string& text, const char* name);

  std::filesystem::path directory_;
  CostKind cost_;
  Space space_;
  std::int64_t optimum_;
  unsigned jobs_;
  std::vector<JournalEntry> journal_;
  std::size_t cursor_ = 0;
  std::map<std::tuple<int, std::int32_t>, JournalEntry> pending_;
  int journalFd_ = -1;
  int pendingFd_ = -1;
  std::size_t divergedAt_ = 0;
  std::int64_t replayed_ = 0;
  std::int64_t ran_ = 0;
  WorkerPool pool_;
};

}  // namespace sga::lab::tune

namespace sga::lab::tune {

/// Catches SIGINT and SIGTERM for its lifetime: the first sets stopRequested, a second one
/// acts as usual.
class StopOnSignals {
 public:
  StopOnSignals();
  ~StopOnSignals();
  StopOnSignals(const StopOnSignals&) = delete;
  StopOnSignals& operator=(const StopOnSignals&) = delete;
};

}  // namespace sga::lab::tune
