/*
 * Derives keys in the two HKDF steps, both built on one HMAC helper: extract condenses the input
 * into a pseudorandom key, which expand stretches to the wanted length. Results and intermediate
 * blocks live in SecretBytes, which wipes them on release.
 */
#include "proxycore/crypto/hkdf.hpp"

#include <openssl/hmac.h>

#include <vector>

#include "proxycore/crypto/openssl_ptr.hpp"

namespace velmo::proxycore {

SecretBytes hmac(const EVP_MD* md, std::span<const uint8_t> key, std::span<const uint8_t> data) {
  // Sized for the largest digest, then cut to the length HMAC() reports.
  SecretBytes out(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  // HMAC() wants a non-null key pointer even for an empty key.
  static const uint8_t empty = 0;
  if (HMAC(md, key.empty() ? &empty : key.data(), static_cast<int>(key.size()), data.data(), data.size(),
           out.data(), &length) == nullptr) {
    openSslFatal("HMAC");
  }
  out.resize(length);
  return out;
}

SecretBytes hkdfExtract(const EVP_MD* md, std::span<const uint8_t> salt,
                        std::span<const uint8_t> inputKeyMaterial) {
  if (!salt.empty()) return hmac(md, salt, inputKeyMaterial);
  // An absent salt stands for a hash length of zero bytes, as RFC 5869 defines.
  const std::vector<uint8_t> zeros(static_cast<size_t>(EVP_MD_get_size(md)), 0);
  return hmac(md, zeros, inputKeyMaterial);
}

SecretBytes hkdfExpand(const EVP_MD* md, std::span<const uint8_t> pseudoRandomKey,
                       std::span<const uint8_t> info, size_t length) {
  SecretBytes out;
  SecretBytes block;
  SecretBytes input;
  for (uint8_t counter = 1; out.size() < length; ++counter) {
    // Each block chains in the previous one, which is empty in the first round. With SHA-256 and
    // length 42, two rounds give 64 bytes, cut to 42 below.
    input.assign(block.begin(), block.end());
    input.insert(input.end(), info.begin(), info.end());
    input.push_back(counter);
    block = hmac(md, pseudoRandomKey, input);
    out.insert(out.end(), block.begin(), block.end());
  }
  out.resize(length);
  return out;
}

}  // namespace velmo::proxycore
