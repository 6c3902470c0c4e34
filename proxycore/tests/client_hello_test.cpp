// The Chrome ClientHello, checked field by field against the layout of current Chrome, and dissected by
// tshark from a capture file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>

#include "proxycore/tests/openssl_server.hpp"
#include "proxycore/tests/tls_test_support.hpp"
#include "proxycore/tls/wire.hpp"
#include "tests/support/shell.hpp"

namespace velmo::proxycore::tls {
namespace {

// A GREASE value has two equal bytes, each ending in the nibble a. 0x1a1a passes; 0x1a2a passes
// the mask but fails the byte comparison.
bool isGrease(uint16_t value) { return (value & 0x0f0f) == 0x0a0a && (value >> 8) == (value & 0xff); }

// `extensionOrder` keeps the order on the wire, which the map loses by sorting on the type.
struct ParsedHello {
  uint16_t recordVersion = 0;
  std::vector<uint16_t> cipherSuites;
  std::vector<uint16_t> extensionOrder;
  std::map<uint16_t, std::vector<uint8_t>> extensions;
  std::vector<uint8_t> sessionId;
};

// Reads one TLS record that holds a whole ClientHello. It uses EXPECT because gtest's ASSERT
// macros need a function returning void, so after a failed read the test goes on with whatever was
// filled in.
ParsedHello parse(const std::vector<uint8_t>& record) {
  ParsedHello hello;
  ByteReader r(record);
  uint8_t type = 0, handshakeType = 0, compressionLength = 0, compression = 0;
  uint16_t recordLength = 0, version = 0;
  uint32_t length = 0;
  std::span<const uint8_t> random, sessionId, suites, extensions;
  EXPECT_TRUE(r.u8(type) && r.u16(hello.recordVersion) && r.u16(recordLength));
  EXPECT_EQ(type, 22);
  EXPECT_EQ(recordLength + 5u, record.size()) << "the whole hello goes in one record";
  // The && chain reads the fields in wire order and stops at the first one missing; the closing
  // empty() shows that nothing follows the extensions.
  EXPECT_TRUE(r.u8(handshakeType) && r.u24(length) && r.u16(version) && r.bytes(32, random) &&
              r.vector8(sessionId) && r.vector16(suites) && r.u8(compressionLength) && r.u8(compression) &&
              r.vector16(extensions) && r.empty());
  EXPECT_EQ(handshakeType, 1);
  // 9 is the 5-byte record header plus the 4-byte handshake header (type and 24-bit length).
  EXPECT_EQ(length + 9u, record.size());
  // TLS 1.3 freezes this field at the TLS 1.2 value; the versions really offered are in extension
  // 43.
  EXPECT_EQ(version, 0x0303);
  EXPECT_EQ(compressionLength, 1);
  hello.sessionId.assign(sessionId.begin(), sessionId.end());
  ByteReader s(suites);
  uint16_t suite = 0;
  while (s.u16(suite)) hello.cipherSuites.push_back(suite);
  ByteReader e(extensions);
  uint16_t extensionType = 0;
  std::span<const uint8_t> data;
  while (e.u16(extensionType) && e.vector16(data)) {
    hello.extensionOrder.push_back(extensionType);
    hello.extensions[extensionType].assign(data.begin(), data.end());
  }
  // Bytes left here mean that the loop stopped at a broken entry and not at the end of the block.
  EXPECT_TRUE(e.empty());
  return hello;
}

// Big-endian, as TLS numbers are. operator[] checks no bounds, so `offset + 1` must lie inside
// `bytes`.
uint16_t u16At(const std::vector<uint8_t>& bytes, size_t offset) {
  return static_cast<uint16_t>((bytes[offset] << 8) | bytes[offset + 1]);
}

TEST(ChromeClientHello, MatchesChromeLayout) {
  ClientConnection connection(testing::refusingOptions("www.example.com"));
  const ParsedHello hello = parse(testing::firstFlight(connection));
  EXPECT_EQ(hello.recordVersion, 0x0301);
  EXPECT_EQ(hello.sessionId.size(), 32u);

  ASSERT_EQ(hello.cipherSuites.size(), 16u);
  EXPECT_TRUE(isGrease(hello.cipherSuites[0]));
  // The GREASE suite changes between connections and is checked by its form alone; the fifteen
  // fixed suites must match in order.
  const std::vector<uint16_t> suites(hello.cipherSuites.begin() + 1, hello.cipherSuites.end());
  EXPECT_EQ(suites, (std::vector<uint16_t>{0x1301, 0x1302, 0x1303, 0xc02b, 0xc02f, 0xc02c, 0xc030, 0xcca9,
                                           0xcca8, 0xc013, 0xc014, 0x009c, 0x009d, 0x002f, 0x0035}));

  ASSERT_EQ(hello.extensionOrder.size(), 18u);
  const uint16_t first = hello.extensionOrder.front(), last = hello.extensionOrder.back();
  EXPECT_TRUE(isGrease(first));
  EXPECT_TRUE(isGrease(last));
  // A hello may not repeat an extension type, so the two GREASE extensions need different values.
  EXPECT_NE(first, last);
  EXPECT_TRUE(hello.extensions.at(first).empty());
  EXPECT_EQ(hello.extensions.at(last), std::vector<uint8_t>{0});
  // The order is shuffled, so the middle is compared as a set. With 18 extensions in all, 16 lie
  // in the middle, and a match with 16 distinct types also rules out duplicates.
  const std::set<uint16_t> middle(hello.extensionOrder.begin() + 1, hello.extensionOrder.end() - 1);
  EXPECT_EQ(middle,
            (std::set<uint16_t>{0, 23, 0xff01, 10, 11, 35, 16, 5, 13, 18, 51, 45, 43, 27, 17613, 0xfe0d}));

  const auto& groups = hello.extensions.at(10);
  // Two bytes of list length and five 2-byte groups: GREASE, X25519MLKEM768, X25519, P-256 and
  // P-384.
  ASSERT_EQ(groups.size(), 12u);
  const uint16_t greaseGroup = u16At(groups, 2);
  EXPECT_TRUE(isGrease(greaseGroup));
  EXPECT_EQ(u16At(groups, 4), 0x11ec);
  EXPECT_EQ(u16At(groups, 6), 0x001d);
  EXPECT_EQ(u16At(groups, 8), 0x0017);
  EXPECT_EQ(u16At(groups, 10), 0x0018);

  const auto& shares = hello.extensions.at(51);
  // 2 bytes of list length, 5 for the GREASE share (group, length, one byte), 4 + 1216 for the
  // hybrid share and 4 + 32 for X25519 make 1263.
  ASSERT_EQ(shares.size(), 1263u);
  EXPECT_EQ(u16At(shares, 0), 1261);
  EXPECT_EQ(u16At(shares, 2), greaseGroup) << "one GREASE value for both group lists";
  EXPECT_EQ(u16At(shares, 4), 1);
  EXPECT_EQ(shares[6], 0);
  EXPECT_EQ(u16At(shares, 7), 0x11ec);
  // An ML-KEM-768 encapsulation key of 1184 bytes followed by a 32-byte X25519 key.
  EXPECT_EQ(u16At(shares, 9), 1216);
  // The hybrid key starts at offset 11, so the next share's group is at 1227 and its length at
  // 1229.
  EXPECT_EQ(u16At(shares, 11 + 1216), 0x001d);
  EXPECT_EQ(u16At(shares, 13 + 1216), 32);

  const auto& versions = hello.extensions.at(43);
  // This list has a 1-byte length, so its three versions (GREASE, TLS 1.3, TLS 1.2) start at odd
  // offsets.
  ASSERT_EQ(versions.size(), 7u);
  EXPECT_TRUE(isGrease(u16At(versions, 1)));
  EXPECT_EQ(u16At(versions, 3), 0x0304);
  EXPECT_EQ(u16At(versions, 5), 0x0303);

  // Two length bytes and eight 2-byte schemes. Ed25519 (0x0807) is not among them, which is why
  // RealityAuthenticator has to accept it separately.
  EXPECT_EQ(hello.extensions.at(13),
            (std::vector<uint8_t>{0, 16, 4, 3, 8, 4, 4, 1, 5, 3, 8, 5, 5, 1, 8, 6, 6, 1}));
  // The list length 12 is 1 + 2 for h2 and 1 + 8 for http/1.1.
  EXPECT_EQ(hello.extensions.at(16),
            (std::vector<uint8_t>{0, 12, 2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1'}));
  EXPECT_EQ(hello.extensions.at(17613), (std::vector<uint8_t>{0, 3, 2, 'h', '2'}));
  EXPECT_EQ(hello.extensions.at(27), (std::vector<uint8_t>{2, 0, 2}));
  EXPECT_EQ(hello.extensions.at(5), (std::vector<uint8_t>{1, 0, 0, 0, 0}));
  EXPECT_EQ(hello.extensions.at(45), (std::vector<uint8_t>{1, 1}));
  EXPECT_EQ(hello.extensions.at(11), (std::vector<uint8_t>{1, 0}));
  EXPECT_EQ(hello.extensions.at(0xff01), (std::vector<uint8_t>{0}));
  EXPECT_TRUE(hello.extensions.at(23).empty());
  EXPECT_TRUE(hello.extensions.at(35).empty());
  EXPECT_TRUE(hello.extensions.at(18).empty());
  // The list length 18 covers the name type (1), the name length (2) and the 15 characters of the
  // name.
  EXPECT_EQ(hello.extensions.at(0), (std::vector<uint8_t>{0,   18,  0,   0,   15,  'w', 'w', 'w', '.', 'e',
                                                          'x', 'a', 'm', 'p', 'l', 'e', '.', 'c', 'o', 'm'}));

  const auto& ech = hello.extensions.at(0xfe0d);
  ASSERT_GE(ech.size(), 10u);
  EXPECT_EQ(ech[0], 0);
  EXPECT_EQ(u16At(ech, 1), 0x0001);
  // The AEAD may be AES-128-GCM (1) or ChaCha20-Poly1305 (3).
  EXPECT_TRUE(u16At(ech, 3) == 0x0001 || u16At(ech, 3) == 0x0003);
  EXPECT_EQ(u16At(ech, 6), 32);
  // The payload length follows 8 bytes of fixed fields and the 32-byte `enc`, hence offset 40, and
  // the payload itself starts at 42.
  const size_t payload = u16At(ech, 40);
  // Each permitted size is a multiple of 32 plus a 16-byte AEAD tag: 144 is 128 + 16, and 240 is
  // 224 + 16.
  EXPECT_TRUE(payload == 144 || payload == 176 || payload == 208 || payload == 240) << payload;
  EXPECT_EQ(ech.size(), 42 + payload);
}

TEST(ChromeClientHello, ShufflesExtensionsAndRedrawsGreaseEachConnection) {
  std::set<std::vector<uint16_t>> orders;
  std::set<uint16_t> greaseSuites;
  for (int i = 0; i < 8; ++i) {
    ClientConnection connection(testing::refusingOptions());
    const ParsedHello hello = parse(testing::firstFlight(connection));
    orders.insert(hello.extensionOrder);
    greaseSuites.insert(hello.cipherSuites[0]);
  }
  // The limits leave room for chance. A repeated order among eight is very unlikely but allowed
  // once; GREASE has only 16 values, so repeats are normal and the test asks just that the eight
  // are not all equal.
  EXPECT_GE(orders.size(), 7u);
  EXPECT_GE(greaseSuites.size(), 2u);
}

// Random bytes in ECH's `enc` would set the top bit of byte 31 in half the hellos; an X25519 public key
// never does. Over 64 hellos a random value escapes this with probability 2^-64.
TEST(ChromeClientHello, GreaseEchEncIsAnX25519PublicKey) {
  std::set<std::vector<uint8_t>> keys;
  for (int i = 0; i < 64; ++i) {
    ClientConnection connection(testing::refusingOptions());
    const ParsedHello hello = parse(testing::firstFlight(connection));
    const auto& ech = hello.extensions.at(0xfe0d);
    ASSERT_EQ(u16At(ech, 6), 32);
    // `enc` lies between its length at bytes 6 and 7 and the payload length at byte 40.
    const std::vector<uint8_t> enc(ech.begin() + 8, ech.begin() + 40);
    EXPECT_EQ(enc[31] & 0x80, 0) << "hello " << i;
    keys.insert(enc);
  }
  EXPECT_EQ(keys.size(), 64u) << "a fresh key pair for every hello";
}

TEST(ChromeClientHello, LeavesOutServerNameForAnIpAddress) {
  // The server_name extension carries DNS names only, so an IPv4 or IPv6 literal must not appear
  // in it.
  for (const char* address : {"192.0.2.7", "2001:db8::1"}) {
    ClientConnection connection(testing::refusingOptions(address));
    const ParsedHello hello = parse(testing::firstFlight(connection));
    EXPECT_EQ(hello.extensions.count(0), 0u) << address;
    // One fewer than the 18 sent with a host name: nothing takes the place of the missing
    // extension.
    EXPECT_EQ(hello.extensionOrder.size(), 17u);
  }
}

TEST(ChromeClientHello, FingerprintNames) {
  EXPECT_EQ(parseFingerprint("chrome"), Fingerprint::chrome);
  EXPECT_EQ(parseFingerprint(""), Fingerprint::chrome);
  // The last name shows that matching is case-sensitive, though an empty name counts as chrome.
  for (const char* name : {"firefox", "safari", "randomized", "unsafe", "hellogolang", "Chrome"}) {
    auto parsed = parseFingerprint(name);
    ASSERT_FALSE(parsed.has_value()) << name;
    EXPECT_EQ(parsed.error().text(),
              std::string("TLS fingerprint \"") + name + "\" is not supported (supported: chrome)");
  }
}

// One Ethernet/IPv4/TCP packet to port 443 carrying `payload`, in a classic pcap file.
void writePcap(const std::filesystem::path& path, const std::vector<uint8_t>& payload) {
  // Ethernet header: destination and source MAC, both locally administered, then type 0x0800 for
  // IPv4.
  std::vector<uint8_t> packet = {0x02, 0, 0, 0, 0, 2, 0x02, 0, 0, 0, 0, 1, 0x08, 0x00};
  const size_t ipLength = 20 + 20 + payload.size();
  // 0x45 is version 4 with a 20-byte header, 0x40 forbids fragmentation, 64 is the TTL and 6 means
  // TCP; both addresses are 127.0.0.1.
  const std::vector<uint8_t> ip = {0x45,
                                   0,
                                   static_cast<uint8_t>(ipLength >> 8),
                                   static_cast<uint8_t>(ipLength),
                                   0,
                                   1,
                                   0x40,
                                   0,
                                   64,
                                   6,
                                   0,
                                   0,
                                   127,
                                   0,
                                   0,
                                   1,
                                   127,
                                   0,
                                   0,
                                   1};
  // Source port 0xc000 (49152) and destination port 0x01bb (443), by which tshark picks its TLS
  // dissector. 0x50 gives a header of five 32-bit words, matching the 20 bytes counted above.
  const std::vector<uint8_t> tcp = {0xc0, 0x00, 0x01, 0xbb, 0,    0,    0, 1, 0, 0,
                                    0,    0,    0x50, 0x08, 0xff, 0xff, 0, 0, 0, 0};
  packet.insert(packet.end(), ip.begin(), ip.end());
  packet.insert(packet.end(), tcp.begin(), tcp.end());
  packet.insert(packet.end(), payload.begin(), payload.end());

  // pcap readers learn the byte order from the magic number, so the magic and the other header
  // fields must all be little-endian.
  auto le32 = [](std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  std::vector<uint8_t> file;
  le32(file, 0xa1b2c3d4);
  // Format version 2.4, as two 16-bit numbers.
  file.insert(file.end(), {2, 0, 4, 0});
  le32(file, 0);
  le32(file, 0);
  le32(file, 65535);
  le32(file, 1);  // Ethernet
  // The packet's own header starts here: seconds, microseconds, captured length and original
  // length. The two lengths agree because nothing was cut off.
  le32(file, 1);
  le32(file, 0);
  le32(file, static_cast<uint32_t>(packet.size()));
  le32(file, static_cast<uint32_t>(packet.size()));
  file.insert(file.end(), packet.begin(), packet.end());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<long>(file.size()));
}

std::string runCommand(const std::string& command) { return test_support::runShell(command).output; }

TEST(ChromeClientHello, TsharkDissectsItCleanly) {
  testing::TemporaryDirectory directory;
  const auto capture = directory.path() / "hello.pcap";
  ClientConnection connection(testing::refusingOptions("www.example.com"));
  writePcap(capture, testing::firstFlight(connection));

  // stderr is dropped because the output is compared exactly, and a warning from tshark would
  // break the match.
  const std::string fields =
      runCommand("tshark -n -r '" + capture.string() +
                 "' -T fields -E separator=';' -e tls.handshake.type -e tls.handshake.extensions_server_name"
                 " -e tls.handshake.extensions_alpn_str -e _ws.malformed 2>/dev/null");
  // The line ends in a separator because the fourth field, _ws.malformed, is empty.
  EXPECT_EQ(fields, "1;www.example.com;h2,http/1.1;\n");
  // stderr is kept this time, so if tshark cannot run, the failure message shows why.
  const std::string details = runCommand("tshark -n -V -r '" + capture.string() + "' 2>&1");
  EXPECT_NE(details.find("Handshake Type: Client Hello (1)"), std::string::npos) << details;
  EXPECT_NE(details.find("key_share"), std::string::npos);
  EXPECT_EQ(details.find("Malformed"), std::string::npos) << details;
  EXPECT_EQ(details.find("[Severity level: Error]"), std::string::npos) << details;
}

}  // namespace
}  // namespace velmo::proxycore::tls
