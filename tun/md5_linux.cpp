/*
 * Computes the digest in one OpenSSL call and accepts it only when exactly 16 bytes were written.
 */
#include <openssl/evp.h>

#include "tun/md5.hpp"

namespace velmo::tun {

Result<Md5Digest> md5(std::span<const uint8_t> data) {
  Md5Digest digest{};
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_md5(), nullptr) != 1 ||
      size != digest.size()) {
    return fail("MD5: OpenSSL EVP_Digest failed");
  }
  return digest;
}

}  // namespace velmo::tun
