// sga-lab plot: the pictures of a results directory, drawn with gnuplot.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lab/analysis/plot/gnuplot.hpp"
#include "lab/analysis/plot/pictures.hpp"
#include "lab/analysis/plot/plot.hpp"
#include "lab/analysis/plot/plot_tuning.hpp"
#include "lab/analysis/read/tuning.hpp"
#include "lab/analysis/stats/optimum.hpp"
#include "lab/cli/command_options.hpp"
#include "lab/cli/commands.hpp"
#include "lab/core/atomic_file.hpp"
#include "lab/core/directory.hpp"

namespace sga::lab {

using namespace analysis;
namespace fs = std::filesystem;

namespace {

// What the command line gives, filled by the options addPlotCommand binds to it. The size and the
// two ranges stay as typed until runPlot parses them, where empty means not given; of `choices`,
// the parser sets fbest, colour, dash and facet, and runPlot works out the rest on a copy.
struct PlotOptions {
  fs::path dir;
  fs::path out;
  TargetOptions target;
  bool png = false;
  bool pdf = false;
  // Two flags for three states: with neither given, runPlot leaves choices.logx alone and the
  // scale follows the default described in the help.
  bool logx = false;
  bool linearx = false;
  std::string size;
  std::string xrange;
  std::string yrange;
  SelectionOptions select;
  AucOptions auc;
  bool quiet = false;
  PlotChoices choices;
  std::string gnuplot = "gnuplot";
  unsigned jobs = 1;
};

/// The pictures of a tuning directory or study: the options of a results directory's pictures are
/// refused, those of the size and format apply.
void plotTuning(const PlotOptions& options, const PlotChoices& choices,
                const AnalysisOutput& output) {
  // Each row pairs "was it given" with the name to show. Options that share a row are refused
  // under one label, and the first row that applies ends the command, so a new option meant for
  // results directories alone needs a row here.
  const struct {
    bool given;
    const char* option;
  } studyOnly[] = {
      {!options.target.target.empty() || !options.target.tolerance.empty(), "--target/--tolerance"},
      {!options.xrange.empty(), "--xrange"},
      {!options.yrange.empty(), "--yrange"},
      {options.logx || options.linearx, "--logx/--linearx"},
      {options.choices.fbest, "--fbest"},
      {!options.choices.colour.empty(), "--colour"},
      {!options.choices.dash.empty(), "--dash"},
      {!options.choices.facet.empty(), "--facet"},
      {!options.select.configs.empty() || !options.select.where.empty(), "--configs/--where"}};
  for (const auto& item : studyOnly) {
    if (item.given) {
      throw LabError(EXIT_INVALID, std::string(item.option) + ": not for a tuning directory (" +
                                       options.dir.string() + " holds a tuning)");
    }
  }
  // A copy, because the note on unfinished tunings is added here and the caller's choices are
  // const.
  PlotChoices drawn = choices;
  PlotScript plot;
  if (isTuningStudy(options.dir)) {
    const TuningStudy study = readTuningStudy(options.dir);
    // With 2 of 5 tunings incomplete the note reads "2 of 5 tunings not finished"; with none
    // incomplete the note stays as the caller left it.
    const auto unfinished = std::count_if(study.tunings.begin(), study.tunings.end(),
                                          [](const TuningDirectory& t) { return !t.complete; });
    if (unfinished > 0) {
      drawn.note = std::to_string(unfinished) + " of " + std::to_string(study.tunings.size()) +
                   " tunings not finished";
    }
    plot = tuningPlotScript(study, drawn);
  } else {
    const TuningDirectory tuning = readTuningDirectory(options.dir);
    if (!tuning.complete) {
      drawn.note = "tuning not finished";
    }
    plot = tuningPlotScript(tuning, drawn);
  }
  // Absolute, so that the script path handed on and printed below does not depend on the working
  // directory.
  const fs::path dir = fs::absolute(output.directory());
  const fs::path script = dir / "plots.gp";
  // The script must be in place before drawPictures, which is given its path. It stays beside the
  // pictures, and the last line of output names it.
  writeFileAtomically(script, plot.text);
  // runPlot has already refused a gnuplot that cannot be found, so this lookup is there to get the
  // path again.
  drawPictures(findProgram(options.gnuplot), script, dir, plot.pictures);
  if (options.quiet) {
    return;
  }
  std::cout << "written:";
  for (const std::string& picture : plot.pictures) {
    std::cout << ' ' << (output.directory() / picture).string();
  }
  std::cout << " (drawn by " << script.string() << ")\n";
  for (const std::string& note : plot.notes) {
    std::cout << note << '\n';
  }
}

// Checks go from cheap to costly: gnuplot, then the size and ranges, then the directory, and the
// search for the optimum and the reading of the runs last. A mistyped option therefore fails
// before the long work. A tuning directory or study branches off to plotTuning halfway, with the
// format, size and ranges already settled.
void runPlot(const PlotOptions& options) {
  const fs::path gnuplot = findProgram(options.gnuplot);
  if (gnuplot.empty()) {
    throw LabError(
        EXIT_FAILED,
        options.gnuplot + " not found: plot draws with gnuplot (Debian package gnuplot-nox)");
  }
  PlotChoices choices = options.choices;
  // The two flags exclude each other, so once one is given options.logx alone holds the answer:
  // --linearx leaves it false, which sets choices.logx to false rather than leaving it unset.
  if (options.logx || options.linearx) {
    choices.logx = options.logx;
  }
  // --pdf excludes --png at parsing, so the order of these tests decides nothing; SVG is what
  // remains when neither is given.
  choices.format = options.pdf   ? PictureFormat::Pdf
                   : options.png ? PictureFormat::Png
                                 : PictureFormat::Svg;
  if (!options.size.empty()) {
    // Without a comma, find gives npos and substr takes the whole text: "3.5in" is the width and
    // the height becomes 0, which stands for a height chosen by picture. "3.5in,8cm" splits into
    // "3.5in" and "8cm".
    const std::size_t comma = options.size.find(',');
    const std::optional<double> width = parseLength(options.size.substr(0, comma));
    const std::optional<double> height = comma == std::string::npos
                                             ? std::optional<double>(0.0)
                                             : parseLength(options.size.substr(comma + 1));
    if (!width || !height) {
      throw LabError(EXIT_INVALID, "--size: " + options.size +
                                       " is not W[,H] in inches (3.5in) or cm (8.9cm), each "
                                       "from 1 to 100 inches");
    }
    choices.width = *width;
    choices.height = *height;
  }
  // `range` is a reference into `choices`, so assigning item.range in the loop below stores the
  // parsed range there, even though the table and the loop variable are const.
  const struct {
    const std::string& text;
    const char* option;
    std::optional<std::pair<double, double>>& range;
  } ranges[] = {{options.xrange, "--xrange", choices.xrange},
                {options.yrange, "--yrange", choices.yrange}};
  for (const auto& item : ranges) {
    if (!item.text.empty()) {
      item.range = parseRange(item.text);
      if (!item.range) {
        throw LabError(EXIT_INVALID, std::string(item.option) + ": " + item.text +
                                         " is not LOW:HIGH with LOW below HIGH");
      }
    }
  }
  const AnalysisOutput output(options.dir, options.out);
  output.finish();  // no tables to print without the pictures
  // Taken before findOptimum, since a tuning's pictures use neither the optimum nor a target.
  if (isTuningDirectory(options.dir) || isTuningStudy(options.dir)) {
    plotTuning(options, choices, output);
    return;
  }
  const Optimum found = findOptimum(options.jobs);
  // One decimal value serves readFor, chooseTarget and plotScript, so that reading, target and
  // pictures measure against the same optimum.
  const Decimal optimum = toDecimal(found.fitness);
  // Must be set before readFor and selectionFileName, which both take it: the runs read and the
  // name of the script have to come from the same selection.
  choices.selection = chooseSelection(options.select);
  choices.auc = aucDefinition(options.auc);
  const Experiment experiment = readFor(options.dir, optimum, true, 1, "plot", choices.selection);
  const Target target = chooseTarget(options.target, optimum);
  const fs::path dir = fs::absolute(output.directory());
  const fs::path script = dir / selectionFileName("plots", ".gp", choices.selection);
  choices.note = finishedNote(experiment);
  const PlotScript plot = plotScript(experiment, optimum, target, choices);
  writeFileAtomically(script, plot.text);
  drawPictures(gnuplot, script, dir, plot.pictures);
  // The script and pictures now describe the runs read: an earlier note on them goes.
  noteOutstandingRuns(script, experiment);
  for (const std::string& picture : plot.pictures) {
    noteOutstandingRuns(dir / picture, experiment);
  }
  if (options.quiet) {
    return;
  }
  std::cout << outstandingRunsLine(experiment) << selectionLine(experiment) << "written:";
  for (const std::string& picture : plot.pictures) {
    // Pictures are printed under the directory as the user gave it, while the script is printed
    // with its absolute path.
    std::cout << ' ' << (output.directory() / picture).string();
  }
  std::cout << " (drawn by " << script.string() << ")\n"
            << (plot.pooled.empty() ? "" : plot.pooled + "\n") << recordingNote(experiment.format)
            << '\n';
}

/// "a, b and c" of `names`.
std::string listed(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t k = 0; k < names.size(); ++k) {
    // The separator goes before each name but the first. For a, b, c it is "", ", " and " and ",
    // giving "a, b and c"; two names give "a and b". Testing k == 0 first keeps a single name
    // bare, and no names give an empty text.
    text += (k == 0 ? "" : k + 1 == names.size() ? " and " : ", ") + names[k];
  }
  return text;
}

/// The description of `plot`, its pictures named from PICTURES.
std::string plotHelp() {
  // Built from the same name lists that the pictures are grouped by, so a picture added to those
  // lists shows up in the help without a change here.
  return "Draws with gnuplot, into DIR, the pictures " + listed(pictureNames(Drawn::Always)) +
         ", with --fbest " + listed(pictureNames(Drawn::WithFbest)) +
         " and, as the design "
         "allows, " +
         listed(pictureNames(Drawn::ByDesign)) + "; on a tuning directory " +
         listed(tuningPictureNames(Drawn::Always)) + " and, as it allows, " +
         listed(tuningPictureNames(Drawn::ByDesign));
}

}  // namespace

void addPlotCommand(CLI::App& app) {
  // Held by the callback as well, because the bound options are written at parsing, after this
  // function has returned.
  auto options = std::make_shared<PlotOptions>();
  CLI::App* command = app.add_subcommand("plot", plotHelp());
  addDirectory(*command, options->dir);
  addOutOption(*command, options->out);
  addTargetOptions(*command, options->target);
  CLI::Option* png = command->add_flag("--png", options->png, "PNG pictures instead of SVG");
  command->add_flag("--pdf", options->pdf, "PDF pictures (cairo) instead of SVG, for a paper")
      ->excludes(png);
  command
      ->add_option("--size", options->size,
                   "W[,H]: picture size in inches (3.5in) or cm (8.9cm); default 3.5in wide, "
                   "one paper column, the height by picture")
      ->type_name("W,H");
  command
      ->add_option("--xrange", options->xrange,
                   "LOW:HIGH: the evaluations axis of convergence, hits-ecdf, anytime's runtime "
                   "distribution and fixed-budget (above 0 on a log axis)")
      ->type_name("LOW:HIGH");
  command
      ->add_option("--yrange", options->yrange,
                   "LOW:HIGH: the regret axis of convergence, final-regret, fixed-budget and "
                   "sweep (above 0: the axis is log; 1e-11 and below show 0)")
      ->type_name("LOW:HIGH");
  CLI::Option* logx = command->add_flag(
      "--logx", options->logx,
      "evaluations on a log scale (default: when the report points span over two decades)");
  command->add_flag("--linearx", options->linearx, "evaluations on a linear scale")->excludes(logx);
  command->add_flag("--fbest", options->choices.fbest,
                    "also convergence-fbest: median fbest on a linear axis");
  command->add_option("--colour", options->choices.colour,
                      "factor drawn as colour (default: the one with most levels; none: no "
                      "factor)");
  command->add_option("--dash", options->choices.dash,
                      "factor drawn as dash type (default: the one with next most levels)");
  command->add_option("--facet", options->choices.facet,
                      "factor drawn as small multiples (default: the others)");
  addSelectionOptions(*command, options->select);
  addAucOptions(*command, options->auc, true);
  addQuietOption(*command, options->quiet);
  command->add_option("--gnuplot", options->gnuplot, "the gnuplot program")
      ->capture_default_str()
      ->type_name("PROGRAM");
  addJobsOption(*command, options->jobs);
  // The directory must exist before it is locked. The lock lives to the end of the inner lambda,
  // so it covers the reading of the runs as well as the writing of script and pictures.
  command->callback([options] {
    runCommand([&] {
      requireDirectory(options->dir);
      const DirectoryLock lock = shareDirectory(options->dir);
      runPlot(*options);
    });
  });
}

}  // namespace sga::lab
