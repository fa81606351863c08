// sga-lab: experiments of many runs of the genetic algorithm, one subcommand each.
#include <iostream>

#include "lab/cli/commands.hpp"

int main(int argc, char** argv) {
  return sga::lab::runLab(argc, argv, std::cout, std::cerr);
}
