#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace sga::lab::analysis {

/// `text` as a gnuplot string expression that stands for exactly that text: single-quoted
/// pieces (in which gnuplot expands neither backquotes nor macros) joined by '.' to the
/// constant pieces "'" and "\n" for quotes and line breaks. Throws std::invalid_argument for
/// any other control character.
std::string gnuplotString(std::string_view text);

/// True when `path` holds a whole picture of its kind (by extension): an SVG document that
/// ends with its closing tag, a PNG file that ends with its IEND chunk, or a PDF file that
/// ends with its %%EOF marker.
bool pictureComplete(const std::filesystem::path& path);

}  // namespace sga::lab::analysis
