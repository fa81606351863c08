/*
 * Checks how result files become numbers and configurations: text to fixed-point Decimal and back,
 * then final.csv and runs.csv to an Experiment and its labels. The reading tests take a fixture
 * directory or write both files into a TempDir, then hand the directory to readExperiment, which
 * returns runs grouped by configuration or throws std::runtime_error. The two files must agree: a
 * run in one needs rows in the other, with equal parameters. Values of fbest are compared exactly,
 * as scaled integers.
 */
#include "lab/analysis/experiment.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "support/process.hpp"

using namespace sga;
using namespace sga::lab::analysis;

namespace {

const std::string HEADER =
    "config,PopSize,Evals,Crossover,Pcross,Pmut,Tournament,Seed,evaluations,fbest,favg,x\n";

TEST(Decimal, ParsesPrintedNumbersExactly) {
  struct Case {
    const char* text;
    // A Decimal counts units of the tenth decimal place, so DECIMAL_ONE is 10^10 and "+1.5"
    // becomes 15000000000.
    Decimal expected;
  };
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
  // A number needs at least one digit and nothing around it: no exponent, no blanks, no second
  // point. The twenty nines exceed a signed 64-bit integer even before scaling.
  for (const char* bad :
       {"", "-", ".", "1e5", "1.2.3", " 1", "1 ", "nan", "inf", "0x10", "99999999999999999999"}) {
    EXPECT_FALSE(parseDecimal(bad).has_value()) << bad;
  }
}

TEST(Decimal, FormatsAndConvertsLikeTheProgramPrints) {
  EXPECT_EQ(formatDecimal(109950852579), "10.9950852579");
  EXPECT_EQ(formatDecimal(-1), "-0.0000000001");
  EXPECT_EQ(formatDecimal(0), "0.0000000000");
  // "%.10f" of 0.1 + 0.2 is 0.3000000000; of 10.995085257853979 it is 10.9950852579.
  EXPECT_EQ(toDecimal(0.1 + 0.2), 3 * DECIMAL_ONE / 10);
  // The digits after the tenth decimal are 53979, so the last kept digit rounds up from 8 to 9.
  EXPECT_EQ(toDecimal(10.995085257853979), 109950852579);
  EXPECT_EQ(toDouble(109950852579), 10.9950852579);
}

TEST(ReadExperiment, GroupsRowsByConfigurationAndSeed) {
  const Experiment experiment = readExperiment(std::string(SGA_FIXTURES) + "/analysis/two-configs");
  ASSERT_EQ(experiment.configurations.size(), 2U);
  const ConfigurationResults& first = experiment.configurations[0];
  const ConfigurationResults& second = experiment.configurations[1];
  EXPECT_EQ(first.id, "0");
  EXPECT_EQ(second.id, "1");
  // Values stand in column order from PopSize to Tournament; the 0 in third place is Crossover,
  // shown as "uniform" in the labels below.
  EXPECT_EQ(first.parameters, (ConfigParameters{{10, 30, 0, 75, 5, 3}}));
  EXPECT_EQ(parameterValue(second.parameters, "Crossover"), 1);
  ASSERT_EQ(first.runs.size(), 4U);
  ASSERT_EQ(second.runs.size(), 3U);
  EXPECT_EQ(first.runs[1].seed, 2);
  EXPECT_EQ(first.runs[1].final.fbest, 109950852571);
  EXPECT_EQ(first.runs[1].final.evaluations, 30);
  ASSERT_EQ(first.runs[1].progress.size(), 4U);
  EXPECT_EQ(first.runs[1].progress[0].fbest, 95 * DECIMAL_ONE / 10);
  EXPECT_EQ(first.runs[1].progress[2].evaluations, 20);

  // The parameters are split in two: those that differ go into the labels, the rest into the
  // shared text, so together they account for all six.
  EXPECT_EQ(differingParameters(experiment), std::vector<std::string>{"Crossover"});
  EXPECT_EQ(configurationLabels(experiment),
            (std::vector<std::string>{"Crossover=uniform", "Crossover=two-point"}));
  EXPECT_EQ(sharedParametersText(experiment),
            "PopSize=10, Evals=30, Pcross=75, Pmut=5, Tournament=3");
}

TEST(ReadExperiment, AcceptsQuotedFieldsAndCrLf) {
  TempDir dir;
  const std::string crlfHeader =
      "config,PopSize,Evals,Crossover,Pcross,Pmut,Tournament,Seed,evaluations,fbest,favg,x\r\n";
  // The quoted first field holds a comma and doubled quotes. It must count as one field with the
  // value a,"b", or the columns after it would shift.
  const std::string row = "\"a,\"\"b\"\"\",4,10,2,75,5,3,9,0,1.5000000000,1.0,2.0\r\n";
  writeFile(dir.path() / "final.csv", crlfHeader + row);
  writeFile(dir.path() / "runs.csv", crlfHeader + row);
  const Experiment experiment = readExperiment(dir.path());
  ASSERT_EQ(experiment.configurations.size(), 1U);
  EXPECT_EQ(experiment.configurations[0].id, "a,\"b\"");
  EXPECT_EQ(experiment.configurations[0].runs[0].final.fbest, 15 * DECIMAL_ONE / 10);
  // One configuration: no parameter differs, the id names it.
  EXPECT_EQ(configurationLabels(experiment), std::vector<std::string>{"config a,\"b\""});
}

TEST(ReadExperiment, LabelsTellApartConfigurationsWithEqualParameters) {
  TempDir dir;
  // Configurations 0 and 1 are equal in all but their id, so their labels need it as a prefix.
  // Configuration 2 is already told apart by Crossover and gets none.
  const std::string rows = HEADER + "0,10,30,0,75,5,3,1,30,1.0,1.0,1.0\n" +
                           "1,10,30,0,75,5,3,1,30,1.0,1.0,1.0\n" +
                           "2,10,30,1,75,5,3,1,30,1.0,1.0,1.0\n";
  writeFile(dir.path() / "final.csv", rows);
  writeFile(dir.path() / "runs.csv", rows);
  EXPECT_EQ(configurationLabels(readExperiment(dir.path())),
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
  // Each row breaks one rule. The number in "final.csv:2" counts the header as 1, so it means the
  // first data row, and "runs.csv:3" means the second.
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
       "seed 2 has no rows"},
      {"runs parameters", HEADER + good, HEADER + "0,10,31,0,75,5,3,1,30,1.0,1.0,1.0\n",
       "other parameters"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // An empty string stands for a file that is not written, which is why the "empty" case holds a
    // single newline instead.
    if (!c.final.empty()) {
      writeFile(dir.path() / "final.csv", c.final);
    }
    writeFile(dir.path() / "runs.csv", c.runs);
    try {
      readExperiment(dir.path());
      // Reached only when nothing was thrown. An exception of another type is not caught here and
      // fails the test through GoogleTest.
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos)
          << c.name << ": " << error.what();
    }
  }
}

}  // namespace
