/*
 * Checks how a device answers UAPI text: bodies go into Device::uapiSet, which returns 0 or a
 * negative errno, and uapiGet shows the state they left behind. Two tables run one body per row on
 * a fresh device, the first looking at the errno alone, the second also at the logged reason and
 * at what was kept. The tests after them mostly chain several sets on one device, where each
 * depends on the state the earlier ones left. The last test feeds the same operations line by line
 * through UapiSession, which adds the framing and the errno line.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/hex.hpp"
#include "wg/device.hpp"
#include "wg/tests/memory_network.hpp"
#include "wg/uapi_session.hpp"

namespace velmo::wg {
namespace {

using testing::FakeClock;
using ::testing::HasSubstr;
using testing::MemoryNetwork;
using testing::MemorySink;
using testing::MemoryTransport;
using ::testing::Not;

const std::string keyA = std::string(62, '1') + "a0";  // any 32 bytes serve as a public key
const std::string keyB = std::string(64, 'b');
// Already clamped: the low three bits of the first byte, e8, are clear, and the last byte, 7a, has
// bit 7 clear and bit 6 set. Storing it changes nothing, so uapiGet can be compared with the same
// text.
const std::string privateKey = "e84a434e8025528aa827bf948ab185d24c759e875b0d99ac2c4321db3df85971";

struct UapiFixture : ::testing::Test {
  FakeClock clock;
  MemoryNetwork network;
  MemoryTransport transport{network, IpAddress::v4({127, 0, 0, 1})};
  MemorySink sink;
  // Built on the members above, so it is declared last and destroyed first.
  Device device{transport, sink, clock};
};

struct SetCase {
  // Becomes part of the gtest name, so it must be unique in the table and use only letters, digits
  // and underscores.
  std::string name;
  std::string body;
  int expected;
};

// gtest builds a new fixture for each row, so no row sees what another one set.
class UapiSetCases : public UapiFixture, public ::testing::WithParamInterface<SetCase> {};

TEST_P(UapiSetCases, AnswersWithTheErrnoOfWireguardGo) {
  EXPECT_EQ(device.uapiSet(GetParam().body), GetParam().expected) << GetParam().body;
}

// Opens a peer section: the lines appended to it are read as peer keys. It uses keyA, which is
// initialised first because it stands earlier in the same source file.
const std::string peer = "public_key=" + keyA + "\n";

// Limits are tested on both sides where it matters: fwmark takes 4294967295 and refuses
// 4294967296. Some values parse and fail only in the check at the end: s1=65500 fits 16 bits, but
// with the 148 bytes of an initiation it makes 65648, more than a UDP datagram can carry. h1=1-10
// runs into the default types of the other kinds, and jmin=80 above jmax=40 matters only while jc
// is not 0. A line without an equals sign is the one case answered with -71.
INSTANTIATE_TEST_SUITE_P(
    Table, UapiSetCases,
    ::testing::Values(
        SetCase{"empty", "", 0}, SetCase{"private_key", "private_key=" + privateKey + "\n", 0},
        SetCase{"private_key_upper_case",
                "private_key=E841A32A5899172496C1C7E76A6338425D49CA728F6D6795826F190EEA746CE1\n", 0},
        SetCase{"private_key_short", "private_key=abcd\n", -22},
        SetCase{"private_key_not_hex", "private_key=" + std::string(64, 'z') + "\n", -22},
        SetCase{"line_without_equals", "private_key\n", -71},
        SetCase{"listen_port", "listen_port=51820\n", 0},
        SetCase{"listen_port_too_big", "listen_port=65536\n", -22},
        SetCase{"listen_port_negative", "listen_port=-1\n", -22},
        SetCase{"listen_port_blank_is_part_of_value", "listen_port= 1\n", -22},
        SetCase{"fwmark", "fwmark=4294967295\n", 0}, SetCase{"fwmark_too_big", "fwmark=4294967296\n", -22},
        SetCase{"replace_peers", "replace_peers=true\n", 0},
        SetCase{"replace_peers_false", "replace_peers=false\n", -22},
        SetCase{"unknown_device_key", "bogus=1\n", -22}, SetCase{"key_with_blank", "listen_port =1\n", -22},
        SetCase{"peer", peer + "endpoint=192.0.2.1:51820\nallowed_ip=10.0.0.0/8\nallowed_ip=::/0\n", 0},
        SetCase{"peer_ipv6_endpoint", peer + "endpoint=[2001:db8::1]:51820\n", 0},
        SetCase{"peer_unbracketed_ipv6_endpoint", peer + "endpoint=2001:db8::1:51820\n", -22},
        SetCase{"peer_hostname_endpoint", peer + "endpoint=example.com:51820\n", -22},
        SetCase{"peer_endpoint_without_port", peer + "endpoint=192.0.2.1\n", -22},
        SetCase{"peer_bad_key", "public_key=1234\n", -22},
        SetCase{"peer_preshared_key", peer + "preshared_key=" + keyB + "\n", 0},
        SetCase{"peer_bad_preshared_key", peer + "preshared_key=00\n", -22},
        SetCase{"peer_keepalive", peer + "persistent_keepalive_interval=25\n", 0},
        SetCase{"peer_keepalive_too_big", peer + "persistent_keepalive_interval=65536\n", -22},
        SetCase{"peer_allowed_ip_bad", peer + "allowed_ip=10.0.0.0/33\n", -22},
        SetCase{"peer_allowed_ip_no_slash", peer + "allowed_ip=10.0.0.1\n", -22},
        SetCase{"peer_allowed_ip_remove", peer + "allowed_ip=10.0.0.0/8\nallowed_ip=-10.0.0.0/8\n", 0},
        SetCase{"peer_replace_allowed_ips", peer + "replace_allowed_ips=true\n", 0},
        SetCase{"peer_replace_allowed_ips_other", peer + "replace_allowed_ips=1\n", -22},
        SetCase{"peer_protocol_version", peer + "protocol_version=1\n", 0},
        SetCase{"peer_protocol_version_2", peer + "protocol_version=2\n", -22},
        SetCase{"peer_update_only", peer + "update_only=true\n", 0},
        SetCase{"peer_remove", peer + "remove=true\n", 0},
        SetCase{"peer_remove_other", peer + "remove=yes\n", -22},
        SetCase{"device_key_in_peer_section", peer + "listen_port=1\n", -22},
        SetCase{"unknown_peer_key", peer + "bogus=1\n", -22},
        SetCase{"awg_keys",
                "jc=4\njmin=40\njmax=70\ns1=33\ns2=77\ns3=20\ns4=8\nh1=1020304050\nh2=1520304050-1520304099\n"
                "h3=2020304050\nh4=2520304050-2520309999\ni1=<b 0xc70000000108><r 4><t>\ni2=<rc 8><rd 3>\n",
                0},
        SetCase{"awg_overlapping_ranges", "h1=100-200\nh2=150-300\n", -22},
        SetCase{"awg_range_overlaps_default", "h1=1-10\n", -22},
        SetCase{"awg_backward_range", "h1=200-100\n", -22}, SetCase{"awg_range_negative", "h1=-200\n", -22},
        SetCase{"awg_header_too_big", "h1=4294967296\n", -22}, SetCase{"awg_s_too_big", "s1=65536\n", -22},
        SetCase{"awg_s_plus_message_too_big", "s1=65500\n", -22},
        SetCase{"awg_jmin_above_jmax", "jc=3\njmin=80\njmax=40\n", -22},
        SetCase{"awg_jc_zero_any_bounds", "jc=0\njmin=80\njmax=40\n", 0},
        SetCase{"awg_i_unknown_tag", "i1=<x 1>\n", -22}, SetCase{"awg_i_counter_tag", "i1=<c>\n", -22},
        SetCase{"awg_i_unclosed", "i1=<b 0x01\n", -22}, SetCase{"awg_i_empty_tag", "i1=<>\n", -22},
        SetCase{"awg_i_odd_hex", "i1=<b 0x0a0>\n", -22}, SetCase{"awg_i_empty_is_unset", "i1=\n", 0},
        SetCase{"awg_in_peer_section", peer + "jc=4\n", -22}),
    [](const auto& testInfo) { return testInfo.param.name; });

// AmneziaWG values under which the receiver could take one message kind for another.
struct ClashCase {
  std::string name;
  // Keys left out keep their defaults, so a body with only s3 is checked against s1 = 0.
  std::string body;
  // The reason alone; the test puts the fixed start of the log line in front of it.
  std::string logged;  // empty: accepted
};

// Has its own members because the device needs a log callback, which the device of UapiFixture is
// built without.
class AmneziaWgClashes : public ::testing::TestWithParam<ClashCase> {
 protected:
  FakeClock clock;
  MemoryNetwork network;
  MemoryTransport transport{network, IpAddress::v4({127, 0, 0, 1})};
  MemorySink sink;
  // Must be declared before the device, whose callback writes to it.
  std::vector<std::string> log;
  Device device{transport, sink, clock,
                DeviceOptions{.log = [this](const std::string& l) { log.push_back(l); }}};
};

TEST_P(AmneziaWgClashes, AreRefusedWithALineNamingTheClash) {
  const ClashCase& c = GetParam();
  int answer = device.uapiSet(c.body);
  if (c.logged.empty()) {
    EXPECT_EQ(answer, 0);
    EXPECT_THAT(log, ::testing::IsEmpty());
    return;
  }
  EXPECT_EQ(answer, uapi_errno::invalid);
  // One line per refused set: the check reports the first clash it finds and stops.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "UAPI set refused: " + c.logged);
  EXPECT_EQ(device.uapiGet(), "");  // nothing of the refused set took effect
}

// The sizes follow from 148 bytes for an initiation, 92 for a response, 64 for a cookie reply and
// 32 for the smallest transport message, each plus its own s value. So s1=20 and s2=76 both give
// 168 and clash, while s2=77 gives 169 and passes. For headers, a moved range may not touch 1-4
// even when nothing overlaps, as with h4=2 once h2 is 200; a kind left on its own default type,
// such as h1=1, is accepted.
INSTANTIATE_TEST_SUITE_P(
    Table, AmneziaWgClashes,
    ::testing::Values(
        ClashCase{"initiation_response", "s1=0\ns2=56\n",
                  "s1 = 0 and s2 = 56 make initiation and response messages the same size (148 bytes)"},
        ClashCase{"initiation_response_shifted", "s1=20\ns2=76\n",
                  "s1 = 20 and s2 = 76 make initiation and response messages the same size (168 bytes)"},
        ClashCase{"initiation_response_one_apart", "s1=20\ns2=77\n", ""},
        ClashCase{"response_cookie", "s2=10\ns3=38\n",
                  "s2 = 10 and s3 = 38 make response and cookie reply messages the same size (102 bytes)"},
        ClashCase{"initiation_cookie", "s3=84\n",
                  "s1 = 0 and s3 = 84 make initiation and cookie reply messages the same size (148 bytes)"},
        ClashCase{"initiation_transport", "s1=3\ns4=119\n",
                  "s1 = 3 and s4 = 119 make initiation and transport messages the same size (151 bytes)"},
        ClashCase{"response_transport", "s4=60\n",
                  "s2 = 0 and s4 = 60 make response and transport messages the same size (92 bytes)"},
        ClashCase{"cookie_transport", "s3=5\ns4=37\n",
                  "s3 = 5 and s4 = 37 make cookie reply and transport messages the same size (69 bytes)"},
        ClashCase{"all_distinct", "s1=33\ns2=77\ns3=21\ns4=9\n", ""},
        ClashCase{"moved_type_on_a_standard_type", "h1=100\nh2=200\nh3=300\nh4=2\n",
                  "header range h4 (2) includes the standard message types 1-4"},
        ClashCase{"range_over_the_standard_types", "h1=0-100\nh2=200\nh3=300\nh4=400\n",
                  "header range h1 (0-100) includes the standard message types 1-4"},
        ClashCase{"range_ending_on_a_standard_type", "h1=200\nh2=300\nh3=400\nh4=0-1\n",
                  "header range h4 (0-1) includes the standard message types 1-4"},
        ClashCase{"range_starting_above_them", "h1=5-10\nh2=200\nh3=300\nh4=400-500\n", ""},
        ClashCase{"defaults_kept_beside_moved_types", "h1=1\nh2=2\nh3=3\nh4=5-9\n", ""},
        ClashCase{"overlapping_moved_ranges", "h1=100-200\nh2=150-300\n",
                  "header ranges h1 (100-200) and h2 (150-300) overlap"}),
    [](const auto& testInfo) { return testInfo.param.name; });

TEST_F(UapiFixture, GetReportsDeviceAndPeerInWireguardGoOrder) {
  ASSERT_EQ(
      device.uapiSet("private_key=" + privateKey + "\nlisten_port=51820\nfwmark=22093\npublic_key=" + keyA +
                     "\npreshared_key=" + keyB +
                     "\nendpoint=[2001:db8::1]:51820\npersistent_keepalive_interval=25\nallowed_ip=10.0.0.1/"
                     "24\nallowed_ip=fd00::/64\n"),
      0);
  EXPECT_EQ(device.uapiGet(),
            "private_key=" + privateKey + "\nlisten_port=51820\nfwmark=22093\npublic_key=" + keyA +
                "\npreshared_key=" + keyB +
                "\nprotocol_version=1\nendpoint=[2001:db8::1]:51820\nlast_handshake_time_sec=0\n"
                "last_handshake_time_nsec=0\ntx_bytes=0\nrx_bytes=0\npersistent_keepalive_"
                "interval=25\nallowed_ip=10.0.0.0/24\nallowed_ip=fd00::/64\n");
}

TEST_F(UapiFixture, PrivateKeyIsClampedAndRemovesThePeerWithItsOwnKey) {
  // 0xff.. is stored clamped (wireguard-go clamps on set).
  ASSERT_EQ(device.uapiSet("private_key=" + std::string(64, 'f') + "\n"), 0);
  // Clamping clears the low three bits of the first byte (ff becomes f8) and the top bit of the
  // last (ff becomes 7f); the 30 bytes between them stay as they were.
  EXPECT_THAT(device.uapiGet(), HasSubstr("private_key=f8" + std::string(60, 'f') + "7f"));
  // Repeats the device's clamping to find the public key that belongs to the stored private key.
  Key clamped{};
  clamped.fill(0xff);
  clamp(clamped);
  std::string ownPublic = toHex(publicKeyOf(clamped));
  // The answer is 0 although no peer is made: the section's lines are still read and checked.
  ASSERT_EQ(device.uapiSet("public_key=" + ownPublic + "\nallowed_ip=10.0.0.0/8\n"), 0);
  EXPECT_THAT(device.uapiGet(), Not(HasSubstr("public_key=")));  // a dummy peer, ignored
  ASSERT_EQ(device.uapiSet("private_key=" + std::string(64, '0') + "\n"), 0);
  EXPECT_THAT(device.uapiGet(), Not(HasSubstr("private_key")));
}

TEST_F(UapiFixture, PeerEditingFollowsWireguardGo) {
  ASSERT_EQ(device.uapiSet("public_key=" + keyA + "\nallowed_ip=10.0.0.0/8\npublic_key=" + keyB +
                           "\nallowed_ip=10.0.0.0/8\n"),
            0);
  // The prefix moved to the second peer.
  std::string get = device.uapiGet();
  // Equal first and last positions rule out a second copy of the prefix left under keyA.
  EXPECT_EQ(get.find("allowed_ip=10.0.0.0/8"), get.rfind("allowed_ip=10.0.0.0/8"));
  EXPECT_GT(get.find("allowed_ip"), get.find("public_key=" + keyB));

  // The public_key line creates the unknown peer and update_only takes it away again, so the set
  // succeeds and leaves no trace.
  ASSERT_EQ(device.uapiSet("public_key=" + std::string(64, 'c') + "\nupdate_only=true\n"), 0);
  EXPECT_THAT(device.uapiGet(), Not(HasSubstr(std::string(64, 'c'))));
  // For a peer that exists, update_only changes nothing and the lines after it apply as usual.
  ASSERT_EQ(device.uapiSet("public_key=" + keyA + "\nupdate_only=true\nendpoint=192.0.2.7:1\n"), 0);
  EXPECT_THAT(device.uapiGet(), HasSubstr("endpoint=192.0.2.7:1"));

  ASSERT_EQ(device.uapiSet("public_key=" + keyA + "\nremove=true\n"), 0);
  EXPECT_THAT(device.uapiGet(), Not(HasSubstr(keyA)));
  // keyB is still there at this point, so this set has a peer to remove.
  ASSERT_EQ(device.uapiSet("replace_peers=true\n"), 0);
  EXPECT_THAT(device.uapiGet(), Not(HasSubstr("public_key")));
}

TEST_F(UapiFixture, LinesBeforeAnErrorTakeEffect) {
  // Parsing stops at the bogus key: the port was applied when its line was read, and the fwmark
  // line is never reached.
  EXPECT_EQ(device.uapiSet("listen_port=1234\nbogus=1\nfwmark=5\n"), -22);
  std::string get = device.uapiGet();
  EXPECT_THAT(get, HasSubstr("listen_port=1234"));
  EXPECT_THAT(get, Not(HasSubstr("fwmark")));
}

TEST_F(UapiFixture, ObfuscationKeysAreCheckedTogetherAndReportedBack) {
  ASSERT_EQ(device.uapiSet("jc=4\njmin=40\njmax=70\ns1=33\nh1=100-200\nh2=300\ni1=<b 0x0a0b><r 16><t>\n"), 0);
  std::string get = device.uapiGet();
  // The text comes back in one piece because the keys not set, such as s2 and h3, are at their
  // defaults and left out.
  EXPECT_THAT(get, HasSubstr("jc=4\njmin=40\njmax=70\ns1=33\nh1=100-200\nh2=300\ni1=<b 0x0a0b><r 16><t>\n"));
  // Moving h1 onto h2 fails as a whole and keeps the accepted set.
  EXPECT_EQ(device.uapiSet("h1=300\n"), -22);
  // A set starts from a copy of the accepted values, so h1=300 met the h2=300 of the first set;
  // only the copy was lost.
  EXPECT_THAT(device.uapiGet(), HasSubstr("h1=100-200"));
}

TEST_F(UapiFixture, SessionFramesOperations) {
  UapiSession session(device);
  // The opening line and the body lines get no answer; the blank line ends the operation and
  // brings the reply.
  EXPECT_EQ(session.onLine("set=1"), "");
  EXPECT_EQ(session.onLine("listen_port=777"), "");
  EXPECT_EQ(session.onLine(""), "errno=0\n\n");
  EXPECT_EQ(session.onLine("get=1"), "");
  EXPECT_EQ(session.onLine(""), "listen_port=777\nerrno=0\n\n");
  EXPECT_EQ(session.onLine("get=1"), "");
  // A get takes no body, so a stray line is answered with an error at once, without waiting for
  // the blank line. The session stays open for the next operation.
  EXPECT_EQ(session.onLine("x"), "errno=-22\n\n");
  EXPECT_EQ(session.onLine("set=1"), "");
  EXPECT_EQ(session.onLine("fwmark=1"), "");
  // The end of the stream completes a pending set just as a blank line would, and then closes the
  // session.
  EXPECT_EQ(session.onEndOfStream(), "errno=0\n\n");
  EXPECT_TRUE(session.closed());

  UapiSession other(device);
  // A first line that is neither get nor set closes the session without any reply.
  EXPECT_EQ(other.onLine("hello=1"), "");
  EXPECT_TRUE(other.closed());
}

}  // namespace
}  // namespace velmo::wg
