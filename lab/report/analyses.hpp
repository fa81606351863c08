#pragma once

// The analyses of a results directory made for the report, each by the functions its
// subcommand calls and with that subcommand's defaults, its files written into a scratch
// directory and read back, so that the page shows what the subcommand's files hold.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lab/analysis/plot/plot.hpp"
#include "lab/analysis/read/experiment.hpp"
#include "lab/analysis/stats/optimum.hpp"
#include "lab/analysis/study/summary.hpp"
#include "lab/report/html.hpp"
#include "lab/report/page.hpp"

namespace sga::lab::report {

/// The significance level of the tests, as the subcommands take it by default.
inline constexpr double REPORT_ALPHA = 0.05;

/// Every analysis the directory allows.
struct StudyAnalyses {
  analysis::Experiment experiment;
  analysis::Optimum optimum;
  analysis::Target target;
  std::optional<CsvTable> summary;
  std::vector<CsvTable> comparisons;  ///< compare --factor F, for each factor that varies
  std::optional<CsvTable> rank;
  std::vector<CsvTable> anytime;  ///< targets.csv, budgets.csv, ecdf.csv
  std::optional<CsvTable> effects;
  std::string effectsNotes;  ///< the lines `effects` prints above its table
  std::string rankNote;      ///< the design of the ranking, in words
  std::vector<DrawnPicture> pictures;
  std::vector<Omission> omitted;
  std::filesystem::path scratch;  ///< where the files were written
};

/// Draws the pictures of the script `script` makes for each of PICTURE_SIZES (given its
/// choices at that size, `note` atop each picture) with `gnuplot`, in directories of its own
/// in `scratch`; a picture missing at a size is shown at the sizes before it only. Throws
/// LabError as drawPictures does.
std::vector<DrawnPicture> drawAtEverySize(
    const std::function<analysis::PlotScript(const analysis::PlotChoices&)>& script,
    const std::filesystem::path& scratch, const std::filesystem::path& gnuplot,
    const std::string& note);

/// The scratch directory's path taken out of `message`: it is gone with the command.
std::string withoutScratch(std::string message, const std::filesystem::path& scratch);

/// Makes every analysis of the results in `dir` into `scratch` (an empty directory of the
/// caller's), pictures with `gnuplot` (a path; empty when it was not found, which omits them)
/// on `jobs` threads for the optimum. Analyses the design does not allow are omitted, saying
/// why; a directory without results throws LabError as the analyses do.
StudyAnalyses analyseStudy(const std::filesystem::path& dir, const std::filesystem::path& scratch,
                           const std::filesystem::path& gnuplot, unsigned jobs);

}  // namespace sga::lab::report
