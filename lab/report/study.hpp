#pragma once

// The page of a study: its design and commands, every analysis it allows (analyses.hpp) as
// tables and pictures, the conclusions in words (conclusions.hpp), what could not be computed,
// and its files.

#include <filesystem>
#include <string>

namespace sga::lab::report {

/// The page of the results in `dir`, to be placed at `page`; the analyses are made in
/// `scratch` (the caller's, empty), the pictures drawn with `gnuplot` (empty: not found).
std::string studyPage(const std::filesystem::path& dir, const std::filesystem::path& page,
                      const std::filesystem::path& scratch, const std::filesystem::path& gnuplot,
                      unsigned jobs);

}  // namespace sga::lab::report
