/*
 * Registers the optimum, summary, plot and export subcommands on the CLI11 application, with
 * addStudyCommands called between summary and plot. Each block keeps its options in a shared_ptr
 * that the callback captures by value, because parsing fills that object after addAnalysisCommands
 * has returned. The callbacks work inside runCommand; summary and plot check the directory, lock
 * it and then call runSummary or runPlot. Both of these find the optimum before they read the
 * results, since reading the directory and choosing the target take it as input. Files are written
 * before the closing message names them.
 */
#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "lab/analysis/export/ioh.hpp"
#include "lab/analysis/plot/plot.hpp"
#include "lab/analysis/read/experiment.hpp"
#include "lab/analysis/stats/anytime_measures.hpp"
#include "lab/analysis/stats/optimum.hpp"
#include "lab/analysis/study/summary.hpp"
#include "lab/analysis/tables/table_format.hpp"
#include "lab/cli/command_options.hpp"
#include "lab/cli/commands.hpp"
#include "lab/cli/study_commands.hpp"
#include "lab/core/atomic_file.hpp"
#include "lab/core/directory.hpp"

namespace sga::lab {

namespace fs = std::filesystem;
using namespace analysis;

namespace {

// The strings count and format hold words already checked and lower-cased by the parser, and
// runSummary relies on that when it turns them into enums.
struct SummaryOptions {
  fs::path dir;
  TargetOptions target;
  std::string count = "all";
  std::string format = "text";
  bool wide = false;
  unsigned jobs = 1;
};

// Parsing fills fbest, colour, dash and facet inside choices directly. The axis scale, format,
// size and note are set by runPlot on its own copy, because they are derived from other options or
// from the results.
struct PlotOptions {
  fs::path dir;
  TargetOptions target;
  bool png = false;
  bool pdf = false;
  bool logx = false;
  bool linearx = false;
  std::string size;
  std::vector<std::string> configs;
  std::vector<std::string> where;
  PlotChoices choices;
  std::string gnuplot = "gnuplot";
  unsigned jobs = 1;
};

// Both numbers go through toDecimal, so the notes show the rounded fitness that runSummary
// measures regret and success against, not the raw double.
void describeOptimum(std::ostream& out, const Optimum& optimum) {
  out << "optimum: fbest " << formatDecimal(toDecimal(optimum.fitness)) << " at x "
      << formatDecimal(toDecimal(optimum.x)) << '\n';
}

void printOptimum(unsigned threads) {
  const Optimum optimum = findOptimum(threads);
  // Seventeen significant digits are enough to read a double back unchanged. The longest such
  // text, like -1.2345678901234567e-308, has 24 characters, so the buffer has room to spare.
  char exact[64];
  std::snprintf(exact, sizeof exact, "%.17g", optimum.fitness);
  std::string bits;
  // Counts down so that the highest gene is printed first and gene 0 last. The index is signed
  // because the loop ends at -1, which an unsigned index would never reach. The label printed
  // below names gene 23, so it fits a GENE_COUNT of 24.
  for (int j = GENE_COUNT - 1; j >= 0; --j) {
    bits += optimum.genes[static_cast<std::size_t>(j)] == 0 ? '0' : '1';
  }
  std::cout << "fitness     " << formatDecimal(toDecimal(optimum.fitness)) << "  (" << exact
            << ")\n"
            << "x           " << formatDecimal(toDecimal(optimum.x)) << '\n'
            << "value       " << optimum.value << '\n'
            << "chromosome  " << bits << "  (gene 23 first)\n"
            << "same print  " << optimum.samePrinted.size()
            << " chromosome(s) have a fitness printing as "
            << formatDecimal(toDecimal(optimum.fitness)) << ":";
  for (const std::uint32_t value : optimum.samePrinted) {
    std::cout << ' ' << value;
  }
  std::cout << '\n';
}

// Writes summary.csv into the results directory, so the caller must hold the directory's lock for
// the whole call.
void runSummary(const SummaryOptions& options) {
  const Optimum found = findOptimum(options.jobs);
  const Decimal optimum = toDecimal(found.fitness);
  // The last argument asks for each run's improvements as well as its final values. Evaluations to
  // hit and the runtime ECDF need them, since a final value does not tell when a target was
  // reached.
  const Experiment experiment = readResults(options.dir, optimum, true);
  const Target target = chooseTarget(options.target, optimum);
  const EvaluationCount count =
      options.count == "offspring" ? EvaluationCount::Offspring : EvaluationCount::All;
  const std::vector<Decimal> ladder = targetLadder(optimum);
  // One span is taken over the whole experiment rather than per configuration, so that the areas
  // below are normalised over the same range and can be compared between rows.
  const EvaluationSpan span = evaluationSpan(experiment, count);
  std::vector<ConfigSummary> summaries;
  for (const ConfigurationResults& configuration : experiment.configurations) {
    // The area is filled in separately because it is measured over the ladder of targets, not the
    // chosen one. A different --target therefore changes the success figures but leaves auc as it
    // was.
    ConfigSummary summary = summarise(configuration, optimum, target.value, count);
    summary.auc =
        runtimeEcdfArea(runtimeSample(configuration, ladder, count), span.first, span.last);
    summaries.push_back(summary);
  }
  const fs::path path = options.dir / "summary.csv";
  writeSummaryCsv(path, experiment, summaries, target, count);
  noteOutstandingRuns(path, experiment);
  const TextTableLayout layout{.wide = options.wide};
  std::ostringstream notes;
  notes << outstandingRunsLine(experiment);
  describeOptimum(notes, found);
  // The wording spells out the ladder by hand: k from 1 down to -9 gives 11 targets, and f* itself
  // makes 12. It has to be kept in step with targetLadder.
  notes << "success: final fbest >= " << formatDecimal(target.value) << " (" << target.rule << ")\n"
        << (count == EvaluationCount::All
                ? "evaluations: all, the initial population (PopSize) included"
                : "evaluations: offspring only, as the program counts them")
        << "; regret: the optimum as printed minus final fbest; ERT: expected running time, the "
           "evaluations spent by all runs (each up to its first hit) / successes; ECDF AUC: area "
           "under the runtime ECDF over the targets f* - 10^k (k = 1 .. -9) and f*, on log10 "
           "evaluations from "
        << span.first << " to " << span.last << ", normalised to [0, 1]\n"
        << recordingNote(experiment.format) << "\n";
  // The parsed format is dereferenced without a test because --format accepts a fixed set of
  // words. A word added to that set must also be known to parseTableFormat.
  std::cout << fitText(notes.str(), layout) << '\n'
            << summaryTable(experiment, summaries, *parseTableFormat(options.format), layout)
            << "\nwritten: " << path.string() << '\n';
}

void runPlot(const PlotOptions& options) {
  // Looked up first, so that a missing gnuplot stops the command before the costly search for the
  // optimum and the reading of the results.
  const fs::path gnuplot = findProgram(options.gnuplot);
  if (gnuplot.empty()) {
    throw LabError(
        EXIT_FAILED,
        options.gnuplot + " not found: plot draws with gnuplot (Debian package gnuplot-nox)");
  }
  PlotChoices choices = options.choices;
  // With --logx the choice becomes true and with --linearx false, as logx is then unset. With
  // neither, choices.logx keeps its initial state and the scale is picked from the report points.
  if (options.logx || options.linearx) {
    choices.logx = options.logx;
  }
  choices.format = options.pdf   ? PictureFormat::Pdf
                   : options.png ? PictureFormat::Png
                                 : PictureFormat::Svg;
  // For 3.5in,8.9cm the comma splits width from height. Without a comma, find gives npos, substr
  // returns the whole text as the width, and the height becomes 0, which leaves it to each
  // picture.
  if (!options.size.empty()) {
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
  const Optimum found = findOptimum(options.jobs);
  const Decimal optimum = toDecimal(found.fitness);
  const Experiment experiment =
      selectConfigurations(readResults(options.dir, optimum, true), options.configs, options.where);
  const Target target = chooseTarget(options.target, optimum);
  // The script's path is made absolute, so the closing message names it in full, while the
  // pictures are listed under the directory as the user typed it.
  const fs::path dir = fs::absolute(options.dir);
  const fs::path script = dir / "plots.gp";
  // Has to be set before plotScript runs, which receives the choices with the note in them.
  choices.note = finishedNote(experiment);
  const PlotScript plot = plotScript(experiment, optimum, target, choices);
  // The script must be complete on disk before drawPictures, which is handed its path rather than
  // its text.
  writeFileAtomically(script, plot.text);
  drawPictures(gnuplot, script, dir, plot.pictures);
  std::cout << outstandingRunsLine(experiment) << "written:";
  for (const std::string& picture : plot.pictures) {
    std::cout << ' ' << (options.dir / picture).string();
  }
  std::cout << " (drawn by " << script.string() << ")\n"
            << recordingNote(experiment.format) << '\n';
}

}  // namespace

void addAnalysisCommands(CLI::App& app) {
  {
    // Both --jobs and its older name --threads write into this one number, so the callback need
    // not know which was given.
    auto jobs = std::make_shared<unsigned>(1);
    CLI::App* command = app.add_subcommand(
        "optimum", "Evaluates all 2^24 chromosomes and prints the best: fitness, x, chromosome");
    addJobsOption(*command, *jobs);
    // The name of --jobs before it was one word for every subcommand; 0 means all cores.
    command->add_option("--threads", *jobs, "Deprecated name of --jobs; 0 means all cores")
        ->check(CLI::Range(0u, 4096u))
        ->group("")
        ->each([](const std::string&) {
          // The empty group hides the old option from the help. The warning goes to stderr, so a
          // script that reads the result from stdout sees no difference.
          std::cerr << "sga-lab: warning: optimum --threads is deprecated; use --jobs\n";
        });
    command->callback([jobs] { runCommand([&] { printOptimum(*jobs); }); });
  }
  {
    auto options = std::make_shared<SummaryOptions>();
    CLI::App* command = app.add_subcommand(
        "summary",
        "Per configuration: final fbest statistics, regret, success rate, evaluations to hit, "
        "ERT, area under the runtime ECDF; writes DIR/summary.csv");
    addDirectory(*command, options->dir);
    addTargetOptions(*command, options->target);
    addJobsOption(*command, options->jobs);
    // As a transform, IsMember replaces the input with the listed spelling: Offspring is stored as
    // offspring. The exact comparison in runSummary depends on this.
    command
        ->add_option("--count", options->count,
                     "evaluations counted: all (the initial population's PopSize included) or "
                     "offspring (the program's own count)")
        ->transform(CLI::IsMember({"all", "offspring"}, CLI::ignore_case))
        ->capture_default_str();
    command->add_option("--format", options->format, "layout of the printed table")
        ->transform(CLI::IsMember({"text", "csv", "markdown", "latex"}, CLI::ignore_case))
        ->capture_default_str();
    addWideOption(*command, options->wide);
    // The lock is a local of the inner lambda, so it is held from before the results are read
    // until summary.csv has been written and the table printed.
    command->callback([options] {
      runCommand([&] {
        requireDirectory(options->dir);
        const DirectoryLock lock = lockDirectory(options->dir);
        runSummary(*options);
      });
    });
  }
  addStudyCommands(app);
  {
    auto options = std::make_shared<PlotOptions>();
    CLI::App* command = app.add_subcommand(
        "plot",
        "Draws convergence, final regret box plots, the ECDF of evaluations to hit, anytime and "
        "fixed-budget "
        "curves and, as the design allows, sweep, heatmap and critical-difference pictures with "
        "gnuplot, into DIR");
    addDirectory(*command, options->dir);
    addTargetOptions(*command, options->target);
    // The handle is kept so that --pdf can exclude it; giving both is then a parse error and
    // runPlot never has to choose between them.
    CLI::Option* png = command->add_flag("--png", options->png, "PNG pictures instead of SVG");
    command->add_flag("--pdf", options->pdf, "PDF pictures (cairo) instead of SVG, for a paper")
        ->excludes(png);
    command
        ->add_option("--size", options->size,
                     "W[,H]: picture size in inches (3.5in) or cm (8.9cm); default 3.5in wide, "
                     "one paper column, the height by picture")
        ->type_name("W,H");
    CLI::Option* logx = command->add_flag(
        "--logx", options->logx,
        "evaluations on a log scale (default: when the report points span over two decades)");
    command->add_flag("--linearx", options->linearx, "evaluations on a linear scale")
        ->excludes(logx);
    command->add_flag("--fbest", options->choices.fbest,
                      "also convergence-fbest: median fbest on a linear axis");
    command->add_option("--colour", options->choices.colour,
                        "factor drawn as colour (default: the one with most levels; none: no "
                        "factor)");
    command->add_option("--dash", options->choices.dash,
                        "factor drawn as dash type (default: the one with next most levels)");
    command->add_option("--facet", options->choices.facet,
                        "factor drawn as small multiples (default: the others)");
    // The delimiter splits one argument into several values, so 3,7 arrives as two strings in the
    // vector.
    command->add_option("--configs", options->configs, "draw only these configuration ids")
        ->delimiter(',')
        ->type_name("ID,...");
    command->add_option("--where", options->where, "draw only configurations with these values")
        ->delimiter(',')
        ->type_name("NAME=VALUE,...");
    command->add_option("--gnuplot", options->gnuplot, "the gnuplot program")
        ->capture_default_str()
        ->type_name("PROGRAM");
    addJobsOption(*command, options->jobs);
    command->callback([options] {
      runCommand([&] {
        requireDirectory(options->dir);
        const DirectoryLock lock = lockDirectory(options->dir);
        runPlot(*options);
      });
    });
  }
  {
    struct ExportOptions {
      fs::path dir;
      std::string format = "ioh";
      fs::path out;
    };
    auto options = std::make_shared<ExportOptions>();
    CLI::App* command = app.add_subcommand(
        "export",
        "Writes the runs of DIR in the IOHprofiler format to EXPORT: per configuration a JSON "
        "meta file and a .dat file, every evaluation counted, runs in seed order");
    addDirectory(*command, options->dir);
    // This is a check without ignore_case, not a transform, so IOH in capitals is refused, unlike
    // the formats of summary.
    command->add_option("--format", options->format, "ioh (the IOHprofiler format)")
        ->capture_default_str()
        ->check(CLI::IsMember({"ioh"}))
        ->type_name("FORMAT");
    command->add_option("--out", options->out, "New folder for the export")
        ->required()
        ->type_name("EXPORT");
    command->callback([options] {
      runCommand([&] {
        requireDirectory(options->dir);
        // The export reports whether improvements sit at their true evaluations; result.exact
        // picks which of the two closing remarks the user sees.
        const ExportResult result = exportIoh(options->dir, options->out);
        std::cout << "written: " << options->out.string() << " (" << result.configurations
                  << " configurations, " << result.runs << " runs"
                  << (result.exact ? ", every improvement at its evaluation"
                                   : ", at the resolution of the recording (see algorithm.info)")
                  << ")\n";
      });
    });
  }
}

}  // namespace sga::lab
