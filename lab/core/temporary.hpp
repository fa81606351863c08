#pragma once

// Temporary files and directories that only their maker can have named: NAME.<pid>-<random>.tmp
// beside NAME, created exclusively, so that a command never takes another's for its own. A
// command that holds a directory's exclusive lock removes the ones whose process has ended; a
// command that only a signal can stop has the signal remove its own first.

#include <signal.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace sga::lab {

/// Added to the name of every temporary file or directory.
inline constexpr const char* TEMPORARY_SUFFIX = ".tmp";

/// A fresh temporary name for `target`: TARGET.<pid>-<16 hexadecimal digits>.tmp.
std::filesystem::path temporaryPath(const std::filesystem::path& target);

/// Creates a temporary file for `target` exclusively (O_EXCL), open for writing, and sets
/// `path` to its name; throws LabError (status 1) when it cannot.
int createTemporaryFile(const std::filesystem::path& target, std::filesystem::path& path);

/// Creates a temporary directory for `target` exclusively; throws LabError (status 1).
std::filesystem::path createTemporaryDirectory(const std::filesystem::path& target);

/// The process id in a temporary name made for a file named `base`; 0 when `name` is not one.
long temporaryOwner(std::string_view name, std::string_view base);

/// True while process `pid` exists (as far as this machine can tell).
bool processAlive(long pid);

/// A temporary file or directory of this process, named for removal (with what it holds) should
/// SIGINT or SIGTERM end the process while a RemoveTemporariesOnSignals is held: from when this
/// is made until it goes. Up to MAX_REMOVED_ON_SIGNAL at once; past them a path is not named,
/// and a signal leaves it behind as it would without.
class RemovedOnSignal {
 public:
  explicit RemovedOnSignal(const std::filesystem::path& path);
  ~RemovedOnSignal();
  RemovedOnSignal(const RemovedOnSignal&) = delete;
  RemovedOnSignal& operator=(const RemovedOnSignal&) = delete;

 private:
  int slot_ = -1;
};

inline constexpr int MAX_REMOVED_ON_SIGNAL = 64;

/// Catches SIGINT and SIGTERM for its lifetime: each removes the paths RemovedOnSignal names
/// (only async-signal-safe calls), then ends the process by the signal as it would have without
/// the handler. For a command that makes its output whole and can only stop by being ended.
class RemoveTemporariesOnSignals {
 public:
  RemoveTemporariesOnSignals();
  ~RemoveTemporariesOnSignals();
  RemoveTemporariesOnSignals(const RemoveTemporariesOnSignals&) = delete;
  RemoveTemporariesOnSignals& operator=(const RemoveTemporariesOnSignals&) = delete;

 private:
  struct sigaction previousInterrupt_ {};
  struct sigaction previousTerminate_ {};
};

/// Removes the temporary files and directories in `directory` made for one of `bases` whose
/// process has ended; the others are left alone. For a command holding the directory's
/// exclusive lock, and for plot's scratch directories. Throws LabError when one cannot be
/// removed.
void removeDeadTemporaries(const std::filesystem::path& directory,
                           const std::vector<std::string>& bases);

}  // namespace sga::lab
