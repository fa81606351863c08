// What sga-lab writes for Slurm: shards from an array's environment, words quoted for the
// shell, and batch scripts that refuse what an #SBATCH line cannot carry.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "lab/slurm/slurm.hpp"
#include "support/cases.hpp"
#include "support/process.hpp"

using namespace sga::lab;

namespace {

// Checks the Slurm support by its return values and exceptions alone. The array cases hand
// slurmArrayShard a lookup over a map, so the process's own variables are neither read nor
// changed. The quoting test sends words through a real /bin/sh, while the script tests search the
// generated text for whole lines and run none of it. study() supplies valid settings that the
// script tests then alter.
struct ArrayCase {
  const char* name;
  std::map<std::string, std::string> environment;
  // The expected index counts from one whatever the array's first id: task 0 of ids 0 to 9 is
  // shard 1 of 10.
  int index, count;  // 0, 0: refused

  friend std::ostream& operator<<(std::ostream& out, const ArrayCase& c) { return out << c.name; }
};

class ArrayShard : public testing::TestWithParam<ArrayCase> {};

TEST_P(ArrayShard, ComesFromTheTaskIdAndTheArraysIds) {
  const ArrayCase& c = GetParam();
  const EnvironmentLookup lookup = [&c](const char* name) -> std::optional<std::string> {
    const auto found = c.environment.find(name);
    return found == c.environment.end() ? std::nullopt : std::optional(found->second);
  };
  if (c.count == 0) {
    EXPECT_THROW(slurmArrayShard(lookup), std::invalid_argument);
    return;
  }
  EXPECT_EQ(slurmArrayShard(lookup), (Shard{c.index, c.count}));
}

const char* const ID = "SLURM_ARRAY_TASK_ID";
const char* const MIN = "SLURM_ARRAY_TASK_MIN";
const char* const MAX = "SLURM_ARRAY_TASK_MAX";
const char* const COUNT = "SLURM_ARRAY_TASK_COUNT";

// Accepted ids are consecutive from 0 or 1, and the index is ID - MIN + 1: task 9 of 0 to 9 is 10
// of 10, even without a count. A count without bounds takes ids as starting at one. Ids 1 to 7
// with count 4 are refused since 7 - 1 + 1 is not 4; ids 2 to 3 agree with their count but start
// at neither 0 nor 1.
INSTANTIATE_TEST_SUITE_P(
    Environments, ArrayShard,
    testing::Values(
        ArrayCase{"ids_from_one", {{ID, "3"}, {MIN, "1"}, {MAX, "4"}, {COUNT, "4"}}, 3, 4},
        ArrayCase{"ids_from_zero", {{ID, "0"}, {MIN, "0"}, {MAX, "9"}, {COUNT, "10"}}, 1, 10},
        ArrayCase{"last_of_zero_based", {{ID, "9"}, {MIN, "0"}, {MAX, "9"}}, 10, 10},
        ArrayCase{"count_alone", {{ID, "2"}, {COUNT, "5"}}, 2, 5},
        ArrayCase{"single_task", {{ID, "1"}, {MIN, "1"}, {MAX, "1"}, {COUNT, "1"}}, 1, 1},
        ArrayCase{"outside_an_array", {{MIN, "1"}, {MAX, "4"}}, 0, 0},
        ArrayCase{"resubmitted_subset", {{ID, "3"}, {MIN, "2"}, {MAX, "3"}, {COUNT, "2"}}, 0, 0},
        ArrayCase{"stepped_ids", {{ID, "3"}, {MIN, "1"}, {MAX, "7"}, {COUNT, "4"}}, 0, 0},
        ArrayCase{"no_size", {{ID, "3"}, {MIN, "1"}}, 0, 0},
        ArrayCase{"id_beyond_max", {{ID, "5"}, {MIN, "1"}, {MAX, "4"}}, 0, 0},
        ArrayCase{"not_a_number", {{ID, "3x"}, {MIN, "1"}, {MAX, "4"}}, 0, 0},
        ArrayCase{"negative", {{ID, "-1"}, {MIN, "0"}, {MAX, "4"}}, 0, 0}),
    CaseName{});

TEST(ShellQuoted, EveryWordComesBackFromTheShellAsItWas) {
  TempDir work;
  const std::vector<std::string> words = {
      "plain", "two words", "it's", "a\"b", "$HOME", "`id`", "$(id)", "a;b|c&d",   "*",  "~",
      "x\ny",  "",          "'",    "\\",   "-n",    "a=b",  "%A_%a", "/dir/1:30", "é ü"};
  for (const std::string& word : words) {
    // The word is an argument of %s and not the format, so printf leaves its % and backslashes
    // alone and adds no line feed. Unquoted, "two words" would arrive as two arguments and print
    // as "twowords".
    const ProcessResult result =
        runProcess("/bin/sh", {"-c", "printf '%s' " + shellQuoted(word)}, work.path());
    EXPECT_EQ(result.out, word) << shellQuoted(word);
  }
}

// Sets no throttle, partition or time limit, so a test sees the effect of just what it adds. The
// space in the program's path forces quoting.
SlurmStudy study() {
  SlurmStudy s;
  s.directory = "/data/study-1";
  s.shards = 12;
  s.cpusPerTask = 4;
  s.program = "/opt/sga lab/sga-lab";
  s.runArguments = {"--seeds", "1:30", "--pop", "10,20"};
  return s;
}

TEST(SlurmScripts, TheArrayRunsShardKOfNResumableAndTheMergeTakesShardsOneToN) {
  SlurmStudy s = study();
  s.throttle = 3;
  s.partition = "short";
  s.time = "1:30:00";
  const std::string array = arrayScript(s);
  // The line feeds at both ends make each match a whole line, not the start of a longer one.
  for (const char* line :
       {"\n#SBATCH --array=1-12%3\n", "\n#SBATCH --cpus-per-task=4\n",
        "\n#SBATCH --partition=short\n", "\n#SBATCH --time=1:30:00\n",
        "\n#SBATCH --output=/data/study-1/slurm/logs/array-%A_%a.out\n",
        "\nexec '/opt/sga lab/sga-lab' run --out /data/study-1/shards/\"$SLURM_ARRAY_TASK_ID\" "
        "--shard \"$SLURM_ARRAY_TASK_ID\"/12 --jobs \"${SLURM_CPUS_PER_TASK:-4}\" --resume "
        "--seeds 1:30 --pop 10,20\n"}) {
    EXPECT_NE(array.find(line), std::string::npos) << line << "\n" << array;
  }
  const std::string merge = mergeScript(s);
  // The braces stand outside the quotes so that bash expands them, in numeric order, to shards/1
  // up to shards/12.
  EXPECT_NE(merge.find("\nexec '/opt/sga lab/sga-lab' merge --out \"$directory\" "
                       "\"$directory\"/shards/{1..12}\n"),
            std::string::npos)
      << merge;
  // rfind from position 0 can match only there, so this tests a prefix. Brace expansion needs
  // bash, not a plain sh.
  EXPECT_EQ(array.rfind("#!/bin/bash\n", 0), 0u);
  EXPECT_EQ(merge.rfind("#!/bin/bash\n", 0), 0u);

  // Without a throttle, partition or time limit those lines are left out.
  const std::string plain = arrayScript(study());
  EXPECT_NE(plain.find("\n#SBATCH --array=1-12\n"), std::string::npos) << plain;
  EXPECT_EQ(plain.find("--partition"), std::string::npos);
  EXPECT_EQ(plain.find("--time"), std::string::npos);
}

TEST(SlurmScripts, RefuseValuesAnSbatchLineCannotCarry) {
  // One change to a valid study, so that change alone explains the exception, and both scripts
  // must throw.
  const auto refused = [](void (*change)(SlurmStudy&)) {
    SlurmStudy s = study();
    change(s);
    EXPECT_THROW(arrayScript(s), std::invalid_argument)
        << s.directory << " " << s.partition << " " << s.time;
    EXPECT_THROW(mergeScript(s), std::invalid_argument);
  };
  refused([](SlurmStudy& s) { s.directory = "/data/my study"; });
  // Slurm expands % sequences in the log path, as %A_%a relies on.
  refused([](SlurmStudy& s) { s.directory = "/data/100%"; });
  // A line feed would end the #SBATCH line early.
  refused([](SlurmStudy& s) { s.directory = "/data/a\nb"; });
  refused([](SlurmStudy& s) { s.directory = "/data/\"x\""; });
  // Text after the space would read as a further option.
  refused([](SlurmStudy& s) { s.partition = "short --wrap=id"; });
  refused([](SlurmStudy& s) { s.partition = "a;b"; });
  refused([](SlurmStudy& s) { s.time = "1:00 --uid=0"; });
  refused([](SlurmStudy& s) { s.time = "$(id)"; });
}

}  // namespace
