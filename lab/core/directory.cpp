#include "lab/core/directory.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "lab/core/error.hpp"

namespace sga::lab {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void lockFailure(const fs::path& file, int error) {
  throw LabError(EXIT_FAILED, "cannot lock \"" + file.parent_path().string() + "\" through \"" +
                                  file.string() + "\": " + std::strerror(error));
}

/// The process id a lock file names, or 0.
long holderOf(int descriptor) {
  // The text has no terminating null, so from_chars is bounded by the length read. An empty or
  // non-numeric file leaves the id at 0.
  char text[32];
  const ssize_t length = pread(descriptor, text, sizeof text, 0);
  long pid = 0;
  if (length > 0) {
    std::from_chars(text, text + length, pid);
  }
  return pid;
}

/// The process id of the writer holding DIR/.lock, or 0 when none does (readers hold DIR).
long writerOf(const fs::path& file) {
  const int descriptor = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    return 0;
  }
  long holder = 0;
  if (flock(descriptor, LOCK_SH | LOCK_NB) != 0) {
    holder = holderOf(descriptor);
    holder = holder > 0 ? holder : -1;
  }
  close(descriptor);
  return holder;
}

[[noreturn]] void inUse(const fs::path& directory, long writer) {
  throw LabError(
      EXIT_FAILED,
      "\"" + directory.string() + "\" is in use by " +
          (writer > 0   ? "process " + std::to_string(writer) + " (another sga-lab command)"
           : writer < 0 ? std::string("another process (another sga-lab command)")
                        : std::string("sga-lab commands reading it")) +
          "; try again once it has ended");
}

int openDirectory(const fs::path& directory) {
  const int descriptor = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) {
    lockFailure(directory / LOCK_FILE, errno);
  }
  return descriptor;
}

/// flock(descriptor, mode | LOCK_NB): true when taken, false when another holds it.
bool tryLock(int descriptor, int mode, const fs::path& file) {
  if (flock(descriptor, mode | LOCK_NB) == 0) {
    return true;
  }
  if (errno != EWOULDBLOCK) {
    lockFailure(file, errno);
  }
  return false;
}

/// DIR/.lock opened and locked exclusively with this process's id in it; -1 when another
/// process holds it (`holder` names it).
int takeLockFile(const fs::path& file, long& holder) {
  while (true) {
    const int descriptor = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (descriptor < 0) {
      lockFailure(file, errno);
    }
    if (!tryLock(descriptor, LOCK_EX, file)) {
      holder = holderOf(descriptor);
      holder = holder > 0 ? holder : -1;
      close(descriptor);
      return -1;
    }
    // The holder before may have removed the file between the open and the lock: then the
    // lock is on a file nobody else will see, and it is taken again.
    struct stat held {};
    struct stat named {};
    if (fstat(descriptor, &held) != 0 || stat(file.c_str(), &named) != 0 ||
        held.st_ino != named.st_ino || held.st_dev != named.st_dev) {
      close(descriptor);
      continue;
    }
    const std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(descriptor, 0) != 0 ||
        pwrite(descriptor, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
      const int error = errno != 0 ? errno : EIO;
      close(descriptor);
      lockFailure(file, error);
    }
    return descriptor;
  }
}

}  // namespace

DirectoryLock::~DirectoryLock() {
  release();
}

DirectoryLock::DirectoryLock(DirectoryLock&& other) noexcept
    : file_(std::move(other.file_)),
      descriptor_(std::exchange(other.descriptor_, -1)),
      directory_(std::exchange(other.directory_, -1)) {}

DirectoryLock& DirectoryLock::operator=(DirectoryLock&& other) noexcept {
  if (this != &other) {
    release();
    file_ = std::move(other.file_);
    descriptor_ = std::exchange(other.descriptor_, -1);
    directory_ = std::exchange(other.directory_, -1);
  }
  return *this;
}

void DirectoryLock::release() {
  if (descriptor_ >= 0) {
    if (!file_.empty()) {
      // Removed while still held, so that a process that opened it meanwhile finds out.
      unlink(file_.c_str());
    }
    close(descriptor_);
    descriptor_ = -1;
  }
  if (directory_ >= 0) {
    close(directory_);
    directory_ = -1;
  }
  file_.clear();
}

DirectoryLock lockDirectory(const fs::path& directory, double waitSeconds) {
  const fs::path file = directory / LOCK_FILE;
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(std::max(waitSeconds, 0.0)));
  DirectoryLock lock;
  lock.directory_ = openDirectory(directory);
  for (auto pause = std::chrono::milliseconds(10);;
       pause = std::min(pause * 2, std::chrono::milliseconds(500))) {
    long holder = 0;
    if (tryLock(lock.directory_, LOCK_EX, file)) {
      lock.descriptor_ = takeLockFile(file, holder);
      if (lock.descriptor_ >= 0) {
        lock.file_ = file;
        return lock;
      }
      flock(lock.directory_, LOCK_UN);
    } else {
      holder = writerOf(file);
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      inUse(directory, holder);
    }
    std::this_thread::sleep_for(pause);
  }
}

DirectoryLock shareDirectory(const fs::path& directory) {
  const fs::path file = directory / LOCK_FILE;
  DirectoryLock lock;
  lock.directory_ = openDirectory(directory);
  if (!tryLock(lock.directory_, LOCK_SH, file)) {
    inUse(directory, writerOf(file));
  }
  // A writer of an earlier version locks DIR/.lock alone: shared there too, when it is there.
  lock.descriptor_ = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (lock.descriptor_ >= 0 && !tryLock(lock.descriptor_, LOCK_SH, file)) {
    const long holder = holderOf(lock.descriptor_);
    inUse(directory, holder > 0 ? holder : -1);
  }
  return lock;
}

void requireDirectory(const fs::path& path) {
  std::error_code error;
  // Follows symbolic links, so a link to a directory passes.
  const fs::file_status status = fs::status(path, error);
  if (!fs::exists(status)) {
    throw LabError(EXIT_FAILED, "\"" + path.string() + "\" does not exist");
  }
  if (!fs::is_directory(status)) {
    throw LabError(EXIT_FAILED, "\"" + path.string() + "\" is not a directory");
  }
}

}  // namespace sga::lab
