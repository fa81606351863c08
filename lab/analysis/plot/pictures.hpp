#pragma once

// The pictures `plot` draws, in the order of its script, in one table each for a results
// directory and a tuning directory: plotScript and tuningPlotScript draw from them, the help
// of `plot` names them from them, and the tests and the manual's check read them. A new
// picture is its draw function and a row here.

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "lab/analysis/plot/plot_runs.hpp"
#include "lab/analysis/plot/plot_studies.hpp"
#include "lab/analysis/plot/plot_tuning.hpp"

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
              ///< (of a tuning: when the directory holds what it draws)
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

/// One picture of a tuning directory, as Picture.
struct TuningPicture {
  std::string_view name;
  Drawn when;
  bool (*draw)(std::ostream& s, const TuningContext& context);
};

/// Every picture of a tuning directory, in the order of the script.
extern const std::vector<TuningPicture> TUNING_PICTURES;

/// The names of the tuning pictures drawn `when`, in order.
std::vector<std::string> tuningPictureNames(Drawn when);

}  // namespace sga::lab::analysis
