/*
 * Turns a Manifest into the JSON text of a results directory's manifest and back. manifestJson
 * only builds the text; the caller writes it. readManifest takes its limits from what it has
 * already read: the grid bounds the shard and the runs, the recording decides which file name
 * carries a checksum, and the fingerprint is recomputed from the lists at the end. A value out of
 * range travels as RefusedValue and ends in EXIT_FAILED, while other failures of parsing or
 * structure end in EXIT_INVALID. readRecordFormat reads the recording alone and does without those
 * checks.
 */
#include "lab/core/manifest.hpp"

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "lab/core/error.hpp"
#include "lab/core/store/store.hpp"

namespace sga::lab {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// A const object at namespace scope has internal linkage unless declared extern, so without the
// keyword this name could not link to its definition in another source file.
extern const char* const SOURCES_ID;  // cmake/sources_id.cmake writes it at every build

BuildInfo buildInfo() {
  // `tool` is more than information: readManifest refuses a manifest whose "tool" differs from it,
  // so changing this string makes existing manifests unreadable.
  return {.tool = "sga-lab",
          .version = SGA_LAB_VERSION,
          .compiler = std::string(SGA_LAB_COMPILER_ID " ") + __VERSION__,
          .buildType = SGA_LAB_BUILD_TYPE,
          .flags = SGA_LAB_CXX_FLAGS,
          .sources = SOURCES_ID};
}

namespace {

/// A value of the manifest out of its range: refused naming the field, with status 1.
struct RefusedValue : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

/// The integer `value` (the member `field` names), from `low` to `high`: a number written as
/// a decimal fraction or exponent (5.9, 3e10) is no integer here.
std::int64_t integerOf(const Json& value, const std::string& field, std::int64_t low,
                       std::int64_t high) {
  std::int64_t integer = 0;
  bool integral = value.is_number_integer();
  // The JSON library stores a non-negative integer as unsigned, and one above the signed 64-bit
  // maximum would turn negative if cast first, so it is compared with `high` while still unsigned;
  // `high` must therefore not be negative. For a 32-bit list, 3000000000 exceeds 2147483647:
  // `integral` becomes false and `integer` is a mere placeholder. A negative number takes the
  // other branch, and 5.9 takes neither and is refused below.
  if (value.is_number_unsigned()) {
    const auto unsignedValue = value.get<std::uint64_t>();
    integral = unsignedValue <= static_cast<std::uint64_t>(high);
    integer = integral ? static_cast<std::int64_t>(unsignedValue) : high;
  } else if (integral) {
    integer = value.get<std::int64_t>();
  }
  if (!integral || integer < low || integer > high) {
    throw RefusedValue(field + " is " + value.dump() + ", not an integer from " +
                       std::to_string(low) + " to " + std::to_string(high));
  }
  return integer;
}

// A missing key makes at() throw the library's own exception, not RefusedValue, so readManifest
// reports an absent member with EXIT_INVALID and one out of range with EXIT_FAILED.
std::int64_t integerAt(const Json& json, const char* key, const std::string& field,
                       std::int64_t low, std::int64_t high) {
  return integerOf(json.at(key), field, low, high);
}

/// A list of 32-bit integers (`field` names it).
std::vector<std::int32_t> integerList(const Json& json, const std::string& field) {
  // Without this test a null would pass as an empty list, since its size() is 0.
  if (!json.is_array()) {
    throw RefusedValue(field + " is not a list");
  }
  std::vector<std::int32_t> values;
  for (std::size_t i = 0; i < json.size(); ++i) {
    // The bounds given to integerOf are those of the 32-bit type, so the cast loses nothing; the
    // position in the field name, as in "grid.seeds[2]", leads the message to the bad element.
    values.push_back(static_cast<std::int32_t>(integerOf(
        json[i], field + "[" + std::to_string(i) + "]", std::numeric_limits<std::int32_t>::min(),
        std::numeric_limits<std::int32_t>::max())));
  }
  return values;
}

// An absent checksum is written as null, which readChecksum turns back into an empty optional.
Json checksumJson(const std::optional<Checksum>& checksum) {
  if (!checksum) {
    return nullptr;
  }
  return {{"bytes", checksum->bytes}, {"crc32", crcText(checksum->crc)}};
}

std::optional<Checksum> readChecksum(const Json& files, const char* name) {
  // A missing member counts the same as null: manifestJson leaves the runs file out altogether
  // when the recording mode writes none.
  if (!files.contains(name) || files.at(name).is_null()) {
    return std::nullopt;
  }
  Checksum checksum;
  checksum.bytes = static_cast<std::uint64_t>(integerAt(files.at(name), "bytes",
                                                        std::string("files.") + name + ".bytes", 0,
                                                        std::numeric_limits<std::int64_t>::max()));
  if (!parseCrc(files.at(name).at("crc32").get<std::string>(), checksum.crc)) {
    throw std::invalid_argument(std::string("the checksum of ") + name + " is malformed");
  }
  return checksum;
}

/// The "record" object of a manifest; the default recording without one.
RecordFormat recordFormatOf(const Json& json) {
  if (!json.contains("record")) {
    return {};
  }
  const Json& record = json.at("record");
  const std::optional<RecordMode> mode = parseRecordMode(record.at("mode").get<std::string>());
  const std::optional<RecordStats> stats = parseRecordStats(record.at("stats").get<std::string>());
  // An unknown name is refused instead of falling back on the default recording, which would have
  // the rows read in the wrong format.
  if (!mode || !stats) {
    throw std::invalid_argument("its recording is not known to this version");
  }
  return {*mode, *stats, record.at("compress").get<bool>()};
}

}  // namespace

RecordFormat readRecordFormat(const fs::path& directory) {
  const fs::path path = directory / MANIFEST_FILE;
  std::ifstream in(path);
  if (!in) {
    // A manifest that cannot be opened gives the default recording, whereas one that opens but
    // does not parse throws.
    return {};
  }
  try {
    return recordFormatOf(Json::parse(std::string(std::istreambuf_iterator<char>(in), {})));
  } catch (const std::exception& error) {
    throw LabError(EXIT_FAILED, "\"" + path.string() + "\": the recording cannot be read (" +
                                    error.what() + ")");
  }
}

namespace {

/// The lists of a grid after `json`'s members.
Json gridJson(Json json, const Grid& grid) {
  // CONFIG_PARAMETERS and GRID_LISTS are paired by index alone, here and in readGrid, so both must
  // keep the same order. The ordered JSON type keeps members as inserted: those passed in come
  // first, then the parameters, then the seeds.
  for (std::size_t i = 0; i < CONFIG_PARAMETER_COUNT; ++i) {
    json[std::string(CONFIG_PARAMETERS[i].name)] = grid.*GRID_LISTS[i];
  }
  json["seeds"] = grid.seeds;
  return json;
}

/// The grid's lists; `where` names the object ("grid", "history[0].grid").
Grid readGrid(const Json& json, const std::string& where) {
  Grid grid;
  // Each list is fetched with at(), so a missing one throws and the default values of Grid never
  // stand in for it.
  for (std::size_t i = 0; i < CONFIG_PARAMETER_COUNT; ++i) {
    const std::string name(CONFIG_PARAMETERS[i].name);
    grid.*GRID_LISTS[i] = integerList(json.at(name), where + "." + name);
  }
  grid.seeds = integerList(json.at("seeds"), where + ".seeds");
  // gridRunCount saturates one above the limit, so this comparison holds however large the product
  // is. It has to come before readManifest calls configurations, which builds the whole cross
  // product.
  if (gridRunCount(grid) > MAX_GRID_RUNS) {
    throw RefusedValue(where + " has more than " + std::to_string(MAX_GRID_RUNS) + " runs");
  }
  return grid;
}

}  // namespace

std::string manifestJson(const Manifest& manifest) {
  const Json grid = gridJson({{"fingerprint", manifest.fingerprint}}, manifest.grid);
  // The build written is that of the running program, so rewriting a manifest that another build
  // wrote replaces its version, compiler and flags.
  const BuildInfo build = buildInfo();
  Json json = {
      {"tool", build.tool},
      {"version", build.version},
      {"compiler", build.compiler},
      {"build_type", build.buildType},
      {"flags", build.flags},
      {"sources", build.sources},
      {"command", manifest.command},
      {"grid", grid},
      {"shard", {{"index", manifest.shard.index}, {"count", manifest.shard.count}}},
      {"record",
       {{"mode", recordModeName(manifest.format.mode)},
        {"stats", recordStatsInfo(manifest.format.stats).name},
        {"compress", manifest.format.compress}}},
      {"runs", manifest.runs},
      {"started", manifest.started},
      {"finished", manifest.finished.empty() ? Json(nullptr) : Json(manifest.finished)},
      {"sessions", manifest.sessions},
      {"files", Json::object()},
  };
  if (recordModeInfo(manifest.format.mode).writesRuns) {
    json["files"][runsFileName(manifest.format)] = checksumJson(manifest.runsFile);
  }
  json["files"][FINAL_FILE] = checksumJson(manifest.finalFile);
  // These last members are left out when empty, and readManifest takes their absence as empty.
  if (!manifest.mergedFrom.empty()) {
    json["merged_from"] = manifest.mergedFrom;
  }
  if (!manifest.runCommand.empty()) {
    json["run_command"] = manifest.runCommand;
  }
  if (!manifest.history.empty()) {
    Json history = Json::array();
    for (const EarlierGrid& earlier : manifest.history) {
      history.push_back({{"grid", gridJson(Json::object(), earlier.grid)},
                         {"runs", earlier.runs},
                         {"until", earlier.until},
                         {"command", earlier.command}});
    }
    json["history"] = history;
  }
  return json.dump(2) + "\n";
}

Manifest readManifest(const fs::path& directory) {
  const fs::path path = directory / MANIFEST_FILE;
  std::ifstream in(path);
  if (!in) {
    throw LabError(EXIT_INVALID, "\"" + path.string() + "\" is missing: \"" + directory.string() +
                                     "\" is not a results directory of sga-lab");
  }
  try {
    const Json json = Json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
    if (json.at("tool") != buildInfo().tool) {
      throw std::invalid_argument("not written by sga-lab");
    }
    Manifest manifest;
    manifest.command = json.at("command").get<std::vector<std::string>>();
    const Json& grid = json.at("grid");
    manifest.fingerprint = grid.at("fingerprint").get<std::string>();
    manifest.grid = readGrid(grid, "grid");
    // This count is the upper limit for the shard and the runs below: 2 configurations with 5
    // seeds give 10 runs, hence at most 10 shards. A grid without runs still admits shard 1 of 1.
    // The count must be read before the index, which it bounds.
    const auto gridRuns = static_cast<std::int64_t>(gridRunCount(manifest.grid));
    // Every shard holds a run at least, as run and slurm see to.
    manifest.shard.count = static_cast<int>(integerAt(json.at("shard"), "count", "shard.count", 1,
                                                      std::max<std::int64_t>(gridRuns, 1)));
    manifest.shard.index = static_cast<int>(
        integerAt(json.at("shard"), "index", "shard.index", 1, manifest.shard.count));
    // Needed before "files" is read, because runsFileName derives the member's name from the
    // format.
    manifest.format = recordFormatOf(json);
    manifest.runs = static_cast<std::size_t>(integerAt(json, "runs", "runs", 0, gridRuns));
    manifest.started = json.at("started").get<std::string>();
    // Null marks an unfinished directory and leaves `finished` empty, the state manifestJson
    // writes as null.
    if (!json.at("finished").is_null()) {
      manifest.finished = json.at("finished").get<std::string>();
    }
    // A manifest without this member counts as one session.
    manifest.sessions = json.contains("sessions")
                            ? static_cast<int>(integerAt(json, "sessions", "sessions", 0,
                                                         std::numeric_limits<std::int32_t>::max()))
                            : 1;
    if (json.contains("merged_from")) {
      manifest.mergedFrom = json.at("merged_from").get<std::vector<std::string>>();
    }
    if (json.contains("run_command")) {
      manifest.runCommand = json.at("run_command").get<std::vector<std::string>>();
    }
    if (json.contains("history")) {
      const Json& history = json.at("history");
      for (std::size_t i = 0; i < history.size(); ++i) {
        const Json& earlier = history.at(i);
        const std::string where = "history[" + std::to_string(i) + "]";
        Grid earlierGrid = readGrid(earlier.at("grid"), where + ".grid");
        // The runs kept from an earlier grid are bounded by that grid's own size, not the present
        // one's, and counted before the grid is moved into the history.
        const auto runs = static_cast<std::size_t>(
            integerAt(earlier, "runs", where + ".runs", 0,
                      static_cast<std::int64_t>(gridRunCount(earlierGrid))));
        manifest.history.push_back({std::move(earlierGrid), runs,
                                    earlier.at("until").get<std::string>(),
                                    earlier.at("command").get<std::vector<std::string>>()});
      }
    }
    if (json.contains("files")) {
      manifest.runsFile = readChecksum(json.at("files"), runsFileName(manifest.format));
      manifest.finalFile = readChecksum(json.at("files"), FINAL_FILE);
    }
    // Catches lists that are each in range but no longer those the fingerprint was made from, such
    // as a seed edited by hand.
    if (gridFingerprint(configurations(manifest.grid), manifest.grid.seeds) !=
        manifest.fingerprint) {
      throw std::invalid_argument("its grid does not match its fingerprint");
    }
    return manifest;
  } catch (const RefusedValue& error) {
    // RefusedValue derives from std::exception, so its handler must stay first; after the general
    // one it would never be reached.
    throw LabError(EXIT_FAILED, "\"" + path.string() + "\": " + error.what() +
                                    "; the file was changed after sga-lab wrote it");
  } catch (const std::exception& error) {
    throw LabError(EXIT_INVALID,
                   "\"" + path.string() + "\" is not a manifest of sga-lab (" + error.what() + ")");
  }
}

std::string utcNow() {
  const std::time_t now = std::time(nullptr);
  // gmtime_r fills the caller's own structure, where gmtime would share a static one between
  // threads. The text is 20 characters for a four-digit year, well within the buffer.
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::vector<std::string> processCommandLine() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> arguments;
  // Linux ends each argument with a zero byte, so splitting there keeps spaces and empty arguments
  // intact, and the final terminator adds no extra entry. If the file cannot be opened, the list
  // is empty.
  for (std::string argument; std::getline(in, argument, '\0');) {
    arguments.push_back(argument);
  }
  return arguments;
}

}  // namespace sga::lab
