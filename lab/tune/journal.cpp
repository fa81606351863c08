/*
 * Turns finished runs into checksummed text lines and such text back into runs. journalLine() and
 * parseLine() mirror each other: the checksum covers the body without the comma that follows it,
 * and is compared before any field is read. readJournal() goes line by line and stops at the first
 * failure, which counts as a torn end or as damage depending on whether more text follows.
 */
#include "lab/tune/journal.hpp"

#include <charconv>

#include "lab/core/atomic_file.hpp"
#include "lab/core/error.hpp"

namespace sga::lab::tune {

namespace {

std::string bodyOf(const JournalEntry& entry, CostKind cost) {
  std::string line = std::to_string(entry.id);
  for (const std::int32_t value : entry.values) {
    line += ',' + std::to_string(value);
  }
  line += ',' + std::to_string(entry.seed) + ',' + formatCost(cost, entry.cost);
  return line;
}

// Takes the number before the first comma off the front of `text`. It must fill its field, so
// "12x" and an empty field are refused. The cost ends the body with no comma after it, so it
// cannot be read here and goes to parseCostText().
template <class T>
bool readField(std::string_view& text, T& value) {
  const std::size_t comma = text.find(',');
  const std::string_view field = text.substr(0, comma);
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (field.empty() || error != std::errc() || end != field.data() + field.size() ||
      comma == std::string_view::npos) {
    return false;
  }
  text.remove_prefix(comma + 1);
  return true;
}

// On failure `entry` may be partly filled, so the caller must discard it.
bool parseLine(std::string_view line, CostKind cost, JournalEntry& entry) {
  const std::size_t lastComma = line.rfind(',');
  if (lastComma == std::string_view::npos) {
    return false;
  }
  std::uint32_t crc = 0;
  if (!parseCrc(line.substr(lastComma + 1), crc)) {
    return false;
  }
  const std::string_view body = line.substr(0, lastComma);
  Checksum checksum;
  checksum.add(body);
  if (checksum.crc != crc) {
    return false;
  }
  std::string_view rest = body;
  if (!readField(rest, entry.id)) {
    return false;
  }
  for (std::int32_t& value : entry.values) {
    if (!readField(rest, value)) {
      return false;
    }
  }
  if (!readField(rest, entry.seed)) {
    return false;
  }
  const std::optional<std::int64_t> value = parseCostText(cost, rest);
  if (!value) {
    return false;
  }
  entry.cost = *value;
  return true;
}

}  // namespace

std::string journalLine(const JournalEntry& entry, CostKind cost) {
  const std::string body = bodyOf(entry, cost);
  Checksum checksum;
  checksum.add(body);
  return body + ',' + crcText(checksum.crc) + '\n';
}

JournalContents readJournal(std::string_view text, CostKind cost) {
  JournalContents contents;
  if (text.substr(0, JOURNAL_HEADER.size()) != JOURNAL_HEADER) {
    // A cut header such as "id,Pop" is torn with soundBytes 0; empty text gives the same but is
    // not torn.
    if (JOURNAL_HEADER.substr(0, text.size()) == text) {
      contents.torn = !text.empty();
      return contents;  // cut short within its header
    }
    throw LabError(EXIT_FAILED, "journal.csv is damaged: its first line is not the header");
  }
  std::size_t position = JOURNAL_HEADER.size();
  contents.soundBytes = position;
  std::size_t lineNumber = 1;
  while (position < text.size()) {
    ++lineNumber;
    const std::size_t end = text.find('\n', position);
    // Only the final line can be torn by an interrupted write. A bad line with text after its line
    // feed was once complete, so it is reported as damage.
    const bool last = end == std::string_view::npos || end + 1 == text.size();
    JournalEntry entry;
    const bool whole = end != std::string_view::npos &&
                       parseLine(text.substr(position, end - position), cost, entry);
    if (!whole) {
      if (last) {
        contents.torn = true;
        return contents;
      }
      throw LabError(EXIT_FAILED, "journal.csv is damaged at line " + std::to_string(lineNumber) +
                                      ": it fails its checksum or is not a run");
    }
    contents.entries.push_back(entry);
    position = end + 1;
    contents.soundBytes = position;
  }
  return contents;
}

}  // namespace sga::lab::tune
