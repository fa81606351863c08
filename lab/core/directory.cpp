/*
 * Guards a directory with an flock on a lock file inside it, and checks that a path is a
 * directory. lockDirectory opens the file, locks it, confirms that the path still leads to the
 * same file and only then records the process id. The DirectoryLock it returns owns the
 * descriptor, and at most one object holds it, since moving sets the source to -1.
 */
#include "lab/core/directory.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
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

}  // namespace

DirectoryLock::DirectoryLock(fs::path file, int descriptor)
    : file_(std::move(file)), descriptor_(descriptor) {}

DirectoryLock::~DirectoryLock() {
  release();
}

DirectoryLock::DirectoryLock(DirectoryLock&& other) noexcept
    : file_(std::move(other.file_)), descriptor_(std::exchange(other.descriptor_, -1)) {}

DirectoryLock& DirectoryLock::operator=(DirectoryLock&& other) noexcept {
  if (this != &other) {
    // Lets go of its own lock first; overwriting the descriptor would leave that lock held with
    // nobody to release it.
    release();
    file_ = std::move(other.file_);
    descriptor_ = std::exchange(other.descriptor_, -1);
  }
  return *this;
}

void DirectoryLock::release() {
  if (descriptor_ >= 0) {
    // Removed while still held, so that a process that opened it meanwhile finds out.
    unlink(file_.c_str());
    close(descriptor_);
    descriptor_ = -1;
  }
}

DirectoryLock lockDirectory(const fs::path& directory) {
  const fs::path file = directory / LOCK_FILE;
  while (true) {
    const int descriptor = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (descriptor < 0) {
      lockFailure(file, errno);
    }
    if (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      // Read before the close. The holder may have locked the file but not yet written its id,
      // which gives 0 and the wording "another process".
      const long holder = error == EWOULDBLOCK ? holderOf(descriptor) : 0;
      close(descriptor);
      if (error != EWOULDBLOCK) {
        lockFailure(file, error);
      }
      throw LabError(EXIT_FAILED,
                     "\"" + directory.string() + "\" is in use by " +
                         (holder > 0 ? "process " + std::to_string(holder) : "another process") +
                         " (another sga-lab command); try again once it has ended");
    }
    // The holder before may have removed the file between the open and the lock: then the
    // lock is on a file nobody else will see, and it is taken again.
    struct stat held {};
    struct stat named {};
    // A file is identified by inode and device together. A failing stat, as when the name is gone,
    // also leads to another attempt.
    if (fstat(descriptor, &held) != 0 || stat(file.c_str(), &named) != 0 ||
        held.st_ino != named.st_ino || held.st_dev != named.st_dev) {
      close(descriptor);
      continue;
    }
    const std::string pid = std::to_string(getpid()) + "\n";
    // Emptied first, since "99\n" written over "12345\n" would leave "99\n45\n".
    if (ftruncate(descriptor, 0) != 0 ||
        pwrite(descriptor, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
      const int error = errno != 0 ? errno : EIO;
      close(descriptor);
      lockFailure(file, error);
    }
    return DirectoryLock(file, descriptor);
  }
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
