// The Vision padding reader on arbitrary bytes, cut into reads at sizes taken from the input itself.
#include <cstddef>
#include <cstdint>
#include <span>

#include "proxycore/vless/vision_padding.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmo::proxycore::vless;
  static const UserId user = *UserId::parse("b831381d-6324-4d53-ad4f-8cda48b30811");
  if (size < 1) return 0;
  const size_t step = size_t{data[0]} * 37 + 1;
  VisionTrafficState state;
  VisionReader reader(user, state);
  std::span<const uint8_t> rest(data + 1, size - 1);
  size_t produced = 0;
  while (!rest.empty()) {
    const auto piece = rest.first(std::min(step, rest.size()));
    rest = rest.subspan(piece.size());
    auto out = reader.decode(piece);
    if (!out) return 0;
    produced += out->content.size();
  }
  if (auto tail = reader.finish()) produced += tail->size();
  if (produced > size) __builtin_trap();  // the reader never makes up bytes
  return 0;
}
