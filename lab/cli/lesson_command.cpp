// sga-lab lesson NAME: the lesson's experiments, measured over many runs and printed next to
// the formula each is compared with.
#include <CLI/CLI.hpp>
#include <charconv>
#include <cstdio>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/chromosome.hpp"
#include "lab/cli/commands.hpp"
#include "lab/trace/lesson.hpp"
#include "report/report.hpp"

namespace sga::lab {

namespace {

using Json = nlohmann::ordered_json;

// The initial values double as the defaults shown in the help, through capture_default_str. Not
// every experiment reads every field: generations matters to drift alone.
struct LessonOptions {
  std::string name;
  std::string seeds;  ///< empty: the experiment's own
  int popSize = 100;
  int generations = 100;
  bool json = false;
};

// Reads "A:B", or "A" as the range A to A; an empty text gives the experiment's own range. It runs
// inside the callback, not as a CLI11 check, and throws a ValidationError for what it cannot read.
lesson::SeedRange seedRange(const std::string& text, lesson::SeedRange fallback) {
  if (text.empty()) {
    return fallback;
  }
  // The whole part must be consumed, so "5x", " 5" and "+5" are refused, as are an empty part and
  // a number too large for 32 bits.
  const auto number = [&](std::string_view part, std::int32_t& value) {
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    return !part.empty() && error == std::errc() && end == part.data() + part.size();
  };
  const std::size_t colon = text.find(':');
  lesson::SeedRange range;
  // Without a colon, substr(0, npos) is the whole text and the comma expression copies first to
  // last and yields true. "3:" fails on its empty second part, "1:2:3" because reading "2:3" stops
  // at the colon.
  const bool read =
      number(std::string_view(text).substr(0, colon), range.first) &&
      (colon == std::string::npos ? (range.last = range.first, true)
                                  : number(std::string_view(text).substr(colon + 1), range.last));
  if (!read || range.last < range.first) {
    throw CLI::ValidationError("--seeds",
                               "expects A:B or A with whole numbers A <= B (got \"" + text + "\")");
  }
  return range;
}

// Returns a string so that a caller can right-align the rounded number with a plain %s width.
std::string fixed(double value, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

// The + flag writes the sign of positive values too, so a difference column shows the direction at
// a glance.
std::string signedFixed(double value, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%+.*f", digits, value);
  return text;
}

Json seedsJson(lesson::SeedRange seeds) {
  return Json::array({seeds.first, seeds.last});
}

std::string seedsText(lesson::SeedRange seeds) {
  return "seeds " + std::to_string(seeds.first) + " to " + std::to_string(seeds.last);
}

void printTakeover(const LessonOptions& options) {
  const lesson::SeedRange seeds = seedRange(options.seeds, {1, 1000});
  const auto rows = lesson::takeover(options.popSize, {2, 3, 5}, seeds, 1000);
  if (options.json) {
    Json out = {{"experiment", "takeover"},
                {"PopSize", options.popSize},
                {"seeds", seedsJson(seeds)},
                {"rows", Json::array()}};
    for (const auto& row : rows) {
      out["rows"].push_back({{"tournament", row.tournament},
                             {"runs", row.runs},
                             {"reached", row.reached},
                             {"mean", row.mean},
                             {"sd", row.sd},
                             {"formula", row.formula},
                             {"whole_generations", row.wholeGenerations}});
    }
    std::cout << out.dump() << '\n';
    return;
  }
  std::cout << "Takeover time: selection alone (Pcross 0, Pmut 0), PopSize " << options.popSize
            << ", " << seedsText(seeds)
            << ";\nthe first generation whose favg equals fbest as sga prints them; in whole "
               "generations:\nthe best's expected share generation by generation, taken over "
               "with q^(n - 1).\n\n"
            << "tournament  runs  taken over  mean generations     sd  (ln n + ln ln n)/ln s  "
               "difference  in whole generations\n";
  // The heading goes through std::cout and the rows through printf. They come out in this order
  // because the two are synchronised by default; turning sync_with_stdio off would need a flush
  // between them.
  for (const auto& row : rows) {
    std::printf("%10d  %4lld  %10lld  %16s  %5s  %21s  %10s  %20s\n", row.tournament,
                static_cast<long long>(row.runs), static_cast<long long>(row.reached),
                fixed(row.mean, 3).c_str(), fixed(row.sd, 2).c_str(), fixed(row.formula, 3).c_str(),
                signedFixed(row.mean - row.formula, 3).c_str(),
                fixed(row.wholeGenerations, 3).c_str());
  }
}

// Prints the measured heterozygosity next to (1 - 1/N)^t. A gene with as many 1s as 0s has 2 p (1
// - p) = 0.5, the maximum, and one on which all individuals agree has 0, so H(t)/H(0) is the share
// of the initial diversity that is left.
void printDrift(const LessonOptions& options) {
  const lesson::SeedRange seeds = seedRange(options.seeds, {1, 200});
  const auto result = lesson::drift(options.popSize, seeds, options.generations);
  if (options.json) {
    Json out = {{"experiment", "drift"},      {"PopSize", options.popSize},
                {"seeds", seedsJson(seeds)},  {"effective_size", result.effectiveSize},
                {"per_gene", result.perGene}, {"rows", Json::array()}};
    for (const auto& row : result.rows) {
      out["rows"].push_back({{"generation", row.generation},
                             {"heterozygosity", row.heterozygosity},
                             {"ratio", row.ratio},
                             {"formula", row.formula}});
    }
    std::cout << out.dump() << '\n';
    return;
  }
  std::cout << "Genetic drift: tournament 1, Pcross 0, Pmut 0, PopSize " << options.popSize << ", "
            << seedsText(seeds)
            << ";\nH(t): mean over genes and runs of 2 p (1 - p), p the share of 1s at a gene.\n\n"
            << "generation  H(t)    H(t)/H(0)  (1 - 1/N)^t  difference\n";
  for (const auto& row : result.rows) {
    // Thins out the table only: generations 1, 5 and the multiples of 10 are printed, while the
    // JSON above has every row.
    if (row.generation % 10 != 0 && row.generation != 1 && row.generation != 5) {
      continue;
    }
    std::printf("%10d  %6s  %9s  %11s  %10s\n", row.generation,
                fixed(row.heterozygosity, 4).c_str(), fixed(row.ratio, 4).c_str(),
                fixed(row.formula, 4).c_str(), signedFixed(row.ratio - row.formula, 4).c_str());
  }
  // The formula value comes from the last row, so rows must not be empty; the command accepts no
  // fewer than 1 generation. For N = 100 and t = 100 it is 0.99^100, about 0.366, the value to
  // hold the genes' own ratios against.
  std::cout << "\nThe N for which (1 - 1/N)^t fits best: " << fixed(result.effectiveSize, 1)
            << " (PopSize " << options.popSize << ").\nEach gene's own H(t)/H(0) at generation "
            << options.generations << ", gene 23 first (formula "
            << fixed(result.rows.back().formula, 4) << "):\n";
  // Counts down so that the genes stand in the order of the schema strings, highest first, in
  // three lines of 8: a line starts at genes 23, 15 and 7 and ends after 16, 8 and 0.
  for (int j = GENE_COUNT - 1; j >= 0; --j) {
    std::cout << (j % 8 == 7 ? " " : "") << ' '
              << fixed(result.perGene[static_cast<std::size_t>(j)], 3) << (j % 8 == 0 ? "\n" : "");
  }
}

// The leftmost character is gene 23 and * leaves a gene free. Order counts the defined genes and
// length is the distance between the outermost two: "011" at the top has order 3 and length 2, the
// last schema order 2 and length 23, so that crossover has the most room to separate its genes.
const std::vector<std::string> LESSON_SCHEMATA = {
    "0***********************",  // gene 23 is 0: x below 25
    "011*********************",  // x from 18.75 to 25
    "01111101****************",  // the optimum's eight top genes
    "0**********************1",  // two defined genes, as far apart as they can be
};

void printSchema(const LessonOptions& options) {
  const lesson::SeedRange seeds = seedRange(options.seeds, {1, 100});
  std::vector<lesson::Schema> schemata;
  for (const std::string& text : LESSON_SCHEMATA) {
    schemata.push_back(lesson::parseSchema(text));
  }
  // Filled across both crossover kinds and dumped once after the loop, so that --json stays one
  // line; in table mode it is built but not printed.
  Json out = {{"experiment", "schema"},
              {"PopSize", options.popSize},
              {"seeds", seedsJson(seeds)},
              {"pc", lesson::percentProbability(75)},
              {"pm", lesson::percentProbability(5)},
              {"runs", Json::array()}};
  for (const int crossover : {0, 1}) {
    // Only PopSize and Crossover are set; the rest keeps the defaults of RunParameters. The 75 and
    // 5 per cent in the JSON and in the table's heading, and its tournament 3, are written out by
    // hand, so a changed default must be changed there too.
    RunParameters p;
    p.PopSize = options.popSize;
    p.Crossover = crossover;
    const auto rows = lesson::schemaCounts(p, seeds, schemata);
    const char* name = crossover == 0 ? "uniform" : "two-point";
    if (options.json) {
      Json run = {{"crossover", name}, {"rows", Json::array()}};
      for (const auto& row : rows) {
        run["rows"].push_back({{"schema", row.schema},
                               {"order", row.order},
                               {"length", row.length},
                               {"disruption", row.disruption},
                               {"observations", row.observations},
                               {"observed", row.observed},
                               {"bound", row.bound},
                               {"growth", row.growth},
                               {"ratio", row.ratio},
                               {"difference_error", row.differenceError},
                               {"share_below", row.shareBelow}});
      }
      out["runs"].push_back(run);
      continue;
    }
    // In the bound, D(H) is the disruption column and o the order. Taking pm as 0.05, the factor
    // (1 - pm)^o is about 0.86 for order 3 and 0.66 for order 8, so a schema with many defined
    // genes needs more selection to hold its count.
    std::cout << "Schema counts: the default run (" << name << " crossover 75 %, mutation 5 %, "
              << "tournament 3), PopSize " << options.popSize << ", " << seedsText(seeds)
              << ";\ngenerations with 0 < m(H, t) < N. Bound: [elite in H] + (N - 1) P_sel(H) "
                 "(1 - pc D(H)) (1 - pm)^o.\n\n"
              << "schema                    o   d  D(H)   growth  f(H)/f   m(H,t+1)  bound    "
                 "+-2se   below\n";
    // Two columns are scaled for reading: the standard error is doubled for "+-2se" and the share
    // becomes a percentage, 0.025 printing as 2.5%. The JSON keeps both as they are.
    for (const auto& row : rows) {
      std::printf(
          "%s  %2d  %2d  %5s  %6s  %7s  %8s  %7s  %6s  %5s%%\n", row.schema.c_str(), row.order,
          row.length, fixed(row.disruption, 3).c_str(), fixed(row.growth, 3).c_str(),
          fixed(row.ratio, 3).c_str(), fixed(row.observed, 3).c_str(), fixed(row.bound, 3).c_str(),
          fixed(2 * row.differenceError, 3).c_str(), fixed(100 * row.shareBelow, 1).c_str());
    }
    std::cout << '\n';
  }
  if (options.json) {
    std::cout << out.dump() << '\n';
  }
}

void printCliff(const LessonOptions& options) {
  const lesson::SeedRange seeds = seedRange(options.seeds, {1, 30});
  RunParameters p;
  p.PopSize = options.popSize;
  const lesson::CliffResult c = lesson::cliff(p, seeds);
  if (options.json) {
    Json out = {{"experiment", "cliff"},
                {"below", c.below},
                {"above", c.above},
                {"x_below", c.xBelow},
                {"x_above", c.xAbove},
                {"fitness_below", c.fitnessBelow},
                {"fitness_above", c.fitnessAbove},
                {"hamming", c.hamming},
                {"f25", c.f25},
                {"seed", c.seed},
                {"generation", c.generation},
                {"left", c.left},
                {"right", c.right},
                {"across", c.across},
                {"within", c.within}};
    std::cout << out.dump() << '\n';
    return;
  }
  // The two bit strings are literals, not derived from c.below and c.above. As binary numbers they
  // are 8388607 and 8388608, one apart, yet they differ in all 24 genes, which is the cliff.
  std::cout << "The Hamming cliff at x = 25: f(25) = " << formatFixed(c.f25) << "\n  " << c.below
            << " = 011111111111111111111111: x = " << fixed(c.xBelow, 7)
            << ", f = " << formatFixed(c.fitnessBelow) << "\n  " << c.above
            << " = 100000000000000000000000: x = " << fixed(c.xAbove, 7)
            << ", f = " << formatFixed(c.fitnessAbove) << "\n  neighbours in x, " << c.hamming
            << " genes apart.\n\nThe most even split on the optimum's hill (default run, PopSize "
            << options.popSize << ", " << seedsText(seeds) << "): seed " << c.seed
            << ", generation " << c.generation << ": " << c.left
            << " individuals with x in [23.5, 25), " << c.right
            << " in [25, 25.5];\nmean Hamming distance " << fixed(c.across, 2)
            << " genes between the two sides, " << fixed(c.within, 2) << " within a side.\n";
}

// The last branch takes any other name as cliff and relies on the IsMember check of the command. A
// new experiment needs a branch here as well as a name there, or it would run the cliff.
void runLesson(const LessonOptions& options) {
  if (options.name == "takeover") {
    printTakeover(options);
  } else if (options.name == "drift") {
    printDrift(options);
  } else if (options.name == "schema") {
    printSchema(options);
  } else {
    printCliff(options);
  }
}

}  // namespace

void addLessonCommand(CLI::App& app) {
  auto options = std::make_shared<LessonOptions>();
  CLI::App* command = app.add_subcommand(
      "lesson",
      "The lesson's experiments (docs/lesson): takeover (selection alone, against "
      "(ln n + ln ln n)/ln s), drift (no selection, no variation, against (1 - 1/N)^t), schema "
      "(schema counts against the schema theorem's bound) and cliff (the Hamming cliff at "
      "x = 25); prints the measurement next to the formula.");
  command->add_option("name", options->name, "takeover, drift, schema or cliff")
      ->required()
      ->check(CLI::IsMember({"takeover", "drift", "schema", "cliff"}))
      ->type_name("NAME");
  // The defaults in this text repeat the fallback ranges that the print functions pass to
  // seedRange; the two have to be changed together.
  command
      ->add_option("--seeds", options->seeds,
                   "Seeds A:B (default: takeover 1:1000, drift 1:200, schema 1:100, cliff 1:30)")
      ->type_name("A:B");
  command->add_option("--pop", options->popSize, "PopSize")
      ->capture_default_str()
      ->check(CLI::Range(4, 10000))
      ->type_name("N");
  command->add_option("--generations", options->generations, "drift: generations followed")
      ->capture_default_str()
      ->check(CLI::Range(1, 10000))
      ->type_name("T");
  command->add_flag("--json", options->json, "One JSON line instead of the table");
  // The copied shared_ptr keeps the options alive until CLI11 calls back, after this function has
  // returned.
  command->callback([options] { runCommand([&] { runLesson(*options); }); });
}

}  // namespace sga::lab
