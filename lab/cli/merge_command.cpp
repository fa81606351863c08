// sga-lab merge: the shard directories of one grid combined into the files of an unsharded run.
#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>
#include <memory>

#include "lab/cli/commands.hpp"
#include "lab/core/merge.hpp"

namespace sga::lab {

namespace fs = std::filesystem;

namespace {

using MergeOptions = MergeRequest;

void runMerge(const MergeOptions& options) {
  const MergeResult result = mergeDirectories(options);
  if (result.alreadyMerged) {
    std::cout << "\"" << options.out
              << "\" already holds the merged results of this grid; nothing to do\n";
    return;
  }
  std::cout << "written:";
  for (const fs::path& file : result.written) {
    std::cout << ' ' << file.string();
  }
  std::cout << " (" << result.runs << " runs from " << options.inputs.size() << " directories)\n";
}

}  // namespace

void addMergeCommand(CLI::App& app) {
  auto options = std::make_shared<MergeOptions>();
  CLI::App* command = app.add_subcommand(
      "merge",
      "Combines complete result directories into DIR, with the files one unsharded run of the "
      "union of their grids writes: the shards of one grid, or studies of different grids, "
      "whose runs are told apart by their parameter values, so that a run two of them hold "
      "is kept once; prints the files written.");
  command
      ->add_option("SHARD", options->inputs,
                   "Result directories, each complete: shards of one grid or studies of grids "
                   "that unite")
      ->required();
  command->add_option("--out", options->out, "New directory for the merged results")
      ->required()
      ->type_name("DIR");
  command
      ->add_option("--wait", options->waitSeconds,
                   "seconds to wait for DIR while another command uses it (an analysis reading "
                   "it, say) before giving up")
      ->check(CLI::Range(0.0, 1e6))
      ->capture_default_str()
      ->type_name("SECONDS");
  command->callback([options] { runCommand([&] { runMerge(*options); }); });
}

}  // namespace sga::lab
