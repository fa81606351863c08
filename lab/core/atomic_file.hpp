#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace sga::lab {

/// Added to the name of a file while an AtomicFile writes it.
inline constexpr const char* TEMPORARY_SUFFIX = ".tmp";

/// A file written under a temporary name and renamed into place by `commit`, so that it is
/// seen whole or not at all, also after a crash. Dropped uncommitted, it leaves nothing.
class AtomicFile {
 public:
  explicit AtomicFile(std::filesystem::path target);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  /// Appends `text`; throws LabError when it cannot be written.
  void write(std::string_view text);
  /// Flushes to the disk, closes and renames into place; throws LabError on failure.
  void commit();

 private:
  void failed(const char* doing);

  std::filesystem::path target_;
  std::filesystem::path temporary_;
  std::FILE* stream_ = nullptr;
};

/// Writes `content` as one AtomicFile.
void writeFileAtomically(const std::filesystem::path& path, std::string_view content);

/// Flushes a directory's entries (renames, removals) to the disk.
void syncDirectory(const std::filesystem::path& directory);

/// "cannot DOING "PATH": " and the system's description of `error` (an errno value).
std::string systemFailure(const std::string& doing, const std::filesystem::path& path, int error);

}  // namespace sga::lab
