/*
 * Checks which interface names validateLinuxInterfaceName accepts, and that openTun refuses bad
 * ones with an error text quoting the name and the reason.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "tun/interface_name.hpp"
#include "tun/tun_device.hpp"

namespace velmo::tun {
namespace {

TEST(InterfaceName, AcceptsKernelLegalNames) {
  // Fifteen bytes is the longest name accepted; "tun%d" has the kernel fill in a number.
  for (const char* name : {"velmo0", "a", "123456789012345", "tun%d", "wg-velmo_1.x"}) {
    EXPECT_TRUE(validateLinuxInterfaceName(name).has_value()) << name;
  }
}

// The name is checked before anything is opened, so these need neither root nor /dev/net/tun.
TEST(InterfaceName, BadNamesFailOpenWithNameAndReason) {
  // The names are std::string so that one of them can hold a zero byte: it is built with an
  // explicit length of 5, as a plain literal would end at "ve". The errors show such bytes in
  // hexadecimal.
  const struct {
    std::string name;
    std::string error;
  } cases[] = {
      {"", "open TUN: interface name \"\": empty"},
      {"1234567890123456", "open TUN: interface name \"1234567890123456\": longer than 15 bytes"},
      {"velmo/0", "open TUN: interface name \"velmo/0\": contains \"/\""},
      {"velmo VPN", "open TUN: interface name \"velmo VPN\": contains white space"},
      {"velmo:1", "open TUN: interface name \"velmo:1\": contains \":\""},
      {"..", "open TUN: interface name \"..\": reserved"},
      {std::string("ve\0mo", 5), "open TUN: interface name \"ve\\x00mo\": contains a zero byte"},
      {"tab\there", "open TUN: interface name \"tab\\x09here\": contains white space"},
  };
  boost::asio::io_context io;
  for (const auto& bad : cases) {
    auto device = openTun(io, {.name = bad.name, .alias = {}, .mtu = 1420});
    ASSERT_FALSE(device.has_value()) << bad.name;
    EXPECT_EQ(device.error().text(), bad.error);
  }
}

}  // namespace
}  // namespace velmo::tun
