/*
 * Drives the ip tool through runShell to make, configure and delete a network namespace, which
 * takes root. The constructor sets _ok only at its last step, and enter aborts without it. Names
 * carry the process id, by which removeLeftovers tells abandoned namespaces from those in use.
 */
#include "tests/support/network_namespace.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>

namespace velmo::test_support {
namespace {

// Processes go first: a namespace lives on without its name while one is still inside. Failures
// are ignored, as there may be nothing left to remove.
void removeNamespace(const std::string& name) {
  // Anything still running inside was started by the test (a server, an iperf3).
  (void)runShell("ip netns pids " + name + " 2>/dev/null | xargs -r kill -9");
  (void)runShell("ip netns del " + name + " 2>/dev/null");
  std::error_code ignored;
  std::filesystem::remove_all("/etc/netns/" + name, ignored);
}

}  // namespace

NetworkNamespace::NetworkNamespace(std::string_view tag) {
  static std::atomic<int> sequence{0};
  _name = "velmo-" + std::string(tag) + "-" + std::to_string(::getpid()) + "-" + std::to_string(sequence++);
  if (::geteuid() != 0) return;
  const CommandResult added = runShell("ip netns add " + _name + " 2>&1");
  if (added.status != 0) {
    std::cerr << "ip netns add " << _name << ": " << added.output;
    return;
  }
  std::error_code error;
  std::filesystem::create_directories(resolvConf().parent_path(), error);
  _ok = !error && ipOk("link set lo up");
}

NetworkNamespace::~NetworkNamespace() {
  // The second test covers a constructor that added the namespace and then failed at a later step.
  if (_ok || std::filesystem::exists("/run/netns/" + _name)) removeNamespace(_name);
}

CommandResult NetworkNamespace::ip(const std::string& arguments) const {
  return runShell("ip -n " + _name + " " + arguments + " 2>&1");
}

bool NetworkNamespace::ipOk(const std::string& arguments) const {
  const CommandResult result = ip(arguments);
  if (result.status != 0) std::cerr << "ip -n " << _name << " " << arguments << ": " << result.output;
  return result.status == 0;
}

std::string NetworkNamespace::exec(const std::string& command) const {
  return "ip netns exec " + _name + " " + command;
}

std::vector<std::string> NetworkNamespace::execArgv(std::vector<std::string> argv) const {
  std::vector<std::string> full{"ip", "netns", "exec", _name};
  full.insert(full.end(), std::make_move_iterator(argv.begin()), std::make_move_iterator(argv.end()));
  return full;
}

std::filesystem::path NetworkNamespace::resolvConf() const { return "/etc/netns/" + _name + "/resolv.conf"; }

void NetworkNamespace::enter() const {
  const int fd = ::open(("/run/netns/" + _name).c_str(), O_RDONLY | O_CLOEXEC);
  // setns moves the calling thread alone, so the other threads keep their network.
  if (!_ok || fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
    std::fprintf(stderr, "cannot enter network namespace %s\n", _name.c_str());
    std::abort();
  }
  ::close(fd);
}

void NetworkNamespace::removeLeftovers(std::string_view tag) {
  const std::string prefix = "velmo-" + std::string(tag) + "-";
  std::istringstream names(runShell("ip netns list 2>/dev/null").output);
  for (std::string line; std::getline(names, line);) {
    // ip may list a name as "name (id: 0)", so it is cut at the first space.
    const std::string name = line.substr(0, line.find(' '));
    if (!name.starts_with(prefix)) continue;
    // With the tag "dns", "velmo-dns-4321-0" gives 4321, as strtol stops at the dash; a name of
    // the longer tag "dns-x" gives 0 and is skipped. Signal 0 is not delivered, it only asks about
    // the process.
    const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
    if (pid > 0 && pid != ::getpid() && ::kill(static_cast<pid_t>(pid), 0) != 0) removeNamespace(name);
  }
}

}  // namespace velmo::test_support
