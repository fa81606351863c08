#pragma once

// What a command needs of a directory it reads or writes.

#include <filesystem>

namespace sga::lab {

/// Name of the lock file in a directory that a command writes to.
inline constexpr const char* LOCK_FILE = ".lock";

/// A study run as a Slurm job array in DIR keeps its batch scripts and their logs in DIR/slurm
/// and shard K in DIR/shards/K; the merged results go to DIR itself.
inline constexpr const char* SLURM_DIRECTORY = "slurm";
inline constexpr const char* SHARDS_DIRECTORY = "shards";

/// An exclusive lock on a directory, from lockDirectory until it is destroyed or released.
/// While it is held no other process can take it; the lock file names the holder's process id.
class DirectoryLock {
 public:
  DirectoryLock() = default;
  ~DirectoryLock();
  DirectoryLock(DirectoryLock&& other) noexcept;
  DirectoryLock& operator=(DirectoryLock&& other) noexcept;
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

  /// Removes the lock file and lets the lock go; nothing when none is held.
  void release();

 private:
  friend DirectoryLock lockDirectory(const std::filesystem::path& directory);
  DirectoryLock(std::filesystem::path file, int descriptor);

  std::filesystem::path file_;
  int descriptor_ = -1;
};

/// Takes the lock of `directory`, which must exist, through an flock on DIR/.lock and writes
/// this process's id there. Throws LabError (status 1) at once when another process holds
/// it, naming that process, or when the lock file cannot be made. The lock ends with the
/// process, also when it is killed; a lock file left behind is taken over.
DirectoryLock lockDirectory(const std::filesystem::path& directory);

/// Throws LabError (status 1) unless `path` names an existing directory.
void requireDirectory(const std::filesystem::path& path);

}  // namespace sga::lab
