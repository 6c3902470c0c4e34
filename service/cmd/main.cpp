/*
 * Creates the platform back end, which supplies the arguments and then runs the command.
 */
#include "service/cmd/command.hpp"

int main(int argc, char** argv) {
  auto platform = velmo::cmd::makePlatform();
  return velmo::cmd::runCommand(platform->arguments(argc, argv), *platform);
}
