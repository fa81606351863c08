// sga's command line: the input cut at NUL bytes into up to nine arguments after the program
// name. Seven are read (or refused with a reason), any other count leaves the parameters as
// they were.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_files.hpp"
#include "run/parameters.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = sga::fuzz::asText(data, size);
  std::vector<std::string> arguments = {"sga"};
  for (const std::string_view piece : sga::fuzz::splitInput(input, 9)) {
    arguments.emplace_back(piece);
  }
  // Fewer pieces than nine when the input has fewer NULs: drop the empty tail of the cut.
  const std::size_t nuls = static_cast<std::size_t>(std::count(input.begin(), input.end(), '\0'));
  arguments.resize(std::min<std::size_t>(arguments.size(), nuls + 2));
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) {
    argv.push_back(argument.c_str());
  }
  sga::RunParameters parameters;
  const sga::RunParameters before = parameters;
  const int argc = static_cast<int>(argv.size());
  if (sga::parseParameters(argc, argv.data(), parameters)) {
    if (argc != 8) {
      std::abort();
    }
    const std::string reason = sga::refusalReason(parameters);
    if (reason.empty() && parameters.Tournament > sga::maxTournament(parameters.PopSize)) {
      std::abort();
    }
  } else if (!(parameters == before)) {
    std::abort();
  }
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    sga::parseInteger(arguments[i]);
  }
  return 0;
}
