#include "lab/core/temporary.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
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

constexpr std::size_t RANDOM_DIGITS = 16;

}  // namespace

fs::path temporaryPath(const fs::path& target) {
  char suffix[64];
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
  if (name.size() < base.size() + 1 + 1 + 1 + RANDOM_DIGITS + suffix.size() ||
      name.substr(0, base.size()) != base || name[base.size()] != '.' ||
      name.substr(name.size() - suffix.size()) != suffix) {
    return 0;
  }
  const std::string_view middle =
      name.substr(base.size() + 1, name.size() - base.size() - 1 - suffix.size());
  const std::size_t dash = middle.size() - RANDOM_DIGITS - 1;
  if (middle[dash] != '-' ||
      !std::all_of(middle.begin() + static_cast<std::ptrdiff_t>(dash) + 1, middle.end(),
                   [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
    return 0;
  }
  long pid = 0;
  const auto [end, error] = std::from_chars(middle.data(), middle.data() + dash, pid);
  if (error != std::errc() || end != middle.data() + dash || pid <= 0 || pid > INT32_MAX) {
    return 0;
  }
  return pid;
}

bool processAlive(long pid) {
  return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH);
}

void removeDeadTemporaries(const fs::path& directory, const std::vector<std::string>& bases) {
  std::error_code error;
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
