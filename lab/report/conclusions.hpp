#pragma once

// The conclusions of a study in words, each sentence made from one row of one CSV file of the
// analyses and saying the test and the family of its adjustment it rests on; a sentence never
// says more than its test: a difference is stated only where the file's verdict or p-value at
// the level of the tests shows it, and a test that shows none is said to tell nothing apart.

#include <cstddef>
#include <string>
#include <vector>

#include "lab/report/html.hpp"

namespace sga::lab::report {

/// A piece of a sentence: words, or a cell of the row (its text shortened for reading).
struct Phrase {
  std::string text;    ///< as shown
  std::string column;  ///< the CSV column shown; empty for words
  std::string cell;    ///< that column's cell, as the file has it
};

/// One sentence and the row it comes from.
struct Conclusion {
  std::string file;     ///< the CSV file's name
  std::size_t row = 0;  ///< its data row, from 1 (the header is row 0)
  std::string test;     ///< the test the sentence rests on
  std::string family;   ///< the family of its adjustment
  std::vector<Phrase> phrases;
  /// Whether it states a difference (or a count of them); otherwise it says that its test
  /// told nothing apart, or that no test was made.
  bool difference = false;

  /// The sentence as plain text.
  std::string text() const;
};

/// A sentence per row of a compare --factor file: which level beats which, or that the test
/// does not tell them apart, with the test, the Holm family, p and A12.
std::vector<Conclusion> comparisonConclusions(const CsvTable& table, double alpha);

/// A sentence per row of rank.csv: the best with the omnibus test, every other configuration
/// against the best by its Holm-adjusted post-hoc test. `differing` names the parameters that
/// tell the configurations apart.
std::vector<Conclusion> rankConclusions(const CsvTable& table,
                                        const std::vector<std::string>& differing, double alpha);

/// A sentence per term of effects.csv: whether its F test shows an effect, its eta squared,
/// and Friedman's test where the residuals were far from normal.
std::vector<Conclusion> effectsConclusions(const CsvTable& table, double alpha);

/// A sentence per elite of a tuning's test.csv: whether its held-out cost is lower or higher
/// than the default's by its Wilcoxon test at `alpha` (1 - the tuning's confidence), or not
/// told apart, with p and A12.
std::vector<Conclusion> heldOutConclusions(const CsvTable& table, double alpha);

/// A sentence per step after the start of ablation.csv: the parameter changed, the mean regret
/// then, and whether its Wilcoxon test against the step before shows a difference.
std::vector<Conclusion> ablationConclusions(const CsvTable& table, double alpha);

/// A sentence per repetition of a tuning study's repetitions.csv: its elite against the
/// default on the held-out seeds.
std::vector<Conclusion> repetitionConclusions(const CsvTable& table, double alpha);

/// The sentence of test-summary.csv's "elite - default" row: in how many repetitions the elite
/// beat the default and lost to it, each by its own test.
std::vector<Conclusion> testSummaryConclusions(const CsvTable& table);

/// The sentence as a list item of the page, naming its file and row.
std::string conclusionHtml(const Conclusion& conclusion);

/// The sentences of the file `file` under a heading that links its table: those that state a
/// difference listed, the others (tests that told nothing apart) folded below them.
std::string conclusionGroupHtml(const std::string& file, const std::vector<Conclusion>& sentences);

}  // namespace sga::lab::report
