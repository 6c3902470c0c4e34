// Feeds arbitrary bytes to the JSON parser and every record reader: each must either produce a value
// or throw FormatException, never crash or throw anything else.

#include <cstddef>
#include <cstdint>

#include "client/lib/core/api/api_errors.hpp"
#include "client/lib/core/api/json.hpp"
#include "client/lib/core/api/models.hpp"

using namespace velmo::client;

namespace {

template <typename Record>
void tryRead(const JsonObject& object) {
  try {
    (void)Record::fromJson(object);
  } catch (const FormatException&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  JsonObject object;
  try {
    object = parseJsonObject(text);
    (void)toJson(object);
  } catch (const FormatException&) {
    return 0;
  }
  tryRead<Account>(object);
  tryRead<Device>(object);
  tryRead<DeviceConfig>(object);
  tryRead<VpnNode>(object);
  tryRead<NodeList>(object);
  tryRead<AmneziaWgParams>(object);
  tryRead<XrayParams>(object);
  tryRead<SeenAddress>(object);
  return 0;
}
