// The physical limit of a run: the work no implementation can leave out, each part at the
// cheapest cost this processor has, measured here and now.
//
// - Draws: every draw the run takes (counted from the run itself: the generator's steps from
//   one generation to the next, reruns and repeated cut points included), each at the cost of
//   the cheapest vector draw: sixteen generator states a register, stepped together, each draw
//   shifted out and stored (AVX-512 where the processor has it, else AVX2, else plain code).
// - Sines: every value the run scores for the first time (counted from the run), each at the
//   cost of the engine's exact scoring of values in batches (fitnessOfValues). A value met
//   again can be remembered; an offspring equal to a parent is not new.
// - Output: every number of a report whose bits differ from the same number's in the report
//   before, at the cost of the exact ten-decimal formatter (appendFixed), and every byte written,
//   at the cost of writing it in 64 KiB blocks to a file here (the results) or to /dev/null (the
//   progress lines, as the benchmarks discard them).
//
// The counts depend on the run only and are found once (`count`); the costs are measured in each
// round on the processor the round runs on (`time`), so that the ratio of a run to its limit
// compares the two under the same conditions.
//
// Usage: sga_limit count PopSize Evals Crossover Pcross Pmut Tournament Seed
//          prints: draws new-values numbers results-bytes console-bytes evaluations
//        sga_limit time DRAWS NEW NUMBERS RESULTS_BYTES CONSOLE_BYTES
//          prints: limit-seconds, then each part's cost (ns) and the draw's instruction set
#include <fcntl.h>
#include <immintrin.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/chromosome.hpp"
#include "engine/cpu_features.hpp"
#include "engine/draw_buffer.hpp"
#include "engine/fitness_batch.hpp"
#include "report/report.hpp"
#include "run/driver.hpp"

using namespace sga;

namespace {

constexpr std::uint32_t MULTIPLIER = 214013u;
constexpr std::uint32_t INCREMENT = 2531011u;

/// What a run must do, counted from the run.
struct Counts {
  std::uint64_t draws = 0;
  std::uint64_t newValues = 0;
  std::uint64_t numbers = 0;  ///< report numbers whose text had to be made
  std::uint64_t resultsBytes = 0;
  std::uint64_t consoleBytes = 0;
  std::int64_t evaluations = 0;
};

/// Steps of the generator from `from` to `to`, at least `least`.
std::uint64_t stepsBetween(std::uint32_t from, std::uint32_t to, std::uint64_t least) {
  std::uint32_t state = jumpState(from, least);
  std::uint64_t steps = least;
  while (state != to) {
    state = state * MULTIPLIER + INCREMENT;
    ++steps;
  }
  return steps;
}

/// The numbers of the reports last made, to tell which ones change.
struct ReportNumbers {
  std::uint64_t fbest = 0;
  std::uint64_t favg = 0;
  std::uint64_t x = 0;
  bool any = false;
};

/// Counts one progress line and one best record of the current population.
void countReports(const RunState& run, Counts& counts, ReportNumbers& last) {
  std::array<char, MAX_REPORT_LENGTH> text{};
  const Individual best = bestIndividual(run);
  counts.consoleBytes += formatProgress(text.data(), run.evaluations, run.statistics);
  counts.resultsBytes += formatBestRecord(text.data(), best);
  const ReportNumbers now{std::bit_cast<std::uint64_t>(run.statistics.fbest),
                          std::bit_cast<std::uint64_t>(run.statistics.favg),
                          std::bit_cast<std::uint64_t>(decodeX(best.genes)), true};
  counts.numbers += static_cast<std::uint64_t>(!last.any || now.fbest != last.fbest) +
                    static_cast<std::uint64_t>(!last.any || now.favg != last.favg) +
                    static_cast<std::uint64_t>(!last.any || now.x != last.x);
  last = now;
}

Counts countRun(const RunParameters& parameters) {
  Counts counts;
  RunState run = createRun(parameters);
  startRunPacked(run);
  std::vector<std::uint64_t> seen(std::size_t{1} << (GENE_COUNT - 6));
  const auto firstTime = [&seen](std::uint32_t value) {
    std::uint64_t& word = seen[value >> 6];
    const std::uint64_t bit = std::uint64_t{1} << (value & 63u);
    const bool fresh = (word & bit) == 0;
    word |= bit;
    return fresh ? 1u : 0u;
  };
  const auto popSize = static_cast<std::size_t>(parameters.PopSize);
  counts.draws = std::uint64_t{GENE_COUNT + 1} * popSize;
  for (std::size_t i = 0; i < popSize; ++i) {
    counts.newValues += firstTime(run.packedCurrent.values[i]);
  }
  ReportNumbers last;
  countReports(run, counts, last);
  const auto pairs = static_cast<std::uint64_t>(popSize / 2);
  const auto rounds = static_cast<std::uint64_t>(std::max(parameters.Tournament, 1));
  do {
    const std::uint32_t before = run.random.state;
    breedGenerationPacked(run);
    // A pair takes at least its two tournaments, the crossing test and the mutation draws.
    counts.draws += stepsBetween(before, run.random.state, pairs * (2 * rounds + 1 + 2 * 24));
    for (std::size_t i = 1; i < popSize; ++i) {
      counts.newValues += firstTime(run.packedCurrent.values[i]);
    }
    if (popSize % 2 == 0) {  // the dropped offspring was scored too
      counts.newValues += firstTime(chromosomeValue(run.offspring[1].genes));
    }
    countReports(run, counts, last);
  } while (!budgetReached(run));
  countReports(run, counts, last);  // the final line and record, repeated
  counts.consoleBytes += std::strlen("\n\nFinished ...");
  counts.evaluations = run.evaluations;
  return counts;
}

using Clock = std::chrono::steady_clock;

/// The median over `repeats` of the seconds `work` takes, divided by `items`.
template <typename Work>
double medianCost(int repeats, double items, Work work) {
  std::vector<double> seconds;
  for (int r = 0; r < repeats; ++r) {
    const auto start = Clock::now();
    work();
    seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::nth_element(seconds.begin(), seconds.begin() + repeats / 2, seconds.end());
  return seconds[static_cast<std::size_t>(repeats / 2)] / items;
}

constexpr int DRAW_BLOCK = 4096;
constexpr int LANES = 64;  // four registers of sixteen states: four chains in flight

/// A_64 and C_64: one step of every lane at once.
constexpr std::array<std::uint32_t, 2> laneStep() {
  std::uint32_t a = 1u;
  std::uint32_t c = 0u;
  for (int k = 0; k < LANES; ++k) {
    a *= MULTIPLIER;
    c = c * MULTIPLIER + INCREMENT;
  }
  return {a, c};
}

/// Lane l starts l + 1 steps on from `seed`.
std::array<std::uint32_t, LANES> laneStates(std::uint32_t seed) {
  std::array<std::uint32_t, LANES> lanes{};
  std::uint32_t state = seed;
  for (auto& lane : lanes) {
    state = state * MULTIPLIER + INCREMENT;
    lane = state;
  }
  return lanes;
}

// GCC 12's AVX-512 headers start their results from a deliberately undefined register.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

/// DRAW_BLOCK draws in order into `out`, sixteen a register.
__attribute__((target("avx512f,avx512bw"))) void drawsAvx512(std::uint16_t* out,
                                                             std::uint32_t seed) {
  const auto lanes = laneStates(seed);
  const auto step = laneStep();
  const __m512i a = _mm512_set1_epi32(static_cast<int>(step[0]));
  const __m512i c = _mm512_set1_epi32(static_cast<int>(step[1]));
  __m512i state[4];
  for (std::size_t r = 0; r < 4; ++r) {
    state[r] = _mm512_loadu_si512(&lanes[16 * r]);
  }
  for (int k = 0; k < DRAW_BLOCK; k += LANES) {
    for (std::size_t r = 0; r < 4; ++r) {
      const __m512i draw = _mm512_srli_epi32(_mm512_slli_epi32(state[r], 1), 17);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k + 16 * static_cast<int>(r)),
                          _mm512_cvtepi32_epi16(draw));
      state[r] = _mm512_add_epi32(_mm512_mullo_epi32(state[r], a), c);
    }
  }
}

#pragma GCC diagnostic pop

/// The same eight a register.
__attribute__((target("avx2"))) void drawsAvx2(std::uint16_t* out, std::uint32_t seed) {
  const auto lanes = laneStates(seed);
  const auto step = laneStep();
  const __m256i a = _mm256_set1_epi32(static_cast<int>(step[0]));
  const __m256i c = _mm256_set1_epi32(static_cast<int>(step[1]));
  const __m256i low15 = _mm256_set1_epi32(0x7FFF);
  __m256i state[8];
  for (std::size_t r = 0; r < 8; ++r) {
    state[r] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&lanes[8 * r]));
  }
  for (int k = 0; k < DRAW_BLOCK; k += LANES) {
    for (std::size_t r = 0; r < 8; r += 2) {
      const __m256i low = _mm256_and_si256(_mm256_srli_epi32(state[r], 16), low15);
      const __m256i high = _mm256_and_si256(_mm256_srli_epi32(state[r + 1], 16), low15);
      // The pack interleaves 128-bit halves; the permutation puts the draws back in order.
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k + 8 * static_cast<int>(r)),
                          _mm256_permute4x64_epi64(_mm256_packus_epi32(low, high), 0xD8));
      state[r] = _mm256_add_epi32(_mm256_mullo_epi32(state[r], a), c);
      state[r + 1] = _mm256_add_epi32(_mm256_mullo_epi32(state[r + 1], a), c);
    }
  }
}

void drawsBaseline(std::uint16_t* out, std::uint32_t seed) {
  auto lanes = laneStates(seed);
  const auto step = laneStep();
  for (int k = 0; k < DRAW_BLOCK; k += LANES) {
    for (std::size_t l = 0; l < LANES; ++l) {
      out[k + static_cast<int>(l)] = static_cast<std::uint16_t>((lanes[l] >> 16) & 0x7FFFu);
      lanes[l] = lanes[l] * step[0] + step[1];
    }
  }
}

/// Keeps the compiler from dropping the stores into `memory`.
void keep(const void* memory) {
  asm volatile("" : : "r"(memory) : "memory");
}

const char* setName(InstructionSet set) {
  return set == InstructionSet::AVX512 ? "AVX-512" : set == InstructionSet::AVX2 ? "AVX2" : "plain";
}

double drawCost(InstructionSet set) {
  std::vector<std::uint16_t> out(DRAW_BLOCK);
  constexpr int BLOCKS = 256;  // about a million draws a repetition
  return medianCost(31, double{BLOCKS} * DRAW_BLOCK, [&] {
    for (int b = 0; b < BLOCKS; ++b) {
      const auto seed = static_cast<std::uint32_t>(b);
      if (set == InstructionSet::AVX512) {
        drawsAvx512(out.data(), seed);
      } else if (set == InstructionSet::AVX2) {
        drawsAvx2(out.data(), seed);
      } else {
        drawsBaseline(out.data(), seed);
      }
      keep(out.data());
    }
  });
}

/// Scoring values spread over the whole range, 64 at a time as the engine scores its misses.
double sineCost() {
  constexpr std::size_t VALUES = 16384;
  constexpr std::size_t BATCH = 64;
  std::vector<std::uint32_t> values(VALUES);
  std::uint32_t state = 12345u;
  for (auto& value : values) {
    state = state * 1664525u + 1013904223u;
    value = state >> 8;
  }
  std::vector<double> fitness(VALUES);
  return medianCost(15, double{VALUES}, [&] {
    for (std::size_t k = 0; k < VALUES; k += BATCH) {
      fitnessOfValues(values.data() + k, fitness.data() + k, BATCH);
    }
    keep(fitness.data());
  });
}

/// Formatting fitness values and points of x as the reports hold them.
double formatCost() {
  constexpr std::size_t NUMBERS = 4096;
  std::vector<double> numbers(NUMBERS);
  for (std::size_t k = 0; k < NUMBERS; ++k) {
    const auto value = static_cast<std::uint32_t>((k * 2654435761u) & 0xFFFFFFu);
    numbers[k] = k % 2 == 0 ? fitnessOfValue(value) : xOfValue(static_cast<double>(value));
  }
  std::vector<char> text(NUMBERS * 32 + MAX_FIXED_LENGTH);
  return medianCost(15, double{NUMBERS}, [&] {
    char* out = text.data();
    for (const double number : numbers) {
      out = appendFixed(out, number);
    }
    keep(text.data());
  });
}

/// Writing 1 MiB in 64 KiB blocks to `fd`, from its start (a file emptied first).
double byteCost(int fd, bool file) {
  constexpr std::size_t BLOCK = 1 << 16;
  constexpr std::size_t BLOCKS = 16;
  std::vector<char> block(BLOCK, 'x');
  return medianCost(15, double{BLOCK * BLOCKS}, [&] {
    if (file && ftruncate(fd, 0) != 0) {
      std::exit(1);
    }
    for (std::size_t b = 0; b < BLOCKS; ++b) {
      if (pwrite(fd, block.data(), BLOCK, static_cast<off_t>(b * BLOCK)) !=
          static_cast<ssize_t>(BLOCK)) {
        std::exit(1);
      }
    }
  });
}

int usage() {
  std::fputs(
      "usage: sga_limit count PopSize Evals Crossover Pcross Pmut Tournament Seed\n"
      "       sga_limit time DRAWS NEW NUMBERS RESULTS_BYTES CONSOLE_BYTES\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "count" && argc == 9) {
    RunParameters p;
    std::int32_t* fields[] = {&p.PopSize, &p.Evals,      &p.Crossover, &p.Pcross,
                              &p.Pmut,    &p.Tournament, &p.Seed};
    for (int k = 0; k < 7; ++k) {
      *fields[k] = static_cast<std::int32_t>(std::atol(argv[k + 2]));
    }
    const Counts c = countRun(p);
    std::printf(
        "%llu %llu %llu %llu %llu %lld\n", static_cast<unsigned long long>(c.draws),
        static_cast<unsigned long long>(c.newValues), static_cast<unsigned long long>(c.numbers),
        static_cast<unsigned long long>(c.resultsBytes),
        static_cast<unsigned long long>(c.consoleBytes), static_cast<long long>(c.evaluations));
    return 0;
  }
  if (mode != "time" || argc != 7) {
    return usage();
  }
  std::array<double, 5> count{};
  for (std::size_t k = 0; k < count.size(); ++k) {
    count[k] = std::atof(argv[k + 2]);
  }
  const InstructionSet set = resolve(InstructionSet::WIDEST);
  const char* scratch = "sga-limit.scratch";
  const int file = open(scratch, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int null = open("/dev/null", O_WRONLY);
  if (file < 0 || null < 0) {
    std::perror("sga_limit");
    return 1;
  }
  const double draw = drawCost(set);
  const double sine = sineCost();
  const double format = formatCost();
  const double fileByte = byteCost(file, true);
  const double nullByte = byteCost(null, false);
  close(file);
  close(null);
  unlink(scratch);
  const double seconds = count[0] * draw + count[1] * sine + count[2] * format +
                         count[3] * fileByte + count[4] * nullByte;
  std::printf("%.6g %.4g %.4g %.4g %.4g %.4g %s\n", seconds, draw * 1e9, sine * 1e9, format * 1e9,
              fileByte * 1e9, nullByte * 1e9, setName(set));
  return 0;
}
