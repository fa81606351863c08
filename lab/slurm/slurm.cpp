/*
 * Writes the two bash scripts that spread a study over a Slurm job array and merge its shards, and
 * works out from Slurm's environment variables which shard an array task is. Both script writers
 * first run checkSlurmStudy, because #SBATCH lines take no quoting and the values must be harmless
 * as they stand; what goes into command lines is quoted for the shell instead. The scripts fit
 * together through the directory layout: task K writes into the shard directory K, and the merge
 * reads 1 to N. The number of shards must therefore be the same in both.
 */
#include "lab/slurm/slurm.hpp"

#include <charconv>
#include <cstdlib>
#include <stdexcept>

namespace sga::lab {

namespace fs = std::filesystem;

namespace {

/// A non-negative integer of an array variable; throws when it is set but not one.
std::optional<long long> arrayNumber(const EnvironmentLookup& environment, const char* name) {
  const std::optional<std::string> text = environment(name);
  if (!text) {
    return std::nullopt;
  }
  long long value = 0;
  // The whole text must be used up: "12a" stops at the a, and an empty text or a number too large
  // sets the error. "-3" does parse, so the sign needs its own test.
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error != std::errc() || end != text->data() + text->size() || value < 0) {
    throw std::invalid_argument(std::string(name) + " is \"" + *text +
                                "\", not a task number of a Slurm array");
  }
  return value;
}

/// True when `text` is not empty and holds only letters, digits and `alsoAllowed`.
bool plainDirective(std::string_view text, std::string_view alsoAllowed) {
  // The ranges are spelled out because std::isalnum depends on the locale and is undefined for
  // negative char values.
  for (const char c : text) {
    const bool alphanumeric =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alphanumeric && alsoAllowed.find(c) == std::string_view::npos) {
      return false;
    }
  }
  return !text.empty();
}

/// The #SBATCH lines both scripts share.
std::string commonDirectives(const SlurmStudy& study) {
  // An empty field writes no line, which leaves the choice to Slurm's defaults. The values go in
  // unquoted, so checkSlurmStudy must have passed them.
  std::string lines;
  if (!study.partition.empty()) {
    lines += "#SBATCH --partition=" + study.partition + "\n";
  }
  if (!study.time.empty()) {
    lines += "#SBATCH --time=" + study.time + "\n";
  }
  if (!study.account.empty()) {
    lines += "#SBATCH --account=" + study.account + "\n";
  }
  if (!study.mem.empty()) {
    lines += "#SBATCH --mem=" + study.mem + "\n";
  }
  return lines;
}

/// What each job does before its command: the modules it loads and the file it sources.
std::string setupLines(const SlurmStudy& study) {
  // The modules are loaded in the order given and before the setup file, which can thus use what
  // they provide. The file is sourced, not run, so the variables it exports reach the command.
  std::string lines;
  for (const std::string& module : study.modules) {
    lines += "module load '" + module + "'\n";
  }
  if (!study.setup.empty()) {
    lines += ". " + shellQuoted(study.setup.string()) + "\n";
  }
  return lines;
}

// `name` may hold Slurm's % patterns, which Slurm itself fills in. Slurm does not create the
// directory of a log, so it has to exist before the job starts.
std::string logPath(const SlurmStudy& study, const char* name) {
  return (study.directory / SLURM_DIRECTORY / LOGS_DIRECTORY / name).string();
}

}  // namespace

// A variable set to nothing gives an empty string, not nullopt. The value is copied at once, as
// getenv's memory may change with the environment.
std::optional<std::string> environmentVariable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

// Maps the task id to a shard counted from 1. Array 1-8 with task 3 gives shard 3 of 8; array 0-7
// with task 0 gives shard 1 of 8. Arrays whose ids do not run without gaps from 0 or 1 are
// refused, since their size says nothing about the number of shards.
Shard slurmArrayShard(const EnvironmentLookup& environment) {
  const std::optional<long long> id = arrayNumber(environment, "SLURM_ARRAY_TASK_ID");
  if (!id) {
    throw std::invalid_argument(
        "slurm needs a task of a Slurm job array, and SLURM_ARRAY_TASK_ID is not set; give the "
        "shard as K/N");
  }
  const std::optional<long long> min = arrayNumber(environment, "SLURM_ARRAY_TASK_MIN");
  const std::optional<long long> max = arrayNumber(environment, "SLURM_ARRAY_TASK_MAX");
  const std::optional<long long> count = arrayNumber(environment, "SLURM_ARRAY_TASK_COUNT");
  const long long first = min.value_or(1);
  // Resubmitting tasks 5-8 of a larger array would otherwise turn task 5 into shard 1 of 4.
  if (first > 1) {
    throw std::invalid_argument("the array's task ids start at " + std::to_string(first) +
                                ", so its size is not the shard count; give the shard as " +
                                "K/N (K = SLURM_ARRAY_TASK_ID)");
  }
  if (!max && !count) {
    throw std::invalid_argument(
        "neither SLURM_ARRAY_TASK_MAX nor SLURM_ARRAY_TASK_COUNT is set; give the shard as K/N");
  }
  const long long size = max ? *max - first + 1 : *count;
  // Finds gaps: for the list 1,3 the ids span 3 but the count is 2. The task cannot tell how many
  // shards were meant, so it throws.
  if (count && *count != size) {
    throw std::invalid_argument("the array's task ids are not " + std::to_string(first) + ".." +
                                std::to_string(first + size - 1) + " (it has " +
                                std::to_string(*count) + " tasks); give the shard as K/N");
  }
  const long long index = *id - first + 1;
  // The upper limit on the size keeps both casts to int below in range, as the index cannot exceed
  // the size.
  if (size > 1'000'000'000 || index < 1 || index > size) {
    throw std::invalid_argument("SLURM_ARRAY_TASK_ID " + std::to_string(*id) +
                                " is outside the array's task ids");
  }
  return Shard{static_cast<int>(index), static_cast<int>(size)};
}

// An empty text is not plain, so it becomes '' and remains an argument of its own.
std::string shellQuoted(std::string_view text) {
  // Words of these characters alone mean themselves to the shell.
  if (plainDirective(text, "/._+,@%:-")) {
    return std::string(text);
  }
  std::string quoted = "'";
  for (const char c : text) {
    // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
    // and a new one opened: it's becomes 'it'\''s'.
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// Throws at the first field that could break a script. Empty optional fields pass, as they write
// no line, but the directory must not be empty.
void checkSlurmStudy(const SlurmStudy& study) {
  if (study.command != "run" && study.command != "tune") {
    throw std::invalid_argument("a Slurm array runs sga-lab run or tune, not \"" + study.command +
                                "\"");
  }
  // Slurm splits #SBATCH lines at blanks, reads quotes itself and expands % in file names.
  if (!plainDirective(study.directory.string(), "/._+,=@-")) {
    throw std::invalid_argument(
        "--out: \"" + study.directory.string() +
        "\" goes into #SBATCH lines, which take no quoting; use a directory whose path holds "
        "only letters, digits and / . _ + , = @ -");
  }
  if (!study.partition.empty() && !plainDirective(study.partition, "._,-")) {
    throw std::invalid_argument("--partition: \"" + study.partition +
                                "\" is not a list of partition names (letters, digits, . _ -)");
  }
  if (!study.time.empty() && !plainDirective(study.time, ":-")) {
    throw std::invalid_argument("--time: \"" + study.time +
                                "\" is not a Slurm time such as 90, 1:30:00 or 2-12");
  }
  if (!study.account.empty() && !plainDirective(study.account, "._-")) {
    throw std::invalid_argument("--account: \"" + study.account +
                                "\" is not an account name (letters, digits, . _ -)");
  }
  // Position of the first character that is no digit. 4000 has none and passes; 4G has it at 1,
  // the last place, and passes; G fails at 0, and 4GB fails because more follows the unit.
  const std::size_t digits = study.mem.find_first_not_of("0123456789");
  if (!study.mem.empty() &&
      (digits == 0 || (digits != std::string::npos &&
                       (digits + 1 != study.mem.size() ||
                        std::string_view("KMGT").find(study.mem[digits]) == std::string::npos)))) {
    throw std::invalid_argument("--mem: \"" + study.mem +
                                "\" is not a size in megabytes or with K, M, G or T (4G, 4000M)");
  }
  // setupLines puts the names between single quotes without escaping, so a quote in a name must be
  // refused here.
  for (const std::string& module : study.modules) {
    if (!plainDirective(module, "/._+-")) {
      throw std::invalid_argument("--module: \"" + module +
                                  "\" is not a module name (letters, digits, / . _ + -)");
    }
  }
  if (study.setup.string().find('\n') != std::string::npos) {
    throw std::invalid_argument("--setup: a file name with a line feed");
  }
}

// Expects lines such as "MaxArraySize = 1001", which gives 1001. Nothing is returned when the
// name, the equals sign or a number on the same line is missing, or when the number overflows.
std::optional<long long> maxArraySize(std::string_view config) {
  const std::size_t at = config.find("MaxArraySize");
  if (at == std::string_view::npos) {
    return std::nullopt;
  }
  const std::size_t equals = config.find('=', at);
  const std::size_t start = config.find_first_of("0123456789", equals);
  const std::size_t line = config.find('\n', at);
  // On a last line without a line feed `line` is npos, the largest value, so the comparison still
  // holds.
  if (equals == std::string_view::npos || start == std::string_view::npos || start > line) {
    return std::nullopt;
  }
  long long value = 0;
  const auto [end, error] =
      std::from_chars(config.data() + start, config.data() + config.size(), value);
  if (error != std::errc()) {
    return std::nullopt;
  }
  return value;
}

std::string arrayScript(const SlurmStudy& study) {
  checkSlurmStudy(study);
  const std::string shards = std::to_string(study.shards);
  const std::string cpus = std::to_string(study.cpusPerTask);
  std::string script = "#!/bin/bash\n";
  script += "# Written by sga-lab slurm. Array task K runs shard K of " + shards;
  script += " into shards/K with --resume:\n";
  script += "# resubmit unfinished tasks with sbatch --array=LIST and they go on where they ";
  script += "stopped.\n";
  script += "#SBATCH --job-name=sga-lab\n";
  // Ids from 1 make the task id the shard number itself. With 8 shards and a throttle of 2 the
  // line reads --array=1-8%2, at most two tasks at a time.
  script += "#SBATCH --array=1-" + shards;
  if (study.throttle > 0) {
    script += '%';
    script += std::to_string(study.throttle);
  }
  script += "\n#SBATCH --cpus-per-task=" + cpus + "\n";
  script += commonDirectives(study);
  script += "#SBATCH --output=" + logPath(study, "array-%A_%a.out") + "\n";
  // Has to follow the directives, because sbatch stops reading them at the first command. A failed
  // module or setup then ends the job before the program starts.
  script += "set -eu\n";
  script += setupLines(study);
  // exec replaces the shell, so Slurm's signals and the exit status belong to the program
  // directly.
  script += "exec " + shellQuoted(study.program.string()) + " " + study.command + " --out ";
  script += shellQuoted((study.directory / SHARDS_DIRECTORY).string() + "/");
  // The variable stands in double quotes, outside shellQuoted, whose single quotes would stop its
  // expansion; the shell joins the adjoining pieces into one path.
  script += "\"$SLURM_ARRAY_TASK_ID\" --shard \"$SLURM_ARRAY_TASK_ID\"/" + shards;
  script += " --jobs \"${SLURM_CPUS_PER_TASK:-" + cpus + "}\" --resume";
  for (const std::string& argument : study.runArguments) {
    script += ' ';
    script += shellQuoted(argument);
  }
  return script + "\n";
}

std::string mergeScript(const SlurmStudy& study) {
  checkSlurmStudy(study);
  const std::string shards = std::to_string(study.shards);
  std::string script = "#!/bin/bash\n";
  script += "# Written by sga-lab slurm. Merges shards/1.." + shards;
  script += " into the study's directory;\n# once merged, a second merge changes nothing.\n";
  script += "#SBATCH --job-name=sga-lab-merge\n";
  script += "#SBATCH --cpus-per-task=1\n";
  script += commonDirectives(study);
  script += "#SBATCH --output=" + logPath(study, "merge-%j.out") + "\n";
  script += "set -eu\n";
  script += setupLines(study);
  script += "directory=" + shellQuoted(study.directory.string()) + "\n";
  script += "exec " + shellQuoted(study.program.string()) + " merge --out \"$directory\" ";
  // The braces stay outside the quotes so that bash expands them: with 3 shards the program gets
  // three paths, ending in 1, 2 and 3. A plain POSIX shell would not do this, hence the bash line
  // at the top.
  script += "\"$directory\"/" + std::string(SHARDS_DIRECTORY) + "/{1.." + shards + "}\n";
  return script;
}

}  // namespace sga::lab
