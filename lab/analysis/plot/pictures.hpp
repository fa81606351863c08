#pragma once

// The pictures `plot` draws, in the order of its script, in one table: plotScript draws from
// it, the help of `plot` names them from it, and the tests and the manual's check read it. A
// new picture is its draw function and a row here.

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "lab/analysis/plot/plot_runs.hpp"
#include "lab/analysis/plot/plot_studies.hpp"

namespace sga::lab::analysis {

/// What a picture's draw function reads.
struct PictureContext {
  const PlotLayout& layout;
  const StudyContext& study;
};

/// When a picture is drawn.
enum class Drawn {
  Always,
  WithFbest,  ///< with --fbest
  ByDesign,   ///< when the configurations have the factors or the seeds it needs
};

/// One picture: its file name without extension, when it is drawn, and the function that
/// writes it into the script, returning false (having written nothing) when the design does
/// not allow it.
struct Picture {
  std::string_view name;
  Drawn when;
  bool (*draw)(std::ostream& s, const PictureContext& context);
};

/// Every picture, in the order of the script.
extern const std::vector<Picture> PICTURES;

/// The names of the pictures drawn `when`, in order.
std::vector<std::string> pictureNames(Drawn when);

}  // namespace sga::lab::analysis
