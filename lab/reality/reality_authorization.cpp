/*
 * Decides whether a parsed ClientHello comes from a recognised client, and returns the auth key if
 * it does. The plain fields are checked first, then an X25519 secret between the config's private
 * key and the client's share yields the key that opens the session id. The version, clock and
 * short id checks come last because their values are inside that sealed id.
 */
#include "lab/reality/reality_authorization.hpp"

#include <openssl/evp.h>

#include <algorithm>

#include "proxycore/crypto/openssl_ptr.hpp"
#include "proxycore/tls/constants.hpp"

namespace velmo::lab::reality {
namespace {

namespace group = proxycore::tls::group;
using proxycore::PkeyPtr;

// The reference takes the first stand-alone X25519 share, else the X25519 half of a hybrid share.
const uint8_t* clientX25519(const ParsedClientHello& hello) {
  // The pointer returned leads into the hello's own share data, so the hello must outlive its use.
  for (const ClientKeyShare& share : hello.keyShares) {
    if (share.group == group::x25519 && share.data.size() == 32) return share.data.data();
  }
  const uint8_t* hybrid = nullptr;
  for (const ClientKeyShare& share : hello.keyShares) {
    // A hybrid share is 1184 bytes of ML-KEM-768 key followed by 32 bytes of X25519, 1216 in all,
    // and only the tail is used here.
    if (share.group == group::x25519MlKem768 && share.data.size() == 1184 + 32)
      hybrid = share.data.data() + 1184;
  }
  return hybrid;
}

Result<proxycore::SecretBytes> x25519(std::span<const uint8_t, 32> privateKey, const uint8_t* peer) {
  PkeyPtr ours(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, privateKey.data(), 32));
  PkeyPtr theirs(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer, 32));
  // A private key OpenSSL refuses leaves ctx null, which the check below catches.
  proxycore::PkeyCtxPtr ctx(ours ? EVP_PKEY_CTX_new_from_pkey(nullptr, ours.get(), nullptr) : nullptr);
  size_t length = 32;
  proxycore::SecretBytes secret(32);
  if (!theirs || !ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
      EVP_PKEY_derive_set_peer(ctx.get(), theirs.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), secret.data(), &length) != 1) {
    return fail(openSslErrorText("X25519 with the client's share"));
  }
  return secret;
}

// Packs the parts so that they compare in order: 26.3.27 gives 1704731 and 26.3.9 gives 1704713,
// which is lower.
uint32_t versionNumber(std::span<const uint8_t, 3> v) {
  return (uint32_t{v[0]} << 16) | (uint32_t{v[1]} << 8) | v[2];
}

}  // namespace

Result<proxycore::reality::AuthKey> authorize(const RealityServerConfig& config,
                                              const ParsedClientHello& hello) {
  if (!hello.offersTls13) return fail("client does not offer TLS 1.3");
  if (std::find(config.serverNames.begin(), config.serverNames.end(), hello.serverName) ==
      config.serverNames.end()) {
    return fail("server name \"" + hello.serverName + "\" is not served");
  }
  // The zero fill and the fixed 32-byte span below rely on this length.
  if (hello.sessionId.size() != 32) return fail("session id is not 32 bytes");
  const uint8_t* peer = clientX25519(hello);
  if (peer == nullptr) return fail("no X25519 key share");
  auto shared = x25519(config.privateKey, peer);
  if (!shared) return fail(shared.error());
  const auto key = proxycore::reality::deriveAuthKey(*shared, hello.random);

  // The sealed id sits inside the message that serves as its associated data, so the message is
  // taken with those 32 bytes as zeros.
  std::vector<uint8_t> aad = hello.message;
  std::fill_n(aad.begin() + static_cast<long>(hello.sessionIdOffset), 32, 0);
  auto plaintext = proxycore::reality::openSessionId(
      key, hello.random, std::span<const uint8_t, 32>(hello.sessionId.data(), 32), aad);
  if (!plaintext) return fail(plaintext.error());
  if (versionNumber(plaintext->version) < versionNumber(config.minClientVersion)) {
    return fail("client version is below the minimum");
  }
  if (config.maxTimeDiffSeconds != 0) {
    // Signed 64-bit values let the difference go negative: 100 against 160 gives -60, refused by a
    // limit of 30 and passed by 60.
    const int64_t difference = int64_t{config.unixTime()} - int64_t{plaintext->unixTime};
    if (difference > config.maxTimeDiffSeconds || -difference > config.maxTimeDiffSeconds) {
      return fail("client clock differs by " + std::to_string(difference) + " s");
    }
  }
  if (std::find(config.shortIds.begin(), config.shortIds.end(), plaintext->shortId) ==
      config.shortIds.end()) {
    return fail("short id is not known");
  }
  return key;
}

}  // namespace velmo::lab::reality
