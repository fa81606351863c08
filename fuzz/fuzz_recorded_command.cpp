// The command line an analysis file's note records, which verify runs: a line is read as
// sga-lab's subcommand, DIR and --name=VALUE words of options it records, or refused; what is
// read never names an option left out of the record (--out, --jobs, --gnuplot, ...).
#include <CLI/CLI.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_files.hpp"
#include "lab/cli/commands.hpp"
#include "lab/cli/recorded_command.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static CLI::App* const app = [] {
    auto* made = new CLI::App{"", "sga-lab"};
    sga::lab::addLabCommands(*made);
    return made;
  }();
  const std::optional<std::vector<std::string>> words =
      sga::lab::recordedWords(*app, sga::fuzz::asText(data, size));
  if (!words) {
    return 0;
  }
  if (words->size() < 2 || words->front() != "sga-lab") {
    std::abort();
  }
  for (std::size_t k = 2; k < words->size(); ++k) {
    const std::string& word = (*words)[k];
    const std::string name = word.substr(0, word.find('='));
    if (word == sga::lab::RECORDED_DIRECTORY) {
      continue;
    }
    if (name.rfind("--", 0) != 0 || name == "--out" || name == "--jobs" || name == "--gnuplot" ||
        name == "--help") {
      std::abort();
    }
  }
  return 0;
}
