// The TLS 1.3 limit on a record's content: 2^14 bytes after decryption. A server may pad a record up to
// 256 more bytes of ciphertext, so a record of legal length can still decrypt to too much content; the
// client ends the connection with record_overflow and hands none of it up.
#include <gtest/gtest.h>

#include "lab/reality/tests/in_memory_session.hpp"

namespace velmo::lab::reality {
namespace {

using proxycore::tls::AlertDescription;
using proxycore::tls::ContentType;

struct LimitCase {
  const char* name;
  ContentType type;
  size_t contentLength;
  bool accepted;
};

class RecordLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(RecordLimit, ContentOver16384BytesEndsTheConnectionWithRecordOverflow) {
  const LimitCase& c = GetParam();
  auto session = testing::establishInMemory();
  ASSERT_TRUE(session.has_value());
  // A post-handshake handshake message of this size would be a NewSessionTicket; its bytes do not matter.
  std::vector<uint8_t> content(c.contentLength, 0x5a);
  content[0] = static_cast<uint8_t>(proxycore::tls::HandshakeType::newSessionTicket);
  ASSERT_TRUE(session->server->sealRecord(c.type, content).has_value());
  session->client->receive(session->server->takeOutput());

  auto processed = session->client->processRecord();
  if (c.accepted) {
    ASSERT_EQ(processed, true) << processed.error().text();
    EXPECT_EQ(session->client->applicationDataAvailable(), c.contentLength);
    return;
  }
  ASSERT_FALSE(processed.has_value());
  EXPECT_NE(processed.error().text().find("exceeds"), std::string::npos) << processed.error().text();
  EXPECT_TRUE(session->client->failed());
  EXPECT_EQ(session->client->applicationDataAvailable(), 0u);

  session->server->receive(session->client->takeOutput());
  ASSERT_EQ(session->server->processRecord(), true);
  EXPECT_EQ(session->server->receivedAlert(), static_cast<uint8_t>(AlertDescription::recordOverflow));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordLimit,
    ::testing::Values(LimitCase{"Data16384", ContentType::applicationData, 16384, true},
                      LimitCase{"Data16385", ContentType::applicationData, 16385, false},
                      // The longest content whose record still has a legal ciphertext length.
                      LimitCase{"Data16623", ContentType::applicationData, 16623, false},
                      LimitCase{"Data16640", ContentType::applicationData, 16640, false},
                      LimitCase{"Handshake16385", ContentType::handshake, 16385, false}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
}  // namespace velmo::lab::reality
