/*
 * Runs a tuning repeatedly with consecutive seeds as one study, and merges the shards of a study.
 * The directory holds a manifest, summary tables and one subdirectory per repetition. The manifest
 * is written as incomplete before the work and as complete after the tables, which tells an
 * interrupted study from a finished one. runTuningStudy skips finished repetitions and resumes
 * begun ones; mergeTuningStudies copies checked repetitions and builds the tables anew. Both write
 * their files under the directory's lock, while studyState and tuningState read without it.
 */
#include "lab/tune/study.hpp"

#include <algorithm>
#include <fstream>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>

#include "lab/core/atomic_file.hpp"
#include "lab/core/directory.hpp"
#include "lab/core/error.hpp"
#include "lab/core/manifest.hpp"
#include "lab/core/merge.hpp"
#include "lab/core/temporary.hpp"
#include "lab/tune/scenario_file.hpp"
#include "lab/tune/study_tables.hpp"

namespace sga::lab::tune {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

constexpr const char* STUDY_MANIFEST = "manifest.json";

/// The files a study writes at its top, under a temporary name first.
const std::vector<std::string> STUDY_FILES = {STUDY_MANIFEST, REPETITIONS_TABLE, ELITES_SUMMARY,
                                              TEST_SUMMARY, ABLATION_SUMMARY};

// A file that cannot be opened gives an empty text, not an error, so a missing file and an empty
// one look alike to the caller. Binary mode keeps the bytes as they are, which sameRepetition
// needs for its comparison.
std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

/// The manifest of `directory` as JSON; nothing when there is none or it is not JSON.
std::optional<ordered_json> readJson(const fs::path& path) {
  // The error_code overload does not throw: a path that cannot be examined counts as having no
  // manifest.
  std::error_code error;
  if (!fs::is_regular_file(path, error)) {
    return std::nullopt;
  }
  try {
    // A text that does not parse gives the same result as no file. A caller that must tell the two
    // apart has to test for the file itself, as runTuningStudy does.
    return ordered_json::parse(readText(path));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The key "repeat" separates a study's manifest from that of a single tuning, which has the same
// file name and tool. is_object is tested before value, which throws on any other JSON type.
bool isStudyManifest(const std::optional<ordered_json>& json) {
  return json && json->is_object() && json->value("tool", "") == "sga-lab tune" &&
         json->contains("repeat");
}

/// What makes two directories parts of one study: its settings, repetitions and first seed.
struct Identity {
  // An object with the members "options" and "space", which differences reads.
  ordered_json settings;
  std::int64_t repeat = 0;
  // The seed of repetition 1; repetition k runs on seed + k - 1.
  std::uint64_t seed = 0;
};

// A missing or mistyped field throws a JSON exception instead of falling back to a default. The
// shard is left out on purpose, because shards of one study must have equal identities to be
// merged.
Identity identityOf(const ordered_json& manifest) {
  Identity identity;
  identity.settings = manifest.at("settings");
  identity.repeat = manifest.at("repeat").get<std::int64_t>();
  identity.seed = manifest.at("seed").get<std::uint64_t>();
  return identity;
}

/// What two studies differ in: "--repeat", "--seed", "--evals", ..., "the ranges".
std::vector<std::string> differences(const Identity& a, const Identity& b) {
  std::vector<std::string> names;
  if (a.repeat != b.repeat) {
    names.emplace_back("--repeat");
  }
  if (a.seed != b.seed) {
    names.emplace_back("--seed");
  }
  const ordered_json& left = a.settings.at("options");
  const ordered_json& right = b.settings.at("options");
  // Values are compared as JSON and looked up by name. An option of a that b lacks counts as
  // different.
  for (const auto& [key, value] : left.items()) {
    if (!right.contains(key) || right.at(key) != value) {
      names.push_back("--" + key);
    }
  }
  if (a.settings.at("space") != b.settings.at("space")) {
    names.emplace_back("the ranges");
  }
  return names;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) {
    text += (text.empty() ? "" : ", ") + name;
  }
  return text;
}

// The contents of manifest.json apart from what manifestText adds itself. The same object is
// written twice, at the start and at the end of the work, with just finished changed in between.
struct StudyManifest {
  Identity identity;
  Shard shard;
  // Numbers counted from 1: the share of this shard, or 1 to repeat after a merge.
  std::vector<int> repetitions;
  std::vector<std::string> command;
  std::string started;
  // Empty until the tables are written; manifestText derives the state from it.
  std::string finished;
  // Sessions that have worked on the directory, the present one included.
  int sessions = 1;
  // The input directories of a merge, in the order given; empty for a study that was run here.
  std::vector<std::string> mergedFrom;
};

std::string manifestText(const StudyManifest& manifest) {
  ordered_json json;
  json["tool"] = "sga-lab tune";
  json["version"] = buildInfo().version;
  json["command"] = manifest.command;
  json["started"] = manifest.started;
  json["finished"] = manifest.finished;
  json["sessions"] = manifest.sessions;
  // State and finishing time come from one field, so the manifest cannot call itself complete
  // without a time.
  json["state"] = manifest.finished.empty() ? "incomplete" : "complete";
  json["repeat"] = manifest.identity.repeat;
  json["seed"] = manifest.identity.seed;
  json["shard"] = {{"index", manifest.shard.index}, {"count", manifest.shard.count}};
  json["repetitions"] = manifest.repetitions;
  json["settings"] = manifest.identity.settings;
  // The key is left out of a study that was run, and studyState recognises a merged one by its
  // presence.
  if (!manifest.mergedFrom.empty()) {
    json["merged from"] = manifest.mergedFrom;
  }
  // The list names what a complete study holds; in an incomplete one the tables may not exist yet.
  json["files"] = {REPETITIONS_DIRECTORY, REPETITIONS_TABLE, ELITES_SUMMARY, TEST_SUMMARY,
                   ABLATION_SUMMARY};
  return json.dump(2) + "\n";
}

fs::path repetitionDirectory(const fs::path& study, int repetition) {
  return study / REPETITIONS_DIRECTORY / std::to_string(repetition);
}

// Goes by the repetition's own manifest and opens none of its other files. A manifest that is
// missing or does not parse counts as not complete, so the repetition is run or copied again.
bool repetitionComplete(const fs::path& directory) {
  const std::optional<ordered_json> manifest = readJson(directory / "manifest.json");
  return manifest && manifest->is_object() && manifest->value("state", "") == "complete";
}

/// Writes the tables of `repetitions` of the study in `directory`; returns them.
StudyTables writeTables(const fs::path& directory, const std::vector<int>& repetitions) {
  std::vector<RepetitionFiles> files;
  for (const int repetition : repetitions) {
    const fs::path from = repetitionDirectory(directory, repetition);
    // The texts are passed by position, so their order must follow that of RepetitionFiles.
    files.push_back({repetition, readText(from / "scenario.json"), readText(from / "elites.csv"),
                     readText(from / "race.csv"), readText(from / "test.csv"),
                     readText(from / "ablation.csv")});
  }
  // The tables are all computed before the first one is written, so a failure in studyTables
  // leaves the existing files untouched.
  StudyTables tables = studyTables(files);
  writeFileAtomically(directory / REPETITIONS_TABLE, tables.repetitions);
  writeFileAtomically(directory / ELITES_SUMMARY, tables.elites);
  writeFileAtomically(directory / TEST_SUMMARY, tables.test);
  writeFileAtomically(directory / ABLATION_SUMMARY, tables.ablation);
  return tables;
}

/// The files of a repetition by name: every regular file but the lock and temporaries.
std::map<std::string, fs::path> repetitionFiles(const fs::path& directory) {
  std::map<std::string, fs::path> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    // The lock and the temporaries belong to a process and not to the result, so they are neither
    // compared nor copied. Subdirectories are passed over as well.
    if (entry.is_regular_file() && name != LOCK_FILE && !name.ends_with(TEMPORARY_SUFFIX)) {
      files.emplace(name, entry.path());
    }
  }
  return files;
}

/// True when two repetitions hold the same files, their manifests (times, commands) aside.
bool sameRepetition(const fs::path& a, const fs::path& b) {
  std::map<std::string, fs::path> left = repetitionFiles(a);
  std::map<std::string, fs::path> right = repetitionFiles(b);
  left.erase("manifest.json");
  right.erase("manifest.json");
  // Equal counts, together with every left name being found on the right, mean that the two sets
  // of names are the same; the loop then needs one direction only.
  if (left.size() != right.size()) {
    return false;
  }
  for (const auto& [name, path] : left) {
    if (right.count(name) == 0 || readText(path) != readText(right.at(name))) {
      return false;
    }
  }
  return true;
}

/// Copies repetition `from` to `to` whole: into a temporary directory, renamed into place.
void copyRepetition(const fs::path& from, const fs::path& to) {
  const fs::path temporary = createTemporaryDirectory(to);
  std::error_code error;
  for (const auto& [name, path] : repetitionFiles(from)) {
    fs::copy_file(path, temporary / name, error);
    if (error) {
      throw LabError(EXIT_FAILED, systemFailure("copy", path, error.value()));
    }
  }
  syncDirectory(temporary);
  // The rename is what makes the repetition appear under its final name, so it comes after every
  // copy. It fails on a target directory that still has entries, which is why the merge removes an
  // old one first.
  fs::rename(temporary, to, error);
  if (error) {
    throw LabError(EXIT_FAILED, systemFailure("rename", temporary, error.value()));
  }
}

/// The lines of a repetition's outcome to print: the stop, the elite and its warnings.
std::string outcomeLines(const std::string& output) {
  std::istringstream in(output);
  std::string text;
  for (std::string line; std::getline(in, line);) {
    // Lines are recognised by how they begin, so this depends on the wording that runTuning
    // prints: a line with another beginning is dropped.
    if (line.starts_with("Stopped:") || line.starts_with("Elite:") ||
        line.starts_with("warning:")) {
      text += "  " + line + "\n";
    }
  }
  return text;
}

}  // namespace

// Deals the repetitions out in turn: shard 2 of 3 with 8 repetitions gets 2, 5 and 8. The index
// counts from 1 to count, and count must be positive or the loop would not end. Shards with the
// same count do not overlap and together cover 1 to repeat.
std::vector<int> shardRepetitions(std::int64_t repeat, Shard shard) {
  std::vector<int> repetitions;
  for (std::int64_t k = shard.index; k <= repeat; k += shard.count) {
    repetitions.push_back(static_cast<int>(k));
  }
  return repetitions;
}

// The order matters: the seed test subtracts 1 from repeat and converts it to unsigned, so repeat
// must already be known to be at least 1.
std::string studyRefusal(const StudyOptions& options) {
  if (options.repeat < 1 || options.repeat > MAX_REPETITIONS) {
    return "--repeat takes a count of tunings from 1 to " + std::to_string(MAX_REPETITIONS) +
           " (got " + std::to_string(options.repeat) + ")";
  }
  // The last repetition uses seed + repeat - 1, a sum that could wrap around, so the limit is
  // subtracted from instead. With 3 repetitions the largest seed accepted is the maximum minus 2.
  if (options.tuning.seed >
      std::numeric_limits<std::uint64_t>::max() - static_cast<std::uint64_t>(options.repeat - 1)) {
    return "--seed " + std::to_string(options.tuning.seed) + " with --repeat " +
           std::to_string(options.repeat) + " runs past the largest seed";
  }
  // With more shards than repetitions some shard would have nothing to run: of 5 shards for 3
  // repetitions, the fourth and fifth would be empty.
  if (options.shard.count > options.repeat) {
    return "--shard " + std::to_string(options.shard.index) + "/" +
           std::to_string(options.shard.count) + ": " + std::to_string(options.shard.count) +
           " shards are more than the " + std::to_string(options.repeat) + " repetitions";
  }
  return tuningRefusal(options.tuning);
}

bool isTuningStudy(const fs::path& directory) {
  return isStudyManifest(readJson(directory / STUDY_MANIFEST));
}

// Works in a fixed order: checks, lock, incomplete manifest, repetitions, tables, complete
// manifest. An exception from a repetition leaves the manifest incomplete, and a later call with
// --resume goes on from there. Results go to out, the running account to progress.
void runTuningStudy(const StudyOptions& options, std::ostream& out, std::ostream& progress) {
  if (const std::string refusal = studyRefusal(options); !refusal.empty()) {
    throw LabError(EXIT_INVALID, refusal);
  }
  const fs::path& dir = options.tuning.out;
  std::string quotedDir = dir.string();
  quotedDir.insert(quotedDir.begin(), '"');
  quotedDir += '"';
  StudyManifest manifest;
  // The settings are parsed from their text so that they can be compared, value by value, with
  // those of an earlier manifest.
  manifest.identity = {ordered_json::parse(tuningSettings(options.tuning)), options.repeat,
                       options.tuning.seed};
  manifest.shard = options.shard;
  manifest.repetitions = shardRepetitions(options.repeat, options.shard);
  manifest.command = options.tuning.command;
  manifest.started = utcNow();

  // Refusals before anything is written.
  std::error_code error;
  // scenario.json at the top level is the mark of a single tuning; a study has it only inside its
  // repetitions.
  if (fs::exists(dir / "scenario.json", error)) {
    throw LabError(EXIT_INVALID,
                   quotedDir + " holds a single tuning, not a study of --repeat tunings");
  }
  const std::optional<ordered_json> earlier = readJson(dir / STUDY_MANIFEST);
  const std::string damaged = "\"" + (dir / STUDY_MANIFEST).string() +
                              "\" is damaged: not a study's manifest as tune writes it";
  // readJson returns nothing both for no manifest and for one that does not parse. If the file
  // exists, it is the second case, which is reported instead of being overwritten.
  if (!earlier && fs::exists(dir / STUDY_MANIFEST, error)) {
    throw LabError(EXIT_FAILED, damaged);
  }
  if (earlier) {
    if (!isStudyManifest(earlier)) {
      throw LabError(EXIT_INVALID, quotedDir + " holds another command's results");
    }
    if (!options.tuning.resume) {
      throw LabError(EXIT_INVALID,
                     quotedDir + " already holds a tuning study; add --resume to go on");
    }
    std::vector<std::string> differing;
    try {
      differing = differences(identityOf(*earlier), manifest.identity);
      // The shard is compared separately because Identity leaves it out. Resuming under another
      // shard would change which repetitions this directory is to hold.
      const ordered_json& shard = earlier->at("shard");
      if (shard.value("index", 0) != options.shard.index ||
          shard.value("count", 0) != options.shard.count) {
        differing.emplace_back("--shard");
      }
    } catch (const nlohmann::json::exception&) {
      throw LabError(EXIT_FAILED, damaged);
    }
    if (!differing.empty()) {
      throw LabError(EXIT_INVALID,
                     "--resume with other options than the study's: " + joined(differing));
    }
    // A resumed study keeps the start of its first session and adds one to the count of sessions.
    manifest.started = earlier->value("started", manifest.started);
    manifest.sessions = earlier->value("sessions", 0) + 1;
  } else if (fs::exists(dir, error)) {
    // Free: an empty directory, or one holding nothing but the lock and the temporary
    // files of a study killed before it began.
    bool empty = fs::is_directory(dir, error);
    if (empty) {
      for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        bool dead = false;
        for (const std::string& base : STUDY_FILES) {
          // An owner of 0 is taken to mean that the name is no temporary of this base. A temporary
          // whose process is still alive keeps the directory from counting as empty, since another
          // study may be starting there.
          const long owner = temporaryOwner(name, base);
          dead = dead || (owner != 0 && !processAlive(owner));
        }
        empty = empty && (name == LOCK_FILE || dead);
      }
    }
    if (!empty) {
      throw LabError(EXIT_INVALID, quotedDir + " exists and is not an empty directory");
    }
  }
  fs::create_directories(dir, error);
  requireDirectory(dir);
  // The variable is not used again but must keep its name: an unnamed lock object would be
  // destroyed at the end of this statement.
  const DirectoryLock lock = lockDirectory(dir);
  removeDeadTemporaries(dir, STUDY_FILES);
  // finished is still empty, so this records an incomplete study. From here on the directory is
  // recognised as a study, and an interrupted run can be resumed.
  writeFileAtomically(dir / STUDY_MANIFEST, manifestText(manifest));
  fs::create_directories(dir / REPETITIONS_DIRECTORY, error);
  if (error) {
    throw LabError(EXIT_FAILED, "cannot create \"" + (dir / REPETITIONS_DIRECTORY).string() +
                                    "\": " + error.message());
  }

  out << planText(options.tuning) << std::flush;
  for (const int repetition : manifest.repetitions) {
    TuningOptions tuning = options.tuning;
    tuning.out = repetitionDirectory(dir, repetition);
    // The seed depends on the repetition's number in the whole study, not on its place in the
    // shard: with --seed 10, repetition 3 runs on 12 in whichever shard it falls.
    tuning.seed = options.tuning.seed + static_cast<std::uint64_t>(repetition - 1);
    const std::string heading = "Repetition " + std::to_string(repetition) + " of " +
                                std::to_string(options.repeat) + " (seed " +
                                std::to_string(tuning.seed) + ")";
    // Finished repetitions are announced but not run again; their files still enter the tables
    // below.
    if (repetitionComplete(tuning.out)) {
      out << heading << ": complete before\n";
      continue;
    }
    // Decided for each repetition by its files, not by the study's own --resume: a resumed study
    // can contain repetitions that were never begun, and those must start afresh.
    tuning.resume = fs::exists(tuning.out / "scenario.json", error);
    if (!options.tuning.quiet) {
      progress << heading << "\n";
    }
    // The tuning's full output is collected here, and only the lines that outcomeLines selects are
    // printed.
    std::ostringstream output;
    runTuning(tuning, output, progress);
    out << heading << ":\n" << outcomeLines(output.str()) << std::flush;
  }
  // Built from the files and not from results in memory, so repetitions completed in earlier
  // sessions are included.
  const StudyTables tables = writeTables(dir, manifest.repetitions);
  // Set only after the tables are on disk; set earlier, a failure in between could leave a
  // manifest that claims tables which are not there.
  manifest.finished = utcNow();
  writeFileAtomically(dir / STUDY_MANIFEST, manifestText(manifest));
  out << tables.report;
}

std::optional<StudyState> studyState(const fs::path& directory) {
  const std::optional<ordered_json> manifest = readJson(directory / STUDY_MANIFEST);
  // No study at all gives an empty result, while a study's manifest with missing or mistyped
  // fields throws below.
  if (!isStudyManifest(manifest)) {
    return std::nullopt;
  }
  try {
    StudyState state;
    state.repeat = manifest->at("repeat").get<std::int64_t>();
    state.shard = {manifest->at("shard").at("index").get<int>(),
                   manifest->at("shard").at("count").get<int>()};
    state.command = manifest->at("command").get<std::vector<std::string>>();
    state.merged = manifest->contains("merged from");
    const Identity identity = identityOf(*manifest);
    // The identity as one string, so that callers can compare studies directly. Without the shard
    // in it, shards of one study give the same text.
    state.study = ordered_json{identity.settings, identity.repeat, identity.seed}.dump();
    for (const int repetition : manifest->at("repetitions").get<std::vector<int>>()) {
      ++state.total;
      // Counted from the repetitions' own manifests, so an unfinished study shows how far it has
      // come.
      state.done += repetitionComplete(repetitionDirectory(directory, repetition)) ? 1 : 0;
    }
    // Both conditions are needed: the manifest may say complete although a repetition's directory
    // has since been removed.
    state.complete = manifest->value("state", "") == "complete" && state.done == state.total;
    return state;
  } catch (const nlohmann::json::exception&) {
    throw LabError(EXIT_FAILED, "\"" + (directory / STUDY_MANIFEST).string() +
                                    "\" is damaged: not a study's manifest as tune writes it");
  }
}

std::optional<TuningState> tuningState(const fs::path& directory) {
  std::error_code error;
  // scenario.json decides whether there is a tuning here at all; once it exists, a missing or
  // unusable manifest is an error and not an empty result.
  if (!fs::is_regular_file(directory / "scenario.json", error)) {
    return std::nullopt;
  }
  const fs::path manifestPath = directory / STUDY_MANIFEST;
  const std::optional<ordered_json> manifest = readJson(manifestPath);
  TuningState state;
  bool sound = false;
  try {
    // A manifest with "repeat" belongs to a study and is not accepted for a single tuning. at
    // throws when "tool" is absent, which the handler below treats like any other damage.
    sound = manifest && manifest->at("tool") == "sga-lab tune" && !manifest->contains("repeat");
    if (sound) {
      state.command = manifest->at("command").get<std::vector<std::string>>();
      state.complete = manifest->at("state").get<std::string>() == "complete";
    }
  } catch (const nlohmann::json::exception&) {
    sound = false;
  }
  if (!sound) {
    // tune --resume writes the manifest anew from its own command line.
    throw LabError(EXIT_FAILED, "\"" + manifestPath.string() + "\" is " +
                                    (fs::exists(manifestPath, error) ? "damaged" : "missing") +
                                    ": \"" + directory.string() +
                                    "\" holds a tuning; run the tune command that started it "
                                    "again with --resume, which keeps the runs of its journal");
  }
  try {
    // The scenario is read and checked in full even though only maxRuns is used, so damage
    // elsewhere in it is reported as well. The handler adds the directory, which readScenario does
    // not know.
    state.maxRuns = readScenario(readText(directory / "scenario.json")).maxRuns;
  } catch (const LabError& damaged) {
    throw LabError(EXIT_FAILED, "\"" + directory.string() + "\": " + damaged.what());
  }
  // A tuning that is not complete or has no race.csv leaves runsUsed at its default.
  if (state.complete && fs::is_regular_file(directory / "race.csv", error)) {
    try {
      state.runsUsed = raceRuns(readText(directory / "race.csv"));
    } catch (const std::exception&) {
      // Left unknown: the count is a courtesy, the state is the manifest's.
    }
  }
  return state;
}

// First checks the inputs and collects one source directory per repetition, then locks the output
// and decides whether it may be used, and last copies, builds the tables and completes the
// manifest. A merge that was cut short is continued by calling it again with the same inputs.
StudyMergeResult mergeTuningStudies(const std::vector<std::string>& inputs, const std::string& out,
                                    double waitSeconds) {
  // Everything is checked before the output directory is made.
  refuseNamedTwice(inputs);
  StudyManifest merged;
  std::map<int, fs::path> sources;
  for (const std::string& input : inputs) {
    requireDirectory(input);
    const std::optional<ordered_json> manifest = readJson(fs::path(input) / STUDY_MANIFEST);
    if (!isStudyManifest(manifest)) {
      throw LabError(EXIT_INVALID, "\"" + input + "\" holds no tuning study of tune --repeat" +
                                       " (the first directory, \"" + inputs.front() + "\", does)");
    }
    try {
      const Identity identity = identityOf(*manifest);
      // The first input supplies the identity that the others are measured against.
      if (input == inputs.front()) {
        merged.identity = identity;
      } else if (const std::vector<std::string> differing = differences(merged.identity, identity);
                 !differing.empty()) {
        throw LabError(EXIT_INVALID, "\"" + input + "\" is another tuning study than \"" +
                                         inputs.front() + "\" (" + joined(differing) +
                                         " differ); only shards of one study merge");
      }
      if (manifest->value("state", "") != "complete") {
        throw LabError(EXIT_INVALID, "\"" + input +
                                         "\" is not complete; finish it first with its tune "
                                         "command and --resume");
      }
      for (const int repetition : manifest->at("repetitions").get<std::vector<int>>()) {
        const fs::path directory = repetitionDirectory(input, repetition);
        // The numbers come from a file, so they are held to 1 to repeat. The repetition's own
        // manifest is checked too, since the study's may say complete while a directory has gone.
        if (repetition < 1 || repetition > identity.repeat || !repetitionComplete(directory)) {
          throw LabError(EXIT_INVALID, "\"" + input + "\" names repetition " +
                                           std::to_string(repetition) +
                                           ", which it does not hold complete");
        }
        // emplace keeps the directory found first. The same repetition in two inputs is accepted
        // if the files agree, manifests aside; otherwise there is no telling which to take.
        const auto [held, isNew] = sources.emplace(repetition, directory);
        if (!isNew && !sameRepetition(held->second, directory)) {
          throw LabError(EXIT_INVALID, "repetition " + std::to_string(repetition) +
                                           " differs between \"" + held->second.string() +
                                           "\" and \"" + directory.string() + "\"");
        }
      }
    } catch (const nlohmann::json::exception&) {
      throw LabError(EXIT_FAILED, "\"" + (fs::path(input) / STUDY_MANIFEST).string() +
                                      "\" is damaged: not a study's manifest as tune writes it");
    }
  }
  std::vector<int> missing;
  // sources holds no number outside 1 to repeat, so when none is missing here it holds exactly the
  // whole study.
  for (int k = 1; k <= merged.identity.repeat; ++k) {
    if (sources.count(k) == 0) {
      missing.push_back(k);
    }
    merged.repetitions.push_back(k);
  }
  if (!missing.empty()) {
    throw LabError(EXIT_INVALID, std::to_string(missing.size()) + " of " +
                                     std::to_string(merged.identity.repeat) +
                                     " repetitions are in none of the directories (the first: "
                                     "repetition " +
                                     std::to_string(missing.front()) + "); is a shard missing?");
  }
  if (out.empty()) {
    throw LabError(EXIT_INVALID, "--out: the directory name is empty");
  }
  std::error_code error;
  if (fs::exists(out, error) && !fs::is_directory(out, error)) {
    throw LabError(EXIT_FAILED, "\"" + out + "\" is not a directory");
  }
  merged.command = processCommandLine();
  merged.started = utcNow();
  merged.mergedFrom = inputs;

  // From here on `out` is written, by this command alone; what a merge of the same shards
  // killed on the way left there is taken up again.
  const fs::path directory = out;
  fs::create_directories(directory, error);
  if (error) {
    throw LabError(EXIT_FAILED, "cannot create \"" + out + "\": " + error.message());
  }
  const DirectoryLock lock = lockDirectory(directory, waitSeconds);
  removeDeadTemporaries(directory, STUDY_FILES);
  // Read under the lock, so that another merge holding to the same lock cannot change it between
  // this test and the writing.
  const std::optional<ordered_json> earlier = readJson(directory / STUDY_MANIFEST);
  // The lists must agree in spelling and order: a merge of a and b is not recognised when called
  // again as b and a.
  const bool ours = isStudyManifest(earlier) && earlier->value("merged from", ordered_json()) ==
                                                    ordered_json(merged.mergedFrom);
  // The identities are compared as well, because directories of the same names may hold another
  // study by now. If they match, nothing is written.
  if (ours && earlier->value("state", "") == "complete" &&
      differences(identityOf(*earlier), merged.identity).empty()) {
    StudyMergeResult result;
    result.alreadyMerged = true;
    return result;
  }
  // Free: the lock, the scripts and shards of `sga-lab slurm`, and with the manifest of
  // this merge what it wrote.
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    const bool slurm =
        entry.is_directory() && (name == SLURM_DIRECTORY || name == SHARDS_DIRECTORY);
    // These names are accepted only along with a manifest of this very merge, so the results of
    // any other study are refused and not overwritten.
    const bool mine =
        ours && (name == STUDY_MANIFEST || name == REPETITIONS_DIRECTORY ||
                 std::find(STUDY_FILES.begin(), STUDY_FILES.end(), name) != STUDY_FILES.end());
    if (name != LOCK_FILE && !slurm && !mine) {
      throw LabError(EXIT_INVALID, "\"" + out + "\" already exists; choose a new directory");
    }
  }
  // Written before the first copy: its "merged from" list is how the next call recognises a merge
  // that was cut short.
  writeFileAtomically(directory / STUDY_MANIFEST, manifestText(merged));
  fs::create_directories(directory / REPETITIONS_DIRECTORY, error);
  if (error) {
    throw LabError(EXIT_FAILED, "cannot create \"" + (directory / REPETITIONS_DIRECTORY).string() +
                                    "\": " + error.message());
  }
  std::vector<std::string> names;
  for (const int repetition : merged.repetitions) {
    names.push_back(std::to_string(repetition));
  }
  // The repetition numbers are the base names here, as copyRepetition makes its temporary
  // directories for targets of those names.
  removeDeadTemporaries(directory / REPETITIONS_DIRECTORY, names);
  for (const auto& [repetition, source] : sources) {
    const fs::path target = repetitionDirectory(directory, repetition);
    if (fs::exists(target, error)) {
      // A finished copy is kept only if it still equals its source. Anything else is removed and
      // copied again, since the rename needs the place free.
      if (repetitionComplete(target) && sameRepetition(source, target)) {
        continue;  // copied by the merge that was cut short
      }
      fs::remove_all(target, error);
    }
    copyRepetition(source, target);
  }
  syncDirectory(directory / REPETITIONS_DIRECTORY);
  // The tables are computed from the copied repetitions and not joined from the shards' own
  // tables, so they cover the whole study. The report that comes with them is not used.
  writeTables(directory, merged.repetitions);
  // As in runTuningStudy, the state turns complete only after the copies and tables are in place.
  merged.finished = utcNow();
  writeFileAtomically(directory / STUDY_MANIFEST, manifestText(merged));
  StudyMergeResult result;
  result.repetitions = merged.repetitions.size();
  result.written = {directory / REPETITIONS_DIRECTORY, directory / REPETITIONS_TABLE,
                    directory / ELITES_SUMMARY,        directory / TEST_SUMMARY,
                    directory / ABLATION_SUMMARY,      directory / STUDY_MANIFEST};
  return result;
}

}  // namespace sga::lab::tune
