#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lab/core/temporary.hpp"

namespace sga::lab {

/// A file's size and its CRC-32 (as zlib computes it).
struct Checksum {
  std::uint64_t bytes = 0;
  std::uint32_t crc = 0;

  /// Extends the checksum by `text`.
  void add(std::string_view text);
  /// Extends the checksum by bytes whose checksum is `next`, without reading them.
  void append(const Checksum& next);
  bool operator==(const Checksum&) const = default;
};

/// The checksum of the bytes after `prefix` in bytes whose checksum is `whole`.
Checksum checksumAfter(const Checksum& whole, const Checksum& prefix);

/// The CRC as eight lowercase hexadecimal digits.
std::string crcText(std::uint32_t crc);
/// Reads eight lowercase hexadecimal digits; false when `text` is not that.
bool parseCrc(std::string_view text, std::uint32_t& crc);

/// A file written under a temporary name of its own (temporaryPath) and renamed into place by
/// `commit`, so that it is seen whole or not at all, also after a crash. Dropped uncommitted, it
/// leaves nothing; nor does a signal under RemoveTemporariesOnSignals.
class AtomicFile {
 public:
  explicit AtomicFile(std::filesystem::path target);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  /// Appends `text`; throws LabError when it cannot be written.
  void write(std::string_view text);
  /// Appends the bytes of the file open as `descriptor` (named `source`) from `offset` on
  /// whose checksum is `bytes`, copied within the kernel where it can; throws LabError.
  void copy(int descriptor, const std::filesystem::path& source, std::uint64_t offset,
            const Checksum& bytes);
  /// Starts writing what was written so far to the disk, so that finish() has less left to
  /// wait for; throws LabError.
  void startWriteBack();
  /// Flushes to the disk and closes, still under the temporary name; throws LabError.
  void finish();
  /// finish() if not done, then renames into place; throws LabError on failure.
  void commit();
  /// The same, renaming to `target` instead, a name known only once the content is.
  void commit(const std::filesystem::path& target);
  /// finish() if not done, then leaves the file under its temporary name to the caller, who
  /// renames or removes it: the temporary name.
  std::filesystem::path release();
  /// What was written so far.
  const Checksum& checksum() const { return checksum_; }

 private:
  void failed(const char* doing);

  std::filesystem::path target_;
  std::filesystem::path temporary_;
  std::optional<RemovedOnSignal> removal_;  ///< of the temporary, until it is renamed
  std::FILE* stream_ = nullptr;
  bool finished_ = false;
  bool committed_ = false;
  Checksum checksum_;
};

/// Writes `content` as one AtomicFile.
void writeFileAtomically(const std::filesystem::path& path, std::string_view content);

/// Flushes a directory's entries (renames, removals) to the disk.
void syncDirectory(const std::filesystem::path& directory);

/// "cannot DOING "PATH": " and the system's description of `error` (an errno value).
std::string systemFailure(const std::string& doing, const std::filesystem::path& path, int error);

}  // namespace sga::lab
