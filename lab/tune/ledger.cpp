/*
 * Supplies the cost of each run a tuning asks for, from disk where it is recorded and by running
 * it otherwise. The constructor loads both files; perform() then uses up journal_ through cursor_,
 * looks in pending_, and hands what is left to the workers. Successive perform() calls must
 * therefore ask for the same runs in the same order as the tuning that wrote the journal. close()
 * comes after the last of them, since it gives up the pending file. The signal handler and a
 * failing worker both stop the work through stopRequested.
 */
#include "lab/tune/ledger.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <mutex>
#include <sstream>

#include "lab/core/atomic_file.hpp"
#include "lab/core/error.hpp"

namespace sga::lab::tune {

// perform() never clears this, so once it is set no new run starts until it is reset, as the
// constructor of StopOnSignals does.
std::atomic<bool> stopRequested{false};

namespace {

std::string readWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

int openAppending(const std::filesystem::path& path, std::uint64_t keep) {
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (descriptor < 0 || ::ftruncate(descriptor, static_cast<off_t>(keep)) != 0 ||
      ::lseek(descriptor, 0, SEEK_END) < 0) {
    // Copied first because close() may overwrite errno.
    const int error = errno;
    if (descriptor >= 0) {
      ::close(descriptor);
    }
    throw LabError(EXIT_FAILED, systemFailure("open", path, error));
  }
  return descriptor;
}

std::string describeRun(const JournalEntry& entry) {
  return "configuration " + std::to_string(entry.id) + " (" + formatValues(entry.values) +
         ") on seed " + std::to_string(entry.seed);
}

}  // namespace

Ledger::Ledger(const std::filesystem::path& directory, CostKind cost, const Space& space,
               std::int64_t optimum, unsigned jobs)
    : directory_(directory),
      cost_(cost),
      space_(space),
      optimum_(optimum),
      jobs_(jobs),
      pool_(jobs) {
  const std::filesystem::path journalPath = directory / "journal.csv";
  const bool existed = std::filesystem::exists(journalPath);
  const JournalContents contents =
      existed ? readJournal(readWhole(journalPath), cost) : JournalContents{};
  journal_ = contents.entries;
  journalFd_ = openAppending(journalPath, contents.soundBytes);
  // Zero covers a missing journal, an empty one and one cut within its header; the file is empty
  // by now, so the header is written afresh.
  if (contents.soundBytes == 0) {
    append(journalFd_, std::string(JOURNAL_HEADER), "journal.csv");
  }
  const std::filesystem::path pendingPath = directory / PENDING_FILE;
  if (std::filesystem::exists(pendingPath)) {
    // Only whole lines that pass their checksum count; anything else here is dropped.
    std::string text = readWhole(pendingPath);
    std::size_t position = 0;
    while (position < text.size()) {
      const std::size_t end = text.find('\n', position);
      if (end == std::string::npos) {
        break;
      }
      try {
        // With the header in front, each line is read as a journal of its own. It is then the last
        // line, so a bad one comes back as torn with no entries and does not affect its
        // neighbours.
        const JournalContents one = readJournal(
            std::string(JOURNAL_HEADER) + text.substr(position, end - position + 1), cost);
        for (const JournalEntry& entry : one.entries) {
          pending_[{entry.id, entry.seed}] = entry;
        }
      } catch (const LabError&) {
      }
      position = end + 1;
    }
  }
  pendingFd_ = openAppending(pendingPath, 0);
  for (const auto& [key, entry] : pending_) {
    append(pendingFd_, journalLine(entry, cost), PENDING_FILE);
  }
}

Ledger::~Ledger() {
  if (journalFd_ >= 0) {
    ::close(journalFd_);
  }
  if (pendingFd_ >= 0) {
    ::close(pendingFd_);
  }
}

void Ledger::append(int descriptor, const std::string& text, const char* name) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t count = ::write(descriptor, text.data() + written, text.size() - written);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    // write() may take only part of the text, hence the loop. A count of zero sets no errno, so it
    // is reported as a full disk.
    if (count <= 0) {
      throw LabError(EXIT_FAILED,
                     systemFailure("write", directory_ / name, count < 0 ? errno : ENOSPC));
    }
    written += static_cast<std::size_t>(count);
  }
}

std::vector<std::int64_t> Ledger::perform(const std::vector<JournalEntry>& runs) {
  std::vector<std::int64_t> costs(runs.size(), 0);
  std::vector<char> done(runs.size(), 0);
  std::size_t first = 0;  // slots before it are in the journal
  for (; first < runs.size() && cursor_ < journal_.size(); ++first, ++cursor_) {
    // Borrowing the journal's cost makes the comparison below depend on id, values and seed alone.
    JournalEntry asked = runs[first];
    asked.cost = journal_[cursor_].cost;
    if (!(asked == journal_[cursor_])) {
      divergedAt_ = cursor_ + 2;
      throw LabError(EXIT_FAILED,
                     "journal.csv line " + std::to_string(cursor_ + 2) + " holds " +
                         describeRun(journal_[cursor_]) + " where the tuning asks for " +
                         describeRun(runs[first]) +
                         ": it was edited or written by another build; nothing was changed");
    }
    costs[first] = journal_[cursor_].cost;
    done[first] = 1;
    ++replayed_;
  }
  std::vector<std::size_t> toRun;
  for (std::size_t i = first; i < runs.size(); ++i) {
    const auto found = pending_.find({runs[i].id, runs[i].seed});
    if (found != pending_.end() && found->second.values == runs[i].values) {
      costs[i] = found->second.cost;
      done[i] = 1;
      ++replayed_;
    } else {
      toRun.push_back(i);
    }
  }

  std::mutex mutex;
  std::size_t nextWrite = first;
  std::exception_ptr failure;
  auto writeLeading = [&] {
    std::string text;
    while (nextWrite < runs.size() && done[nextWrite]) {
      JournalEntry entry = runs[nextWrite];
      entry.cost = costs[nextWrite];
      text += journalLine(entry, cost_);
      ++nextWrite;
    }
    if (!text.empty()) {
      append(journalFd_, text, "journal.csv");
    }
  };
  {
    std::lock_guard lock(mutex);
    writeLeading();
  }
  std::atomic<std::size_t> nextRun{0};
  auto work = [&] {
    // The flag is looked at only before a slot is claimed, so a run under way is completed and
    // recorded.
    while (!stopRequested.load(std::memory_order_relaxed)) {
      const std::size_t k = nextRun.fetch_add(1);
      if (k >= toRun.size()) {
        return;
      }
      const std::size_t i = toRun[k];
      try {
        // Runs outside the lock, so that workers overlap; only the bookkeeping after it is
        // serialised.
        const std::int64_t value =
            runCost(runParameters(space_, runs[i].values, runs[i].seed), cost_, optimum_);
        std::lock_guard lock(mutex);
        costs[i] = value;
        done[i] = 1;
        ++ran_;
        if (i == nextWrite) {
          writeLeading();
        } else {
          JournalEntry entry = runs[i];
          entry.cost = value;
          append(pendingFd_, journalLine(entry, cost_), PENDING_FILE);
        }
      } catch (...) {
        // The lock taken inside the try block is already released by unwinding, so locking again
        // cannot deadlock. Only the first failure is kept.
        std::lock_guard lock(mutex);
        if (!failure) {
          failure = std::current_exception();
        }
        stopRequested = true;
        return;
      }
    }
  };
  if (toRun.size() <= 1 || jobs_ <= 1) {
    work();
  } else {
    pool_.run(work);
  }
  // Must precede the check for unwritten slots: a failure also sets stopRequested and leaves slots
  // open, and would otherwise be reported as a mere stop.
  if (failure) {
    std::rethrow_exception(failure);
  }
  // Every line is in the kernel's hands as its run ends, which a kill cannot undo; the step's
  // lines start on their way to the disk here without waiting for them, and close() waits.
  if (::sync_file_range(journalFd_, 0, 0, SYNC_FILE_RANGE_WRITE) != 0 && errno != ESPIPE) {
    throw LabError(EXIT_FAILED, systemFailure("write", directory_ / "journal.csv", errno));
  }
  // A stop that arrives after the last slot was claimed leaves no gap, and the step returns
  // normally.
  if (nextWrite < runs.size()) {
    throw LabError(EXIT_INTERRUPTED, "stopped");
  }
  if (!pending_.empty() || ::lseek(pendingFd_, 0, SEEK_END) > 0) {
    pending_.clear();
    if (::ftruncate(pendingFd_, 0) != 0) {
      throw LabError(EXIT_FAILED, systemFailure("write", directory_ / PENDING_FILE, errno));
    }
  }
  return costs;
}

void Ledger::close() {
  // The journal must be on the disk before the pending file is removed.
  if (::fdatasync(journalFd_) != 0) {
    throw LabError(EXIT_FAILED, systemFailure("write", directory_ / "journal.csv", errno));
  }
  if (pendingFd_ >= 0) {
    ::close(pendingFd_);
    pendingFd_ = -1;
  }
  std::error_code ignored;
  std::filesystem::remove(directory_ / PENDING_FILE, ignored);
}

}  // namespace sga::lab::tune

namespace sga::lab::tune {

namespace {

// One pair serves the whole process, so two StopOnSignals objects must not overlap.
struct sigaction previousInterrupt {};
struct sigaction previousTerminate {};

// exchange() returns the earlier value, so the first signal only sets the flag. If it was already
// set, even by a failed run, the default action is restored and the signal raised again; it takes
// effect once the handler returns. Only async-signal-safe calls may be made here.
extern "C" void requestTuningStop(int signal) {
  if (!stopRequested.exchange(true)) {
    return;
  }
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  raise(signal);
}

}  // namespace

StopOnSignals::StopOnSignals() {
  // Cleared before the handlers go in, so that a signal arriving right after them is not lost.
  stopRequested = false;
  struct sigaction action {};
  action.sa_handler = requestTuningStop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &previousInterrupt);
  sigaction(SIGTERM, &action, &previousTerminate);
}

StopOnSignals::~StopOnSignals() {
  sigaction(SIGINT, &previousInterrupt, nullptr);
  sigaction(SIGTERM, &previousTerminate, nullptr);
}

}  // namespace sga::lab::tune
