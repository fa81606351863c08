/*
 * Names temporary files after the process that made them and clears them away by two routes. While
 * a process lives, RemovedOnSignal puts absolute paths into a fixed table of slots, and the
 * handler that RemoveTemporariesOnSignals installs deletes what the table names before the signal
 * ends the process. For processes that ended without clearing up, removeDeadTemporaries reads the
 * pid back out of each name and deletes the entries whose owner is gone. The format temporaryPath
 * writes and the one temporaryOwner parses have to change together.
 */
#include "lab/core/temporary.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <random>

#include "lab/core/atomic_file.hpp"
#include "lab/core/error.hpp"

namespace sga::lab {

namespace fs = std::filesystem;

namespace {

/// 64 random bits, drawn from the system's source once per process and counted on from there.
std::uint64_t nextRandom() {
  static std::atomic<std::uint64_t> state = [] {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
  }();
  // splitmix64: distinct values for distinct states, also across threads.
  std::uint64_t z = state.fetch_add(0x9e3779b97f4a7c15ULL) + 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// Has to equal the width of %016llx in temporaryPath, since temporaryOwner finds the dash by
// counting back this many characters.
constexpr std::size_t RANDOM_DIGITS = 16;

/// The paths RemovedOnSignal names, for the signal handler: a slot is free (0), being filled or
/// emptied (1), or names `path` (2).
struct RemovalSlot {
  // The handler reads a path only in state 2, so a signal that arrives while a slot is being
  // filled skips the half-written path.
  std::atomic<int> state{0};
  char path[PATH_MAX];
};
RemovalSlot removalSlots[MAX_REMOVED_ON_SIGNAL];
// An atomic built on a lock could deadlock when the handler interrupts the thread that holds the
// lock.
static_assert(std::atomic<int>::is_always_lock_free);

/// Removes `name` in the directory open as `parent`, and what it holds, `depth` levels deep at
/// most; async-signal-safe (getdents64 is a system call).
void removeTree(int parent, const char* name, int depth) {
  // A plain unlink removes files and symbolic links themselves; EISDIR or EPERM hints at a
  // directory, which needs emptying first. At depth 0 a directory is left in place.
  if (unlinkat(parent, name, 0) == 0 || (errno != EISDIR && errno != EPERM) || depth == 0) {
    return;
  }
  // O_NOFOLLOW makes the open fail on a symbolic link, so nothing outside the tree is emptied
  // through one.
  const int directory = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (directory < 0) {
    return;
  }
  // Entries can still come while it is emptied (a drawing program at work): a few passes.
  for (int pass = 0; pass < 4; ++pass) {
    // Aligned because records are read in place as dirent64. Each open level holds one such buffer
    // on the stack, 64 KiB for the 16 levels the handler allows.
    alignas(dirent64) char buffer[4096];
    // Each pass has to list from the start again, as the previous one left the offset at the end.
    lseek(directory, 0, SEEK_SET);
    for (ssize_t got = getdents64(directory, buffer, sizeof buffer); got > 0;
         got = getdents64(directory, buffer, sizeof buffer)) {
      for (ssize_t at = 0; at < got;) {
        const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
        at += entry->d_reclen;
        const char* entryName = entry->d_name;
        if (std::strcmp(entryName, ".") != 0 && std::strcmp(entryName, "..") != 0) {
          removeTree(directory, entryName, depth - 1);
        }
      }
    }
    // Only ENOTEMPTY is worth another pass; success or a different error ends the loop.
    if (unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno != ENOTEMPTY) {
      break;
    }
  }
  close(directory);
}

extern "C" void removeTemporariesAndEnd(int signal) {
  const int saved = errno;
  for (RemovalSlot& slot : removalSlots) {
    // The acquire pairs with the release store in RemovedOnSignal, so a slot seen as 2 has its
    // whole path visible.
    if (slot.state.load(std::memory_order_acquire) == 2) {
      removeTree(AT_FDCWD, slot.path, 16);
    }
  }
  errno = saved;
  struct sigaction action {};
  // The default action must be back before raise, or the signal would enter this handler again
  // instead of ending the process.
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  raise(signal);  // delivered once the handler returns: the process ends by it
}

}  // namespace

// A path that cannot be made absolute, is too long or finds no free slot leaves slot_ at -1, and
// the destructor then does nothing. The path is stored absolute so that a later change of working
// directory cannot redirect the removal.
RemovedOnSignal::RemovedOnSignal(const fs::path& path) {
  std::error_code error;
  const std::string absolute = fs::absolute(path, error).string();
  if (error || absolute.size() >= PATH_MAX) {
    return;
  }
  for (int slot = 0; slot < MAX_REMOVED_ON_SIGNAL; ++slot) {
    // Reset for every slot, because a failed exchange overwrites it with the state it found.
    int free = 0;
    RemovalSlot& taken = removalSlots[slot];
    if (taken.state.compare_exchange_strong(free, 1, std::memory_order_acquire)) {
      std::memcpy(taken.path, absolute.c_str(), absolute.size() + 1);
      taken.state.store(2, std::memory_order_release);
      slot_ = slot;
      return;
    }
  }
}

RemovedOnSignal::~RemovedOnSignal() {
  if (slot_ >= 0) {
    // Frees the slot only; the file or directory itself is not touched.
    removalSlots[slot_].state.store(0, std::memory_order_release);
  }
}

RemoveTemporariesOnSignals::RemoveTemporariesOnSignals() {
  struct sigaction action {};
  action.sa_handler = removeTemporariesAndEnd;
  sigemptyset(&action.sa_mask);
  // Both signals are blocked while the handler runs, so a SIGTERM cannot cut short the removal a
  // SIGINT began.
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  sigaction(SIGINT, nullptr, &previousInterrupt_);
  sigaction(SIGTERM, nullptr, &previousTerminate_);
  // A signal the process was started to ignore (a background job's SIGINT) stays ignored.
  if (previousInterrupt_.sa_handler != SIG_IGN) {
    sigaction(SIGINT, &action, nullptr);
  }
  if (previousTerminate_.sa_handler != SIG_IGN) {
    sigaction(SIGTERM, &action, nullptr);
  }
}

RemoveTemporariesOnSignals::~RemoveTemporariesOnSignals() {
  sigaction(SIGINT, &previousInterrupt_, nullptr);
  sigaction(SIGTERM, &previousTerminate_, nullptr);
}

fs::path temporaryPath(const fs::path& target) {
  char suffix[64];
  // For target runs.csv and pid 4321 this gives a name such as runs.csv.4321-00000000000000ff.tmp.
  std::snprintf(suffix, sizeof suffix, ".%ld-%016llx%s", static_cast<long>(getpid()),
                static_cast<unsigned long long>(nextRandom()), TEMPORARY_SUFFIX);
  return target.string() + suffix;
}

int createTemporaryFile(const fs::path& target, fs::path& path) {
  for (;;) {
    path = temporaryPath(target);
    const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (descriptor >= 0) {
      return descriptor;
    }
    // Only a name collision is retried, with fresh random digits; another error would recur on
    // every attempt.
    if (errno != EEXIST) {
      throw LabError(EXIT_FAILED, systemFailure("create", path, errno));
    }
  }
}

fs::path createTemporaryDirectory(const fs::path& target) {
  for (;;) {
    const fs::path path = temporaryPath(target);
    if (mkdir(path.c_str(), 0755) == 0) {
      return path;
    }
    if (errno != EEXIST) {
      throw LabError(EXIT_FAILED, systemFailure("create", path, errno));
    }
  }
}

long temporaryOwner(std::string_view name, std::string_view base) {
  const std::string_view suffix = TEMPORARY_SUFFIX;
  // The shortest valid name has a dot, one pid digit, a dash, the random digits and the suffix
  // after the base: 8 + 3 + 16 + 4 = 31 characters for runs.csv. This bound also keeps the
  // subtractions below from wrapping.
  if (name.size() < base.size() + 1 + 1 + 1 + RANDOM_DIGITS + suffix.size() ||
      name.substr(0, base.size()) != base || name[base.size()] != '.' ||
      name.substr(name.size() - suffix.size()) != suffix) {
    return 0;
  }
  const std::string_view middle =
      name.substr(base.size() + 1, name.size() - base.size() - 1 - suffix.size());
  // Counted from the end: 4321-00000000000000ff has 21 characters, so the dash is at 21 - 16 - 1 =
  // 4.
  const std::size_t dash = middle.size() - RANDOM_DIGITS - 1;
  if (middle[dash] != '-' ||
      !std::all_of(middle.begin() + static_cast<std::ptrdiff_t>(dash) + 1, middle.end(),
                   [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
    return 0;
  }
  long pid = 0;
  const auto [end, error] = std::from_chars(middle.data(), middle.data() + dash, pid);
  // The digits must fill everything before the dash. The range keeps the cast to pid_t exact and
  // excludes 0 and negative values, which kill takes as process groups.
  if (error != std::errc() || end != middle.data() + dash || pid <= 0 || pid > INT32_MAX) {
    return 0;
  }
  return pid;
}

bool processAlive(long pid) {
  // Signal 0 only tests for existence. An error such as EPERM still means the process exists, so
  // only ESRCH counts as dead.
  return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH);
}

void removeDeadTemporaries(const fs::path& directory, const std::vector<std::string>& bases) {
  std::error_code error;
  // Collected first and removed afterwards, so that the directory does not change under the
  // iterator.
  std::vector<fs::path> dead;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory, error)) {
    const std::string name = entry.path().filename().string();
    for (const std::string& base : bases) {
      const long owner = temporaryOwner(name, base);
      if (owner != 0 && !processAlive(owner)) {
        dead.push_back(entry.path());
        break;
      }
    }
  }
  for (const fs::path& path : dead) {
    fs::remove_all(path, error);
    if (error) {
      throw LabError(EXIT_FAILED, systemFailure("remove", path, error.value()));
    }
  }
}

}  // namespace sga::lab
