/*
 * Writes and checks the two MACs that end a handshake message, and seals and opens the cookie
 * replies that supply the key for the second. CookieChecker, the receiving side, derives each
 * cookie from a timed secret and the source bytes, so it stores nothing per sender.
 * CookieGenerator, the sending side, remembers the mac1 that addMacs() wrote; consumeReply() needs
 * it to open a reply, whose cookie then keys mac2 in later messages.
 */
#include "wg/cookie.hpp"

#include <openssl/crypto.h>

#include <string_view>

#include "common/secure_random.hpp"

namespace velmo::wg {
namespace {

ByteView label(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// Constant-time, so timing does not reveal how many bytes matched.
bool equalMacs(ByteView a, ByteView b) { return CRYPTO_memcmp(a.data(), b.data(), macSize) == 0; }

}  // namespace

// The message must hold at least both MACs; with 16-byte MACs, a 148-byte message has mac1 at 116
// and mac2 at 132.
ByteView mac1Of(ByteView message) { return message.subspan(message.size() - 2 * macSize, macSize); }

CookieChecker::CookieChecker(const Key& localPublic)
    : _mac1Key(blake2s({label("mac1----"), localPublic})),
      _cookieKey(blake2s({label("cookie--"), localPublic})) {}

bool CookieChecker::checkMac1(ByteView message) const {
  size_t macOffset = message.size() - 2 * macSize;
  Mac expected = blake2sMac(_mac1Key, {message.first(macOffset)});
  return equalMacs(expected, message.subspan(macOffset, macSize));
}

Mac CookieChecker::cookieFor(ByteView source, Instant now) {
  if (!_secretCreated || now - *_secretCreated >= cookieRefreshTime) {
    // Without a secret no cookie can be checked; a failed random source only makes mac2 checks fail.
    if (secureRandom(_secret)) _secretCreated = now;
  }
  return blake2sMac(_secret, {source});
}

bool CookieChecker::checkMac2(ByteView message, ByteView source, Instant now) {
  // Tested before cookieFor(), which would replace an expired secret; no sender can hold a cookie
  // made from a brand-new one.
  if (!_secretCreated || now - *_secretCreated >= cookieRefreshTime) return false;
  Mac cookie = cookieFor(source, now);
  size_t macOffset = message.size() - macSize;
  Mac expected = blake2sMac(cookie, {message.first(macOffset)});
  return equalMacs(expected, message.subspan(macOffset, macSize));
}

CookieReplyMessage CookieChecker::makeReply(ByteView message, ByteView source, Instant now, uint32_t type,
                                            ByteView nonce) {
  CookieReplyMessage reply{};
  writeLe32(reply.data(), type);
  std::copy_n(message.data() + 4, 4, reply.data() + 4);  // the sender index of the message answered
  std::copy_n(nonce.data(), xnonceSize, reply.data() + 8);
  Mac cookie = cookieFor(source, now);
  // Binding mac1 as associated data ties the reply to the message it answers.
  xaeadSeal(_cookieKey, nonce, cookie, mac1Of(message), std::span(reply).subspan(32, 32));
  return reply;
}

CookieGenerator::CookieGenerator(const Key& remotePublic)
    : _mac1Key(blake2s({label("mac1----"), remotePublic})),
      _cookieKey(blake2s({label("cookie--"), remotePublic})) {}

void CookieGenerator::addMacs(std::span<uint8_t> message, Instant now) {
  size_t mac1Offset = message.size() - 2 * macSize;
  Mac mac1 = blake2sMac(_mac1Key, {ByteView(message.first(mac1Offset))});
  std::copy(mac1.begin(), mac1.end(), message.begin() + static_cast<ptrdiff_t>(mac1Offset));
  _lastMac1 = mac1;
  Mac mac2{};
  // Without a fresh cookie mac2 stays zero.
  if (_cookieReceived && now - *_cookieReceived < cookieRefreshTime) {
    mac2 = blake2sMac(_cookie, {ByteView(message.first(mac1Offset + macSize))});
  }
  std::copy(mac2.begin(), mac2.end(), message.begin() + static_cast<ptrdiff_t>(mac1Offset + macSize));
}

bool CookieGenerator::consumeReply(ByteView reply, Instant now) {
  if (reply.size() != cookieReplySize || !_lastMac1) return false;
  // Opened into a local, so a failed reply leaves the current cookie and _lastMac1 untouched.
  Mac cookie{};
  if (!xaeadOpen(_cookieKey, reply.subspan(8, xnonceSize), reply.subspan(32, 32), *_lastMac1, cookie))
    return false;
  _cookie = cookie;
  _cookieReceived = now;
  _lastMac1.reset();  // one reply per MAC we sent
  return true;
}

}  // namespace velmo::wg
