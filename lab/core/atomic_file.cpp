/*
 * Writes files under a temporary name and renames them into place once their content is on the
 * disk, keeping a running size and CRC-32 of what was written. Writes and copies go through one
 * buffered stream; finishing flushes, syncs and closes it, and a commit then renames the file and
 * syncs its directory. Two flags decide the cleanup: one makes finishing happen once, the other
 * tells the destructor to leave the file alone.
 */
#include "lab/core/atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>

#include "lab/core/error.hpp"

namespace sga::lab {

namespace fs = std::filesystem;

std::string systemFailure(const std::string& doing, const fs::path& path, int error) {
  return "cannot " + doing + " \"" + path.string() + "\": " + std::strerror(error);
}

void Checksum::add(std::string_view text) {
  crc = static_cast<std::uint32_t>(
      crc32_z(crc, reinterpret_cast<const Bytef*>(text.data()), text.size()));
  bytes += text.size();
}

void Checksum::append(const Checksum& next) {
  crc = static_cast<std::uint32_t>(crc32_combine(crc, next.crc, static_cast<z_off_t>(next.bytes)));
  bytes += next.bytes;
}

// The prefix must really begin the whole, or the subtraction of sizes wraps. With a whole of 10
// bytes and a prefix of 4, the prefix's CRC is shifted over the 6 remaining bytes and XORed out of
// the whole's.
Checksum checksumAfter(const Checksum& whole, const Checksum& prefix) {
  // crc(AB) = shift(crc(A), |B|) ^ crc(B), and the shift is what combining with nothing does.
  Checksum rest;
  rest.bytes = whole.bytes - prefix.bytes;
  rest.crc = whole.crc ^ static_cast<std::uint32_t>(
                             crc32_combine(prefix.crc, 0, static_cast<z_off_t>(rest.bytes)));
  return rest;
}

std::string crcText(std::uint32_t crc) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(crc));
  return text;
}

bool parseCrc(std::string_view text, std::uint32_t& crc) {
  // Checked first because from_chars alone would also take uppercase or stop early at a bad
  // character. Eight digits always fit 32 bits, so its result needs no check; on false, crc is
  // left as it was.
  if (text.size() != 8 || !std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
      })) {
    return false;
  }
  std::from_chars(text.data(), text.data() + text.size(), crc, 16);
  return true;
}

AtomicFile::AtomicFile(fs::path target) : target_(std::move(target)) {
  const int descriptor = createTemporaryFile(target_, temporary_);
  removal_.emplace(temporary_);
  errno = 0;
  stream_ = fdopen(descriptor, "w");
  if (stream_ == nullptr) {
    const int error = errno != 0 ? errno : ENOMEM;
    close(descriptor);
    // The destructor does not run when a constructor throws, so the descriptor and the file are
    // cleaned up here.
    unlink(temporary_.c_str());
    throw LabError(EXIT_FAILED, systemFailure("create", temporary_, error));
  }
  std::setvbuf(stream_, nullptr, _IOFBF, 1 << 16);
}

AtomicFile::~AtomicFile() {
  if (stream_ != nullptr) {
    std::fclose(stream_);
  }
  if (!committed_) {
    std::error_code ignored;
    fs::remove(temporary_, ignored);
  }
}

void AtomicFile::failed(const char* doing) {
  // Read before fclose and remove can change it. Callers zero errno before their calls, so a
  // failure that sets none is reported as EIO rather than as a stale error.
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
  checksum_.add(text);
}

void AtomicFile::copy(int descriptor, const fs::path& source, std::uint64_t offset,
                      const Checksum& bytes) {
  errno = 0;
  if (std::fflush(stream_) != 0) {
    failed("write");
  }
  auto from = static_cast<off_t>(offset);
  std::uint64_t left = bytes.bytes;
  // The stream's buffer is empty, so its next write follows the copy at the file's offset.
  while (left > 0) {
    // The kernel advances from by itself and writes at the output's own offset; it may copy less
    // than asked, hence the loop.
    const ssize_t copied = copy_file_range(descriptor, &from, fileno(stream_), nullptr,
                                           static_cast<std::size_t>(left), 0);
    if (copied > 0) {
      left -= static_cast<std::uint64_t>(copied);
      continue;
    }
    if (copied == 0) {
      throw LabError(EXIT_FAILED, systemFailure("read", source, EIO));  // shorter than indexed
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
      failed("write");
    }
    // Not within the kernel here: through a buffer.
    std::string buffer(std::min<std::uint64_t>(left, 1 << 20), '\0');
    // Drains all that is left, from where the kernel's copying stopped, so the outer loop ends
    // too. Unlike copy_file_range, pread does not move from, which is advanced by hand.
    while (left > 0) {
      const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
      const ssize_t got = pread(descriptor, buffer.data(), length, from);
      if (got <= 0) {
        throw LabError(EXIT_FAILED, systemFailure("read", source, got < 0 ? errno : EIO));
      }
      errno = 0;
      if (std::fwrite(buffer.data(), 1, static_cast<std::size_t>(got), stream_) !=
          static_cast<std::size_t>(got)) {
        failed("write");
      }
      from += got;
      left -= static_cast<std::uint64_t>(got);
    }
  }
  // Taken from the caller without reading the copied bytes, so it must describe exactly that
  // range.
  checksum_.append(bytes);
}

void AtomicFile::startWriteBack() {
  errno = 0;
  // A length of 0 means up to the end of the file. This only starts the writing; finish() still
  // needs its fsync.
  if (std::fflush(stream_) != 0 ||
      sync_file_range(fileno(stream_), 0, 0, SYNC_FILE_RANGE_WRITE) != 0) {
    failed("write");
  }
}

void AtomicFile::finish() {
  if (finished_) {
    return;
  }
  errno = 0;
  if (std::fflush(stream_) != 0 || fsync(fileno(stream_)) != 0) {
    failed("write");
  }
  errno = 0;
  const int closed = std::fclose(stream_);
  // Cleared before the result is looked at, since even a failed fclose ends the stream and the
  // destructor must not close it again.
  stream_ = nullptr;
  if (closed != 0) {
    throw LabError(EXIT_FAILED, systemFailure("write", temporary_, errno != 0 ? errno : EIO));
  }
  finished_ = true;
}

void AtomicFile::commit() {
  commit(target_);
}

void AtomicFile::commit(const fs::path& target) {
  // The content must reach the disk before the name does, or a crash could leave the target name
  // on an incomplete file.
  finish();
  if (std::rename(temporary_.c_str(), target.c_str()) != 0) {
    throw LabError(EXIT_FAILED, systemFailure("rename into place", target, errno));
  }
  committed_ = true;
  removal_.reset();
  // Makes the rename itself last through a crash. If this throws, the file is already in place and
  // stays there.
  syncDirectory(target.parent_path());
}

fs::path AtomicFile::release() {
  finish();
  // Keeps the destructor from removing the file, which now belongs to the caller.
  committed_ = true;
  return temporary_;
}

void writeFileAtomically(const fs::path& path, std::string_view content) {
  AtomicFile file(path);
  file.write(content);
  file.commit();
}

void syncDirectory(const fs::path& directory) {
  const int descriptor =
      open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
