#pragma once

// gnuplot as the pictures need it: text quoted for its scripts, the program found and run, and
// pictures drawn in a scratch directory and moved into place only when whole.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace sga::lab::analysis {

/// `text` as a gnuplot string expression that stands for exactly that text: single-quoted
/// pieces (in which gnuplot expands neither backquotes nor macros) joined by '.' to the
/// constant pieces "'" and "\n" for quotes and line breaks. Throws std::invalid_argument for
/// any other control character.
std::string gnuplotString(std::string_view text);

/// `svg` (as gnuplot writes it, sized in units of a point with a viewBox) with its width and
/// height in inches, so that it opens at its size; unchanged when its header is not gnuplot's.
std::string svgInInches(const std::string& svg);

/// True when `path` holds a whole picture of its kind (by extension): an SVG document that
/// ends with its closing tag, a PNG file that ends with its IEND chunk, or a PDF file that
/// ends with its %%EOF marker.
bool pictureComplete(const std::filesystem::path& path);

/// Where `program` is found on PATH (or `program` itself when it holds a slash and can be
/// run); an empty path when it cannot be found.
std::filesystem::path findProgram(const std::string& program);

/// Runs `gnuplot` on `script` with `directory` as its working directory, its standard error
/// into the file `errors` when given; returns its exit status (127 when it could not be
/// started, -1 when a signal ended it).
int runGnuplot(const std::filesystem::path& gnuplot, const std::filesystem::path& script,
               const std::filesystem::path& directory, const std::filesystem::path& errors = {});

/// Draws `pictures` (file names) with `gnuplot` running `script` in a scratch directory inside
/// `directory`, checks that each came out whole, and only then moves them into `directory`;
/// throws LabError (EXIT_FAILED) naming what went wrong, leaving earlier pictures as they were.
/// Scratch directories left by a plot killed on the way are removed first. gnuplot's warnings
/// go to standard error.
void drawPictures(const std::filesystem::path& gnuplot, const std::filesystem::path& script,
                  const std::filesystem::path& directory, const std::vector<std::string>& pictures);

}  // namespace sga::lab::analysis
