#pragma once
// Reading a client's HTTP/2 bytes in tests: the frames after the connection preface, and the fields of a
// header block.

#include <nghttp2/nghttp2.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmo::proxycore::xhttp::testing {

inline constexpr std::string_view kClientPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

struct Frame {
  uint8_t type = 0;
  uint8_t flags = 0;
  int32_t stream = 0;
  std::vector<uint8_t> payload;
};

// The complete frames that follow the preface at the start of `bytes`.
inline std::vector<Frame> framesAfterPreface(std::span<const uint8_t> bytes) {
  std::vector<Frame> frames;
  size_t at = kClientPreface.size();
  while (at + 9 <= bytes.size()) {
    const size_t length = size_t{bytes[at]} << 16 | size_t{bytes[at + 1]} << 8 | bytes[at + 2];
    if (at + 9 + length > bytes.size()) break;
    Frame frame;
    frame.type = bytes[at + 3];
    frame.flags = bytes[at + 4];
    frame.stream =
        static_cast<int32_t>((uint32_t{bytes[at + 5]} & 0x7f) << 24 | uint32_t{bytes[at + 6]} << 16 |
                             uint32_t{bytes[at + 7]} << 8 | bytes[at + 8]);
    frame.payload.assign(bytes.begin() + static_cast<long>(at + 9),
                         bytes.begin() + static_cast<long>(at + 9 + length));
    frames.push_back(std::move(frame));
    at += 9 + length;
  }
  return frames;
}

// The fields of the first header block a fresh decoder reads (a HEADERS frame without padding or priority).
inline std::vector<std::pair<std::string, std::string>> headerFields(std::span<const uint8_t> block) {
  nghttp2_hd_inflater* inflater = nullptr;
  std::vector<std::pair<std::string, std::string>> fields;
  if (nghttp2_hd_inflate_new(&inflater) != 0) return fields;
  while (true) {
    nghttp2_nv nv{};
    int flags = 0;
    const auto used = nghttp2_hd_inflate_hd2(inflater, &nv, &flags, block.data(), block.size(), 1);
    if (used < 0) break;
    block = block.subspan(static_cast<size_t>(used));
    if (flags & NGHTTP2_HD_INFLATE_EMIT) {
      fields.emplace_back(std::string(reinterpret_cast<const char*>(nv.name), nv.namelen),
                          std::string(reinterpret_cast<const char*>(nv.value), nv.valuelen));
    }
    if ((flags & NGHTTP2_HD_INFLATE_FINAL) || (used == 0 && block.empty())) break;
  }
  nghttp2_hd_inflate_del(inflater);
  return fields;
}

}  // namespace velmo::proxycore::xhttp::testing
