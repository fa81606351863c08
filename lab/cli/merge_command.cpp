// sga-lab merge: the shard directories of one grid combined into the files of an unsharded run.
#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "lab/cli/commands.hpp"
#include "lab/core/merge.hpp"
#include "lab/tune/study.hpp"

namespace sga::lab {

namespace fs = std::filesystem;

namespace {

using MergeOptions = MergeRequest;

/// What a merge wrote, or that it found it done: `what` names the results, `count` how many.
void report(const MergeOptions& options, bool alreadyMerged, const char* what,
            const std::vector<fs::path>& written, const std::string& count) {
  // An earlier merge is reported as such, without a list of files or a count, so "written:"
  // appears only when this call did the work.
  if (alreadyMerged) {
    std::cout << "\"" << options.out << "\" already holds the merged " << what
              << "; nothing to do\n";
    return;
  }
  std::cout << "written:";
  for (const fs::path& file : written) {
    std::cout << ' ' << file.string();
  }
  std::cout << " (" << count << " from " << options.inputs.size() << " directories)\n";
}

// The first input alone decides which merge runs, and all inputs then go to it; a mix of tuning
// studies and other results is not sorted out here. The emptiness test comes first because front()
// needs an element.
void runMerge(const MergeOptions& options) {
  if (!options.inputs.empty() && tune::isTuningStudy(options.inputs.front())) {
    const tune::StudyMergeResult result =
        tune::mergeTuningStudies(options.inputs, options.out, options.waitSeconds);
    report(options, result.alreadyMerged, "tunings of this study", result.written,
           std::to_string(result.repetitions) + " tunings");
    return;
  }
  // The options are a MergeRequest, so they are passed on whole; the tuning merge above gets its
  // three fields one by one.
  const MergeResult result = mergeDirectories(options);
  report(options, result.alreadyMerged, "results of this grid", result.written,
         std::to_string(result.runs) + " runs");
}

}  // namespace

// Binds the command line directly to the fields of a MergeRequest, so a field added there keeps
// its own default until an option is declared for it here. The request is shared with the
// callback, which runs after this function has returned.
void addMergeCommand(CLI::App& app) {
  auto options = std::make_shared<MergeOptions>();
  CLI::App* command = app.add_subcommand(
      "merge",
      "Combines complete result directories into DIR, with the files one unsharded run of the "
      "union of their grids writes: the shards of one grid, or studies of different grids, "
      "whose runs are told apart by their parameter values, so that a run two of them hold "
      "is kept once; or the shards of a tuning study (tune --repeat R --shard K/N) into the "
      "files one process writes. Prints the files written.");
  // The field is a list, so one SHARD argument takes several directories; their order is kept, and
  // the first one picks the kind of merge in runMerge.
  command
      ->add_option("SHARD", options->inputs,
                   "Result directories, each complete: shards of one grid or studies of grids "
                   "that unite")
      ->required();
  command->add_option("--out", options->out, "New directory for the merged results")
      ->required()
      ->type_name("DIR");
  // The default shown in the help is the one MergeRequest gives the field. The check allows 0 and
  // up to 1000000 seconds, about eleven and a half days, and refuses negative values.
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
