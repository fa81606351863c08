#include "lab/verify/verify.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <numeric>
#include <random>
#include <thread>
#include <utility>

#include "lab/analysis/read/text_lines.hpp"
#include "lab/core/atomic_file.hpp"
#include "lab/core/directory.hpp"
#include "lab/core/error.hpp"
#include "lab/core/grid.hpp"
#include "lab/core/manifest.hpp"
#include "lab/core/record.hpp"
#include "lab/core/runner.hpp"
#include "lab/core/store/index.hpp"

namespace sga::lab {

namespace fs = std::filesystem;

namespace {

using RunKey = std::pair<int, std::int32_t>;  // configuration id, seed

/// The stored rows of the sampled runs: those of runs.csv, each with its line feed, and the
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

/// Reads the rows of the runs in `stored` from `path`, after its header; `final` for final.csv.
/// Returns the first difference found in the file itself, or "".
std::string readStored(const fs::path& path, const RecordFormat& format,
                       std::map<RunKey, StoredRun>& stored, bool final) {
  analysis::LineReader lines(path);
  std::string_view line;
  const std::string header = csvHeader(format);
  if (!lines.next(line) || std::string(line) + '\n' != header) {
    return path.filename().string() + ": its header is not that of its recording";
  }
  while (lines.next(line)) {
    RowKey key;
    if (!parseRowKey(line, key)) {
      return path.filename().string() + ": line " + std::to_string(lines.number()) +
             " is not a row";
    }
    const auto found = stored.find({key.config, key.Seed});
    if (found == stored.end()) {
      continue;
    }
    if (final) {
      found->second.final = line;
      found->second.hasFinal = true;
    } else {
      found->second.rows.append(line);
      found->second.rows += '\n';
    }
  }
  return {};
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
                               const std::map<RunKey, StoredRun>& stored, const char* runsName,
                               unsigned jobs) {
  std::vector<std::string> differences(runs.size());
  std::atomic<std::int64_t> evaluations{0};
  const bool writesRuns = recordModeInfo(format.mode).writesRuns;
  forEachRun(runs.size(), jobs, [&](std::size_t i, RowBuffer& buffer) {
    recordRun(runs[i], format, evaluations, buffer);
    const std::string_view fresh = buffer.rows();
    const StoredRun& kept = stored.at({runs[i].config, runs[i].parameters.Seed});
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

/// The version of the build that wrote DIR/manifest.json.
std::string storedVersion(const fs::path& directory) {
  std::ifstream in(directory / MANIFEST_FILE);
  const nlohmann::json json = nlohmann::json::parse(in, nullptr, false);
  if (json.is_object() && json.contains("version") && json.at("version").is_string()) {
    return json.at("version").get<std::string>();
  }
  return "unknown";
}

}  // namespace

Certificate verifyDirectory(const fs::path& directory, const VerifyOptions& options) {
  requireDirectory(directory);
  DirectoryLock lock = lockDirectory(directory);
  const Manifest manifest = readManifest(directory);
  if (manifest.finished.empty()) {
    throw LabError(EXIT_INVALID, "\"" + directory.string() +
                                     "\" has runs outstanding: finish it before verifying it");
  }
  const std::vector<Configuration> configs = configurations(manifest.grid);
  const std::vector<PlannedRun> all = plannedRuns(configs, manifest.grid.seeds, manifest.shard);
  if (!options.all && options.sample > all.size()) {
    throw LabError(EXIT_INVALID, "a sample of " + std::to_string(options.sample) +
                                     " runs is larger than \"" + directory.string() +
                                     "\", which holds " + std::to_string(all.size()) +
                                     "; use --all");
  }

  Certificate certificate;
  certificate.directory = directory.string();
  certificate.recording = describeFormat(manifest.format);
  certificate.runs = all.size();
  certificate.all = options.all;
  certificate.seed = options.seed;
  certificate.storedVersion = storedVersion(directory);
  certificate.version = buildInfo().version;

  std::vector<PlannedRun> sample = all;
  if (!options.all) {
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

  std::map<RunKey, StoredRun> stored;
  for (const PlannedRun& run : sample) {
    stored[{run.config, run.parameters.Seed}];
  }
  std::string fileDifference;
  if (writesRuns) {
    fileDifference = readStored(directory / runsName, manifest.format, stored, false);
  }
  if (fileDifference.empty()) {
    fileDifference = readStored(directory / FINAL_FILE, manifest.format, stored, true);
  }
  std::string rowDifference = fileDifference;
  if (rowDifference.empty()) {
    const std::vector<std::string> differences =
        rerun(sample, manifest.format, stored, runsName, std::max(1u, options.jobs));
    const auto first = std::find_if(differences.begin(), differences.end(),
                                    [](const std::string& text) { return !text.empty(); });
    if (first != differences.end()) {
      rowDifference = *first;
    }
  }
  certificate.difference = !rowDifference.empty() ? rowDifference : difference;
  certificate.status = certificate.difference.empty() ? EXIT_DONE
                       : !rowDifference.empty() && certificate.storedVersion != certificate.version
                           ? EXIT_OUTSTANDING
                           : EXIT_FAILED;
  writeFileAtomically(directory / VERIFY_FILE, certificateJson(certificate));
  return certificate;
}

std::string certificateJson(const Certificate& certificate) {
  const nlohmann::ordered_json json = {
      {"directory", certificate.directory},
      {"recording", certificate.recording},
      {"runs", certificate.runs},
      {"checked", certificate.checked},
      {"sample", certificate.all ? "all" : "seeded"},
      {"seed", certificate.seed},
      {"files", certificate.files},
      {"stored_version", certificate.storedVersion},
      {"version", certificate.version},
      {"identical", certificate.difference.empty()},
      {"difference", certificate.difference},
  };
  return json.dump(2) + '\n';
}

std::string certificateText(const Certificate& certificate) {
  std::string files;
  for (const std::string& file : certificate.files) {
    files += (files.empty() ? "" : ", ") + file;
  }
  std::string text =
      "directory   " + certificate.directory + "\nrecording   " + certificate.recording +
      "\nruns        " + std::to_string(certificate.checked) + " of " +
      std::to_string(certificate.runs) + " re-run" +
      (certificate.all ? "" : ", drawn with seed " + std::to_string(certificate.seed)) +
      "\nchecksums   " + (files.empty() ? "none in the manifest" : files) +
      "\nbuild       sga-lab " + certificate.version +
      " (the directory's: " + certificate.storedVersion + ")\n";
  if (certificate.difference.empty()) {
    return text + "result      identical: every run re-run gives the stored rows\n";
  }
  text += "result      differs: " + certificate.difference + '\n';
  if (certificate.status == EXIT_OUTSTANDING) {
    text += "the directory was written by sga-lab " + certificate.storedVersion + ", this is " +
            certificate.version + ": the difference is the build's\n";
  }
  return text;
}

}  // namespace sga::lab
