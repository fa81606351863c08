/*
 * Checks how command-line text becomes RunParameters and which of these are refused. parseInteger
 * turns one argument into a 32-bit value, parseParameters fills the whole set or leaves the
 * defaults, and refusalReason returns an empty string for an accepted set or a text naming the
 * offending parameter.
 */
#include "run/parameters.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace sga;

namespace {

TEST(ParseInteger, FollowsAtoiAndSaturates) {
  struct Case {
    const char* text;
    std::int32_t value;
  };
  // White space, one sign and then digits are read up to the first other character, so "0x1A"
  // gives 0 and "+-3" has no digits after its sign. The padded 12 shows that saturation goes by
  // value and not by length. The minimum is written as -2147483647 - 1 because 2147483648 does not
  // fit in an int.
  const Case cases[] = {
      {"42", 42},
      {" 30", 30},
      {" \t\n\v\f\r7", 7},
      {"600abc", 600},
      {"12 3", 12},
      {"+1", 1},
      {"-0", 0},
      {"-15", -15},
      {"xyz", 0},
      {"", 0},
      {"-", 0},
      {"+-3", 0},
      {"0x1A", 0},
      {"2147483647", 2147483647},
      {"2147483648", 2147483647},
      {"99999999999", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"-2147483649", -2147483647 - 1},
      {"-99999999999999999999999999", -2147483647 - 1},
      {"000000000000000000000012", 12},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseInteger(c.text), c.value) << '"' << c.text << '"';
  }
}

TEST(ParseParameters, TakesExactlySevenArgumentsInOrder) {
  const char* argv[] = {"sga", "30", "600", "1", "80", "10", "4", "-1"};
  RunParameters parameters;
  ASSERT_TRUE(parseParameters(8, argv, parameters));
  EXPECT_EQ(parameters, (RunParameters{30, 600, 1, 80, 10, 4, -1}));
}

TEST(ParseParameters, AnyOtherCountKeepsEveryDefault) {
  const char* argv[] = {"sga", "30", "600", "1", "80", "10", "4", "-1", "9"};
  // argc counts the program name, so 7 and 9 stand for six and eight arguments, one to either side
  // of the accepted seven.
  for (const int argc : {1, 2, 7, 9}) {
    RunParameters parameters;
    EXPECT_FALSE(parseParameters(argc, argv, parameters)) << argc;
    EXPECT_EQ(parameters, (RunParameters{100, 10000, 0, 75, 5, 3, 1})) << argc;
  }
}

TEST(Usage, NineLinesEachStartingWithALineFeed) {
  const std::string_view usage = usageText();
  EXPECT_EQ(std::count(usage.begin(), usage.end(), '\n'), 9);
  EXPECT_TRUE(usage.starts_with("\nWrong parameters\nExpected parameters: PopSize Evals"));
  EXPECT_TRUE(usage.ends_with("initialization value [positive integer]"));
}

TEST(RefusalReason, RefusesPopulationsBelowTwo) {
  for (const std::int32_t popSize : {1, 0, -1, -2147483647 - 1}) {
    RunParameters parameters;
    parameters.PopSize = popSize;
    EXPECT_NE(refusalReason(parameters).find("PopSize"), std::string::npos) << popSize;
  }
  RunParameters two;
  two.PopSize = 2;
  EXPECT_EQ(refusalReason(two), "");
}

TEST(RefusalReason, BoundsTournamentsByTheExpectedSearchForASecondParent) {
  struct Case {
    std::int32_t popSize;
    std::int32_t largestAccepted;
  };
  // T <= ln(1000) / -ln(1 - 1/m), with m the drawable population (at most 32768).
  for (const Case c : {Case{2, 9}, Case{3, 17}, Case{64, 438}, Case{100, 687}, Case{32768, 226349},
                       Case{2147483647, 226349}}) {
    // For m = 2 the limit is 6.908 / 0.693 = 9.97, cut to 9. The two largest populations share a
    // limit because m stops at 32768.
    EXPECT_EQ(maxTournament(c.popSize), c.largestAccepted) << c.popSize;
    RunParameters parameters;
    parameters.PopSize = c.popSize;
    parameters.Tournament = c.largestAccepted;
    EXPECT_EQ(refusalReason(parameters), "") << c.popSize;
    parameters.Tournament = c.largestAccepted + 1;
    EXPECT_NE(refusalReason(parameters).find("Tournament"), std::string::npos) << c.popSize;
  }
  // Sizes of one or less are single draws and always fine.
  for (const std::int32_t size : {1, 0, -2147483647 - 1}) {
    RunParameters parameters;
    parameters.PopSize = 2;
    parameters.Tournament = size;
    EXPECT_EQ(refusalReason(parameters), "") << size;
  }
}

TEST(RefusalReason, AcceptsOutOfRangePercentagesAndCrossoverTypes) {
  // In field order: Evals is -1000, Crossover -3, Pcross 101, Pmut -1 and Tournament 0, and none
  // of them leads to a refusal.
  const RunParameters parameters{50, -1000, -3, 101, -1, 0, 42};
  EXPECT_EQ(refusalReason(parameters), "");
}

}  // namespace
