#include "lab/commands.hpp"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <new>

#include "lab/store.hpp"

void failCommand(int status, const std::string& message) {
  std::fprintf(stderr, "sga-lab: %s\n", message.c_str());
  throw CLI::RuntimeError(status);
}

void runCommand(const std::function<void()>& command) {
  try {
    command();
  } catch (const LabError& error) {
    failCommand(error.status, error.what());
  } catch (const std::bad_alloc&) {
    failCommand(EXIT_FAILED, "out of memory");
  } catch (const std::filesystem::filesystem_error& error) {
    failCommand(EXIT_FAILED, error.what());
  }
}
