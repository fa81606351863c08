/*
 * Turns what a command throws into one line on standard error and a CLI::RuntimeError with the
 * exit status, which travels on to the caller.
 */
#include "lab/commands.hpp"

#include <CLI/CLI.hpp>
#include <iostream>
#include <new>

#include "lab/store.hpp"

namespace sga::lab {

void failCommand(int status, const std::string& message) {
  std::cout.flush();
  std::cerr << "sga-lab: " << message << '\n';
  throw CLI::RuntimeError(status);
}

void runCommand(const std::function<void()>& command) {
  try {
    command();
  } catch (const CLI::Error&) {
    throw;  // already failCommand's
  } catch (const LabError& error) {
    failCommand(error.status, error.what());
  } catch (const std::bad_alloc&) {
    // Has to come before std::exception, its base class, which would otherwise catch it.
    failCommand(EXIT_FAILED, "out of memory");
  } catch (const std::exception& error) {
    failCommand(EXIT_FAILED, error.what());
  }
}

}  // namespace sga::lab
