#pragma once
// Fixed-size key material that is wiped when it goes out of scope, so ephemeral handshake secrets do not
// linger in freed memory.

#include <openssl/crypto.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace velmo::proxycore {

template <size_t N>
struct SecretArray {
  std::array<uint8_t, N> bytes{};

  SecretArray() = default;
  SecretArray(const SecretArray&) = default;
  SecretArray& operator=(const SecretArray&) = default;
  ~SecretArray() { OPENSSL_cleanse(bytes.data(), bytes.size()); }

  [[nodiscard]] std::span<uint8_t, N> span() noexcept { return bytes; }
  [[nodiscard]] std::span<const uint8_t, N> span() const noexcept { return bytes; }
  [[nodiscard]] uint8_t* data() noexcept { return bytes.data(); }
  [[nodiscard]] const uint8_t* data() const noexcept { return bytes.data(); }
  [[nodiscard]] static constexpr size_t size() noexcept { return N; }
  friend bool operator==(const SecretArray&, const SecretArray&) = default;
};

}  // namespace velmo::proxycore
