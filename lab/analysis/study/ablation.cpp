/*
 * Walks from one configuration to another by changing one parameter at a time, keeping at each
 * step the candidate that costs least. The runs come in through a BlockFinals function, the cache
 * turns them into regrets indexed by seed position, and the step loop, the race's tests and the
 * paired comparison all read those rows. Because the rows share one seed order, two configurations
 * can be compared seed by seed. The resulting steps then feed the run counts, the CSV and the
 * printed table. Configurations are identified by their formatted text, which therefore serves as
 * both output and cache key.
 */
#include "lab/analysis/study/ablation.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <sstream>
#include <stdexcept>

#include "lab/analysis/stats/statistics.hpp"
#include "lab/analysis/tables/table.hpp"
#include "lab/core/atomic_file.hpp"
#include "lab/core/grid.hpp"
#include "lab/core/record.hpp"
#include "lab/core/runner.hpp"

namespace sga::lab::analysis {

namespace fs = std::filesystem;

namespace {

// Looks the name up in CONFIG_PARAMETERS and follows its pointer to member, so the result is a
// live reference into `parameters` that can be assigned through. An unknown name throws.
std::int32_t& field(RunParameters& parameters, std::string_view name) {
  for (const ConfigParameter& parameter : CONFIG_PARAMETERS) {
    if (parameter.name == name) {
      return parameters.*parameter.field;
    }
  }
  throw std::invalid_argument("no parameter " + std::string(name));
}

std::int32_t value(const RunParameters& parameters, std::string_view name) {
  // The copy is there because field() hands out a mutable reference and so cannot take a const
  // object.
  RunParameters copy = parameters;
  return field(copy, name);
}

std::string valueText(const RunParameters& parameters, std::string_view name) {
  const std::int32_t v = value(parameters, name);
  // Only 0 and 1 have names for Crossover; another value is written as its integer, so distinct
  // configurations still get distinct texts.
  if (name == "Crossover") {
    return v == 0 ? "uniform" : v == 1 ? "two-point" : std::to_string(v);
  }
  return std::to_string(v);
}

/// A configuration's regrets and successes on the leading seeds run so far.
struct Costs {
  // regrets[i] belongs to the i-th seed, so the length also tells how many leading seeds have been
  // run and where the next block must start.
  std::vector<double> regrets;
  std::size_t successes = 0;
};

/// The costs of the configurations an ablation meets, each run at most once on each seed.
class CostCache {
 public:
  // Only a reference to `finals` is kept, so the function must outlive the cache.
  CostCache(Decimal optimum, const BlockFinals& finals) : optimum_(optimum), finals_(finals) {}

  /// Runs each of `configurations` on the seeds before `last` it has not yet run on; returns
  /// the runs made.
  std::size_t extend(const std::vector<RunParameters>& configurations, std::size_t last) {
    // Those short of the same seeds run together, so the caller can spread them over threads.
    std::map<std::size_t, std::vector<RunParameters>> byFirst;
    // Groups the configurations by the number of seeds they already have. With `last` = 10, one
    // that has 5 seeds is asked for [5, 10) and one that has none for [0, 10), in two separate
    // calls.
    for (const RunParameters& parameters : configurations) {
      const std::size_t first = costs(parameters).regrets.size();
      std::vector<RunParameters>& group = byFirst[first];
      const std::string key = formatAblationConfig(parameters);
      // A configuration listed twice must enter the group once: both copies would append to the
      // same entry, leaving it with more regrets than seeds.
      if (first < last && std::none_of(group.begin(), group.end(), [&](const RunParameters& p) {
            return formatAblationConfig(p) == key;
          })) {
        group.push_back(parameters);
      }
    }
    std::size_t made = 0;
    for (const auto& [first, group] : byFirst) {
      // A configuration that already has all its seeds still created its group through
      // byFirst[first], so empty groups occur and need no call.
      if (group.empty()) {
        continue;
      }
      const std::vector<std::vector<Decimal>> rows = finals_(group, first, last);
      for (std::size_t c = 0; c < group.size(); ++c) {
        // A short or long row would shift every later regret to the wrong seed and break the
        // pairing, so the length is checked before anything of that row is stored.
        if (rows.at(c).size() != last - first) {
          throw std::logic_error("the runs of a block came back short");
        }
        Costs& known = known_[formatAblationConfig(group[c])];
        for (const Decimal fbest : rows[c]) {
          // The regret is the distance below the optimum, 0 when it is reached. Success is decided
          // on the Decimal values, before the conversion to double can round them.
          known.regrets.push_back(toDouble(optimum_ - fbest));
          known.successes += fbest >= optimum_ ? 1 : 0;
        }
        made += rows[c].size();
      }
    }
    return made;
  }
  // Creates an empty entry for a configuration not met before, which is how extend() sees a first
  // seed of 0. References stay valid when further entries are added, since a std::map does not
  // move its elements. The key covers just the ablated parameters, so configurations in one cache
  // must agree in the others.
  const Costs& costs(const RunParameters& parameters) {
    return known_[formatAblationConfig(parameters)];
  }

 private:
  Decimal optimum_;
  const BlockFinals& finals_;
  std::map<std::string, Costs> known_;
};

// `count` must not exceed the number of values, as the range is copied unchecked.
double leadingMean(const std::vector<double>& values, std::size_t count) {
  return mean(
      std::vector<double>(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(count)));
}

/// Of `alive` (rows of regrets on the same `seen` leading seeds), those the race's test keeps.
std::vector<std::size_t> survivors(const std::vector<const std::vector<double>*>& alive,
                                   std::size_t seen, double alpha) {
  std::vector<bool> drop(alive.size(), false);
  // With two left, the paired differences decide. V is compared with half the rank sum n(n + 1) /
  // 2: for 6 pairs the sum is 21 and the middle 10.5, so a significant V of 21 drops the first and
  // one of 0 drops the second. At most one is dropped, so the race cannot end empty here.
  if (alive.size() == 2) {
    std::vector<double> differences;
    for (std::size_t s = 0; s < seen; ++s) {
      differences.push_back((*alive[0])[s] - (*alive[1])[s]);
    }
    const SignedRankTest test = wilcoxonSignedRank(differences);
    const double middle = static_cast<double>(test.pairs * (test.pairs + 1)) / 4.0;
    if (test.p < alpha && test.v != middle) {
      drop[test.v > middle ? 0 : 1] = true;  // V counts where the first costs more
    }
  } else {
    // Ranked as friedman ranks, 1 for the largest: the negated regret, 1 the least regret.
    std::vector<std::vector<double>> blocks(seen, std::vector<double>(alive.size()));
    // Turns the rows around: `alive` holds one row per configuration, while friedman takes one row
    // per seed.
    for (std::size_t s = 0; s < seen; ++s) {
      for (std::size_t c = 0; c < alive.size(); ++c) {
        blocks[s][c] = -(*alive[c])[s];
      }
    }
    const FriedmanTest test = friedman(blocks);
    // The post-hoc comparisons are consulted only once the overall test rejects; until then
    // everyone stays. A small p-value alone says that two ranks differ, so the sign of z is needed
    // as well to drop only on the worse side.
    if (test.p < alpha) {
      const std::size_t best = bestRanked(test.averageRanks);
      for (const PostHoc& comparison : friedmanPostHoc(test, best)) {
        drop[comparison.treatment] = comparison.pHolm < alpha && comparison.z > 0.0;
      }
    }
  }
  // The result holds positions in `alive`, in ascending order. The caller maps them back to
  // parameters, and the kept order is what lets ties go to the earlier parameter.
  std::vector<std::size_t> kept;
  for (std::size_t c = 0; c < alive.size(); ++c) {
    if (!drop[c]) {
      kept.push_back(c);
    }
  }
  return kept;
}

}  // namespace

RunParameters parseAblationConfig(std::string_view text, RunParameters base) {
  std::vector<std::string> fields;
  std::string field_;
  std::istringstream in{std::string(text)};
  while (std::getline(in, field_, ',')) {
    fields.push_back(field_);
  }
  // std::getline yields no field after a final comma. Without this, "100,uniform,75,5," would
  // count as four fields instead of five with the last one empty.
  if (!text.empty() && text.back() == ',') {
    fields.emplace_back();
  }
  if (fields.size() != std::size(ABLATED_PARAMETERS)) {
    throw std::invalid_argument(
        "not a configuration PopSize,Crossover,Pcross,Pmut,Tournament "
        "(like 100,uniform,75,5,3): " +
        std::string(text));
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::string_view name = ABLATED_PARAMETERS[i];
    std::vector<std::int32_t> values;
    // The parser returns a list, so a field may be well formed and still not be one value; that is
    // refused separately below. Its own errors are rethrown with the parameter's name and the
    // whole text in front.
    try {
      values = parseValueList(fields[i], name == "Crossover");
    } catch (const std::invalid_argument& error) {
      throw std::invalid_argument(std::string(name) + " of " + std::string(text) + ": " +
                                  error.what());
    }
    if (values.size() != 1) {
      throw std::invalid_argument(std::string(name) + " of " + std::string(text) +
                                  " is not one value");
    }
    // `base` is a by-value copy, so a throw part way through leaves the caller's parameters
    // untouched, and the parameters outside the five keep their values.
    field(base, name) = values[0];
  }
  return base;
}

std::string formatAblationConfig(const RunParameters& parameters) {
  std::string text;
  for (const std::string_view name : ABLATED_PARAMETERS) {
    text.append(text.empty() ? "" : ",").append(valueText(parameters, name));
  }
  return text;
}

// The returned function owns its copy of the seeds, so it can outlive the caller's vector. `last`
// must not exceed the number of seeds.
BlockFinals engineFinals(std::vector<std::int32_t> seeds, unsigned jobs) {
  return [seeds = std::move(seeds), jobs](const std::vector<RunParameters>& configurations,
                                          std::size_t first, std::size_t last) {
    // Every run of the block on one pool of threads, configuration by configuration.
    const std::size_t width = last - first;
    std::vector<std::vector<Decimal>> rows(configurations.size(), std::vector<Decimal>(width));
    std::atomic<std::int64_t> evaluations{0};
    // Run i is configuration i / width on seed first + i % width: for seeds [5, 10), run 7 is
    // configuration 1 on seed position 7. Each run writes its own element of the presized rows, so
    // the threads need no lock for them.
    forEachRun(configurations.size() * width, jobs, [&](std::size_t i, RowBuffer& buffer) {
      PlannedRun run;
      run.index = i;
      run.seedPosition = first + i % width;
      run.parameters = configurations[i / width];
      run.parameters.Seed = seeds[first + i % width];
      recordRun(run, RecordFormat{RecordMode::Final}, evaluations, buffer);
      // config,PopSize,Evals,Crossover,Pcross,Pmut,Tournament,Seed,evaluations,fbest,...
      std::string_view row = buffer.rows();
      // fbest is the tenth field of the row, so nine commas are skipped; the value then ends at
      // the next comma or at the end of the line.
      for (int comma = 0; comma < 9; ++comma) {
        row.remove_prefix(row.find(',') + 1);
      }
      rows[i / width][i % width] = *parseDecimal(row.substr(0, row.find_first_of(",\n")));
    });
    return rows;
  };
}

std::vector<AblationStep> ablate(const RunParameters& from, const RunParameters& to,
                                 Decimal optimum, const FinalFitness& finals) {
  // Calls `finals` once just to learn the number of seeds; the cache calls it for `from` again
  // later. Each other configuration must return at least as many values, since the adapter below
  // slices [first, last) out of them.
  const std::size_t seeds = finals(from).size();
  return ablate(
      from, to, optimum, seeds,
      [&](const std::vector<RunParameters>& configurations, std::size_t first, std::size_t last) {
        std::vector<std::vector<Decimal>> rows;
        for (const RunParameters& parameters : configurations) {
          const std::vector<Decimal> all = finals(parameters);
          rows.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(first),
                            all.begin() + static_cast<std::ptrdiff_t>(last));
        }
        return rows;
      },
      AblationRace{});
}

std::vector<AblationStep> ablate(const RunParameters& from, const RunParameters& to,
                                 Decimal optimum, std::size_t seeds, const BlockFinals& finals,
                                 const AblationRace& race) {
  // Differences outside ABLATED_PARAMETERS are not looked at: the whole path keeps the values of
  // `from` for those. The order of this list also settles ties.
  std::vector<std::string_view> remaining;
  for (const std::string_view name : ABLATED_PARAMETERS) {
    if (value(from, name) != value(to, name)) {
      remaining.push_back(name);
    }
  }
  if (remaining.empty()) {
    throw std::invalid_argument("--from and --to are the same configuration: nothing to ablate");
  }
  if (seeds == 0) {
    throw std::invalid_argument("an ablation needs at least one seed");
  }
  CostCache cache(optimum, finals);
  // Reads whatever the cache holds, so the configuration must have been extended to every seed
  // before this is called.
  const auto stepOf = [&](std::size_t step, std::string_view parameter,
                          const RunParameters& parameters, std::size_t candidates,
                          std::size_t made) {
    const Costs& c = cache.costs(parameters);
    AblationStep result;
    result.step = step;
    result.parameter = std::string(parameter);
    result.parameters = parameters;
    result.meanRegret = mean(c.regrets);
    result.medianRegret = quantile(c.regrets, 0.5);
    result.successes = c.successes;
    result.runs = c.regrets.size();
    result.candidates = candidates;
    result.runsMade = made;
    return result;
  };
  // Without a race one block covers all seeds and the loop below runs once. A block of 0 is raised
  // to 1, as `seen` would otherwise never advance.
  const std::size_t block = race.race ? std::max<std::size_t>(race.block, 1) : seeds;
  // The extend() call is an argument, so the runs of `from` are in the cache before stepOf reads
  // them.
  std::vector<AblationStep> steps{stepOf(0, "", from, 1, cache.extend({from}, seeds))};
  RunParameters current = from;
  // Each turn fixes one parameter and erases it from `remaining`, so k differing parameters give k
  // steps after the start.
  while (!remaining.empty()) {
    std::vector<std::size_t> alive;  // indices into remaining
    std::vector<RunParameters> candidates;
    for (std::size_t i = 0; i < remaining.size(); ++i) {
      RunParameters candidate = current;
      field(candidate, remaining[i]) = value(to, remaining[i]);
      if (refusalReason(candidate).empty()) {  // else a mix sga refuses (a tournament too
        alive.push_back(i);                    // large for the population)
        candidates.push_back(candidate);
      }
    }
    if (alive.empty()) {
      throw std::invalid_argument("no next step from " + formatAblationConfig(current) +
                                  " is a configuration sga runs");
    }
    // Taken before the race shrinks the list, because the full cost of the step is counted over
    // all candidates tried.
    const std::size_t tried = alive.size();
    std::size_t made = 0;
    std::size_t seen = 0;
    // With 12 seeds and blocks of 5, `seen` goes 5, 10, 12. No test follows the last block, since
    // dropping a candidate then would save no runs; the mean regret decides instead.
    do {
      seen = std::min(seeds, seen + block);
      made += cache.extend(candidates, seen);
      if (candidates.size() > 1 && seen < seeds) {
        std::vector<const std::vector<double>*> rows;
        for (const RunParameters& candidate : candidates) {
          rows.push_back(&cache.costs(candidate).regrets);
        }
        std::vector<std::size_t> kept;
        std::vector<RunParameters> keptCandidates;
        // `alive` and `candidates` are parallel and must be filtered together, or the chosen
        // configuration would be credited to the wrong parameter.
        for (const std::size_t c : survivors(rows, seen, race.alpha)) {
          kept.push_back(alive[c]);
          keptCandidates.push_back(candidates[c]);
        }
        alive = std::move(kept);
        candidates = std::move(keptCandidates);
      }
    } while (candidates.size() > 1 && seen < seeds);
    std::size_t best = 0;
    // The strict comparison keeps the earlier candidate on equal means. The survivors have all run
    // on the same `seen` seeds, so their means are comparable.
    for (std::size_t c = 1; c < candidates.size(); ++c) {
      if (leadingMean(cache.costs(candidates[c]).regrets, seen) <
          leadingMean(cache.costs(candidates[best]).regrets, seen)) {
        best = c;
      }
    }
    const RunParameters chosen = candidates[best];
    // A race may end early, so the winner now gets its remaining seeds. The step's figures, the
    // paired test below and the next step's comparison all need its full row.
    made += cache.extend({chosen}, seeds);
    // Must come before the erase below, since alive[best] is an index into `remaining` as it
    // stands now.
    AblationStep step = stepOf(steps.size(), remaining[alive[best]], chosen, tried, made);
    const std::vector<double>& before = cache.costs(current).regrets;
    const std::vector<double>& after = cache.costs(chosen).regrets;
    std::vector<double> differences;
    for (std::size_t i = 0; i < after.size() && i < before.size(); ++i) {
      // A positive difference means that the change made this seed's result worse.
      differences.push_back(after[i] - before[i]);
    }
    step.againstPrevious = wilcoxonSignedRank(differences);
    steps.push_back(step);
    current = chosen;
    remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(alive[best]));
  }
  return steps;
}

AblationRuns ablationRuns(const std::vector<AblationStep>& steps) {
  AblationRuns runs;
  for (const AblationStep& step : steps) {
    runs.made += step.runsMade;
    // A step with 4 candidates on 30 seeds adds 120 here, however few of those runs were made.
    runs.full += step.candidates * step.runs;
  }
  return runs;
}

std::string ablationRaceNotes(const AblationRace& race, const AblationRuns& runs) {
  std::ostringstream notes;
  // The min keeps the unsigned subtraction from wrapping should more runs be made than the full
  // count. With 70 made of 120 this gives 41.7 %, and with a full count of 0 it gives 0.
  const double saved =
      runs.full == 0 ? 0.0
                     : 100.0 * static_cast<double>(runs.full - std::min(runs.made, runs.full)) /
                           static_cast<double>(runs.full);
  notes << "raced: the candidates of each step run on blocks of " << race.block
        << " seeds; after each block Friedman's test (seeds as blocks) and, when it rejects at "
        << formatNumber(race.alpha, "%g")
        << ", the Holm-adjusted post-hoc against the best mean rank drop those found worse "
           "(with two left, the paired Wilcoxon signed-rank test); of the survivors the lowest "
           "mean regret is kept and runs on every seed\n"
        << "runs: " << runs.made << " instead of " << runs.full << " with every candidate on "
        << "every seed (" << formatNumber(saved, "%.1f") << " % saved)\n";
  return notes.str();
}

fs::path writeAblationCsv(const fs::path& path, const std::vector<AblationStep>& steps) {
  std::ostringstream out;
  out << "step,parameter,PopSize,Crossover,Pcross,Pmut,Tournament,Evals,runs,candidates,"
         "mean_regret,median_regret,successes,success_rate,wilcoxon_V,p_vs_previous\n";
  for (const AblationStep& s : steps) {
    const RunParameters& p = s.parameters;
    // Crossover is written as its integer here, unlike in the printed table. The last two fields
    // stay empty for the start, which has no step before it.
    out << s.step << ',' << s.parameter << ',' << p.PopSize << ',' << p.Crossover << ',' << p.Pcross
        << ',' << p.Pmut << ',' << p.Tournament << ',' << p.Evals << ',' << s.runs << ','
        << s.candidates << ',' << formatNumber(s.meanRegret, "%.10g") << ','
        << formatNumber(s.medianRegret, "%.10g") << ',' << s.successes << ','
        << formatNumber(static_cast<double>(s.successes) / static_cast<double>(s.runs), "%.10g")
        << ',' << (s.againstPrevious ? formatNumber(s.againstPrevious->v, "%.10g") : "") << ','
        << (s.againstPrevious ? formatNumber(s.againstPrevious->p, "%.10g") : "") << '\n';
  }
  writeFileAtomically(path, out.str());
  return path;
}

std::string ablationTable(const std::vector<AblationStep>& steps, TableFormat format,
                          TextTableLayout layout) {
  TableRows rows = {{"step", "changed", "configuration", "mean regret", "median regret", "success",
                     "p vs previous"}};
  for (const AblationStep& s : steps) {
    rows.push_back(
        {std::to_string(s.step),
         s.parameter.empty() ? "(start)" : s.parameter + "=" + valueText(s.parameters, s.parameter),
         formatAblationConfig(s.parameters), formatNumber(s.meanRegret, "%.6g"),
         formatNumber(s.medianRegret, "%.6g"),
         std::to_string(s.successes) + "/" + std::to_string(s.runs),
         s.againstPrevious ? formatP(s.againstPrevious->p) : "-"});
  }
  // `layout` is a by-value copy, so this setting does not reach the caller. The flags that follow
  // give one entry per column: true for the step and the figures, false for the two text columns.
  layout.keyColumns = 2;
  return printedTable(rows, {true, false, false, true, true, true, true}, format, layout);
}

}  // namespace sga::lab::analysis
