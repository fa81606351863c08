#pragma once

// Which command writes which entry of a results directory, in one table. Whatever decides
// whether an entry is a command's own consults it: merge, for what a directory holding an
// unfinished merge may hold and for the leftovers it removes; run and slurm, for their
// leftovers and for what a shard may hold; growth, for the files it outdates; the analyses
// and verify, for the files an analysis writes.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "lab/core/directory.hpp"
#include "lab/core/store/index.hpp"

namespace sga::lab {

/// Name of the certificate of `verify` in a results directory.
inline constexpr const char* VERIFY_FILE = "verify.json";

/// What an entry of a results directory is for.
enum class FileRole {
  Results,      ///< the runs: the manifest, their rows and final rows
  Working,      ///< a writer's own while it works: its lock, unpacked rows, parts
  Study,        ///< a Slurm study's scripts and shards
  Certificate,  ///< what verify found
  Analysis,     ///< the tables, scripts and pictures of the analyses, each with its FILE.note
};

/// One entry of a results directory and the command that writes it.
struct CommandFile {
  std::string_view name;        ///< the name; of an analysis file its stem ("summary")
  std::string_view extensions;  ///< of an analysis file: each with its dot, space-separated
  std::string_view command;     ///< which command writes it
  FileRole role;
  /// Its temporaries, of a command killed on the way, are removed by the next writer.
  bool leftovers = false;
};

inline constexpr CommandFile COMMAND_FILES[] = {
    {MANIFEST_FILE, "", "run, merge", FileRole::Results, true},
    {RUNS_FILE, "", "run, merge", FileRole::Results, true},
    {"runs.csv.gz", "", "run --compress, merge", FileRole::Results, true},
    {FINAL_FILE, "", "run, merge", FileRole::Results, true},
    {LOCK_FILE, "", "every command that writes", FileRole::Working},
    {UNPACKED_FILE, "", "run, merge of compressed rows", FileRole::Working, true},
    {PARTS_DIRECTORY, "", "run", FileRole::Working},
    {SLURM_DIRECTORY, "", "slurm", FileRole::Study},
    {SHARDS_DIRECTORY, "", "slurm", FileRole::Study},
    {VERIFY_FILE, "", "verify", FileRole::Certificate, true},
    {"summary", ".csv", "summary", FileRole::Analysis},
    {"rank", ".csv", "rank", FileRole::Analysis},
    {"compare", ".csv", "compare", FileRole::Analysis},
    {"effects", ".csv", "effects", FileRole::Analysis},
    {"effects", ".svg .png .pdf", "plot", FileRole::Analysis},
    {"targets", ".csv", "anytime", FileRole::Analysis},
    {"budgets", ".csv", "anytime", FileRole::Analysis},
    {"ecdf", ".csv", "anytime", FileRole::Analysis},
    {"plots", ".gp", "plot", FileRole::Analysis},
    {"convergence", ".svg .png .pdf", "plot", FileRole::Analysis},
    {"final-regret", ".svg .png .pdf", "plot", FileRole::Analysis},
    {"hits-ecdf", ".svg .png .pdf", "plot", FileRole::Analysis},
    {"anytime", ".svg .png .pdf", "plot", FileRole::Analysis},
    {"fixed-budget", ".svg .png .pdf", "plot", FileRole::Analysis},
    {"sweep", ".svg .png .pdf", "plot", FileRole::Analysis},
    {"heatmap", ".svg .png .pdf", "plot", FileRole::Analysis},
    {"critical-difference", ".svg .png .pdf", "plot", FileRole::Analysis},
    {"report", ".html", "report", FileRole::Analysis},
};

/// The row of COMMAND_FILES of the entry `name` (an analysis file also as STEM-SELECTION.EXT);
/// nullptr for a name no command writes.
const CommandFile* commandFile(std::string_view name);

/// Whether `name` is an entry of one of `roles`.
bool hasRole(std::string_view name, std::initializer_list<FileRole> roles);

/// The names whose temporaries a command holding the exclusive lock removes (removeLeftovers).
std::vector<std::string> leftoverBases();

}  // namespace sga::lab
