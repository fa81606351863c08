/*
 * Runs one complete run as a command: settles the parameters, checks memory, executes the run and
 * reports how it ended. Each step that can fail returns through one helper, which prints a single
 * line to standard error and passes on the exit status. The results file is opened only after the
 * parameters, the memory check and the allocation have passed, so a refusal comes before it is
 * touched.
 */
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "report/report.hpp"
#include "run/console.hpp"
#include "run/driver.hpp"
#include "run/parameters.hpp"

using namespace sga;

namespace {

constexpr int EXIT_OUTPUT_FAILED = 1;
constexpr int EXIT_REFUSED = 2;

int fail(int status, const std::string& message) {
  // Buffered progress lines go out first, so they precede the error when both streams share a
  // destination.
  std::fflush(stdout);
  std::fprintf(stderr, "sga: %s\n", message.c_str());
  return status;
}

std::string resultsFileFailure(const Sink& results, const char* doing) {
  return describeFailure(results,
                         std::string(doing) + " results file \"" + RESULTS_FILE_NAME + "\"");
}

}  // namespace

int main(int argc, char** argv) {
  // With standard output closed, the results file would be opened in its place and receive the
  // progress lines; a closed stream stays unwritable and its failure is reported as usual.
  if (!occupyClosedStandardDescriptors()) {
    return fail(
        EXIT_OUTPUT_FAILED,
        std::string("cannot open /dev/null for a closed standard stream: ") + std::strerror(errno));
  }
  // A console sees every write at once; anything else gets large buffered writes.
  Sink console{stdout, isatty(STDOUT_FILENO) == 1};
  if (!console.flushEach) {
    // Must come before the first write to stdout; setvbuf is only valid on a stream not yet used.
    std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
  }

  RunParameters parameters;
  if (!parseParameters(argc, argv, parameters)) {
    // Not an exit: after the usage text the run goes on with what `parameters` holds, if the
    // checks below accept it.
    put(console, usageText());
  }
  if (const std::string reason = refusalReason(parameters); !reason.empty()) {
    return fail(EXIT_REFUSED, reason);
  }
  if (const std::string reason = storageRefusal(parameters.PopSize); !reason.empty()) {
    return fail(EXIT_OUTPUT_FAILED, reason);
  }

  bool completed = false;
  Sink results;
  {
    // Scoped so the populations are freed before the wait for a key; `results` outlives the block
    // to be closed after it.
    RunState run;
    try {
      run = createRun(parameters);
    } catch (const std::bad_alloc&) {
      return fail(EXIT_OUTPUT_FAILED,
                  "cannot allocate memory for PopSize " + std::to_string(parameters.PopSize));
    }
    results = openResultsFile(RESULTS_FILE_NAME);
    if (results.stream == nullptr) {
      return fail(EXIT_OUTPUT_FAILED, resultsFileFailure(results, "cannot create"));
    }
    completed = executeRun(run, {console, results});
  }
  if (!closeResultsFile(results)) {
    return fail(EXIT_OUTPUT_FAILED, resultsFileFailure(results, "cannot write"));
  }
  if (!completed || !flushSink(console)) {
    return fail(EXIT_OUTPUT_FAILED, describeFailure(console, "cannot write standard output"));
  }

  printClosingMessage(console);
  if (!flushSink(console)) {
    return fail(EXIT_OUTPUT_FAILED, describeFailure(console, "cannot write standard output"));
  }
  // By now the results file is closed and the console flushed, so ending the process during the
  // wait loses no output.
  waitForKey();
  return 0;
}
