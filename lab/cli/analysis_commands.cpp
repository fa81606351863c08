#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "lab/analysis/compare.hpp"
#include "lab/analysis/experiment.hpp"
#include "lab/analysis/export.hpp"
#include "lab/analysis/optimum.hpp"
#include "lab/analysis/plot.hpp"
#include "lab/analysis/summary.hpp"
#include "lab/cli/commands.hpp"
#include "lab/core/atomic_file.hpp"
#include "lab/core/directory.hpp"

namespace sga::lab {

namespace fs = std::filesystem;
using namespace analysis;

namespace {

/// How the target is chosen, as given on the command line.
struct TargetOptions {
  std::string target;
  std::string tolerance;
};

struct SummaryOptions {
  fs::path dir;
  TargetOptions target;
};

struct CompareOptions {
  fs::path dir;
  std::string baseline;
};

struct PlotOptions {
  fs::path dir;
  TargetOptions target;
  bool png = false;
  std::string gnuplot = "gnuplot";
};

/// A number from the command line: a plain decimal, or any other floating-point notation
/// ("1e-6") taken as it prints with ten decimals.
std::optional<Decimal> parseNumber(const std::string& text) {
  if (const std::optional<Decimal> plain = parseDecimal(text)) {
    return plain;
  }
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size() || !(std::fabs(value) < 1e8)) {
    return std::nullopt;
  }
  return toDecimal(value);
}

const CLI::Validator NUMBER(
    [](const std::string& text) {
      return parseNumber(text) ? std::string() : "not a number: " + text;
    },
    "NUMBER");

const CLI::Validator NON_NEGATIVE_NUMBER(
    [](const std::string& text) {
      const std::optional<Decimal> value = parseNumber(text);
      return value && *value >= 0 ? std::string() : "not a number >= 0: " + text;
    },
    "NUMBER>=0");

void addDirectory(CLI::App& command, fs::path& dir) {
  command.add_option("DIR", dir, "output directory of sga-lab run (runs.csv, final.csv)")
      ->required();
}

void addTargetOptions(CLI::App& command, TargetOptions& options) {
  CLI::Option* target =
      command
          .add_option("--target", options.target,
                      "success means a final fbest, as printed with ten decimals, of at least T")
          ->type_name("T")
          ->check(NUMBER);
  CLI::Option* tolerance =
      command
          .add_option("--tolerance", options.tolerance,
                      "success means fbest >= the optimum as printed minus EPS (default 0: the "
                      "optimum itself at printed precision)")
          ->type_name("EPS")
          ->check(NON_NEGATIVE_NUMBER);
  target->excludes(tolerance);
}

Target chooseTarget(const TargetOptions& options, Decimal optimum) {
  if (!options.target.empty()) {
    return fitnessTarget(*parseNumber(options.target));
  }
  return optimumTarget(optimum, options.tolerance.empty() ? 0 : *parseNumber(options.tolerance));
}

void describeOptimum(std::ostream& out, const Optimum& optimum) {
  out << "optimum: fbest " << formatDecimal(toDecimal(optimum.fitness)) << " at x "
      << formatDecimal(toDecimal(optimum.x)) << '\n';
}

void printOptimum(unsigned threads) {
  const Optimum optimum = findOptimum(threads);
  char exact[64];
  std::snprintf(exact, sizeof exact, "%.17g", optimum.fitness);
  std::string bits;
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

void runSummary(const SummaryOptions& options) {
  const Experiment experiment = readExperiment(options.dir);
  const Optimum found = findOptimum();
  const Decimal optimum = toDecimal(found.fitness);
  const Target target = chooseTarget(options.target, optimum);
  std::vector<ConfigSummary> summaries;
  for (const ConfigurationResults& configuration : experiment.configurations) {
    summaries.push_back(summarise(configuration, optimum, target.value));
  }
  const fs::path path = options.dir / "summary.csv";
  writeSummaryCsv(path, experiment, summaries, target);
  describeOptimum(std::cout, found);
  std::cout << "success: final fbest >= " << formatDecimal(target.value) << " (" << target.rule
            << ")\n"
            << recordingNote(experiment.format) << "\n\n"
            << summaryTable(experiment, summaries) << "\nwritten: " << path.string() << '\n';
}

void runCompare(const CompareOptions& options) {
  const Experiment experiment = readExperiment(options.dir);
  if (experiment.configurations.size() < 2) {
    throw LabError(EXIT_FAILED, "compare needs at least two configurations; " +
                                    options.dir.string() + " has one");
  }
  std::size_t baseline = 0;
  if (!options.baseline.empty()) {
    std::string known;
    baseline = experiment.configurations.size();
    for (std::size_t i = 0; i < experiment.configurations.size(); ++i) {
      known += (i == 0 ? "" : ", ") + experiment.configurations[i].id;
      if (experiment.configurations[i].id == options.baseline) {
        baseline = i;
      }
    }
    if (baseline == experiment.configurations.size()) {
      throw LabError(EXIT_INVALID, "--baseline: no configuration " + options.baseline +
                                       " (there are " + known + ")");
    }
  }
  const std::vector<Comparison> comparisons = compareWithBaseline(experiment, baseline);
  const fs::path path = options.dir / "compare.csv";
  writeCompareCsv(path, experiment, baseline, comparisons);
  std::cout << "final fbest of each configuration against configuration "
            << experiment.configurations[baseline].id
            << ": two-sided Mann-Whitney U, Holm-adjusted p, A12 > 0.5 when it beats the "
               "baseline\n\n"
            << compareTable(experiment, baseline, comparisons) << "\nwritten: " << path.string()
            << '\n';
}

void runPlot(const PlotOptions& options) {
  const fs::path gnuplot = findProgram(options.gnuplot);
  if (gnuplot.empty()) {
    throw LabError(
        EXIT_FAILED,
        options.gnuplot + " not found: plot draws with gnuplot (Debian package gnuplot-nox)");
  }
  const Experiment experiment = readExperiment(options.dir);
  const Optimum found = findOptimum();
  const Decimal optimum = toDecimal(found.fitness);
  const Target target = chooseTarget(options.target, optimum);
  const fs::path script = fs::absolute(options.dir) / "plots.gp";
  writeFileAtomically(script, plotScript(experiment, optimum, target, options.png));
  const int status = runGnuplot(gnuplot, script, fs::absolute(options.dir));
  if (status != 0) {
    throw LabError(EXIT_FAILED, gnuplot.string() + " failed on " + script.string() + " (status " +
                                    std::to_string(status) + ")");
  }
  const char* extension = options.png ? ".png" : ".svg";
  std::cout << "written:";
  for (const char* name : PLOT_NAMES) {
    std::cout << ' ' << (options.dir / (std::string(name) + extension)).string();
  }
  std::cout << " (drawn by " << script.string() << ")\n"
            << recordingNote(experiment.format) << '\n';
}

}  // namespace

void addAnalysisCommands(CLI::App& app) {
  {
    auto threads = std::make_shared<unsigned>(0);
    CLI::App* command = app.add_subcommand(
        "optimum", "Evaluates all 2^24 chromosomes and prints the best: fitness, x, chromosome");
    command->add_option("--threads", *threads, "Threads to use; 0: one per core")
        ->capture_default_str();
    command->callback([threads] { runCommand([&] { printOptimum(*threads); }); });
  }
  {
    auto options = std::make_shared<SummaryOptions>();
    CLI::App* command = app.add_subcommand(
        "summary",
        "Per configuration: final fbest statistics, regret, success rate, evaluations to hit, "
        "ERT; writes DIR/summary.csv");
    addDirectory(*command, options->dir);
    addTargetOptions(*command, options->target);
    command->callback([options] {
      runCommand([&] {
        requireDirectory(options->dir);
        runSummary(*options);
      });
    });
  }
  {
    auto options = std::make_shared<CompareOptions>();
    CLI::App* command = app.add_subcommand(
        "compare",
        "Mann-Whitney U tests of final fbest against a baseline configuration, Holm-adjusted, "
        "with A12; writes DIR/compare.csv");
    addDirectory(*command, options->dir);
    command->add_option("--baseline", options->baseline,
                        "configuration id to compare against (default: the first)");
    command->callback([options] {
      runCommand([&] {
        requireDirectory(options->dir);
        runCompare(*options);
      });
    });
  }
  {
    auto options = std::make_shared<PlotOptions>();
    CLI::App* command = app.add_subcommand(
        "plot",
        "Draws convergence, final fbest box plots and the ECDF of evaluations to hit with "
        "gnuplot, into DIR");
    addDirectory(*command, options->dir);
    addTargetOptions(*command, options->target);
    command->add_flag("--png", options->png, "PNG pictures instead of SVG");
    command->add_option("--gnuplot", options->gnuplot, "the gnuplot program")
        ->capture_default_str();
    command->callback([options] {
      runCommand([&] {
        requireDirectory(options->dir);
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
