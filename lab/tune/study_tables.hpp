#pragma once

// The tables of a tuning study: one row per repetition, taken from the files its tuning wrote,
// and summaries of the repetitions' final elites, of their held-out costs and of their
// ablation paths. They are
// functions of those files alone, so that one process's study and the merge of its shards
// write the same bytes.

#include <string>
#include <vector>

namespace sga::lab::tune {

inline constexpr const char* REPETITIONS_TABLE = "repetitions.csv";
inline constexpr const char* ELITES_SUMMARY = "elites-summary.csv";
inline constexpr const char* TEST_SUMMARY = "test-summary.csv";
inline constexpr const char* ABLATION_SUMMARY = "ablation-summary.csv";

/// What the tables read of one repetition: the texts of its tuning's files.
struct RepetitionFiles {
  int repetition = 0;
  std::string scenario;  ///< scenario.json
  std::string elites;    ///< elites.csv
  std::string race;      ///< race.csv
  std::string test;      ///< test.csv
  std::string ablation;  ///< ablation.csv; empty when the tuning has no ablation path
};

struct StudyTables {
  std::string repetitions;  ///< repetitions.csv
  std::string elites;       ///< elites-summary.csv
  std::string test;         ///< test-summary.csv
  std::string ablation;     ///< ablation-summary.csv
  std::string report;       ///< the four as printed
};

/// The tuning runs the races of race.csv's text `race` used (held-out runs not counted).
/// Throws std::invalid_argument when a line is not as tune writes it.
long long raceRuns(const std::string& race);

/// The tables of `repetitions`, in the order given. Throws LabError (EXIT_FAILED) naming the
/// repetition and its file when one is not as tune writes it.
StudyTables studyTables(const std::vector<RepetitionFiles>& repetitions);

}  // namespace sga::lab::tune
