/*
 * Measures how the genetic algorithm behaves over many seeded runs and sets the averages beside
 * predictions computed from theory. The four experiments build fresh runs through startedRun and
 * step them with breedGeneration, reading the population and statistics between steps, so whatever
 * describes generation t has to be taken before the next step. The predictions rest on exact
 * enumeration of the random source's draws, on tournament ranks and on schema bit masks. No state
 * is shared between experiments; each seed gets its own run.
 */
#include "lab/trace/lesson.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <numeric>
#include <stdexcept>

#include "engine/chromosome.hpp"
#include "lab/core/grid.hpp"
#include "report/report.hpp"
#include "run/driver.hpp"

namespace sga::lab::lesson {

namespace {

/// A run of `parameters` with a budget that never ends it: the experiments count generations.
RunState startedRun(RunParameters parameters, std::int32_t seed) {
  parameters.Seed = seed;
  parameters.Evals = INT32_MAX / 2;
  RunState run = createRun(parameters);
  startRun(run);
  return run;
}

// Entry i is the chromosome of individual i; schemaCounts relies on this to match values with
// winning chances and fitness by index.
std::vector<std::uint32_t> values(const Population& population) {
  std::vector<std::uint32_t> out;
  out.reserve(population.size());
  for (const Individual& individual : population) {
    out.push_back(chromosomeValue(individual.genes));
  }
  return out;
}

/// Chance that a tournament of `size` draws with replacement is won by each individual: a group
/// of m equally fit individuals at ranks a..a+m-1 (1 best) wins with
/// ((n-a+1)^s - (n-a-m+1)^s) / n^s, shared equally, since the first drawn of them wins.
std::vector<double> winningChances(const Population& population, int size) {
  const std::size_t n = population.size();
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Best first. The order among equal fitnesses does not matter, because a tied group is handled
  // as one block below.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return population[a].fitness > population[b].fitness;
  });
  const double s = std::max(size, 1);
  // Chance that all s draws fall among the `left` worst individuals; the difference of two such
  // powers is the chance that the best one drawn lies in the group between them.
  const auto power = [&](std::size_t left) { return std::pow(double(left) / double(n), s); };
  std::vector<double> chance(n, 0.0);
  for (std::size_t k = 0; k < n;) {
    std::size_t m = 1;
    while (k + m < n && population[order[k + m]].fitness == population[order[k]].fitness) {
      ++m;
    }
    // With fitnesses 9, 5, 5, 1 and size 2, the best gets 1 - 9/16 = 7/16, each 5 gets (9/16 -
    // 1/16) / 2 = 4/16 and the last gets 1/16, which add up to 1.
    const double share = (power(n - k) - power(n - k - m)) / double(m);
    for (std::size_t q = k; q < k + m; ++q) {
      chance[order[q]] = share;
    }
    k += m;
  }
  return chance;
}

}  // namespace

// Counts every possible draw instead of dividing by 100. The 32768 draws hold 327 full cycles and
// 68 extra values, so remainders 0 to 67 occur 328 times and the rest 327: 50 percent comes out as
// 16400/32768, about 0.5005.
double percentProbability(int percent) {
  int below = 0;
  for (int draw = 0; draw <= 32767; ++draw) {
    below += draw % 100 < percent ? 1 : 0;
  }
  return below / 32768.0;
}

// Needs popSize above 1 and tournament above 1 for a finite result, since ln 1 is 0. For 100 and 2
// it gives (4.605 + 1.527) / 0.693, about 8.85.
double takeoverFormula(int popSize, int tournament) {
  const double n = popSize;
  return (std::log(n) + std::log(std::log(n))) / std::log(double(tournament));
}

// Uses E[T] = sum of P(T > t) over t from 0, adding one tail per pass. With popSize 2 and
// tournament 2 the first pass has q = 1 - 0.5^2 = 0.75 and done = 0.75, so it adds 0.25 and moves
// the share to 0.875.
double takeoverByGenerations(int popSize, int tournament) {
  const double n = popSize;
  double share = 1.0 / n;
  double expected = 1.0;  // P(T > 0): generation 0 holds one best
  for (int t = 1; t < 100000; ++t) {
    const double q = 1.0 - std::pow(1.0 - share, tournament);
    const double done = std::pow(q, n - 1.0);
    expected += 1.0 - done;  // P(T > t)
    share = (1.0 + (n - 1.0) * q) / n;
    // Later tails are negligible once this one is; the loop's own limit ends it when the tail
    // shrinks too slowly.
    if (1.0 - done < 1e-12) {
      break;
    }
  }
  return expected;
}

std::vector<TakeoverRow> takeover(int popSize, const std::vector<int>& tournaments, SeedRange seeds,
                                  int maxGenerations) {
  std::vector<TakeoverRow> rows;
  for (const int tournament : tournaments) {
    RunParameters p;
    p.PopSize = popSize;
    p.Pcross = 0;
    p.Pmut = 0;
    p.Tournament = tournament;
    TakeoverRow row;
    row.tournament = tournament;
    row.formula = takeoverFormula(popSize, tournament);
    row.wholeGenerations = takeoverByGenerations(popSize, tournament);
    double sum = 0.0;
    double squares = 0.0;
    // The counter is 64-bit so that a last seed of INT32_MAX still ends the loop instead of
    // overflowing.
    for (std::int64_t seed = seeds.first; seed <= seeds.last; ++seed) {
      RunState run = startedRun(p, static_cast<std::int32_t>(seed));
      ++row.runs;
      // Generation 0 is tested before any breeding, so a run can count as reached with time 0.
      for (int g = 0; g <= maxGenerations; ++g) {
        if (g > 0) {
          breedGeneration(run);
        }
        // Compares the formatted texts, so equality holds as soon as the two round to the same
        // digits, even if the doubles still differ.
        if (formatFixed(run.statistics.favg) == formatFixed(run.statistics.fbest)) {
          ++row.reached;
          sum += g;
          squares += double(g) * g;
          break;
        }
      }
    }
    // Runs that gave up enter neither mean nor sd. When none arrived both stay 0, so `reached`
    // must be read along with them.
    if (row.reached > 0) {
      row.mean = sum / double(row.reached);
      // Sample variance from running sums: times 8 and 10 give sum 18, squares 164 and mean 9,
      // hence (164 - 162) / 1 = 2. Rounding can push it slightly below zero, which the max before
      // the square root absorbs.
      const double variance =
          row.reached > 1 ? (squares - sum * row.mean) / double(row.reached - 1) : 0.0;
      row.sd = std::sqrt(std::max(0.0, variance));
    }
    rows.push_back(row);
  }
  return rows;
}

DriftResult drift(int popSize, SeedRange seeds, int generations) {
  RunParameters p;
  p.PopSize = popSize;
  p.Pcross = 0;
  p.Pmut = 0;
  p.Tournament = 1;
  std::vector<double> sums(static_cast<std::size_t>(generations) + 1, 0.0);
  std::vector<double> firstPerGene(GENE_COUNT, 0.0);
  std::vector<double> lastPerGene(GENE_COUNT, 0.0);
  std::int64_t runs = 0;
  for (std::int64_t seed = seeds.first; seed <= seeds.last; ++seed) {
    RunState run = startedRun(p, static_cast<std::int32_t>(seed));
    ++runs;
    for (int g = 0; g <= generations; ++g) {
      if (g > 0) {
        breedGeneration(run);
      }
      int ones[GENE_COUNT] = {};
      for (const std::uint32_t value : values(run.current)) {
        for (int j = 0; j < GENE_COUNT; ++j) {
          ones[j] += static_cast<int>(value >> j & 1);
        }
      }
      double h = 0.0;
      for (int j = 0; j < GENE_COUNT; ++j) {
        const double share = double(ones[j]) / popSize;
        // Twice p(1 - p): 30 ones among 100 individuals give 0.42, and a gene that is the same in
        // everyone gives 0.
        const double gene = 2.0 * share * (1.0 - share);
        h += gene;
        if (g == 0) {
          firstPerGene[static_cast<std::size_t>(j)] += gene;
        }
        if (g == generations) {
          lastPerGene[static_cast<std::size_t>(j)] += gene;
        }
      }
      sums[static_cast<std::size_t>(g)] += h / GENE_COUNT;
    }
  }
  DriftResult result;
  double tt = 0.0;
  double tl = 0.0;
  for (int g = 0; g <= generations; ++g) {
    DriftRow row;
    row.generation = g;
    row.heterozygosity = sums[static_cast<std::size_t>(g)] / double(runs);
    row.ratio = row.heterozygosity / (sums[0] / double(runs));
    row.formula = std::pow(1.0 - 1.0 / popSize, g);
    // Generation 0 adds nothing to a line through the origin, and a ratio of 0 has no logarithm,
    // so both are left out of the fit.
    if (g > 0 && row.ratio > 0.0) {
      tt += double(g) * g;
      tl += g * std::log(row.ratio);
    }
    result.rows.push_back(row);
  }
  // tl / tt is the least-squares slope b of ln ratio = b t, and 1 - 1/N = e^b gives N. Ratios 0.99
  // and 0.9801 at generations 1 and 2 give b = ln 0.99 and N = 100.
  result.effectiveSize = tt > 0.0 ? 1.0 / (1.0 - std::exp(tl / tt)) : 0.0;
  for (int j = 0; j < GENE_COUNT; ++j) {
    const auto at = static_cast<std::size_t>(j);
    // A ratio of sums over the runs, not a mean of per-run ratios; a gene without variation in
    // generation 0 of any run gets 0 instead of a division by zero.
    result.perGene.push_back(firstPerGene[at] > 0.0 ? lastPerGene[at] / firstPerGene[at] : 0.0);
  }
  return result;
}

Schema parseSchema(const std::string& text) {
  if (text.size() != GENE_COUNT) {
    throw std::invalid_argument("a schema has 24 characters, 0, 1 or *, gene 23 first (got \"" +
                                text + "\")");
  }
  Schema schema;
  schema.text = text;
  int low = GENE_COUNT;
  int high = -1;
  for (int j = 0; j < GENE_COUNT; ++j) {
    // Text runs from gene 23 down to gene 0, so gene j sits at character 23 - j; the length check
    // above keeps this index in range.
    const char c = text[static_cast<std::size_t>(GENE_COUNT - 1 - j)];
    if (c == '*') {
      continue;
    }
    if (c != '0' && c != '1') {
      throw std::invalid_argument("a schema holds only 0, 1 and * (got \"" + text + "\")");
    }
    // Value bits are set only where mask bits are, which is what lets (chromosome & mask) == value
    // serve as the membership test.
    schema.mask |= std::uint32_t{1} << j;
    schema.value |= c == '1' ? std::uint32_t{1} << j : 0;
    low = std::min(low, j);
    high = std::max(high, j);
  }
  schema.order = std::popcount(schema.mask);
  // Defined genes 23 and 0 alone give order 2 and length 23. Without any defined gene, low and
  // high still hold their start values and would give -25.
  schema.length = schema.order > 0 ? high - low : 0;
  return schema;
}

double disruption(const Schema& schema, int crossover) {
  // Without defined genes there is nothing to break, and the uniform formula below would give -1.
  if (schema.order == 0) {
    return 0.0;
  }
  if (crossover == 0) {
    // Each of the two offspring matches a given parent in all o genes with 2^-o, so 2 * 2^-o
    // survive on average: order 3 gives 1 - 1/4 = 0.75, and order 1 gives 0.
    return 1.0 - std::ldexp(1.0, 1 - schema.order);
  }
  // Cut points are draws (0 to 32767) modulo 24, the second redrawn until it differs.
  std::array<double, GENE_COUNT> cut{};
  for (int draw = 0; draw <= 32767; ++draw) {
    cut[static_cast<std::size_t>(draw % GENE_COUNT)] += 1.0 / 32768.0;
  }
  double split = 0.0;
  for (int first = 0; first < GENE_COUNT; ++first) {
    for (int second = 0; second < GENE_COUNT; ++second) {
      if (first == second) {
        continue;
      }
      const int a = std::min(first, second);
      const int b = std::max(first, second);
      // Bits a to b - 1: cuts 2 and 5 give 31 & ~3 = 28, genes 2, 3 and 4. As b is at most 23,
      // gene 23 never falls inside.
      const std::uint32_t segment = ((std::uint32_t{1} << b) - 1) & ~((std::uint32_t{1} << a) - 1);
      const std::uint32_t inside = schema.mask & segment;
      if (inside != 0 && inside != schema.mask) {
        const auto p1 = cut[static_cast<std::size_t>(first)];
        // Redrawing until the cuts differ makes the second cut's chance conditional, hence the
        // division by 1 - p1.
        split += p1 * cut[static_cast<std::size_t>(second)] / (1.0 - p1);
      }
    }
  }
  return split;
}

std::vector<SchemaRow> schemaCounts(const RunParameters& parameters, SeedRange seeds,
                                    const std::vector<Schema>& schemata) {
  const int n = parameters.PopSize;
  const std::int64_t generations = generationCount(parameters);
  const double pc = percentProbability(parameters.Pcross);
  const double pm = percentProbability(parameters.Pmut);
  struct Sums {
    double observed = 0, bound = 0, growth = 0, ratio = 0, difference = 0, squares = 0;
    std::int64_t count = 0, below = 0;
  };
  std::vector<Sums> sums(schemata.size());
  for (std::int64_t seed = seeds.first; seed <= seeds.last; ++seed) {
    RunState run = startedRun(parameters, static_cast<std::int32_t>(seed));
    for (std::int64_t g = 0; g < generations; ++g) {
      // Chances, chromosomes, elite and average must all be taken from generation t before
      // breedGeneration moves the run on.
      const std::vector<double> chance = winningChances(run.current, parameters.Tournament);
      const std::vector<std::uint32_t> before = values(run.current);
      const int elite = run.statistics.bestIndex;
      const double favg = run.statistics.sum / n;
      std::vector<int> members(schemata.size(), 0);
      std::vector<double> bounds(schemata.size(), 0.0);
      std::vector<bool> counted(schemata.size(), false);
      for (std::size_t h = 0; h < schemata.size(); ++h) {
        const Schema& schema = schemata[h];
        double selected = 0.0;
        double fitness = 0.0;
        for (int i = 0; i < n; ++i) {
          if ((before[static_cast<std::size_t>(i)] & schema.mask) == schema.value) {
            ++members[h];
            selected += chance[static_cast<std::size_t>(i)];
            fitness += run.current[static_cast<std::size_t>(i)].fitness;
          }
        }
        // A schema held by nobody or by everybody is not an observation; skipping it also keeps
        // the divisions by members[h] below valid.
        if (members[h] == 0 || members[h] == n) {
          continue;
        }
        counted[h] = true;
        const bool eliteInside =
            (before[static_cast<std::size_t>(elite)] & schema.mask) == schema.value;
        // Lower bound, as it ignores members newly created by crossover or mutation. With n = 100,
        // selected 0.2, pc times disruption 0.3, pm 0.01, order 2 and the elite inside: 1 + 99 *
        // 0.2 * 0.7 * 0.9801, about 14.58.
        bounds[h] = (eliteInside ? 1.0 : 0.0) +
                    (n - 1) * selected * (1.0 - pc * disruption(schema, parameters.Crossover)) *
                        std::pow(1.0 - pm, schema.order);
        sums[h].growth += n * selected / members[h];
        sums[h].ratio += favg != 0.0 ? fitness / members[h] / favg : 0.0;
      }
      breedGeneration(run);
      const std::vector<std::uint32_t> after = values(run.current);
      for (std::size_t h = 0; h < schemata.size(); ++h) {
        if (!counted[h]) {
          continue;
        }
        int next = 0;
        for (const std::uint32_t value : after) {
          next += (value & schemata[h].mask) == schemata[h].value ? 1 : 0;
        }
        Sums& s = sums[h];
        s.observed += next;
        s.bound += bounds[h];
        // Paired within the same generation, so the standard error describes the mean difference
        // itself rather than two separate means.
        const double difference = next - bounds[h];
        s.difference += difference;
        s.squares += difference * difference;
        s.below += next < bounds[h] ? 1 : 0;
        ++s.count;
      }
    }
  }
  std::vector<SchemaRow> rows;
  for (std::size_t h = 0; h < schemata.size(); ++h) {
    const Sums& s = sums[h];
    SchemaRow row;
    row.schema = schemata[h].text;
    row.order = schemata[h].order;
    row.length = schemata[h].length;
    row.disruption = disruption(schemata[h], parameters.Crossover);
    row.observations = s.count;
    if (s.count > 0) {
      const double c = double(s.count);
      row.observed = s.observed / c;
      row.bound = s.bound / c;
      row.growth = s.growth / c;
      row.ratio = s.ratio / c;
      row.shareBelow = double(s.below) / c;
      const double mean = s.difference / c;
      const double variance = s.count > 1 ? (s.squares - s.difference * mean) / (c - 1) : 0.0;
      // Standard error of the mean: the sample variance over the count, under the root. It treats
      // all observations as independent.
      row.differenceError = std::sqrt(std::max(0.0, variance) / c);
    }
    rows.push_back(row);
  }
  return rows;
}

CliffResult cliff(const RunParameters& parameters, SeedRange seeds) {
  CliffResult result;
  result.xBelow = xOfValue(result.below);
  result.xAbove = xOfValue(result.above);
  result.fitnessBelow = fitnessOfValue(result.below);
  result.fitnessAbove = fitnessOfValue(result.above);
  result.hamming = std::popcount(result.below ^ result.above);
  result.f25 = objective(25.0);
  const std::int64_t generations = generationCount(parameters);
  // Below any possible side size, so the first generation examined is always recorded, even when
  // one side is empty.
  int bestSmaller = -1;
  for (std::int64_t seed = seeds.first; seed <= seeds.last; ++seed) {
    RunState run = startedRun(parameters, static_cast<std::int32_t>(seed));
    for (std::int64_t g = 0; g <= generations; ++g) {
      if (g > 0) {
        breedGeneration(run);
      }
      std::vector<std::uint32_t> left;
      std::vector<std::uint32_t> right;
      for (const Individual& individual : run.current) {
        const double x = decodeX(individual.genes);
        // Individuals outside [23.5, 25.5] belong to neither side and do not affect the choice.
        if (x >= 23.5 && x < 25.0) {
          left.push_back(chromosomeValue(individual.genes));
        } else if (x >= 25.0 && x <= 25.5) {
          right.push_back(chromosomeValue(individual.genes));
        }
      }
      const int smaller = static_cast<int>(std::min(left.size(), right.size()));
      // Splits are ranked by their smaller side: 15 and 14 beat 40 and 12. Ties keep the earlier
      // find, and the pairwise distances are computed only for a new best.
      if (smaller <= bestSmaller) {
        continue;
      }
      bestSmaller = smaller;
      result.seed = static_cast<std::int32_t>(seed);
      result.generation = g;
      result.left = static_cast<int>(left.size());
      result.right = static_cast<int>(right.size());
      double across = 0.0;
      for (const std::uint32_t a : left) {
        for (const std::uint32_t b : right) {
          across += std::popcount(a ^ b);
        }
      }
      double within = 0.0;
      double pairs = 0.0;
      // Pairs of both sides are pooled into one mean: sides of 3 and 2 contribute 3 + 1 = 4 pairs.
      for (const std::vector<std::uint32_t>* side : {&left, &right}) {
        for (std::size_t a = 0; a < side->size(); ++a) {
          for (std::size_t b = a + 1; b < side->size(); ++b) {
            within += std::popcount((*side)[a] ^ (*side)[b]);
            pairs += 1.0;
          }
        }
      }
      result.across = smaller > 0 ? across / (double(left.size()) * double(right.size())) : 0.0;
      result.within = pairs > 0.0 ? within / pairs : 0.0;
    }
  }
  return result;
}

}  // namespace sga::lab::lesson
