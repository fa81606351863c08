/*
 * Turns a stored tuning scenario into a directory irace can run. exportIrace first checks the
 * source and the target, so a refused call leaves nothing behind, then writes the parameters, the
 * training seeds, the scenario that names them, and last the runner script. The script calls the
 * lab program back for the cost of one configuration, so the switches in the parameters file must
 * be options that program accepts.
 */
#include "lab/tune/export_irace.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <set>
#include <sstream>

#include "lab/core/atomic_file.hpp"
#include "lab/core/error.hpp"
#include "lab/tune/counter_random.hpp"
#include "lab/tune/scenario_file.hpp"
#include "lab/tune/space.hpp"

namespace sga::lab::tune {

// Inside single quotes only the quote itself needs care: it closes the word, adds an escaped quote
// and reopens, so it's becomes 'it'\''s'. Empty text becomes '', still one argument.
std::string shellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
}

namespace {

/// The switch irace passes before a parameter's value: the option of `tune --run-cost`.
std::string switchOf(std::size_t p) {
  // irace joins switch and value as they stand, so the space is what makes them two words for the
  // runner.
  return std::string(TUNED_PARAMETERS[p].option) + " ";
}

std::string parametersText(const Space& space) {
  std::string text;
  for (std::size_t p = 0; p < TUNED_COUNT; ++p) {
    const Domain& domain = space.domains[p];
    text += std::string(TUNED_PARAMETERS[p].name) + " \"" + switchOf(p) + "\" ";
    if (TUNED_PARAMETERS[p].kind == Kind::Categorical) {
      text += "c (";
      for (std::size_t c = 0; c < domain.categories.size(); ++c) {
        text += (c == 0 ? "" : ", ") + std::string(crossoverName(domain.categories[c]));
      }
      text += ")\n";
    } else if (domain.low == domain.high) {
      // irace takes a fixed parameter as a categorical of one value.
      text += "c (" + std::to_string(domain.low) + ")\n";
    } else {
      text += std::string(domain.log ? "i,log" : "i") + " (" + std::to_string(domain.low) + ", " +
              std::to_string(domain.high) + ")\n";
    }
  }
  return text;
}

}  // namespace

void exportIrace(const std::filesystem::path& tuneDirectory, const std::filesystem::path& out,
                 const std::filesystem::path& labProgram) {
  if (!std::filesystem::exists(tuneDirectory / "scenario.json")) {
    throw LabError(EXIT_INVALID, "\"" + tuneDirectory.string() + "\" holds no tuning");
  }
  std::ostringstream stored;
  stored << std::ifstream(tuneDirectory / "scenario.json", std::ios::binary).rdbuf();
  const StoredScenario scenario = readScenario(stored.str());
  if (std::filesystem::exists(out) &&
      (!std::filesystem::is_directory(out) || !std::filesystem::is_empty(out))) {
    throw LabError(EXIT_INVALID, "\"" + out.string() + "\" exists and is not an empty directory");
  }
  std::filesystem::create_directories(out);
  const std::int64_t maxRuns = scenario.maxRuns;
  const std::uint64_t seed = scenario.seed;

  writeFileAtomically(out / "parameters.txt", parametersText(scenario.space));
  // The training seeds in tune's own order, as many as irace could ever ask for.
  std::string instances;
  std::set<std::int32_t> used;
  // Repeated values are skipped, so index may run past maxRuns while used counts the distinct
  // seeds written.
  for (std::uint64_t index = 0; used.size() < static_cast<std::size_t>(maxRuns); ++index) {
    // The remainder is at most 2^31 - 2, so the seed lies in 1 to 2^31 - 1 and fits an int32.
    const auto value = static_cast<std::int32_t>(
        1 + drawBits({seed, Purpose::TrainingSeed, 0, index}, 0) % 0x7fffffffULL);
    if (used.insert(value).second) {
      instances += std::to_string(value) + "\n";
    }
  }
  writeFileAtomically(out / "instances.txt", instances);
  std::ostringstream text;
  // The seed is reduced to below 2^31 - 1 because R's integers have 32 bits: 2147483650 becomes 3.
  text << "## irace scenario exported by sga-lab tune from " << tuneDirectory.string() << "\n"
       << "parameterFile = \"parameters.txt\"\n"
       << "targetRunner = \"target-runner\"\n"
       << "trainInstancesFile = \"instances.txt\"\n"
       << "trainInstancesDir = \"\"\n"
       << "execDir = \".\"\n"
       << "maxExperiments = " << maxRuns << "\n"
       << "testType = \"" << (scenario.test == "F" ? "F-test" : "t-test") << "\"\n"
       << "confidence = " << scenario.confidence << "\n"
       << "deterministic = 1\n"
       << "seed = " << seed % 2147483647ULL << "\n";
  writeFileAtomically(out / "scenario.txt", text.str());
  // irace calls: target-runner CONFIG_ID INSTANCE_ID SEED INSTANCE SWITCHES_AND_VALUES...;
  // the instance is the seed of the run, irace's own seed is not used.
  const std::string runner =
      "#!/bin/sh\n"
      "# Runs one configuration of the exported tuning and prints its cost, as sga-lab tune\n"
      "# computes it.\n"
      "set -eu\n"
      "shift 3\n"
      "seed=\"$1\"\n"
      "shift\n"
      "exec " +
      shellQuoted(labProgram.string()) + " tune --run-cost --cost " + shellQuoted(scenario.cost) +
      " --evals " + std::to_string(scenario.space.Evals) + " --optimum " +
      shellQuoted(scenario.optimum) + " --jobs 1 --seed \"$seed\" \"$@\"\n";
  // In the script, shift 3 drops the two ids and irace's seed, the next argument becomes --seed,
  // and the rest pass through unchanged as "$@". exec hands the lab program's output and exit
  // status straight to irace.
  writeFileAtomically(out / "target-runner", runner);
  // irace starts the runner as a program, so it needs the execute bit.
  if (::chmod((out / "target-runner").c_str(), 0755) != 0) {
    throw LabError(EXIT_FAILED, systemFailure("make executable", out / "target-runner", errno));
  }
}

}  // namespace sga::lab::tune
