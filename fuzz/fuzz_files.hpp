#pragma once

// What the harnesses share: the readers under test take paths, so each input is written to
// files in a scratch directory of the fuzzing process's own (made once, removed at exit), and
// an input is cut into the files one reader reads at a NUL byte.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace sga::fuzz {

/// This process's scratch directory, emptied of what the last input left.
const std::filesystem::path& freshScratch();

/// Writes `content` to scratch()/name and returns that path.
std::filesystem::path writeScratch(const std::string& name, std::string_view content);

/// The input as text.
inline std::string_view asText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

/// The input cut at NUL bytes into at most `parts` pieces (the last keeps any further NUL).
std::vector<std::string_view> splitInput(std::string_view input, std::size_t parts);

}  // namespace sga::fuzz
