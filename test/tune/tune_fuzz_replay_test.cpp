// The fuzzing harness of the tuning's readers on many deterministic mutations of a real
// journal and scenario and of a study repetition's files: flipped, dropped and inserted bytes and
// cuts. Under the sanitizers a crash or undefined behaviour fails here.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>

#include "lab/tune/journal.hpp"
#include "support/process.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void mutateAndRead(const std::string& seed, int rounds, std::uint32_t key) {
  std::mt19937 random(key);
  for (int round = 0; round < rounds; ++round) {
    std::string text = seed;
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const std::size_t at = random() % text.size();
      switch (random() % 4) {
        case 0:
          text[at] = static_cast<char>(random() % 256);
          break;
        case 1:
          text.erase(at, 1 + random() % 8);
          break;
        case 2:
          text.insert(at, 1, "0123456789,.\n\"{}[]-e"[random() % 21]);
          break;
        default:
          text.resize(at);
      }
    }
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  }
}

TEST(TuneReadersFuzz, MutatedJournalsAndScenariosAreReadOrRefused) {
  using namespace sga::lab::tune;
  std::string journal(JOURNAL_HEADER);
  for (int k = 1; k <= 20; ++k) {
    journal += journalLine({k, {10 * k, k % 2, k, 100 - k, 1 + k % 5}, 1000 + k, 12345 * k},
                           CostKind::Regret);
  }
  mutateAndRead(journal, 20000, 1);
  const std::string scenario = readFile(std::filesystem::path(SGA_FIXTURES) / "tune/scenario.json");
  ASSERT_FALSE(scenario.empty());
  mutateAndRead(scenario, 20000, 2);
  // A repetition of a study: its four files between record separators.
  std::string repetition;
  for (const char* name : {"scenario.json", "elites.csv", "race.csv", "test.csv"}) {
    const std::string text = readFile(std::filesystem::path(SGA_FIXTURES) / "tune/study/2" / name);
    ASSERT_FALSE(text.empty()) << name;
    repetition += (repetition.empty() ? "" : "\x1e") + text;
  }
  mutateAndRead(repetition, 20000, 3);
  // With its ablation path, as ablation.csv holds it.
  mutateAndRead(repetition + "\x1e" +
                    "step,parameter,PopSize,Crossover,Pcross,Pmut,Tournament,Evals,runs,"
                    "candidates,mean_regret,median_regret,successes,success_rate,wilcoxon_V,"
                    "p_vs_previous\n0,,100,0,75,5,3,1000,30,1,0.02,0,9,0.3,,\n"
                    "1,Pmut,100,0,75,9,3,1000,30,5,0.01,0,12,0.4,100,0.01\n",
                20000, 4);
}

}  // namespace
