/*
 * Turns a finished results directory into a folder of IOHprofiler files, with a JSON and a .dat
 * file for each configuration. exportIoh checks the manifest and the rows file's checksum, then
 * makes one pass over the rows, which must come in grid order and, within a configuration, in the
 * order of the seed list. Rows gather in one RunExport at a time; closeRun completes it,
 * ConfigExport::add writes it, and ConfigExport::finish ends the configuration with its JSON. All
 * of this happens in a temporary folder, which takes the requested name once the configurations
 * are complete and is removed if anything fails before.
 */
#include "lab/analysis/export/ioh.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <sstream>

#include "engine/chromosome.hpp"
#include "lab/analysis/read/text_lines.hpp"
#include "lab/core/atomic_file.hpp"
#include "lab/core/error.hpp"
#include "lab/core/manifest.hpp"
#include "lab/core/store/store.hpp"
#include "lab/core/temporary.hpp"
#include "report/report.hpp"

namespace sga::lab::analysis {

namespace fs = std::filesystem;

namespace {

const std::string JSON_NAME = "IOHprofiler_f1_" + std::string(EXPORT_FUNCTION_NAME) + ".json";
const std::string DATA_FOLDER = "data_f1_" + std::string(EXPORT_FUNCTION_NAME);
constexpr const char* DAT_NAME = "IOHprofiler_f1_DIM24.dat";
constexpr const char* DAT_HEADER = "evaluations raw_y";

/// A JSON string: quotes, backslashes and control characters escaped.
std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

/// "1-30,35,40-42" for a seed list.
std::string seedRanges(const std::vector<std::int32_t>& seeds) {
  std::string text;
  for (std::size_t i = 0; i < seeds.size();) {
    std::size_t j = i;
    // The sum is taken in 64 bits, as adding 1 to the largest 32-bit seed would overflow. Seeds 1,
    // 2, 3, 7 give "1-3,7"; a repeated or falling seed starts a new piece, so the text keeps the
    // list's order.
    while (j + 1 < seeds.size() && static_cast<std::int64_t>(seeds[j + 1]) == seeds[j] + 1LL) {
      ++j;
    }
    if (!text.empty()) {
      text += ',';
    }
    text += std::to_string(seeds[i]);
    if (j > i) {
      text += '-';
      text += std::to_string(seeds[j]);
    }
    i = j + 1;
  }
  return text;
}

std::string_view resolution(RecordMode mode) {
  return recordModeInfo(mode).resolution;
}

/// The chromosome value whose decoded x prints as `text`; nothing when none does.
std::optional<std::uint32_t> valueOfX(std::string_view text) {
  double x = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), x);
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  constexpr double TOP = 16777215.0;
  // Inverts the scaling of x from LB over RANGE to the integers 0 to TOP; rounding absorbs what
  // the printed decimals lost.
  const double guess = std::round((x - LB) / RANGE * TOP);
  if (guess < 0 || guess > TOP) {
    return std::nullopt;
  }
  const auto value = static_cast<std::uint32_t>(guess);
  // The guess counts only if it prints back to the very same text, so an x lying between two
  // chromosome values, or printed with other digits, is refused and not moved to its neighbour.
  if (formatFixed(xOfValue(static_cast<double>(value))) != text) {
    return std::nullopt;
  }
  return value;
}

// Cuts at each comma, with no handling of quotes, and keeps empty fields: "1,,2" gives three. The
// fields are views into line, so text needed after the current row has to be copied.
void split(std::string_view line, std::vector<std::string_view>& fields) {
  fields.clear();
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = line.find(',', start);
    fields.emplace_back(line.substr(start, comma - start));
    if (comma == std::string::npos) {
      return;
    }
    start = comma + 1;
  }
}

std::int64_t integerField(std::string_view text, const std::string& where, const char* name) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars takes no leading blank or plus sign and reports a value beyond 64 bits as an error;
  // comparing end refuses trailing text such as "12x".
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    throw LabError(EXIT_FAILED, where + ": " + name + " is not an integer");
  }
  return value;
}

/// A row of the .dat file: the evaluation, the best so far as printed, and the attributes
/// after it, each after a space.
struct DatRow {
  std::int64_t evaluations = 0;
  // Kept as the text that was read, so the export repeats the recorded digits.
  std::string y;
  std::string attributes;
};

/// One run while it is exported.
struct RunExport {
  std::int32_t seed = 0;
  std::int64_t popSize = 0;
  std::vector<DatRow> rows;
  // The lowest value there is, so a run's first row counts as a rise and fills bestEvaluations,
  // bestY and bestX.
  Decimal best = std::numeric_limits<Decimal>::min();
  std::int64_t bestEvaluations = 0;
  std::string bestY;
  std::string bestX;
  std::int64_t evaluations = 0;  ///< of the last row
};

/// One configuration's files under the export's temporary folder.
class ConfigExport {
 public:
  // The members are initialized in the order of their declaration: folder_ uses label before
  // label_ takes it over, and dat_ comes after folder_. The comma expression makes the data folder
  // before the .dat file inside it is opened.
  ConfigExport(const fs::path& root, std::string label, const Configuration& config,
               std::string info, const std::vector<std::string>& attributes)
      : folder_(root / label),
        label_(std::move(label)),
        config_(config),
        info_(std::move(info)),
        attributes_(attributes),
        dat_((fs::create_directories(folder_ / DATA_FOLDER), folder_ / DATA_FOLDER / DAT_NAME)) {}

  /// Writes the run's block of the .dat file and keeps what the JSON says of it.
  void add(const RunExport& run, const std::string& where) {
    // Each run's block starts with its own header line, which is what separates the runs within
    // the .dat file.
    std::string text = DAT_HEADER;
    for (const std::string& name : attributes_) {
      text += ' ';
      text += name;
    }
    text += '\n';
    for (const DatRow& row : run.rows) {
      text += std::to_string(row.evaluations) + " " + row.y + row.attributes + "\n";
    }
    dat_.write(text);
    const std::optional<std::uint32_t> value = valueOfX(run.bestX);
    if (!value) {
      throw LabError(EXIT_FAILED, where + ": x " + run.bestX + " is no chromosome's");
    }
    std::string bits;
    // Gene 0 is the lowest bit and comes first: the value 5 gives 1, 0, 1 and then zeros.
    for (int gene = 0; gene < GENE_COUNT; ++gene) {
      bits += (gene == 0 ? "" : ", ") + std::to_string((*value >> gene) & 1U);
    }
    // Runs are collected as JSON text, since finish can write the head of the file, with the total
    // of evaluations, only after the last run is known.
    runs_ += std::string(runs_.empty() ? "" : ",\n") +
             "        {\"instance\": 1, \"evals\": " + std::to_string(run.evaluations) +
             ", \"best\": {\"evals\": " + std::to_string(run.bestEvaluations) +
             ", \"y\": " + run.bestY + ", \"x\": [" + bits + "]}}";
    total_ += run.evaluations;
  }

  void finish() {
    // The .dat file is completed before the JSON that points to it is written. Call once, after
    // the last add.
    dat_.commit();
    std::string json = "{\n";
    json += "  \"version\": " + jsonString(EXPORT_FORMAT_VERSION) + ",\n";
    json += "  \"suite\": \"sga_lab\",\n";
    json += "  \"function_id\": 1,\n";
    json += "  \"function_name\": " + jsonString(EXPORT_FUNCTION_NAME) + ",\n";
    json += "  \"maximization\": true,\n";
    json += "  \"algorithm\": {\"name\": " + jsonString(label_) +
            ", \"info\": " + jsonString(info_ + "; evaluations used: " + std::to_string(total_)) +
            "},\n";
    json += "  \"experiment_attributes\": [";
    for (std::size_t k = 0; k < CONFIG_PARAMETER_COUNT; ++k) {
      json += std::string(k == 0 ? "" : ", ") + "{" + jsonString(CONFIG_PARAMETERS[k].name) + ": " +
              jsonString(std::to_string(config_.parameters.*CONFIG_PARAMETERS[k].field)) + "}";
    }
    json += "],\n";
    json += "  \"attributes\": [\"evaluations\", \"raw_y\"";
    for (const std::string& name : attributes_) {
      json += ", " + jsonString(name);
    }
    json += "],\n";
    json += "  \"scenarios\": [\n    {\n      \"dimension\": 24,\n      \"path\": " +
            jsonString(DATA_FOLDER + "/" + DAT_NAME) + ",\n      \"runs\": [\n" + runs_ +
            "\n      ]\n    }\n  ]\n}\n";
    writeFileAtomically(folder_ / JSON_NAME, json);
  }

 private:
  // Declaration order matters here: the constructor builds folder_ from label before label_ moves
  // it away, and dat_ from folder_.
  fs::path folder_;
  std::string label_;
  Configuration config_;
  std::string info_;
  std::vector<std::string> attributes_;
  AtomicFile dat_;
  std::string runs_;
  std::int64_t total_ = 0;
};

/// Ends a run: its rows are its first, each rise of the best, and its last evaluation.
void closeRun(RunExport& run, std::int64_t finalEvaluations, const std::string& where) {
  // Catches a run cut short or one that goes on too long: its last row must stand exactly at the
  // count its parameters call for.
  if (run.rows.empty() || run.evaluations != finalEvaluations) {
    throw LabError(EXIT_FAILED, where + ": seed " + std::to_string(run.seed) +
                                    " does not end at its last evaluation");
  }
  // A run whose best last rose at 300 of 1000 evaluations gets a closing row at 1000 that repeats
  // its best value, so the block shows how long the run went on.
  if (run.rows.back().evaluations != finalEvaluations) {
    run.rows.push_back({finalEvaluations, run.bestY, {}});
  }
}

/// Throws LabError (EXIT_FAILED) unless `path` has the size and CRC-32 `expected`; reads at
/// most one byte more than that, so that no file (a device, one that grows) is read forever.
void checkChecksum(const fs::path& path, const Checksum& expected) {
  const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    throw LabError(EXIT_FAILED, systemFailure("read", path, errno));
  }
  Checksum found;
  std::string buffer(1 << 20, '\0');
  // With 10 bytes expected, the first read asks for 11. A longer file delivers the eleventh, which
  // ends the loop and makes the comparison fail; a shorter one ends at got == 0 and fails as well.
  while (found.bytes <= expected.bytes) {
    const auto wanted = static_cast<std::size_t>(
        std::min<std::uint64_t>(buffer.size(), expected.bytes + 1 - found.bytes));
    const ssize_t got = read(descriptor, buffer.data(), wanted);
    // A signal interrupted the read before any data came; it is simply tried again.
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      // Saved first, because close may overwrite errno.
      const int error = errno;
      close(descriptor);
      throw LabError(EXIT_FAILED, systemFailure("read", path, error));
    }
    if (got == 0) {
      break;
    }
    found.add(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
  }
  close(descriptor);
  if (!(found == expected)) {
    throw LabError(EXIT_FAILED, "\"" + path.string() +
                                    "\" does not match its checksum in the manifest: it was "
                                    "changed after sga-lab wrote it");
  }
}

/// The fields of a row that become the attributes of its .dat row, checked: diversity as the
/// lab prints numbers, gene counts from 0 to PopSize.
std::string attributeText(const std::vector<std::string_view>& fields,
                          const std::vector<std::size_t>& columns,
                          const std::vector<std::string>& names, std::int64_t popSize,
                          const std::string& where) {
  std::string text;
  for (std::size_t k = 0; k < columns.size(); ++k) {
    const std::string_view field = fields[columns[k]];
    if (names[k] == "diversity") {
      const std::optional<Decimal> value = parseDecimal(field);
      // Printing the parsed number must give back the field, so "0.5" and "+0.5000000000" are
      // refused and "0.5000000000" passes.
      if (!value || formatDecimal(*value) != field) {
        throw LabError(EXIT_FAILED, where + ": diversity is not a number with ten decimals");
      }
    } else if (const std::int64_t count = integerField(field, where, names[k].c_str());
               count < 0 || count > popSize) {
      throw LabError(EXIT_FAILED, where + ": " + names[k] + " is not a count from 0 to PopSize");
    }
    text += ' ';
    text += field;
  }
  return text;
}

}  // namespace

std::vector<std::string> exportAttributes(const RecordFormat& format) {
  const RecordStatsInfo& stats = recordStatsInfo(format.stats);
  std::vector<std::string> names;
  // Only rows recorded by generation with full statistics carry these columns. An empty list also
  // tells exportIoh to keep just the rises of the best and the last evaluation, not each row.
  if (format.mode != RecordMode::Generations || !stats.full) {
    return names;
  }
  names.emplace_back("diversity");
  for (int gene = 0; stats.genes && gene < GENE_COUNT; ++gene) {
    names.push_back("ones" + std::to_string(gene));
  }
  return names;
}

bool isPlainName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// Joins the id and each parameter's name and value with underscores; the result serves as folder
// name and as algorithm name. Holding each value, it tells apart configurations that differ in one
// parameter.
std::string exportLabel(std::string_view id, const ConfigParameters& parameters) {
  std::string label = "config" + std::string(id);
  for (std::size_t k = 0; k < CONFIG_PARAMETER_COUNT; ++k) {
    label += '_';
    label += CONFIG_PARAMETERS[k].name;
    const std::int64_t value = parameters.values[k];
    // Writes m for the minus sign, so -1 becomes m1 and the label gains no character beyond those
    // isPlainName accepts.
    if (value < 0) {
      label += 'm';
    }
    label += std::to_string(value < 0 ? -value : value);
  }
  return label;
}

ExportResult exportIoh(const fs::path& dir, const fs::path& out) {
  const Manifest manifest = readManifest(dir);
  if (manifest.finished.empty()) {
    throw LabError(EXIT_INVALID, "\"" + dir.string() +
                                     "\" is not complete; finish it with its run command and "
                                     "--resume first");
  }
  if (manifest.shard.count != 1) {
    throw LabError(EXIT_INVALID, "\"" + dir.string() + "\" holds shard " +
                                     std::to_string(manifest.shard.index) + "/" +
                                     std::to_string(manifest.shard.count) +
                                     " alone; merge the shards first (sga-lab merge)");
  }
  // A path ending in a slash has no filename and is refused like "." and "..", since the final
  // rename needs a name to create.
  if (out.empty() || !out.has_filename() || out.filename() == "." || out.filename() == "..") {
    throw LabError(EXIT_INVALID, "--out: \"" + out.string() + "\" does not name a new folder");
  }
  std::error_code error;
  // is_symlink is asked as well because exists follows links and reports a dangling one as absent.
  // This test only fails early; the rename at the end is what decides.
  if (fs::exists(out, error) || fs::is_symlink(out, error)) {
    throw LabError(EXIT_INVALID, "\"" + out.string() + "\" already exists; choose a new name");
  }
  const RecordFormat& format = manifest.format;
  const std::vector<Configuration> configs = configurations(manifest.grid);
  // The file read and the checksum it is held to are chosen by the same condition and must stay a
  // pair.
  const fs::path rowsPath =
      dir / (recordModeInfo(format.mode).writesRuns ? runsFileName(format) : FINAL_FILE);
  const std::optional<Checksum>& expected =
      recordModeInfo(format.mode).writesRuns ? manifest.runsFile : manifest.finalFile;
  if (!expected) {
    throw LabError(EXIT_FAILED, "\"" + rowsPath.string() +
                                    "\" has no checksum in the manifest; it was not written by "
                                    "this version of sga-lab");
  }
  checkChecksum(rowsPath, *expected);
  // Built under a name of this export's own and renamed into place whole, never over a folder
  // another export put there meanwhile. The folders of earlier exports to OUT that were killed
  // on the way go first; those of an export still writing stay.
  removeDeadTemporaries(out.has_parent_path() ? out.parent_path() : fs::path("."),
                        {out.filename().string()});
  const fs::path temporary = createTemporaryDirectory(out);
  // Deletes the temporary folder on each way out, exceptions included, until keep is set. It is
  // declared before current, so it is destroyed after it, and the open .dat file is gone before
  // its folder is removed.
  struct Removal {
    const fs::path& path;
    bool keep = false;
    ~Removal() {
      if (!keep) {
        std::error_code ignored;
        fs::remove_all(path, ignored);
      }
    }
  } removal{temporary};

  std::string info = "sga-lab ";
  info += buildInfo().version;
  info += "; grid fingerprint ";
  info += manifest.fingerprint;
  info += "; evaluations counted: every evaluation, the initial population's 1..PopSize first";
  info += "; recorded with ";
  info += describeFormat(format);
  info += ", resolution: ";
  info += resolution(format.mode);
  info += "; runs in the order of the seeds ";
  info += seedRanges(manifest.grid.seeds);

  LineReader in(rowsPath);
  ExportResult result;
  // Only this mode records the exact evaluation at which the best rose.
  result.exact = format.mode == RecordMode::Improvements;
  result.attributes = exportAttributes(format);
  std::string_view line;
  std::vector<std::string_view> fields;
  std::map<std::string, std::size_t> column;
  const std::vector<std::string>& attributes = result.attributes;
  std::vector<std::size_t> attributeColumns;
  std::unique_ptr<ConfigExport> current;
  std::size_t currentConfig = 0;
  std::size_t seedPosition = 0;
  RunExport run;
  bool inRun = false;
  std::string where;
  // Does nothing between runs. That makes it harmless to call before the first row, when
  // currentConfig is still 0 and configs[currentConfig - 1] would not exist.
  auto endRun = [&] {
    if (!inRun) {
      return;
    }
    const RunParameters& p = configs[currentConfig - 1].parameters;
    // The recorded counts leave out the initial population, so PopSize is added here as it is to
    // each row's count below.
    closeRun(run, runEvaluations(p) + p.PopSize, where);
    current->add(run, where);
    ++result.runs;
    inRun = false;
  };
  auto endConfig = [&] {
    endRun();
    if (current) {
      // seedPosition counts the runs begun, each already matched against the seed list, so
      // equality means that no seed is absent.
      if (seedPosition != manifest.grid.seeds.size()) {
        throw LabError(EXIT_FAILED, rowsPath.string() + ": configuration " +
                                        std::to_string(currentConfig) + " lacks runs");
      }
      current->finish();
      current.reset();
      ++result.configurations;
    }
  };
  for (std::size_t number = 1; in.next(line); ++number) {
    where = rowsPath.string() + ":" + std::to_string(number);
    split(line, fields);
    if (number == 1) {
      for (std::size_t f = 0; f < fields.size(); ++f) {
        // Columns are found by name, so their order in the file does not matter.
        column[std::string(fields[f])] = f;
      }
      std::vector<std::string> needed{"config", "Seed", "evaluations", "fbest", "x"};
      needed.insert(needed.end(), attributes.begin(), attributes.end());
      for (const std::string& name : needed) {
        if (column.count(name) == 0) {
          throw LabError(EXIT_FAILED, where + ": no column \"" + name + "\" in the header");
        }
      }
      for (const std::string& name : attributes) {
        // Looked up once, in the order of attributes, so that attributeText can pair names and
        // columns by position.
        attributeColumns.push_back(column[name]);
      }
      continue;
    }
    if (fields.size() != column.size()) {
      throw LabError(EXIT_FAILED, where + ": " + std::to_string(fields.size()) +
                                      " fields where the header has " +
                                      std::to_string(column.size()));
    }
    const std::int64_t config = integerField(fields[column["config"]], where, "config");
    const std::int64_t seed = integerField(fields[column["Seed"]], where, "Seed");
    const std::int64_t evaluations =
        integerField(fields[column["evaluations"]], where, "evaluations");
    const std::string_view y = fields[column["fbest"]];
    const std::optional<Decimal> value = parseDecimal(y);
    // The text goes into the .dat and JSON files as it stands, so it must be exactly what
    // formatDecimal prints.
    if (!value || formatDecimal(*value) != y) {
      throw LabError(EXIT_FAILED, where + ": fbest is not a number with ten decimals");
    }
    if (config < 1 || static_cast<std::size_t>(config) > configs.size()) {
      throw LabError(EXIT_FAILED,
                     where + ": configuration " + std::to_string(config) + " is not in the grid");
    }
    const auto configIndex = static_cast<std::size_t>(config);
    const RunParameters& p = configs[configIndex - 1].parameters;
    // Counts from the first member of the initial population. With PopSize 50, a recorded 0
    // becomes 50, and a recorded -49 is the first evaluation, 1.
    const std::int64_t all = evaluations + p.PopSize;
    const bool newConfig = configIndex != currentConfig;
    // When only final values are recorded, each row is a whole run of its own, whatever its seed.
    const bool newRun =
        newConfig || !inRun || seed != run.seed || !recordModeInfo(format.mode).writesRuns;
    if (newConfig) {
      // Must run before currentConfig changes, as it closes the last run with the old
      // configuration's parameters.
      endConfig();
      // Configurations have to follow one another without gaps, which also refuses one that comes
      // back after it was finished.
      if (configIndex != currentConfig + 1) {
        throw LabError(EXIT_FAILED,
                       where + ": configuration " + std::to_string(config) + " out of order");
      }
      currentConfig = configIndex;
      seedPosition = 0;
      const Configuration& c = configs[configIndex - 1];
      ConfigParameters parameters;
      for (std::size_t k = 0; k < CONFIG_PARAMETER_COUNT; ++k) {
        parameters.values[k] = c.parameters.*CONFIG_PARAMETERS[k].field;
      }
      current = std::make_unique<ConfigExport>(
          temporary, exportLabel(std::to_string(c.id), parameters), c, info, attributes);
    }
    if (newRun) {
      // After a change of configuration this finds no open run, endConfig having closed it; within
      // a configuration it writes the previous seed's run.
      endRun();
      if (seedPosition >= manifest.grid.seeds.size() || manifest.grid.seeds[seedPosition] != seed) {
        throw LabError(EXIT_FAILED, where + ": seed " + std::to_string(seed) +
                                        " is not the next of the seed list");
      }
      ++seedPosition;
      // Starts from fresh values, so neither the best nor the rows of the previous run carry over.
      run = RunExport{};
      run.seed = static_cast<std::int32_t>(seed);
      run.popSize = p.PopSize;
      inRun = true;
    } else if (all < run.evaluations) {
      throw LabError(EXIT_FAILED, where + ": evaluations fall within a run");
    }
    if (all < 1) {
      throw LabError(EXIT_FAILED, where + ": evaluations before the first");
    }
    const std::string_view x = fields[column["x"]];
    // Strictly greater: a later row that only equals the best leaves bestEvaluations and bestX at
    // the first time the value was reached.
    const bool rises = *value > run.best;
    if (rises) {
      run.best = *value;
      run.bestEvaluations = all;
      // Copied, as y and x are only views into the current line.
      run.bestY = std::string(y);
      run.bestX = std::string(x);
    }
    if (!attributes.empty()) {
      // Every report point, for the attributes' curves; raw_y stays the best so far.
      run.rows.push_back(
          {all, run.bestY, attributeText(fields, attributeColumns, attributes, p.PopSize, where)});
    } else if (rises && !run.rows.empty() && run.rows.back().evaluations == all) {
      // Replacing the value keeps two rows of one run from sharing an evaluation count.
      run.rows.back().y = run.bestY;  // the final row of a run improved at its end
    } else if (rises) {
      run.rows.push_back({all, run.bestY, {}});
    }
    // Set for rows that add nothing to the .dat file too, since closeRun checks where the run
    // ended.
    run.evaluations = all;
  }
  // No further row announces the end of the last run and configuration, so they are closed here.
  endConfig();
  // endConfig checks only configurations that were begun; this catches a file that stops before
  // the last ones, or holds no rows but its header.
  if (result.configurations != configs.size()) {
    throw LabError(EXIT_FAILED, rowsPath.string() + ": configurations are missing");
  }
  // RENAME_NOREPLACE makes the kernel refuse an existing target in the same step as the rename, so
  // a folder that appeared since the check at the start is not overwritten.
  if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, out.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST || errno == ENOTEMPTY) {
      throw LabError(EXIT_INVALID, "\"" + out.string() +
                                       "\" was made by another command meanwhile; choose a new "
                                       "name");
    }
    throw LabError(EXIT_FAILED, "cannot rename \"" + temporary.string() + "\" to \"" +
                                    out.string() + "\": " + std::strerror(errno));
  }
  syncDirectory(out.parent_path());
  // From here on the folder bears its final name and there is nothing left to remove.
  removal.keep = true;
  return result;
}

}  // namespace sga::lab::analysis
