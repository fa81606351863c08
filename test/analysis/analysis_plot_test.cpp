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
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fstream>
#include <nlohmann/json.hpp>

#include "lab/analysis/plot/gnuplot.hpp"
#include "lab/analysis/plot/pictures.hpp"
#include "lab/analysis/plot/plot.hpp"
#include "lab/analysis/plot/plot_frame.hpp"
#include "lab/analysis/plot/plot_tuning.hpp"
#include "lab/analysis/read/tuning.hpp"
#include "support/cases.hpp"
#include "support/gnuplot.hpp"
#include "support/lab_files.hpp"
#include "support/lab_run.hpp"
#include "support/process.hpp"

using namespace sga::lab::analysis;

namespace fs = std::filesystem;

namespace {

using Outcome = LabOutcome;

const std::string OPTIMUM = "10.9950852579";
const std::string HEADER =
    "config,PopSize,Evals,Crossover,Pcross,Pmut,Tournament,Seed,evaluations,fbest,favg,x\n";

/// A made-up study in `dir`: `configs` configurations over Pmut (most levels), Crossover and
/// Tournament, `runs` seeds each, report points from 100 to 100000 evaluations. Regrets fall
/// with the evaluations, faster for larger Pmut; every seventh run ends at the optimum.
void writeStudy(const fs::path& dir, int configs, int runs) {
  const int tournaments = std::max(1, (configs + 19) / 20);
  const int crossovers = configs >= 2 ? 2 : 1;
  const int pmuts = (configs + crossovers * tournaments - 1) / (crossovers * tournaments);
  const int counts[] = {100, 1000, 10000, 100000};
  std::string final = HEADER;
  std::string progress = HEADER;
  char row[200];
  for (int c = 0; c < configs; ++c) {
    const int pmut = 1 + c % pmuts;
    const int crossover = (c / pmuts) % crossovers;
    const int tournament = 2 + c / (pmuts * crossovers);
    for (int seed = 1; seed <= runs; ++seed) {
      for (std::size_t k = 0; k < std::size(counts); ++k) {
        double regret = 0.3 * std::pow(10.0, -static_cast<double>(k) * (0.5 + 0.3 * pmut)) *
                        (1.0 + (seed * 37 % 101) / 50.0);
        if (k + 1 == std::size(counts) && seed % 7 == 0) {
          regret = 0.0;
        }
        std::snprintf(row, sizeof row, "%d,100,100000,%d,75,%d,%d,%d,%d,%.10f,9.0,24.5\n", c,
                      crossover, pmut, tournament, seed, counts[k], 10.9950852579 - regret);
        progress += row;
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
  bool rotated = false;
  double size = 0.0;  ///< font size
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
  /// Per plot group: its path points as written ("M12.3,45.6 L...").
  std::map<std::string, std::string> pathText;
};

Svg parseSvg(const std::string& svg) {
  Svg parsed;
  std::smatch match;
  // The size in inches as plot writes it, or in points as gnuplot does; the drawing in
  // points (its viewBox).
  if (std::regex_search(svg, match,
                        std::regex(R"re(width="([\d.]+)(in)?" height="([\d.]+)(in)?")re"))) {
    const double unit = match[2].matched ? 72.0 : 1.0;
    parsed.width = std::stod(match[1]) * unit;
    parsed.height = std::stod(match[3]) * unit;
  }
  const std::regex text(
      R"re(<g transform="translate\(([\d.]+),([\d.]+)\)( rotate\(-?\d+\))?"[^>]*font-size="([\d.]+)"[^>]*text-anchor="(\w+)">\s*<text>(.*?)</text>)re");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), text); it != std::sregex_iterator();
       ++it) {
    SvgText t;
    t.x = std::stod((*it)[1]);
    t.y = std::stod((*it)[2]);
    t.rotated = (*it)[3].matched;
    t.size = std::stod((*it)[4]);
    t.anchor = (*it)[5];
    t.text = std::regex_replace(std::string((*it)[6]), std::regex("<[^>]*>"), "");
    parsed.texts.push_back(t);
  }
  // Plot groups, each up to the next.
  const std::regex group(R"re(<g id="(gnuplot_plot_\w+)")re");
  std::vector<std::pair<std::string, std::size_t>> starts;
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), group); it != std::sregex_iterator();
       ++it) {
    starts.emplace_back((*it)[1], static_cast<std::size_t>(it->position()));
  }
  const std::regex point(R"re([ML]([\d.]+),[\d.]+)re");
  const std::regex mark(R"re(<use xlink:href='#gpPt\d+' transform='translate\(([\d.]+),)re");
  for (std::size_t g = 0; g < starts.size(); ++g) {
    // A group ends where the next begins, or (the last) at its closing tag before the
    // picture's own groups.
    const std::size_t end = std::min(g + 1 < starts.size() ? starts[g + 1].second : svg.size(),
                                     svg.find("\n\t</g>\n<g", starts[g].second));
    const std::string body = svg.substr(starts[g].second, end - starts[g].second);
    static const std::regex path(R"re(d='([^']*)')re");
    for (auto it = std::sregex_iterator(body.begin(), body.end(), path);
         it != std::sregex_iterator(); ++it) {
      parsed.pathText[starts[g].first] += (*it)[1];
    }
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

Extent extentOf(const SvgText& t) {
  // Characters, not bytes: UTF-8 continuation bytes (10xxxxxx) start none.
  const auto characters = std::count_if(t.text.begin(), t.text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  });
  const double length = 0.6 * t.size * static_cast<double>(characters);
  const double before = t.anchor == "start" ? 0.0 : t.anchor == "middle" ? length / 2.0 : length;
  if (t.rotated) {  // reads upwards from the anchor
    return {t.x - t.size * 0.8, t.x + t.size * 0.2, t.y - (length - before), t.y + before};
  }
  return {t.x - before, t.x + (length - before), t.y - t.size * 0.75, t.y + t.size * 0.2};
}

/// Every text lies inside the canvas, is set at 6 points or more, and no two texts print over
/// each other.
void expectTextsApart(const Svg& svg, const std::string& name) {
  std::vector<Extent> extents;
  for (const SvgText& t : svg.texts) {
    EXPECT_GE(t.size, 6.0 - 0.01) << name << ": '" << t.text << "' is set below 6 points";
    const Extent e = extentOf(t);
    EXPECT_GE(e.left, -0.5) << name << ": '" << t.text << "' leaves the canvas on the left";
    EXPECT_LE(e.right, svg.width + 0.5) << name << ": '" << t.text << "' leaves it on the right";
    EXPECT_GE(e.top, -0.5) << name << ": '" << t.text << "' leaves it at the top";
    EXPECT_LE(e.bottom, svg.height + 0.5) << name << ": '" << t.text << "' leaves it at the bottom";
    extents.push_back(e);
  }
  for (std::size_t a = 0; a < extents.size(); ++a) {
    for (std::size_t b = a + 1; b < extents.size(); ++b) {
      const double overlapX =
          std::min(extents[a].right, extents[b].right) - std::max(extents[a].left, extents[b].left);
      const double overlapY =
          std::min(extents[a].bottom, extents[b].bottom) - std::max(extents[a].top, extents[b].top);
      EXPECT_FALSE(overlapX > 1.0 && overlapY > 1.0)
          << name << ": '" << svg.texts[a].text << "' prints over '" << svg.texts[b].text << "'";
    }
  }
}

/// A word of a PDF page where pdftotext -bbox puts it, in points from the top left.
struct PdfWord {
  double left, top, right, bottom;
  std::string text;
};

struct PdfPage {
  double width = 0.0;
  double height = 0.0;
  std::vector<PdfWord> words;
};

/// The first page of `pdf` as pdftotext (poppler-utils) reads it; an empty page, and a failure
/// under CI, when pdftotext is missing.
PdfPage pdfPage(const fs::path& pdf) {
  PdfPage page;
  const fs::path pdftotext = findProgram("pdftotext");
  if (pdftotext.empty()) {
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string(ci) == "true") {
      ADD_FAILURE() << "pdftotext is not installed (Debian package poppler-utils)";
    }
    return page;
  }
  const ProcessResult result = runProcess(
      pdftotext.string(), {"-bbox", "-f", "1", "-l", "1", pdf.string(), "-"}, pdf.parent_path());
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  std::smatch match;
  if (std::regex_search(result.out, match,
                        std::regex(R"re(<page width="([\d.]+)" height="([\d.]+)")re"))) {
    page.width = std::stod(match[1]);
    page.height = std::stod(match[2]);
  }
  const std::regex word(
      R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">(.*?)</word>)re");
  for (auto it = std::sregex_iterator(result.out.begin(), result.out.end(), word);
       it != std::sregex_iterator(); ++it) {
    page.words.push_back({std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]),
                          std::stod((*it)[4]), (*it)[5]});
  }
  return page;
}

/// In a PDF picture the words, as drawn, lie inside the page and apart, and the text is set at
/// `font` points (the line height of DejaVu Sans is 1.164 of its size).
void expectPdfTextAtSize(const fs::path& pdf, double font) {
  const PdfPage page = pdfPage(pdf);
  if (page.words.empty()) {
    return;
  }
  const std::string name = pdf.filename().string();
  double largest = 0.0;  // the largest line height: that of unshrunk text
  for (const PdfWord& w : page.words) {
    largest = std::max(largest, std::min(w.right - w.left, w.bottom - w.top));
    EXPECT_TRUE(w.left >= -0.5 && w.top >= -0.5 && w.right <= page.width + 0.5 &&
                w.bottom <= page.height + 0.5)
        << name << ": '" << w.text << "' leaves the page";
  }
  EXPECT_NEAR(largest, 1.164 * font, 0.05 * font) << name;
  for (std::size_t a = 0; a < page.words.size(); ++a) {
    for (std::size_t b = a + 1; b < page.words.size(); ++b) {
      const PdfWord& u = page.words[a];
      const PdfWord& v = page.words[b];
      const double overlapX = std::min(u.right, v.right) - std::max(u.left, v.left);
      const double overlapY = std::min(u.bottom, v.bottom) - std::max(u.top, v.top);
      EXPECT_FALSE(overlapX > 0.5 && overlapY > 0.5)
          << name << ": '" << u.text << "' prints over '" << v.text << "'";
    }
  }
}

struct StudyCase {
  std::string name;
  int configs;
  int runs;
  std::vector<std::string> options;
  double width = 3.5;  ///< inches, as the options give it
};

class PlotAtSize : public ::testing::TestWithParam<StudyCase> {};

TEST_P(PlotAtSize, EveryPictureWithoutWarningsTextsInsideAndApartDotsInsideTheirBoxes) {
  REQUIRE_GNUPLOT();
  const StudyCase& study = GetParam();
  TempDir dir;
  writeStudy(dir.path(), study.configs, study.runs);
  std::vector<std::string> arguments = {"plot", dir.path().string()};
  arguments.insert(arguments.end(), study.options.begin(), study.options.end());
  const Outcome outcome = runSgaLab(arguments);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "") << "gnuplot warned";
  std::vector<std::string> names = pictureNames(Drawn::Always);
  if (study.configs > 2) {
    names.emplace_back("sweep");  // along Pmut
  }
  if (study.configs > 20) {
    names.emplace_back("heatmap");  // Pmut and Tournament
  }
  if (study.configs > 1 && study.configs <= 24) {
    names.emplace_back("critical-difference");
  }
  if (study.configs > 1) {
    names.emplace_back("effects");  // every made-up grid is full-factorial
  }
  for (const std::string& name : names) {
    const std::string text = readFile(dir.path() / (name + ".svg"));
    ASSERT_NE(text.find("</svg>"), std::string::npos) << name;
    const Svg svg = parseSvg(text);
    EXPECT_NEAR(svg.width, study.width * 72, 0.5) << name;
    expectTextsApart(svg, name);
  }
  // The legend names every level of the factors drawn as colour and dash; beyond twelve
  // configurations the curves of each colour level are pooled, and the legend says over what.
  const std::string convergence = readFile(dir.path() / "convergence.svg");
  const std::vector<std::string> levels =
      study.configs > 12  ? std::vector<std::string>{"Pmut=1", "pooled over .*"}
      : study.configs > 2 ? std::vector<std::string>{"Pmut=1", "Crossover=uniform"}
      : study.configs > 1 ? std::vector<std::string>{"Crossover=uniform"}
                          : std::vector<std::string>{};
  for (const std::string& level : levels) {
    EXPECT_TRUE(std::regex_search(convergence, std::regex(">" + level + "<"))) << level;
  }
  EXPECT_EQ(outcome.out.find("--where or --configs draw fewer") != std::string::npos,
            study.configs > 12)
      << outcome.out;
  // Configurations that differ only in Crossover have the same runs here: their median curves
  // coincide, and must not hide each other.
  const Svg curves = parseSvg(convergence);
  for (auto a = curves.pathText.begin(); a != curves.pathText.end(); ++a) {
    for (auto b = std::next(a); b != curves.pathText.end(); ++b) {
      EXPECT_NE(a->second, b->second) << a->first << " hides under " << b->first;
    }
  }
  // In final-regret each box is followed by its dots: every dot inside the box's width.
  const Svg boxes = parseSvg(readFile(dir.path() / "final-regret.svg"));
  std::size_t checked = 0;
  for (const auto& [group, xs] : boxes.markX) {
    const std::regex id(R"(gnuplot_plot_(\d+)(\w+))");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(group, match, id)) << group;
    const std::string box =
        "gnuplot_plot_" + std::to_string(std::stoi(match[1]) - 1) + std::string(match[2]);
    ASSERT_TRUE(boxes.pathX.count(box)) << group << " follows no box";
    const std::vector<double>& outline = boxes.pathX.at(box);
    ASSERT_FALSE(outline.empty()) << box;
    const auto [left, right] = std::minmax_element(outline.begin(), outline.end());
    for (const double x : xs) {
      EXPECT_GE(x, *left - 0.01) << group << " leaves " << box;
      EXPECT_LE(x, *right + 0.01) << group << " leaves " << box;
    }
    EXPECT_LE(xs.size(), 200U) << group;
    ++checked;
  }
  EXPECT_EQ(checked, static_cast<std::size_t>(study.configs));
}

INSTANTIATE_TEST_SUITE_P(
    Studies, PlotAtSize,
    ::testing::Values(
        StudyCase{"OneConfigurationOneRun", 1, 1, {}}, StudyCase{"TwoConfigurations", 2, 30, {}},
        StudyCase{"EightConfigurationsManyRuns", 8, 300, {}},
        StudyCase{"FortyConfigurationsInFacets", 40, 3, {}},
        StudyCase{"HundredTwentyConfigurations", 120, 2, {}},
        StudyCase{"HundredTwentyAtSevenInches", 120, 2, {"--size", "7in"}, 7.0},
        StudyCase{"FortyAtSevenInches", 40, 3, {"--size", "7in"}, 7.0},
        StudyCase{"LinearEvaluations", 8, 5, {"--linearx"}},
        StudyCase{"ColourAndDashChosen", 8, 5, {"--colour", "Crossover", "--dash", "Pmut"}}),
    CaseName());

TEST(Plot, SizeAndFormatsFollowTheOptionsAndTheScriptFollowsAnEditedSize) {
  REQUIRE_GNUPLOT();
  TempDir dir;
  writeStudy(dir.path(), 8, 10);
  Outcome outcome = runSgaLab({"plot", dir.path().string(), "--size", "17.78cm,3in"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  for (const std::string& name : pictureNames(Drawn::Always)) {
    const Svg svg = parseSvg(readFile(dir.path() / (std::string(name) + ".svg")));
    EXPECT_NEAR(svg.width, 7 * 72, 0.5) << name;
    EXPECT_NEAR(svg.height, 3 * 72, 0.5) << name;
    expectTextsApart(svg, name);
  }
  // plots.gp drawn again at another size by editing W and H.
  std::string script = readFile(dir.path() / "plots.gp");
  script = std::regex_replace(script, std::regex("\nW = [^\n]*"), "\nW = 2.5");
  script = std::regex_replace(script, std::regex("\nH = [^\n]*"), "\nH = 2.2");
  writeFile(dir.path() / "plots.gp", script);
  const fs::path log = dir.path() / "gnuplot.log";
  ASSERT_EQ(runGnuplot(findProgram("gnuplot"), dir.path() / "plots.gp", dir.path(), log), 0);
  EXPECT_EQ(readFile(log), "");
  for (const std::string& name : pictureNames(Drawn::Always)) {
    const Svg svg = parseSvg(readFile(dir.path() / (std::string(name) + ".svg")));
    EXPECT_NEAR(svg.width, 2.5 * 72, 0.5) << name;
    expectTextsApart(svg, name);
  }

  outcome = runSgaLab({"plot", dir.path().string(), "--pdf", "--fbest"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  // PDF text is set at the font size the layout assumes (3.5 in wide: 8.075 pt).
  for (const char* name : {"convergence", "convergence-fbest", "final-regret", "hits-ecdf",
                           "anytime", "fixed-budget", "sweep", "critical-difference"}) {
    expectPdfTextAtSize(dir.path() / (std::string(name) + ".pdf"), 6.5 + 0.45 * 3.5);
  }
  EXPECT_NE(readFile(dir.path() / "plots.gp").find("optimum " + OPTIMUM), std::string::npos);
  outcome = runSgaLab({"plot", dir.path().string(), "--png"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(readFile(dir.path() / "sweep.png").substr(0, 4), "\x89PNG");
}

TEST(Plot, SubsetsAndEncodingsAreChosenByName) {
  REQUIRE_GNUPLOT();
  TempDir dir;
  writeStudy(dir.path(), 8, 3);  // Pmut 1..4 by Crossover
  Outcome outcome =
      runSgaLab({"plot", dir.path().string(), "--where", "Crossover=two-point,Pmut=2"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  // Each subset's script and pictures are named after it.
  std::string script = readFile(dir.path() / "plots-Crossover=two-point,Pmut=2.gp");
  EXPECT_TRUE(fs::exists(dir.path() / "convergence-Crossover=two-point,Pmut=2.svg"));
  EXPECT_FALSE(fs::exists(dir.path() / "convergence.svg"));
  EXPECT_NE(script.find("# configuration 1: config 5 (3 runs)"), std::string::npos)
      << script.substr(0, 2000);
  EXPECT_EQ(script.find("# configuration 2:"), std::string::npos);

  outcome = runSgaLab({"plot", dir.path().string(), "--configs", "0,4", "--colour", "none"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  script = readFile(dir.path() / "plots-configs=0+4.gp");
  EXPECT_NE(script.find("# configuration 2: Crossover=two-point"), std::string::npos);
  EXPECT_EQ(script.find("# configuration 3:"), std::string::npos);
  // Crossover, the only factor left, went to the dash type: two dashed entries, no colours.
  EXPECT_NE(script.find("'Crossover=two-point' at screen"), std::string::npos);
  EXPECT_NE(script.find("KEYN0 = 0;"), std::string::npos);

  const struct {
    std::vector<std::string> options;
    std::string message;
  } refused[] = {
      {{"--colour", "Pcross"}, "--colour: Pcross is not a factor left to draw"},
      {{"--colour", "Pmut", "--dash", "Pmut"}, "--dash: Pmut is not a factor left to draw"},
      {{"--where", "Pmut=9"}, "--configs/--where: no configuration matches Pmut=9"},
      {{"--where", "Speed=1"}, "--where: no parameter Speed"},
      {{"--where", "Pmut"}, "--where: Pmut is not NAME=VALUE"},
      {{"--configs", "0,99"}, "--configs: no configuration 99"},
      {{"--size", "0.5in"}, "--size: 0.5in is not W[,H]"},
      {{"--size", "3.5in,tall"}, "--size: 3.5in,tall is not W[,H]"},
      {{"--xrange", "5:1"}, "--xrange: 5:1 is not LOW:HIGH"},
      {{"--yrange", "1e-3"}, "--yrange: 1e-3 is not LOW:HIGH"},
      {{"--xrange", "0:1000"}, "--xrange: the evaluations are on a log axis"},
      {{"--yrange", "0:1"}, "--yrange: regret is on a log axis"},
  };
  for (const auto& item : refused) {
    std::vector<std::string> arguments = {"plot", dir.path().string()};
    arguments.insert(arguments.end(), item.options.begin(), item.options.end());
    outcome = runSgaLab(arguments);
    EXPECT_EQ(outcome.status, 2) << item.message;
    EXPECT_NE(outcome.err.find("sga-lab: " + item.message), std::string::npos)
        << item.message << "\n"
        << outcome.err;
  }
}

/// The rows of a CSV file by column name, header excluded.
std::vector<std::map<std::string, std::string>> csvRows(const fs::path& file) {
  std::istringstream in(readFile(file));
  std::vector<std::string> header;
  std::vector<std::map<std::string, std::string>> rows;
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::istringstream fieldStream(line);
    for (std::string field; std::getline(fieldStream, field, ',');) {
      fields.push_back(field);
    }
    if (header.empty()) {
      header = fields;
      continue;
    }
    std::map<std::string, std::string> row;
    for (std::size_t c = 0; c < header.size() && c < fields.size(); ++c) {
      row[header[c]] = fields[c];
    }
    rows.push_back(row);
  }
  return rows;
}

TEST(Plot, TheEffectsBarsAreTheSharesEffectsComputesAndNeedAFullFactorialGrid) {
  REQUIRE_GNUPLOT();
  TempDir dir;
  writeStudy(dir.path(), 8, 10);  // Pmut 1..4 by Crossover
  Outcome outcome = runSgaLab({"plot", dir.path().string()});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const std::vector<std::vector<double>> bars =
      dataNumbers(readFile(dir.path() / "plots.gp"), "$effects");
  outcome = runSgaLab({"effects", dir.path().string(), "--quiet"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  std::vector<double> expected;
  for (const auto& row : csvRows(dir.path() / "effects.csv")) {
    if (row.at("term") != "total") {
      expected.push_back(std::stod(row.at("eta_sq")));
    }
  }
  ASSERT_EQ(bars.size(), expected.size());  // Pmut, Crossover, their interaction, the residual
  EXPECT_EQ(bars.size(), 4U);
  std::vector<double> drawn;
  for (std::size_t k = 0; k < bars.size(); ++k) {
    drawn.push_back(bars[k][1]);
    if (k + 2 < bars.size()) {
      EXPECT_GE(bars[k][1], bars[k + 1][1]) << "the terms go largest first";
    }
  }
  EXPECT_EQ(bars.back()[2], 2.0) << "the residual comes last";
  std::sort(drawn.begin(), drawn.end());
  std::sort(expected.begin(), expected.end());
  for (std::size_t k = 0; k < drawn.size(); ++k) {
    EXPECT_NEAR(drawn[k], expected[k], 1e-9 * std::max(1.0, expected[k]));
  }
  // Three of the four cells of Pmut 1, 2 by Crossover: no effects picture, the others drawn.
  outcome = runSgaLab({"plot", dir.path().string(), "--configs", "0,1,4"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_TRUE(fs::exists(dir.path() / "convergence-configs=0+1+4.svg"));
  EXPECT_FALSE(fs::exists(dir.path() / "effects-configs=0+1+4.svg"));
}

TEST(Plot, ATracesInitialPopulationIsDrawnWithEveryEvaluationCountedAsAnytimeCountsThem) {
  // On a log axis the initial population of a trace (counts 1 - PopSize .. 0 as the program
  // counts) lies at 1 .. PopSize. The pictures' numbers at each budget and target are those of
  // anytime: convergence's and fixed-budget's at its budgets, anytime's ERT at its targets.
  REQUIRE_GNUPLOT();
  TempDir dir;
  const std::string out = dir.path().string();
  const Outcome run = runSgaLab({"run", "--out", out, "--pop", "20", "--evals", "600",
                                 "--crossover", "uniform,two-point", "--seeds", "1:6", "--record",
                                 "improvements", "--quiet", "--jobs", "2"});
  ASSERT_EQ(run.status, 0) << run.err;
  const Outcome outcome = runSgaLab({"plot", out, "--logx"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "") << "gnuplot warned";
  const Outcome anytime = runSgaLab({"anytime", out});
  ASSERT_EQ(anytime.status, 0) << anytime.err;
  const std::string script = readFile(dir.path() / "plots.gp");
  const double optimum = std::stod(OPTIMUM);
  std::map<std::string, std::size_t> index;  // configuration id -> data block number
  std::size_t withinPopulation = 0;
  for (const auto& row : csvRows(dir.path() / "budgets.csv")) {
    const std::size_t i = index.emplace(row.at("config"), index.size()).first->second;
    const auto budget = std::stoll(row.at("budget"));
    const double median = std::stod(row.at("fbest_median"));
    withinPopulation += budget <= 20;
    // Convergence steps: the value at a budget is that of the last row at or before it.
    const std::vector<std::vector<double>> steps =
        dataNumbers(script, "$convergence" + std::to_string(i));
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.front()[0], 1.0) << "the curve starts at the first evaluation";
    const std::vector<double>* at = nullptr;
    for (const std::vector<double>& step : steps) {
      if (step[0] <= static_cast<double>(budget)) {
        at = &step;
      }
    }
    ASSERT_NE(at, nullptr) << "no convergence row by budget " << budget;
    EXPECT_NEAR((*at)[2], median, 1e-9)
        << "convergence of " << row.at("config") << " at " << budget;
    bool found = false;
    for (const std::vector<double>& quantiles :
         dataNumbers(script, "$budget" + std::to_string(i))) {
      if (quantiles[0] == static_cast<double>(budget)) {
        found = true;
        EXPECT_NEAR(quantiles[2], std::max(1e-11, optimum - median), 1e-9) << budget;
      }
    }
    EXPECT_TRUE(found) << "fixed-budget has no budget " << budget;
  }
  EXPECT_EQ(index.size(), 2U);
  EXPECT_GE(withinPopulation, 2U * 10) << "budgets within the initial population";
  for (const auto& row : csvRows(dir.path() / "targets.csv")) {
    if (row.at("successes") == "0") {
      continue;
    }
    const double regret = std::max(1e-11, optimum - std::stod(row.at("target")));
    const double ert = std::stod(row.at("ert"));
    bool found = false;
    for (const std::vector<double>& point :
         dataNumbers(script, "$ert" + std::to_string(index.at(row.at("config"))))) {
      if (std::abs(point[0] - regret) <= 1e-6 * regret) {  // the ladder is a decade apart
        found = true;
        EXPECT_NEAR(point[1], ert, 1e-6 * ert) << "ERT to " << row.at("target");
      }
    }
    EXPECT_TRUE(found) << "anytime has no ERT to " << row.at("target");
  }
  for (const std::string& name : pictureNames(Drawn::Always)) {
    expectTextsApart(parseSvg(readFile(dir.path() / (std::string(name) + ".svg"))), name);
  }
}

TEST(Plot, TheCriticalDifferenceDiagramJoinsTheGroupsRankFinds) {
  // Crossover does not change the made-up regrets: each Pmut's two configurations tie, and
  // rank puts them in one group. Every group of two or more has a bar from its best average
  // rank to its worst (0.03 past either end), placed by the rank axis's numbers.
  REQUIRE_GNUPLOT();
  TempDir dir;
  writeStudy(dir.path(), 8, 30);
  const Outcome outcome = runSgaLab({"plot", dir.path().string()});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  const Outcome ranked = runSgaLab({"rank", dir.path().string()});
  ASSERT_EQ(ranked.status, 0) << ranked.err;
  std::map<char, std::vector<double>> groups;  // letter -> average ranks of its members
  for (const auto& row : csvRows(dir.path() / "rank.csv")) {
    for (const char letter : row.at("cd_groups")) {
      groups[letter].push_back(std::stod(row.at("average_rank")));
    }
  }
  std::vector<std::pair<double, double>> expected;  // from best to worst rank
  for (const auto& [letter, ranks] : groups) {
    if (ranks.size() >= 2) {
      expected.emplace_back(*std::min_element(ranks.begin(), ranks.end()) - 0.03,
                            *std::max_element(ranks.begin(), ranks.end()) + 0.03);
    }
  }
  ASSERT_FALSE(expected.empty());
  const std::string text = readFile(dir.path() / "critical-difference.svg");
  const Svg svg = parseSvg(text);
  // The axis's numbers: whole ranks, centred on their tics.
  std::vector<std::pair<double, double>> axis;  // rank, x
  for (const SvgText& t : svg.texts) {
    if (t.anchor == "middle" && std::regex_match(t.text, std::regex(R"(\d+)"))) {
      axis.emplace_back(std::stod(t.text), t.x);
    }
  }
  ASSERT_GE(axis.size(), 2U);
  const double scale =
      (axis.back().second - axis.front().second) / (axis.back().first - axis.front().first);
  auto xOf = [&](double rank) { return axis.front().second + (rank - axis.front().first) * scale; };
  // The bars: the one thick stroke (3.5 times the 0.8 line width) of the picture.
  const std::size_t thick = text.find("stroke-width=\"2.80\"");
  ASSERT_NE(thick, std::string::npos);
  const std::string path = text.substr(thick, text.find("</g>", thick) - thick);
  std::vector<std::pair<double, double>> bars;
  const std::regex segment(R"re(M([\d.]+),([\d.]+) L([\d.]+),([\d.]+))re");
  for (auto it = std::sregex_iterator(path.begin(), path.end(), segment);
       it != std::sregex_iterator(); ++it) {
    bars.emplace_back(std::stod((*it)[1]), std::stod((*it)[3]));
  }
  ASSERT_EQ(bars.size(), expected.size());
  std::sort(bars.begin(), bars.end());
  std::sort(expected.begin(), expected.end());
  for (std::size_t g = 0; g < bars.size(); ++g) {
    EXPECT_NEAR(bars[g].first, xOf(expected[g].first), 0.5) << g;
    EXPECT_NEAR(bars[g].second, xOf(expected[g].second), 0.5) << g;
  }
}

TEST(Plot, SideBySidePanelsLabelTheirOwnYAxisAtEveryWidth) {
  // Panels of different measures side by side at 7 in: each keeps its y label and its tic
  // labels, the ones right of it included.
  REQUIRE_GNUPLOT();
  TempDir dir;
  writeStudy(dir.path(), 8, 10);
  const Outcome outcome = runSgaLab({"plot", dir.path().string(), "--size", "7in"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const struct {
    const char* name;
    std::size_t panels;
  } pictures[] = {{"anytime", 2}, {"fixed-budget", 3}, {"sweep", 4}};
  for (const auto& picture : pictures) {
    const Svg svg = parseSvg(readFile(dir.path() / (std::string(picture.name) + ".svg")));
    std::vector<SvgText> labels;
    for (const SvgText& t : svg.texts) {
      if (t.rotated && !t.text.empty()) {
        labels.push_back(t);
      }
    }
    ASSERT_EQ(labels.size(), picture.panels) << picture.name << ": one y label per panel";
    std::set<long> columns;
    for (const SvgText& label : labels) {
      columns.insert(std::lround(label.x));
      // Tic labels end right of the y label, within the panel's height.
      std::size_t tics = 0;
      for (const SvgText& t : svg.texts) {
        tics += !t.rotated && !t.text.empty() && t.anchor == "end" && t.x > label.x &&
                t.x < label.x + 60 && std::abs(t.y - label.y) < svg.height / 4;
      }
      EXPECT_GE(tics, 2U) << picture.name << ": '" << label.text << "' has no tic labels";
    }
    EXPECT_GE(columns.size(), 2U) << picture.name << ": the panels stand side by side";
  }
}

TEST(Plot, EveryDashedLegendSampleIsDashedInSvg) {
  // Pmut as the dash type: the samples of its levels after the first are drawn with their
  // dash, each a short line left of its text.
  REQUIRE_GNUPLOT();
  TempDir dir;
  writeStudy(dir.path(), 8, 5);
  const Outcome outcome =
      runSgaLab({"plot", dir.path().string(), "--colour", "Crossover", "--dash", "Pmut"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const std::regex dashed(
      R"re(<path [^>]*stroke-dasharray='[\d.,]+'\s*d='M([\d.]+),([\d.]+) L([\d.]+),([\d.]+)\s*')re");
  for (const char* name : {"convergence", "hits-ecdf"}) {
    const std::string text = readFile(dir.path() / (std::string(name) + ".svg"));
    const Svg svg = parseSvg(text);
    for (const char* level : {"Pmut=2", "Pmut=3", "Pmut=4"}) {
      const auto entry = std::find_if(svg.texts.begin(), svg.texts.end(),
                                      [&](const SvgText& t) { return t.text == level; });
      ASSERT_NE(entry, svg.texts.end()) << name << ": no legend entry " << level;
      bool found = false;
      for (auto it = std::sregex_iterator(text.begin(), text.end(), dashed);
           it != std::sregex_iterator(); ++it) {
        const double y = std::stod((*it)[2]);
        found = found || (y == std::stod((*it)[4]) && std::stod((*it)[3]) <= entry->x &&
                          entry->x - std::stod((*it)[3]) < 10 && std::abs(entry->y - y) < 5);
      }
      EXPECT_TRUE(found) << name << ": the sample of " << level << " is not dashed";
    }
  }
}

TEST(Plot, TheCriticalDifferenceBarKeepsClearOfTheRankNumbers) {
  // The bar of the critical difference starts at rank 1 above the numbers of the rank axis,
  // the axis runs 1..k, and data with every run tied says so instead.
  REQUIRE_GNUPLOT();
  const struct {
    int configs;
    std::string size;
  } cases[] = {{2, "3.5in"}, {8, "3.5in"}, {24, "3.5in"}, {24, "7in"}};
  for (const auto& c : cases) {
    TempDir dir;
    if (c.configs == 2) {  // writeStudy's two configurations tie: a real study
      const Outcome run =
          runSgaLab({"run", "--out", dir.path().string(), "--pop", "20", "--evals", "600", "--pmut",
                     "1,20", "--seeds", "1:8", "--quiet", "--jobs", "2"});
      ASSERT_EQ(run.status, 0) << run.err;
    } else {
      writeStudy(dir.path(), c.configs, 12);
    }
    const Outcome outcome = runSgaLab({"plot", dir.path().string(), "--size", c.size});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const std::string text = readFile(dir.path() / "critical-difference.svg");
    const Svg svg = parseSvg(text);
    expectTextsApart(svg, "critical-difference");
    double numbersTop = svg.height;
    const SvgText* one = nullptr;
    int largest = 0;
    for (const SvgText& t : svg.texts) {
      if (t.anchor == "middle" && std::regex_match(t.text, std::regex(R"(\d+)"))) {
        numbersTop = std::min(numbersTop, extentOf(t).top);
        largest = std::max(largest, std::stoi(t.text));
        if (t.text == "1") {
          one = &t;
        }
      }
    }
    ASSERT_NE(one, nullptr) << c.configs << ": the rank axis starts at 1";
    EXPECT_LE(largest, c.configs) << c.configs;
    EXPECT_GT(largest, c.configs / 2) << c.configs << ": the axis runs to k";
    // Horizontal segments from rank 1 above its number: the bar (the axis lies below).
    const std::regex segment(R"re(M([\d.]+),([\d.]+) L([\d.]+),([\d.]+))re");
    std::size_t bars = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), segment);
         it != std::sregex_iterator(); ++it) {
      const double y = std::stod((*it)[2]);
      if (std::abs(std::stod((*it)[1]) - one->x) < 0.5 && y == std::stod((*it)[4]) &&
          std::stod((*it)[3]) > one->x && y < one->y) {
        ++bars;
        EXPECT_LT(y + 2.0, numbersTop)
            << c.configs << " at " << c.size << ": the CD bar meets the rank numbers";
      }
    }
    EXPECT_EQ(bars, 1U) << c.configs << " at " << c.size;
  }
  TempDir tied;
  writeStudy(tied.path(), 2, 12);  // Crossover alone differs, which the made-up runs ignore
  const Outcome outcome = runSgaLab({"plot", tied.path().string()});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_NE(readFile(tied.path() / "critical-difference.svg").find(">all runs tied"),
            std::string::npos);
}

TEST(Plot, TheFewLevelPaletteSpreadsInLightnessAndStaysApartForColourBlindReaders) {
  // palette-cvd.json holds each palette's CIELAB under normal vision and under the Machado
  // et al. (2009) simulations at full severity, from colorspacious (make-palette.py).
  std::ifstream in(std::string(SGA_FIXTURES) + "/plot/palette-cvd.json");
  const nlohmann::json fixture = nlohmann::json::parse(in);
  ASSERT_EQ(fixture.size(), 7U);
  for (const auto& [count, colours] : fixture.items()) {
    const std::size_t n = std::stoul(count);
    ASSERT_EQ(colours.size(), n);
    std::vector<double> lightness;
    for (std::size_t k = 0; k < n; ++k) {
      EXPECT_EQ(levelColour(k, n), gnuplotString(colours[k]["colour"].get<std::string>()))
          << "the palette drawn is the one checked: " << n << " levels, level " << k;
      lightness.push_back(colours[k]["normal"][0].get<double>());
    }
    EXPECT_GE(*std::max_element(lightness.begin(), lightness.end()) -
                  *std::min_element(lightness.begin(), lightness.end()),
              50.0)
        << n << " levels";
    for (std::size_t k = 0; k + 1 < n; ++k) {
      EXPECT_GE(std::abs(lightness[k + 1] - lightness[k]), 12.0) << n << " levels, " << k;
    }
    for (const char* vision : {"normal", "deuteranomaly", "protanomaly", "tritanomaly"}) {
      for (std::size_t a = 0; a < n; ++a) {
        for (std::size_t b = a + 1; b < n; ++b) {
          double squares = 0.0;
          for (std::size_t c = 0; c < 3; ++c) {
            const double d =
                colours[a][vision][c].get<double>() - colours[b][vision][c].get<double>();
            squares += d * d;
          }
          EXPECT_GE(std::sqrt(squares), 10.0)
              << n << " levels, " << vision << ": " << a << ", " << b;
        }
      }
    }
  }
  // Levels 2..8 also differ in their marker.
  std::set<std::string> markers;
  for (std::size_t k = 0; k < 8; ++k) {
    markers.insert(levelMarker(k));
  }
  EXPECT_EQ(markers.size(), 8U);
}

TEST(Plot, UserRangesApplyToEveryPanelOfTheirAxis) {
  REQUIRE_GNUPLOT();
  TempDir dir;
  writeStudy(dir.path(), 8, 5);
  const Outcome outcome =
      runSgaLab({"plot", dir.path().string(), "--xrange", "1000:50000", "--yrange", "1e-6:1"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "") << "gnuplot warned";
  const std::string script = readFile(dir.path() / "plots.gp");
  auto count = [&](const std::string& text) {
    std::size_t n = 0;
    for (std::size_t at = script.find(text); at != std::string::npos;
         at = script.find(text, at + 1)) {
      ++n;
    }
    return n;
  };
  // Evaluations: convergence, hits-ecdf, anytime's distribution, fixed-budget; regret:
  // convergence, final-regret, fixed-budget, sweep.
  EXPECT_EQ(count("# --xrange\nset xrange [1000:50000]\n"), 4U);
  EXPECT_EQ(count("# --yrange\nset yrange [1e-06:1]\n"), 4U);
  for (const std::string& name : pictureNames(Drawn::Always)) {
    const Svg svg = parseSvg(readFile(dir.path() / (std::string(name) + ".svg")));
    expectTextsApart(svg, name);
  }
  for (const char* name : {"convergence", "final-regret", "fixed-budget"}) {
    for (const SvgText& t : parseSvg(readFile(dir.path() / (std::string(name) + ".svg"))).texts) {
      EXPECT_NE(t.text, "0") << name << ": zero lies below the range given";
    }
  }
}

/// A study in `dir` over Pmut 1, 2 and Tournament 2, 3, `runs` seeds each, whose final
/// regret is `regret(config, seed)`; report points at 100 and 1000 evaluations.
template <typename Regret>
void writeRegrets(const fs::path& dir, int runs, Regret regret) {
  std::string rows = HEADER;
  std::string final = HEADER;
  char row[200];
  for (int c = 0; c < 4; ++c) {
    for (int seed = 1; seed <= runs; ++seed) {
      for (const int count : {100, 1000}) {
        std::snprintf(row, sizeof row, "%d,100,1000,0,75,%d,%d,%d,%d,%.10f,9.0,24.5\n", c,
                      1 + c % 2, 2 + c / 2, seed, count,
                      10.9950852579 - (count == 1000 ? regret(c, seed) : 0.5));
        rows += row;
      }
      final += row;  // the last report point
    }
  }
  writeFile(dir / "runs.csv", rows);
  writeFile(dir / "final.csv", final);
}

TEST(Plot, RareHitsAndRegretsOfZeroAreDrawnAsTheyAre) {
  REQUIRE_GNUPLOT();
  // One hit in 400 runs is no 0 % in the heat map.
  TempDir rare;
  writeRegrets(rare.path(), 400,
               [](int c, int seed) { return c == 0 && seed == 5 ? 0.0 : 0.01 * (1 + c); });
  Outcome outcome = runSgaLab({"plot", rare.path().string()});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  const Svg heat = parseSvg(readFile(rare.path() / "heatmap.svg"));
  std::vector<std::string> cells;
  for (const SvgText& t : heat.texts) {
    if (t.anchor == "middle" && !t.text.empty() && t.text.find_first_of("<&0123456789") == 0) {
      cells.push_back(t.text);
    }
  }
  EXPECT_NE(std::find(cells.begin(), cells.end(), "&lt;1"), cells.end())
      << ::testing::PrintToString(cells);
  EXPECT_EQ(std::count(cells.begin(), cells.end(), "0"), 3);
  // Regrets that are all above zero: the regret axis starts below the smallest, without 0.
  for (const SvgText& t : parseSvg(readFile(rare.path() / "fixed-budget.svg")).texts) {
    EXPECT_NE(t.text, "10⁻¹⁰") << "fixed-budget runs far below its regrets";
  }
  // Every run at the optimum: final-regret's axis holds 0 alone.
  TempDir all;
  writeRegrets(all.path(), 5, [](int, int) { return 0.0; });
  outcome = runSgaLab({"plot", all.path().string()});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  std::vector<std::string> labels;
  for (const SvgText& t : parseSvg(readFile(all.path() / "final-regret.svg")).texts) {
    if (t.anchor == "end") {
      labels.push_back(t.text);
    }
  }
  EXPECT_EQ(labels, std::vector<std::string>{"0"});
}

TEST(Plot, ASubsetKeepsTheRecordingOfItsFiles) {
  // The recording note printed after the pictures comes from the subset drawn.
  Experiment experiment;
  experiment.format = {sga::lab::RecordMode::Improvements, sga::lab::RecordStats::Full, true};
  experiment.configurations.resize(2);
  experiment.configurations[1].id = 1;
  const Experiment selected = selectConfigurations(experiment, parseSelection({"1"}, {}));
  ASSERT_EQ(selected.configurations.size(), 1U);
  EXPECT_EQ(selected.configurations[0].id, 1);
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
    if (c.inches == 0) {
      EXPECT_FALSE(length) << c.text;
    } else {
      ASSERT_TRUE(length) << c.text;
      EXPECT_NEAR(*length, c.inches, 1e-9) << c.text;
    }
  }
}

// ---- The pictures of a tuning directory

/// A small tuning made once (400 runs of 1000 evaluations, 30 held-out seeds), ending with its
/// ablation.csv from the default to its elite; each test draws in a copy of it.
class PlotTuning : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    made_ = new TempDir;
    const fs::path tuned = made_->path() / "t";
    const Outcome tune = runSgaLab({"tune", "--out", tuned.string(), "--max-runs", "400", "--evals",
                                    "1000", "--test-runs", "30", "--quiet", "--jobs", "2"});
    ASSERT_EQ(tune.status, 0) << tune.err;
    ASSERT_TRUE(fs::exists(tuned / "ablation.csv")) << "tune ends with the ablation";
  }
  static void TearDownTestSuite() {
    delete made_;
    made_ = nullptr;
  }
  /// A copy of the tuning in a directory of the test's own.
  fs::path tuning() {
    const fs::path copy = dir_.path() / "t";
    fs::copy(made_->path() / "t", copy, fs::copy_options::recursive);
    return copy;
  }
  /// The iterations of the tuning's races.
  static std::size_t iterations(const fs::path& tuned) {
    std::set<std::string> seen;
    for (const auto& row : csvRows(tuned / "race.csv")) {
      seen.insert(row.at("iteration"));
    }
    return seen.size();
  }
  TempDir dir_;
  static TempDir* made_;
};
TempDir* PlotTuning::made_ = nullptr;

TEST_F(PlotTuning, EveryPictureAtEverySizeLabelsEachPanelsYAxisAndKeepsItsTextsApart) {
  REQUIRE_GNUPLOT();
  const fs::path tuned = tuning();
  const struct {
    std::vector<std::string> options;
    double width;
  } sizes[] = {{{}, 3.5},
               {{"--size", "7in"}, 7.0},
               {{"--size", "3.5in,2in"}, 3.5},
               {{"--size", "2.5in"}, 2.5}};
  for (const auto& size : sizes) {
    std::vector<std::string> arguments = {"plot", tuned.string()};
    arguments.insert(arguments.end(), size.options.begin(), size.options.end());
    const Outcome outcome = runSgaLab(arguments);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "") << "gnuplot warned";
    for (const std::string name : {"race", "sampled", "held-out", "ablation"}) {
      const std::string text = readFile(tuned / (name + ".svg"));
      ASSERT_NE(text.find("</svg>"), std::string::npos) << name << " at " << size.width;
      const Svg svg = parseSvg(text);
      EXPECT_NEAR(svg.width, size.width * 72, 0.5) << name;
      expectTextsApart(svg, name + " at " + std::to_string(size.width));
    }
    // Panels of different rows and parameters: each has its y label, and tic labels beside it.
    const struct {
      const char* name;
      std::size_t panels;
    } panelled[] = {{"race", iterations(tuned)}, {"sampled", 5}, {"held-out", 1}};
    for (const auto& picture : panelled) {
      const Svg svg = parseSvg(readFile(tuned / (std::string(picture.name) + ".svg")));
      std::vector<SvgText> labels;
      for (const SvgText& t : svg.texts) {
        if (t.rotated && !t.text.empty()) {
          labels.push_back(t);
        }
      }
      ASSERT_EQ(labels.size(), picture.panels) << picture.name << " at " << size.width;
      for (const SvgText& label : labels) {
        std::size_t tics = 0;
        for (const SvgText& t : svg.texts) {
          tics += !t.rotated && !t.text.empty() && t.anchor == "end" && t.x > label.x &&
                  t.x < label.x + 60 && std::abs(t.y - label.y) < svg.height / 4;
        }
        EXPECT_GE(tics, 2U) << picture.name << ": '" << label.text << "' has no tic labels";
      }
    }
  }
  // PDF text at the font the layout assumes; PNG drawn whole.
  Outcome outcome = runSgaLab({"plot", tuned.string(), "--pdf"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  for (const char* name : {"race", "sampled", "held-out", "ablation"}) {
    expectPdfTextAtSize(tuned / (std::string(name) + ".pdf"), 6.5 + 0.45 * 3.5);
  }
  outcome = runSgaLab({"plot", tuned.string(), "--png"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(readFile(tuned / "race.png").substr(0, 4), "\x89PNG");
}

TEST_F(PlotTuning, DashedLegendSamplesAreDashedInSvg) {
  REQUIRE_GNUPLOT();
  const fs::path tuned = tuning();
  ASSERT_EQ(runSgaLab({"plot", tuned.string()}).status, 0);
  const std::string text = readFile(tuned / "held-out.svg");
  const Svg svg = parseSvg(text);
  const std::regex dashed(
      R"re(<path [^>]*stroke-dasharray='[\d.,]+'\s*d='M([\d.]+),([\d.]+) L([\d.]+),([\d.]+)\s*')re");
  for (const std::string level : {"its mean in the race", "default 100,uniform,75,5,3, held out"}) {
    const auto entry = std::find_if(svg.texts.begin(), svg.texts.end(),
                                    [&](const SvgText& t) { return t.text == level; });
    ASSERT_NE(entry, svg.texts.end()) << "no legend entry " << level;
    bool found = false;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), dashed);
         it != std::sregex_iterator(); ++it) {
      const double y = std::stod((*it)[2]);
      found = found || (y == std::stod((*it)[4]) && std::stod((*it)[3]) <= entry->x &&
                        entry->x - std::stod((*it)[3]) < 10 && std::abs(entry->y - y) < 5);
    }
    EXPECT_TRUE(found) << "the sample of " << level << " is not dashed";
  }
}

TEST_F(PlotTuning, ThePicturesDrawTheNumbersOfTheTuningsFiles) {
  REQUIRE_GNUPLOT();
  const fs::path tuned = tuning();
  ASSERT_EQ(runSgaLab({"plot", tuned.string()}).status, 0);
  const std::string script = readFile(tuned / "plots.gp");
  const auto race = csvRows(tuned / "race.csv");
  const auto elites = csvRows(tuned / "elites.csv");
  const std::size_t count = iterations(tuned);
  // race: per iteration one row per configuration alive at its first step, the drops and the
  // elites of race.csv and elites.csv marked.
  for (std::size_t r = 0; r < count; ++r) {
    const std::string iteration = std::to_string(r + 1);
    std::size_t raced = 0;  // alive after the first step, and those it dropped
    std::size_t dropped = 0;
    for (const auto& row : race) {
      if (row.at("iteration") == iteration) {
        std::istringstream ids(row.at("dropped"));
        for (std::string id; ids >> id;) {
          ++dropped;
        }
        if (row.at("step") == "1") {
          raced = std::stoul(row.at("alive")) + dropped;
        }
      }
    }
    std::size_t elitesOf = 0;
    for (const auto& row : elites) {
      elitesOf += row.at("iteration") == iteration;
    }
    const auto rows = dataNumbers(script, "$race" + std::to_string(r));
    std::size_t marked = 0;
    std::size_t elite = 0;
    for (const auto& row : rows) {
      marked += row[4] == 1.0;
      elite += row[5] > 0.0;
      EXPECT_GE(row[3], 1.0) << "a mean rank below 1";
    }
    EXPECT_EQ(marked, dropped) << "iteration " << iteration;
    EXPECT_EQ(elite, elitesOf) << "iteration " << iteration;
    EXPECT_EQ(rows.size(), raced) << "iteration " << iteration;
  }
  // held-out: every iteration's best ran on the 30 held-out seeds (tune keeps them); the last
  // one's mean is test.csv's of elite 1, and each race mean is elites.csv's.
  const auto heldOut = dataNumbers(script, "$heldout");
  ASSERT_EQ(heldOut.size(), count);
  for (std::size_t r = 0; r < count; ++r) {
    EXPECT_EQ(heldOut[r][4], 30.0) << "iteration " << r + 1;
    for (const auto& row : elites) {
      if (row.at("iteration") == std::to_string(r + 1) && row.at("rank") == "1") {
        EXPECT_NEAR(heldOut[r][2], std::stod(row.at("mean")), 1e-12);
        EXPECT_EQ(heldOut[r][1], std::stod(row.at("id")));
      }
    }
  }
  for (const auto& row : csvRows(tuned / "test.csv")) {
    if (row.at("role") == "elite 1") {
      EXPECT_NEAR(heldOut.back()[3], std::stod(row.at("mean_regret")), 1e-10);
    }
  }
  // The runs tune says it used: each race's runs at its last step in race.csv.
  std::map<std::string, double> raceRuns;
  for (const auto& row : race) {
    raceRuns[row.at("iteration")] = std::stod(row.at("runs"));
  }
  double used = 0.0;
  for (const auto& [iteration, runs] : raceRuns) {
    used += runs;
  }
  EXPECT_EQ(heldOut.back()[0], used);
  EXPECT_GT(used, 350.0);  // of the 400
  // ablation: the steps of ablation.csv.
  const auto steps = csvRows(tuned / "ablation.csv");
  const auto drawn = dataNumbers(script, "$ablation");
  ASSERT_EQ(drawn.size(), steps.size());
  for (std::size_t k = 0; k < steps.size(); ++k) {
    EXPECT_NEAR(drawn[k][1], std::max(1e-11, std::stod(steps[k].at("mean_regret"))), 1e-12);
    EXPECT_NEAR(drawn[k][2], std::max(1e-11, std::stod(steps[k].at("median_regret"))), 1e-12);
  }
}

TEST_F(PlotTuning, AStudyOfTuningsDrawsEachRepetitionsHeldOutLineTheirMedianAndTheirElites) {
  REQUIRE_GNUPLOT();
  const fs::path study = dir_.path() / "study";
  const Outcome tune =
      runSgaLab({"tune", "--out", study.string(), "--repeat", "2", "--max-runs", "400", "--evals",
                 "1000", "--test-runs", "30", "--quiet", "--jobs", "2"});
  ASSERT_EQ(tune.status, 0) << tune.err;
  for (const char* size : {"3.5in", "7in"}) {
    const Outcome outcome = runSgaLab({"plot", study.string(), "--size", size});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "") << "gnuplot warned";
    EXPECT_NE(outcome.out.find("plot DIR/repetitions/K"), std::string::npos) << outcome.out;
    EXPECT_FALSE(fs::exists(study / "race.svg"));
    for (const char* name : {"held-out", "elites"}) {
      const Svg svg = parseSvg(readFile(study / (std::string(name) + ".svg")));
      expectTextsApart(svg, std::string(name) + " at " + size);
      std::size_t labels = 0;
      for (const SvgText& t : svg.texts) {
        labels += t.rotated && !t.text.empty();
      }
      EXPECT_EQ(labels, std::string(name) == "elites" ? 5U : 1U) << name << " at " << size;
    }
  }
  // Each repetition's line is its own held-out picture's; the median of two is their mean.
  const std::string script = readFile(study / "plots.gp");
  std::vector<std::vector<double>> lines;  // the rows of numbers, not the comments between
  for (const std::vector<double>& row : dataNumbers(script, "$repetitions")) {
    if (row.size() == 2) {
      lines.push_back(row);
    }
  }
  const auto median = dataNumbers(script, "$median");
  std::vector<std::vector<IterationBest>> bests;
  std::size_t rows = 0;
  for (const char* k : {"1", "2"}) {
    bests.push_back(iterationBests(readTuningDirectory(study / "repetitions" / k)));
    rows += bests.back().size();
  }
  ASSERT_EQ(lines.size(), rows);
  for (std::size_t j = 0; j < bests[0].size(); ++j) {
    EXPECT_EQ(lines[j][0], static_cast<double>(bests[0][j].runs));
    EXPECT_NEAR(lines[j][1], bests[0][j].heldOutMean, 1e-9 * bests[0][j].heldOutMean);
    if (j < bests[1].size()) {
      EXPECT_NEAR(median[j][1], (bests[0][j].heldOutMean + bests[1][j].heldOutMean) / 2,
                  1e-9 * bests[0][j].heldOutMean);
      EXPECT_EQ(median[j][2], 2.0);
    }
  }
  // elites: the final elites of test.csv, each repetition's at its number.
  std::size_t finals = 0;
  for (const char* k : {"1", "2"}) {
    for (const auto& row : csvRows(study / "repetitions" / k / "test.csv")) {
      finals += row.at("role") != "default";
    }
  }
  EXPECT_EQ(dataNumbers(script, "$finals").size(), finals);
}

/// A tuning directory made by hand: two iterations of a race over configurations 1 to 4 with
/// known costs, configurations 1 and 2 and the default `defaults` on the held-out seeds 98
/// and 99, a torn last journal line and a three-step ablation.csv.
void writeTuning(const fs::path& dir, const std::string& defaults = "100,uniform,75,5,3") {
  fs::create_directories(dir);
  nlohmann::ordered_json scenario;
  scenario["tool"] = "sga-lab tune";
  scenario["options"] = {{"max-runs", 20}, {"evals", 1000},      {"cost", "regret"},
                         {"test", "t"},    {"confidence", 0.95}, {"test-runs", 2},
                         {"seed", 1},      {"default", defaults}};
  nlohmann::ordered_json space = nlohmann::ordered_json::array();
  space.push_back(
      {{"name", "PopSize"}, {"type", "integer"}, {"low", 10}, {"high", 1000}, {"log", false}});
  space.push_back(
      {{"name", "Crossover"}, {"type", "categorical"}, {"values", {"uniform", "two-point"}}});
  for (const char* name : {"Pcross", "Pmut"}) {
    space.push_back(
        {{"name", name}, {"type", "integer"}, {"low", 0}, {"high", 100}, {"log", false}});
  }
  space.push_back(
      {{"name", "Tournament"}, {"type", "integer"}, {"low", 2}, {"high", 2}, {"log", false}});
  scenario["space"] = space;
  scenario["optimum"] = OPTIMUM;
  writeFile(dir / "scenario.json", scenario.dump(2) + "\n");
  writeFile(dir / "manifest.json", "{\"tool\": \"sga-lab tune\", \"state\": \"complete\"}\n");
  writeFile(dir / "configurations.csv",
            "id,iteration,parent,PopSize,Crossover,Pcross,Pmut,Tournament\n"
            "1,1,0,10,uniform,50,5,2\n2,1,0,20,two-point,60,6,2\n3,1,0,30,uniform,70,7,2\n"
            "4,2,1,15,uniform,55,5,2\n");
  writeFile(dir / "race.csv",
            "iteration,step,seed,alive,mark,statistic,p,dropped,best,runs\n"
            "1,1,11,3,x,0,1,,1,3\n1,2,12,2,-,5,0.01,3,2,6\n1,3,13,2,=,0,1,,1,8\n"
            "2,1,14,3,x,0,1,,2,3\n2,2,11,2,-,5,0.01,4,2,4\n");
  writeFile(dir / "elites.csv",
            "iteration,rank,id,PopSize,Crossover,Pcross,Pmut,Tournament,seeds,mean\n"
            "1,1,1,10,uniform,50,5,2,3,1.333333333\n1,2,2,20,two-point,60,6,2,3,1.333333333\n"
            "2,1,2,20,two-point,60,6,2,4,1.5\n2,2,1,10,uniform,50,5,2,4,1.75\n");
  writeFile(dir / "test.csv",
            "role,id,PopSize,Crossover,Pcross,Pmut,Tournament,runs,mean_regret,median,"
            "success_rate,wilcoxon_p,a12,at_bound\n"
            "elite 1,2,20,two-point,60,6,2,2,1,1,0,0.5,0.5,\n"
            "elite 2,1,10,uniform,50,5,2,2,3,3,0,0.5,0.5,\n"
            "default,0,100,uniform,75,5,3,2,6,6,0,NA,NA,\n");
  // id, values, seed, cost: the races, then the held-out seeds 98 and 99.
  const char* runs[][3] = {{"1", "11", "1"},   {"2", "11", "2"},   {"3", "11", "3"},
                           {"1", "12", "2"},   {"2", "12", "1"},   {"3", "12", "5"},
                           {"1", "13", "1"},   {"2", "13", "1"},   {"1", "14", "3"},
                           {"2", "14", "1"},   {"4", "14", "2"},   {"4", "11", "0.5"},
                           {"2", "98", "0.5"}, {"2", "99", "1.5"}, {"1", "98", "2"},
                           {"1", "99", "4"},   {"0", "98", "5"},   {"0", "99", "7"}};
  const std::map<std::string, std::string> values = {{"0", "100,0,75,5,3"},
                                                     {"1", "10,0,50,5,2"},
                                                     {"2", "20,1,60,6,2"},
                                                     {"3", "30,0,70,7,2"},
                                                     {"4", "15,0,55,5,2"}};
  std::string journal = "id,PopSize,Crossover,Pcross,Pmut,Tournament,Seed,cost,crc\n";
  for (const auto& run : runs) {
    journal += std::string(run[0]) + "," + values.at(run[0]) + "," + run[1] + "," +
               number(std::stod(run[2]), "%.10f") + ",00000000\n";
  }
  writeFile(dir / "journal.csv", journal + "2,20,1,60,6,2,77,0.12");  // torn by a kill
  writeFile(dir / "ablation.csv",
            "step,parameter,PopSize,Crossover,Pcross,Pmut,Tournament,Evals,runs,candidates,"
            "mean_regret,median_regret,successes,success_rate,wilcoxon_V,p_vs_previous\n"
            "0,,100,0,75,5,3,1000,2,1,6,6,0,0,,\n"
            "1,Pmut,100,0,75,6,3,1000,2,4,2,2,0,0,0,0.5\n"
            "2,Crossover,100,1,75,6,3,1000,2,3,0,0,2,1,0,0.01\n");
}

TEST(PlotTuningFiles, RacesRankTheConfigurationsAliveAtEachSeedAndBestsRunHeldOut) {
  TempDir dir;
  writeTuning(dir.path());
  const TuningDirectory tuning = readTuningDirectory(dir.path());
  EXPECT_EQ(tuning.journal.size(), 18U) << "the torn last line is left out";
  const std::vector<IterationRace> races = iterationRaces(tuning);
  ASSERT_EQ(races.size(), 2U);
  // Iteration 1: seed 11 ranks 1, 2, 3; seed 12 ranks 2, 1, 3 (3 dropped there); seed 13 ties
  // 1 and 2. Iteration 2 races the elites 1 and 2 with 4: seed 14 ranks 3, 1, 2; seed 11 (its
  // costs of iteration 1 kept) ranks 2, 3, 1, and drops 4. Elites first, by rank.
  const struct {
    int id;
    int lastStep;
    double meanRank;
    bool dropped;
    int eliteRank;
  } expected[2][3] = {{{1, 3, 1.5, false, 1}, {2, 3, 1.5, false, 2}, {3, 2, 3.0, true, 0}},
                      {{2, 2, 2.0, false, 1}, {1, 2, 2.5, false, 2}, {4, 2, 1.5, true, 0}}};
  for (std::size_t r = 0; r < 2; ++r) {
    EXPECT_EQ(races[r].iteration, static_cast<int>(r + 1));
    ASSERT_EQ(races[r].lives.size(), 3U);
    for (std::size_t k = 0; k < 3; ++k) {
      const RaceLife& life = races[r].lives[k];
      EXPECT_EQ(life.id, expected[r][k].id) << r << " " << k;
      EXPECT_EQ(life.lastStep, expected[r][k].lastStep) << life.id;
      EXPECT_DOUBLE_EQ(life.meanRank, expected[r][k].meanRank) << life.id;
      EXPECT_EQ(life.dropped, expected[r][k].dropped) << life.id;
      EXPECT_EQ(life.eliteRank, expected[r][k].eliteRank) << life.id;
    }
  }
  // Each iteration's best: the runs spent by then, its race mean, its held-out mean.
  const std::vector<IterationBest> bests = iterationBests(tuning);
  ASSERT_EQ(bests.size(), 2U);
  EXPECT_EQ(bests[0].id, 1);
  EXPECT_EQ(bests[0].runs, 8);
  EXPECT_NEAR(bests[0].raceMean, 1.333333333, 1e-12);
  EXPECT_DOUBLE_EQ(bests[0].heldOutMean, 3.0);
  EXPECT_EQ(bests[1].id, 2);
  EXPECT_EQ(bests[1].runs, 12);
  EXPECT_DOUBLE_EQ(bests[1].heldOutMean, 1.0);
  EXPECT_EQ(bests[1].heldOutRuns, 2U);
}

TEST(PlotTuningFiles, ATuningWithoutHeldOutSeedsHasNoTestAndIsDrawn) {
  // tune --test-runs 0 writes its elites and the default with no runs and NA for every number.
  REQUIRE_GNUPLOT();
  TempDir dir;
  writeTuning(dir.path());
  writeFile(dir.path() / "test.csv",
            "role,id,PopSize,Crossover,Pcross,Pmut,Tournament,runs,mean_regret,median,"
            "success_rate,wilcoxon_p,a12,at_bound\n"
            "elite 1,2,20,two-point,60,6,2,0,NA,NA,NA,NA,NA,\n"
            "default,0,100,uniform,75,5,3,0,NA,NA,NA,NA,NA,\n");
  EXPECT_TRUE(readTuningDirectory(dir.path()).test.empty());
  const Outcome outcome = runSgaLab({"plot", dir.path().string()});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_TRUE(fs::exists(dir.path() / "race.svg"));
  EXPECT_TRUE(fs::exists(dir.path() / "sampled.svg"));
  // Any other text stays refused.
  writeFile(dir.path() / "test.csv",
            "role,id,PopSize,Crossover,Pcross,Pmut,Tournament,runs,mean_regret\n"
            "elite 1,2,20,two-point,60,6,2,0,x\n");
  EXPECT_EQ(runSgaLab({"plot", dir.path().string()}).status, 1);
}

TEST(PlotTuningFiles, AFileThatIsNotTunesFailsNamingItsLineAndStudyOptionsAreRefused) {
  const struct {
    const char* file;
    std::string from;
    std::string to;
    std::string message;
  } cases[] = {
      {"configurations.csv", "3,1,0,30", "3,x,0,30", "configurations.csv:4: iteration \"x\""},
      {"configurations.csv", "4,2,1,15", "5,2,1,15", "configurations.csv:5: configuration 5 out"},
      {"race.csv", "1,3,13", "1,4,13", "race.csv:4: iteration 1 step 4 out of order"},
      {"race.csv", ",3,2,6", ",9,2,6", "race.csv:3: dropped \"9\""},
      {"race.csv", ",3,2,6", ",3,2", "race.csv:3: 9 fields, not 10"},
      {"elites.csv", ",seeds,mean", ",seeds,average", "elites.csv:1: no column \"mean\""},
      {"journal.csv", ",12,5.0", ",12,x5.0", "journal.csv:7: cost \"x5.0000000000\""},
      {"scenario.json", "\"regret\"", "\"speed\"", "scenario.json: cost \"speed\" is unknown"},
      {"scenario.json", "\"default\": \"100", "\"default\": \"\\u0001",
       "the default holds a control character"},
      {"scenario.json", "\"options\"", "\"choices\"", "scenario.json: not a tuning's scenario"},
      {"scenario.json", "{", "[", "scenario.json: not JSON"},
      {"ablation.csv", "1,Pmut", "1,Speed", "ablation.csv:3: parameter \"Speed\""},
      {"ablation.csv", "2,Crossover", "3,Crossover", "ablation.csv:4: step 3 out of order"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    writeTuning(dir.path());
    std::string text = readFile(dir.path() / c.file);
    const std::size_t at = text.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.from;
    writeFile(dir.path() / c.file, text.replace(at, c.from.size(), c.to));
    const Outcome outcome = runSgaLab({"plot", dir.path().string()});
    EXPECT_EQ(outcome.status, 1) << c.message;
    EXPECT_NE(outcome.err.find(c.message), std::string::npos) << c.message << "\n" << outcome.err;
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
  }
  TempDir dir;
  writeTuning(dir.path());
  fs::remove(dir.path() / "race.csv");
  Outcome outcome = runSgaLab({"plot", dir.path().string()});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.err.find("race.csv is missing"), std::string::npos) << outcome.err;
  writeTuning(dir.path());
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"--colour", "Pmut"}, {"--where", "Pmut=5"}, {"--logx"}}) {
    std::vector<std::string> arguments = {"plot", dir.path().string()};
    arguments.insert(arguments.end(), options.begin(), options.end());
    outcome = runSgaLab(arguments);
    EXPECT_EQ(outcome.status, 2) << options[0];
    EXPECT_NE(outcome.err.find("not for a tuning directory"), std::string::npos) << outcome.err;
  }
}

TEST(PlotTuningFiles, TextFromTheFilesReachesGnuplotQuoted) {
  // A default written with quotes, backquotes and a macro is text in the legend, nothing more.
  REQUIRE_GNUPLOT();
  TempDir dir;
  const std::string defaults = "100,uniform,75,5,3'\" . system('touch pwned') . `touch pwned` @x";
  writeTuning(dir.path(), defaults);
  const Outcome outcome = runSgaLab({"plot", dir.path().string()});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  for (const char* name : {"race", "sampled", "held-out", "ablation"}) {
    EXPECT_TRUE(fs::exists(dir.path() / (std::string(name) + ".svg"))) << name;
  }
  EXPECT_FALSE(fs::exists(dir.path() / "elites.svg")) << "drawn of a study alone";
  EXPECT_FALSE(fs::exists(dir.path() / "pwned"));
  EXPECT_FALSE(fs::exists("pwned"));
  const std::string legend = readFile(dir.path() / "held-out.svg");
  EXPECT_NE(legend.find("<text>default " + defaults + ", held out</text>"), std::string::npos)
      << "the default's text is drawn as it stands";
}

}  // namespace
