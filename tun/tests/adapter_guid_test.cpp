/*
 * Checks adapterGUID against GUIDs computed independently from the MD5 digest of the name, the
 * empty name included, and guidFromBytes against one digest given as raw bytes.
 */
#include <gtest/gtest.h>

#include "tun/adapter_guid.hpp"

namespace velmo::tun {
namespace {

// Expected values from Python: str(uuid.UUID(bytes_le=hashlib.md5(name).digest())).upper().
TEST(AdapterGuid, IsTheNamesMd5DigestReadAsGuidLayout) {
  const struct {
    std::string_view name;
    std::string_view guid;
  } cases[] = {
      {"velmo VPN", "{E7F93E28-E2F5-3B70-EF41-2315C989C7C9}"},
      {"", "{D98C1DD4-008F-04B2-E980-0998ECF8427E}"},
  };
  for (const auto& expected : cases) {
    auto guid = adapterGUID(expected.name);
    ASSERT_TRUE(guid.has_value()) << guid.error().text();
    EXPECT_EQ(toString(*guid), expected.guid) << expected.name;
  }
}

TEST(AdapterGuid, FirstThreeFieldsAreLittleEndian) {
  // The digest behind the table's first GUID: 28 3e f9 e7 must read back as 0xE7F93E28, while the
  // last eight bytes keep their order.
  const std::array<uint8_t, 16> bytes{0x28, 0x3e, 0xf9, 0xe7, 0xf5, 0xe2, 0x70, 0x3b,
                                      0xef, 0x41, 0x23, 0x15, 0xc9, 0x89, 0xc7, 0xc9};
  const Guid guid = guidFromBytes(bytes);
  EXPECT_EQ(guid.data1, 0xE7F93E28u);
  EXPECT_EQ(guid.data2, 0xE2F5u);
  EXPECT_EQ(guid.data3, 0x3B70u);
  EXPECT_EQ(guid.data4, (std::array<uint8_t, 8>{0xef, 0x41, 0x23, 0x15, 0xc9, 0x89, 0xc7, 0xc9}));
}

}  // namespace
}  // namespace velmo::tun
