/*
 * Tests the validation of node definitions and the address arithmetic for tunnels. One complete
 * sample node must pass; each table row then spoils a single value of a fresh copy, so a refusal
 * can only come from that change.
 */
#include "lab/backend/node_catalog.hpp"

#include <gtest/gtest.h>

#include "lab/backend/tests/lab_fixture.hpp"
#include "lab/backend/tunnel_addresses.hpp"

namespace velmo::lab {
namespace {

TEST(NodeDefinition, AcceptsACompleteNode) {
  EXPECT_TRUE(checkNodeDefinition(testing::sampleNode("de-fra1")));
}

TEST(NodeDefinition, RefusesBadDefinitionsNamingTheKey) {
  struct Case {
    const char* pointer;  // JSON pointer of the value to change
    Json value;           // null removes the key
    const char* named;    // what the error must mention
  };
  const Case cases[] = {
      {"/code", Json(), "code"},
      {"/code", "DE/../x", "code"},
      {"/code", "a?b", "code"},
      {"/city", Json(), "city"},
      {"/tier", 2.5, "tier"},
      {"/spare", "80", "spare"},
      {"/exitIpv4", "not-an-ip", "exitIpv4"},
      {"/exitAddresses", Json::array({"1.2.3"}), "exitAddresses"},
      {"/wireguard", Json(), "wireguard"},
      {"/wireguard/publicKey", Json(), "wireguard.publicKey"},
      {"/amneziawg/params", Json(), "amneziawg.params"},
      {"/amneziawg/params/jc", Json::array(), "amneziawg.params.jc"},
      {"/amneziawg/addressBase/ipv4", "x", "amneziawg.addressBase"},
      {"/xray/sni", Json(), "xray.sni"},
      {"/xray/xhttp/path", 5, "xray.xhttp.path"},
  };
  // The error must also mention the dotted key, so that whoever wrote the definition can find the
  // bad value.
  for (const Case& c : cases) {
    Json node = testing::sampleNode("de-fra1");
    Json::json_pointer pointer(c.pointer);
    if (c.value.is_null()) {
      // For "/wireguard/publicKey" the parent is the wireguard object and the erased key is
      // publicKey. For "/code" the parent is the root.
      node[pointer.parent_pointer()].erase(pointer.back());
    } else {
      node[pointer] = c.value;
    }
    auto checked = checkNodeDefinition(node);
    ASSERT_FALSE(checked) << c.pointer;
    EXPECT_NE(checked.error().text().find(c.named), std::string::npos) << checked.error().text();
  }
  // A definition that is not an object at all is refused as well.
  EXPECT_FALSE(checkNodeDefinition(Json::array()));
}

TEST(TunnelAddresses, AddHostNumbersAndShowMappedAddressesAsIpv4) {
  EXPECT_EQ(ipv4Plus("10.7.0.0", 2), "10.7.0.2");
  // 300 is 256 + 44, so one carries into the third octet.
  EXPECT_EQ(ipv4Plus("10.7.0.0", 300), "10.7.1.44");
  // The sum would not fit in 32 bits, so there is no result rather than a wrap to 0.0.0.0.
  EXPECT_EQ(ipv4Plus("255.255.255.255", 1), std::nullopt);
  EXPECT_EQ(ipv4Plus("fd00::", 1), std::nullopt);
  // 300 is 12c in hexadecimal.
  EXPECT_EQ(ipv6Plus("fd00:7::", 300), "fd00:7::12c");
  EXPECT_EQ(ipv6Plus("fd00:7::ff", 1), "fd00:7::100");
  EXPECT_EQ(plainAddress("::ffff:10.0.0.1"), "10.0.0.1");
  EXPECT_EQ(plainAddress("::1"), "::1");
}

}  // namespace
}  // namespace velmo::lab
