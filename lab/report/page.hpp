#pragma once

// The frame every report page shares: sections under a table of contents, the style and the
// script, the policy that forbids every request, and the pieces the sections are made of
// (facts, commands, tables of files, links to the files beside the page).

#include <filesystem>
#include <string>
#include <vector>

#include "lab/report/html.hpp"

namespace sga::lab::report {

/// Marks a page of `report`, so that the next one may replace it.
inline constexpr const char* PAGE_GENERATOR =
    "<meta name=\"generator\" content=\"sga-lab report\">";

/// Something the directory did not allow, and why.
struct Omission {
  std::string what;
  std::string why;
};

/// One picture, drawn at each of PICTURE_SIZES.
struct DrawnPicture {
  std::string name;               ///< "convergence"
  std::vector<std::string> svgs;  ///< per size, as gnuplot wrote it
};

/// The widths the pictures are drawn at, in inches, and their names on the page.
struct PictureSize {
  double inches;
  const char* name;
};
inline constexpr PictureSize PICTURE_SIZES[] = {{3.5, "one column (3.5 in)"},
                                                {7.0, "two columns (7 in)"}};

/// A picture as a figure: each size's drawing (only the chosen size shows), its name and what
/// it shows.
std::string figureHtml(const DrawnPicture& picture);

/// The figures of the pictures named `names` that were drawn, in that order, side by side.
std::string figuresHtml(const std::vector<DrawnPicture>& pictures,
                        const std::vector<std::string>& names);

/// The names of PICTURE_SIZES, for pageHtml's control; none without pictures.
std::vector<std::string> pictureSizeNames(const std::vector<DrawnPicture>& pictures);

/// One section of a page: its id, its heading and its HTML.
struct Section {
  std::string id;
  std::string title;
  std::string body;
};

/// The whole page: `title` (text), `lead` (HTML) and the sections; with `pictures`, the
/// control that switches the pictures' sizes (`sizes`, their names).
std::string pageHtml(const std::string& title, const std::string& lead,
                     const std::vector<Section>& sections, const std::vector<std::string>& sizes);

/// The bytes of a file; empty when it cannot be read.
std::string readWholeFile(const std::filesystem::path& path);

/// A command line as one block, each argument as a POSIX shell would read it back.
std::string commandHtml(const std::vector<std::string>& command);

/// A term and its description (HTML) for a list of facts.
std::string factHtml(const std::string& term, const std::string& html);

/// Text as a block of notes, escaped; nothing for no text.
std::string notesHtml(const std::string& text);

/// The id of the table of the file `file` on the page.
std::string tableId(const std::string& file);

/// The file's name as a heading and its table (csvTableHtml).
std::string tableHtml(const CsvTable& table);

/// A link to the file `name` of the directory `dir` from the page at `page`.
std::string fileLinkHtml(const std::filesystem::path& dir, const std::filesystem::path& page,
                         const std::string& name);

/// The section saying what could not be computed, and why.
Section omissionsSection(const std::vector<Omission>& omitted);

/// One line of this build, for the page's account of how it was made.
std::string thisBuildText();

}  // namespace sga::lab::report
