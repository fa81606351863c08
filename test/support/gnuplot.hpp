#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "lab/analysis/plot/gnuplot.hpp"
#include "lab/analysis/plot/plot.hpp"

/// True when gnuplot is not installed, which under CI=true also fails the test.
inline bool gnuplotMissing() {
  if (!sga::lab::analysis::findProgram("gnuplot").empty()) {
    return false;
  }
  const char* ci = std::getenv("CI");
  if (ci != nullptr && std::string(ci) == "true") {
    ADD_FAILURE() << "gnuplot is not installed (Debian package gnuplot-nox)";
  }
  return true;
}

/// Skips the test when gnuplot is missing, and fails it under CI=true.
#define REQUIRE_GNUPLOT()                         \
  do {                                            \
    if (gnuplotMissing()) {                       \
      GTEST_SKIP() << "gnuplot is not installed"; \
    }                                             \
  } while (false)
