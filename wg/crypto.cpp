/*
 * Wraps OpenSSL's EVP interface into the hashes, key agreement and authenticated encryption used
 * by WireGuard's handshake and transport. One-off sealing and opening ends in runAead on a context
 * made for that call, after a helper has turned a counter or a 24-byte nonce into the cipher's 12
 * bytes. TransportCipher saves that setup by keeping keyed contexts in an idle list, from which a
 * Lease borrows one and returns it on destruction. A cipher must therefore outlive its leases, and
 * no counter may be sealed twice under one key.
 */
#include "wg/crypto.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "common/fatal.hpp"
#include "common/secure_random.hpp"

namespace velmo::wg {
namespace {

// The EVP objects are fetched once: implicit fetching on every call costs more than a small packet's
// encryption. A failure here means the OpenSSL installation lacks a primitive WireGuard cannot work
// without, which no caller could handle.
[[noreturn]] void missing(const char* what) { throw std::runtime_error(std::string("OpenSSL: ") + what); }

const EVP_MD* blake2sMd() {
  // Initialisation of the static is thread-safe and runs once, so a failed fetch is remembered and
  // later calls throw as well.
  static EVP_MD* md = EVP_MD_fetch(nullptr, "BLAKE2S-256", nullptr);
  if (md == nullptr) missing("BLAKE2S-256 unavailable");
  return md;
}
EVP_MAC* macAlgorithm(const char* name) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, name, nullptr);
  if (mac == nullptr) missing(name);
  return mac;
}
EVP_MAC* blake2sMacAlgorithm() {
  // If macAlgorithm throws, the static stays uninitialised and the next call tries the fetch
  // again.
  static EVP_MAC* mac = macAlgorithm("BLAKE2SMAC");
  return mac;
}
EVP_MAC* hmacAlgorithm() {
  static EVP_MAC* mac = macAlgorithm("HMAC");
  return mac;
}
const EVP_CIPHER* chachaPoly() {
  static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
  if (cipher == nullptr) missing("ChaCha20-Poly1305 unavailable");
  return cipher;
}

// Frees the context even when a failed init in the using function throws. It must not be copied,
// as both copies would free the same context.
struct MacCtx {
  EVP_MAC_CTX* ctx;
  explicit MacCtx(EVP_MAC* mac) : ctx(EVP_MAC_CTX_new(mac)) {
    if (ctx == nullptr) missing("EVP_MAC_CTX_new");
  }
  ~MacCtx() { EVP_MAC_CTX_free(ctx); }
};

struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  CipherCtx() {
    if (ctx == nullptr) missing("EVP_CIPHER_CTX_new");
  }
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

// Puts the counter little-endian into bytes 4 to 11: counter 0x0102 gives nonce[4] = 0x02 and
// nonce[5] = 0x01. Distinct counters give distinct nonces, which matters because a repeated nonce
// under one key repeats the keystream.
std::array<uint8_t, 12> wireguardNonce(uint64_t counter) {
  std::array<uint8_t, 12> nonce{};
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<uint8_t>(counter >> (8 * i));
  return nonce;
}

// One ChaCha20-Poly1305 operation on a context whose key is already set (or set here).
bool runAead(EVP_CIPHER_CTX* ctx, const uint8_t* key, const uint8_t* nonce12, ByteView in, ByteView aad,
             uint8_t* out, bool encrypt) {
  int len = 0;
  // When opening, the last 16 bytes of the input are the tag, so a shorter input would wrap this
  // subtraction; chachaPolyOpen rules that out first.
  size_t body = encrypt ? in.size() : in.size() - tagSize;
  if (EVP_CipherInit_ex(ctx, key == nullptr ? nullptr : chachaPoly(), nullptr, key, nonce12,
                        encrypt ? 1 : 0) != 1)
    return false;
  // A null output pointer tells OpenSSL that these bytes are only authenticated; they have to go
  // in before the body.
  if (!aad.empty() && EVP_CipherUpdate(ctx, nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1)
    return false;
  if (body > 0 && EVP_CipherUpdate(ctx, out, &len, in.data(), static_cast<int>(body)) != 1) return false;
  if (!encrypt) {
    // The expected tag has to be in place before the final call, which compares it.
    if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(tagSize),
                            const_cast<uint8_t*>(in.data() + body)) != 1)
      return false;
  }
  // When opening, a forged message fails here, after the decrypted bytes have already been written
  // to out, so callers must not use out once the result is false.
  if (EVP_CipherFinal_ex(ctx, out + body, &len) != 1) return false;
  if (encrypt) {
    // The tag can be read only after the final call. It goes right behind the body: 20 bytes of
    // plaintext fill out[0..19] and the tag out[20..35].
    return EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(tagSize), out + body) == 1;
  }
  return true;
}

// Reads little-endian on any host: bytes 01 02 03 04 give 0x04030201. The casts come before the
// shifts because a byte promoted to int could overflow when shifted by 24.
uint32_t load32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
// n must be 1 to 31, since shifting 32 bits by 32 is undefined; quarterRound passes 16, 12, 8 and
// 7.
uint32_t rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }
void quarterRound(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d) {
  a += b, d ^= a, d = rotl(d, 16);
  c += d, b ^= c, b = rotl(b, 12);
  a += b, d ^= a, d = rotl(d, 8);
  c += d, b ^= c, b = rotl(b, 7);
}

}  // namespace

// OPENSSL_cleanse is kept by the optimiser, which may drop a plain memset of memory that is not
// read again.
void wipe(std::span<uint8_t> bytes) { OPENSSL_cleanse(bytes.data(), bytes.size()); }

Hash blake2s(std::initializer_list<ByteView> parts) {
  Hash out{};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr || EVP_DigestInit_ex2(ctx, blake2sMd(), nullptr) != 1) missing("BLAKE2s init");
  // No separator goes between parts, so splitting the same bytes as "ab", "c" or as "a", "bc"
  // gives one hash.
  for (ByteView part : parts) EVP_DigestUpdate(ctx, part.data(), part.size());
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, out.data(), &len);
  EVP_MD_CTX_free(ctx);
  return out;
}

Mac blake2sMac(ByteView key, std::initializer_list<ByteView> parts) {
  Mac out{};
  MacCtx mac(blake2sMacAlgorithm());
  // BLAKE2 mixes the digest length into its state, so asking for 16 bytes gives a different value
  // from cutting a 32-byte result short.
  size_t size = macSize;
  OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size), OSSL_PARAM_construct_end()};
  if (EVP_MAC_init(mac.ctx, key.data(), key.size(), params) != 1) missing("BLAKE2SMAC init");
  for (ByteView part : parts) EVP_MAC_update(mac.ctx, part.data(), part.size());
  size_t len = 0;
  EVP_MAC_final(mac.ctx, out.data(), &len, out.size());
  return out;
}

Hash hmacBlake2s(ByteView key, ByteView data) {
  Hash out{};
  MacCtx mac(hmacAlgorithm());
  char digest[] = "BLAKE2S-256";
  // The length 0 makes OpenSSL measure the string itself.
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                         OSSL_PARAM_construct_end()};
  // HMAC refuses a null key pointer even for length 0.
  static const uint8_t emptyKey = 0;
  if (EVP_MAC_init(mac.ctx, key.empty() ? &emptyKey : key.data(), key.size(), params) != 1)
    missing("HMAC-BLAKE2s init");
  EVP_MAC_update(mac.ctx, data.data(), data.size());
  size_t len = 0;
  EVP_MAC_final(mac.ctx, out.data(), &len, out.size());
  return out;
}

// Key and input are condensed into prk, then each output is an HMAC over the previous output and a
// counter byte. For two outputs, the first pass hashes the single byte 1; the second hashes the 32
// bytes of out[0] followed by 2, which fills block's 33 bytes. Neither key nor input is read after
// prk exists, so out may overlap them.
void kdf(ByteView key, ByteView input, std::span<Hash> out) {
  Hash prk = hmacBlake2s(key, input);
  std::array<uint8_t, 33> block{};
  size_t blockLen = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    block[blockLen] = static_cast<uint8_t>(i + 1);
    out[i] = hmacBlake2s(prk, ByteView(block.data(), blockLen + 1));
    std::memcpy(block.data(), out[i].data(), 32);
    blockLen = 32;
  }
  wipe(prk);
  // The block still holds a copy of the last output, which is key material.
  wipe(block);
}

// Clears the low three bits and the top bit and sets the bit below the top: an all-0xFF key
// becomes 0xF8 in byte 0 and 0x7F in byte 31. Clamping twice changes nothing more, so clamped keys
// can be compared directly.
void clamp(Key& privateKey) {
  privateKey[0] &= 0xF8;
  privateKey[31] = static_cast<uint8_t>((privateKey[31] & 0x7F) | 0x40);
}

Key publicKeyOf(const Key& privateKey) {
  Key pub{};
  EVP_PKEY* pkey =
      EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, privateKey.data(), privateKey.size());
  if (pkey == nullptr) missing("X25519 key");
  size_t len = pub.size();
  EVP_PKEY_get_raw_public_key(pkey, pub.data(), &len);
  EVP_PKEY_free(pkey);
  return pub;
}

Result<KeyPair> generateKeyPair() {
  KeyPair pair{};
  // Running out of randomness is reported to the caller as an error, unlike a lacking primitive,
  // which throws.
  if (auto random = secureRandom(pair.privateKey); !random)
    return fail(random.error().wrap("key generation"));
  clamp(pair.privateKey);
  pair.publicKey = publicKeyOf(pair.privateKey);
  return pair;
}

std::optional<Key> x25519(const Key& privateKey, const Key& peerPublic) {
  EVP_PKEY* own =
      EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, privateKey.data(), privateKey.size());
  EVP_PKEY* peer =
      EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peerPublic.data(), peerPublic.size());
  EVP_PKEY_CTX* ctx = own != nullptr ? EVP_PKEY_CTX_new(own, nullptr) : nullptr;
  Key shared{};
  size_t len = shared.size();
  // OpenSSL refuses to derive an all-zero secret, which is exactly the low-order check we need.
  bool ok = ctx != nullptr && peer != nullptr && EVP_PKEY_derive_init(ctx) == 1 &&
            EVP_PKEY_derive_set_peer(ctx, peer) == 1 && EVP_PKEY_derive(ctx, shared.data(), &len) == 1 &&
            len == shared.size();
  // These free functions accept null, so one cleanup path serves success and failure alike.
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(peer);
  EVP_PKEY_free(own);
  // CRYPTO_memcmp takes the same time whatever the bytes are, so the comparison reveals nothing
  // about the secret through timing.
  Key zero{};
  if (!ok || CRYPTO_memcmp(shared.data(), zero.data(), shared.size()) == 0) return std::nullopt;
  return shared;
}

void chachaPolySeal(const Key& key, ByteView nonce12, ByteView plain, ByteView aad, std::span<uint8_t> out) {
  CipherCtx c;
  if (!runAead(c.ctx, key.data(), nonce12.data(), plain, aad, out.data(), true)) missing("AEAD seal");
}

bool chachaPolyOpen(const Key& key, ByteView nonce12, ByteView sealed, ByteView aad, std::span<uint8_t> out) {
  // Exactly 16 bytes is still valid: it is the tag of an empty message.
  if (sealed.size() < tagSize) return false;
  CipherCtx c;
  return runAead(c.ctx, key.data(), nonce12.data(), sealed, aad, out.data(), false);
}

void aeadSeal(const Key& key, uint64_t counter, ByteView plain, ByteView aad, std::span<uint8_t> out) {
  // The temporary nonce array lives until the end of the full expression, so the view of it stays
  // valid throughout the call.
  chachaPolySeal(key, wireguardNonce(counter), plain, aad, out);
}

bool aeadOpen(const Key& key, uint64_t counter, ByteView sealed, ByteView aad, std::span<uint8_t> out) {
  return chachaPolyOpen(key, wireguardNonce(counter), sealed, aad, out);
}

Key hchacha20(const Key& key, ByteView nonce16) {
  // The state is four constant words, eight key words in x[4..11] and four nonce words in
  // x[12..15].
  uint32_t x[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
  for (int i = 0; i < 8; ++i) x[4 + i] = load32(key.data() + 4 * i);
  for (int i = 0; i < 4; ++i) x[12 + i] = load32(nonce16.data() + 4 * i);
  // Ten passes make 20 rounds: the first four calls mix the columns, the last four the diagonals.
  for (int round = 0; round < 10; ++round) {
    quarterRound(x[0], x[4], x[8], x[12]);
    quarterRound(x[1], x[5], x[9], x[13]);
    quarterRound(x[2], x[6], x[10], x[14]);
    quarterRound(x[3], x[7], x[11], x[15]);
    quarterRound(x[0], x[5], x[10], x[15]);
    quarterRound(x[1], x[6], x[11], x[12]);
    quarterRound(x[2], x[7], x[8], x[13]);
    quarterRound(x[3], x[4], x[9], x[14]);
  }
  Key out{};
  // Takes the first and last rows without adding the starting state back, as a ChaCha20 block
  // would; x[12] lands in out[16..19].
  const int words[8] = {0, 1, 2, 3, 12, 13, 14, 15};
  for (int i = 0; i < 8; ++i) {
    for (int b = 0; b < 4; ++b) out[4 * i + b] = static_cast<uint8_t>(x[words[i]] >> (8 * b));
  }
  OPENSSL_cleanse(x, sizeof x);
  return out;
}

namespace {
// Bytes 16 to 23 of the long nonce go behind four zero bytes; the first 16 have gone into the
// subkey. nonce24 must hold 24 bytes.
std::array<uint8_t, 12> xchachaNonce(ByteView nonce24) {
  std::array<uint8_t, 12> nonce{};
  std::memcpy(nonce.data() + 4, nonce24.data() + 16, 8);
  return nonce;
}
}  // namespace

void xaeadSeal(const Key& key, ByteView nonce24, ByteView plain, ByteView aad, std::span<uint8_t> out) {
  Key subkey = hchacha20(key, nonce24.first(16));
  chachaPolySeal(subkey, xchachaNonce(nonce24), plain, aad, out);
  wipe(subkey);
}

bool xaeadOpen(const Key& key, ByteView nonce24, ByteView sealed, ByteView aad, std::span<uint8_t> out) {
  Key subkey = hchacha20(key, nonce24.first(16));
  bool ok = chachaPolyOpen(subkey, xchachaNonce(nonce24), sealed, aad, out);
  wipe(subkey);
  return ok;
}

// State shared by the leases of one cipher. Key and direction are set in the constructor and then
// only read, so mu guards just the idle list. Leased contexts are not in the list and would not be
// freed here.
struct TransportCipher::Contexts {
  Key key;
  bool encrypt;
  std::mutex mu;
  // Holds keyed contexts nobody is using; it grows to the largest number of leases held at once.
  std::vector<EVP_CIPHER_CTX*> idle;
  ~Contexts() {
    for (EVP_CIPHER_CTX* ctx : idle) EVP_CIPHER_CTX_free(ctx);
    wipe(key);
  }
};

TransportCipher::TransportCipher(const Key& key, bool encrypt) : _contexts(std::make_unique<Contexts>()) {
  _contexts->key = key;
  _contexts->encrypt = encrypt;
}

// Defined here because destroying the unique_ptr needs the complete Contexts type, which the
// header only declares.
TransportCipher::~TransportCipher() = default;

TransportCipher::Lease TransportCipher::lease() {
  {
    std::lock_guard lock(_contexts->mu);
    if (!_contexts->idle.empty()) {
      EVP_CIPHER_CTX* ctx = _contexts->idle.back();
      _contexts->idle.pop_back();
      return Lease(*this, ctx);
    }
  }
  // Creating and keying a context happens outside the lock, so other threads can lease meanwhile.
  // The zero nonce only completes the setup; seal and open set their own before any data.
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  auto zero = wireguardNonce(0);
  if (ctx == nullptr || EVP_CipherInit_ex2(ctx, chachaPoly(), _contexts->key.data(), zero.data(),
                                           _contexts->encrypt ? 1 : 0, nullptr) != 1)
    fatal("OpenSSL: transport key");
  return Lease(*this, ctx);
}

TransportCipher::Lease::Lease(Lease&& other) noexcept : _owner(other._owner), _context(other._context) {
  // Without this both leases would return the same context, and two threads could then be handed
  // it at once.
  other._context = nullptr;
}

// The context goes back as it is, even after a failed open, because the next seal or open starts
// it afresh with a new nonce.
TransportCipher::Lease::~Lease() {
  if (_context == nullptr) return;
  std::lock_guard lock(_owner->_contexts->mu);
  _owner->_contexts->idle.push_back(static_cast<EVP_CIPHER_CTX*>(_context));
}

// The tag goes through the provider's parameters directly: EVP_CIPHER_CTX_ctrl would translate each call
// into the same parameters first.
void TransportCipher::Lease::seal(uint64_t counter, ByteView plain, size_t zeros, std::span<uint8_t> out) {
  static constexpr uint8_t zeroBlock[16] = {};
  auto* ctx = static_cast<EVP_CIPHER_CTX*>(_context);
  auto nonce = wireguardNonce(counter);
  int len = 0;
  size_t body = plain.size() + zeros;
  // Null cipher and key keep what lease() set up, so only the nonce changes.
  bool ok = EVP_CipherInit_ex2(ctx, nullptr, nullptr, nonce.data(), 1, nullptr) == 1 &&
            (plain.empty() ||
             EVP_CipherUpdate(ctx, out.data(), &len, plain.data(), static_cast<int>(plain.size())) == 1);
  // Padding is encrypted from a constant block because plain is read-only. With 20 bytes of plain
  // and 12 zeros, body is 32, one pass encrypts 12 zeros at out[20..31], and the tag takes
  // out[32..47].
  for (size_t at = plain.size(); ok && at < body; at += sizeof zeroBlock) {
    size_t n = std::min(sizeof zeroBlock, body - at);
    ok = EVP_CipherUpdate(ctx, out.data() + at, &len, zeroBlock, static_cast<int>(n)) == 1;
  }
  // This only describes where the tag goes; the bytes are written by EVP_CIPHER_CTX_get_params
  // after the final call.
  OSSL_PARAM params[] = {OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG, out.data() + body, tagSize),
                         OSSL_PARAM_construct_end()};
  ok = ok && EVP_CipherFinal_ex(ctx, out.data() + body, &len) == 1 && EVP_CIPHER_CTX_get_params(ctx, params) == 1;
  if (!ok) fatal("OpenSSL: transport seal");
}

bool TransportCipher::Lease::open(uint64_t counter, ByteView sealed, std::span<uint8_t> out) {
  if (sealed.size() < tagSize) return false;
  auto* ctx = static_cast<EVP_CIPHER_CTX*>(_context);
  auto nonce = wireguardNonce(counter);
  size_t body = sealed.size() - tagSize;
  int len = 0;
  OSSL_PARAM params[] = {OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG,
                                                           const_cast<uint8_t*>(sealed.data() + body), tagSize),
                         OSSL_PARAM_construct_end()};
  // The expected tag travels with the nonce in the init call, and the final call compares it. A
  // body of 0 skips decryption but is still authenticated. Counters are not remembered here, so
  // spotting a replayed one is up to the caller.
  return EVP_CipherInit_ex2(ctx, nullptr, nullptr, nonce.data(), 0, params) == 1 &&
         (body == 0 || EVP_CipherUpdate(ctx, out.data(), &len, sealed.data(), static_cast<int>(body)) == 1) &&
         EVP_CipherFinal_ex(ctx, out.data() + body, &len) == 1;
}

}  // namespace velmo::wg
