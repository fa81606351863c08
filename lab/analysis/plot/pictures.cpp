/*
 * Holds the ordered tables of pictures, each row pairing a name with the condition for drawing it
 * and the function that writes it to the script. plotScript walks PICTURES and calls each draw
 * function, while the name queries filter the same rows, so a new row reaches both.
 */
#include "lab/analysis/plot/pictures.hpp"

namespace sga::lab::analysis {

using Context = const PictureContext&;

// Row order is the order in the script and in its list of files. The lambdas must capture nothing,
// or they would not convert to the plain function pointer in Picture.
const std::vector<Picture> PICTURES = {
    {"convergence", Drawn::Always,
     [](std::ostream& s, Context c) {
       drawConvergence(s, c.layout, false);
       return true;
     }},
    {"convergence-fbest", Drawn::WithFbest,
     [](std::ostream& s, Context c) {
       // Without the choice nothing is written and false is returned, so plotScript does not list
       // the file.
       if (c.study.choices->fbest) {
         drawConvergence(s, c.layout, true);
       }
       return c.study.choices->fbest;
     }},
    {"final-regret", Drawn::Always,
     [](std::ostream& s, Context c) {
       drawFinalRegret(s, c.layout);
       return true;
     }},
    {"hits-ecdf", Drawn::Always,
     [](std::ostream& s, Context c) {
       drawHitsEcdf(s, c.layout);
       return true;
     }},
    {"anytime", Drawn::Always,
     [](std::ostream& s, Context c) { return drawAnytimePicture(s, c.study); }},
    {"fixed-budget", Drawn::Always,
     [](std::ostream& s, Context c) { return drawFixedBudgetPicture(s, c.study); }},
    {"sweep", Drawn::ByDesign,
     [](std::ostream& s, Context c) { return drawSweepPicture(s, c.study); }},
    {"heatmap", Drawn::ByDesign,
     [](std::ostream& s, Context c) { return drawHeatMapPicture(s, c.study); }},
    {"critical-difference", Drawn::ByDesign,
     [](std::ostream& s, Context c) { return drawCriticalDifferencePicture(s, c.study); }},
    {"effects", Drawn::ByDesign,
     [](std::ostream& s, Context c) { return drawEffectsPicture(s, c.study); }},
};

// These functions already have the signature of TuningPicture::draw, so they need no lambda.
const std::vector<TuningPicture> TUNING_PICTURES = {
    {"race", Drawn::Always, drawRacePicture},
    {"sampled", Drawn::Always, drawSampledPicture},
    {"held-out", Drawn::ByDesign, drawHeldOutPicture},
    {"ablation", Drawn::ByDesign, drawAblationPicture},
    {"elites", Drawn::ByDesign, drawElitesPicture},
};

namespace {

// A template because the two row types are unrelated and share only the members name and when.
// Table order is kept: ByDesign on the tuning table gives held-out, ablation, elites.
template <typename Table>
std::vector<std::string> namesDrawn(const Table& table, Drawn when) {
  std::vector<std::string> names;
  for (const auto& picture : table) {
    if (picture.when == when) {
      names.emplace_back(picture.name);
    }
  }
  return names;
}

}  // namespace

std::vector<std::string> pictureNames(Drawn when) {
  return namesDrawn(PICTURES, when);
}

std::vector<std::string> tuningPictureNames(Drawn when) {
  return namesDrawn(TUNING_PICTURES, when);
}

}  // namespace sga::lab::analysis
