/*
 * Turns a small trace into one printable HTML page that holds the same tables twice, first with
 * the student's cells blank and then filled in. sheetPage lets readTrace check the file, applies
 * the size limits, and then parses the lines again as plain JSON. The table functions rely on that
 * check: they use members and indexes from the trace without testing them. Each pass has its own
 * Sheet, whose `answers` flag decides whether a work cell shows its value, so both passes run the
 * same code and their cells and keys match. A generation after the first needs the one before it,
 * because its parents are looked up there.
 */
#include "lab/view/sheet.hpp"

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <vector>

#include "engine/chromosome.hpp"
#include "lab/core/error.hpp"
#include "lab/core/html_text.hpp"
#include "lab/view/view.hpp"
#include "report/report.hpp"

namespace sga::lab::view {

using Json = nlohmann::json;

namespace {

// Used for x, which the sheet's decoding rule keeps between 0 and 50, so six decimals fit easily
// in the buffer; snprintf would cut a longer text short rather than write past the end.
std::string fixedText(double value, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

/// The page's tables, written twice: blank where the student works, then filled.
struct Sheet {
  // False prints the worksheet, true the answers; it is set once, before the first cell is
  // written.
  bool answers = false;
  std::string out;

  /// A cell the student fills in; `key` names it for the check against the trace.
  void work(const std::string& key, const std::string& value) {
    // The key goes into the attribute unescaped, so it must be built from numbers and fixed words,
    // as in "g1.p0.t1.winner". The same key appears once in the worksheet and once in the answers.
    out += "<td class=\"work\" data-cell=\"" + key + "\">";
    if (answers) {
      out += escapeHtml(value);
    }
    out += "</td>";
  }
  /// A cell the sheet gives.
  void given(const std::string& value, const std::string& key = "") {
    // Without a key the cell gets no attribute; this serves plain labels such as the slot number.
    out += key.empty() ? "<td>" : "<td data-given=\"" + key + "\">";
    out += escapeHtml(value) + "</td>";
  }
};

std::string chromosomeOf(const Json& individual) {
  return individual.at("chromosome").get<std::string>();
}

double xOf(const Json& individual) {
  return individual.at("x").get<double>();
}
double fitnessOf(const Json& individual) {
  return individual.at("fitness").get<double>();
}

/// The chromosome with the listed genes flipped (gene j is character 23 - j).
std::string flipped(std::string chromosome, const Json& genes) {
  // Flipping a gene twice restores it, so the same list that led from the unmutated to the mutated
  // chromosome also leads back. With genes 0 and 1, a chromosome ending in 01 becomes one ending
  // in 10, and the second call returns the 01.
  for (const Json& gene : genes) {
    char& c = chromosome[static_cast<std::size_t>(GENE_COUNT - 1 - gene.get<int>())];
    c = c == '1' ? '0' : '1';
  }
  return chromosome;
}

std::string geneListText(const Json& genes) {
  // An empty list gets a word of its own, so that the given cell does not look like one left blank
  // for the student.
  if (genes.empty()) {
    return "none";
  }
  std::string text;
  for (const Json& gene : genes) {
    text += (text.empty() ? "" : ", ") + std::to_string(gene.get<int>());
  }
  return text;
}

// `givenStrings` is true for the first generation on the sheet, whose chromosomes are the starting
// point. In later generations they are work cells, to be copied from the offspring bred above the
// table.
void populationTable(Sheet& sheet, const Json& gen, bool givenStrings) {
  const std::string g = std::to_string(gen.at("generation").get<std::int64_t>());
  sheet.out +=
      "<table class=\"population\"><thead><tr><th>slot</th><th>chromosome (gene 23 "
      "&hellip; 0)</th><th>value v</th><th>x</th><th>f(x)</th></tr></thead><tbody>";
  const Json& population = gen.at("population");
  for (std::size_t i = 0; i < population.size(); ++i) {
    const std::string key = "g" + g + ".s" + std::to_string(i);
    // readTrace has already made sure of exactly 24 characters, each 0 or 1, so stoul cannot throw
    // here and the value fits in 32 bits.
    const std::uint32_t value =
        static_cast<std::uint32_t>(std::stoul(chromosomeOf(population[i]), nullptr, 2));
    sheet.out += "<tr>";
    sheet.given(std::to_string(i));
    if (givenStrings) {
      sheet.given(chromosomeOf(population[i]), key + ".chromosome");
    } else {
      sheet.work(key + ".chromosome", chromosomeOf(population[i]));
    }
    sheet.work(key + ".value", std::to_string(value));
    sheet.work(key + ".x", fixedText(xOf(population[i]), 6));
    sheet.work(key + ".f", formatFixed(fitnessOf(population[i])));
    sheet.out += "</tr>";
  }
  sheet.out += "</tbody></table><p class=\"stats\">fbest ";
  // These three results stand in a paragraph, so they are written as spans by hand; work() would
  // write a table cell. They must test `answers` themselves, or the worksheet would give the
  // results away.
  sheet.out += "<span class=\"work\" data-cell=\"g" + g + ".fbest\">";
  if (sheet.answers) {
    sheet.out += formatFixed(gen.at("fbest").get<double>());
  }
  sheet.out += "</span> &middot; favg <span class=\"work\" data-cell=\"g" + g + ".favg\">";
  if (sheet.answers) {
    sheet.out += formatFixed(gen.at("favg").get<double>());
  }
  sheet.out +=
      "</span> &middot; best slot (the highest slot on a tie) <span class=\"work\" "
      "data-cell=\"g" +
      g + ".best\">";
  if (sheet.answers) {
    sheet.out += std::to_string(gen.at("best").get<int>());
  }
  sheet.out += "</span></p>";
}

// `previous` must be the generation directly before `gen`: parent slots index its population,
// while offspring slots index the population of `gen`.
void breedingTables(Sheet& sheet, const Json& gen, const Json& previous, int pcross) {
  const std::string g = std::to_string(gen.at("generation").get<std::int64_t>());
  const Json& before = previous.at("population");
  sheet.out += "<p>Elitism: slot 0 of generation " + g + " is a copy of slot ";
  sheet.out += "<span class=\"work\" data-cell=\"g" + g + ".elite\">";
  if (sheet.answers) {
    sheet.out += std::to_string(gen.at("elite").at("from").get<int>());
  }
  sheet.out += "</span> of generation " + std::to_string(std::stoll(g) - 1) + ".</p>";
  const Json& pairs = gen.at("pairs");
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    const Json& pair = pairs[k];
    // Pairs and tournaments count from 0 in the keys, while the caption counts pairs from 1.
    // Parents, masks and offspring count from 1 in both, so the first winner of the table headed
    // Pair 1 has the key "g1.p0.t0.winner" in generation 1.
    const std::string key = "g" + g + ".p" + std::to_string(k);
    sheet.out +=
        "<table class=\"pair\"><caption>Pair " + std::to_string(k + 1) + "</caption><tbody>";
    const Json& tournaments = pair.at("tournaments");
    // There can be more than two tournaments, since the one for parent 2 is run again when it
    // picks parent 1. The row therefore takes its parent number from the trace and not from the
    // position t.
    for (std::size_t t = 0; t < tournaments.size(); ++t) {
      const Json& tournament = tournaments[t];
      std::string entrants;
      for (const Json& e : tournament.at("entrants")) {
        entrants += (entrants.empty() ? "" : ", ") + std::to_string(e.get<int>());
      }
      sheet.out += "<tr><th>tournament for parent " +
                   std::to_string(tournament.at("for").get<int>()) + "</th>";
      sheet.given("entrants " + entrants, key + ".t" + std::to_string(t) + ".entrants");
      sheet.out += "<th>winner</th>";
      sheet.work(key + ".t" + std::to_string(t) + ".winner",
                 std::to_string(tournament.at("winner").get<int>()));
      sheet.out += "</tr>";
    }
    for (int q = 0; q < 2; ++q) {
      const std::size_t parent = pair.at("parents")[static_cast<std::size_t>(q)].get<std::size_t>();
      sheet.out += "<tr><th>parent " + std::to_string(q + 1) + "</th>";
      sheet.work(key + ".parent" + std::to_string(q + 1), chromosomeOf(before[parent]));
      sheet.out += "<th>its slot</th>";
      sheet.work(key + ".parent" + std::to_string(q + 1) + ".slot", std::to_string(parent));
      sheet.out += "</tr>";
    }
    const std::string kind = pair.at("crossover").get<std::string>();
    const int draw = pair.at("crossover_draw").get<int>();
    sheet.out += "<tr><th>crossover draw</th>";
    sheet.given(std::to_string(draw) + " (Pcross " + std::to_string(pcross) + ")", key + ".draw");
    sheet.out += "<th>crossover?</th>";
    sheet.work(key + ".crossed", kind == "none" ? "no" : "yes");
    sheet.out += "</tr>";
    // A pair without crossover gets no further row here, as its offspring are plain copies of the
    // parents.
    if (kind == "uniform") {
      for (int o = 0; o < 2; ++o) {
        sheet.out += "<tr><th>mask, offspring " + std::to_string(o + 1) + "</th>";
        sheet.given(pair.at("from")[static_cast<std::size_t>(o)].get<std::string>(),
                    key + ".mask" + std::to_string(o + 1));
        sheet.out += "<th>1: gene of parent 1, 2: of parent 2</th><td></td></tr>";
      }
    } else if (kind == "two-point") {
      // The second cut point is not part of the exchange, hence the minus 1 below: cut points 5
      // and 9 exchange genes 5 to 8. readTrace requires the second to be larger, so the range
      // holds at least one gene.
      const Json& segment = pair.at("segment");
      sheet.out += "<tr><th>cut points</th>";
      sheet.given(
          std::to_string(segment[0].get<int>()) + " and " + std::to_string(segment[1].get<int>()),
          key + ".segment");
      sheet.out += "<th>genes exchanged</th><td>" + std::to_string(segment[0].get<int>()) + " to " +
                   std::to_string(segment[1].get<int>() - 1) + "</td></tr>";
    }
    const Json& slots = pair.at("slots");
    for (int o = 0; o < 2; ++o) {
      const std::string okey = key + ".o" + std::to_string(o + 1);
      const Json& mutated = pair.at("mutated")[static_cast<std::size_t>(o)];
      // A pair may have one slot for its two offspring. With PopSize 4, slot 0 goes to the elite
      // and slots 1 to 3 remain for the four offspring of two pairs, so one is dropped. Reading
      // slots[1] without this test would go past the end of the list.
      const bool placed = static_cast<std::size_t>(o) < slots.size();
      sheet.out += "<tr><th>offspring " + std::to_string(o + 1) + " before mutation</th>";
      if (placed) {
        const Json& child =
            gen.at("population")[slots[static_cast<std::size_t>(o)].get<std::size_t>()];
        // The string before mutation is rebuilt from the individual that ended up in the slot, by
        // undoing its flips. A dropped offspring is in no slot, so there is nothing to rebuild it
        // from.
        sheet.work(okey + ".before", flipped(chromosomeOf(child), mutated));
      } else {
        sheet.given("(dropped: no slot left; it is still scored and counted)");
      }
      sheet.out += "<th>flip genes</th>";
      sheet.given(geneListText(mutated), okey + ".flips");
      sheet.out += "</tr>";
      if (placed) {
        const std::size_t slot = slots[static_cast<std::size_t>(o)].get<std::size_t>();
        sheet.out += "<tr><th>offspring " + std::to_string(o + 1) + " after mutation</th>";
        sheet.work(okey + ".after", chromosomeOf(gen.at("population")[slot]));
        sheet.out += "<th>into slot</th>";
        sheet.given(std::to_string(slot), okey + ".slot");
        sheet.out += "</tr>";
      }
    }
    sheet.out += "</tbody></table>";
  }
}

// The answers start on a new printed page, so they can be kept apart from the worksheet. The
// selectors depend on the class names and on keys ending in ".chromosome", so renaming either
// changes the layout.
const char* const SHEET_STYLE = R"(
body { font-family: "DejaVu Sans", system-ui, sans-serif; margin: 1.5rem; color: #000; }
h1 { font-size: 1.4rem; } h2 { font-size: 1.15rem; margin-top: 1.2rem; }
table { border-collapse: collapse; margin: 0.4rem 0 0.8rem; }
th, td { border: 1px solid #444; padding: 0.2rem 0.45rem; text-align: left; font-size: 0.9rem; }
th { background: #eee; font-weight: 600; }
td { font-family: "DejaVu Sans Mono", monospace; }
td.work { min-width: 9rem; height: 1.3rem; }
.population td.work[data-cell$=".chromosome"], .pair td.work { min-width: 16rem; }
caption { text-align: left; font-weight: 600; }
span.work { display: inline-block; min-width: 9rem; border-bottom: 1px solid #000; }
.rules li { margin: 0.15rem 0; }
.answers { break-before: page; }
.answers td.work { background: #f3f3f3; }
@media print { body { margin: 0; } }
)";

}  // namespace

std::string sheetPage(const std::filesystem::path& path) {
  const ViewTrace checked = readTrace(path);  // refuses what trace does not write
  const RunParameters& p = checked.parameters;
  // What counts is the generations written to the trace, both ends included, and not the length of
  // the run: 0:2 makes three.
  if (p.PopSize > MAX_SHEET_POPULATION ||
      checked.last - checked.first + 1 > MAX_SHEET_GENERATIONS) {
    throw LabError(EXIT_INVALID,
                   "\"" + path.string() + "\": a hand-simulation sheet takes at most PopSize " +
                       std::to_string(MAX_SHEET_POPULATION) + " and " +
                       std::to_string(MAX_SHEET_GENERATIONS) +
                       " generations; write one with sga-lab trace --pop 4 --generations 0:2");
  }
  // The result of readTrace holds the page's condensed text, without the field names used here, so
  // the file is read a second time. It must not change between the two readings. The first line is
  // the header and is skipped, as its values are already in `checked`.
  std::ifstream in(path, std::ios::binary);
  std::string line;
  std::getline(in, line);
  std::vector<Json> gens;
  while (std::getline(in, line)) {
    gens.push_back(Json::parse(line));
  }

  const std::string label =
      "PopSize " + std::to_string(p.PopSize) + ", " + (p.Crossover == 0 ? "uniform" : "two-point") +
      " crossover " + std::to_string(p.Pcross) + " %, mutation " + std::to_string(p.Pmut) +
      " %, tournament " + std::to_string(p.Tournament) + ", seed " + std::to_string(p.Seed);
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "style-src 'unsafe-inline'\">\n<title>A run of sga by hand</title>\n<style>";
  page += SHEET_STYLE;
  page += "</style>\n</head>\n<body>\n";
  // The worksheet has to come first, because the style sheet puts the page break before the
  // answers.
  for (const bool answers : {false, true}) {
    Sheet sheet;
    sheet.answers = answers;
    sheet.out +=
        answers ? "<section class=\"answers\" id=\"answers\">\n<h1>Answers: " + escapeHtml(label) +
                      "</h1>\n"
                : "<section class=\"worksheet\" id=\"worksheet\">\n<h1>A run of sga "
                  "by hand: " +
                      escapeHtml(label) + "</h1>\n";
    if (!answers) {
      sheet.out +=
          "<ol class=\"rules\">"
          "<li>Decode: the chromosome is a binary number v (gene 23 on the left); "
          "x = v / (2<sup>24</sup> &minus; 1) &middot; 50.</li>"
          "<li>Score: f(x) = sin(&pi;x) + 10 &middot; sin(&pi;x / 50), with &pi; = "
          "3.1415926535.</li>"
          "<li>Elitism: the best of the generation (on a tie the highest slot) is copied "
          "into slot 0 of the next.</li>"
          "<li>Tournament: of the entrants, in the order given, the first with the highest "
          "fitness wins; if parent 2's tournament picks parent 1 again it is run once "
          "more.</li>"
          "<li>Crossover happens when the crossover draw is below Pcross. Uniform: the mask "
          "says for each gene which parent the offspring takes it from. Two-point: the genes "
          "from the lower cut point up to, not including, the higher one are exchanged "
          "(offspring 1 takes them from parent 2). Without crossover the offspring are copies "
          "of parent 1 and parent 2.</li>"
          "<li>Mutation flips the listed genes (gene 0 is the rightmost).</li></ol>\n";
    }
    for (std::size_t i = 0; i < gens.size(); ++i) {
      const Json& gen = gens[i];
      const std::int64_t g = gen.at("generation").get<std::int64_t>();
      // The first generation written has no predecessor on the sheet, so only its population is
      // shown, even if it is not generation 0 and its line records pairs.
      if (i == 0) {
        sheet.out += "<h2>Generation " + std::to_string(g) +
                     (g == 0 ? ": the initial population" : "") + "</h2>\n";
        populationTable(sheet, gen, true);
        continue;
      }
      sheet.out +=
          "<h2>From generation " + std::to_string(g - 1) + " to " + std::to_string(g) + "</h2>\n";
      breedingTables(sheet, gen, gens[i - 1], p.Pcross);
      sheet.out += "<h2>Generation " + std::to_string(g) + "</h2>\n";
      populationTable(sheet, gen, false);
    }
    sheet.out += "</section>\n";
    page += sheet.out;
  }
  page += "</body>\n</html>\n";
  return page;
}

}  // namespace sga::lab::view
