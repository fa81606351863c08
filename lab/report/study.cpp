/*
 * Composes the page of a study from its results directory. studyPage reads the manifest, if there
 * is one, has analyseStudy compute the tables and pictures, and passes both to studySections,
 * which orders the sections for pageHtml. The section functions read that one StudyAnalyses and
 * compute no statistics themselves; an absent optional or an empty list in it leaves its section
 * out. Where no manifest could be read, the grid is rebuilt from the configurations and seeds of
 * the results.
 */
#include "lab/report/study.hpp"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>
#include <vector>

#include "lab/analysis/read/decimal.hpp"
#include "lab/analysis/read/reading.hpp"
#include "lab/analysis/stats/anytime_measures.hpp"
#include "lab/analysis/tables/table.hpp"
#include "lab/core/error.hpp"
#include "lab/core/manifest.hpp"
#include "lab/core/store/store.hpp"
#include "lab/report/analyses.hpp"
#include "lab/report/conclusions.hpp"
#include "lab/report/page.hpp"

namespace sga::lab::report {

using namespace analysis;
namespace fs = std::filesystem;

namespace {

/// A list of integers as run takes it, consecutive runs as A:B.
std::string listText(const std::vector<std::int32_t>& values) {
  // Each turn finds the longest run of consecutive values from k on and writes it: {1, 2, 3, 5, 6}
  // gives "1:3,5,6". Only neighbours in the list are compared, so the values must be sorted for
  // the ranges to be found. An empty list gives an empty text.
  std::string text;
  for (std::size_t k = 0; k < values.size();) {
    std::size_t end = k;
    // The successor is formed in 64 bits, since adding 1 to the largest 32-bit value would
    // overflow.
    while (end + 1 < values.size() &&
           std::int64_t{values[end + 1]} == values[end] + std::int64_t{1}) {
      ++end;
    }
    text += text.empty() ? "" : ",";
    text += std::to_string(values[k]);
    // A range needs at least three values; of a pair the first is written alone here and the
    // second on the next turn, so 5,6 does not become 5:6.
    if (end > k + 1) {
      text += ':';
      text += std::to_string(values[end]);
      k = end + 1;
    } else {
      k = k + 1;
    }
  }
  return text;
}

// Values 0 and 1 stand for named operators, the others are written as numbers: {0, 1, 4} gives
// "uniform,two-point,4". Ranges as in listText would hide the names.
std::string crossoverText(const std::vector<std::int32_t>& values) {
  std::string text;
  for (const std::int32_t value : values) {
    text += text.empty() ? "" : ",";
    text += value == 0   ? std::string("uniform")
            : value == 1 ? std::string("two-point")
                         : std::to_string(value);
  }
  return text;
}

/// The grid's lists, one row per parameter and one for the seeds.
std::vector<std::vector<std::string>> gridRows(const Grid& grid) {
  std::vector<std::vector<std::string>> rows = {{"parameter", "values"}};
  // CONFIG_PARAMETERS and GRID_LISTS are read with the same index, one for the name and one for
  // the member of Grid that holds its list, so the two must keep the same order.
  for (std::size_t k = 0; k < CONFIG_PARAMETER_COUNT; ++k) {
    const std::string name(CONFIG_PARAMETERS[k].name);
    const std::vector<std::int32_t>& values = grid.*GRID_LISTS[k];
    rows.push_back({name, name == "Crossover" ? crossoverText(values) : listText(values)});
  }
  // The count in brackets spares the reader the sum: seeds 1 to 30 are shown as "1:30 (30)".
  rows.push_back({"seeds", listText(grid.seeds) + " (" + std::to_string(grid.seeds.size()) + ")"});
  return rows;
}

/// The grid of results without a manifest, as their configurations and seeds show it.
Grid gridOf(const Experiment& experiment) {
  // Collects, for each parameter, the value of every configuration, then reduces them to the
  // distinct ones. The result says what was found, not what was planned, which is why
  // designSection claims "every combination" for a manifest's grid alone.
  Grid grid;
  for (std::size_t k = 0; k < CONFIG_PARAMETER_COUNT; ++k) {
    std::vector<std::int32_t>& values = grid.*GRID_LISTS[k];
    // Drops whatever a new Grid starts with, so that the list holds values of the results and
    // nothing else.
    values.clear();
    for (const ConfigurationResults& configuration : experiment.configurations) {
      values.push_back(static_cast<std::int32_t>(configuration.parameters.values[k]));
    }
    // unique removes equal neighbours only, hence the sort before it, which also lets listText
    // find its ranges: 100, 50, 100 becomes 50, 100, 100 and then 50, 100.
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
  }
  // Configurations share their seeds, so the list first holds one entry per run: 4 configurations
  // of 30 seeds give 120 entries, and 30 after the duplicates are gone.
  for (const ConfigurationResults& configuration : experiment.configurations) {
    for (const Run& run : configuration.runs) {
      grid.seeds.push_back(static_cast<std::int32_t>(run.seed));
    }
  }
  std::sort(grid.seeds.begin(), grid.seeds.end());
  grid.seeds.erase(std::unique(grid.seeds.begin(), grid.seeds.end()), grid.seeds.end());
  return grid;
}

/// What the manifest says beyond readManifest's record: the build and the recording as
/// written, read leniently (a field missing is left out).
struct ManifestExtras {
  // Label and value, in the order manifestExtras asks for them, which is the order on the page.
  std::vector<std::pair<std::string, std::string>> build;
  std::string record;
};

// Parses the file a second time, apart from readManifest, for fields that are shown and not
// computed with. Nothing here refuses a manifest: what is missing or of another type is passed
// over.
ManifestExtras manifestExtras(const fs::path& dir) {
  ManifestExtras extras;
  // With false as its last argument parse does not throw on bad JSON but returns a discarded
  // value. That is no object, so an unreadable or missing file ends in empty extras.
  const nlohmann::json json =
      nlohmann::json::parse(readWholeFile(dir / MANIFEST_FILE), nullptr, false);
  if (!json.is_object()) {
    return extras;
  }
  // Pairs of the manifest's key and the label on the page. A field that is absent or not a string
  // adds no row.
  for (const auto& [key, label] : {std::pair{"tool", "tool"},
                                   {"version", "version"},
                                   {"compiler", "compiler"},
                                   {"build_type", "build type"},
                                   {"flags", "flags"},
                                   {"sources", "sources"}}) {
    if (json.contains(key) && json[key].is_string()) {
      extras.build.emplace_back(label, json[key].get<std::string>());
    }
  }
  if (json.contains("record") && json["record"].is_object()) {
    // The mode first, then what else the recording says, as the manifest names it.
    const nlohmann::json& record = json["record"];
    // "mode" is put in front by hand and skipped in the loop, so that it leads and is not listed
    // twice.
    std::vector<std::string> keys = {"mode"};
    for (const auto& [key, value] : record.items()) {
      if (key != "mode") {
        keys.push_back(key);
      }
    }
    for (const std::string& key : keys) {
      // Needed for "mode", which was put in the list without a look at whether the record has it.
      if (record.contains(key)) {
        const nlohmann::json& value = record[key];
        extras.record += extras.record.empty() ? "" : ", ";
        // A string is written without its JSON quotes, other values as JSON text: {"a": 10,
        // "mode": "m"} gives "mode m, a 10".
        extras.record += key + " " + (value.is_string() ? value.get<std::string>() : value.dump());
      }
    }
  }
  return extras;
}

// Lists the facts of the design and then the grid's table. The grid comes from the manifest or,
// without one, from gridOf; the wording follows that choice, down to the closing paragraph that
// tells where the lists are from.
std::string designSection(const StudyAnalyses& study, const std::optional<Manifest>& manifest,
                          const ManifestExtras& extras, const std::string& name) {
  const Experiment& experiment = study.experiment;
  const Grid grid = manifest ? manifest->grid : gridOf(experiment);
  // Adds up the runs actually read, which may be fewer than planned; finishedNote supplies the
  // comparison when a planned number is known.
  std::size_t runs = 0;
  for (const ConfigurationResults& configuration : experiment.configurations) {
    runs += configuration.runs.size();
  }
  std::string html = "<dl class=\"facts\">\n";
  html += factHtml("directory", escapeHtml(name));
  html +=
      factHtml("configurations", std::to_string(experiment.configurations.size()) +
                                     (manifest ? " (every combination of the lists below)" : ""));
  html +=
      factHtml("runs", std::to_string(runs) + " read" +
                           (experiment.plannedRuns > 0 ? ": " + escapeHtml(finishedNote(experiment))
                                                       : std::string(", every run finished")));
  html +=
      factHtml("seeds", escapeHtml(listText(grid.seeds)) + ", each configuration once with each");
  html += factHtml("budget", "Evals " + escapeHtml(listText(grid.Evals)) +
                                 " evaluations of offspring per run, the run ending with the "
                                 "generation that reaches it");
  std::string recording = recordingNote(experiment.format);
  // The row's term already says "recording", so these 11 leading characters of the note are cut. A
  // note that starts otherwise is left whole.
  if (recording.rfind("recording: ", 0) == 0) {
    recording.erase(0, 11);
  }
  html += factHtml("recording", escapeHtml(extras.record.empty() ? "" : extras.record + "; ") +
                                    escapeHtml(recording));
  html += factHtml("counting",
                   escapeHtml(countingText(EvaluationCount::All)) + " (the analyses' default)");
  std::string chromosome;
  // Writes the genes from the last to the first, so gene 0 stands rightmost: genes 1, 0, 0 read
  // "001". The test comes before the decrement, which lets the unsigned index reach 0 and ends at
  // once when there are no genes.
  for (std::size_t gene = study.optimum.genes.size(); gene-- > 0;) {
    chromosome += study.optimum.genes[gene] ? '1' : '0';
  }
  html +=
      factHtml("exact optimum",
               "f* = " + escapeHtml(formatDecimal(toDecimal(study.optimum.fitness))) +
                   " at x = " + escapeHtml(formatDecimal(toDecimal(study.optimum.x))) +
                   ", chromosome " + chromosome + " (value " + std::to_string(study.optimum.value) +
                   "), found by evaluating all 2^24 chromosomes");
  html += factHtml("target", "final fbest &ge; " + escapeHtml(formatDecimal(study.target.value)) +
                                 " (" + escapeHtml(study.target.rule) + ")");
  html += "</dl>\n";
  html += plainTableHtml(gridRows(grid), "grid");
  if (!manifest) {
    html +=
        "<p>No manifest.json could be read: the lists are those of the configurations and "
        "seeds the results hold.</p>\n";
  }
  return html;
}

// Tells two builds apart: the one recorded in the manifest (extras.build) and the one running now
// (thisBuildText). They differ when a directory is reported on by another build than wrote it.
// Without a manifest neither is shown, only a sentence saying so.
std::string buildSection(const std::optional<Manifest>& manifest, const ManifestExtras& extras) {
  std::string html;
  if (!manifest) {
    return "<p>No manifest.json: the build and the commands are not known.</p>\n";
  }
  html += "<h3>The build that wrote the directory</h3>\n<dl class=\"facts\">\n";
  for (const auto& [label, value] : extras.build) {
    html += factHtml(label, escapeHtml(value));
  }
  html += "</dl>\n<h3>This page</h3>\n<dl class=\"facts\">\n";
  html += factHtml("made by", escapeHtml(thisBuildText()));
  html += "</dl>\n<h3>Commands</h3>\n<dl class=\"facts\">\n";
  html += factHtml("started", escapeHtml(manifest->started));
  html +=
      factHtml("finished", manifest->finished.empty() ? "not yet" : escapeHtml(manifest->finished));
  html += factHtml("sessions", std::to_string(manifest->sessions));
  html += factHtml("shard", std::to_string(manifest->shard.index) + " of " +
                                std::to_string(manifest->shard.count));
  html += "</dl>\n<p>The command that wrote it last:</p>\n" + commandHtml(manifest->command);
  // The shards' run command is shown only for a merged directory, where the last command above is
  // not the one that made the runs.
  if (!manifest->mergedFrom.empty()) {
    html += "<p>Merged from:</p>\n<ul>\n";
    for (const std::string& from : manifest->mergedFrom) {
      html += "<li><code>" + escapeHtml(from) + "</code></li>\n";
    }
    html += "</ul>\n";
    if (!manifest->runCommand.empty()) {
      html += "<p>The run command of their shards:</p>\n" + commandHtml(manifest->runCommand);
    }
  }
  if (!manifest->history.empty()) {
    html +=
        "<h3>History</h3>\n<p>The grids the directory held before it grew, earliest "
        "first; their runs are kept.</p>\n<ol class=\"history\">\n";
    // Keeps the manifest's order. Each earlier grid goes through gridRows like the present one, so
    // the lists can be compared row by row.
    for (const EarlierGrid& earlier : manifest->history) {
      html += "<li><p>Until " + escapeHtml(earlier.until) + ", " + std::to_string(earlier.runs) +
              " runs complete, of the grid:</p>\n" + plainTableHtml(gridRows(earlier.grid), "") +
              commandHtml(earlier.command) + "</li>\n";
    }
    html += "</ol>\n";
  }
  return html;
}

// Gathers the sentences of each test's table in the order of the page's sections: comparisons,
// ranking, effects. All of them get the same REPORT_ALPHA that the opening paragraph names, so
// words and verdicts agree.
std::string conclusionsSection(const StudyAnalyses& study) {
  const std::vector<std::string> differing = differingParameters(study.experiment);
  // The pointers lead into study, which the caller keeps alive and unchanged throughout; the
  // tables, with their full text, are not copied.
  std::vector<std::pair<const CsvTable*, std::vector<Conclusion>>> groups;
  for (const CsvTable& table : study.comparisons) {
    groups.emplace_back(&table, comparisonConclusions(table, REPORT_ALPHA));
  }
  if (study.rank) {
    groups.emplace_back(&*study.rank, rankConclusions(*study.rank, differing, REPORT_ALPHA));
  }
  if (study.effects) {
    groups.emplace_back(&*study.effects, effectsConclusions(*study.effects, REPORT_ALPHA));
  }
  std::string html =
      "<p>Each sentence is one row of the table it names, at significance level " +
      formatNumber(REPORT_ALPHA, "%g") +
      "; a test that shows no difference is no evidence of equality. The numbers are the "
      "files' own, shortened to three digits.</p>\n";
  // Reached when there is no comparison, rank or effects table at all. The link leads to the
  // section of omissionsSection, which studySections adds in any case.
  if (groups.empty()) {
    return html +
           "<p>No test could be made of these results (see <a href=\"#omitted\">Not "
           "computed</a>).</p>\n";
  }
  for (const auto& [table, sentences] : groups) {
    html += conclusionGroupHtml(table->name, sentences);
  }
  return html;
}

/// The list of files: the directory's own CSV files linked by name, the analyses' tables
/// linked where the directory holds the same file and embedded otherwise.
std::string filesSection(const StudyAnalyses& study, const fs::path& dir, const fs::path& page) {
  // Receives failures of the file tests without being read: a file that cannot be looked at counts
  // as absent, and the page is made all the same.
  std::error_code error;
  const auto link = [&](const std::string& name) { return fileLinkHtml(dir, page, name); };
  std::string html =
      "<p>The results in the directory, linked by name (they open beside this "
      "page when it stays where it was written):</p>\n<ul class=\"files\">\n";
  // Only those that exist are listed, and by link alone, since their contents are not embedded.
  // Both the plain and the compressed runs file are looked for.
  for (const char* name : {FINAL_FILE, RUNS_FILE, "runs.csv.gz", MANIFEST_FILE}) {
    if (fs::is_regular_file(dir / name, error)) {
      html += "<li>" + link(name) + "</li>\n";
    }
  }
  html +=
      "</ul>\n<p>The analyses' tables: linked where the directory holds the same file, "
      "embedded in this page otherwise.</p>\n<ul class=\"files\">\n";
  // Pointers to the tables that were made, in the order of their sections, so that one loop below
  // can treat optional tables and lists alike.
  std::vector<const CsvTable*> tables;
  if (study.summary) {
    tables.push_back(&*study.summary);
  }
  for (const CsvTable& table : study.comparisons) {
    tables.push_back(&table);
  }
  if (study.rank) {
    tables.push_back(&*study.rank);
  }
  for (const CsvTable& table : study.anytime) {
    tables.push_back(&table);
  }
  if (study.effects) {
    tables.push_back(&*study.effects);
  }
  for (const CsvTable* table : tables) {
    const fs::path there = dir / table->name;
    const bool present = fs::is_regular_file(there, error);
    // The link is given only if the file equals this page's table byte for byte. A file of the
    // same name made with other options would otherwise pass for the source of the numbers shown.
    if (present && readWholeFile(there) == table->text) {
      html += "<li>" + link(table->name) + " (in the directory, the same as this page's)</li>\n";
      continue;
    }
    // The table travels inside the link as a data: URL, with the download attribute supplying its
    // file name. hrefOf percent-encodes what a URL cannot carry as it is, a space becoming %20, so
    // the saved file has the table's own bytes.
    html += "<li><a class=\"file\" download=\"" + escapeHtml(table->name) +
            "\" href=\"data:text/csv;charset=utf-8," + hrefOf(table->text) + "\">" +
            escapeHtml(table->name) + "</a> (embedded" +
            (present ? std::string("; the directory's file of that name differs, made with other "
                                   "options or of other runs")
                     : std::string()) +
            ")</li>\n";
  }
  return html + "</ul>\n";
}

/// The sections of the study in `dir`, whose manifest (if any) is that of `described`: `dir`
/// itself, or the first shard of a study not merged yet.
std::vector<Section> studySections(const StudyAnalyses& study, const fs::path& dir,
                                   const fs::path& described, const fs::path& page,
                                   const std::optional<Manifest>& manifest,
                                   const std::string& name) {
  // Read from described, not dir: for shards not merged yet the manifest lies in the first shard.
  // Without a usable manifest the extras stay empty.
  const ManifestExtras extras = manifest ? manifestExtras(described) : ManifestExtras{};
  std::vector<Section> sections;
  sections.push_back({"design", "Design", designSection(study, manifest, extras, name)});
  std::string build = buildSection(manifest, extras);
  // The two differ only for shards not merged yet. The reader is then told which shard the build
  // facts belong to, by its path relative to dir.
  if (described != dir) {
    build = "<p>The study is in shards not merged yet; the manifest of the first, " +
            escapeHtml(described.lexically_relative(dir).generic_string()) + ":</p>\n" + build;
  }
  sections.push_back({"build", "Build and commands", build});
  sections.push_back({"conclusions", "Conclusions", conclusionsSection(study)});
  // From here a section appears if its analysis was made; what could not be made is told under
  // "Not computed". The order of the calls is the order of the page and of its table of contents.
  if (study.summary) {
    sections.push_back(
        {"summary", "Summary",
         "<p>Final fbest per configuration, regret (the optimum as printed minus final fbest), "
         "successes (final fbest &ge; the target), ERT (the evaluations all runs spent, each up "
         "to its first hit, over the successes) and the area under the runtime ECDF, as "
         "<code>sga-lab summary</code> writes them.</p>\n" +
             tableHtml(*study.summary)});
  }
  // One section holds the tables of all factors, each under its file name by tableHtml, after a
  // single explanation of the columns.
  if (!study.comparisons.empty()) {
    std::string html =
        "<p>For each parameter that varies, its levels against each other within every "
        "combination of the others (the strata), as <code>sga-lab compare --factor</code> "
        "writes them: final fbest by the two-sided Mann-Whitney U test, A12 above 0.5 when the "
        "configuration beats the one it is compared with, p Holm-adjusted within each stratum "
        "(p_holm) and over the whole table (p_holm_all, the verdict's family); successes by "
        "Fisher's exact test.</p>\n";
    for (const CsvTable& table : study.comparisons) {
      html += tableHtml(table);
    }
    sections.push_back({"compare", "Comparisons by factor", html});
  }
  if (study.rank) {
    std::string html =
        "<p>Final fbest of every configuration ranked together, 1 best, as "
        "<code>sga-lab rank</code> writes it. " +
        escapeHtml(study.rankNote) + "</p>\n" + tableHtml(*study.rank);
    // The critical-difference picture stands beside its ranking and is skipped under "Pictures"
    // for that reason. If it was not drawn, figuresHtml adds nothing and the table stands alone.
    sections.push_back(
        {"rank", "Ranking", html + figuresHtml(study.pictures, {"critical-difference"})});
  }
  if (!study.anytime.empty()) {
    std::string html =
        "<p>The fixed-target (targets.csv), fixed-budget (budgets.csv) and runtime-ECDF "
        "(ecdf.csv) views over the ladder of targets f* - 10^k (k = 1 .. -9) and f* and ten "
        "budgets per decade, as <code>sga-lab anytime</code> writes them; " +
        escapeHtml(countingText(EvaluationCount::All)) + ".</p>\n";
    // The tables are folded because they can be long; comparing addresses finds the first one,
    // which starts open. The count leaves out the header, so 21 records show as "20 rows", and a
    // table without any record is tested first, as 0 - 1 would wrap to a huge unsigned number.
    for (const CsvTable& table : study.anytime) {
      html += "<details" + std::string(&table == &study.anytime.front() ? " open" : "") +
              "><summary>" + escapeHtml(table.name) + " (" +
              std::to_string(table.rows.empty() ? 0 : table.rows.size() - 1) +
              " rows)</summary>\n" + csvTableHtml(table, tableId(table.name)) + "</details>\n";
    }
    sections.push_back({"anytime", "Anytime", html});
  }
  // The notes come before the table, and notesHtml adds nothing when there are none. The effects
  // picture is placed here and left out of "Pictures".
  if (study.effects) {
    sections.push_back({"effects", "Effects",
                        "<p>The exact analysis of variance of the full-factorial design, as "
                        "<code>sga-lab effects</code> writes it:</p>\n" +
                            notesHtml(study.effectsNotes) + tableHtml(*study.effects) +
                            figuresHtml(study.pictures, {"effects"})});
  }
  if (!study.pictures.empty()) {
    std::string html =
        "<p>The pictures of <code>sga-lab plot</code>, drawn by gnuplot at each "
        "size; the size is switched at the top of the page.</p>\n"
        "<div class=\"pictures\">\n";
    for (const DrawnPicture& picture : study.pictures) {
      // These two already stand in their own sections; drawing them again would repeat their ids
      // on the page. A picture moved to another section has to be added to this test.
      if (picture.name != "critical-difference" && picture.name != "effects") {
        html += figureHtml(picture);
      }
    }
    sections.push_back({"pictures", "Pictures", html + "</div>\n"});
  }
  // Added without a condition, even when nothing was omitted, so that links to #omitted have a
  // target.
  sections.push_back(omissionsSection(study.omitted));
  sections.push_back({"files", "Files", filesSection(study, dir, page)});
  return sections;
}

}  // namespace

// Finds the manifest first, runs the analyses next and frames the result last. The order matters
// for failures: a manifest that is needed but cannot be read stops the command before any analysis
// starts.
std::string studyPage(const fs::path& dir, const fs::path& page, const fs::path& scratch,
                      const fs::path& gnuplot, unsigned jobs) {
  std::optional<Manifest> manifest;
  // Shards not merged yet: the first one's manifest tells the grid and the build.
  const std::vector<fs::path> shards =
      fs::exists(dir / MANIFEST_FILE) || fs::exists(dir / FINAL_FILE) ? std::vector<fs::path>{}
                                                                      : shardDirectories(dir);
  // The shards are asked for only if dir has neither a manifest nor final.csv of its own. A
  // finished or merged directory thus describes itself, and so does one without shards.
  const fs::path described = shards.empty() ? dir : shards.front();
  if (fs::exists(described / MANIFEST_FILE)) {
    try {
      manifest = readManifest(described);
    } catch (const LabError&) {
      // With final.csv present the manifest is a convenience: manifest stays empty and the grid is
      // taken from the results. Without it the error is passed on unchanged.
      if (!fs::exists(dir / FINAL_FILE)) {
        throw;
      }
    }
  }
  const StudyAnalyses study = analyseStudy(dir, scratch, gnuplot, jobs);
  std::error_code error;
  // Resolved to a full path first, so that "." gives the directory's real name: run in /data/s1,
  // the page is titled "Study s1".
  const std::string name = fs::weakly_canonical(fs::absolute(dir), error).filename().string();
  const std::string lead =
      std::to_string(study.experiment.configurations.size()) +
      " configurations of the genetic algorithm of sga, every table and picture made from the "
      "results on the spot; the numbers are those of the subcommands' files.";
  const std::vector<std::string> sizes = pictureSizeNames(study.pictures);
  // The lead is escaped here because pageHtml takes it as HTML. The sizes are empty when no
  // picture was drawn, and the page then has no size control.
  return pageHtml("Study " + name, escapeHtml(lead),
                  studySections(study, dir, described, page, manifest, name), sizes);
}

}  // namespace sga::lab::report
