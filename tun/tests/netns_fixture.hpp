#pragma once
#include <gtest/gtest.h>

#include <unistd.h>

#include <deque>
#include <string>

#include "tests/support/network_namespace.hpp"

namespace velmo::tun::testing {

using test_support::NetworkNamespace;

// A test with one namespace of its own; more can be added.
class NetnsTest : public ::testing::Test {
 public:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
    ASSERT_TRUE(addNamespace().ok());
  }

  NetworkNamespace& addNamespace() { return _namespaces.emplace_back("tun"); }
  [[nodiscard]] NetworkNamespace& primary() { return _namespaces.front(); }
  [[nodiscard]] const std::string& netns() { return primary().name(); }

  template <typename Body>
  void inNamespace(Body body) {
    primary().run(std::move(body));
  }
  // An `ip` command in the primary namespace; a bad exit fails the test.
  std::string ip(const std::string& arguments) { return checkedIp(primary(), arguments); }

  static std::string checkedIp(NetworkNamespace& netns, const std::string& arguments) {
    const test_support::CommandResult result = netns.ip(arguments);
    EXPECT_EQ(result.status, 0) << "ip " << arguments << ": " << result.output;
    return result.output;
  }

 private:
  std::deque<NetworkNamespace> _namespaces;  // stable addresses
};

}  // namespace velmo::tun::testing
