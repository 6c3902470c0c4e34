// The seam XTLS Vision needs: when a direction switches to direct copy, the client hands over exactly the
// inner bytes it holds (decrypted but unread, then received but undecrypted) and sends nothing more.
#include <gtest/gtest.h>

#include <cstring>

#include "lab/reality/tests/in_memory_session.hpp"

namespace velmo::lab::reality {
namespace {

using proxycore::tls::ContentType;

std::span<const uint8_t> text(const char* s) { return {reinterpret_cast<const uint8_t*>(s), std::strlen(s)}; }

TEST(DirectCopy, ReadingHandsOverUnreadDataThenUndecryptedBytes) {
  auto session = testing::establishInMemory();
  ASSERT_TRUE(session.has_value());
  ASSERT_TRUE(session->server->writeApplicationData(text("first")).has_value());
  const auto firstRecord = session->server->takeOutput();
  ASSERT_TRUE(session->server->writeApplicationData(text("second")).has_value());
  const auto laterRecords = session->server->takeOutput();
  session->client->receive(firstRecord);
  session->client->receive(laterRecords);

  ASSERT_EQ(session->client->processRecord(), true);
  std::array<uint8_t, 2> part{};
  ASSERT_EQ(session->client->readApplicationData(part), 2u);  // "fi"

  const std::vector<uint8_t> handedOver = session->client->detachReading();
  std::vector<uint8_t> expected{'r', 's', 't'};
  expected.insert(expected.end(), laterRecords.begin(), laterRecords.end());
  EXPECT_EQ(handedOver, expected);
  EXPECT_FALSE(session->client->processRecord().has_value());
}

TEST(DirectCopy, WritingSendsNothingMoreNotEvenAlerts) {
  auto session = testing::establishInMemory();
  ASSERT_TRUE(session.has_value());
  session->client->detachWriting();
  EXPECT_FALSE(session->client->writeApplicationData(text("late")).has_value());
  EXPECT_FALSE(session->client->updateKeys(true).has_value());
  session->client->close();
  // A key update request and then garbage still arrive through the outer TLS on the reading side.
  const std::array<uint8_t, 5> keyUpdate{24, 0, 0, 1, 1};
  ASSERT_TRUE(session->server->sealRecord(ContentType::handshake, keyUpdate).has_value());
  session->client->receive(session->server->takeOutput());
  EXPECT_EQ(session->client->processRecord(), true);
  session->client->receive(std::vector<uint8_t>{23, 3,  3,  0,  20, 1,  2,  3,  4,  5,  6,  7, 8,
                                                9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20});
  EXPECT_FALSE(session->client->processRecord().has_value());
  EXPECT_FALSE(session->client->hasOutput());
}

}  // namespace
}  // namespace velmo::lab::reality
