// What a hostile or broken server can send before and during the handshake: every case must end the
// connection with an error and the right alert, never crash, and never be mistaken for progress.
#include <gtest/gtest.h>

#include <algorithm>

#include "proxycore/tests/tls_test_support.hpp"
#include "proxycore/tls/wire.hpp"

namespace velmo::proxycore::tls {
namespace {

// Frames body as an unencrypted TLS record: type, version, big-endian length, body. The length
// field holds 16 bits, so a body above 65535 bytes would get a wrong length.
std::vector<uint8_t> record(uint8_t type, std::vector<uint8_t> body, uint16_t version = 0x0303) {
  std::vector<uint8_t> out{type, static_cast<uint8_t>(version >> 8), static_cast<uint8_t>(version),
                           static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// The defaults describe a TLS 1.3 answer with an X25519 share, so a case can alter one field and
// leave the rest well formed. sessionId starts empty and has to be set to the client's.
struct HelloFields {
  std::vector<uint8_t> sessionId;
  uint16_t suite = 0x1301;
  // nullopt leaves out the supported_versions extension, which is how a server limited to TLS 1.2
  // answers.
  std::optional<uint16_t> version = 0x0304;
  uint16_t group = 0x001d;
  std::vector<uint8_t> share = std::vector<uint8_t>(32, 9);
};

// Each block call puts a length of that many bits before what its lambda writes. The outer lengths
// therefore stay consistent when a case changes the share size, and the client gets as far as
// checking the share itself.
std::vector<uint8_t> serverHello(const HelloFields& f) {
  ByteWriter w;
  w.u8(2);
  w.block24([&] {
    // TLS 1.3 keeps 0x0303 in this legacy field; the version that counts travels in extension 43
    // below.
    w.u16(0x0303);
    // Any filler works as the random except the fixed value that marks a HelloRetryRequest.
    w.bytes(std::vector<uint8_t>(32, 0x42));
    w.block8([&] { w.bytes(f.sessionId); });
    w.u16(f.suite);
    w.u8(0);
    w.block16([&] {
      if (f.version) {
        w.u16(43);
        w.block16([&] { w.u16(*f.version); });
      }
      // Extension 51 is key_share; in a ServerHello it holds one group and one share, without a
      // list length around them.
      w.u16(51);
      w.block16([&] {
        w.u16(f.group);
        w.block16([&] { w.bytes(f.share); });
      });
    });
  });
  return record(22, w.data());
}

std::vector<uint8_t> sessionIdOf(const std::vector<uint8_t>& clientHelloRecord) {
  // The id follows 5 bytes of record header, 4 of handshake header, 2 of version, 32 of random and
  // 1 of id length: 5 + 4 + 2 + 32 + 1 = 44. The range is not checked, so the caller must pass a
  // complete hello with a 32-byte id.
  return {clientHelloRecord.begin() + 44, clientHelloRecord.begin() + 76};
}

struct HostileCase {
  const char* name;
  // Builds the server's bytes from the session id our hello carried.
  std::function<std::vector<uint8_t>(const std::vector<uint8_t>& sessionId)> serverBytes;
  // Only a part of the error text, searched for as a substring.
  std::string expectedError;
  std::optional<AlertDescription> expectedAlert;  // nullopt: we must not answer (the server sent an alert)
};

class TlsHostileInput : public ::testing::TestWithParam<HostileCase> {};

TEST_P(TlsHostileInput, EndsTheConnectionWithAnError) {
  const HostileCase& c = GetParam();
  ClientConnection connection(testing::refusingOptions());
  const auto hello = testing::firstFlight(connection);
  // firstFlight returns nothing when the connection does not start, and sessionIdOf would then
  // read out of bounds.
  ASSERT_FALSE(hello.empty());
  connection.receive(c.serverBytes(sessionIdOf(hello)));

  // processRecord yields true after consuming a record, false when it needs more input, and an
  // error on failure. A loop that ends on false means the client is still waiting for the server,
  // which the next assertion rejects.
  Result<bool> processed = true;
  while (processed && *processed) processed = connection.processRecord();
  ASSERT_FALSE(processed.has_value()) << "no error for " << c.name;
  EXPECT_NE(processed.error().text().find(c.expectedError), std::string::npos) << processed.error().text();
  EXPECT_TRUE(connection.failed());

  // firstFlight already took the hello out, so only the client's reaction is left here.
  const auto output = connection.takeOutput();
  if (c.expectedAlert) {
    // Before the keys exist the alert is plain: 15 03 03 00 02 02 <description>.
    ASSERT_EQ(output.size(), 7u);
    EXPECT_EQ(output[0], 21);
    EXPECT_EQ(output[5], 2);
    EXPECT_EQ(output[6], static_cast<uint8_t>(*c.expectedAlert));
  } else {
    EXPECT_TRUE(output.empty());
  }
  EXPECT_FALSE(connection.processRecord().has_value()) << "a failed connection stays failed";
  EXPECT_FALSE(connection.writeApplicationData(std::vector<uint8_t>{1}).has_value());
}

// Turns an edit of HelloFields into a serverBytes function. The client's session id is filled in
// before the edit runs, so an edit can still overwrite it, as SessionIdNotEchoed does.
const auto kWithSession = [](auto edit) {
  return [edit](const std::vector<uint8_t>& sessionId) {
    HelloFields f;
    f.sessionId = sessionId;
    edit(f);
    return serverHello(f);
  };
};

// The expected texts show code points in decimal: 0xc02b appears as 49195 and 0x0017 as 23. The
// case names become test names, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, TlsHostileInput,
    ::testing::Values(
        HostileCase{"OversizeRecord",
                    [](auto&) {
                      // Announces 0x4001 = 16385 bytes, one more than the 16384 a plaintext record
                      // may hold. No body follows, so the client has to refuse on the header alone
                      // instead of waiting.
                      return std::vector<uint8_t>{22, 3, 3, 0x40, 0x01};
                    },
                    "exceeds the protocol limit", AlertDescription::recordOverflow},
        HostileCase{"NotTls",
                    [](auto&) { return std::vector<uint8_t>{'H', 'T', 'T', 'P', '/', '1', '.', '1'}; },
                    "version other than 3.x", AlertDescription::decodeError},
        HostileCase{"ApplicationDataFirst",
                    [](auto&) {
                      return record(23, {1, 2, 3});
                    },
                    "unexpected TLS record", AlertDescription::unexpectedMessage},
        HostileCase{"HugeHandshakeMessage",
                    [](auto&) {
                      // The handshake header claims 0xffffff = 16777215 bytes and only one is
                      // present; the claim itself must be refused, not buffered for.
                      return record(22, {2, 0xff, 0xff, 0xff, 0});
                    },
                    "larger than allowed", AlertDescription::decodeError},
        HostileCase{"EmptyHandshakeRecord", [](auto&) { return record(22, {}); }, "empty handshake record",
                    AlertDescription::decodeError},
        HostileCase{"TruncatedServerHello",
                    [](auto&) {
                      // The message is complete by its own length of 3, but its body ends after
                      // the version and one byte of the random.
                      return record(22, {2, 0, 0, 3, 3, 3, 0});
                    },
                    "malformed ServerHello", AlertDescription::decodeError},
        HostileCase{"WrongHandshakeMessage",
                    [](auto&) {
                      // Type 11 is Certificate, which cannot come before the ServerHello.
                      return record(22, {11, 0, 0, 0});
                    },
                    "unexpected handshake message 11", AlertDescription::unexpectedMessage},
        HostileCase{"Tls12Server", kWithSession([](HelloFields& f) { f.version.reset(); }),
                    "only TLS 1.3 is supported", AlertDescription::protocolVersion},
        HostileCase{"SessionIdNotEchoed", kWithSession([](HelloFields& f) { f.sessionId.assign(32, 0); }),
                    "did not echo the session id", AlertDescription::illegalParameter},
        HostileCase{"SuiteNotOffered", kWithSession([](HelloFields& f) { f.suite = 0xc02b; }),
                    "cipher suite 49195 that was not offered", AlertDescription::illegalParameter},
        HostileCase{"GroupNotShared", kWithSession([](HelloFields& f) { f.group = 0x0017; }),
                    "group 23 that was not shared", AlertDescription::illegalParameter},
        HostileCase{"ShortX25519Share", kWithSession([](HelloFields& f) { f.share.resize(31); }),
                    "X25519 public key has 31 bytes", AlertDescription::illegalParameter},
        HostileCase{"ZeroX25519Share", kWithSession([](HelloFields& f) { f.share.assign(32, 0); }),
                    "key agreement", AlertDescription::illegalParameter},
        HostileCase{"HybridShareWrongLength", kWithSession([](HelloFields& f) {
                      f.group = 0x11ec;
                      // One byte short: the server's hybrid share is a 1088-byte ML-KEM-768
                      // ciphertext plus a 32-byte X25519 key, 1120 in total.
                      f.share.assign(1119, 1);
                    }),
                    "X25519MLKEM768 server share has 1119 bytes, expected 1120",
                    AlertDescription::illegalParameter},
        HostileCase{"BadChangeCipherSpec", [](auto&) { return record(20, {2}); },
                    "unexpected ChangeCipherSpec", AlertDescription::unexpectedMessage},
        HostileCase{"ServerAlert",
                    [](auto&) {
                      // Level 2 is fatal and description 40 is handshake_failure.
                      return record(21, {2, 40});
                    },
                    "sent alert handshake_failure", std::nullopt}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(TlsHostileInput, WaitsForTheRestOfAPartialRecord) {
  ClientConnection connection(testing::refusingOptions());
  (void)testing::firstFlight(connection);
  // The header announces 80 bytes and two have arrived. That is no error: processRecord reports
  // false and all 7 bytes stay queued for the next receive.
  connection.receive(std::vector<uint8_t>{22, 3, 3, 0, 80, 2, 0});
  auto processed = connection.processRecord();
  ASSERT_TRUE(processed.has_value());
  EXPECT_FALSE(*processed);
  EXPECT_FALSE(connection.failed());
  EXPECT_EQ(connection.unprocessedInput().size(), 7u);
}

// HelloRetryRequest asking for P-384 with a cookie: the second hello must carry the cookie and one P-384
// share, after exactly one ChangeCipherSpec; a second retry is refused.
TEST(TlsHelloRetry, RetriesWithTheCookieAndTheAskedGroup) {
  ClientConnection connection(testing::refusingOptions());
  const auto hello = testing::firstFlight(connection);
  ByteWriter w;
  w.u8(2);
  w.block24([&] {
    w.u16(0x0303);
    // This fixed random is what tells a HelloRetryRequest from an ordinary ServerHello, since both
    // use message type 2.
    w.bytes(std::vector<uint8_t>{0xcf, 0x21, 0xad, 0x74, 0xe5, 0x9a, 0x61, 0x11, 0xbe, 0x1d, 0x8c,
                                 0x02, 0x1e, 0x65, 0xb8, 0x91, 0xc2, 0xa2, 0x11, 0x16, 0x7a, 0xbb,
                                 0x8c, 0x5e, 0x07, 0x9e, 0x09, 0xe2, 0xc8, 0xa8, 0x33, 0x9c});
    w.block8([&] { w.bytes(sessionIdOf(hello)); });
    w.u16(0x1302);
    w.u8(0);
    w.block16([&] {
      w.u16(43);
      w.block16([&] { w.u16(0x0304); });
      w.u16(51);
      // In a retry, key_share names only the wanted group, here P-384, and carries no key.
      w.block16([&] { w.u16(0x0018); });
      w.u16(44);
      // The outer block is the extension length (4), the inner one the cookie's own length (2).
      w.block16([&] { w.block16([&] { w.bytes(std::vector<uint8_t>{'c', 'k'}); }); });
    });
  });
  const auto retryRecord = record(22, w.data());
  connection.receive(retryRecord);
  ASSERT_EQ(connection.processRecord(), true);
  EXPECT_TRUE(connection.session().helloRetried);

  const auto output = connection.takeOutput();
  ASSERT_GT(output.size(), 6u);
  EXPECT_EQ(std::vector<uint8_t>(output.begin(), output.begin() + 6),
            (std::vector<uint8_t>{20, 3, 3, 0, 1, 1}));
  const std::vector<uint8_t> second(output.begin() + 6, output.end());
  EXPECT_EQ(second[0], 22);
  EXPECT_EQ(second[1], 3);
  EXPECT_EQ(second[2], 3);
  const auto contains = [&](const std::vector<uint8_t>& needle) {
    return std::search(second.begin(), second.end(), needle.begin(), needle.end()) != second.end();
  };
  EXPECT_TRUE(contains({0x00, 0x2c, 0x00, 0x04, 0x00, 0x02, 'c', 'k'})) << "cookie echoed";
  // The lengths nest: 0x61 = 97 bytes for an uncompressed P-384 point (0x04 and two 48-byte
  // coordinates), 0x65 = 101 with group and key length, 0x67 = 103 with the list length. A second
  // share would make the outer two larger.
  EXPECT_TRUE(contains({0x00, 0x33, 0x00, 0x67, 0x00, 0x65, 0x00, 0x18, 0x00, 0x61, 0x04}))
      << "one P-384 share";
  // 0x04c0 = 1216 is the size of a client's hybrid share.
  EXPECT_FALSE(contains({0x11, 0xec, 0x04, 0xc0})) << "no hybrid share any more";
  // A key_share body of 103 bytes takes the place of one of 1263, and the cookie extension adds 4
  // bytes of header, 2 of length and 2 of cookie.
  EXPECT_EQ(second.size(), hello.size() - 1263 + 103 + 8) << "only the key share and the cookie changed";

  connection.receive(retryRecord);
  auto again = connection.processRecord();
  ASSERT_FALSE(again.has_value());
  EXPECT_NE(again.error().text().find("second HelloRetryRequest"), std::string::npos);
}

TEST(TlsHostileInput, GarbageUnderHandshakeKeysFailsAuthentication) {
  ClientConnection connection(testing::refusingOptions());
  const auto hello = testing::firstFlight(connection);
  auto serverKey = KeyShare::generate(group::x25519);
  ASSERT_TRUE(serverKey.has_value());
  HelloFields f;
  f.sessionId = sessionIdOf(hello);
  // A real public key lets the key agreement succeed, so both sides' handshake keys exist when the
  // garbage arrives.
  f.share.assign(serverKey->publicBytes().begin(), serverKey->publicBytes().end());
  connection.receive(serverHello(f));
  connection.receive(record(20, {1}));  // the middlebox-compatibility ChangeCipherSpec is ignored
  // 40 bytes are more than the 16-byte authentication tag, so the record is long enough to be
  // decrypted and fails on the tag, not on its length.
  connection.receive(record(23, std::vector<uint8_t>(40, 0x5a)));
  // The first two calls consume the ServerHello and the ChangeCipherSpec; the third meets the
  // garbage.
  EXPECT_EQ(connection.processRecord(), true);
  EXPECT_EQ(connection.processRecord(), true);
  auto processed = connection.processRecord();
  ASSERT_FALSE(processed.has_value());
  EXPECT_NE(processed.error().text().find("failed authentication"), std::string::npos);
  // Our first encrypted record is preceded by exactly one ChangeCipherSpec, as Chrome sends it.
  const auto output = connection.takeOutput();
  ASSERT_GE(output.size(), 6u + 5u);
  EXPECT_EQ(std::vector<uint8_t>(output.begin(), output.begin() + 6),
            (std::vector<uint8_t>{20, 3, 3, 0, 1, 1}));
  // Type 23 shows that the answer is encrypted: once keys exist, an alert no longer goes out as a
  // plain type 21 record.
  EXPECT_EQ(output[6], 23);
}

// Our own writer never sends a length prefix that its vector has outgrown: that would corrupt the peer's
// parse of everything after it.
TEST(ByteWriterDeathTest, AVectorLongerThanItsPrefixEndsTheProcess) {
  ByteWriter fits;
  // 255 is the largest length that one prefix byte can hold.
  fits.block8([&] { fits.bytes(std::vector<uint8_t>(255, 0xAB)); });
  EXPECT_EQ(fits.data().front(), 255);
  // The statement runs in a child process, so ending that process does not end the test run.
  EXPECT_DEATH(
      {
        ByteWriter writer;
        writer.block8([&] { writer.bytes(std::vector<uint8_t>(256, 0xAB)); });
      },
      "fatal: TLS vector longer than its length prefix allows");
}

}  // namespace
}  // namespace velmo::proxycore::tls
