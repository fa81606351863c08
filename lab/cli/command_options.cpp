#include "lab/cli/command_options.hpp"

#include "lab/analysis/text_table.hpp"

namespace sga::lab {

using namespace analysis;
namespace fs = std::filesystem;

/// A number from the command line in any decimal notation, read exactly from its text.
std::optional<Decimal> parseNumber(const std::string& text) {
  return parseDecimalNotation(text);
}

const CLI::Validator NUMBER(
    [](const std::string& text) {
      return parseNumber(text) ? std::string() : "not a number: " + text;
    },
    "a number");

const CLI::Validator NON_NEGATIVE_NUMBER(
    [](const std::string& text) {
      const std::optional<Decimal> value = parseNumber(text);
      return value && *value >= 0 ? std::string() : "not a number >= 0: " + text;
    },
    "a number >= 0");

void addDirectory(CLI::App& command, fs::path& dir) {
  command.add_option("DIR", dir, "output directory of sga-lab run (runs.csv, final.csv)")
      ->required();
}

void addTargetOptions(CLI::App& command, TargetOptions& options) {
  CLI::Option* target =
      command
          .add_option("--target", options.target,
                      "success means a final fbest, as printed with ten decimals, of at least T")
          ->type_name("T")
          ->check(NUMBER);
  CLI::Option* tolerance =
      command
          .add_option("--tolerance", options.tolerance,
                      "success means fbest >= the optimum as printed minus EPS (default 0: the "
                      "optimum itself at printed precision)")
          ->type_name("EPS")
          ->check(NON_NEGATIVE_NUMBER);
  target->excludes(tolerance);
}

void addWideOption(CLI::App& command, bool& wide) {
  command.add_flag("--wide", wide,
                   "text tables with every column and one line per row, and notes unwrapped, "
                   "however wide (default: fitted to " +
                       std::to_string(TABLE_WIDTH) + " columns)");
}

Target chooseTarget(const TargetOptions& options, Decimal optimum) {
  if (!options.target.empty()) {
    return fitnessTarget(*parseNumber(options.target));
  }
  return optimumTarget(optimum, options.tolerance.empty() ? 0 : *parseNumber(options.tolerance));
}

}  // namespace sga::lab
