/*
 * Classifies an entry name by one linear scan of COMMAND_FILES, and draws both the role test and
 * the list of leftover names from the same table, so adding a row there updates all of them.
 */
#include "lab/core/command_files.hpp"

#include <algorithm>

namespace sga::lab {

const CommandFile* commandFile(std::string_view name) {
  for (const CommandFile& file : COMMAND_FILES) {
    if (file.role != FileRole::Analysis) {
      if (name == file.name) {
        return &file;
      }
      continue;
    }
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) {
      continue;
    }
    const std::string_view stem = name.substr(0, dot);
    // The added space closes the extension, so "summary.cs" looks for ".cs " and does not match
    // inside ".csv ". When a stem matches but the extension does not, the scan goes on:
    // "effects.svg" passes over the first effects row and matches the second.
    const std::string extension = std::string(name.substr(dot)) + " ";
    const bool named = stem == file.name || (stem.size() > file.name.size() + 1 &&
                                             stem.substr(0, file.name.size()) == file.name &&
                                             stem[file.name.size()] == '-');
    if (named && (std::string(file.extensions) + " ").find(extension) != std::string::npos) {
      return &file;
    }
  }
  return nullptr;
}

bool hasRole(std::string_view name, std::initializer_list<FileRole> roles) {
  const CommandFile* file = commandFile(name);
  return file != nullptr && std::find(roles.begin(), roles.end(), file->role) != roles.end();
}

std::vector<std::string> leftoverBases() {
  std::vector<std::string> names;
  for (const CommandFile& file : COMMAND_FILES) {
    if (file.leftovers) {
      names.emplace_back(file.name);
    }
  }
  return names;
}

}  // namespace sga::lab
