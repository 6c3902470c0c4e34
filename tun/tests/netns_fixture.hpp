#pragma once
#include <gtest/gtest.h>

#include <deque>

#include "tun/tests/netns.hpp"

namespace velmo::tun::testing {

// A test with one namespace of its own; more can be added.
class NetnsTest : public ::testing::Test {
 public:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
    ASSERT_TRUE(addNamespace().created());
  }

  Netns& addNamespace() { return _namespaces.emplace_back(); }
  [[nodiscard]] Netns& primary() { return _namespaces.front(); }
  [[nodiscard]] const std::string& netns() { return primary().name(); }

  template <typename Body>
  void inNamespace(Body body) {
    primary().run(std::move(body));
  }
  // An `ip` command in the primary namespace; a bad exit fails the test.
  std::string ip(const std::string& arguments) { return checkedIp(primary(), arguments); }

  static std::string checkedIp(Netns& netns, const std::string& arguments) {
    int status = 0;
    std::string output = netns.ip(arguments, &status);
    EXPECT_EQ(status, 0) << "ip " << arguments << ": " << output;
    return output;
  }

 private:
  std::deque<Netns> _namespaces;  // stable addresses
};

}  // namespace velmo::tun::testing
