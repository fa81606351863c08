#include "lab/analysis/study/ablation.hpp"

#include <algorithm>
#include <map>
#include <sstream>
#include <stdexcept>

#include "lab/analysis/stats/statistics.hpp"
#include "lab/analysis/tables/table.hpp"
#include "lab/core/atomic_file.hpp"
#include "lab/core/grid.hpp"

namespace sga::lab::analysis {

namespace fs = std::filesystem;

namespace {

std::int32_t& field(RunParameters& parameters, std::string_view name) {
  for (const ConfigParameter& parameter : CONFIG_PARAMETERS) {
    if (parameter.name == name) {
      return parameters.*parameter.field;
    }
  }
  throw std::invalid_argument("no parameter " + std::string(name));
}

std::int32_t value(const RunParameters& parameters, std::string_view name) {
  RunParameters copy = parameters;
  return field(copy, name);
}

std::string valueText(const RunParameters& parameters, std::string_view name) {
  const std::int32_t v = value(parameters, name);
  if (name == "Crossover") {
    return v == 0 ? "uniform" : v == 1 ? "two-point" : std::to_string(v);
  }
  return std::to_string(v);
}

/// The configuration's regrets and successes, each configuration run once.
struct Costs {
  std::vector<double> regrets;
  std::size_t successes = 0;
};

}  // namespace

RunParameters parseAblationConfig(std::string_view text, RunParameters base) {
  std::vector<std::string> fields;
  std::string field_;
  std::istringstream in{std::string(text)};
  while (std::getline(in, field_, ',')) {
    fields.push_back(field_);
  }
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

std::vector<AblationStep> ablate(const RunParameters& from, const RunParameters& to,
                                 Decimal optimum, const FinalFitness& finals) {
  std::vector<std::string_view> remaining;
  for (const std::string_view name : ABLATED_PARAMETERS) {
    if (value(from, name) != value(to, name)) {
      remaining.push_back(name);
    }
  }
  if (remaining.empty()) {
    throw std::invalid_argument("--from and --to are the same configuration: nothing to ablate");
  }
  std::map<std::string, Costs> known;
  const auto costs = [&](const RunParameters& parameters) -> const Costs& {
    const std::string key = formatAblationConfig(parameters);
    auto at = known.find(key);
    if (at == known.end()) {
      Costs made;
      for (const Decimal fbest : finals(parameters)) {
        made.regrets.push_back(toDouble(optimum - fbest));
        made.successes += fbest >= optimum ? 1 : 0;
      }
      at = known.emplace(key, std::move(made)).first;
    }
    return at->second;
  };
  const auto stepOf = [&](std::size_t step, std::string_view parameter,
                          const RunParameters& parameters, std::size_t candidates) {
    const Costs& c = costs(parameters);
    AblationStep result;
    result.step = step;
    result.parameter = std::string(parameter);
    result.parameters = parameters;
    result.meanRegret = mean(c.regrets);
    result.medianRegret = quantile(c.regrets, 0.5);
    result.successes = c.successes;
    result.runs = c.regrets.size();
    result.candidates = candidates;
    return result;
  };
  std::vector<AblationStep> steps{stepOf(0, "", from, 1)};
  RunParameters current = from;
  while (!remaining.empty()) {
    std::size_t best = 0;
    double bestMean = 0.0;
    bool found = false;
    for (std::size_t i = 0; i < remaining.size(); ++i) {
      RunParameters candidate = current;
      field(candidate, remaining[i]) = value(to, remaining[i]);
      if (!refusalReason(candidate).empty()) {
        continue;  // a mix sga refuses (a tournament too large for the population)
      }
      const double m = mean(costs(candidate).regrets);
      if (!found || m < bestMean) {
        best = i;
        bestMean = m;
        found = true;
      }
    }
    if (!found) {
      throw std::invalid_argument("no next step from " + formatAblationConfig(current) +
                                  " is a configuration sga runs");
    }
    RunParameters chosen = current;
    field(chosen, remaining[best]) = value(to, remaining[best]);
    AblationStep step = stepOf(steps.size(), remaining[best], chosen, remaining.size());
    const std::vector<double>& before = costs(current).regrets;
    const std::vector<double>& after = costs(chosen).regrets;
    std::vector<double> differences;
    for (std::size_t i = 0; i < after.size() && i < before.size(); ++i) {
      differences.push_back(after[i] - before[i]);
    }
    step.againstPrevious = wilcoxonSignedRank(differences);
    steps.push_back(step);
    current = chosen;
    remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(best));
  }
  return steps;
}

fs::path writeAblationCsv(const fs::path& path, const std::vector<AblationStep>& steps) {
  std::ostringstream out;
  out << "step,parameter,PopSize,Crossover,Pcross,Pmut,Tournament,Evals,runs,candidates,"
         "mean_regret,median_regret,successes,success_rate,wilcoxon_V,p_vs_previous\n";
  for (const AblationStep& s : steps) {
    const RunParameters& p = s.parameters;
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
  layout.keyColumns = 2;
  return printedTable(rows, {true, false, false, true, true, true, true}, format, layout);
}

}  // namespace sga::lab::analysis
