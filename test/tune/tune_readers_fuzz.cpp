// The readers of a tuning directory's own files on any bytes: journal.csv and scenario.json,
// and the files a study's tables read (scenario.json, elites.csv, race.csv, test.csv and
// ablation.csv, in this order between record separators, 0x1e), either read or refuse with a
// LabError, never crash. A libFuzzer harness (SGA_FUZZ with Clang); tune_fuzz_replay_test runs it
// on mutations of real files in every build.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lab/core/error.hpp"
#include "lab/tune/journal.hpp"
#include "lab/tune/scenario_file.hpp"
#include "lab/tune/study_tables.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sga::lab;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const tune::CostKind cost :
       {tune::CostKind::Regret, tune::CostKind::Success, tune::CostKind::Hit}) {
    try {
      const tune::JournalContents contents = tune::readJournal(text, cost);
      if (contents.soundBytes > size) {
        __builtin_trap();
      }
    } catch (const LabError&) {
    }
  }
  try {
    tune::readScenario(text);
  } catch (const LabError&) {
  }
  std::vector<std::string> parts(1);
  for (const char c : text) {
    if (c == '\x1e') {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  if (parts.size() == 4 || parts.size() == 5) {
    parts.resize(5);  // a tuning without an ablation path
    try {
      tune::studyTables({{1, parts[0], parts[1], parts[2], parts[3], parts[4]}});
    } catch (const LabError&) {
    }
  }
  return 0;
}
