/*
 * Checks that numbers in result files are read exactly and that a directory of results is either
 * loaded whole or refused with a message that locates the fault. Numbers become integers counting
 * units of 1e-10, so the expected values are compared with plain equality and no tolerance. The
 * parsers signal bad text by returning no value, while the directory readers throw
 * std::runtime_error. readExperiment takes final.csv and runs.csv together and needs them to agree
 * run by run; readFinalResults does with final.csv alone. Both are given the optimum and refuse an
 * fbest above it.
 */
#include "lab/analysis/read/experiment.hpp"
#include "lab/analysis/read/reading.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "support/process.hpp"

using namespace sga;
using namespace sga::lab::analysis;

namespace {

/// The optimum as printed, which no fbest may exceed.
constexpr Decimal OPTIMUM = 109950852579;

const std::string HEADER =
    "config,PopSize,Evals,Crossover,Pcross,Pmut,Tournament,Seed,evaluations,fbest,favg,x\n";

// Covers plain notation: an optional sign, and digits on at least one side of the point. An
// exponent is refused here and left to parseDecimalNotation.
TEST(Decimal, ParsesPrintedNumbersExactly) {
  struct Case {
    const char* text;
    Decimal expected;
  };
  // DECIMAL_ONE is 10^10 units, so 10.9950852579 is the integer 109950852579. Digits past the
  // tenth are rounded and not cut off, and the carry may run into the whole part: -2.99999999996
  // is -29999999999.6 units and becomes -30000000000, which is -3.
  const Case cases[] = {
      {"10.9950852579", 109950852579},
      {"-0.0000000001", -1},
      {"0", 0},
      {"7", 7 * DECIMAL_ONE},
      {"+1.5", 15000000000},
      {"1.", DECIMAL_ONE},
      {".25", 2500000000},
      {"0.00000000005", 1},  // eleventh decimal rounds
      {"0.00000000004999", 0},
      {"-2.99999999996", -30000000000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseDecimal(c.text), c.expected) << c.text;
  }
  // The magnitude must stay below 10^8, and that is tested after rounding: 99999999.99999999995
  // starts below the limit but rounds up onto it, so it is refused.
  for (const char* bad :
       {"", "-", ".", "1e5", "1.2.3", " 1", "1 ", "nan", "inf", "0x10", "99999999999999999999",
        "99999999.99999999995", "-99999999.99999999995"}) {  // rounded up to 10^8
    EXPECT_FALSE(parseDecimal(bad).has_value()) << bad;
  }
}

TEST(Decimal, ParsesAnyNotationExactlyFromItsText) {
  // The decimal text itself is shifted by the exponent and rounded at the tenth decimal, half
  // away from zero: 1.5e-10 is 0.00000000015, two units, whatever a double would make of it.
  struct Case {
    const char* text;
    Decimal expected;
  };
  // In units of 1e-10, 1.4999e-10 is 1.4999 units and gives 1, while 5e-11 is exactly half a unit
  // and gives 1. A tiny value such as 1e-400 is a valid 0 and not an error. In the entry ending in
  // e24, 22 zeros follow the point, so the shift must keep digits far beyond the tenth decimal to
  // arrive at 10.9950852579.
  const Case cases[] = {
      {"1.5e-10", 2},
      {"0.00000000015", 2},
      {"15E-11", 2},
      {"0.15e-9", 2},
      {"1.4999e-10", 1},
      {"-1.5e-10", -2},
      {"5e-11", 1},
      {"4.9999999e-11", 0},
      {"1e-400", 0},
      {"8e-10", 8},
      {"1.09e1", 109 * DECIMAL_ONE / 10},
      {"1E+1", 10 * DECIMAL_ONE},
      {".5e1", 5 * DECIMAL_ONE},
      {"109950852579e-10", 109950852579},
      {"0.0000000000000000000000109950852579e24", 109950852579},
      {"10.9950852579", 109950852579},
      {"7", 7 * DECIMAL_ONE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseDecimalNotation(c.text), c.expected) << c.text;
  }
  // An exponent needs at least one digit and must be whole. 1e8 is well formed but lies on the
  // 10^8 limit, and the twenty-digit exponent would not fit a 64-bit integer, so it must be
  // refused without wrapping round to a small one.
  for (const char* bad : {"", "e5", "1e", "1e+", "1e-", "1.5e-10 ", "1e8", "1e300",
                          "1e99999999999999999999", "0x1p3", "inf", "nan", "1e5.5", "--1"}) {
    EXPECT_FALSE(parseDecimalNotation(bad).has_value()) << bad;
  }
}

// Two ways of treating large input: the bounded parser clamps it to the representable range, the
// whole-number parser refuses what exceeds its limit.
TEST(Decimal, ReadsBoundedTolerancesAndWholeNumbersInAnyNotation) {
  // 10^18 - 1 units, or 99999999.9999999999, the last value below 10^8. It fits a signed 64-bit
  // integer with room to spare.
  const Decimal largest = DECIMAL_ONE * 100'000'000 - 1;
  EXPECT_EQ(parseDecimalNotationBounded("1e9"), largest);
  EXPECT_EQ(parseDecimalNotationBounded("1e999999999"), largest);
  EXPECT_EQ(parseDecimalNotationBounded("-1e9"), -largest);
  EXPECT_EQ(parseDecimalNotationBounded("1.5e-10"), 2);
  // Clamping applies to well-formed numbers only; malformed text still gives no value, however
  // large its leading part.
  EXPECT_FALSE(parseDecimalNotationBounded("1e9x").has_value());
  struct Case {
    const char* text;
    std::optional<std::int64_t> expected;  // at most 4294967294
  };
  // What counts is the value and not the spelling: 2000.0 and 1.0e-0 are whole, 25e-1 is 2.5 and
  // is not. The limit passed in is inclusive, so 4294967294 is accepted and 4294967295 refused.
  // 1e9 is accepted although it is past the Decimal range, so these numbers cannot be read by way
  // of a Decimal.
  const Case cases[] = {
      {"100000000", 100'000'000}, {"1e9", 1'000'000'000},  {"4294967294", 4'294'967'294},
      {"2000.0", 2000},           {"25e-1", std::nullopt}, {"4294967295", std::nullopt},
      {"1e400", std::nullopt},    {"-5", std::nullopt},    {"0", 0},
      {"0.5", std::nullopt},      {"1.0e-0", 1},           {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseWholeNotation(c.text, 4'294'967'294), c.expected) << c.text;
  }
}

TEST(Decimal, FormatsAndConvertsLikeTheProgramPrints) {
  EXPECT_EQ(formatDecimal(109950852579), "10.9950852579");
  // The whole part of -1 unit is zero, and a zero carries no sign, so the minus has to come from
  // the value itself.
  EXPECT_EQ(formatDecimal(-1), "-0.0000000001");
  EXPECT_EQ(formatDecimal(0), "0.0000000000");
  // "%.10f" of 0.1 + 0.2 is 0.3000000000; of 10.995085257853979 it is 10.9950852579.
  EXPECT_EQ(toDecimal(0.1 + 0.2), 3 * DECIMAL_ONE / 10);
  // The double is 109950852578.53979 units, which rounds up to ...579. The printed optimum is
  // therefore slightly above the double it came from, and limits on fbest have to use the rounded
  // value.
  EXPECT_EQ(toDecimal(10.995085257853979), 109950852579);
  EXPECT_EQ(toDouble(109950852579), 10.9950852579);
}

// Follows one fixture from its rows to configurations, runs and improvements, then to the labels
// built from the parameters.
TEST(ReadExperiment, GroupsRowsByConfigurationAndSeed) {
  const Experiment experiment =
      readExperiment(std::string(SGA_FIXTURES) + "/analysis/two-configs", OPTIMUM);
  ASSERT_EQ(experiment.configurations.size(), 2U);
  const ConfigurationResults& first = experiment.configurations[0];
  const ConfigurationResults& second = experiment.configurations[1];
  EXPECT_EQ(first.id, 0);
  EXPECT_EQ(second.id, 1);
  // The values stand in the order of the header: PopSize, Evals, Crossover, Pcross, Pmut,
  // Tournament.
  EXPECT_EQ(first.parameters, (ConfigParameters{{10, 30, 0, 75, 5, 3}}));
  EXPECT_EQ(parameterValue(second.parameters, "Crossover"), 1);
  ASSERT_EQ(first.runs.size(), 4U);
  ASSERT_EQ(second.runs.size(), 3U);
  EXPECT_EQ(first.runs[1].seed, 2);
  EXPECT_EQ(first.runs[1].final.fbest, 109950852571);
  EXPECT_EQ(first.runs[1].final.evaluations, 30);
  // Of the report points, the first and those that raised fbest: all four of seed 2, only
  // the first of seed 3 (which starts at the optimum), two of configuration 1's seed 1.
  ASSERT_EQ(first.runs[1].improvements.size(), 4U);
  EXPECT_EQ(first.runs[1].improvements[0].fbest, 95 * DECIMAL_ONE / 10);
  EXPECT_EQ(first.runs[1].improvements[2].evaluations, 20);
  ASSERT_EQ(first.runs[2].improvements.size(), 1U);
  EXPECT_EQ(first.runs[2].improvements[0].evaluations, 0);
  ASSERT_EQ(second.runs[0].improvements.size(), 2U);
  EXPECT_EQ(second.runs[0].improvements[1].evaluations, 10);
  EXPECT_EQ(second.runs[0].improvements[1].fbest, 109950852578);
  // fbest at any evaluation count: that of the last report point at or before it.
  EXPECT_EQ(bestAt(second.runs[0], 0), 102 * DECIMAL_ONE / 10);
  // The improvements form a step function: at 9 evaluations the value from 0 still holds, at
  // exactly 10 the new one counts, and past the end of the run the last one stays in force.
  EXPECT_EQ(bestAt(second.runs[0], 9), 102 * DECIMAL_ONE / 10);
  EXPECT_EQ(bestAt(second.runs[0], 10), 109950852578);
  EXPECT_EQ(bestAt(second.runs[0], 1000), 109950852578);

  // Only final.csv: the final values, no report points.
  const Experiment finals =
      readFinalResults(std::string(SGA_FIXTURES) + "/analysis/two-configs", OPTIMUM);
  ASSERT_EQ(finals.configurations.size(), 2U);
  EXPECT_EQ(finals.configurations[0].runs[1].final.fbest, 109950852571);
  EXPECT_TRUE(finals.configurations[0].runs[1].improvements.empty());

  // The parameters are split in two: Crossover differs and goes into the labels, the five that
  // agree go into the shared text. The labels print Crossover 0 and 1 by name, as uniform and
  // two-point.
  EXPECT_EQ(differingParameters(experiment), std::vector<std::string>{"Crossover"});
  EXPECT_EQ(configurationLabels(experiment),
            (std::vector<std::string>{"Crossover=uniform", "Crossover=two-point"}));
  EXPECT_EQ(sharedParametersText(experiment),
            "PopSize=10, Evals=30, Pcross=75, Pmut=5, Tournament=3");
}

// The row also shows that an id need not start at 0, that a run may end past its budget (12
// evaluations for Evals 10), and that one row in runs.csv is enough when it equals the final one.
TEST(ReadExperiment, AcceptsQuotedFieldsCrLfAndBlankLines) {
  TempDir dir;
  const std::string crlfHeader =
      "config,PopSize,Evals,Crossover,Pcross,Pmut,Tournament,Seed,evaluations,fbest,favg,x\r\n";
  const std::string row = "\"7\",4,10,2,75,5,3,9,12,1.5000000000,\"1.0\",2.0\r\n";
  writeFile(dir.path() / "final.csv", crlfHeader + "\r\n" + row + "\n");
  writeFile(dir.path() / "runs.csv", "\n" + crlfHeader + row);
  const Experiment experiment = readExperiment(dir.path(), OPTIMUM);
  ASSERT_EQ(experiment.configurations.size(), 1U);
  EXPECT_EQ(experiment.configurations[0].id, 7);
  EXPECT_EQ(experiment.configurations[0].runs[0].final.fbest, 15 * DECIMAL_ONE / 10);
  // One configuration: no parameter differs, the id names it.
  EXPECT_EQ(configurationLabels(experiment), std::vector<std::string>{"config 7"});
}

// Configurations 0 and 1 would both be labelled Crossover=uniform, so the id is put in front of
// those two. Configuration 2 is already unique and keeps the short form.
TEST(ReadExperiment, LabelsTellApartConfigurationsWithEqualParameters) {
  TempDir dir;
  const std::string rows = HEADER + "0,10,30,0,75,5,3,1,30,1.0,1.0,1.0\n" +
                           "1,10,30,0,75,5,3,1,30,1.0,1.0,1.0\n" +
                           "2,10,30,1,75,5,3,1,30,1.0,1.0,1.0\n";
  writeFile(dir.path() / "final.csv", rows);
  writeFile(dir.path() / "runs.csv", rows);
  EXPECT_EQ(configurationLabels(readExperiment(dir.path(), OPTIMUM)),
            (std::vector<std::string>{"config 0: Crossover=uniform", "config 1: Crossover=uniform",
                                      "Crossover=two-point"}));
}

TEST(ReadExperiment, RefusesMalformedOrInconsistentFiles) {
  struct Case {
    const char* name;
    std::string final;
    std::string runs;
    const char* message;  ///< part of the error
  };
  const std::string good = "0,10,30,0,75,5,3,1,30,1.0,1.0,1.0\n";
  // Two runs of 20 evaluations: seed 1 reaches 10.9, seed 2 10.5.
  const std::string final1 = "0,10,20,0,75,5,3,1,20,10.9,8.0,24.1\n";
  const std::string final2 = "0,10,20,0,75,5,3,2,20,10.5,7.0,23.7\n";
  // Report points at 0, 10 and 20 evaluations. The last row repeats the run's row in final.csv,
  // because the two are compared and a difference would be an error of its own.
  const std::string run1[] = {"0,10,20,0,75,5,3,1,0,10.0,4.0,23.1\n",
                              "0,10,20,0,75,5,3,1,10,10.9,8.0,24.1\n",
                              "0,10,20,0,75,5,3,1,20,10.9,8.0,24.1\n"};
  const std::string run2[] = {"0,10,20,0,75,5,3,2,0,9.5,3.0,22.9\n",
                              "0,10,20,0,75,5,3,2,10,10.0,6.0,23.1\n",
                              "0,10,20,0,75,5,3,2,20,10.5,7.0,23.7\n"};
  const std::string finals = HEADER + final1 + final2;
  const std::string runs1 = run1[0] + run1[1] + run1[2];
  const std::string runs2 = run2[0] + run2[1] + run2[2];
  const std::string runs = HEADER + runs1 + runs2;
  const Case cases[] = {
      {"missing final", "", HEADER + good, "cannot read"},
      {"empty", "\n", HEADER + good, "no header"},
      {"no runs", HEADER, HEADER, "no runs"},
      {"missing column", "config,PopSize\n0,10\n", HEADER + good, "no column \"Evals\""},
      {"short row", HEADER + "0,10,30\n", HEADER + good, "final.csv:2: 3 fields"},
      {"bad integer", HEADER + "0,10,3x,0,75,5,3,1,30,1.0,1.0,1.0\n", HEADER + good,
       "Evals is not an integer"},
      {"bad fbest", HEADER + "0,10,30,0,75,5,3,1,30,high,1.0,1.0\n", HEADER + good,
       "fbest is not a decimal"},
      {"open quote", HEADER + "\"0,10,30,0,75,5,3,1,30,1.0,1.0,1.0\n", HEADER + good,
       "unterminated"},
      {"duplicate run", HEADER + good + good, HEADER + good, "appears twice"},
      {"parameters differ", HEADER + good + "0,10,30,1,75,5,3,2,30,1.0,1.0,1.0\n", HEADER + good,
       "different parameters"},
      {"run not final", HEADER + good, HEADER + good + "0,10,30,0,75,5,3,2,0,1.0,1.0,1.0\n",
       "runs.csv:3: configuration 0 seed 2 has no row in final.csv"},
      {"final not in runs", HEADER + good + "0,10,30,0,75,5,3,2,30,1.0,1.0,1.0\n", HEADER + good,
       "final.csv:3: configuration 0 seed 2 has no rows in runs.csv"},
      {"runs parameters", HEADER + good, HEADER + "0,10,31,0,75,5,3,1,30,1.0,1.0,1.0\n",
       "other parameters"},
      // Ids are integers: text from the files reaches gnuplot scripts.
      {"id with backquotes", HEADER + "`touch PWNED`" + good.substr(1), runs,
       "final.csv:2: config is not an integer"},
      {"negative id", HEADER + "-1" + good.substr(1), runs, "final.csv:2: config is not"},
      {"empty id", HEADER + good.substr(1), runs, "final.csv:2: config is not"},
      // The files must tell the same story.
      {"final fbest edited", HEADER + final1 + "0,10,20,0,75,5,3,2,20,10.9,7.0,23.7\n", runs,
       "final.csv:3: configuration 0 seed 2 does not match its last row in runs.csv (line 7)"},
      {"final x edited", HEADER + final1 + "0,10,20,0,75,5,3,2,20,10.5,7.0,23.8\n", runs,
       "final.csv:3: configuration 0 seed 2 does not match"},
      {"evaluations not rising", finals, HEADER + run1[0] + run1[1] + run1[1] + runs2,
       "runs.csv:4: evaluations 10 after 10"},
      {"rows out of order", finals, HEADER + runs2 + runs1,
       "runs.csv:2: configuration 0 seed 2 out of order: final.csv:2 has configuration 0 seed 1 "
       "next"},
      {"run split", finals, HEADER + runs1 + runs2 + run1[2],
       "runs.csv:8: configuration 0 seed 1 out of order: its rows are not together"},
      {"run cut short", finals, HEADER + run1[0] + run1[1] + runs2,
       "runs.csv:3: configuration 0 seed 1 is cut short: its last row has 10 evaluations, "
       "final.csv:2 20"},
      {"last run cut short", finals, HEADER + runs1 + run2[0] + run2[1],
       "runs.csv:6: configuration 0 seed 2 is cut short"},
      {"row beyond the final one", finals,
       HEADER + runs1 + "0,10,20,0,75,5,3,1,30,10.9,8.0,24.1\n" + runs2,
       "runs.csv:5: configuration 0 seed 1 has a row at 30 evaluations, beyond final.csv:2"},
      {"negative count in runs.csv", finals,
       HEADER + run1[0] + "0,10,20,0,75,5,3,1,-10,10.9,8.0,24.1\n" + run1[2] + runs2,
       "runs.csv:3: evaluations is negative"},
      {"negative count in final.csv", HEADER + "0,10,20,0,75,5,3,1,-20,10.9,8.0,24.1\n" + final2,
       runs, "final.csv:2: evaluations is negative"},
      {"negative PopSize", HEADER + "0,-10,20,0,75,5,3,1,20,10.9,8.0,24.1\n", runs,
       "final.csv:2: PopSize must be"},
      {"ends before its budget", HEADER + "0,10,30,0,75,5,3,1,20,10.9,8.0,24.1\n", runs,
       "final.csv:2: configuration 0 seed 1 ends at 20 evaluations, before its budget of 30"},
      {"fbest falls", finals,
       HEADER + runs1 + run2[0] + "0,10,20,0,75,5,3,2,10,9.4,6.0,23.1\n" + run2[2],
       "runs.csv:6: fbest 9.4000000000 below 9.5000000000 before it"},
      {"duplicated column",
       "config,PopSize,Evals,Crossover,Pcross,Pmut,Tournament,Seed,"
       "evaluations,fbest,favg,x,fbest\n" +
           final1.substr(0, final1.size() - 1) + ",10.99\n",
       runs, "final.csv:1: column \"fbest\" appears twice"},
      {"fbest above the optimum in final.csv",
       HEADER + "0,10,20,0,75,5,3,1,20,10.9950852580,8.0,24.1\n" + final2, runs,
       "final.csv:2: fbest 10.9950852580 is above the optimum 10.9950852579"},
      {"fbest above the optimum in runs.csv", finals,
       HEADER + run1[0] + "0,10,20,0,75,5,3,1,10,11.0,8.0,24.1\n" + run1[2] + runs2,
       "runs.csv:3: fbest 11.0000000000 is above the optimum"},
      // Line numbers are the file's own, blank lines included.
      {"blank lines in final.csv",
       HEADER + "\n\r\n" + final1 + "\n0,10,20,0,75,5,3,2,20,x,7.0,23.7\n", runs,
       "final.csv:6: fbest is not a decimal"},
      {"blank lines in runs.csv", finals, "\n" + HEADER + runs1 + "\n" + run2[0] + run2[1],
       "runs.csv:8: configuration 0 seed 2 is cut short"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // An empty text stands for an absent final.csv. The case of a file without a header therefore
    // uses a lone newline.
    if (!c.final.empty()) {
      writeFile(dir.path() / "final.csv", c.final);
    }
    writeFile(dir.path() / "runs.csv", c.runs);
    // Caught by hand because the message matters as well as the throw. A directory that is
    // accepted is recorded as a failure and the loop goes on to the remaining cases.
    try {
      readExperiment(dir.path(), OPTIMUM);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos)
          << c.name << ": " << error.what();
    }
  }
}

TEST(ReadFinalResults, ChecksFinalCsvAloneAndNeverOpensRunsCsv) {
  TempDir dir;
  const std::string final = HEADER + "0,10,20,0,75,5,3,1,20,10.9,8.0,24.1\n";
  writeFile(dir.path() / "final.csv", final);
  // runs.csv is unreadable: a directory.
  std::filesystem::create_directory(dir.path() / "runs.csv");
  // This success gives the refusals below their meaning: it shows that the directory named
  // runs.csv does not itself cause a throw.
  EXPECT_EQ(readFinalResults(dir.path(), OPTIMUM).configurations.size(), 1U);
  // An fbest above the optimum, an id that is no integer and a negative evaluation count can all
  // be detected without runs.csv.
  const std::string bad[] = {
      HEADER + "0,10,20,0,75,5,3,1,20,11.0,8.0,24.1\n",
      HEADER + "x,10,20,0,75,5,3,1,20,10.9,8.0,24.1\n",
      HEADER + "0,10,20,0,75,5,3,1,-20,10.9,8.0,24.1\n",
  };
  for (const std::string& text : bad) {
    writeFile(dir.path() / "final.csv", text);
    EXPECT_THROW(readFinalResults(dir.path(), OPTIMUM), std::runtime_error) << text;
  }
}

}  // namespace
