// sga-lab optimum: the best of all 2^24 chromosomes, by exhaustive evaluation.
#include <CLI/CLI.hpp>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "lab/analysis/stats/optimum.hpp"
#include "lab/cli/command_options.hpp"
#include "lab/cli/commands.hpp"

namespace sga::lab {

using namespace analysis;
namespace fs = std::filesystem;

namespace {

// Prints the fitness in two forms: the decimal that toDecimal and formatDecimal give, and %.17g,
// whose 17 significant digits are enough to read back the same double. The samePrinted values are
// those whose fitness cannot be told from the best one in the first form.
void printOptimum(unsigned threads) {
  const Optimum optimum = findOptimum(threads);
  char exact[64];
  std::snprintf(exact, sizeof exact, "%.17g", optimum.fitness);
  std::string bits;
  // Runs down from the highest index, so that gene 23 is the leftmost character, as the printed
  // label says.
  for (int j = GENE_COUNT - 1; j >= 0; --j) {
    bits += optimum.genes[static_cast<std::size_t>(j)] == 0 ? '0' : '1';
  }
  std::cout << "fitness     " << formatDecimal(toDecimal(optimum.fitness)) << "  (" << exact
            << ")\n"
            << "x           " << formatDecimal(toDecimal(optimum.x)) << '\n'
            << "value       " << optimum.value << '\n'
            << "chromosome  " << bits << "  (gene 23 first)\n"
            << "same print  " << optimum.samePrinted.size()
            << " chromosome(s) have a fitness printing as "
            << formatDecimal(toDecimal(optimum.fitness)) << ":";
  for (const std::uint32_t value : optimum.samePrinted) {
    std::cout << ' ' << value;
  }
  std::cout << '\n';
}

}  // namespace

void addOptimumCommand(CLI::App& app) {
  // Shared, because CLI parses and calls back after this function has returned; the options and
  // the callback must still find the number then.
  auto jobs = std::make_shared<unsigned>(1);
  CLI::App* command = app.add_subcommand(
      "optimum", "Evaluates all 2^24 chromosomes and prints the best: fitness, x, chromosome");
  addJobsOption(*command, *jobs);
  // The name of --jobs before it was one word for every subcommand; 0 means all cores.
  command->add_option("--threads", *jobs, "Deprecated name of --jobs; 0 means all cores")
      ->check(CLI::Range(0u, 4096u))
      ->group("")
      ->each([](const std::string&) {
        // Standard error keeps the warning out of the result on standard output.
        std::cerr << "sga-lab: warning: optimum --threads is deprecated; use --jobs\n";
      });
  command->callback([jobs] { runCommand([&] { printOptimum(*jobs); }); });
}

}  // namespace sga::lab
