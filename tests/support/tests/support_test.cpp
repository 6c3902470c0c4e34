/*
 * Exercises the test helpers against the real system: temporary directories, child processes and
 * network namespaces. Each test leaves the scope of its helper, or ends its child, and then checks
 * from outside what remains. The namespace test needs root and skips itself otherwise.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/child_process.hpp"
#include "tests/support/network_namespace.hpp"
#include "tests/support/shell.hpp"
#include "tests/support/temp_dir.hpp"

namespace velmo::test_support {
namespace {

TEST(TempDir, IsFreshAndGoesWithEverythingInIt) {
  // Outlives the inner scope, so the path can be checked after both destructors have run.
  std::filesystem::path kept;
  {
    TempDir first("velmo-support");
    TempDir second("velmo-support");
    ASSERT_FALSE(first.path().empty());
    EXPECT_NE(first.path(), second.path());
    std::filesystem::create_directories(first.path() / "a" / "b");
    std::ofstream(first.path() / "a" / "b" / "file") << "x";
    kept = first.path();
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST(ChildProcess, EnvironmentLinesAndExitCode) {
  ::setenv("VELMO_SUPPORT_DROPPED", "inherited", 1);
  // The shell blocks in `read` until ask() sends a line. `${...:-gone}` prints "gone" only if the
  // inherited variable really was removed.
  ChildProcess child(
      {"sh", "-c", "read line; echo \"got $line\"; echo \"$EXTRA ${VELMO_SUPPORT_DROPPED:-gone}\"; exit 3"},
      {"EXTRA=added"}, {"VELMO_SUPPORT_DROPPED"});
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.ask("ping"), "got ping");
  EXPECT_EQ(child.readLine(), "added gone");
  EXPECT_EQ(child.wait(), 3);
  ::unsetenv("VELMO_SUPPORT_DROPPED");
}

TEST(ChildProcess, KillEndsASilentChild) {
  ChildProcess child({"sleep", "600"});
  ASSERT_TRUE(child.running());
  // No wait follows, so running() has to be false as soon as kill() returns.
  child.kill(SIGKILL);
  EXPECT_FALSE(child.running());
}

TEST(NetworkNamespace, RunsInsideAndLeavesNothingBehind) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
  std::string name;
  std::filesystem::path resolvConf;
  pid_t left = 0;
  {
    NetworkNamespace ns("support");
    ASSERT_TRUE(ns.ok());
    name = ns.name();
    resolvConf = ns.resolvConf();
    EXPECT_TRUE(std::filesystem::is_directory(resolvConf.parent_path()));
    // Only loopback inside: the thread sees one interface, the machine has more.
    EXPECT_EQ(ns.run([] { return runShell("ip -o link show | wc -l").output; }), "1\n");
    EXPECT_EQ(runShell(ns.exec("ip -o link show | wc -l")).output, "1\n");
    EXPECT_TRUE(ns.ipOk("link add a0 type veth peer name b0"));
    // The redirection detaches the sleep from the captured output, so only the echoed process id
    // is read and the sleep does not hold that output open.
    left = std::stoi(runShell(ns.exec("sh -c 'sleep 600 >/dev/null 2>&1 & echo $!'")).output);
  }
  // The process left inside was ended (and, its parent gone, is reaped by init).
  bool ended = false;
  for (int i = 0; i < 200 && !ended; ++i) {
    // Signal 0 only probes. A process that has ended but is not yet reaped still counts as
    // present, hence up to 200 tries 10 ms apart, about two seconds.
    ended = ::kill(left, 0) != 0;
    if (!ended) ::usleep(10000);
  }
  EXPECT_TRUE(ended);
  EXPECT_EQ(runShell("ip netns list | grep -c '^" + name + " '").output, "0\n");
  EXPECT_FALSE(std::filesystem::exists(resolvConf.parent_path()));
}

}  // namespace
}  // namespace velmo::test_support
