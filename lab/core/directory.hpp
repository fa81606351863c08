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

/// A lock on a directory, from lockDirectory or shareDirectory until it is destroyed or
/// released. Writers hold it exclusively, an flock on DIR itself and on DIR/.lock, which names
/// the writer's process id; readers (the analyses) share it, an flock on DIR itself, so that
/// they also lock a directory they cannot write, and on DIR/.lock when it is there. DIR/.lock
/// is removed by a writer alone, while no reader can hold it.
class DirectoryLock {
 public:
  DirectoryLock() = default;
  ~DirectoryLock();
  DirectoryLock(DirectoryLock&& other) noexcept;
  DirectoryLock& operator=(DirectoryLock&& other) noexcept;
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

  /// Lets the lock go, a writer's removing the lock file first; nothing when none is held.
  void release();

 private:
  friend DirectoryLock lockDirectory(const std::filesystem::path& directory, double waitSeconds);
  friend DirectoryLock shareDirectory(const std::filesystem::path& directory);

  std::filesystem::path file_;  ///< DIR/.lock of a writer, removed on release
  int descriptor_ = -1;         ///< DIR/.lock, when held
  int directory_ = -1;          ///< DIR itself
};

/// Takes the exclusive lock of `directory`, which must exist, and writes this process's id to
/// DIR/.lock. Throws LabError (status 1) when another process holds the lock, naming it (a
/// writer) or saying that commands read the directory, once `waitSeconds` have passed
/// without it being let go (at once by default), or when the lock file cannot be made. The
/// lock ends with the process, also when it is killed; a lock file left behind is taken over.
DirectoryLock lockDirectory(const std::filesystem::path& directory, double waitSeconds = 0);

/// Takes a shared lock of `directory`, which must exist, as the analyses do: any number of
/// readers hold it at once, no writer meanwhile. Throws LabError (status 1) at once when a
/// writer holds the exclusive lock, naming its process.
DirectoryLock shareDirectory(const std::filesystem::path& directory);

/// Throws LabError (status 1) unless `path` names an existing directory.
void requireDirectory(const std::filesystem::path& path);

}  // namespace sga::lab
