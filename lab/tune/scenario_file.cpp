/*
 * Parses a scenario's JSON text into a StoredScenario and compares two of them. readScenario
 * checks the fields as it takes them, and both its own refusals and the JSON library's exceptions
 * end in damaged(), so callers see one kind of error. What is compared later is kept as text, so
 * scenarioDifferences needs nothing but string comparison.
 */
#include "lab/tune/scenario_file.hpp"

#include <nlohmann/json.hpp>

#include "lab/analysis/read/decimal.hpp"
#include "lab/core/error.hpp"
#include "lab/tune/elimination.hpp"
#include "lab/tune/target.hpp"

namespace sga::lab::tune {

namespace {

[[noreturn]] void damaged(const std::string& why) {
  throw LabError(EXIT_FAILED, "scenario.json is damaged: " + why);
}

// Entries are matched by position and name together: entry p must carry the name of
// TUNED_PARAMETERS[p]. A missing key or a wrong type throws a JSON exception, which readScenario
// catches.
Domain readDomain(const nlohmann::ordered_json& json, std::size_t p) {
  if (!json.is_object() || json.value("name", "") != TUNED_PARAMETERS[p].name) {
    damaged("its space does not list " + std::string(TUNED_PARAMETERS[p].name) + " in place");
  }
  Domain domain;
  if (TUNED_PARAMETERS[p].kind == Kind::Categorical) {
    const nlohmann::ordered_json& values = json.at("values");
    if (!values.is_array() || values.empty()) {
      damaged("no values for " + std::string(TUNED_PARAMETERS[p].name));
    }
    // The names are joined with commas again so that parseCrossovers can read them; its checks for
    // unknown and repeated names then hold for the file too.
    std::string names;
    for (const auto& value : values) {
      if (!names.empty()) {
        names += ',';
      }
      names += value.get<std::string>();
    }
    try {
      domain = parseCrossovers(names);
    } catch (const std::invalid_argument& error) {
      damaged(error.what());
    }
  } else {
    domain.low = json.at("low").get<std::int32_t>();
    domain.high = json.at("high").get<std::int32_t>();
    domain.log = json.at("log").get<bool>();
    if (domain.low > domain.high) {
      damaged("a reversed range of " + std::string(TUNED_PARAMETERS[p].name));
    }
  }
  return domain;
}

}  // namespace

StoredScenario readScenario(std::string_view text) {
  StoredScenario stored;
  try {
    // The ordered type keeps keys in the order of the text, which the options list and the dumped
    // space rely on.
    const nlohmann::ordered_json json = nlohmann::ordered_json::parse(text);
    if (!json.is_object() || json.value("tool", "") != "sga-lab tune") {
      damaged("it was not written by sga-lab tune");
    }
    const nlohmann::ordered_json& options = json.at("options");
    if (!options.is_object()) {
      damaged("no options");
    }
    for (const auto& [name, value] : options.items()) {
      // dump keeps the quotes of a string, so the string "5" and the number 5 remain different
      // when compared.
      stored.options.emplace_back(name, value.dump());
    }
    stored.maxRuns = options.at("max-runs").get<std::int64_t>();
    stored.space.Evals = options.at("evals").get<std::int32_t>();
    stored.seed = options.at("seed").get<std::uint64_t>();
    stored.cost = options.at("cost").get<std::string>();
    stored.test = options.at("test").get<std::string>();
    // The result is dropped on purpose: the call is there to throw when confidence is not a
    // number. The next line keeps its text.
    options.at("confidence").get<double>();
    stored.confidence = options.at("confidence").dump();
    // The cost and the test are parsed just to learn whether they are known; the strings
    // themselves are stored.
    if (!parseCost(stored.cost) || !parseTest(stored.test) || stored.maxRuns < 1 ||
        stored.space.Evals < 1) {
      damaged("an option out of its range");
    }
    const nlohmann::ordered_json& space = json.at("space");
    if (!space.is_array() || space.size() != TUNED_COUNT) {
      damaged("its space does not have five parameters");
    }
    for (std::size_t p = 0; p < TUNED_COUNT; ++p) {
      stored.space.domains[p] = readDomain(space.at(p), p);
    }
    stored.spaceText = space.dump();
    stored.version = json.at("version").get<std::string>();
    // The list may be absent, which leaves rules empty. A list that is present without entries
    // gives the text [] instead.
    if (const auto rules = json.find("departures"); rules != json.end()) {
      if (!rules->is_array()) {
        damaged("its departures are not a list");
      }
      stored.rules = rules->dump();
    }
    stored.optimum = json.at("optimum").get<std::string>();
    // Parsed as a check only; the optimum stays a string, so comparing it involves no rounding.
    if (!analysis::parseDecimal(stored.optimum)) {
      damaged("its optimum is not a number");
    }
  } catch (const nlohmann::json::exception& error) {
    damaged(error.what());
  }
  return stored;
}

// Options are looked up by name, so their order does not matter. One that stored lacks is reported
// just like one with another value.
std::vector<std::string> scenarioDifferences(const StoredScenario& stored,
                                             const StoredScenario& fresh) {
  std::vector<std::string> names;
  for (const auto& [name, value] : fresh.options) {
    bool same = false;
    for (const auto& [storedName, storedValue] : stored.options) {
      same = same || (storedName == name && storedValue == value);
    }
    if (!same) {
      names.push_back("--" + name);
    }
  }
  if (stored.spaceText != fresh.spaceText) {
    names.push_back("the ranges");
  }
  if (stored.version != fresh.version || stored.optimum != fresh.optimum) {
    names.push_back("the build");
  }
  return names;
}

}  // namespace sga::lab::tune
