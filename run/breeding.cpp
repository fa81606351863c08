#include "run/breeding.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/cpu_features.hpp"
#include "engine/draw_buffer.hpp"
#include "engine/fitness_batch.hpp"
#include "engine/fitness_cache.hpp"
#include "engine/index_reduction.hpp"

namespace sga {

namespace {

/// Offspring are scored in batches, this many behind the newest: their cache entries, asked
/// for as each offspring is bred, have arrived by then.
constexpr std::size_t SCORING_LAG = 256;
/// Populations from this size on are beyond the nearest caches: the individuals a pair will
/// draw are asked for two pairs ahead.
constexpr std::size_t PREFETCH_FROM = 16384;
/// Tournaments up to this many rounds compare every round without a branch; longer ones stop
/// comparing at the population's best fitness.
constexpr std::int32_t SHORT_TOURNAMENT = 8;
/// Draws an initial individual takes: 24 genes and the one that sets the upper half.
constexpr int INITIAL_DRAWS = GENE_COUNT + 1;
/// Initial individuals computed side by side, one per vector lane.
constexpr std::size_t INITIAL_LANES = 16;
/// Populations from this size on score their initial individuals through a table of every
/// value the initial rule allows: the twelve lower genes and one bit for the upper half.
constexpr std::size_t INITIAL_TABLE_FROM = 4096;
constexpr std::size_t INITIAL_VALUES = std::size_t{1} << (GENE_COUNT / 2 + 1);
constexpr std::uint32_t UPPER_HALF = 0xFFF000u;
constexpr std::uint32_t ALL_GENES = 0xFFFFFFu;
/// Draws a pair reads after its tournaments: the crossing test, two per gene for a uniform
/// crossover (a segment's cut points take fewer, and ask for more themselves when they repeat),
/// one per gene and offspring for the mutation.
constexpr int PAIR_DRAWS = 1 + 4 * GENE_COUNT;

/// A_k and C_k for k = 1 to INITIAL_DRAWS, and for one step of every lane at once.
struct InitialJumps {
  std::array<std::uint32_t, INITIAL_DRAWS> multiplier{};
  std::array<std::uint32_t, INITIAL_DRAWS> increment{};
  std::uint32_t laneMultiplier = 1u;
  std::uint32_t laneIncrement = 0u;
};

constexpr InitialJumps makeInitialJumps() {
  InitialJumps jumps;
  std::uint32_t a = 1u;
  std::uint32_t c = 0u;
  for (std::size_t k = 0; k < INITIAL_LANES * INITIAL_DRAWS; ++k) {
    a *= 214013u;
    c = c * 214013u + 2531011u;
    if (k < INITIAL_DRAWS) {
      jumps.multiplier[k] = a;
      jumps.increment[k] = c;
    }
  }
  jumps.laneMultiplier = a;
  jumps.laneIncrement = c;
  return jumps;
}

constexpr InitialJumps INITIAL_JUMPS = makeInitialJumps();

/// The values of `count` initial individuals drawn from `seed`. Individual i's draws follow
/// the state 25 i steps on; its twelve lower genes pass the percent test against 50, its last
/// draw sets the upper half (even: all 1) and the draws of the upper genes are overwritten.
[[gnu::always_inline]] inline void initialValues(std::uint32_t* values, std::size_t count,
                                                 std::uint32_t seed) {
  std::array<std::uint32_t, INITIAL_LANES> lanes{};
  lanes[0] = seed;
  for (std::size_t l = 1; l < INITIAL_LANES; ++l) {
    lanes[l] = INITIAL_JUMPS.multiplier[INITIAL_DRAWS - 1] * lanes[l - 1] +
               INITIAL_JUMPS.increment[INITIAL_DRAWS - 1];
  }
  for (std::size_t first = 0; first < count; first += INITIAL_LANES) {
    std::array<std::uint32_t, INITIAL_LANES> out{};
    for (std::size_t l = 0; l < INITIAL_LANES; ++l) {
      const std::uint32_t state = lanes[l];
      std::uint32_t value = 0;
      for (std::size_t k = 0; k < GENE_COUNT / 2; ++k) {
        const std::uint32_t next = INITIAL_JUMPS.multiplier[k] * state + INITIAL_JUMPS.increment[k];
        const std::uint32_t draw = (next >> 16) & 0x7FFFu;
        value |= static_cast<std::uint32_t>(percentOf(draw) < 50u) << k;
      }
      const std::uint32_t last = INITIAL_JUMPS.multiplier[INITIAL_DRAWS - 1] * state +
                                 INITIAL_JUMPS.increment[INITIAL_DRAWS - 1];
      out[l] = value | (((last >> 16) & 1u) != 0 ? 0u : UPPER_HALF);
      lanes[l] = INITIAL_JUMPS.laneMultiplier * state + INITIAL_JUMPS.laneIncrement;
    }
    std::copy_n(out.begin(), std::min(INITIAL_LANES, count - first), values + first);
  }
}

__attribute__((target("avx2"))) void initialValuesAvx2(std::uint32_t* values, std::size_t count,
                                                       std::uint32_t seed) {
  initialValues(values, count, seed);
}

void initialValuesBaseline(std::uint32_t* values, std::size_t count, std::uint32_t seed) {
  initialValues(values, count, seed);
}

/// computeStatistics of `size` fitness values (size >= 1): the sum in index order, the best
/// and the last index holding it. The sum is a chain of dependent additions and sets the pace
/// of the one pass; four running maxima, each with the last index that reaches it, ride along
/// beside the chain without lengthening it. Inlined, so that the record is written where it
/// is kept rather than returned through memory and read back at once.
[[gnu::always_inline]] inline Statistics statisticsOf(const double* fitness, std::size_t size) {
  constexpr double LOWEST = -10000.0;  // computeStatistics' starting best
  constexpr std::size_t NONE = SIZE_MAX;
  double sum = 0.0;
  std::array<double, 4> highest{LOWEST, LOWEST, LOWEST, LOWEST};
  std::array<std::size_t, 4> where{NONE, NONE, NONE, NONE};
  const auto visit = [&](std::size_t lane, std::size_t i) {
    const double value = fitness[i];
    sum += value;
    const bool reaches = value >= highest[lane];
    highest[lane] = reaches ? value : highest[lane];
    where[lane] = reaches ? i : where[lane];
  };
  std::size_t i = 0;
  for (; i + 4 <= size; i += 4) {
    for (std::size_t lane = 0; lane < 4; ++lane) {
      visit(lane, i + lane);
    }
  }
  for (; i < size; ++i) {
    visit(0, i);
  }
  // A scan with >= ends at the last index holding the greatest value: of the lanes holding
  // it, the latest index.
  const double best = std::max(std::max(highest[0], highest[1]), std::max(highest[2], highest[3]));
  std::size_t last = NONE;
  for (std::size_t lane = 0; lane < 4; ++lane) {
    if (where[lane] != NONE && highest[lane] == best && (last == NONE || where[lane] > last)) {
      last = where[lane];
    }
  }
  Statistics statistics{LOWEST, 0.0, 0.0, 0};
  if (last != NONE) {
    statistics.fbest = fitness[last];
    statistics.bestIndex = static_cast<int>(last);
  }
  statistics.sum = sum;
  statistics.favg = sum / static_cast<double>(size);
  return statistics;
}

/// The greatest of eight values, as a tree of maxima that vectorises.
[[gnu::always_inline]] inline double greatestOfEight(const double* v) {
  return std::max(std::max(std::max(v[0], v[1]), std::max(v[2], v[3])),
                  std::max(std::max(v[4], v[5]), std::max(v[6], v[7])));
}

/// The best of `size` fitness values (size >= 1) and the last index holding it, as
/// statisticsOf gives them, without the sum, in one pass of eight values at a time: the
/// greatest of each eight (no chain through every value) moves the best on when it reaches
/// it, and the last eight that did holds the last index; then the few values after the last
/// eight. A scan with >= from the lowest ends there too: at the last index holding the
/// greatest value.
[[gnu::always_inline]] inline Statistics bestOf(const double* fitness, std::size_t size) {
  constexpr double LOWEST = -10000.0;  // computeStatistics' starting best
  constexpr std::size_t EIGHT = 8;
  double best = LOWEST;
  std::size_t lastEight = SIZE_MAX;
  std::size_t i = 0;
  for (; i + EIGHT <= size; i += EIGHT) {
    const double greatest = greatestOfEight(fitness + i);
    const bool reaches = greatest >= best;
    best = reaches ? greatest : best;
    lastEight = reaches ? i : lastEight;
  }
  std::size_t last = SIZE_MAX;
  for (; i < size; ++i) {
    if (fitness[i] >= best) {
      best = fitness[i];
      last = i;
    }
  }
  if (last == SIZE_MAX && lastEight != SIZE_MAX) {
    // The last of that eight reaching its greatest.
    for (last = lastEight + EIGHT - 1; fitness[last] < best; --last) {
    }
  }
  Statistics statistics{LOWEST, 0.0, 0.0, 0};
  if (last != SIZE_MAX) {
    statistics.fbest = fitness[last];
    statistics.bestIndex = static_cast<int>(last);
  }
  return statistics;
}

/// The bits of `bits` under `mask`, packed into the low bits: BMI2's PEXT, written out so that
/// the helpers that use it can be inlined into the copy built for it. Only that copy runs it.
[[gnu::always_inline]] inline std::uint64_t extractBits(std::uint64_t bits, std::uint64_t mask) {
  std::uint64_t extracted = 0;
  asm("pextq %2, %1, %0" : "=r"(extracted) : "r"(bits), "rm"(mask));
  return extracted;
}

/// The bound of a percent test: `draw % 100 < threshold` passes exactly when the draw's
/// remainder is below the percentage, and remainders are 0 to 99.
[[gnu::always_inline]] inline std::uint32_t percentThreshold(std::int32_t percent) {
  return static_cast<std::uint32_t>(std::clamp(percent, 0, 100));
}

/// The crossing test, `percentOf(draw) < threshold` for a draw from 0 to 32767, as one
/// multiplication and a comparison: with c = ceil(2^32 / 100), 100 c = 2^32 + 4, the low 32
/// bits of c * draw are c * (draw % 100) + 4 * (draw / 100) (below 2^32), and 4 * 327 < c, so
/// they fall below c * threshold exactly when the remainder falls below the threshold. The
/// bound is 64 bits wide to hold 100 c.
struct PercentTest {
  static constexpr std::uint32_t FRACTION = 42949673u;
  std::uint64_t bound = 0;
};

[[gnu::always_inline]] inline PercentTest makePercentTest(std::uint32_t threshold) {
  return PercentTest{std::uint64_t{PercentTest::FRACTION} * threshold};
}

[[gnu::always_inline]] inline bool passes(const PercentTest& test, std::uint32_t draw) {
  return std::uint64_t{draw * PercentTest::FRACTION} < test.bound;
}

constexpr bool passesAsPercentOf(std::uint32_t threshold) {
  const std::uint64_t bound = std::uint64_t{PercentTest::FRACTION} * threshold;
  for (std::uint32_t draw = 0; draw < 32768u; ++draw) {
    if ((std::uint64_t{draw * PercentTest::FRACTION} < bound) != (percentOf(draw) < threshold)) {
      return false;
    }
  }
  return true;
}
static_assert(passesAsPercentOf(0) && passesAsPercentOf(1) && passesAsPercentOf(75) &&
              passesAsPercentOf(99) && passesAsPercentOf(100));

/// The pair loop's place in the draw buffer, kept in registers: written back to the buffer only
/// around a refill or a skip and at the end.
struct DrawCursor {
  DrawBuffer& buffer;
  std::ptrdiff_t position;  // pointer-wide, so that it indexes without a conversion
  std::ptrdiff_t end;
};

/// Makes at least `count` unread draws available from the cursor on.
[[gnu::always_inline]] inline void ensureDraws(DrawCursor& cursor, std::ptrdiff_t count) {
  if (cursor.end - cursor.position < count) {
    cursor.buffer.position = static_cast<int>(cursor.position);
    refillDraws(cursor.buffer);
    cursor.position = cursor.buffer.position;
    cursor.end = cursor.buffer.end;
  }
}

/// Draw `k` after the cursor (available).
[[gnu::always_inline]] inline std::uint32_t drawAt(const DrawCursor& cursor, std::ptrdiff_t k) {
  return cursor.buffer.draws[static_cast<std::size_t>(cursor.position + k)];
}

/// A tournament of `rounds` (at least 1) index draws over `fitness`, the current population's
/// by index; a challenger wins only with strictly greater fitness. Once a round reaches
/// `highest`, the population's best fitness, no later round can win: its draws are skipped.
/// With ENSURED its draws are already available.
template <std::int32_t FIXED_ROUNDS, bool ENSURED = false>
[[gnu::always_inline]] inline std::size_t tournament(DrawCursor& draws, const double* fitness,
                                                     const IndexReduction& index,
                                                     std::int32_t rounds, double highest) {
  if (FIXED_ROUNDS != 0 || rounds <= SHORT_TOURNAMENT) {
    // Every round compared, the winner chosen by conditional moves rather than branches.
    const std::int32_t count = FIXED_ROUNDS != 0 ? FIXED_ROUNDS : rounds;
    if (!ENSURED) {
      ensureDraws(draws, count);
    }
    std::size_t winner = reduceIndex(index, drawAt(draws, 0));
    double best = fitness[winner];
    for (std::int32_t round = 1; round < count; ++round) {
      const std::size_t challenger = reduceIndex(index, drawAt(draws, round));
      const double challenge = fitness[challenger];
      const bool wins = best < challenge;
      winner = wins ? challenger : winner;
      best = wins ? challenge : best;
    }
    draws.position += count;
    return winner;
  }
  std::size_t winner = 0;
  double best = 0.0;
  std::int32_t left = rounds;
  while (left > 0) {
    const int block = std::min(left, DrawBuffer::MAX_REQUEST);
    ensureDraws(draws, block);
    for (int k = 0; k < block; ++k) {
      const std::size_t challenger = reduceIndex(index, drawAt(draws, k));
      if (left == rounds || best < fitness[challenger]) {
        winner = challenger;
        best = fitness[challenger];
        if (best == highest) {
          // All the rounds that remain are skipped.
          draws.buffer.position = static_cast<int>(draws.position) + k + 1;
          skipDraws(draws.buffer, static_cast<std::uint64_t>(left - 1));
          draws.position = draws.buffer.position;
          draws.end = draws.buffer.end;
          return winner;
        }
      }
      --left;
    }
    draws.position += block;
  }
  return winner;
}

/// Tournaments of FIXED_ROUNDS rounds run again until one's winner differs from `first`,
/// four at a time: the four from the cursor on are run side by side (their draws follow each
/// other) and the first whose winner differs is taken, the cursor left after it. One branch
/// for four reruns, where running them one by one mispredicts the loop's end at every pair;
/// only a small population reruns often.
template <std::int32_t FIXED_ROUNDS>
[[gnu::always_inline]] inline std::size_t rerunTournaments(DrawCursor& draws, const double* fitness,
                                                           const IndexReduction& index,
                                                           double highest, std::size_t first) {
  constexpr std::int32_t AT_ONCE = 4;
  for (;;) {
    ensureDraws(draws, AT_ONCE * FIXED_ROUNDS);
    std::array<std::size_t, AT_ONCE> winners{};
    for (std::int32_t k = 0; k < AT_ONCE; ++k) {
      DrawCursor at{draws.buffer, draws.position + k * FIXED_ROUNDS, draws.end};
      winners[static_cast<std::size_t>(k)] =
          tournament<FIXED_ROUNDS, true>(at, fitness, index, FIXED_ROUNDS, highest);
    }
    std::int32_t taken = AT_ONCE;
    for (std::int32_t k = AT_ONCE - 1; k >= 0; --k) {
      taken = winners[static_cast<std::size_t>(k)] != first ? k : taken;
    }
    if (taken < AT_ONCE) {
      draws.position += (taken + 1) * FIXED_ROUNDS;
      return winners[static_cast<std::size_t>(taken)];
    }
    draws.position += AT_ONCE * FIXED_ROUNDS;
  }
}

/// The segment [a, b) of two different cut points drawn modulo 24 from the draws after the
/// cursor, as a mask of genes; `used` is set to the draws it took, and the cursor is left
/// where it was, with at least `used` + `reserve` draws after it.
[[gnu::always_inline]] inline std::uint32_t crossingSegment(DrawCursor& draws, int& used,
                                                            int reserve) {
  // A cut point is its draw modulo 24 by the index reduction: two multiplications, where the
  // remainder by a constant takes a multiplication and four more operations.
  constexpr IndexReduction CUT{static_cast<std::uint32_t>(((std::uint64_t{1} << 32) + 23) / 24),
                               GENE_COUNT};
  const std::uint32_t cut1 = reduceIndex(CUT, drawAt(draws, 0));
  std::uint32_t cut2 = reduceIndex(CUT, drawAt(draws, 1));
  used = 2;
  while (cut2 == cut1) {
    ensureDraws(draws, used + 1 + reserve);
    cut2 = reduceIndex(CUT, drawAt(draws, used));
    ++used;
  }
  // The genes below the larger cut and not below the smaller: the two prefixes differ there,
  // whichever cut comes first. Each prefix is read from a table (one load, where the shift
  // takes three operations).
  static constexpr auto PREFIXES = [] {
    std::array<std::uint32_t, GENE_COUNT> prefixes{};
    for (std::size_t cut = 0; cut < prefixes.size(); ++cut) {
      prefixes[cut] = (1u << cut) - 1u;
    }
    return prefixes;
  }();
  return PREFIXES[cut1] ^ PREFIXES[cut2];
}

/// Step 2a: two different parents by tournament, their indices in the current population. A
/// tournament of a fixed size finds its draws, and the recombination and mutation theirs, made
/// available once for the pair unless the second tournament is rerun.
template <std::int32_t FIXED_ROUNDS>
[[gnu::always_inline]] inline std::pair<std::size_t, std::size_t> twoParents(
    DrawCursor& draws, const double* fitness, const IndexReduction& index, std::int32_t rounds,
    double highest) {
  constexpr bool ENSURED = FIXED_ROUNDS != 0;
  if (ENSURED) {
    ensureDraws(draws, 2 * FIXED_ROUNDS + PAIR_DRAWS);
  }
  const std::size_t first =
      tournament<FIXED_ROUNDS, ENSURED>(draws, fitness, index, rounds, highest);
  std::size_t second = tournament<FIXED_ROUNDS, ENSURED>(draws, fitness, index, rounds, highest);
  const bool rerun = second == first;
  if constexpr (FIXED_ROUNDS != 0) {
    if (rerun) {
      second = rerunTournaments<FIXED_ROUNDS>(draws, fitness, index, highest, first);
    }
  } else {
    while (second == first) {
      second = tournament<FIXED_ROUNDS>(draws, fitness, index, rounds, highest);
    }
  }
  if (!ENSURED || rerun) {
    ensureDraws(draws, PAIR_DRAWS);
  }
  return {first, second};
}

/// A pair's two offspring, before they are scored.
struct OffspringPair {
  std::uint32_t first;
  std::uint32_t second;
};

/// Steps 2b and 2c of a pair from the cursor on, which stands after the crossing test's draw;
/// `crossing` is all ones when the pair crosses, else 0. Leaves the cursor after the pair's
/// mutation draws. With EXTRACT the 48 bits of the crossover or mutation draws are read as one
/// field and dealt out with BMI2's bit extraction.
template <bool EXTRACT>
[[gnu::always_inline]] inline OffspringPair recombineAndMutate(DrawCursor& draws,
                                                               std::uint32_t parent1,
                                                               std::uint32_t parent2,
                                                               std::uint32_t crossing,
                                                               bool uniform) {
  // 2b. Recombine the parents, or copy them unchanged: each offspring is parent 2 with the
  //     genes of `differ` under its mask taken from parent 1. The crossover draws are read
  //     whether or not they are taken, and taken only when crossing.
  const std::uint32_t differ = parent1 ^ parent2;
  std::uint32_t mask1 = ALL_GENES;
  std::uint32_t mask2 = 0u;
  if (uniform) {
    // Two draws per gene, offspring 1's first: an odd draw takes parent 1's gene.
    std::uint32_t odd1 = 0;
    std::uint32_t odd2 = 0;
    if constexpr (EXTRACT) {
      // The 48 draws' odd bits as one field, dealt out to the offspring by alternate bits.
      const std::uint64_t odd = oddField48(draws.buffer, draws.position);
      odd1 = static_cast<std::uint32_t>(extractBits(odd, 0x555555555555u));
      odd2 = static_cast<std::uint32_t>(extractBits(odd, 0xAAAAAAAAAAAAu));
    } else {
      odd1 = oddEverySecond(draws.buffer, draws.position);
      odd2 = oddEverySecond(draws.buffer, draws.position + 1);
    }
    mask1 = (odd1 & crossing) | (ALL_GENES & ~crossing);
    mask2 = odd2 & crossing;
    draws.position += static_cast<int>(crossing & (2 * GENE_COUNT));
  } else {
    int used = 0;
    const std::uint32_t segment = crossingSegment(draws, used, 2 * GENE_COUNT) & crossing;
    mask1 = ALL_GENES & ~segment;
    mask2 = segment;
    draws.position += static_cast<int>(crossing & static_cast<std::uint32_t>(used));
  }
  OffspringPair offspring{parent2 ^ (differ & mask1), parent2 ^ (differ & mask2)};

  // 2c. Mutate offspring 1 then offspring 2: a gene flips where its draw passes the test.
  if constexpr (EXTRACT) {
    // Offspring 2's 24 draws follow offspring 1's: one field of 48 bits.
    const std::uint64_t flips = passingField48(draws.buffer, draws.position);
    offspring.first ^= static_cast<std::uint32_t>(flips) & ALL_GENES;
    offspring.second ^= static_cast<std::uint32_t>(flips >> GENE_COUNT) & ALL_GENES;
  } else {
    offspring.first ^= passingField(draws.buffer, draws.position);
    offspring.second ^= passingField(draws.buffer, draws.position + GENE_COUNT);
  }
  draws.position += 2 * GENE_COUNT;
  return offspring;
}

/// Scores the offspring in the `count` slots (at most SCORING_LAG) listed from `slots` on,
/// through the cache unless it rests; returns the cache's misses.
[[gnu::always_inline]] inline std::size_t scorePending(FitnessCache& cache,
                                                       const std::uint32_t* values, double* fitness,
                                                       const std::uint32_t* slots,
                                                       std::size_t count,
                                                       InstructionSet instructions) {
  static_assert(SCORING_LAG <= CACHE_BATCH);
  return cachedFitnessOfSlots(cache, values, fitness, slots, count, cache.resting == 0,
                              instructions);
}

/// The pair loop and the scoring, compiled three times below and for the commonest tournament
/// sizes (FIXED_ROUNDS; 0 for any size); every helper they call is inlined. With EXTRACT the
/// 48 bits of a pair's crossover or mutation draws are read as one field and dealt out with
/// BMI2's bit extraction.
template <std::int32_t FIXED_ROUNDS, bool EXTRACT>
[[gnu::always_inline]] inline void breedPairs(RunState& run) {
  const RunParameters& p = run.parameters;
  const std::uint32_t* values = run.packedCurrent.values.data();
  const double* fitness = run.packedCurrent.fitness.data();
  std::uint32_t* nextValues = run.packedNext.values.data();
  double* nextFitness = run.packedNext.fitness.data();
  std::uint32_t* pending = run.pending.data();
  const std::size_t popSize = static_cast<std::size_t>(p.PopSize);
  const PercentTest pcross = makePercentTest(percentThreshold(p.Pcross));
  // A fixed size is a constant of the copy: the code asking ahead unrolls and holds no register.
  const std::int32_t rounds = FIXED_ROUNDS != 0 ? FIXED_ROUNDS : std::max(p.Tournament, 1);
  const double highest = run.statistics.fbest;
  const IndexReduction index = run.parentIndex;
  const bool uniform = p.Crossover == 0;
  const bool prefetchAhead = popSize >= PREFETCH_FROM && rounds <= SHORT_TOURNAMENT;
  syncDraws(run.draws, run.random.state, p.Pmut);
  DrawCursor draws{run.draws, run.draws.position, run.draws.end};

  // 1. Elitism: the best individual goes unchanged into slot 0.
  const auto elite = static_cast<std::size_t>(run.statistics.bestIndex);
  nextValues[0] = values[elite];
  nextFitness[0] = fitness[elite];

  // 2. Fill slots 1 onwards pair by pair. With an even size the last pair's second offspring
  //    goes to the spare slot and is dropped.
  std::size_t unscored = 0;  // offspring listed in `pending`
  std::size_t scored = 0;    // of them, scored
  std::size_t misses = 0;    // of them, missing from the cache
  const bool cached = run.cache.resting == 0;
  const bool sumLater = run.sumLater;
  double readSum = 0.0;  // with sumLater, the current population added up in index order
  std::size_t j = 1;
  do {
    // 2a. Two different parents by tournament.
    const auto [first, second] = twoParents<FIXED_ROUNDS>(draws, fitness, index, rounds, highest);
    const std::uint32_t parent1 = values[first];
    const std::uint32_t parent2 = values[second];

    // 2b, 2c. Recombine the parents, or copy them unchanged, then mutate the offspring.
    const std::uint32_t crossing =
        0u - static_cast<std::uint32_t>(passes(pcross, drawAt(draws, 0)));
    ++draws.position;
    const auto [offspring1, offspring2] =
        recombineAndMutate<EXTRACT>(draws, parent1, parent2, crossing, uniform);
    nextValues[j] = offspring1;
    nextValues[j + 1] = offspring2;

    // In a population beyond the nearest caches, ask for the individuals the pair after next
    // will draw, where it starts if the next pair reruns no tournament.
    if (prefetchAhead && draws.position + 2 * rounds < draws.end) {
      const std::ptrdiff_t next = draws.position + 2 * rounds;
      const std::uint32_t nextCrossing = passes(pcross, drawAt(draws, 2 * rounds)) ? 1u : 0u;
      const std::ptrdiff_t afterNext =
          next + 1 + static_cast<std::ptrdiff_t>(nextCrossing) * (uniform ? 2 * GENE_COUNT : 2) +
          2 * GENE_COUNT;
      if (afterNext + 2 * rounds <= draws.end) {
        for (std::int32_t r = 0; r < 2 * rounds; ++r) {
          const std::uint32_t candidate =
              reduceIndex(index, drawAt(draws, afterNext - draws.position + r));
          __builtin_prefetch(&fitness[candidate]);
          __builtin_prefetch(&values[candidate]);
        }
      }
    }

    // An offspring equal to a parent has the parent's fitness; the others are scored below.
    const std::size_t source1 = offspring1 == parent1 ? first : second;
    const std::size_t source2 = offspring2 == parent1 ? first : second;
    nextFitness[j] = fitness[source1];
    nextFitness[j + 1] = fitness[source2];
    pending[unscored] = static_cast<std::uint32_t>(j);
    unscored += (offspring1 == parent1) | (offspring1 == parent2) ? 0 : 1;
    pending[unscored] = static_cast<std::uint32_t>(j + 1);
    unscored += (offspring2 == parent1) | (offspring2 == parent2) ? 0 : 1;
    if (cached) {
      prefetchFitness(run.cache, offspring1);
      prefetchFitness(run.cache, offspring2);
    }
    // 2d. Score the offspring bred long enough ago. Tournaments read only the current
    //     population, so scoring may lag behind breeding.
    if (unscored - scored >= 2 * SCORING_LAG) {
      misses += scorePending(run.cache, nextValues, nextFitness, pending + scored, SCORING_LAG,
                             run.instructions);
      scored += SCORING_LAG;
    }

    // 2e. Add up the population being read, slots j - 1 and j: the chain of additions, which
    //     must follow index order, runs beside the breeding and waits for nothing.
    if (sumLater) {
      readSum += fitness[j - 1];
      readSum += fitness[j];
    }
    j += 2;
  } while (j < popSize);
  const std::size_t last = j - 2;
  if (sumLater) {
    for (std::size_t k = j - 1; k < popSize; ++k) {
      readSum += fitness[k];  // the last slot of an odd size
    }
    run.previousSum = readSum;
  }
  run.evaluations += static_cast<std::int64_t>(last + 1);
  run.draws.position = static_cast<int>(draws.position);

  // 3. Score the rest, including a dropped offspring.
  for (std::size_t k = scored; k < unscored; k += SCORING_LAG) {
    misses += scorePending(run.cache, nextValues, nextFitness, pending + k,
                           std::min(SCORING_LAG, unscored - k), run.instructions);
  }
  if (cached) {
    noteMisses(run.cache, unscored, misses);
  } else {
    --run.cache.resting;
  }
  run.statistics = sumLater ? bestOf(nextFitness, popSize) : statisticsOf(nextFitness, popSize);

  // 4. Leave the last pair in the offspring pair and the generator where the draws stopped.
  for (std::size_t k = 0; k < 2; ++k) {
    writeChromosome(run.offspring[k].genes, nextValues[last + k]);  // in place: no copy
    run.offspring[k].fitness = nextFitness[last + k];
  }
  run.random.state = rememberDrawState(run.draws);
}

/// breedPairs for the run's tournament size.
template <bool EXTRACT>
[[gnu::always_inline]] inline void breedPairsForSize(RunState& run) {
  switch (std::max(run.parameters.Tournament, 1)) {
    case 1:
      breedPairs<1, EXTRACT>(run);
      break;
    case 2:
      breedPairs<2, EXTRACT>(run);
      break;
    case 3:
      breedPairs<3, EXTRACT>(run);
      break;
    case 4:
      breedPairs<4, EXTRACT>(run);
      break;
    default:
      breedPairs<0, EXTRACT>(run);
      break;
  }
}

/// For processors with AVX-512, which all extract bits fast (some older ones with only AVX2 do
/// it in microcode).
__attribute__((target("avx2,bmi,bmi2"))) void breedPairsExtracting(RunState& run) {
  breedPairsForSize<true>(run);
}

__attribute__((target("avx2"))) void breedPairsAvx2(RunState& run) {
  breedPairsForSize<false>(run);
}

void breedPairsBaseline(RunState& run) {
  breedPairsForSize<false>(run);
}

/// The fitness of offspring `value`: `inherited` when it equals a parent (`parent`), else
/// remembered by the cache or scored now and remembered. One branch, on whether it must be
/// scored, not one on each case (neither of which a predictor follows well): the lookup is
/// made for a parent's copy too, and the parent's fitness or the way's chosen without one.
[[gnu::always_inline]] inline double fitnessThroughCache(FitnessCache& cache, std::uint32_t value,
                                                         bool parent, double inherited,
                                                         InstructionSet instructions) {
  const CacheBucket& bucket = cache.buckets[cacheBucket(cache, value)];
  const std::uint32_t matches = matchingWays(bucket, cacheTag(value));
  const double known = parent ? inherited : wayFitness(bucket, matches);
  if (parent || matches != 0) {
    return known;
  }
  const double fitness = fitnessOfOneValue(value, instructions);  // in a register: it is waited on
  storeFitness(cache, value, fitness);
  return fitness;
}

/// Draws whose odd bits pickTwoParents reads at once; within the 57 bits a field read holds.
constexpr int PICK_WINDOW = 56;
/// Tournaments up to this many rounds are run by pickTwoParents (three at least a window).
constexpr std::int32_t MAX_BIT_TOURNAMENT = 16;

/// Bit k * rounds set for every tournament of `rounds` draws that fits in the window.
inline std::uint64_t tournamentStarts(std::int32_t rounds) {
  std::uint64_t starts = 0;
  for (std::int32_t start = 0; start + rounds <= PICK_WINDOW; start += rounds) {
    starts |= std::uint64_t{1} << start;
  }
  return starts;
}

/// How the two fitness of a population of two compare.
enum class Order { SECOND_WEAKER, EQUAL, FIRST_WEAKER };

/// Both parents of a population of two (returns the first; the second is the other one).
/// Every index draw is then the draw's odd bit (draw % 2), and a tournament's winner a bit
/// test: with the two fitness equal, its first pick; otherwise the fitter one unless every
/// pick is the other. Bit o of `winners` is the winner of the tournament from draw o on, for
/// a whole window of draws at once, and the second parent's tournament is the first after
/// the first one, in steps of `rounds`, whose bit differs: no loop over reruns. Leaves the
/// cursor after it, with PAIR_DRAWS draws available. `ORDER` is how the two fitness compare.
template <std::int32_t FIXED_ROUNDS, Order ORDER>
[[gnu::always_inline]] inline std::size_t pickTwoParents(DrawCursor& draws, std::int32_t anyRounds,
                                                         std::uint64_t starts) {
  const std::int32_t rounds = FIXED_ROUNDS != 0 ? FIXED_ROUNDS : anyRounds;
  constexpr bool equal = ORDER == Order::EQUAL;
  constexpr std::uint64_t weaker =
      ORDER == Order::SECOND_WEAKER ? ~std::uint64_t{0} : 0;  // its index
  std::uint64_t candidates = starts & ~std::uint64_t{1};      // the second's tournaments
  std::uint64_t firstBits = 0;                                // all ones when the first parent is 1
  bool found = false;
  for (;;) {
    ensureDraws(draws, PICK_WINDOW + PAIR_DRAWS);
    const std::uint64_t picks = oddField48(draws.buffer, draws.position);
    std::uint64_t winners = picks;
    if constexpr (!equal) {
      const std::uint64_t weakerPicks = ~(picks ^ weaker);
      std::uint64_t allWeaker = weakerPicks;
      for (std::int32_t round = 1; round < rounds; ++round) {
        allWeaker &= weakerPicks >> round;
      }
      winners = ~(allWeaker ^ weaker);
    }
    if (!found) {
      firstBits = 0 - (winners & 1);
      found = true;
    }
    const std::uint64_t differing = (winners ^ firstBits) & candidates;
    if (differing != 0) {
      draws.position += std::countr_zero(differing) + rounds;
      return static_cast<std::size_t>(firstBits & 1);
    }
    draws.position += (63 - std::countl_zero(starts)) + rounds;  // past the window's last
    candidates = starts;
  }
}

/// `count` generations of a population of POP (2 or 3) individuals: one pair each, with the
/// population, the draw cursor and the statistics kept in locals from one generation to the
/// next, so that a generation costs its pair and its statistics and no more: no resync of the
/// draws, no pending list, no pass over slots. Each step is breedPairs' for a single pair.
template <std::size_t POP, std::int32_t FIXED_ROUNDS, bool EXTRACT>
[[gnu::always_inline]] inline void breedTiny(RunState& run, std::size_t count,
                                             GenerationSummary* summaries,
                                             GenerationReporter reporter) {
  static_assert(POP == 2 || POP == 3);
  const RunParameters& p = run.parameters;
  const PercentTest pcross = makePercentTest(percentThreshold(p.Pcross));
  const std::int32_t rounds = std::max(p.Tournament, 1);
  const IndexReduction index = makeIndexReduction(POP);  // constant: the reduction folds
  const bool uniform = p.Crossover == 0;
  const InstructionSet instructions = run.instructions;
  syncDraws(run.draws, run.random.state, p.Pmut);
  DrawCursor draws{run.draws, run.draws.position, run.draws.end};

  // The population and the next one, each with the spare slot of a dropped offspring, in two
  // buffers that swap roles: a generation reads each value where it was stored, not through
  // a copy of the whole array, whose wide loads the processor cannot forward from the narrow
  // stores just made and waits for.
  std::array<std::array<std::uint32_t, POP + 1>, 2> valueBuffers{};
  std::array<std::array<double, POP + 1>, 2> fitnessBuffers{};
  std::uint32_t* values = valueBuffers[0].data();
  double* fitness = fitnessBuffers[0].data();
  std::uint32_t* nextValues = valueBuffers[1].data();
  double* nextFitness = fitnessBuffers[1].data();
  std::copy_n(run.packedCurrent.values.data(), POP, values);
  std::copy_n(run.packedCurrent.fitness.data(), POP, fitness);
  Statistics statistics = run.statistics;
  std::size_t first = 0;
  std::size_t second = 0;
  const bool pickByBits = POP == 2 && rounds <= MAX_BIT_TOURNAMENT;
  const std::uint64_t starts = pickByBits ? tournamentStarts(rounds) : 0;
  for (std::size_t generation = 0; generation < count; ++generation) {
    // 1. Elitism: the best individual goes unchanged into slot 0.
    auto elite = static_cast<std::size_t>(statistics.bestIndex);

    // 2. The one pair, into slots 1 and 2 (the spare slot when POP is 2).
    if (pickByBits) {
      // The two fitness compared by a branch, not into a mask: the processor predicts the
      // order (mostly the offspring weaker than the elite) and breeds on, so the next pair
      // does not wait for the fitness just looked up or scored, only a misprediction does.
      // The elite is the order's too: of two fitness, the later of the greatest.
      if (fitness[1] < fitness[0]) {
        elite = 0;
        first = pickTwoParents<FIXED_ROUNDS, Order::SECOND_WEAKER>(draws, rounds, starts);
      } else if (fitness[1] == fitness[0]) {
        elite = 1;
        first = pickTwoParents<FIXED_ROUNDS, Order::EQUAL>(draws, rounds, starts);
      } else {
        elite = 1;
        first = pickTwoParents<FIXED_ROUNDS, Order::FIRST_WEAKER>(draws, rounds, starts);
      }
      second = 1 - first;
    } else {
      std::tie(first, second) =
          twoParents<FIXED_ROUNDS>(draws, fitness, index, rounds, statistics.fbest);
    }
    nextValues[0] = values[elite];
    nextFitness[0] = fitness[elite];
    const std::uint32_t parent1 = values[first];
    const std::uint32_t parent2 = values[second];
    const std::uint32_t crossing =
        0u - static_cast<std::uint32_t>(passes(pcross, drawAt(draws, 0)));
    ++draws.position;
    const auto [offspring1, offspring2] =
        recombineAndMutate<EXTRACT>(draws, parent1, parent2, crossing, uniform);
    nextValues[1] = offspring1;
    nextValues[2] = offspring2;

    // 3. Score them: an offspring equal to a parent has the parent's fitness. A dropped one
    //    is seen only in the last generation's offspring pair, and given a fitness only there.
    const bool last = generation + 1 == count;
    const std::array<std::uint32_t, 2> offspring{offspring1, offspring2};
    for (std::size_t k = 0; k < 2; ++k) {
      if (k == 0 || POP == 3 || last) {
        const std::uint32_t value = offspring[k];
        nextFitness[1 + k] =
            fitnessThroughCache(run.cache, value, value == parent1 || value == parent2,
                                fitness[value == parent1 ? first : second], instructions);
      }
    }
    statistics = statisticsOf(nextFitness, POP);
    summaries[generation] = {statistics,
                             nextValues[static_cast<std::size_t>(statistics.bestIndex)]};
    std::swap(values, nextValues);
    std::swap(fitness, nextFitness);
  }

  // The generations are reported together: a call per generation, which let PopSize 2's
  // reports fill the waits of the next generation's chain (0.97), cost more (1.02 and 1.03)
  // once the next pair no longer waits for the fitness.
  if (reporter.report != nullptr) {
    reporter.report(reporter.context, summaries, count);
  }

  // 4. Leave the population, the last pair, the statistics and the generator as the steps do.
  std::copy_n(values, POP + 1, run.packedCurrent.values.data());
  std::copy_n(fitness, POP + 1, run.packedCurrent.fitness.data());
  for (std::size_t k = 0; k < 2; ++k) {
    writeChromosome(run.offspring[k].genes, values[1 + k]);
    run.offspring[k].fitness = fitness[1 + k];
  }
  run.statistics = statistics;
  run.evaluations += static_cast<std::int64_t>(2 * count);
  run.draws.position = static_cast<int>(draws.position);
  run.random.state = rememberDrawState(run.draws);
}

/// breedTiny for the run's population and tournament sizes.
template <bool EXTRACT>
[[gnu::always_inline]] inline void breedTinyForSize(RunState& run, std::size_t count,
                                                    GenerationSummary* summaries,
                                                    GenerationReporter reporter) {
  const bool three = run.parameters.PopSize == 3;
  switch (std::max(run.parameters.Tournament, 1)) {
    case 1:
      three ? breedTiny<3, 1, EXTRACT>(run, count, summaries, reporter)
            : breedTiny<2, 1, EXTRACT>(run, count, summaries, reporter);
      break;
    case 2:
      three ? breedTiny<3, 2, EXTRACT>(run, count, summaries, reporter)
            : breedTiny<2, 2, EXTRACT>(run, count, summaries, reporter);
      break;
    case 3:
      three ? breedTiny<3, 3, EXTRACT>(run, count, summaries, reporter)
            : breedTiny<2, 3, EXTRACT>(run, count, summaries, reporter);
      break;
    case 4:
      three ? breedTiny<3, 4, EXTRACT>(run, count, summaries, reporter)
            : breedTiny<2, 4, EXTRACT>(run, count, summaries, reporter);
      break;
    default:
      three ? breedTiny<3, 0, EXTRACT>(run, count, summaries, reporter)
            : breedTiny<2, 0, EXTRACT>(run, count, summaries, reporter);
      break;
  }
}

__attribute__((target("avx2,bmi,bmi2"))) void breedTinyExtracting(RunState& run, std::size_t count,
                                                                  GenerationSummary* summaries,
                                                                  GenerationReporter reporter) {
  breedTinyForSize<true>(run, count, summaries, reporter);
}

__attribute__((target("avx2"))) void breedTinyAvx2(RunState& run, std::size_t count,
                                                   GenerationSummary* summaries,
                                                   GenerationReporter reporter) {
  breedTinyForSize<false>(run, count, summaries, reporter);
}

void breedTinyBaseline(RunState& run, std::size_t count, GenerationSummary* summaries,
                       GenerationReporter reporter) {
  breedTinyForSize<false>(run, count, summaries, reporter);
}

}  // namespace

void initPackedPopulation(RunState& run) {
  const auto size = static_cast<std::size_t>(run.parameters.PopSize);
  std::uint32_t* values = run.packedCurrent.values.data();
  double* fitness = run.packedCurrent.fitness.data();
  const auto seed = static_cast<std::uint32_t>(run.parameters.Seed);
  if (resolve(run.instructions) != InstructionSet::BASELINE) {
    initialValuesAvx2(values, size, seed);
  } else {
    initialValuesBaseline(values, size, seed);
  }
  seedRandom(run.random, jumpState(seed, std::uint64_t{INITIAL_DRAWS} * size));

  if (size >= INITIAL_TABLE_FROM) {
    // Each value the initial rule allows is scored once, all of them together.
    std::vector<double> table(INITIAL_VALUES);
    std::vector<std::uint8_t> known(INITIAL_VALUES);
    std::vector<std::uint32_t> distinct;
    const auto keyOf = [](std::uint32_t value) {
      // The lower twelve genes, and the top gene standing for the upper half.
      return static_cast<std::size_t>((value & 0xFFFu) | ((value >> 11) & 0x1000u));
    };
    for (std::size_t i = 0; i < size; ++i) {
      const std::size_t key = keyOf(values[i]);
      if (known[key] == 0) {
        known[key] = 1;
        distinct.push_back(values[i]);
      }
    }
    std::vector<double> scored(distinct.size());
    fitnessOfValues(distinct.data(), scored.data(), distinct.size(), run.instructions);
    for (std::size_t k = 0; k < distinct.size(); ++k) {
      table[keyOf(distinct[k])] = scored[k];
    }
    for (std::size_t i = 0; i < size; ++i) {
      fitness[i] = table[keyOf(values[i])];
    }
  } else {
    cachedFitnessOf(run.cache, values, fitness, size, run.instructions);
  }
  run.statistics = run.sumLater ? bestOf(fitness, size) : statisticsOf(fitness, size);
  run.packed = true;
}

bool breedsTiny(const RunState& run) {
  return run.packed && run.parameters.PopSize <= TINY_POPULATION && !run.sumLater &&
         run.cache.resting == 0;
}

void breedTinyGenerations(RunState& run, std::size_t count, GenerationSummary* summaries,
                          GenerationReporter reporter) {
  if (!breedsTiny(run)) {
    for (std::size_t generation = 0; generation < count; ++generation) {
      breedPackedGeneration(run);
      const auto best = static_cast<std::size_t>(run.statistics.bestIndex);
      summaries[generation] = {run.statistics, run.packedCurrent.values[best]};
    }
    if (reporter.report != nullptr) {
      reporter.report(reporter.context, summaries, count);
    }
    return;
  }
  run.draws.instructions = run.instructions;
  const InstructionSet instructions = resolve(run.instructions);
  if (instructions == InstructionSet::AVX512) {
    breedTinyExtracting(run, count, summaries, reporter);
  } else if (instructions != InstructionSet::BASELINE) {
    breedTinyAvx2(run, count, summaries, reporter);
  } else {
    breedTinyBaseline(run, count, summaries, reporter);
  }
}

void breedPackedGeneration(RunState& run) {
  if (breedsTiny(run)) {
    GenerationSummary summary;
    breedTinyGenerations(run, 1, &summary);
    return;
  }
  run.draws.instructions = run.instructions;
  const InstructionSet instructions = resolve(run.instructions);
  if (instructions == InstructionSet::AVX512) {
    breedPairsExtracting(run);
  } else if (instructions != InstructionSet::BASELINE) {
    breedPairsAvx2(run);
  } else {
    breedPairsBaseline(run);
  }
  std::swap(run.packedCurrent, run.packedNext);
}

}  // namespace sga
