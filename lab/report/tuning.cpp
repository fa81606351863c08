/*
 * Turns the directory that a tuning, or a study of repeated tunings, left behind into one HTML
 * page. tuningKind tells the two apart by the files present, and tuningPage takes that kind, draws
 * the pictures first and then has the sections built from the CSV and JSON files read back. One
 * list of omissions travels along: the drawing step starts it, the table reader takes it over and
 * adds what is missing, and a section near the end prints it. A missing table therefore costs its
 * own section and leaves a remark, while the rest of the page is still written.
 */
#include "lab/report/tuning.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>
#include <vector>

#include "lab/analysis/plot/plot_tuning.hpp"
#include "lab/analysis/read/tuning.hpp"
#include "lab/analysis/tables/table.hpp"
#include "lab/core/error.hpp"
#include "lab/report/analyses.hpp"
#include "lab/report/conclusions.hpp"
#include "lab/report/html.hpp"
#include "lab/report/page.hpp"

namespace sga::lab::report {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// Marks a directory as one tuning, both at the top level (tuningKind) and for each entry under
// repetitions/ (studySections).
constexpr const char* SCENARIO = "scenario.json";
constexpr const char* REPETITIONS = "repetitions";

// Parses without exceptions: malformed text gives a discarded value, which is no object, so it
// ends as {} like an array or a bare number would. Callers rely on getting an object, because
// value() throws on other JSON types.
Json readJson(const fs::path& path) {
  const Json json = Json::parse(readWholeFile(path), nullptr, false);
  return json.is_object() ? json : Json::object();
}

/// The text of a JSON value: strings as they are, anything else as JSON.
std::string jsonText(const Json& value) {
  // The text is not escaped for HTML, so callers that put it straight into markup wrap it in
  // escapeHtml. A number 0.5 gives 0.5, a null gives the word null.
  return value.is_string() ? value.get<std::string>() : value.dump();
}

/// The tables of the directory read back, and what is missing.
class Tables {
 public:
  explicit Tables(fs::path dir) : dir_(std::move(dir)) {}
  /// The table of `name`, or nothing (said among the omissions as `what`) when it is missing.
  std::optional<CsvTable> read(const std::string& name, const std::string& what) {
    // The error_code overload keeps a path that cannot be examined from throwing; it counts as
    // missing.
    std::error_code error;
    if (!fs::is_regular_file(dir_ / name, error)) {
      omitted.push_back({what, name + " is not in the directory"});
      return std::nullopt;
    }
    CsvTable table{name, readWholeFile(dir_ / name), {}};
    table.rows = parseCsv(table.text);
    // A file with just its header line passes, so a table that is returned has at least one row.
    // The count of configurations in tuningSections depends on that.
    if (table.rows.empty()) {
      omitted.push_back({what, name + " is empty"});
      return std::nullopt;
    }
    return table;
  }
  // Public so that the section builders can put the drawing omissions in before the first read and
  // hand the whole list to omissionsSection after the last one.
  std::vector<Omission> omitted;

 private:
  fs::path dir_;
};

/// The significance level of the tuning's tests: 1 - its confidence.
double tuningAlpha(const Json& scenario) {
  const Json options = scenario.value("options", Json::object());
  const Json confidence = options.value("confidence", Json(0.95));
  // Confidence 0.99 gives alpha 0.01. A confidence that is no number, or lies at or beyond 0 or 1,
  // falls back to 0.05, the same as the default confidence of 0.95; the page thus has a level
  // strictly between 0 and 1.
  return confidence.is_number() && confidence.get<double>() > 0 && confidence.get<double>() < 1
             ? 1.0 - confidence.get<double>()
             : 0.05;
}

// Writes the options as a list of facts, the parameter space as a table, and the departures from
// irace, if there are any, folded away. An empty scenario still gives valid markup: an empty list
// and a table with just its header row.
std::string scenarioHtml(const Json& scenario) {
  std::string html = "<dl class=\"facts\">\n";
  const Json options = scenario.value("options", Json::object());
  // nlohmann::json keeps the keys of an object sorted, so the options appear in alphabetical
  // order, not in that of the file.
  for (const auto& [key, value] : options.items()) {
    html += factHtml(key, escapeHtml(jsonText(value)));
  }
  // The check has to come first: operator[] on a const JSON object must not be given an absent
  // key.
  if (scenario.contains("optimum")) {
    html += factHtml("exact optimum", escapeHtml(jsonText(scenario["optimum"])));
  }
  html += "</dl>\n";
  // The first row is the header; the rows pushed below must keep its four columns in this order.
  std::vector<std::vector<std::string>> space = {{"parameter", "type", "range", "log scale"}};
  const Json parameters = scenario.value("space", Json::array());
  for (const Json& parameter : parameters) {
    // An entry that is no object is passed over, since value() on it would throw.
    if (!parameter.is_object()) {
      continue;
    }
    std::string range;
    // A parameter with a list of values shows them joined, so ["a","b"] reads "a, b"; one without
    // shows its bounds, so low 0.1 and high 0.9 read "0.1 to 0.9".
    if (parameter.contains("values") && parameter["values"].is_array()) {
      for (const Json& value : parameter["values"]) {
        range += (range.empty() ? "" : ", ") + jsonText(value);
      }
    } else {
      range = jsonText(parameter.value("low", Json())) + " to " +
              jsonText(parameter.value("high", Json()));
    }
    space.push_back({jsonText(parameter.value("name", Json())),
                     jsonText(parameter.value("type", Json())), range,
                     parameter.contains("log") ? jsonText(parameter["log"]) : ""});
  }
  html += plainTableHtml(space, "space");
  // The type is tested before the loop, so departures of another type, like an empty list, leave
  // the whole block out.
  const Json departures = scenario.value("departures", Json::array());
  if (departures.is_array() && !departures.empty()) {
    html += "<details><summary>Departures from irace</summary>\n<ul>\n";
    for (const Json& departure : departures) {
      html += "<li>" + escapeHtml(jsonText(departure)) + "</li>\n";
    }
    html += "</ul></details>\n";
  }
  return html;
}

// Lists the facts of the run that wrote the directory, then the build that writes this page, which
// may be a different one, then the command line if the manifest records it.
std::string manifestHtml(const Json& manifest) {
  std::string html = "<dl class=\"facts\">\n";
  // The fixed list sets the order on the page, which the sorted manifest would not give; keys the
  // manifest lacks are skipped.
  for (const char* key :
       {"tool", "version", "started", "finished", "sessions", "state", "repeat", "seed"}) {
    if (manifest.contains(key)) {
      html += factHtml(key, escapeHtml(jsonText(manifest[key])));
    }
  }
  html += factHtml("this page", escapeHtml(thisBuildText()));
  html += "</dl>\n";
  const Json command = manifest.value("command", Json::array());
  if (command.is_array() && !command.empty()) {
    std::vector<std::string> words;
    for (const Json& word : command) {
      // commandHtml gets the words one by one, not joined, so the borders between arguments that
      // hold blanks are not lost here.
      words.push_back(jsonText(word));
    }
    html += "<p>The command that wrote it:</p>\n" + commandHtml(words);
  }
  return html;
}

// Joins the sentences of several tables under one opening remark. The groups point at tables that
// the caller owns, which must outlive this call. The level is printed with %g because 1 - 0.95 is
// not exactly 0.05 in binary; six significant digits show it as 0.05.
std::string conclusionsHtml(
    const std::vector<std::pair<const CsvTable*, std::vector<Conclusion>>>& groups, double alpha) {
  std::string html = "<p>Each sentence is one row of the table it names, at significance level " +
                     analysis::formatNumber(alpha, "%g") +
                     "; a test that shows no difference is no evidence of equality.</p>\n";
  // Stays false when there are no groups or all of them are empty; the page then says so in place
  // of leaving the section bare.
  bool any = false;
  for (const auto& [table, sentences] : groups) {
    if (sentences.empty()) {
      continue;
    }
    any = true;
    html += conclusionGroupHtml(table->name, sentences);
  }
  return any ? html : html + "<p>No test of these tables could be stated.</p>\n";
}

/// The files of `dir` linked by name, those of `names` that are there.
std::string filesHtml(const fs::path& dir, const fs::path& page,
                      const std::vector<std::string>& names) {
  std::string html = "<ul class=\"files\">\n";
  std::error_code error;
  for (const std::string& name : names) {
    // A file that is absent, or cannot be examined, just gets no link; unlike a missing table it
    // is not added to the omissions.
    if (fs::exists(dir / name, error)) {
      html += "<li>" + fileLinkHtml(dir, page, name) + "</li>\n";
    }
  }
  return html + "</ul>\n";
}

/// The pictures of the tuning (or study) in `dir`, drawn as `plot` draws them; none, said
/// among `omitted`, without gnuplot or when they cannot be drawn.
std::vector<DrawnPicture> tuningPictures(const fs::path& dir, TuningKind kind,
                                         const fs::path& scratch, const fs::path& gnuplot,
                                         std::vector<Omission>& omitted) {
  // Tested before anything is read, so without gnuplot the directory is not parsed for pictures at
  // all.
  if (gnuplot.empty()) {
    omitted.push_back(
        {"pictures", "gnuplot not found: plot draws with gnuplot (Debian package gnuplot-nox)"});
    return {};
  }
  // Reading the results and drawing them share one try block: a LabError from either costs the
  // pictures but not the page. Exceptions of other types pass through to the caller of tuningPage.
  try {
    if (kind == TuningKind::Study) {
      const analysis::TuningStudy study = analysis::readTuningStudy(dir);
      // The lambda borrows `study`, a local of this block, so it must not be kept beyond the call;
      // the same holds for `tuning` below.
      return drawAtEverySize(
          [&](const analysis::PlotChoices& choices) {
            return analysis::tuningPlotScript(study, choices);
          },
          scratch, gnuplot, "");
    }
    const analysis::TuningDirectory tuning = analysis::readTuningDirectory(dir);
    return drawAtEverySize(
        [&](const analysis::PlotChoices& choices) {
          return analysis::tuningPlotScript(tuning, choices);
        },
        scratch, gnuplot, tuning.complete ? "" : "tuning not finished");
  } catch (const LabError& error) {
    omitted.push_back({"pictures", withoutScratch(error.what(), scratch)});
    return {};
  }
}

// Sets the order of the links, both for a single tuning and for each repetition of a study. Files
// that a tuning may lack can stand here, since filesHtml links those it finds.
const std::vector<std::string> TUNING_FILES = {SCENARIO,       "journal.csv",  "configurations.csv",
                                               "race.csv",     "elites.csv",   "test.csv",
                                               "ablation.csv", "manifest.json"};

// Reads all tables first and builds the sections afterwards, so the list of omissions is complete
// before it is printed. Each optional table decides whether its section appears. `drawing` comes
// by value because its entries are moved into the list.
std::vector<Section> tuningSections(const fs::path& dir, const fs::path& page,
                                    const std::vector<DrawnPicture>& pictures,
                                    std::vector<Omission> drawing) {
  const Json scenario = readJson(dir / SCENARIO);
  const Json manifest = readJson(dir / "manifest.json");
  const double alpha = tuningAlpha(scenario);
  Tables tables(dir);
  // Must come before the first read: the assignment replaces the list and would wipe out remarks
  // already made by read().
  tables.omitted = std::move(drawing);
  const std::optional<CsvTable> race = tables.read("race.csv", "race");
  const std::optional<CsvTable> configurations =
      tables.read("configurations.csv", "configurations");
  const std::optional<CsvTable> elites = tables.read("elites.csv", "elites");
  const std::optional<CsvTable> test = tables.read("test.csv", "held-out test");
  const std::optional<CsvTable> ablation = tables.read("ablation.csv", "ablation");
  // Compares JSON with JSON, so a state that is no string is simply unequal, where asking for a
  // std::string would throw. A manifest without a state adds no remark.
  if (manifest.value("state", Json("")) == Json("incomplete")) {
    tables.omitted.push_back({"tuning",
                              "the tuning is not finished (its manifest says "
                              "incomplete): the tables are those of the runs so far"});
  }

  std::vector<Section> sections;
  sections.push_back({"scenario", "Scenario", scenarioHtml(scenario)});
  sections.push_back({"build", "Build and command", manifestHtml(manifest)});
  // Holds pointers into the optionals above, which live until the function returns. Just the
  // tables with tests to put into words join it; race and elites do not.
  std::vector<std::pair<const CsvTable*, std::vector<Conclusion>>> groups;
  if (test) {
    groups.emplace_back(&*test, heldOutConclusions(*test, alpha));
  }
  if (ablation) {
    groups.emplace_back(&*ablation, ablationConclusions(*ablation, alpha));
  }
  sections.push_back({"conclusions", "Conclusions", conclusionsHtml(groups, alpha)});
  if (race) {
    std::string html =
        "<p>Every step of every race: the seed raced, the configurations alive, the test made "
        "(its statistic and p) and those it dropped, as <code>tune</code> wrote race.csv.</p>\n" +
        tableHtml(*race) + figuresHtml(pictures, {"race", "sampled"});
    // Nested in the race section, so without race.csv the configurations get no table on the page,
    // though their file is still linked at the end.
    if (configurations) {
      html += "<details><summary>configurations.csv: every configuration raced (" +
              std::to_string(configurations->rows.size() - 1) + ")</summary>\n" +
              tableHtml(*configurations) + "</details>\n";
    }
    sections.push_back({"race", "Race", html});
  }
  if (elites) {
    sections.push_back({"elites", "Elites",
                        "<p>The elites after each iteration, best first, with the seeds they "
                        "ran on and their mean cost.</p>\n" +
                            tableHtml(*elites) + figuresHtml(pictures, {"elites"})});
  }
  if (test) {
    sections.push_back({"test", "Held-out test",
                        "<p>The final elites and the default on seeds no race saw, each elite "
                        "against the default by Wilcoxon's signed-rank test paired by seed, A12 "
                        "the chance of a lower cost than the default's.</p>\n" +
                            tableHtml(*test) + figuresHtml(pictures, {"held-out"})});
  }
  if (ablation) {
    sections.push_back({"ablation", "Ablation",
                        "<p>The path from the default to the elite one parameter at a time, at "
                        "each step the change with the lowest mean regret kept, each step "
                        "against the one before by Wilcoxon's signed-rank test.</p>\n" +
                            tableHtml(*ablation) + figuresHtml(pictures, {"ablation"})});
  }
  // Has to follow every read and the check for an incomplete tuning, since each of them may add to
  // the list.
  sections.push_back(omissionsSection(tables.omitted));
  sections.push_back(
      {"files", "Files",
       "<p>The tuning's files, linked by name:</p>\n" + filesHtml(dir, page, TUNING_FILES)});
  return sections;
}

// Works like tuningSections, but on the summary tables over the repetitions. The repetitions' own
// tables are not shown, just linked, and the scenario and the significance level come from the
// first repetition.
std::vector<Section> studySections(const fs::path& dir, const fs::path& page,
                                   const std::vector<DrawnPicture>& pictures,
                                   std::vector<Omission> drawing) {
  const Json manifest = readJson(dir / "manifest.json");
  Tables tables(dir);
  tables.omitted = std::move(drawing);
  const std::optional<CsvTable> repetitions = tables.read("repetitions.csv", "repetitions");
  const std::optional<CsvTable> elites = tables.read("elites-summary.csv", "elites summary");
  const std::optional<CsvTable> test = tables.read("test-summary.csv", "held-out summary");
  const std::optional<CsvTable> ablation = tables.read("ablation-summary.csv", "ablation summary");
  std::vector<fs::path> each;
  std::error_code error;
  // With the error_code overload a directory that cannot be opened gives an empty loop, so `each`
  // stays empty and the page goes on without repetitions.
  for (const fs::directory_entry& entry : fs::directory_iterator(dir / REPETITIONS, error)) {
    // Other entries, such as a stray file or a directory without its scenario yet, are not taken
    // as repetitions.
    if (entry.is_directory(error) && fs::exists(entry.path() / SCENARIO, error)) {
      each.push_back(entry.path());
    }
  }
  // Directory iteration has no set order, and plain text order would put 10 before 2. Comparing
  // the lengths first sorts 1, 2, 10 as numbers. The order also decides which repetition counts as
  // the first one below.
  std::sort(each.begin(), each.end(), [](const fs::path& a, const fs::path& b) {
    const std::string x = a.filename().string();
    const std::string y = b.filename().string();
    return x.size() != y.size() ? x.size() < y.size() : x < y;
  });
  // Without repetitions the scenario is an empty object, and tuningAlpha then gives its default of
  // 0.05.
  const Json scenario = each.empty() ? Json::object() : readJson(each.front() / SCENARIO);
  const double alpha = tuningAlpha(scenario);

  std::vector<Section> sections;
  sections.push_back({"scenario", "Scenario",
                      "<p>Every repetition tunes the same scenario with its own tuner seed; "
                      "that of the first:</p>\n" +
                          scenarioHtml(scenario)});
  sections.push_back({"build", "Build and command", manifestHtml(manifest)});
  // As in tuningSections, the pointers refer to the optionals above. The ablation summary gets a
  // table further down but adds no sentences here.
  std::vector<std::pair<const CsvTable*, std::vector<Conclusion>>> groups;
  if (repetitions) {
    groups.emplace_back(&*repetitions, repetitionConclusions(*repetitions, alpha));
  }
  if (test) {
    groups.emplace_back(&*test, testSummaryConclusions(*test));
  }
  sections.push_back({"conclusions", "Conclusions", conclusionsHtml(groups, alpha)});
  if (repetitions) {
    sections.push_back({"repetitions", "Repetitions",
                        "<p>One row per repetition: its final elite, the races' runs, and the "
                        "held-out test of the elite against the default.</p>\n" +
                            tableHtml(*repetitions)});
  }
  if (elites) {
    sections.push_back({"elites", "Elites",
                        "<p>The final elites' parameter values over the repetitions.</p>\n" +
                            tableHtml(*elites) + figuresHtml(pictures, {"elites"})});
  }
  if (test) {
    sections.push_back({"test", "Held-out test",
                        "<p>The elites' and the default's held-out mean costs over the "
                        "repetitions, and their difference paired by repetition.</p>\n" +
                            tableHtml(*test) + figuresHtml(pictures, {"held-out"})});
  }
  if (ablation) {
    sections.push_back({"ablation", "Ablation",
                        "<p>The repetitions' ablation paths from the default to the elite, per "
                        "parameter: the paths that change it, at which step, its mean step and "
                        "its mean gain in mean regret there.</p>\n" +
                            tableHtml(*ablation)});
  }
  // Gathers a heading and the links of every repetition first; the text stays empty when there is
  // none, and the section is then left out.
  std::string html;
  for (const fs::path& repetition : each) {
    const std::string name = repetition.filename().string();
    html += "<h3>Repetition " + escapeHtml(name) + "</h3>\n" +
            filesHtml(repetition, page, TUNING_FILES);
  }
  if (!html.empty()) {
    sections.push_back({"each", "Each repetition",
                        "<p>Each repetition is a tuning directory of its own (a page of its own "
                        "with <code>sga-lab report DIR/repetitions/K</code>).</p>\n" +
                            html});
  }
  sections.push_back(omissionsSection(tables.omitted));
  sections.push_back({"files", "Files",
                      filesHtml(dir, page,
                                {"repetitions.csv", "elites-summary.csv", "test-summary.csv",
                                 "ablation-summary.csv", "manifest.json"})});
  return sections;
}

}  // namespace

// The scenario is tested first, so a directory that holds both scenario.json and repetitions/
// counts as one tuning. For a study the key "repeat" just has to be present, whatever its value. A
// malformed manifest reads as an empty object and so gives None.
TuningKind tuningKind(const fs::path& dir) {
  std::error_code error;
  if (fs::is_regular_file(dir / SCENARIO, error)) {
    return TuningKind::Tuning;
  }
  if (fs::is_directory(dir / REPETITIONS, error) &&
      readJson(dir / "manifest.json").contains("repeat")) {
    return TuningKind::Study;
  }
  return TuningKind::None;
}

// Expects a kind that tuningKind found: whatever is not Study is written as a single tuning, None
// included.
std::string tuningPage(const fs::path& dir, const fs::path& page, TuningKind kind,
                       const fs::path& scratch, const fs::path& gnuplot) {
  std::error_code error;
  // Resolving the path first gives "." a real name: from /data/t1 the title says t1. If it cannot
  // be resolved, the result is an empty path and the title has no name.
  const std::string name = fs::weakly_canonical(fs::absolute(dir), error).filename().string();
  std::vector<Omission> drawing;
  // Drawn before the sections are built, because they embed the pictures and begin their omissions
  // with what `drawing` collected here.
  const std::vector<DrawnPicture> pictures = tuningPictures(dir, kind, scratch, gnuplot, drawing);
  if (kind == TuningKind::Study) {
    return pageHtml("Tuning study " + name,
                    "Repeated tunings of the genetic algorithm of sga by iterated racing, each "
                    "with its own tuner seed; the tables are the directory's own files.",
                    studySections(dir, page, pictures, std::move(drawing)),
                    pictureSizeNames(pictures));
  }
  return pageHtml("Tuning " + name,
                  "A tuning of the genetic algorithm of sga by iterated racing; the tables are "
                  "the directory's own files.",
                  tuningSections(dir, page, pictures, std::move(drawing)),
                  pictureSizeNames(pictures));
}

}  // namespace sga::lab::report
