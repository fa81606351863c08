// sga-lab verify: every recording verifies clean; a changed row, checksum or build is found and
// named with its exit status; what is not a finished, free results directory is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lab/core/directory.hpp"
#include "support/cases.hpp"
#include "support/lab_files.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

/// A finished directory of 2 configurations x 6 seeds in `recording`.
fs::path runDirectory(const TempDir& temp, const std::vector<std::string>& recording) {
  std::vector<std::string> arguments = {"run",   "--out", "d",       "--seeds", "1:6",
                                        "--pop", "10,20", "--evals", "1500",    "--quiet"};
  arguments.insert(arguments.end(), recording.begin(), recording.end());
  const ProcessResult result = lab(arguments, temp.path());
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  return temp.path() / "d";
}

Json readJson(const fs::path& path) {
  return Json::parse(readFile(path));
}

void writeJson(const fs::path& path, const Json& json) {
  writeFile(path, json.dump(2) + "\n");
}

/// Changes the Pmut field of line `line` (counting the header as 1) of `file`.
void changeRow(const fs::path& file, std::size_t line) {
  std::vector<std::string> rows = lines(readFile(file));
  std::string& row = rows.at(line - 1);
  std::size_t comma = 0;
  for (int field = 0; field < 5; ++field) {
    comma = row.find(',', comma) + 1;
  }
  row = row.substr(0, comma) + '1' + row.substr(comma);
  std::string text;
  for (const std::string& each : rows) {
    text.append(each);
    text += '\n';
  }
  writeFile(file, text);
}

struct RecordingCase {
  std::string name;
  std::vector<std::string> recording;
};

class VerifyRecording : public testing::TestWithParam<RecordingCase> {};

TEST_P(VerifyRecording, ReRunsGiveTheStoredRows) {
  const TempDir temp;
  const fs::path dir = runDirectory(temp, GetParam().recording);
  const std::string before = readFile(dir / "final.csv");
  const ProcessResult result = lab({"verify", "d", "--all", "--jobs", "2"}, temp.path());
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_NE(result.out.find("12 of 12 re-run"), std::string::npos) << result.out;
  const Json certificate = readJson(dir / "verify.json");
  EXPECT_TRUE(certificate.at("identical").get<bool>());
  EXPECT_EQ(certificate.at("checked"), 12);
  EXPECT_EQ(readFile(dir / "final.csv"), before);
  EXPECT_FALSE(fs::exists(dir / ".lock"));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, VerifyRecording,
    testing::Values(RecordingCase{"generations", {}},
                    RecordingCase{"improvements", {"--record", "improvements"}},
                    RecordingCase{"log", {"--record", "log"}},
                    RecordingCase{"final", {"--record", "final"}},
                    RecordingCase{"full_compressed", {"--stats", "full", "--compress"}},
                    RecordingCase{"gene_counts", {"--stats", "genes"}},
                    RecordingCase{"gene_counts_of_improvements",
                                  {"--record", "improvements", "--stats", "genes"}}),
    CaseName());

struct TamperCase {
  std::string name;
  std::function<void(const fs::path&)> tamper;
  int status;
  std::string said;  ///< in the one line on standard error
};

class VerifyTampered : public testing::TestWithParam<TamperCase> {};

TEST_P(VerifyTampered, FindsAndNamesTheFirstDifference) {
  const TempDir temp;
  const fs::path dir = runDirectory(temp, {});
  GetParam().tamper(dir);
  const ProcessResult result = lab({"verify", "d", "--all"}, temp.path());
  EXPECT_EQ(result.exitStatus, GetParam().status) << result.err;
  EXPECT_NE(result.err.find(GetParam().said), std::string::npos) << result.err;
  EXPECT_EQ(lines(result.err).size(), GetParam().status == 0 ? 0U : 1U) << result.err;
  const Json certificate = readJson(dir / "verify.json");
  EXPECT_EQ(certificate.at("identical").get<bool>(), GetParam().status == 0);
}

void changeVersion(const fs::path& dir) {
  Json manifest = readJson(dir / "manifest.json");
  manifest["version"] = "0.9.0";
  writeJson(dir / "manifest.json", manifest);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VerifyTampered,
    testing::Values(TamperCase{"row", [](const fs::path& dir) { changeRow(dir / "runs.csv", 30); },
                               1, "configuration 1, seed 1: row 29 in runs.csv differs"},
                    TamperCase{"final_row",
                               [](const fs::path& dir) { changeRow(dir / "final.csv", 12); }, 1,
                               "configuration 2, seed 5: its row in final.csv differs"},
                    TamperCase{"checksum",
                               [](const fs::path& dir) {
                                 Json manifest = readJson(dir / "manifest.json");
                                 manifest["files"]["final.csv"]["crc32"] = "00000000";
                                 writeJson(dir / "manifest.json", manifest);
                               },
                               1, "final.csv: its checksum differs from the manifest's"},
                    TamperCase{"other_build_rows_differ",
                               [](const fs::path& dir) {
                                 changeVersion(dir);
                                 changeRow(dir / "runs.csv", 30);
                               },
                               3, "the difference is the build's"},
                    TamperCase{"other_build_same_rows", changeVersion, 0, ""}),
    CaseName());

struct RefusalCase {
  std::string name;
  std::function<void(const fs::path&)> prepare;
  std::vector<std::string> options;
  int status;
  std::string said;
};

class VerifyRefused : public testing::TestWithParam<RefusalCase> {};

TEST_P(VerifyRefused, SaysWhyInOneLine) {
  const TempDir temp;
  const fs::path dir = runDirectory(temp, {});
  GetParam().prepare(dir);
  sga::lab::DirectoryLock held;
  if (GetParam().name == "locked") {
    held = sga::lab::lockDirectory(dir);
  }
  std::vector<std::string> arguments = {"verify", "d"};
  arguments.insert(arguments.end(), GetParam().options.begin(), GetParam().options.end());
  const bool exists = fs::exists(dir);
  const std::map<std::string, std::string> before =
      exists ? snapshot(dir) : std::map<std::string, std::string>{};
  const ProcessResult result = lab(arguments, temp.path());
  EXPECT_EQ(result.exitStatus, GetParam().status) << result.err;
  EXPECT_NE(result.err.find(GetParam().said), std::string::npos) << result.err;
  EXPECT_EQ(result.err.rfind("sga-lab: ", 0), 0U) << result.err;
  EXPECT_EQ(lines(result.err).front().find("sga-lab: ", 1), std::string::npos) << result.err;
  EXPECT_FALSE(fs::exists(dir / "verify.json"));
  if (exists && GetParam().name != "locked") {
    EXPECT_EQ(snapshot(dir), before);
  }
}

const auto NOTHING = [](const fs::path&) {};

INSTANTIATE_TEST_SUITE_P(
    Cases, VerifyRefused,
    testing::Values(
        RefusalCase{"not_results",
                    [](const fs::path& dir) { fs::remove(dir / "manifest.json"); },
                    {},
                    2,
                    "is not a results directory"},
        RefusalCase{"locked", NOTHING, {}, 1, "(another sga-lab command)"},
        RefusalCase{"sample_too_large", NOTHING, {"--sample", "13"}, 2, "holds 12; use --all"},
        RefusalCase{"sample_and_all", NOTHING, {"--sample", "3", "--all"}, 2, "--all"},
        RefusalCase{
            "missing", [](const fs::path& dir) { fs::remove_all(dir); }, {}, 1, "does not exist"}),
    CaseName());

}  // namespace
