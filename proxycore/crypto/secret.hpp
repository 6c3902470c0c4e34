#pragma once
// Fixed-size key material that is wiped when it goes out of scope, so ephemeral handshake secrets do not
// linger in freed memory.

#include <openssl/crypto.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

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

// Heap storage for secrets of run-time length (traffic secrets depend on the negotiated hash): wiped on
// every deallocation, including reallocation while growing.
template <typename T>
struct CleansingAllocator {
  using value_type = T;
  CleansingAllocator() = default;
  template <typename U>
  CleansingAllocator(const CleansingAllocator<U>&) noexcept {}
  T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, size_t n) noexcept {
    OPENSSL_cleanse(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  template <typename U>
  bool operator==(const CleansingAllocator<U>&) const noexcept {
    return true;
  }
};

using SecretBytes = std::vector<uint8_t, CleansingAllocator<uint8_t>>;

}  // namespace velmo::proxycore
