#pragma once

#include <CLI/CLI.hpp>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lab/analysis/read/experiment.hpp"
#include "lab/analysis/read/selection.hpp"
#include "lab/analysis/stats/anytime_measures.hpp"
#include "lab/analysis/study/summary.hpp"
#include "lab/analysis/tables/table_format.hpp"
#include "lab/analysis/tables/text_table.hpp"

namespace sga::lab {

/// How the target is chosen, as given on the command line.
struct TargetOptions {
  std::string target;
  std::string tolerance;
};

/// A number from the command line in any decimal notation ("1e-6", "0.5"), read exactly from
/// its text and rounded at the tenth decimal half away from zero.
std::optional<analysis::Decimal> parseNumber(const std::string& text);

/// Accepts what parseNumber reads.
extern const CLI::Validator NUMBER;
/// Accepts what parseNumber reads when it is at least 0, and any larger number too (read as
/// parseDecimalNotationBounded reads it).
extern const CLI::Validator NON_NEGATIVE_NUMBER;

/// The most evaluations a run counts: Evals up to 2^31 - 1, and with --count all a PopSize up
/// to 2^31 - 1 more.
inline constexpr std::int64_t MAX_BUDGET = 2 * std::int64_t{2'147'483'647};

/// The numbers of the comma-separated list `text` given to `option` (parseNumber's), refused
/// with CLI::ValidationError as run's lists are: empty, with an empty item, or a value twice.
std::vector<analysis::Decimal> numberList(const std::string& option, const std::string& text);
/// The whole numbers from 1 to MAX_BUDGET of the list `text`, refused as numberList refuses.
std::vector<std::int64_t> budgetList(const std::string& option, const std::string& text);

/// Adds the required DIR argument, an existing directory.
void addDirectory(CLI::App& command, std::filesystem::path& dir);

/// The runs an analysis of DIR reads (with `progress`, each run's improvements too): the
/// results in DIR once every run is finished; otherwise the finished runs of DIR, or of the
/// shard directories in DIR or DIR/shards of a study that is not merged yet.
analysis::Experiment readResults(const std::filesystem::path& dir, analysis::Decimal optimum,
                                 bool progress);

/// Adds --out DIR2: the directory an analysis writes its files to instead of DIR.
void addOutOption(CLI::App& command, std::filesystem::path& out);

/// Where an analysis of DIR writes its files: DIR2 of --out (made when missing), else DIR.
/// When DIR cannot be written (read-only, a colleague's) and no DIR2 is given, they go to a
/// scratch directory of the command's own, removed with this object, so that the tables are
/// still printed; finish() then ends the command with status 1 and one line saying so.
class AnalysisOutput {
 public:
  AnalysisOutput(const std::filesystem::path& dir, const std::filesystem::path& out);
  ~AnalysisOutput();
  AnalysisOutput(const AnalysisOutput&) = delete;
  AnalysisOutput& operator=(const AnalysisOutput&) = delete;

  /// The directory to write to.
  const std::filesystem::path& directory() const { return directory_; }
  /// False when the files written go with the scratch directory.
  bool kept() const { return scratch_.empty(); }
  /// "written: FILE ..." and a line feed for files that stay; nothing otherwise.
  std::string writtenLine(const std::vector<std::filesystem::path>& files) const;
  /// Throws LabError (EXIT_FAILED) unless kept(): DIR cannot be written, --out DIR2 helps.
  void finish() const;

 private:
  std::filesystem::path dir_;
  std::filesystem::path directory_;
  std::filesystem::path scratch_;
  int error_ = 0;
};

/// Adds --target and --tolerance, which exclude each other.
void addTargetOptions(CLI::App& command, TargetOptions& options);

/// Adds --wide: printed text tables with every column and one line per row, notes unwrapped.
void addWideOption(CLI::App& command, bool& wide);

/// --configs and --where as given.
struct SelectionOptions {
  std::vector<std::string> configs;
  std::vector<std::string> where;
};

/// Adds --configs and --where, which every analysis takes.
void addSelectionOptions(CLI::App& command, SelectionOptions& options);
/// The selection the options give; throws LabError (EXIT_INVALID) for a faulty one.
analysis::Selection chooseSelection(const SelectionOptions& options);

/// Adds --budget B (0: none), the fixed budget summary, compare and rank can take.
void addBudgetOption(CLI::App& command, std::int64_t& budget);
/// `experiment` at `budget` evaluations counted as `count`; itself when `budget` is 0.
analysis::Experiment atBudget(analysis::Experiment experiment, std::int64_t budget,
                              analysis::EvaluationCount count);

/// --auc-range and --targets as given.
struct AucOptions {
  std::string range;
  std::vector<std::string> targets;
};

/// Adds --auc-range A:B and, with `targets`, --targets (anytime has its own, which serve both).
void addAucOptions(CLI::App& command, AucOptions& options, bool targets);
/// The AUC definition the options give.
analysis::AucDefinition aucDefinition(const AucOptions& options);

/// Adds --quiet: the table alone, without notes and the files written.
void addQuietOption(CLI::App& command, bool& quiet);

/// Prints an analysis as --format and --quiet ask. Text: the notes fitted to `layout`, the
/// table and `files` (AnalysisOutput::writtenLine, "written: FILES" or nothing). CSV: standard
/// output holds the table alone (`csv`, the file's own text when there is one), the notes and
/// `files` go to standard error. Markdown and LaTeX: the notes and `files` as comments of the
/// format, then the table. `quiet` leaves out everything but the table.
void printAnalysis(const std::string& notes, const std::string& table, const std::string& csv,
                   const std::string& files, analysis::TableFormat format,
                   const analysis::TextTableLayout& layout, bool quiet);
/// The text of a file just written, for printAnalysis's `csv`.
std::string writtenText(const std::filesystem::path& path);

/// Options every study command (compare, rank, anytime) shares.
struct CommonOptions {
  std::filesystem::path dir;
  std::filesystem::path out;  ///< --out DIR2, empty for DIR
  SelectionOptions select;
  std::string format = "text";
  bool wide = false;
  bool quiet = false;
  std::string count = "all";
  double alpha = 0.05;
  unsigned jobs = 1;
};

/// Adds DIR, --out, --format, --wide, --quiet, --jobs, --configs, --where and with `counts`
/// --count.
void addCommonOptions(CLI::App& command, CommonOptions& options, bool counts);
/// Adds --alpha, the significance level.
void addAlpha(CLI::App& command, double& alpha);
/// The table format, the layout of text tables and the evaluation count the options choose.
analysis::TableFormat tableFormat(const CommonOptions& options);
analysis::TextTableLayout textLayout(const CommonOptions& options);
analysis::EvaluationCount evaluationCount(const CommonOptions& options);

/// The configurations `selection` chooses in `dir`, checked against `optimum`: of final.csv
/// alone unless `progress` (each run's improvements from runs.csv too); throws LabError
/// (EXIT_INVALID) when they are fewer than `least`, naming `what` needs them.
analysis::Experiment readFor(const std::filesystem::path& dir, analysis::Decimal optimum,
                             bool progress, std::size_t least, const std::string& what,
                             const analysis::Selection& selection = {});

/// The target the options choose, the optimum as printed by default.
analysis::Target chooseTarget(const TargetOptions& options, analysis::Decimal optimum);

}  // namespace sga::lab
