/*
 * Runs the analyses of one results directory and gathers their tables, notes and pictures in a
 * StudyAnalyses. The optimum and the experiment come first, because everything after them uses
 * both; a LabError there ends the whole study. Each later analysis goes through attempt, where a
 * LabError becomes an entry in omitted and the rest carry on. Tables pass through CSV files in the
 * scratch directory and are read back from there, and pictures are drawn there once per size.
 */
#include "lab/report/analyses.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include "lab/analysis/plot/gnuplot.hpp"
#include "lab/analysis/plot/plot.hpp"
#include "lab/analysis/read/reading.hpp"
#include "lab/analysis/study/anytime_tables.hpp"
#include "lab/analysis/study/compare.hpp"
#include "lab/analysis/study/effects.hpp"
#include "lab/analysis/study/rank.hpp"
#include "lab/analysis/tables/table.hpp"
#include "lab/core/atomic_file.hpp"
#include "lab/core/error.hpp"

namespace sga::lab::report {

using namespace analysis;
namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that cannot be opened sets failbit without eofbit and so throws; an empty file gives an
  // empty string.
  if (!in.good() && !in.eof()) {
    throw LabError(EXIT_FAILED, "cannot read \"" + path.string() + "\"");
  }
  return text;
}

CsvTable readTable(const fs::path& path) {
  // The table is named by the file name alone, which keeps the scratch path out of it.
  CsvTable table{path.filename().string(), readFile(path), {}};
  table.rows = parseCsv(table.text);
  return table;
}

/// Calls `analysis`; a LabError it throws becomes an omission of `what`.
template <typename Analysis>
void attempt(StudyAnalyses& study, const std::string& what, Analysis analysis) {
  // Whatever the analysis stored in the study before it threw stays there beside the omission.
  // Exceptions that are not a LabError pass through to the caller.
  try {
    analysis();
  } catch (const LabError& error) {
    study.omitted.push_back({what, withoutScratch(error.what(), study.scratch)});
  }
}

}  // namespace

std::string withoutScratch(std::string message, const fs::path& scratch) {
  // With the slash included, a scratch of /tmp/s turns "/tmp/s/rank.csv" into "rank.csv". The text
  // searched for is never empty and each erase shortens the message, so the loop ends.
  const std::string named = scratch.string() + "/";
  for (std::size_t at = message.find(named); at != std::string::npos; at = message.find(named)) {
    message.erase(at, named.size());
  }
  return message;
}

// The SVG at index i of a picture belongs to PICTURE_SIZES[i]; the first size decides which
// pictures exist and their order. A picture absent at a later size is returned with the shorter
// list it has by then.
std::vector<DrawnPicture> drawAtEverySize(
    const std::function<PlotScript(const PlotChoices&)>& script, const fs::path& scratch,
    const fs::path& gnuplot, const std::string& note) {
  std::vector<DrawnPicture> pictures;
  for (std::size_t size = 0; size < std::size(PICTURE_SIZES); ++size) {
    PlotChoices choices;
    choices.width = PICTURE_SIZES[size].inches;
    choices.note = note;
    const PlotScript plot = script(choices);
    // One directory per size, since the script and the pictures can have the same file names at
    // every size.
    const fs::path dir = scratch / ("pictures-" + std::to_string(size));
    // Creates only the last component, so scratch has to exist already.
    fs::create_directory(dir);
    writeFileAtomically(dir / "plots.gp", plot.text);
    drawPictures(gnuplot, dir / "plots.gp", dir, plot.pictures);
    for (const std::string& file : plot.pictures) {
      const std::string name = fs::path(file).stem().string();
      auto picture = std::find_if(pictures.begin(), pictures.end(),
                                  [&](const DrawnPicture& drawn) { return drawn.name == name; });
      if (size == 0) {
        pictures.push_back({name, {readFile(dir / file)}});
      } else if (picture != pictures.end() && picture->svgs.size() == size) {
        picture->svgs.push_back(readFile(dir / file));  // a picture of every size before
      }
    }
  }
  return pictures;
}

StudyAnalyses analyseStudy(const fs::path& dir, const fs::path& scratch, const fs::path& gnuplot,
                           unsigned jobs) {
  StudyAnalyses study;
  // Set before the first attempt, which needs it to strip scratch paths from error messages.
  study.scratch = scratch;
  study.optimum = findOptimum(jobs);
  const Decimal optimum = toDecimal(study.optimum.fitness);
  study.experiment = readResultsDirectory(dir, optimum, true);
  const Experiment& experiment = study.experiment;
  study.target = optimumTarget(optimum, 0);
  const EvaluationCount count = EvaluationCount::All;

  attempt(study, "summary", [&] {
    const fs::path path = scratch / "summary.csv";
    writeSummaryCsv(path, experiment,
                    summariseConfigurations(experiment, optimum, study.target, count, {}),
                    study.target, count);
    study.summary = readTable(path);
  });

  const std::vector<std::string> factors = differingParameters(experiment);
  if (experiment.configurations.size() < 2) {
    // One entry covers both analyses; the size test before rank then skips it without adding
    // another.
    study.omitted.push_back({"compare and rank", "one configuration: nothing to compare"});
  }
  for (const std::string& factor : factors) {
    // Each factor has an attempt of its own, so one that fails leaves the other factors' tables in
    // place.
    attempt(study, "compare --factor " + factor, [&] {
      CompareChoices choices;
      choices.factor = factor;
      choices.target = study.target.value;
      const Comparison comparison = compareConfigurations(experiment, scratch, choices);
      writeComparisons(experiment, comparison, REPORT_ALPHA, count);
      study.comparisons.push_back(readTable(comparison.longPath));
    });
  }

  if (experiment.configurations.size() >= 2) {
    attempt(study, "rank", [&] {
      const RankAnalysis ranking = rankConfigurations(experiment, REPORT_ALPHA);
      // Read before the note is composed, so a failure here leaves no note without its table.
      study.rank = readTable(writeRankCsv(scratch, experiment, ranking, REPORT_ALPHA));
      // The note has to name the tests that apply to the ranking: blocks when complete is set,
      // independent samples otherwise. With 1 block it reads "the same 1 seed", with 30 "the same
      // 30 seeds".
      study.rankNote =
          ranking.complete
              ? "Complete blocks (every configuration on the same " +
                    std::to_string(ranking.blocks) + (ranking.blocks == 1 ? " seed" : " seeds") +
                    "): Friedman's test with the seeds as blocks, Nemenyi's critical difference "
                    "and z tests against the best, Holm-adjusted."
              : "Independent samples (the configurations' seed lists differ): Kruskal-Wallis "
                "and Dunn's tests against the best, Holm-adjusted.";
    });
  }

  attempt(study, "anytime", [&] {
    const AnytimeTables tables = writeAnytimeTables(scratch, experiment, optimum, {}, {}, count);
    // The order is fixed as targets, budgets, ECDF, and the tables carry no other mark of their
    // role than position and file name. A failure midway keeps those already read.
    for (const fs::path& path : {tables.targetsPath, tables.budgetsPath, tables.ecdfPath}) {
      study.anytime.push_back(readTable(path));
    }
  });

  attempt(study, "effects", [&] {
    // The same request goes to the analysis, the CSV writer and the notes, so that all three
    // describe the same optimum and count.
    EffectsRequest request;
    request.optimum = optimum;
    request.count = count;
    const EffectsAnalysis effects = analyseEffects(experiment, request);
    study.effects = readTable(writeEffectsCsv(scratch, experiment, effects, request));
    study.effectsNotes = effectsNotes(effects, request);
  });

  // An empty path stands for gnuplot not being found; the tables above do not depend on it.
  if (gnuplot.empty()) {
    study.omitted.push_back(
        {"pictures", "gnuplot not found: plot draws with gnuplot (Debian package gnuplot-nox)"});
  } else {
    attempt(study, "pictures", [&] {
      // Assigned only once every size is drawn, so a failure at one size leaves no pictures at
      // all, just the omission.
      study.pictures = drawAtEverySize(
          [&](const PlotChoices& choices) {
            return plotScript(study.experiment, toDecimal(study.optimum.fitness), study.target,
                              choices);
          },
          scratch, gnuplot, finishedNote(study.experiment));
    });
  }
  return study;
}

}  // namespace sga::lab::report
