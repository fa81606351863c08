#include "lab/verify/verify.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <numeric>
#include <optional>
#include <random>
#include <thread>
#include <utility>

#include "lab/analysis/read/experiment.hpp"
#include "lab/analysis/read/selection.hpp"
#include "lab/analysis/read/text_lines.hpp"
#include "lab/core/atomic_file.hpp"
#include "lab/core/directory.hpp"
#include "lab/core/error.hpp"
#include "lab/core/grid.hpp"
#include "lab/core/manifest.hpp"
#include "lab/core/record.hpp"
#include "lab/core/runner.hpp"
#include "lab/core/store/index.hpp"
#include "lab/core/temporary.hpp"

namespace sga::lab {

namespace fs = std::filesystem;

namespace {

/// The stored rows of a sampled run: those of runs.csv, each with its line feed, and the
/// final row.
struct StoredRun {
  std::string rows;
  std::string final;
  bool hasFinal = false;
};

/// The size and CRC-32 of a file's bytes.
Checksum fileChecksum(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw LabError(EXIT_FAILED, "cannot read \"" + path.string() + "\"");
  }
  Checksum checksum;
  std::string block(1 << 20, '\0');
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    checksum.add(std::string_view(block.data(), static_cast<std::size_t>(in.gcount())));
  }
  if (in.bad()) {
    throw LabError(EXIT_FAILED, "cannot read \"" + path.string() + "\"");
  }
  return checksum;
}

/// The place in the sample of the run a row belongs to; nothing when it is not sampled.
using Locate = std::function<std::optional<std::size_t>(const RowKey&)>;

/// A file of stored rows after its header, read one batch of sampled runs at a time: runs.csv,
/// or final.csv whose last row of each run is kept.
struct StoredRows {
  StoredRows(const fs::path& path, const RecordFormat& format, bool finalRows)
      : lines(path), final(finalRows) {
    std::string_view line;
    if (!lines.next(line) || std::string(line) + '\n' != csvHeader(format)) {
      difference = path.filename().string() + ": its header is not that of its recording";
    }
  }

  analysis::LineReader lines;
  bool final;
  std::string difference;  ///< found in the file itself, where reading stopped
  bool ended = false;
  std::optional<std::pair<std::size_t, std::string>> ahead;  ///< a row of a later batch
};

/// Reads the rows of the sampled runs [begin, end) into `batch`, up to the first row of a
/// later run or the end of the file. False when a row of a run before `begin` turns up.
bool readBatch(StoredRows& file, const Locate& locate, std::size_t begin, std::size_t end,
               std::vector<StoredRun>& batch) {
  const auto keep = [&](std::size_t at, std::string_view line) {
    StoredRun& run = batch[at - begin];
    if (file.final) {
      run.final = line;
      run.hasFinal = true;
    } else {
      run.rows.append(line);
      run.rows += '\n';
    }
  };
  if (file.ahead) {
    if (file.ahead->first >= end) {
      return true;
    }
    keep(file.ahead->first, file.ahead->second);
    file.ahead.reset();
  }
  std::string_view line;
  while (file.difference.empty()) {
    if (!file.lines.next(line)) {
      file.ended = true;
      break;
    }
    RowKey key;
    if (!parseRowKey(line, key)) {
      file.difference = file.lines.path().filename().string() + ": line " +
                        std::to_string(file.lines.number()) + " is not a row";
      break;
    }
    const std::optional<std::size_t> at = locate(key);
    if (!at) {
      continue;
    }
    if (*at < begin) {
      return false;
    }
    if (*at >= end) {
      file.ahead.emplace(*at, line);
      break;
    }
    keep(*at, line);
  }
  return true;
}

std::string runName(const PlannedRun& run) {
  return "configuration " + std::to_string(run.config) + ", seed " +
         std::to_string(run.parameters.Seed);
}

/// The first line where `stored` and `fresh` part, counting from 1.
std::size_t firstDifferingLine(std::string_view stored, std::string_view fresh) {
  const auto [at, other] = std::mismatch(stored.begin(), stored.end(), fresh.begin(), fresh.end());
  return static_cast<std::size_t>(std::count(stored.begin(), at, '\n')) + 1;
}

/// Re-runs `runs` on `jobs` threads and returns, for each, "" or how its rows differ.
std::vector<std::string> rerun(const std::vector<PlannedRun>& runs, const RecordFormat& format,
                               const std::vector<StoredRun>& stored, const char* runsName,
                               unsigned jobs) {
  std::vector<std::string> differences(runs.size());
  std::atomic<std::int64_t> evaluations{0};
  const bool writesRuns = recordModeInfo(format.mode).writesRuns;
  forEachRun(runs.size(), jobs, [&](std::size_t i, RowBuffer& buffer) {
    recordRun(runs[i], format, evaluations, buffer);
    const std::string_view fresh = buffer.rows();
    const StoredRun& kept = stored[i];
    const std::string_view body = fresh.substr(0, fresh.empty() ? 0 : fresh.size() - 1);
    const std::string_view last = body.substr(body.rfind('\n') + 1);
    if (writesRuns && kept.rows != fresh) {
      differences[i] = runName(runs[i]) + ": row " +
                       std::to_string(firstDifferingLine(kept.rows, fresh)) + " in " + runsName +
                       " differs from a fresh run";
    } else if (!kept.hasFinal || kept.final != last) {
      differences[i] = runName(runs[i]) + ": its row in " + FINAL_FILE +
                       (kept.hasFinal ? " differs from a fresh run" : " is missing");
    }
  });
  return differences;
}

/// The first difference between the stored rows of `sample` and fresh runs, the files read and
/// the runs re-run `batchSize` at a time, or "". Nothing when rows are out of their runs' order
/// or final.csv differs or fails before runs.csv was read through: one batch of every run
/// then tells which difference comes first.
std::optional<std::string> compareRows(const fs::path& directory, const RecordFormat& format,
                                       const std::vector<PlannedRun>& sample, const Locate& locate,
                                       std::size_t batchSize, const VerifyOptions& options) {
  const bool whole = batchSize >= sample.size();
  const char* runsName = runsFileName(format);
  std::optional<StoredRows> runs;
  if (recordModeInfo(format.mode).writesRuns) {
    runs.emplace(directory / runsName, format, false);
  }
  std::optional<StoredRows> finals;
  std::string difference;
  std::size_t begin = 0;
  do {
    const std::size_t end = std::min(sample.size(), begin + batchSize);
    std::vector<StoredRun> batch(end - begin);
    if (runs && (!readBatch(*runs, locate, begin, end, batch) || !runs->difference.empty())) {
      return runs->difference.empty() ? std::nullopt : std::optional(runs->difference);
    }
    if (runs && runs->ended) {
      runs.reset();  // its buffers, before final.csv's
    }
    try {
      if (!finals) {
        finals.emplace(directory / FINAL_FILE, format, true);
      }
      if (!readBatch(*finals, locate, begin, end, batch) ||
          (!finals->difference.empty() && !whole)) {
        return std::nullopt;
      }
    } catch (const LabError&) {
      if (whole) {
        throw;
      }
      return std::nullopt;
    }
    if (!finals->difference.empty()) {
      return finals->difference;
    }
    if (options.onBatch) {
      options.onBatch(batch.size());
    }
    if (difference.empty() && !batch.empty()) {
      const std::vector<PlannedRun> runsOfBatch(sample.begin() + static_cast<std::ptrdiff_t>(begin),
                                                sample.begin() + static_cast<std::ptrdiff_t>(end));
      const std::vector<std::string> differences =
          rerun(runsOfBatch, format, batch, runsName, std::max(1u, options.jobs));
      const auto first = std::find_if(differences.begin(), differences.end(),
                                      [](const std::string& text) { return !text.empty(); });
      if (first != differences.end()) {
        difference = *first;
      }
    }
    begin = end;
  } while (begin < sample.size());
  return difference;
}

/// The build that wrote DIR/manifest.json, as far as it says.
BuildInfo storedBuild(const fs::path& directory) {
  std::ifstream in(directory / MANIFEST_FILE);
  const nlohmann::json json = nlohmann::json::parse(in, nullptr, false);
  const auto field = [&](const char* name) {
    return json.is_object() && json.contains(name) && json.at(name).is_string()
               ? json.at(name).get<std::string>()
               : std::string("unknown");
  };
  return {field("tool"),       field("version"), field("compiler"),
          field("build_type"), field("flags"),   field("sources")};
}

/// "version 0.9.0, this 1.0.0; compiler ..." for the fields where `stored` and `current`
/// differ; empty when none does. The hash of the sources is compared when the directory has
/// one (manifests of builds before it do not).
std::string buildDifference(const BuildInfo& stored, const BuildInfo& current) {
  const std::pair<const char*, std::string BuildInfo::*> fields[] = {
      {"version", &BuildInfo::version},
      {"compiler", &BuildInfo::compiler},
      {"build type", &BuildInfo::buildType},
      {"flags", &BuildInfo::flags},
      {"sources", &BuildInfo::sources}};
  std::string text;
  for (const auto& [name, member] : fields) {
    if (member == &BuildInfo::sources && stored.sources == "unknown") {
      continue;
    }
    if (stored.*member != current.*member) {
      text += (text.empty() ? "" : "; ") + std::string(name) + " " + stored.*member + ", this " +
              current.*member;
    }
  }
  return text;
}

/// Whether `name` in a results directory is one of the files an analysis may have written,
/// rather than another command's, a note or a temporary.
bool mayBeAnalysis(const std::string& name) {
  const CommandFile* file = commandFile(name);
  if (file != nullptr && file->role != FileRole::Analysis) {
    return false;
  }
  const auto endsWith = [&](std::string_view tail) {
    return name.size() > tail.size() &&
           name.compare(name.size() - tail.size(), tail.size(), tail.data(), tail.size()) == 0;
  };
  return !endsWith(".note") && !endsWith(TEMPORARY_SUFFIX) && name.front() != '.';
}

/// What the note of an analysis file says of where it came from.
struct FileNote {
  std::string command;  ///< the command line recorded; empty when none is
  bool outdated = false;
};

FileNote readNote(const fs::path& file) {
  FileNote note;
  std::ifstream in(file.string() + ".note", std::ios::binary);
  const std::string name = file.filename().string();
  const std::string madeBy = name + std::string(analysis::MADE_BY);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(madeBy, 0) == 0 && note.command.empty()) {
      note.command = line.substr(madeBy.size());
    } else if (line.rfind(name + ": outdated by run --extend", 0) == 0) {
      note.outdated = true;
    }
  }
  return note;
}

/// The whole text of the file at `path`; nothing when it cannot be read.
std::optional<std::string> contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    return std::nullopt;
  }
  return text;
}

/// `text` with the date a PDF's maker writes into it ("/CreationDate (D:20260131123456Z)")
/// blanked out, so that two drawings of one picture compare equal.
std::string undated(std::string text) {
  const std::string key = "/CreationDate (";
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
    at += key.size();
    const std::size_t end = text.find(')', at);
    if (end == std::string::npos) {
      break;
    }
    std::fill(text.begin() + static_cast<std::ptrdiff_t>(at),
              text.begin() + static_cast<std::ptrdiff_t>(end), '0');
  }
  return text;
}

/// A scratch directory in DIR holding the results of DIR (linked, or copied where links are
/// not to be had), removed with this object.
class ScratchResults {
 public:
  ScratchResults(const fs::path& directory, const RecordFormat& format)
      : path_(createTemporaryDirectory(directory / VERIFY_FILE)) {
    std::vector<const char*> names = {MANIFEST_FILE, FINAL_FILE};
    if (recordModeInfo(format.mode).writesRuns) {
      names.push_back(runsFileName(format));
    }
    for (const char* name : names) {
      std::error_code error;
      fs::create_hard_link(directory / name, path_ / name, error);
      if (error) {
        error.clear();
        fs::copy_file(directory / name, path_ / name, error);
      }
      if (error) {
        throw LabError(EXIT_FAILED, "cannot copy \"" + (directory / name).string() + "\" to \"" +
                                        path_.string() + "\": " + error.message());
      }
    }
  }
  ~ScratchResults() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);  // made above, this command's alone
  }
  ScratchResults(const ScratchResults&) = delete;
  ScratchResults& operator=(const ScratchResults&) = delete;

  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

/// Makes every analysis file of `directory` that records its command line again and compares
/// it with the stored one, filling `certificate`'s analyses and unchecked files; returns the
/// first difference, or "".
std::string checkAnalyses(const fs::path& directory, const RecordFormat& format,
                          const Recompute& recompute, Certificate& certificate) {
  std::vector<std::string> names;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory, error)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file(error) && mayBeAnalysis(name) &&
        (analysis::isAnalysisFile(name) || !readNote(entry.path()).command.empty())) {
      names.push_back(name);
    }
  }
  if (error) {
    throw LabError(EXIT_FAILED, "cannot read \"" + directory.string() + "\": " + error.message());
  }
  std::sort(names.begin(), names.end());
  // The files of each command line, in the order of their names.
  std::vector<std::pair<std::string, std::vector<std::string>>> commands;
  for (const std::string& name : names) {
    const FileNote note = readNote(directory / name);
    const std::string reason = note.command.empty() ? "no command line in its note"
                               : note.outdated      ? "outdated by run --extend"
                               : !recompute         ? "analyses are not made again here"
                                                    : "";
    if (!reason.empty()) {
      certificate.unchecked.push_back({name, reason});
      continue;
    }
    const auto found = std::find_if(commands.begin(), commands.end(),
                                    [&](const auto& each) { return each.first == note.command; });
    if (found == commands.end()) {
      commands.push_back({note.command, {name}});
    } else {
      found->second.push_back(name);
    }
  }
  std::string difference;
  for (const auto& [command, files] : commands) {
    const ScratchResults scratch(directory, format);
    const std::string failure = recompute(command, scratch.path());
    for (const std::string& name : files) {
      certificate.analyses.push_back(name);
      if (!difference.empty()) {
        continue;
      }
      if (!failure.empty()) {
        difference = name + ": its command line (" + command + ") fails: " + failure;
        continue;
      }
      std::optional<std::string> fresh = contents(scratch.path() / name);
      std::optional<std::string> stored = contents(directory / name);
      if (fresh && stored && fs::path(name).extension() == ".pdf") {
        fresh = undated(*fresh);
        stored = undated(*stored);
      }
      if (!stored) {
        throw LabError(EXIT_FAILED, "cannot read \"" + (directory / name).string() + "\"");
      }
      if (!fresh) {
        difference = name + ": " + command + " does not write it";
      } else if (*fresh != *stored) {
        difference = name + ": line " + std::to_string(firstDifferingLine(*stored, *fresh)) +
                     " differs from a fresh " + command;
      }
    }
  }
  std::sort(certificate.analyses.begin(), certificate.analyses.end());
  return difference;
}

/// Removes DIR/verify.json.note when all it says is that a growth outdated the certificate,
/// now written again.
void clearOutdatedNote(const fs::path& directory) {
  const fs::path note = directory / (std::string(VERIFY_FILE) + ".note");
  const std::string outdated = std::string(VERIFY_FILE) + ": outdated by run --extend: ";
  bool ours = false;
  if (std::ifstream in(note); in) {
    ours = true;
    for (std::string line; std::getline(in, line);) {
      ours = ours && line.rfind(outdated, 0) == 0;
    }
  }
  if (ours) {
    std::error_code ignored;
    fs::remove(note, ignored);
  }
}

}  // namespace

Certificate verifyDirectory(const fs::path& directory, const VerifyOptions& options) {
  requireDirectory(directory);
  DirectoryLock lock = lockDirectory(directory);
  // The certificate replaces a file alone: checked before anything is re-run.
  std::error_code error;
  if (fs::exists(directory / VERIFY_FILE, error) &&
      !fs::is_regular_file(directory / VERIFY_FILE, error)) {
    throw LabError(EXIT_FAILED,
                   "cannot write \"" + (directory / VERIFY_FILE).string() + "\": it is not a file");
  }
  const Manifest manifest = readManifest(directory);
  if (manifest.finished.empty()) {
    throw LabError(EXIT_INVALID, "\"" + directory.string() +
                                     "\" has runs outstanding: finish it before verifying it");
  }
  const std::vector<Configuration> configs = configurations(manifest.grid);
  const std::vector<PlannedRun> all = plannedRuns(configs, manifest.grid.seeds, manifest.shard);
  // The default sample of a directory smaller than it is every run.
  const bool every = options.all || (!options.sampleGiven && options.sample >= all.size());
  if (!every && options.sample > all.size()) {
    throw LabError(EXIT_INVALID, "a sample of " + std::to_string(options.sample) +
                                     " runs is larger than \"" + directory.string() +
                                     "\", which holds " + std::to_string(all.size()) +
                                     "; use --all");
  }

  Certificate certificate;
  certificate.directory = directory.string();
  certificate.recording = describeFormat(manifest.format);
  certificate.runs = all.size();
  certificate.all = every;
  certificate.seed = options.seed;
  const BuildInfo writer = storedBuild(directory);
  certificate.storedVersion = writer.version;
  certificate.version = buildInfo().version;
  certificate.buildDifference = buildDifference(writer, buildInfo());

  std::vector<PlannedRun> sample = all;
  if (!every) {
    std::mt19937_64 draw(options.seed);
    std::shuffle(sample.begin(), sample.end(), draw);
    sample.resize(options.sample);
    std::sort(sample.begin(), sample.end(),
              [](const PlannedRun& a, const PlannedRun& b) { return a.index < b.index; });
  }
  certificate.checked = sample.size();

  const char* runsName = runsFileName(manifest.format);
  const bool writesRuns = recordModeInfo(manifest.format.mode).writesRuns;
  std::string difference;
  const auto checkFile = [&](const char* name, const std::optional<Checksum>& expected) {
    if (!expected) {
      return;
    }
    certificate.files.emplace_back(name);
    if (difference.empty() && fileChecksum(directory / name) != *expected) {
      difference = std::string(name) + ": its checksum differs from the manifest's";
    }
  };
  if (writesRuns) {
    checkFile(runsName, manifest.runsFile);
  }
  checkFile(FINAL_FILE, manifest.finalFile);

  // The rows are stored in the order of the runs, that of the sample.
  std::map<std::int32_t, std::size_t> seedPositions;
  for (std::size_t at = 0; at < manifest.grid.seeds.size(); ++at) {
    seedPositions[manifest.grid.seeds[at]] = at;
  }
  const Locate locate = [&](const RowKey& key) -> std::optional<std::size_t> {
    const auto seed = seedPositions.find(key.Seed);
    if (seed == seedPositions.end() || key.config < 1 ||
        static_cast<std::size_t>(key.config) > configs.size()) {
      return std::nullopt;
    }
    const std::size_t index =
        static_cast<std::size_t>(key.config - 1) * seedPositions.size() + seed->second;
    const auto found =
        std::lower_bound(sample.begin(), sample.end(), index,
                         [](const PlannedRun& run, std::size_t at) { return run.index < at; });
    return found != sample.end() && found->index == index
               ? std::optional(static_cast<std::size_t>(found - sample.begin()))
               : std::nullopt;
  };
  const std::size_t batch = options.batch > 0 ? options.batch : 64 * std::max(1u, options.jobs);
  std::optional<std::string> rows =
      compareRows(directory, manifest.format, sample, locate, batch, options);
  if (!rows) {
    rows = compareRows(directory, manifest.format, sample, locate, sample.size(), options);
  }
  const std::string rowDifference = *rows;
  removeDeadTemporaries(directory, {VERIFY_FILE});
  const std::string analysisDifference =
      checkAnalyses(directory, manifest.format, options.recompute, certificate);
  // A checksum that differs is a file changed since it was written, whatever the build.
  const std::string computed = !rowDifference.empty() ? rowDifference : analysisDifference;
  certificate.difference = !computed.empty() ? computed : difference;
  certificate.status =
      certificate.difference.empty() ? EXIT_DONE
      : !computed.empty() && difference.empty() && !certificate.buildDifference.empty()
          ? EXIT_OUTSTANDING
          : EXIT_FAILED;
  writeFileAtomically(directory / VERIFY_FILE, certificateJson(certificate));
  clearOutdatedNote(directory);
  return certificate;
}

std::string certificateJson(const Certificate& certificate) {
  nlohmann::ordered_json unchecked = nlohmann::ordered_json::array();
  for (const UncheckedFile& file : certificate.unchecked) {
    unchecked.push_back({{"file", file.file}, {"reason", file.reason}});
  }
  const nlohmann::ordered_json json = {
      {"directory", certificate.directory},
      {"recording", certificate.recording},
      {"runs", certificate.runs},
      {"checked", certificate.checked},
      {"sample", certificate.all ? "all" : "seeded"},
      {"seed", certificate.seed},
      {"files", certificate.files},
      {"analyses", certificate.analyses},
      {"unchecked", unchecked},
      {"stored_version", certificate.storedVersion},
      {"version", certificate.version},
      {"same_build", certificate.buildDifference.empty()},
      {"build_difference", certificate.buildDifference},
      {"identical", certificate.difference.empty()},
      {"difference", certificate.difference},
  };
  return json.dump(2) + '\n';
}

std::string certificateText(const Certificate& certificate) {
  const auto listed = [](const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
      text += (text.empty() ? "" : ", ") + name;
    }
    return text;
  };
  std::string unchecked;
  for (const UncheckedFile& file : certificate.unchecked) {
    unchecked += (unchecked.empty() ? "" : ", ") + file.file + " (" + file.reason + ")";
  }
  std::string text =
      "directory   " + certificate.directory + "\nrecording   " + certificate.recording +
      "\nruns        " + std::to_string(certificate.checked) + " of " +
      std::to_string(certificate.runs) + " re-run" +
      (certificate.all ? "" : ", drawn with seed " + std::to_string(certificate.seed)) +
      "\nchecksums   " +
      (certificate.files.empty() ? "none in the manifest" : listed(certificate.files)) +
      "\nanalyses    " +
      (certificate.analyses.empty() ? "none made again" : listed(certificate.analyses)) + '\n' +
      (unchecked.empty() ? "" : "unchecked   " + unchecked + '\n') + "build       sga-lab " +
      certificate.version + " (the directory's: " +
      (certificate.buildDifference.empty() ? "the same build"
                                           : "another build: " + certificate.buildDifference) +
      ")\n";
  if (certificate.difference.empty()) {
    return text + "result      identical: every run re-run gives the stored rows" +
           (certificate.analyses.empty() ? "" : ", every analysis made again gives its file") +
           '\n';
  }
  text += "result      differs: " + certificate.difference + '\n';
  if (certificate.status == EXIT_OUTSTANDING) {
    text += "the directory was written by another build (" + certificate.buildDifference +
            "): the difference is the build's\n";
  }
  return text;
}

}  // namespace sga::lab
