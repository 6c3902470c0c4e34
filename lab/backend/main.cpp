/*
 * Hands the arguments after the program name to runCommandLine and exits with its result.
 */
#include <iostream>

#include "lab/backend/command_line.hpp"

int main(int argc, char** argv) {
  return velmo::lab::runCommandLine(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
