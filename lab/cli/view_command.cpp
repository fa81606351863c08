// sga-lab view: traces as one self-contained HTML page that replays the run step by step.
#include <CLI/CLI.hpp>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "lab/analysis/stats/optimum.hpp"
#include "lab/cli/commands.hpp"
#include "lab/core/atomic_file.hpp"
#include "lab/trace/trace.hpp"
#include "lab/view/sheet.hpp"
#include "lab/view/view.hpp"

namespace sga::lab {

namespace {

// Registers the view subcommand and writes its page. Parsing fills one shared options object,
// which the callback hands to a function that first refuses an output that is one of the inputs.
// It then takes one of two paths: a printable sheet from exactly one trace, or a replay of the
// traces in the order given, together with the optimum. Refusals go through failCommand before
// anything is written.
struct ViewOptions {
  std::vector<std::string> traces;
  std::string out;
  bool sheet = false;
};

void writePage(const ViewOptions& options) {
  for (const std::string& path : options.traces) {
    std::error_code error;
    // Compares the files themselves, so another spelling of the path or a link to the trace is
    // caught too. An output that does not exist yet gives false, with the reason left in error,
    // and the command goes on.
    if (std::filesystem::equivalent(path, options.out, error)) {
      failCommand(EXIT_INVALID, "--out " + options.out + " is the trace " + path +
                                    "; the page never replaces its trace");
    }
  }
  if (options.sheet) {
    if (options.traces.size() != 1) {
      failCommand(EXIT_INVALID, "--sheet takes one trace");
    }
    writeFileAtomically(options.out, view::sheetPage(options.traces.front()));
    return;
  }
  std::vector<view::ViewTrace> traces;
  std::int64_t items = 0;
  for (const std::string& path : options.traces) {
    traces.push_back(view::readTrace(path));
    items += traces.back().items;
    // Checked after each trace, so one that is too large ends the command before the next is read;
    // a total of exactly the limit passes.
    if (items > trace::MAX_TRACE_ITEMS) {
      failCommand(EXIT_INVALID, "the traces hold more than " +
                                    std::to_string(trace::MAX_TRACE_ITEMS) +
                                    " individuals and tournament entrants together, more than "
                                    "a page can show; write shorter traces with --generations");
    }
  }
  const analysis::Optimum optimum = analysis::findOptimum();
  writeFileAtomically(options.out, view::viewerPage(traces, {optimum.x, optimum.fitness}));
}

}  // namespace

void addViewCommand(CLI::App& app) {
  auto options = std::make_shared<ViewOptions>();
  CLI::App* command = app.add_subcommand(
      "view",
      "Writes a self-contained HTML page (no network, no external files) that replays one "
      "trace of sga-lab trace, or two side by side, generation by generation.");
  command->add_option("traces", options->traces, "One or two trace files")
      ->required()
      ->expected(1, static_cast<int>(view::MAX_VIEW_TRACES))
      ->type_name("TRACE");
  command->add_option("--out", options->out, "The HTML page to write")
      ->required()
      ->type_name("FILE");
  command->add_flag("--sheet", options->sheet,
                    "Instead of the replay, a printable hand-simulation sheet of one small trace "
                    "(PopSize up to 10, up to 6 generations, e.g. trace --pop 4 --generations "
                    "0:2): tables to fill in, then the answers");
  // Capturing the shared pointer by value keeps the options alive after this function returns, for
  // the parser to fill and the callback to read.
  command->callback([options] { runCommand([&] { writePage(*options); }); });
}

}  // namespace sga::lab
