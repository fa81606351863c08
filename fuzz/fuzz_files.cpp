/*
 * Gives fuzz harnesses one scratch directory per process, emptied by freshScratch before an
 * input's files go in through writeScratch, and cuts a raw input into the pieces those files hold.
 */
#include "fuzz/fuzz_files.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace sga::fuzz {

namespace fs = std::filesystem;

namespace {

/// Made with mkdtemp, so that no other process has it; removed when the process exits.
struct Scratch {
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "sga-fuzz.XXXXXX").string();
    // mkdtemp overwrites the X's in place, so `pattern` holds the real path afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot make a scratch directory in " + pattern);
    }
    path = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  fs::path path;
};

const fs::path& scratchPath() {
  static const Scratch directory;
  return directory.path;
}

}  // namespace

const fs::path& freshScratch() {
  // Only the harness writes in it: clear what the last input left.
  for (const fs::directory_entry& entry : fs::directory_iterator(scratchPath())) {
    fs::remove_all(entry.path());
  }
  return scratchPath();
}

fs::path writeScratch(const std::string& name, std::string_view content) {
  const fs::path path = scratchPath() / name;
  // `name` may contain subdirectories.
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return path;
}

// The pieces view `input`'s bytes, so those must outlive them. With `parts` 2, "a\0b\0c" gives "a"
// and "b\0c": the last piece keeps further NULs.
std::vector<std::string_view> splitInput(std::string_view input, std::size_t parts) {
  std::vector<std::string_view> pieces;
  while (pieces.size() + 1 < parts) {
    const std::size_t nul = input.find('\0');
    if (nul == std::string_view::npos) {
      break;
    }
    pieces.push_back(input.substr(0, nul));
    input.remove_prefix(nul + 1);
  }
  pieces.push_back(input);
  // Pads with empty views when there were too few NULs, so callers can index every part.
  pieces.resize(parts);
  return pieces;
}

}  // namespace sga::fuzz
