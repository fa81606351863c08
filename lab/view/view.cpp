/*
 * Reads a trace file line by line, refuses it at the first thing that does not fit, and condenses
 * it into the JSON text that the viewer page carries. The first line sets the parameters and the
 * range of generations; each later line is parsed, checked and appended in one go, so what reaches
 * the output has passed its check. A running count of individuals, entrants and cuts bounds the
 * work: it limits how long the next line may be, and ItemCounter enforces it during parsing.
 * viewerPage then joins the finished texts with the embedded style, body and script, and checks
 * nothing again.
 */
#include "lab/view/view.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string_view>

#include "engine/chromosome.hpp"
#include "lab/core/error.hpp"
#include "lab/trace/trace.hpp"
#include "lab/view/assets.hpp"
#include "report/report.hpp"

namespace sga::lab::view {

using Json = nlohmann::json;

namespace {

/// Where a check failed: file and line, for the message.
struct Place {
  std::string file;
  // Counted from 1; it stays 0 until a line has been read, which is how readTrace recognises an
  // empty file.
  std::size_t line = 0;
};

// Since it never returns, callers go on after a failed test as if the value were good, without an
// else or a return.
[[noreturn]] void refuse(const Place& place, const std::string& what) {
  throw LabError(EXIT_INVALID,
                 "\"" + place.file + "\" line " + std::to_string(place.line) + ": " + what);
}

// The result refers into `object` and is valid only as long as that lives. A value that is not an
// object has no members, so it is reported as missing the name.
const Json& member(const Place& place, const Json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end()) {
    refuse(place, std::string("\"") + name + "\" is missing");
  }
  return *found;
}

// Both bounds are inclusive. A number written with a fraction, such as 3.0, is refused even though
// its value is whole.
std::int64_t integer(const Place& place, const Json& value, const char* name, std::int64_t low,
                     std::int64_t high) {
  if (!value.is_number_integer()) {
    refuse(place, std::string("\"") + name + "\" must be a whole number");
  }
  // The parser stores large positive numbers as unsigned, and converting one above INT64_MAX
  // directly would turn it negative. Capping it keeps it large, so it fails a smaller upper bound
  // with a message that makes sense.
  const std::int64_t number = value.is_number_unsigned() && value.get<std::uint64_t>() > INT64_MAX
                                  ? INT64_MAX
                                  : value.get<std::int64_t>();
  if (number < low || number > high) {
    refuse(place, std::string("\"") + name + "\" is " + std::to_string(number) + ", outside " +
                      std::to_string(low) + " to " + std::to_string(high));
  }
  return number;
}

std::int64_t integerMember(const Place& place, const Json& object, const char* name,
                           std::int64_t low, std::int64_t high) {
  return integer(place, member(place, object, name), name, low, high);
}

// Whole numbers are accepted too and converted to double.
double number(const Place& place, const Json& value, const char* name) {
  if (!value.is_number() || !std::isfinite(value.get<double>())) {
    refuse(place, std::string("\"") + name + "\" must be a finite number");
  }
  return value.get<double>();
}

// Both limits are inclusive. Callers pass the same number twice for a fixed length and SIZE_MAX
// where the list has no upper limit of its own; the item count bounds those lists instead.
const Json& array(const Place& place, const Json& object, const char* name, std::size_t low,
                  std::size_t high) {
  const Json& value = member(place, object, name);
  if (!value.is_array() || value.size() < low || value.size() > high) {
    refuse(place, std::string("\"") + name + "\" must be a list of " + std::to_string(low) +
                      (low == high ? "" : " to " + std::to_string(high)) + " items");
  }
  return value;
}

/// A 24-character text over `digits`, gene 23 first; returns bit j set where gene j is
/// `digits[1]`.
std::uint32_t geneText(const Place& place, const Json& value, const char* name,
                       std::string_view digits) {
  if (!value.is_string() || value.get_ref<const std::string&>().size() != GENE_COUNT) {
    refuse(place, std::string("\"") + name + "\" must be a text of 24 genes");
  }
  const std::string& text = value.get_ref<const std::string&>();
  std::uint32_t bits = 0;
  // Gene 0 is the last character, so the text reads like a binary number. With digits "01", a
  // chromosome ending in 0101 and otherwise 0 gives 5. With digits "21", used for crossover masks,
  // a set bit means the gene comes from parent 1.
  for (int j = 0; j < GENE_COUNT; ++j) {
    const char gene = text[static_cast<std::size_t>(GENE_COUNT - 1 - j)];
    if (gene == digits[1]) {
      bits |= std::uint32_t{1} << j;
    } else if (gene != digits[0]) {
      refuse(place, std::string("\"") + name + "\" may hold only " + std::string(digits));
    }
  }
  return bits;
}

// Packs a list of gene numbers into one integer: genes 0 and 3 give 1 + 8 = 9, and an empty list
// gives 0. The range check also keeps the shift within the 32 bits.
std::uint32_t geneList(const Place& place, const Json& value) {
  if (!value.is_array() || value.size() > GENE_COUNT) {
    refuse(place, "\"mutated\" must hold two lists of gene numbers");
  }
  std::uint32_t bits = 0;
  for (const Json& gene : value) {
    bits |= std::uint32_t{1} << integer(place, gene, "mutated", 0, GENE_COUNT - 1);
  }
  return bits;
}

// The longest 64-bit integer takes 20 characters, so the buffer suffices. to_chars writes no
// terminating zero, so the end pointer it returns marks the text.
void appendInteger(std::string& out, std::int64_t value) {
  char text[24];
  out.append(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// Without a precision, to_chars writes the shortest text that reads back as the same double, so
// the page gets the exact value. The value must be finite, as JSON has no text for infinity.
void appendDouble(std::string& out, double value) {
  char text[32];
  out.append(text, std::to_chars(text, text + sizeof text, value).ptr);
}

/// fbest and favg as sga prints them, as a JSON text.
void appendPrinted(std::string& out, double value) {
  out += '"';
  out += formatFixed(value);
  out += '"';
}

// The mark is tested before anything else, so that some other JSON file is reported as not being a
// trace rather than as one lacking a member.
RunParameters headerParameters(const Place& place, const Json& header) {
  const auto mark = header.is_object() ? header.find("trace") : header.end();
  if (!header.is_object() || mark == header.end() || *mark != "sga-lab") {
    refuse(place, "not a trace written by sga-lab trace");
  }
  // Format 1 exactly: 1.9 or "1" is not a format this reader knows.
  const auto format = header.find("format");
  if (format == header.end() || !format->is_number_integer() || *format != 1) {
    refuse(place, "a trace format this sga-lab does not read");
  }
  const Json& given = member(place, header, "parameters");
  if (!given.is_object()) {
    refuse(place, "\"parameters\" must be an object");
  }
  // The bounds lie within 32 bits for every parameter, so the cast loses nothing.
  const auto parameter = [&](const char* name, std::int64_t low) {
    return static_cast<std::int32_t>(integerMember(place, given, name, low, INT32_MAX));
  };
  RunParameters p;
  // PopSize is the one parameter that steers later checks: it sets the highest slot and the number
  // of pairs and individuals. Below 2 there would be no slot beside the elite's and no pair.
  p.PopSize = parameter("PopSize", 2);
  p.Evals = parameter("Evals", INT32_MIN);
  p.Crossover = parameter("Crossover", INT32_MIN);
  p.Pcross = parameter("Pcross", INT32_MIN);
  p.Pmut = parameter("Pmut", INT32_MIN);
  p.Tournament = parameter("Tournament", INT32_MIN);
  p.Seed = parameter("Seed", INT32_MIN);
  return p;
}

/// Checks one pair and appends it in the page's form.
void appendPair(std::string& out, const Place& place, const Json& pair, std::int64_t popSize,
                std::int64_t& items) {
  if (!pair.is_object()) {
    refuse(place, "each pair must be an object");
  }
  const std::int64_t top = popSize - 1;
  // Slots start at 1 because slot 0 holds the elite. A pair with a single slot has lost its second
  // offspring.
  const Json& slots = array(place, pair, "slots", 1, 2);
  out += "{\"s\":[";
  for (std::size_t i = 0; i < slots.size(); ++i) {
    out += i > 0 ? "," : "";
    appendInteger(out, integer(place, slots[i], "slots", 1, top));
  }
  out += "],\"t\":[";
  const Json& tournaments = array(place, pair, "tournaments", 2, SIZE_MAX);
  for (std::size_t t = 0; t < tournaments.size(); ++t) {
    const Json& tournament = tournaments[t];
    if (!tournament.is_object()) {
      refuse(place, "each tournament must be an object");
    }
    // A tournament becomes a flat list: the parent it is for, the winner, then the entrants in
    // order. One for parent 1 with entrants 3 and 0, won by 3, is written [1,3,3,0].
    out += t > 0 ? ",[" : "[";
    appendInteger(out, integerMember(place, tournament, "for", 1, 2));
    out += ',';
    appendInteger(out, integerMember(place, tournament, "winner", 0, top));
    const Json& entrants = array(place, tournament, "entrants", 1, SIZE_MAX);
    for (const Json& entrant : entrants) {
      out += ',';
      appendInteger(out, integer(place, entrant, "entrants", 0, top));
    }
    items += static_cast<std::int64_t>(entrants.size());
    out += ']';
  }
  const Json& parents = array(place, pair, "parents", 2, 2);
  out += "],\"pa\":[";
  appendInteger(out, integer(place, parents[0], "parents", 0, top));
  out += ',';
  appendInteger(out, integer(place, parents[1], "parents", 0, top));
  out += "],\"d\":";
  // The draw is compared with Pcross as a percentage, so it runs from 0 to 99.
  appendInteger(out, integerMember(place, pair, "crossover_draw", 0, 99));
  const Json& crossover = member(place, pair, "crossover");
  // Comparing a JSON value with a text is false for any other type, so a number or null here ends
  // in the refusal at the bottom of the chain.
  if (crossover == "uniform") {
    const Json& from = array(place, pair, "from", 2, 2);
    out += ",\"k\":\"u\",\"m\":[";
    appendInteger(out, geneText(place, from[0], "from", "21"));
    out += ',';
    appendInteger(out, geneText(place, from[1], "from", "21"));
    out += ']';
  } else if (crossover == "two-point") {
    // The list of cuts may be longer than two and its values count as items, while the segment is
    // exactly one pair of bounds.
    const Json& cuts = array(place, pair, "cuts", 2, SIZE_MAX);
    items += static_cast<std::int64_t>(cuts.size());
    out += ",\"k\":\"t\",\"c\":[";
    for (std::size_t i = 0; i < cuts.size(); ++i) {
      out += i > 0 ? "," : "";
      appendInteger(out, integer(place, cuts[i], "cuts", 0, GENE_COUNT - 1));
    }
    const Json& segment = array(place, pair, "segment", 2, 2);
    // The segment starts at `begin` and stops before `end`. As `end` is at most 23 and at least
    // one more than `begin`, it is never empty and never includes gene 23.
    const std::int64_t begin = integer(place, segment[0], "segment", 0, GENE_COUNT - 2);
    const std::int64_t end = integer(place, segment[1], "segment", begin + 1, GENE_COUNT - 1);
    out += "],\"sg\":[";
    appendInteger(out, begin);
    out += ',';
    appendInteger(out, end);
    out += ']';
  } else if (crossover == "none") {
    out += ",\"k\":\"n\"";
  } else {
    refuse(place, "\"crossover\" must be \"none\", \"uniform\" or \"two-point\"");
  }
  const Json& mutated = array(place, pair, "mutated", 2, 2);
  out += ",\"mu\":[";
  appendInteger(out, geneList(place, mutated[0]));
  out += ',';
  appendInteger(out, geneList(place, mutated[1]));
  out += "]}";
}

/// Checks one generation line and appends it in the page's form.
void appendGeneration(std::string& out, const Place& place, const Json& line, std::int64_t expected,
                      const RunParameters& parameters, std::int64_t& items) {
  if (!line.is_object()) {
    refuse(place, "a generation must be a JSON object");
  }
  const std::int64_t popSize = parameters.PopSize;
  // With both bounds set to `expected`, a generation that is skipped, repeated or out of order is
  // refused here.
  const std::int64_t generation = integerMember(place, line, "generation", expected, expected);
  out += "{\"g\":";
  appendInteger(out, generation);
  out += ",\"e\":";
  appendInteger(out, integerMember(place, line, "evaluations", 0, INT64_MAX));
  out += ",\"fb\":";
  appendPrinted(out, number(place, member(place, line, "fbest"), "fbest"));
  out += ",\"fa\":";
  appendPrinted(out, number(place, member(place, line, "favg"), "favg"));
  out += ",\"b\":";
  appendInteger(out, integerMember(place, line, "best", 0, popSize - 1));
  out += ",\"el\":";
  // Generation 0 is not bred from another, so it has no elite to check; -1 stands for that, as no
  // slot has this number.
  if (generation == 0) {
    out += "-1";
  } else {
    const Json& elite = member(place, line, "elite");
    if (!elite.is_object()) {
      refuse(place, "\"elite\" must be an object");
    }
    // Called for its check alone: the elite must be in slot 0, so the slot is not written to the
    // page.
    integerMember(place, elite, "slot", 0, 0);
    appendInteger(out, integerMember(place, elite, "from", 0, popSize - 1));
  }

  // Rounding down is right for odd sizes: PopSize 5 has four slots beside the elite's, filled by
  // two pairs. PopSize 4 has three, still needing two pairs.
  const auto pairCount = static_cast<std::size_t>(generation == 0 ? 0 : popSize / 2);
  const Json& pairs = array(place, line, "pairs", pairCount, pairCount);
  out += ",\"p\":[";
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    out += i > 0 ? "," : "";
    appendPair(out, place, pairs[i], popSize, items);
  }

  // The page computes x from the chromosome with the same arithmetic, so only the values and
  // the fitness go into it; both are checked against the chromosome here.
  const auto size = static_cast<std::size_t>(popSize);
  const Json& population = array(place, line, "population", size, size);
  // The page wants values and fitness as two separate lists, while the trace gives both per
  // individual. The second list is gathered here and appended once the first is closed.
  std::string fs;
  out += "],\"v\":[";
  for (std::size_t i = 0; i < size; ++i) {
    const Json& individual = population[i];
    if (!individual.is_object()) {
      refuse(place, "each individual must be an object");
    }
    out += i > 0 ? "," : "";
    fs += i > 0 ? "," : "";
    const std::uint32_t value =
        geneText(place, member(place, individual, "chromosome"), "chromosome", "01");
    // The comparison is exact, without a tolerance. A trace whose numbers were rounded to fewer
    // digits is refused, and so is one computed with different arithmetic.
    if (number(place, member(place, individual, "x"), "x") != xOfValue(value)) {
      refuse(place, "individual " + std::to_string(i) + ": \"x\" is not its chromosome's");
    }
    const double fitness = number(place, member(place, individual, "fitness"), "fitness");
    if (fitness != fitnessOfValue(value)) {
      refuse(place, "individual " + std::to_string(i) + ": \"fitness\" is not its chromosome's");
    }
    appendInteger(out, value);
    appendDouble(fs, fitness);
  }
  items += popSize;
  out += "],\"f\":[";
  out += fs;
  out += "]}";
}

// The result is placed between quotes in the JSON text without escaping, so it may hold only
// numbers and words free of quotes and backslashes.
std::string describeParameters(const RunParameters& p) {
  return "PopSize " + std::to_string(p.PopSize) + ", Evals " + std::to_string(p.Evals) + ", " +
         (p.Crossover == 0 ? "uniform" : "two-point") + " crossover " + std::to_string(p.Pcross) +
         " %, mutation " + std::to_string(p.Pmut) + " %, tournament " +
         std::to_string(p.Tournament) + ", seed " + std::to_string(p.Seed);
}

/// JSON text safe inside a script element: "<" never appears in it unescaped.
std::string scriptSafe(const std::string& json) {
  std::string out;
  out.reserve(json.size());
  for (const char c : json) {
    // In JSON a "<" can only stand inside a string, where the escape reads back as the same
    // character. Left as it is, a "</script" in the data would end the element early.
    if (c == '<') {
      out += "\\u003c";
    } else {
      out += c;
    }
  }
  return out;
}

[[noreturn]] void refuseTooManyItems(const Place& place) {
  throw LabError(EXIT_INVALID, "\"" + place.file + "\" holds more than " +
                                   std::to_string(trace::MAX_TRACE_ITEMS) +
                                   " individuals and tournament entrants, more than a page "
                                   "can show; write a shorter trace with --generations A:B");
}

/// Counts the items of a line while it is parsed (the individuals of "population", the values
/// of "entrants" and "cuts") and refuses the trace as soon as they exceed `left`, before the
/// rest of the line costs memory; refuses nesting deeper than a trace's.
struct ItemCounter {
  const Place& place;
  std::int64_t left;
  std::int64_t items = 0;
  std::array<std::string, 16> keys{};  ///< the last key at each depth
  std::array<bool, 16> inArray{};      ///< whether the values at each depth are items of an array

  bool operator()(int depth, Json::parse_event_t event, Json& parsed) {
    const auto d = static_cast<std::size_t>(depth);
    // Depth d writes to entry d + 1, so this test also keeps the indexes below inside both arrays.
    if (d + 1 >= keys.size()) {
      refuse(place, "nested deeper than a trace");
    }
    using Event = Json::parse_event_t;
    switch (event) {
      case Event::key:
        keys[d] = parsed.get<std::string>();
        break;
      case Event::object_start:
        inArray[d + 1] = false;
        break;
      case Event::array_start:
        // The flag belongs to the level inside the array. Anything nested deeper writes only to
        // deeper entries, so it still holds when the parser comes back to this level, and
        // array_end has nothing to reset.
        inArray[d + 1] = true;
        break;
      case Event::value:
        // The key naming an array lies one level above its values. At depth 0 there is no such
        // level, so the index stays at 0 and count() ignores the value.
        count(d, keys[d - (d > 0 ? 1 : 0)] == "cuts" || keys[d - (d > 0 ? 1 : 0)] == "entrants");
        break;
      case Event::object_end:
        // An individual is counted when its object closes, so it adds one item whatever number of
        // fields it has.
        count(d, d > 0 && keys[d - 1] == "population");
        break;
      case Event::array_end:
        break;
    }
    // True keeps the value in the parsed result; false would drop it.
    return true;
  }

  void count(std::size_t d, bool item) {
    // The increment comes last, so only real items raise the count. Exactly `left` items are
    // accepted and the next one is refused.
    if (d > 0 && inArray[d] && item && ++items > left) {
      refuseTooManyItems(place);
    }
  }
};

/// The longest line a trace may still hold once `items` are read, in bytes and in JSON values:
/// what the items left take as trace writes them (an individual about 100 bytes and 4 values,
/// its share of a pair with every gene mutated as much again and up to 20 values), with room to
/// spare, so that a longer line is refused before it is parsed.
struct LineLimit {
  std::size_t bytes = 0;
  std::size_t values = 0;
};
LineLimit lineLimit(std::int64_t items) {
  // The subtraction is held at 0, since a negative number would become a huge limit when converted
  // to unsigned. With 10 items left, a line may have 2560 + 4096 = 6656 bytes and 320 + 1024 =
  // 1344 values.
  const auto left =
      static_cast<std::size_t>(std::max<std::int64_t>(trace::MAX_TRACE_ITEMS - items, 0));
  return {left * 256 + 4096, left * 32 + 1024};
}

/// At least the number of values a JSON text holds: each but the first follows a comma, or
/// opens an array or object.
std::size_t valueBound(const std::string& text) {
  // The text [1,2] gives 1 + 2 = 3: the array and its two numbers. Commas and brackets inside
  // strings are counted as well, which can only raise the result.
  return 1 + static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
           return c == ',' || c == '[' || c == '{';
         }));
}

/// Reads one line into `text` without its newline, taking at most `limit` + 1 characters of
/// it (so that a longer line shows as one); false at the end of the input.
bool readLine(std::istream& in, std::string& text, std::size_t limit) {
  text.clear();
  std::streambuf& buffer = *in.rdbuf();
  bool any = false;
  for (int c = buffer.sbumpc(); c != std::char_traits<char>::eof(); c = buffer.sbumpc()) {
    // Tells an empty line, which is returned as true with an empty text, from the end of the
    // input. A last line without a newline is returned as well.
    any = true;
    if (c == '\n') {
      return true;
    }
    // Tested before appending, so the text stops at limit + 1 characters. That is enough for the
    // caller to see that the line is too long, and it must then stop reading, as the next call
    // would start in the middle of this line.
    if (text.size() > limit) {
      return true;  // the rest of the line is never read
    }
    text += static_cast<char>(c);
  }
  return any;
}

}  // namespace

ViewTrace readTrace(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw LabError(EXIT_FAILED, "cannot read \"" + path.string() + "\"");
  }
  Place place{path.string(), 0};
  ViewTrace trace;
  std::string text;
  std::string& out = trace.data;
  std::int64_t expected = 0;
  // The limit shrinks as items are used up, so it is worked out afresh for every line. The header
  // is read under the same rule, with the full allowance.
  while (readLine(in, text, lineLimit(trace.items).bytes)) {
    ++place.line;
    const LineLimit limit = lineLimit(trace.items);
    if (text.size() > limit.bytes || valueBound(text) > limit.values) {
      refuse(place, "a line longer than the " +
                        std::to_string(trace::MAX_TRACE_ITEMS - trace.items) +
                        " individuals and tournament entrants a page can still show take");
    }
    Json line;
    try {
      line = Json::parse(text, ItemCounter{place, trace::MAX_TRACE_ITEMS - trace.items});
    } catch (const Json::exception&) {
      // Any error of the JSON reader, a number out of range (1e999) too.
      refuse(place, "not a JSON line");
    }
    try {
      if (place.line == 1) {
        trace.parameters = headerParameters(place, line);
        trace.generations = integerMember(place, line, "generations", 1, INT64_MAX);
        const Json& written = array(place, line, "written", 2, 2);
        // The range must lie within the run and hold at least one generation, so a header alone is
        // not a complete trace.
        trace.first = integer(place, written[0], "written", 0, trace.generations);
        trace.last = integer(place, written[1], "written", trace.first, trace.generations);
        expected = trace.first;
        out = "{\"label\":\"" + describeParameters(trace.parameters) + "\",\"parameters\":{";
        // Every entry ends with a comma because Seed always follows the last one.
        for (const ConfigParameter& parameter : CONFIG_PARAMETERS) {
          out += '"';
          out += parameter.name;
          out += "\":";
          appendInteger(out, trace.parameters.*parameter.field);
          out += ',';
        }
        out += "\"Seed\":";
        appendInteger(out, trace.parameters.Seed);
        out += "},\"generations\":";
        appendInteger(out, trace.generations);
        out += ",\"gens\":[";
        // The header is not a generation, so it must skip the increment of `expected` at the end
        // of the loop.
        continue;
      }
      // Tested before appending, so that a surplus line is reported as such and not as a wrong
      // generation number.
      if (expected > trace.last) {
        refuse(place, "more generations than the header announces");
      }
      out += expected > trace.first ? "," : "";
      appendGeneration(out, place, line, expected, trace.parameters, trace.items);
    } catch (const Json::exception&) {
      // A value of another type than the checks above expect.
      refuse(place, "not as sga-lab trace writes it");
    }
    if (trace.items > trace::MAX_TRACE_ITEMS) {
      refuseTooManyItems(place);
    }
    ++expected;
  }
  if (in.bad()) {
    throw LabError(EXIT_FAILED, "cannot read \"" + path.string() + "\"");
  }
  // This has to come before the next test, whose message speaks of a header that an empty file
  // does not have.
  if (place.line == 0) {
    refuse(place, "the file is empty");
  }
  // `expected` is one past the last generation read: a trace of 0:2 must end with 3.
  if (expected != trace.last + 1) {
    refuse(place, "the trace ends before generation " + std::to_string(trace.last) +
                      " that its header announces");
  }
  // Closes the list of generations and the object, both opened when the header was read; until
  // here the text is not valid JSON.
  out += "]}";
  return trace;
}

// Each trace must come from a finished readTrace, since its text is inserted as it stands, and the
// optimum must be finite to give valid JSON.
std::string viewerPage(const std::vector<ViewTrace>& traces, ViewOptimum optimum) {
  std::string data = "{\"optimum\":{\"x\":";
  appendDouble(data, optimum.x);
  data += ",\"fitness\":";
  appendDouble(data, optimum.fitness);
  data += "},\"traces\":[";
  for (std::size_t i = 0; i < traces.size(); ++i) {
    data += i > 0 ? "," : "";
    data += traces[i].data;
  }
  data += "]}";

  std::string page;
  page.reserve(data.size() + 65536);
  page +=
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "style-src 'unsafe-inline'; script-src 'unsafe-inline'; img-src data:\">\n"
      "<title>";
  page += traces.size() > 1 ? "Two runs of sga side by side, generation by generation"
                            : "A run of sga, generation by generation";
  page += "</title>\n<style>\n";
  // Style, body and script are inserted unchanged. The policy above allows inline style and script
  // but no outside source, so everything the page needs has to be embedded in it.
  page += VIEWER_STYLE;
  page += "</style>\n</head>\n<body>\n";
  page += VIEWER_BODY;
  // With this type the browser keeps the element as data and does not run it. It and the body come
  // before the viewer's script, so both are already in the document when the script starts.
  page += "<script id=\"trace-data\" type=\"application/json\">";
  page += scriptSafe(data);
  page += "</script>\n<script>\n";
  page += VIEWER_SCRIPT;
  page += "</script>\n</body>\n</html>\n";
  return page;
}

}  // namespace sga::lab::view
