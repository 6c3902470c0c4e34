/*
 * Hashes lists of byte strings through OpenSSL's EVP interface. absorb feeds the parts in order
 * into a new context, which the fixed digests and shake256 finalise at once, while Shake128Stream
 * keeps it unfinalised to squeeze from copies. A failing OpenSSL call goes to openSslFatal, so no
 * function here returns an error to its caller.
 */
#include "proxycore/mlkem/sha3.hpp"

#include <algorithm>
#include <cstring>
#include <string>

namespace velmo::proxycore::mlkem {
namespace {

// Fetched once: OpenSSL 3 otherwise looks each digest up again in its provider on every initialisation,
// which costs more than hashing the few hundred bytes ML-KEM feeds it.
const EVP_MD* fetched(const char* name) {
  // The fetched digest is never freed: the static pointers below hold it for the life of the
  // process.
  EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  if (md == nullptr) openSslFatal(std::string("EVP_MD_fetch ") + name);
  return md;
}

const EVP_MD* sha3_256Md() {
  // Initialisation of a function-local static runs once, even when several threads make the first
  // call together.
  static const EVP_MD* md = fetched("SHA3-256");
  return md;
}
const EVP_MD* sha3_512Md() {
  static const EVP_MD* md = fetched("SHA3-512");
  return md;
}
const EVP_MD* shake128Md() {
  static const EVP_MD* md = fetched("SHAKE128");
  return md;
}
const EVP_MD* shake256Md() {
  static const EVP_MD* md = fetched("SHAKE256");
  return md;
}

MdCtxPtr absorb(const EVP_MD* md, std::initializer_list<Bytes> parts) {
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) openSslFatal("EVP_DigestInit_ex");
  for (Bytes part : parts) {
    if (EVP_DigestUpdate(ctx.get(), part.data(), part.size()) != 1) openSslFatal("EVP_DigestUpdate");
  }
  return ctx;
}

template <size_t N>
std::array<uint8_t, N> fixedDigest(const EVP_MD* md, std::initializer_list<Bytes> parts) {
  MdCtxPtr ctx = absorb(md, parts);
  std::array<uint8_t, N> out{};
  unsigned int length = 0;
  // The length test catches a digest whose size differs from N, which would leave part of the
  // array zero.
  if (EVP_DigestFinal_ex(ctx.get(), out.data(), &length) != 1 || length != N) {
    openSslFatal("EVP_DigestFinal_ex");
  }
  return out;
}

}  // namespace

std::array<uint8_t, 32> sha3_256(std::initializer_list<Bytes> parts) {
  return fixedDigest<32>(sha3_256Md(), parts);
}

std::array<uint8_t, 64> sha3_512(std::initializer_list<Bytes> parts) {
  return fixedDigest<64>(sha3_512Md(), parts);
}

void shake256(std::initializer_list<Bytes> parts, std::span<uint8_t> out) {
  MdCtxPtr ctx = absorb(shake256Md(), parts);
  if (EVP_DigestFinalXOF(ctx.get(), out.data(), out.size()) != 1) openSslFatal("EVP_DigestFinalXOF");
}

Shake128Stream::Shake128Stream(std::initializer_list<Bytes> parts, size_t initialLength)
    : _absorbed(absorb(shake128Md(), parts)) {
  squeezeAtLeast(initialLength);
}

// Replaces the buffer with the first `length` bytes of the stream. _position stays valid because
// the bytes already read come out the same again.
void Shake128Stream::squeezeAtLeast(size_t length) {
  // Finalising uses up a context, so it is done on a copy and _absorbed stays ready for a longer
  // squeeze.
  MdCtxPtr copy(EVP_MD_CTX_new());
  if (!copy || EVP_MD_CTX_copy_ex(copy.get(), _absorbed.get()) != 1) openSslFatal("EVP_MD_CTX_copy_ex");
  _output.resize(length);
  if (EVP_DigestFinalXOF(copy.get(), _output.data(), _output.size()) != 1) {
    openSslFatal("EVP_DigestFinalXOF");
  }
}

void Shake128Stream::read(std::span<uint8_t> out) {
  if (_position + out.size() > _output.size()) {
    // Doubling keeps repeated squeezes rare: with 504 bytes used up, a 3-byte read squeezes 1008.
    // The second term covers a read larger than that.
    squeezeAtLeast(std::max(_output.size() * 2, _position + out.size()));
  }
  std::memcpy(out.data(), _output.data() + _position, out.size());
  _position += out.size();
}

}  // namespace velmo::proxycore::mlkem
