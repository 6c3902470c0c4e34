#pragma once
// The four SHA-3 functions ML-KEM is built on, over OpenSSL's EVP digests. Inputs are given as a list of
// byte strings that are hashed as their concatenation, which is how the standard writes them.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "proxycore/crypto/openssl_ptr.hpp"

namespace velmo::proxycore::mlkem {

using Bytes = std::span<const uint8_t>;

[[nodiscard]] std::array<uint8_t, 32> sha3_256(std::initializer_list<Bytes> parts);
[[nodiscard]] std::array<uint8_t, 64> sha3_512(std::initializer_list<Bytes> parts);
void shake256(std::initializer_list<Bytes> parts, std::span<uint8_t> out);

// A SHAKE128 output stream of unbounded length. OpenSSL 3.0 can finalise a XOF only once, so the
// stream keeps the absorbed state and, when the squeezed bytes run out, squeezes again from a copy with
// a longer length; SHAKE output of length L is a prefix of any longer output.
class Shake128Stream {
 public:
  explicit Shake128Stream(std::initializer_list<Bytes> parts, size_t initialLength = 504);
  void read(std::span<uint8_t> out);

 private:
  void squeezeAtLeast(size_t length);

  MdCtxPtr _absorbed;
  std::vector<uint8_t> _output;
  size_t _position = 0;
};

}  // namespace velmo::proxycore::mlkem
