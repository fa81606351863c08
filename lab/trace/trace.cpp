/*
 * Runs the genetic algorithm again and turns it into text: one JSON header line, then one JSON
 * line for each generation in a range. traceRun drives this. It breeds up to the range without
 * recording, then repeats two steps: breedGenerationTraced fills a GenerationTrace and
 * traceGenerationLine writes it out. The RunState carries the populations and the random generator
 * from step to step, so an extra or missing draw would change every later generation. The item
 * counts are worked out from the parameters alone, so the size of a trace is known without a run.
 */
#include "lab/trace/trace.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "engine/selection.hpp"
#include "engine/variation.hpp"
#include "lab/core/grid.hpp"
#include "report/report.hpp"

namespace sga::lab::trace {

namespace {

// The traced step calls the engine's operators on the run's generator and reads what they
// drew by replaying the same draws from a copy of the generator taken just before.

/// A tournament through the engine, with its entrants read from `replay`.
int tracedTournament(const Population& current, RandomSource& random, int size, int parent,
                     std::vector<TournamentTrace>& tournaments) {
  // Must be copied before the tournament runs, because `random` moves on and its earlier position
  // cannot be recovered from it.
  RandomSource replay = random;
  TournamentTrace trace;
  trace.parent = parent;
  trace.winner = tournament(current, random, size);
  // A size below 1 is taken as one entrant, the same floor that generationItems applies.
  trace.entrants.resize(static_cast<std::size_t>(std::max(size, 1)));
  for (int& entrant : trace.entrants) {
    entrant = drawIndex(replay, static_cast<int>(current.size()));
  }
  // Equal end states show that the replay took the draws the engine took. If the engine's
  // tournament drew differently, the listed entrants would not be the ones that competed, so the
  // trace stops here.
  if (replay.state != random.state) {
    throw std::logic_error("trace: a tournament took other draws than its entrants");
  }
  tournaments.push_back(std::move(trace));
  return tournaments.back().winner;
}

// Bit j of the result is set when gene j differs, so flips of genes 0 and 3 give 1 + 8 = 9.
std::uint32_t changedGenes(const Genes& before, const Genes& after) {
  std::uint32_t changed = 0;
  for (int j = 0; j < GENE_COUNT; ++j) {
    if (before[static_cast<std::size_t>(j)] != after[static_cast<std::size_t>(j)]) {
      changed |= std::uint32_t{1} << j;
    }
  }
  return changed;
}

/// breedPair of the plain step, recording each decision into `pair`.
void breedPairTraced(RunState& run, PairTrace& pair) {
  const RunParameters& p = run.parameters;
  Individual& offspring1 = run.offspring[0];
  Individual& offspring2 = run.offspring[1];

  // 1. Two different parents by tournament (selectParents, one tournament at a time).
  pair.parent1 = tracedTournament(run.current, run.random, p.Tournament, 1, pair.tournaments);
  // Rejected tournaments stay in the list, also marked as parent 2, so the last entry names the
  // accepted one. The loop needs at least two individuals: with one, no second parent could differ
  // from the first.
  do {
    pair.parent2 = tracedTournament(run.current, run.random, p.Tournament, 2, pair.tournaments);
  } while (pair.parent2 == pair.parent1);
  const Individual& parent1 = run.current[static_cast<std::size_t>(pair.parent1)];
  const Individual& parent2 = run.current[static_cast<std::size_t>(pair.parent2)];

  // 2. Recombine them, or copy them unchanged.
  RandomSource replay = run.random;
  // Takes the draw that percentTest is about to take from the run's generator. `replay` then
  // stands just past the decision, ready to repeat the draws of the crossover itself.
  pair.crossoverDraw = nextDraw(replay) % 100;
  if (percentTest(run.random, p.Pcross)) {
    if (p.Crossover == 0) {
      pair.recombination = Recombination::Uniform;
      uniformCrossover(parent1.genes, parent2.genes, offspring1.genes, offspring2.genes,
                       run.random);
      for (int j = 0; j < GENE_COUNT; ++j) {
        // The draws alternate between the offspring: gene 0 for offspring 1, gene 0 for offspring
        // 2, then gene 1, and so on. Swapping the two loops would take as many draws, and so pass
        // the state check below, but give the bits to the wrong genes.
        for (std::uint32_t& from : pair.fromParent1) {
          from |= oddDraw(replay) ? std::uint32_t{1} << j : 0;
        }
      }
    } else {
      pair.recombination = Recombination::TwoPoint;
      twoPointCrossover(parent1.genes, parent2.genes, offspring1.genes, offspring2.genes,
                        run.random);
      pair.cuts.push_back(drawIndex(replay, GENE_COUNT));
      // Repeats the redraw until the second cut differs from the first. Equal cuts are kept in the
      // list, so front() is the first cut and back() the accepted second one.
      do {
        pair.cuts.push_back(drawIndex(replay, GENE_COUNT));
      } while (pair.cuts.back() == pair.cuts.front());
      // The cuts may come in either order. Draws of 17, 17 and 5 give the segment 5 to 17, which
      // covers genes 5 to 16.
      pair.segmentBegin = std::min(pair.cuts.front(), pair.cuts.back());
      pair.segmentEnd = std::max(pair.cuts.front(), pair.cuts.back());
    }
  } else {
    // `pair.recombination` keeps its default None here, and the decision is the only draw taken.
    copyIndividual(offspring1, parent1);
    copyIndividual(offspring2, parent2);
  }
  // Covers all three outcomes, including the plain copy. It has to come before mutation, which
  // draws from the run's generator but is not replayed.
  if (replay.state != run.random.state) {
    throw std::logic_error("trace: a crossover took other draws than it recorded");
  }

  // 3. Mutate and score both offspring; both count, even when one is dropped later.
  const Genes before1 = offspring1.genes;
  const Genes before2 = offspring2.genes;
  // What mutation did is found by comparing the genes before and after. Offspring 1 goes first
  // because both calls draw from the same generator.
  mutate(offspring1.genes, run.random, p.Pmut);
  mutate(offspring2.genes, run.random, p.Pmut);
  pair.mutated = {changedGenes(before1, offspring1.genes), changedGenes(before2, offspring2.genes)};
  // Scoring follows mutation, so the fitness belongs to the final genes.
  evaluate(offspring1);
  evaluate(offspring2);
  run.evaluations += 2;
}

void appendInteger(std::string& out, std::int64_t value) {
  // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run out
  // of room. to_chars writes no terminating zero, hence the append up to `end`.
  char text[24];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  out.append(text, end);
}

/// The shortest text that reads back as the same double.
void appendDouble(std::string& out, double value) {
  // The shortest round-trip form of a double needs at most 24 characters. The viewer compares x
  // and fitness for exact equality, so rounding to fewer digits here would make it refuse the
  // trace.
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  out.append(text, end);
}

void appendIntegers(std::string& out, const std::vector<int>& values) {
  out += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) {
      out += ',';
    }
    appendInteger(out, values[i]);
  }
  out += ']';
}

/// 24 characters, gene 23 first, so that the text reads as the binary number.
void appendChromosome(std::string& out, const Genes& genes) {
  out += '"';
  for (int j = GENE_COUNT - 1; j >= 0; --j) {
    out += genes[static_cast<std::size_t>(j)] != 0 ? '1' : '0';
  }
  out += '"';
}

/// A per-gene mask in chromosome order (gene 23 first): `set` where the bit is 1.
void appendMask(std::string& out, std::uint32_t bits, char set, char clear) {
  out += '"';
  for (int j = GENE_COUNT - 1; j >= 0; --j) {
    // The shift binds tighter than `&`, so this tests bit j. The bits 0b11 with '1' and '2' give
    // 22 times '2' and then "11".
    out += (bits >> j & 1) != 0 ? set : clear;
  }
  out += '"';
}

// Lists the set bits as gene numbers in rising order: 9 becomes [0,3], and 0 becomes an empty
// list.
void appendGeneList(std::string& out, std::uint32_t bits) {
  out += '[';
  bool first = true;
  for (int j = 0; j < GENE_COUNT; ++j) {
    if ((bits >> j & 1) != 0) {
      if (!first) {
        out += ',';
      }
      appendInteger(out, j);
      first = false;
    }
  }
  out += ']';
}

// Writes the object that the viewer's appendPair reads back, so key names and list lengths have to
// change in both places together.
void appendPair(std::string& out, const PairTrace& pair) {
  out += "{\"slots\":[";
  appendInteger(out, pair.slot1);
  // A dropped second offspring leaves slot2 at -1, and the list then holds a single slot.
  if (pair.slot2 >= 0) {
    out += ',';
    appendInteger(out, pair.slot2);
  }
  out += "],\"tournaments\":[";
  for (std::size_t t = 0; t < pair.tournaments.size(); ++t) {
    const TournamentTrace& tournament = pair.tournaments[t];
    out += t > 0 ? ",{\"for\":" : "{\"for\":";
    appendInteger(out, tournament.parent);
    out += ",\"entrants\":";
    appendIntegers(out, tournament.entrants);
    out += ",\"winner\":";
    appendInteger(out, tournament.winner);
    out += '}';
  }
  out += "],\"parents\":[";
  appendInteger(out, pair.parent1);
  out += ',';
  appendInteger(out, pair.parent2);
  out += "],\"crossover_draw\":";
  appendInteger(out, pair.crossoverDraw);
  // Each kind of crossover writes only its own keys: "from" for uniform, "cuts" and "segment" for
  // two-point.
  switch (pair.recombination) {
    case Recombination::None:
      out += ",\"crossover\":\"none\"";
      break;
    case Recombination::Uniform:
      out += ",\"crossover\":\"uniform\",\"from\":[";
      appendMask(out, pair.fromParent1[0], '1', '2');
      out += ',';
      appendMask(out, pair.fromParent1[1], '1', '2');
      out += ']';
      break;
    case Recombination::TwoPoint:
      out += ",\"crossover\":\"two-point\",\"cuts\":";
      appendIntegers(out, pair.cuts);
      out += ",\"segment\":[";
      appendInteger(out, pair.segmentBegin);
      out += ',';
      appendInteger(out, pair.segmentEnd);
      out += ']';
      break;
  }
  out += ",\"mutated\":[";
  appendGeneList(out, pair.mutated[0]);
  out += ',';
  appendGeneList(out, pair.mutated[1]);
  out += "]}";
}

/// Items of one generation: its individuals and, after the first, its tournament entrants.
std::int64_t generationItems(const RunParameters& parameters, std::int64_t generation) {
  const std::int64_t individuals = parameters.PopSize;
  if (generation == 0) {
    return individuals;
  }
  // Slots 1 to PopSize - 1 are filled in twos, which takes PopSize / 2 pairs for even and odd
  // sizes alike. PopSize 50 with Tournament 2 gives 50 + 25 * 2 * 2 = 150 items. The 64-bit
  // arithmetic holds even the largest 32-bit parameters.
  const std::int64_t pairs = parameters.PopSize / 2;
  return individuals + pairs * 2 * std::max<std::int64_t>(parameters.Tournament, 1);
}

// An open range has INT64_MAX as its last generation, which is cut here to the end of the run.
std::int64_t lastWritten(std::int64_t generations, GenerationRange range) {
  return std::min(range.last, generations);
}

}  // namespace

void breedGenerationTraced(RunState& run, GenerationTrace& trace) {
  unpackPopulation(run);
  const std::size_t popSize = run.current.size();
  run.next.resize(popSize);
  // The caller passes the same trace for generation after generation, so the previous pairs must
  // go first.
  trace.pairs.clear();
  trace.pairs.reserve(popSize / 2);

  // 1. Elitism: the best individual goes unchanged into slot 0.
  trace.eliteFrom = run.statistics.bestIndex;
  copyIndividual(run.next[0], run.current[static_cast<std::size_t>(run.statistics.bestIndex)]);

  // 2. Fill slots 1 onwards pair by pair; with an even size the last pair's second
  //    offspring has no slot and is dropped.
  std::size_t j = 1;
  // With 5 individuals the pairs take slots 1-2 and 3-4. With 4 they take 1-2 and then 3 alone,
  // leaving through the break with slot2 still -1.
  do {
    PairTrace& pair = trace.pairs.emplace_back();
    breedPairTraced(run, pair);
    pair.slot1 = static_cast<int>(j);
    // Copied out at once, because the next pair is bred into the same two offspring.
    copyIndividual(run.next[j], run.offspring[0]);
    if (j + 1 >= popSize) {
      break;
    }
    pair.slot2 = static_cast<int>(j + 1);
    copyIndividual(run.next[j + 1], run.offspring[1]);
    j += 2;
  } while (j < popSize);

  // 3. The new generation becomes current.
  std::swap(run.current, run.next);
  run.statistics = computeStatistics(run.current);
  trace.generation += 1;
  trace.evaluations = run.evaluations;
  trace.population = &run.current;
  trace.statistics = run.statistics;
}

std::int64_t generationsWritten(std::int64_t generations, GenerationRange range) {
  // For 5:10 over 8 generations this is 8 - 5 + 1 = 4. A range that starts past the end would come
  // out at zero or below and counts as 0.
  return std::max<std::int64_t>(0, lastWritten(generations, range) - range.first + 1);
}

std::int64_t traceItems(const RunParameters& parameters, GenerationRange range) {
  const std::int64_t generations = generationCount(parameters);
  const std::int64_t written = generationsWritten(generations, range);
  if (written == 0) {
    return 0;
  }
  std::int64_t items = 0;
  std::int64_t breeding = written;
  // Generation 0 has no tournaments and so costs less than the others; it is counted apart.
  if (range.first == 0) {
    items = generationItems(parameters, 0);
    breeding -= 1;
  }
  const std::int64_t each = generationItems(parameters, 1);
  // Tests by division, as the product itself could overflow. INT64_MAX then stands for "too many"
  // and still exceeds any smaller limit it is compared with.
  if (breeding > (INT64_MAX - items) / each) {
    return INT64_MAX;
  }
  return items + breeding * each;
}

std::string traceHeaderLine(const RunParameters& parameters, GenerationRange range) {
  const std::int64_t generations = generationCount(parameters);
  std::string out = "{\"trace\":\"sga-lab\",\"format\":1,\"parameters\":{";
  // Every entry ends in a comma, which is valid only because Seed always follows.
  for (const ConfigParameter& parameter : CONFIG_PARAMETERS) {
    out += '"';
    out += parameter.name;
    out += "\":";
    appendInteger(out, parameters.*parameter.field);
    out += ',';
  }
  out += "\"Seed\":";
  appendInteger(out, parameters.Seed);
  out += "},\"generations\":";
  appendInteger(out, generations);
  out += ",\"written\":[";
  appendInteger(out, range.first);
  out += ',';
  // Writes the clipped end rather than the requested one, since the viewer expects a line for each
  // generation up to this number.
  appendInteger(out, lastWritten(generations, range));
  out += "]}\n";
  return out;
}

std::string traceGenerationLine(const GenerationTrace& trace) {
  // `trace.population` must be set and still point to a living population, as the trace does not
  // own the individuals.
  const Population& population = *trace.population;
  std::string out;
  // An estimate only; a longer line costs a reallocation and nothing else.
  out.reserve(population.size() * 72 + trace.pairs.size() * 160 + 256);
  out += "{\"generation\":";
  appendInteger(out, trace.generation);
  out += ",\"evaluations\":";
  appendInteger(out, trace.evaluations);
  out += ",\"fbest\":";
  out += formatFixed(trace.statistics.fbest);  // as sga prints it
  out += ",\"favg\":";
  out += formatFixed(trace.statistics.favg);
  out += ",\"best\":";
  appendInteger(out, trace.statistics.bestIndex);
  // Only generation 0 has no elite, and the key is then left out.
  if (trace.eliteFrom >= 0) {
    out += ",\"elite\":{\"slot\":0,\"from\":";
    appendInteger(out, trace.eliteFrom);
    out += '}';
  }
  out += ",\"pairs\":[";
  for (std::size_t i = 0; i < trace.pairs.size(); ++i) {
    if (i > 0) {
      out += ',';
    }
    appendPair(out, trace.pairs[i]);
  }
  out += "],\"population\":[";
  for (std::size_t i = 0; i < population.size(); ++i) {
    out += i > 0 ? ",{\"chromosome\":" : "{\"chromosome\":";
    appendChromosome(out, population[i].genes);
    out += ",\"x\":";
    appendDouble(out, decodeX(population[i].genes));
    out += ",\"fitness\":";
    appendDouble(out, population[i].fitness);
    out += '}';
  }
  out += "]}\n";
  return out;
}

void traceRun(const RunParameters& parameters, GenerationRange range,
              const std::function<void(const std::string&)>& write) {
  const std::int64_t last = lastWritten(generationCount(parameters), range);
  write(traceHeaderLine(parameters, range));
  RunState run = createRun(parameters);
  startRun(run);
  GenerationTrace trace;
  trace.population = &run.current;
  trace.statistics = run.statistics;
  if (range.first == 0) {
    write(traceGenerationLine(trace));
  }
  // Generations before the range are bred without being recorded; both steps leave the
  // same state.
  for (; trace.generation + 1 < range.first && trace.generation < last; ++trace.generation) {
    // Stops one short of the range, because the traced step counts on before its line is written.
    // For 5:8 this breeds generations 1 to 4, and the loop below writes 5 to 8. A range past the
    // end of the run leaves only the header.
    breedGenerationPlain(run);
  }
  while (trace.generation < last) {
    breedGenerationTraced(run, trace);
    write(traceGenerationLine(trace));
  }
}

}  // namespace sga::lab::trace
