#pragma once

// journal.csv: one line per finished run, in the order the tuner asked for them, each with
// its cost and a checksum of the line, so that a resumed tuning finds every run it did and a
// line edited by hand or torn by a kill is recognised.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lab/tune/space.hpp"
#include "lab/tune/target.hpp"

namespace sga::lab::tune {

/// First line of journal.csv, with its line feed.
inline constexpr std::string_view JOURNAL_HEADER =
    "id,PopSize,Crossover,Pcross,Pmut,Tournament,Seed,cost,crc\n";

/// One finished run.
struct JournalEntry {
  int id = 0;
  Values values{};
  std::int32_t seed = 0;
  std::int64_t cost = 0;

  bool operator==(const JournalEntry&) const = default;
};

/// The entry's line, ending with the CRC-32 of what precedes it and a line feed.
std::string journalLine(const JournalEntry& entry, CostKind cost);

/// A journal's runs and how much of it is sound.
struct JournalContents {
  std::vector<JournalEntry> entries;
  std::uint64_t soundBytes = 0;  ///< the header and the whole, checked lines
  bool torn = false;             ///< the last line was cut short or fails its checksum
};

/// Reads a journal's text. A last line without its line feed, or whose checksum fails, is
/// torn (left out); any other line that fails, or a wrong header, throws LabError (status 1)
/// naming its line number.
JournalContents readJournal(std::string_view text, CostKind cost);

}  // namespace sga::lab::tune
