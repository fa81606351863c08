// The report's reading of a tuning's tables: any CSV text read back, shown as a table and put
// into sentences by every kind of conclusion, as the page does with a tuning directory's files.
// A table lacking columns or rows gives fewer or emptier sentences, never a fault; a parsed
// table written back as CSV and parsed again gives the same records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_files.hpp"
#include "lab/analysis/tables/table.hpp"
#include "lab/report/conclusions.hpp"
#include "lab/report/html.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sga::lab::report;
  CsvTable table{"t.csv", std::string(sga::fuzz::asText(data, size)), {}};
  table.rows = parseCsv(table.text);
  std::string again;
  for (const std::vector<std::string>& record : table.rows) {
    for (std::size_t k = 0; k < record.size(); ++k) {
      again += (k == 0 ? "" : ",") + sga::lab::analysis::csvField(record[k]);
    }
    again += '\n';
  }
  if (parseCsv(again) != table.rows) {
    std::abort();
  }
  csvTableHtml(table, "t");
  if (table.rows.empty()) {
    return 0;
  }
  for (const auto& sentences :
       {comparisonConclusions(table, 0.05), rankConclusions(table, {"Pmut"}, 0.05),
        effectsConclusions(table, 0.05), heldOutConclusions(table, 0.05),
        ablationConclusions(table, 0.05), repetitionConclusions(table, 0.05),
        testSummaryConclusions(table)}) {
    for (const Conclusion& sentence : sentences) {
      conclusionHtml(sentence);
    }
  }
  return 0;
}
