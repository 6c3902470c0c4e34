// Data through an established session in pieces that never line up with records, both ways.
#include <gtest/gtest.h>

#include <numeric>

#include "lab/reality/tests/in_memory_session.hpp"

namespace velmo::lab::reality {
namespace {

// The shift term keeps blocks from looking alike. With seed 7, bytes 0 and 256 are both 7, but
// byte 512 is 8, and bytes 16384 apart differ by 32, so a lost or swapped full-size record shows
// up in the comparison.
std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(seed + i * 31 + (i >> 9));
  return data;
}

TEST(InMemoryTransfer, MisalignedDeliveryKeepsEveryByteInOrder) {
  auto session = testing::establishInMemory();
  ASSERT_TRUE(session.has_value());
  const auto download = pattern(1 << 20, 7);
  ASSERT_TRUE(session->server->writeApplicationData(download).has_value());
  const auto wire = session->server->takeOutput();

  std::vector<uint8_t> received;
  std::array<uint8_t, 3000> buffer;
  // Steps of 1777 bytes cut through record headers and ciphertext alike; the last piece is
  // whatever remains.
  for (size_t offset = 0; offset < wire.size(); offset += 1777) {
    session->client->receive(std::span(wire).subspan(offset, std::min<size_t>(1777, wire.size() - offset)));
    for (;;) {
      auto processed = session->client->processRecord();
      ASSERT_TRUE(processed.has_value()) << processed.error().text();
      // Empties the decrypted data after each record, so it never piles up in the client.
      while (size_t n = session->client->readApplicationData(buffer))
        received.insert(received.end(), buffer.begin(), buffer.begin() + n);
      if (!*processed) break;
    }
    // What stays behind is an incomplete record, at most 16645 bytes with its header; one delivery
    // of slack makes the bound 18422.
    EXPECT_LT(session->client->unprocessedInput().size(), 16384u + 256 + 5 + 1777);
  }
  EXPECT_EQ(received, download);

  const auto upload = pattern(300000, 3);
  ASSERT_TRUE(session->client->writeApplicationData(upload).has_value());
  session->server->receive(session->client->takeOutput());
  std::vector<uint8_t> uploaded;
  // Unlike the download, every record is processed before anything is read, so the server has to
  // hold all 300000 bytes at once.
  for (;;) {
    auto processed = session->server->processRecord();
    ASSERT_TRUE(processed.has_value()) << processed.error().text();
    if (!*processed) break;
  }
  uploaded.resize(session->server->applicationDataAvailable());
  EXPECT_EQ(session->server->readApplicationData(uploaded), upload.size());
  EXPECT_EQ(uploaded, upload);
}

}  // namespace
}  // namespace velmo::lab::reality
