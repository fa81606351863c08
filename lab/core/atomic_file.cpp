#include "lab/core/atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "lab/core/error.hpp"

namespace sga::lab {

namespace fs = std::filesystem;

std::string systemFailure(const std::string& doing, const fs::path& path, int error) {
  return "cannot " + doing + " \"" + path.string() + "\": " + std::strerror(error);
}

AtomicFile::AtomicFile(fs::path target)
    : target_(std::move(target)), temporary_(target_.string() + TEMPORARY_SUFFIX) {
  errno = 0;
  stream_ = std::fopen(temporary_.c_str(), "w");
  if (stream_ == nullptr) {
    throw LabError(EXIT_FAILED, systemFailure("create", temporary_, errno));
  }
  std::setvbuf(stream_, nullptr, _IOFBF, 1 << 16);
}

AtomicFile::~AtomicFile() {
  if (stream_ != nullptr) {
    std::fclose(stream_);
    std::error_code ignored;
    fs::remove(temporary_, ignored);
  }
}

void AtomicFile::failed(const char* doing) {
  const int error = errno != 0 ? errno : EIO;
  std::fclose(stream_);
  stream_ = nullptr;
  std::error_code ignored;
  fs::remove(temporary_, ignored);
  throw LabError(EXIT_FAILED, systemFailure(doing, temporary_, error));
}

void AtomicFile::write(std::string_view text) {
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stream_) != text.size()) {
    failed("write");
  }
}

void AtomicFile::commit() {
  errno = 0;
  if (std::fflush(stream_) != 0 || fsync(fileno(stream_)) != 0) {
    failed("write");
  }
  errno = 0;
  const int closed = std::fclose(stream_);
  stream_ = nullptr;
  if (closed != 0) {
    const int error = errno != 0 ? errno : EIO;
    std::error_code ignored;
    fs::remove(temporary_, ignored);
    throw LabError(EXIT_FAILED, systemFailure("write", temporary_, error));
  }
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
    const int error = errno;
    std::error_code ignored;
    fs::remove(temporary_, ignored);
    throw LabError(EXIT_FAILED, systemFailure("rename into place", target_, error));
  }
  syncDirectory(target_.parent_path());
}

void writeFileAtomically(const fs::path& path, std::string_view content) {
  AtomicFile file(path);
  file.write(content);
  file.commit();
}

void syncDirectory(const fs::path& directory) {
  const int descriptor = open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY);
  if (descriptor < 0 || fsync(descriptor) != 0) {
    const int error = errno;
    if (descriptor >= 0) {
      close(descriptor);
    }
    throw LabError(EXIT_FAILED, systemFailure("flush the directory", directory, error));
  }
  close(descriptor);
}

}  // namespace sga::lab
