// The pictures of `sga-lab plot` at study sizes, checked on the SVG's coordinates.
// GCC 12 with ASan at -O2 warns falsely that std::regex's std::function members may be used
// uninitialised; this file alone uses std::regex.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "lab/analysis/plot.hpp"
#include "support/cases.hpp"
#include "support/lab_run.hpp"
#include "support/process.hpp"

using namespace sga::lab::analysis;

namespace fs = std::filesystem;

namespace {

using Outcome = LabOutcome;

/// gnuplot must be there; only outside CI may its absence skip a test.
bool gnuplotMissing() {
  if (!findProgram("gnuplot").empty()) {
    return false;
  }
  // Only the exact value "true" counts as CI; with the variable unset or different, the caller
  // just skips.
  const char* ci = std::getenv("CI");
  if (ci != nullptr && std::string(ci) == "true") {
    // The failure is recorded before the caller skips, so in CI the test is reported as failed and
    // its body still does not run.
    ADD_FAILURE() << "gnuplot is not installed (Debian package gnuplot-nox)";
  }
  return true;
}

// The same number as the literal in writeStudy, kept as text to be searched for in the script.
const std::string OPTIMUM = "10.9950852579";
const std::string HEADER =
    "config,PopSize,Evals,Crossover,Pcross,Pmut,Tournament,Seed,evaluations,fbest,favg,x\n";

/// A made-up study in `dir`: `configs` configurations over Pmut (most levels), Crossover and
/// Tournament, `runs` seeds each, report points from 100 to 100000 evaluations. Regrets fall
/// with the evaluations, faster for larger Pmut; every seventh run ends at the optimum.
void writeStudy(const fs::path& dir, int configs, int runs) {
  // One Tournament level for each 20 configurations begun: 8 give 1, 40 give 2, 120 give 6.
  const int tournaments = std::max(1, (configs + 19) / 20);
  const int crossovers = configs >= 2 ? 2 : 1;
  // Rounds up so that the grid holds every configuration: 8 give (8 + 2 - 1) / 2 = 4 levels of
  // Pmut, 40 give (40 + 4 - 1) / 4 = 10.
  const int pmuts = (configs + crossovers * tournaments - 1) / (crossovers * tournaments);
  const int counts[] = {100, 1000, 10000, 100000};
  std::string final = HEADER;
  std::string progress = HEADER;
  char row[200];
  for (int c = 0; c < configs; ++c) {
    // The index is read as digits with Pmut turning fastest, then Crossover, then Tournament, so
    // no two configurations get the same combination. With 8 configurations, number 5 has Pmut 2,
    // Crossover 1 and Tournament 2.
    const int pmut = 1 + c % pmuts;
    const int crossover = (c / pmuts) % crossovers;
    const int tournament = 2 + c / (pmuts * crossovers);
    for (int seed = 1; seed <= runs; ++seed) {
      for (std::size_t k = 0; k < std::size(counts); ++k) {
        // Each report point k divides the regret by 10^(0.5 + 0.3 * Pmut), and the seed spreads it
        // by a factor from 1 to 3. Seed 1 at k = 0 gives 0.3 * 1.74 = 0.522. At Pmut 10 the last
        // regret lies below 3e-11, so ten decimals print the optimum itself.
        double regret = 0.3 * std::pow(10.0, -static_cast<double>(k) * (0.5 + 0.3 * pmut)) *
                        (1.0 + (seed * 37 % 101) / 50.0);
        // Only the last report point is set to zero, so these runs still show a falling curve
        // before it. Studies with fewer than 7 runs get none by this rule.
        if (k + 1 == std::size(counts) && seed % 7 == 0) {
          regret = 0.0;
        }
        std::snprintf(row, sizeof row, "%d,100,100000,%d,75,%d,%d,%d,%d,%.10f,9.0,24.5\n", c,
                      crossover, pmut, tournament, seed, counts[k], 10.9950852579 - regret);
        progress += row;
        // The last report point goes into both files, so each run's final row repeats its last
        // progress row and the two files agree.
        if (k + 1 == std::size(counts)) {
          final += row;
        }
      }
    }
  }
  writeFile(dir / "final.csv", final);
  writeFile(dir / "runs.csv", progress);
}

/// A text of an SVG picture: where gnuplot anchored it and how.
struct SvgText {
  double x = 0.0;
  double y = 0.0;
  // Set when the transform carries a rotate part; extentOf then swaps the roles of width and
  // height.
  bool rotated = false;
  double size = 0.0;  ///< font size
  // The SVG text-anchor: extentOf knows "start" and "middle" and takes anything else as the end of
  // the text.
  std::string anchor;
  std::string text;
};

struct Svg {
  double width = 0.0;
  double height = 0.0;
  std::vector<SvgText> texts;
  /// Per plot group ("gnuplot_plot_3b"): x of every path point and every point mark.
  std::map<std::string, std::vector<double>> pathX;
  std::map<std::string, std::vector<double>> markX;
};

// Picks sizes, texts and plot groups out of the SVG by regular expressions fitted to the way
// gnuplot writes it, not by reading XML. A picture without the expected size attributes keeps
// width and height 0, which the callers' size checks then refuse. A group without points or marks
// gets no entry in pathX or markX.
Svg parseSvg(const std::string& svg) {
  Svg parsed;
  std::smatch match;
  if (std::regex_search(svg, match, std::regex(R"re(width="([\d.]+)" height="([\d.]+)")re"))) {
    parsed.width = std::stod(match[1]);
    parsed.height = std::stod(match[2]);
  }
  // The captures are x, y, the optional rotation, font size, anchor and the text's content. The
  // content is matched lazily, so that it stops at the first closing tag instead of running on
  // into later texts.
  const std::regex text(
      R"re(<g transform="translate\(([\d.]+),([\d.]+)\)( rotate\(-?\d+\))?"[^>]*font-size="([\d.]+)"[^>]*text-anchor="(\w+)">\s*<text>(.*?)</text>)re");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), text); it != std::sregex_iterator();
       ++it) {
    SvgText t;
    t.x = std::stod((*it)[1]);
    t.y = std::stod((*it)[2]);
    // The rotation is optional in the pattern, so whether its capture took part tells upright text
    // from rotated text.
    t.rotated = (*it)[3].matched;
    t.size = std::stod((*it)[4]);
    t.anchor = (*it)[5];
    // Drops tags nested in the text, so that its length counts what is printed and not the markup.
    t.text = std::regex_replace(std::string((*it)[6]), std::regex("<[^>]*>"), "");
    parsed.texts.push_back(t);
  }
  // Plot groups, each up to the next.
  const std::regex group(R"re(<g id="(gnuplot_plot_\w+)")re");
  // Name and offset of each group, in file order; the offset of the next entry bounds the current
  // one.
  std::vector<std::pair<std::string, std::size_t>> starts;
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), group); it != std::sregex_iterator();
       ++it) {
    starts.emplace_back((*it)[1], static_cast<std::size_t>(it->position()));
  }
  // Captures x of each move or line command and requires a y after it without keeping it.
  const std::regex point(R"re([ML]([\d.]+),[\d.]+)re");
  const std::regex mark(R"re(<use xlink:href='#gpPt\d+' transform='translate\(([\d.]+),)re");
  for (std::size_t g = 0; g < starts.size(); ++g) {
    // A group ends where the next begins, or (the last) at its closing tag before the
    // picture's own groups.
    const std::size_t end = std::min(g + 1 < starts.size() ? starts[g + 1].second : svg.size(),
                                     svg.find("\n\t</g>\n<g", starts[g].second));
    // The iterators below point into this string, so it must be a named copy that outlives both
    // loops.
    const std::string body = svg.substr(starts[g].second, end - starts[g].second);
    for (auto it = std::sregex_iterator(body.begin(), body.end(), point);
         it != std::sregex_iterator(); ++it) {
      parsed.pathX[starts[g].first].push_back(std::stod((*it)[1]));
    }
    for (auto it = std::sregex_iterator(body.begin(), body.end(), mark);
         it != std::sregex_iterator(); ++it) {
      parsed.markX[starts[g].first].push_back(std::stod((*it)[1]));
    }
  }
  return parsed;
}

/// The box a text covers, estimating DejaVu Sans at 0.6 of the font size per character.
struct Extent {
  double left, right, top, bottom;
};

// Ten characters of size 10 are taken as 60 wide. Anchored in the middle at (100, 50), they cover
// 70 to 130 across and 42.5 to 52 down, as y grows downwards.
Extent extentOf(const SvgText& t) {
  const double length = 0.6 * t.size * static_cast<double>(t.text.size());
  // The part of the length that lies before the anchor: none for "start", half for "middle", all
  // of it otherwise.
  const double before = t.anchor == "start" ? 0.0 : t.anchor == "middle" ? length / 2.0 : length;
  // Along the reading direction y falls, so what follows the anchor lies above it and what
  // precedes it lies below. The font's height now spreads sideways, mostly to the left.
  if (t.rotated) {  // reads upwards from the anchor
    return {t.x - t.size * 0.8, t.x + t.size * 0.2, t.y - (length - before), t.y + before};
  }
  return {t.x - before, t.x + (length - before), t.y - t.size * 0.75, t.y + t.size * 0.2};
}

/// Every text lies inside the canvas, and no two texts print over each other.
void expectTextsApart(const Svg& svg, const std::string& name) {
  std::vector<Extent> extents;
  for (const SvgText& t : svg.texts) {
    // The estimate may pass the canvas edge by half a unit before a check fails.
    const Extent e = extentOf(t);
    EXPECT_GE(e.left, -0.5) << name << ": '" << t.text << "' leaves the canvas on the left";
    EXPECT_LE(e.right, svg.width + 0.5) << name << ": '" << t.text << "' leaves it on the right";
    EXPECT_GE(e.top, -0.5) << name << ": '" << t.text << "' leaves it at the top";
    EXPECT_LE(e.bottom, svg.height + 0.5) << name << ": '" << t.text << "' leaves it at the bottom";
    // Kept in the order of svg.texts, so that an index below names the text belonging to a box.
    extents.push_back(e);
  }
  // Starting b after a visits each pair once and keeps a text from being compared with itself.
  for (std::size_t a = 0; a < extents.size(); ++a) {
    for (std::size_t b = a + 1; b < extents.size(); ++b) {
      const double overlapX =
          std::min(extents[a].right, extents[b].right) - std::max(extents[a].left, extents[b].left);
      const double overlapY =
          std::min(extents[a].bottom, extents[b].bottom) - std::max(extents[a].top, extents[b].top);
      // An overlap is the smaller far edge minus the larger near edge, negative when the boxes are
      // apart. Both directions must exceed one unit: spans 70 to 130 and 125 to 180 share 5
      // across, which is no collision if the texts stand on different heights.
      EXPECT_FALSE(overlapX > 1.0 && overlapY > 1.0)
          << name << ": '" << svg.texts[a].text << "' prints over '" << svg.texts[b].text << "'";
    }
  }
}

// The size of a made-up study and the options put after "plot DIR" on the command line.
struct StudyCase {
  std::string name;
  int configs;
  int runs;
  std::vector<std::string> options;
};

class PlotAtSize : public ::testing::TestWithParam<StudyCase> {};

// Writes a study, draws it with sga-lab and reads the pictures back. Which pictures must exist
// follows from the levels writeStudy gives that many configurations, so the thresholds here and
// the arithmetic there have to change together.
TEST_P(PlotAtSize, EveryPictureWithoutWarningsTextsInsideAndApartDotsInsideTheirBoxes) {
  if (gnuplotMissing()) {
    GTEST_SKIP() << "gnuplot is not installed";
  }
  const StudyCase& study = GetParam();
  TempDir dir;
  writeStudy(dir.path(), study.configs, study.runs);
  std::vector<std::string> arguments = {"plot", dir.path().string()};
  arguments.insert(arguments.end(), study.options.begin(), study.options.end());
  const Outcome outcome = runSgaLab(arguments);
  // An assertion, because without a successful run there are no pictures for the rest to read.
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "") << "gnuplot warned";
  std::vector<std::string> names(std::begin(PLOT_NAMES), std::end(PLOT_NAMES));
  // Two configurations differ in Crossover alone; from three on, Pmut has at least two levels to
  // sweep along.
  if (study.configs > 2) {
    names.emplace_back("sweep");  // along Pmut
  }
  // Above 20 configurations writeStudy adds a second Tournament level, which gives the heatmap its
  // other axis.
  if (study.configs > 20) {
    names.emplace_back("heatmap");  // Pmut and Tournament
  }
  // Expected for 2 to 24 configurations, so the studies of 1, 40 and 120 are not asked for it.
  if (study.configs > 1 && study.configs <= 24) {
    names.emplace_back("critical-difference");
  }
  for (const std::string& name : names) {
    const std::string text = readFile(dir.path() / (name + ".svg"));
    // The closing tag shows that the picture was written to its end.
    ASSERT_NE(text.find("</svg>"), std::string::npos) << name;
    const Svg svg = parseSvg(text);
    // The default width is 3.5 inches, at 72 units each: 252.
    EXPECT_NEAR(svg.width, 3.5 * 72, 0.5) << name;
    expectTextsApart(svg, name);
  }
  // The legend names every level of the factors drawn as colour and dash.
  const std::string convergence = readFile(dir.path() / "convergence.svg");
  const std::vector<std::string> levels =
      study.configs > 2   ? std::vector<std::string>{"Pmut=1", "Crossover=uniform"}
      : study.configs > 1 ? std::vector<std::string>{"Crossover=uniform"}
                          : std::vector<std::string>{};
  for (const std::string& level : levels) {
    // The angle brackets make the match cover a whole text, so "Pmut=10" cannot pass for "Pmut=1".
    EXPECT_NE(convergence.find(">" + level + "<"), std::string::npos) << level;
  }
  // In final-regret each box is followed by its median and its dots: every dot inside the
  // box's width.
  const Svg boxes = parseSvg(readFile(dir.path() / "final-regret.svg"));
  std::size_t checked = 0;
  for (const auto& [group, xs] : boxes.markX) {
    // Splits a group's name into its number and the part after it: "gnuplot_plot_3b" gives 3 and
    // "b".
    const std::regex id(R"(gnuplot_plot_(\d+)(\w+))");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(group, match, id)) << group;
    // Box, median and dots have consecutive numbers, so the box is two before the dots: dots in
    // "gnuplot_plot_3b" belong to the box "gnuplot_plot_1b".
    const std::string box =
        "gnuplot_plot_" + std::to_string(std::stoi(match[1]) - 2) + std::string(match[2]);
    ASSERT_TRUE(boxes.pathX.count(box)) << group << " follows no box";
    const std::vector<double>& outline = boxes.pathX.at(box);
    // The extremes are dereferenced below, which needs at least one point.
    ASSERT_FALSE(outline.empty()) << box;
    const auto [left, right] = std::minmax_element(outline.begin(), outline.end());
    for (const double x : xs) {
      EXPECT_GE(x, *left - 0.01) << group << " leaves " << box;
      EXPECT_LE(x, *right + 0.01) << group << " leaves " << box;
    }
    // A box draws at most 200 dots; the study with 300 runs is the one that reaches this limit.
    EXPECT_LE(xs.size(), 200U) << group;
    ++checked;
  }
  // One group of dots for each configuration; without this count, a picture with no dots at all
  // would pass the loop.
  EXPECT_EQ(checked, static_cast<std::size_t>(study.configs));
}

// The 8, 40 and 120 configurations make grids of Pmut by Crossover by Tournament of 4x2x1, 10x2x2
// and 10x2x6. The last case gives colour to Crossover and dash to Pmut; the legend must still name
// both.
INSTANTIATE_TEST_SUITE_P(Studies, PlotAtSize,
                         ::testing::Values(StudyCase{"OneConfigurationOneRun", 1, 1, {}},
                                           StudyCase{"TwoConfigurations", 2, 30, {}},
                                           StudyCase{"EightConfigurationsManyRuns", 8, 300, {}},
                                           StudyCase{"FortyConfigurationsInFacets", 40, 3, {}},
                                           StudyCase{"HundredTwentyConfigurations", 120, 2, {}},
                                           StudyCase{"LinearEvaluations", 8, 5, {"--linearx"}},
                                           StudyCase{"ColourAndDashChosen",
                                                     8,
                                                     5,
                                                     {"--colour", "Crossover", "--dash", "Pmut"}}),
                         CaseName());

TEST(Plot, SizeAndFormatsFollowTheOptionsAndTheScriptFollowsAnEditedSize) {
  if (gnuplotMissing()) {
    GTEST_SKIP() << "gnuplot is not installed";
  }
  TempDir dir;
  writeStudy(dir.path(), 8, 10);
  // Mixes units on purpose: 17.78 cm / 2.54 is 7 inches, hence 7 * 72 = 504 units wide and 3 * 72
  // = 216 high.
  Outcome outcome = runSgaLab({"plot", dir.path().string(), "--size", "17.78cm,3in"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  for (const char* name : PLOT_NAMES) {
    const Svg svg = parseSvg(readFile(dir.path() / (std::string(name) + ".svg")));
    EXPECT_NEAR(svg.width, 7 * 72, 0.5) << name;
    EXPECT_NEAR(svg.height, 3 * 72, 0.5) << name;
    expectTextsApart(svg, name);
  }
  // plots.gp drawn again at another size by editing W and H.
  std::string script = readFile(dir.path() / "plots.gp");
  // The leading newline ties the match to the start of a line, and it stops before the next
  // newline, so only this assignment is replaced.
  script = std::regex_replace(script, std::regex("\nW = [^\n]*"), "\nW = 2.5");
  script = std::regex_replace(script, std::regex("\nH = [^\n]*"), "\nH = 2.2");
  writeFile(dir.path() / "plots.gp", script);
  const fs::path log = dir.path() / "gnuplot.log";
  // Runs gnuplot on the edited script directly, since sga-lab plot would write plots.gp anew and
  // lose the edit.
  ASSERT_EQ(runGnuplot(findProgram("gnuplot"), dir.path() / "plots.gp", dir.path(), log), 0);
  EXPECT_EQ(readFile(log), "");
  for (const char* name : PLOT_NAMES) {
    const Svg svg = parseSvg(readFile(dir.path() / (std::string(name) + ".svg")));
    EXPECT_NEAR(svg.width, 2.5 * 72, 0.5) << name;
    expectTextsApart(svg, name);
  }

  // With --fbest a further picture, convergence-fbest, is expected beside the usual ones.
  outcome = runSgaLab({"plot", dir.path().string(), "--pdf", "--fbest"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  for (const char* name : {"convergence", "convergence-fbest", "final-regret", "anytime"}) {
    // Only the signature at the start of a PDF is checked, not the drawing; the PNG below is
    // checked likewise.
    EXPECT_EQ(readFile(dir.path() / (std::string(name) + ".pdf")).substr(0, 5), "%PDF-") << name;
  }
  EXPECT_NE(readFile(dir.path() / "plots.gp").find("optimum " + OPTIMUM), std::string::npos);
  outcome = runSgaLab({"plot", dir.path().string(), "--png"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(readFile(dir.path() / "sweep.png").substr(0, 4), "\x89PNG");
}

TEST(Plot, SubsetsAndEncodingsAreChosenByName) {
  if (gnuplotMissing()) {
    GTEST_SKIP() << "gnuplot is not installed";
  }
  TempDir dir;
  writeStudy(dir.path(), 8, 3);  // Pmut 1..4 by Crossover
  // Both conditions must hold. Of the 8 configurations that leaves number 5, the second Pmut level
  // in the Crossover half that starts at 4.
  Outcome outcome =
      runSgaLab({"plot", dir.path().string(), "--where", "Crossover=two-point,Pmut=2"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  std::string script = readFile(dir.path() / "plots.gp");
  // The script numbers the drawn configurations from 1, while the label keeps the id from the
  // files. With one configuration left no parameter differs, so the id is its label.
  EXPECT_NE(script.find("# configuration 1: config 5 (3 runs)"), std::string::npos)
      << script.substr(0, 2000);
  EXPECT_EQ(script.find("# configuration 2:"), std::string::npos);

  // Configurations 0 and 4 both have Pmut 1, so only Crossover still tells them apart.
  outcome = runSgaLab({"plot", dir.path().string(), "--configs", "0,4", "--colour", "none"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  script = readFile(dir.path() / "plots.gp");
  EXPECT_NE(script.find("# configuration 2: Crossover=two-point"), std::string::npos);
  EXPECT_EQ(script.find("# configuration 3:"), std::string::npos);
  // Crossover, the only factor left, went to the dash type: two dashed entries, no colours.
  EXPECT_NE(script.find("'Crossover=two-point' at screen"), std::string::npos);
  EXPECT_NE(script.find("KEYN0 = 0;"), std::string::npos);

  // A factor must vary among the configurations drawn and not be taken already: Pcross is 75 in
  // every row, and Pmut cannot serve colour and dash at once.
  const struct {
    std::vector<std::string> options;
    std::string message;
  } refused[] = {
      {{"--colour", "Pcross"}, "--colour: Pcross is not a factor left to draw"},
      {{"--colour", "Pmut", "--dash", "Pmut"}, "--dash: Pmut is not a factor left to draw"},
      {{"--where", "Pmut=9"}, "--configs/--where: no configuration is left to draw"},
      {{"--where", "Speed=1"}, "--where: no parameter Speed"},
      {{"--where", "Pmut"}, "--where: Pmut is not NAME=VALUE"},
      {{"--configs", "0,99"}, "--configs: no configuration 99"},
      {{"--size", "0.5in"}, "--size: 0.5in is not W[,H]"},
      {{"--size", "3.5in,tall"}, "--size: 3.5in,tall is not W[,H]"},
  };
  for (const auto& item : refused) {
    std::vector<std::string> arguments = {"plot", dir.path().string()};
    arguments.insert(arguments.end(), item.options.begin(), item.options.end());
    outcome = runSgaLab(arguments);
    // Each of these is refused with the same status; the message must name the option at fault.
    EXPECT_EQ(outcome.status, 2) << item.message;
    EXPECT_NE(outcome.err.find("sga-lab: " + item.message), std::string::npos)
        << item.message << "\n"
        << outcome.err;
  }
}

TEST(Plot, ASubsetKeepsTheRecordingOfItsFiles) {
  // The recording note printed after the pictures comes from the subset drawn.
  Experiment experiment;
  experiment.format = {sga::lab::RecordMode::Improvements, true, true};
  experiment.configurations.resize(2);
  experiment.configurations[1].id = 1;
  const Experiment selected = selectConfigurations(experiment, {"1"}, {});
  ASSERT_EQ(selected.configurations.size(), 1U);
  EXPECT_EQ(selected.configurations[0].id, 1);
  // The selection is an Experiment of its own, so the format has to be carried over along with the
  // chosen configurations.
  EXPECT_EQ(selected.format, experiment.format);
}

TEST(Plot, LengthsInInchesOrCentimetres) {
  const struct {
    const char* text;
    double inches;  ///< 0: refused
  } cases[] = {{"3.5in", 3.5}, {"8.89cm", 3.5}, {"7", 7.0},   {"2.54cm", 1.0},
               {"0", 0},       {"-3in", 0},     {"0.5in", 0}, {"101", 0},
               {"3.5mm", 0},   {"in", 0},       {"", 0},      {"nan", 0}};
  for (const auto& c : cases) {
    const std::optional<double> length = parseLength(c.text);
    // Covers units, bare numbers and bounds: 8.89 cm / 2.54 is 3.5 inches, a number without a unit
    // counts as inches, and both 0.5 and 101 lie outside the accepted range.
    if (c.inches == 0) {
      EXPECT_FALSE(length) << c.text;
    } else {
      ASSERT_TRUE(length) << c.text;
      // Compared with a tolerance, because dividing centimetres by 2.54 need not give the exact
      // double.
      EXPECT_NEAR(*length, c.inches, 1e-9) << c.text;
    }
  }
}

}  // namespace
