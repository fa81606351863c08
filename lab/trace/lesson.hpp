#pragma once

// The lesson's four experiments, each a measurement over many runs of sga next to the
// textbook formula it is compared with: takeover time under selection alone, genetic drift
// without selection or variation, schema counts against the schema theorem's bound with this
// program's selection, crossover and mutation, and the Hamming cliff at x = 25.

#include <cstdint>
#include <string>
#include <vector>

#include "run/parameters.hpp"

namespace sga::lab::lesson {

/// Seeds first..last, both included.
struct SeedRange {
  std::int32_t first = 1;
  std::int32_t last = 1000;
};

/// Probability that a draw (0 to 32767) taken modulo 100 is below `percent`: the percent test
/// of the random source, whose draws are not quite uniform modulo 100.
double percentProbability(int percent);

// ---- Takeover --------------------------------------------------------------------------------

struct TakeoverRow {
  int tournament = 2;
  std::int64_t runs = 0;
  std::int64_t reached = 0;  ///< runs whose printed favg reached the printed fbest
  double mean = 0.0;         ///< generations until then, over the runs that reached it
  double sd = 0.0;
  double formula = 0.0;           ///< (ln n + ln ln n) / ln s
  double wholeGenerations = 0.0;  ///< takeoverByGenerations
};

/// (ln n + ln ln n) / ln s for PopSize n and tournament size s.
double takeoverFormula(int popSize, int tournament);

/// The expected takeover generation when the best's share follows its expectation generation
/// by generation: p' = (1 + (n - 1) q) / n with q = 1 - (1 - p)^s (the elite and n - 1
/// tournament winners), from p = 1/n, and the whole population is the best's at generation t
/// with probability q_t^(n - 1).
double takeoverByGenerations(int popSize, int tournament);

/// Selection alone (Pcross 0, Pmut 0): for each tournament size, the first generation whose
/// favg equals fbest as sga prints them, over `seeds`, giving up after `maxGenerations`.
std::vector<TakeoverRow> takeover(int popSize, const std::vector<int>& tournaments, SeedRange seeds,
                                  int maxGenerations);

// ---- Drift -----------------------------------------------------------------------------------

struct DriftRow {
  int generation = 0;
  double heterozygosity = 0.0;  ///< mean over genes and seeds of 2 p (1 - p)
  double ratio = 0.0;           ///< heterozygosity / that of generation 0
  double formula = 0.0;         ///< (1 - 1/PopSize)^t
};

struct DriftResult {
  std::vector<DriftRow> rows;   ///< generations 0..generations
  double effectiveSize = 0.0;   ///< N with (1 - 1/N)^t fitted to the ratios (least squares in log)
  std::vector<double> perGene;  ///< gene j's own ratio at the last generation, over the runs
};

/// Tournament 1, Pcross 0, Pmut 0: only sampling changes the gene frequencies.
DriftResult drift(int popSize, SeedRange seeds, int generations);

// ---- Schemata --------------------------------------------------------------------------------

/// A schema of 24 characters over 0, 1 and *, gene 23 first like a trace's chromosome.
struct Schema {
  std::string text;
  std::uint32_t mask = 0;   ///< bit j set where gene j is defined
  std::uint32_t value = 0;  ///< the defined genes' values
  int order = 0;
  int length = 0;  ///< defining length: highest defined gene minus lowest
};

/// Reads a schema; throws std::invalid_argument for anything but 24 characters of 0, 1, *.
Schema parseSchema(const std::string& text);

/// Probability that this program's crossover (`crossover` 0 uniform, else two-point) leaves an
/// offspring without the schema of the parent it is counted from: two-point exchanges genes
/// [a, b), the cut points being draws modulo 24 (the second redrawn while equal), and disrupts
/// when the segment holds some but not all defined genes; uniform takes each gene of each
/// offspring from either parent by a coin, so an offspring holds all defined genes of one given
/// parent with 2^-o.
double disruption(const Schema& schema, int crossover);

struct SchemaRow {
  std::string schema;
  int order = 0;
  int length = 0;
  double disruption = 0.0;
  std::int64_t observations = 0;  ///< generations t with 0 < m(H, t) < PopSize
  double observed = 0.0;          ///< mean m(H, t + 1)
  double bound = 0.0;             ///< mean of the theorem's expected lower bound
  double growth = 0.0;            ///< mean tournament growth factor N P_sel(H) / m(H, t)
  double ratio = 0.0;             ///< mean f(H) / f-average, the textbook factor, for comparison
  double differenceError = 0.0;   ///< standard error of the mean of m(H, t + 1) - bound
  double shareBelow = 0.0;        ///< share of the generations with m(H, t + 1) below the bound
};

/// For each schema over the runs of `parameters` with `seeds`: m(H, t + 1) against
/// [elite in H] + (PopSize - 1) P_sel(H) (1 - pc D(H)) (1 - pm)^o, where P_sel is the chance a
/// tournament of this size is won by a member of H, from the members' ranks.
std::vector<SchemaRow> schemaCounts(const RunParameters& parameters, SeedRange seeds,
                                    const std::vector<Schema>& schemata);

// ---- The Hamming cliff -----------------------------------------------------------------------

struct CliffResult {
  std::uint32_t below = (1u << 23) - 1;
  std::uint32_t above = 1u << 23;
  double xBelow = 0.0;
  double xAbove = 0.0;
  double fitnessBelow = 0.0;
  double fitnessAbove = 0.0;
  int hamming = 0;        ///< genes in which the two differ
  double f25 = 0.0;       ///< the objective at x = 25
  std::int32_t seed = 0;  ///< the run and generation with the most even split on the hill
  std::int64_t generation = 0;
  int left = 0;         ///< individuals with x in [23.5, 25): gene 23 is 0
  int right = 0;        ///< individuals with x in [25, 25.5]: gene 23 is 1
  double across = 0.0;  ///< mean Hamming distance between a left and a right individual
  double within = 0.0;  ///< mean Hamming distance between two individuals on the same side
};

/// The cliff's facts, and the generation of the runs of `parameters` with `seeds` whose
/// population is split most evenly across it (the larger smaller side).
CliffResult cliff(const RunParameters& parameters, SeedRange seeds);

}  // namespace sga::lab::lesson
