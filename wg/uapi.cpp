// The UAPI "set" and "get" operations, with wireguard-go's keys and errno answers plus the AmneziaWG
// device keys. Obfuscation keys are staged and checked together when the operation ends, because their
// rules (disjoint header ranges, junk bounds) span several keys.
#include <charconv>
#include <string>

#include "common/hex.hpp"
#include "wg/device.hpp"

namespace velmo::wg {
namespace {

// Accepts plain decimal digits only. from_chars takes no blank, plus sign or, for an unsigned
// type, minus sign, and the check on end refuses anything left over, so " 1", "-1" and "1x" all
// fail. A number too large for 64 bits fails through ec, one merely above max through the last
// test.
std::optional<uint64_t> parseUnsigned(std::string_view text, uint64_t max) {
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > max)
    return std::nullopt;
  return value;
}

std::optional<Key> parseKey(std::string_view text) {
  // The exact length is checked first, so the copy below fills the key and cannot run past it.
  if (text.size() != 2 * keySize) return std::nullopt;
  auto bytes = fromHex(text);
  if (!bytes) return std::nullopt;
  Key key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

void line(std::string& out, std::string_view key, std::string_view value) {
  out += key;
  out += '=';
  out += value;
  out += '\n';
}

}  // namespace

class Device::UapiSetOperation {
 public:
  // The copy starts from the current settings, so keys the body does not name keep their values
  // and are checked together with the new ones.
  explicit UapiSetOperation(Device& device) : _d(device), _obfuscation(device._obfuscation) {}

  int apply(std::string_view body) {
    size_t start = 0;
    while (start < body.size()) {
      size_t end = body.find('\n', start);
      std::string_view text =
          body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
      // A last line without a newline still counts: it runs to the end of the body and ends the
      // loop.
      start = end == std::string_view::npos ? body.size() : end + 1;
      if (text.empty()) break;
      size_t eq = text.find('=');
      if (eq == std::string_view::npos) return finish(uapi_errno::protocol);
      // Only the first equals sign splits the line; later ones belong to the value.
      if (int err = handle(text.substr(0, eq), text.substr(eq + 1)); err != 0) return finish(err);
    }
    return finish(0);
  }

 private:
  int handle(std::string_view key, std::string_view value) {
    if (key == "public_key") {
      // The previous section is closed before the new key is parsed, so its keepalive is sent even
      // if this line is refused.
      endPeer();
      auto publicKey = parseKey(value);
      if (!publicKey) return uapi_errno::invalid;
      _inPeer = true;
      // The device's own public key opens a section that is checked but has no effect. A
      // private_key line earlier in the same body already counts here.
      _dummy = _d._hasPrivateKey && *publicKey == _d._identity.publicKey;
      _created = false;
      _peer = nullptr;
      if (_dummy) return 0;
      _peer = _d.peerFor(*publicKey);
      if (_peer == nullptr) {
        _peer = &_d.addPeer(*publicKey);
        _created = true;
      }
      // Kept so that endPeer() can tell a keepalive switched on from one only changed.
      _keepaliveBefore = _peer->persistentKeepalive;
      return 0;
    }
    // _inPeer is never reset, so device keys must come before the first public_key line.
    return _inPeer ? peerKey(key, value) : deviceKey(key, value);
  }

  int deviceKey(std::string_view key, std::string_view value) {
    if (key == "private_key") {
      auto privateKey = parseKey(value);
      if (!privateKey) return uapi_errno::invalid;
      _d.setPrivateKey(*privateKey);
      return 0;
    }
    if (key == "listen_port") {
      auto port = parseUnsigned(value, 65535);
      if (!port) return uapi_errno::invalid;
      return _d.rebind(static_cast<uint16_t>(*port)) ? 0 : uapi_errno::addressInUse;
    }
    if (key == "fwmark") {
      auto mark = parseUnsigned(value, 0xFFFFFFFFu);
      if (!mark) return uapi_errno::invalid;
      _d._fwmark = static_cast<uint32_t>(*mark);
      // While the device is down the mark is only stored.
      if (_d._up && !_d._transport.setMark(_d._fwmark)) return uapi_errno::addressInUse;
      return 0;
    }
    if (key == "replace_peers") {
      if (value != "true") return uapi_errno::invalid;
      _d.removeAllPeers();
      return 0;
    }
    return obfuscationKey(key, value);
  }

  int obfuscationKey(std::string_view key, std::string_view value) {
    _obfuscationTouched = true;
    if (key == "jc" || key == "jmin" || key == "jmax") {
      auto number = parseUnsigned(value, 0xFFFFFFFFu);
      if (!number) return uapi_errno::invalid;
      uint32_t& field = key == "jc"     ? _obfuscation.junkCount
                        : key == "jmin" ? _obfuscation.junkMin
                                        : _obfuscation.junkMax;
      field = static_cast<uint32_t>(*number);
      return 0;
    }
    if (key.size() == 2 && (key[0] == 's' || key[0] == 'h') && key[1] >= '1' && key[1] <= '4') {
      // Names count from 1 and slots from 0: s3 and h3 both go to slot 2.
      size_t slot = static_cast<size_t>(key[1] - '1');
      if (key[0] == 's') {
        auto size = parseUnsigned(value, 65535);
        if (!size) return uapi_errno::invalid;
        _obfuscation.prefix[slot] = static_cast<uint16_t>(*size);
      } else {
        auto range = HeaderRange::parse(value);
        if (!range) return uapi_errno::invalid;
        _obfuscation.header[slot] = *range;
      }
      return 0;
    }
    if (key.size() == 2 && key[0] == 'i' && key[1] >= '1' && key[1] <= '5') {
      auto packet = SignaturePacket::parse(value);
      if (!packet) return uapi_errno::invalid;
      _obfuscation.signature[static_cast<size_t>(key[1] - '1')] = std::move(*packet);
      return 0;
    }
    return uapi_errno::invalid;
  }

  int peerKey(std::string_view key, std::string_view value) {
    // Only the effect is skipped for such a section: each value is still parsed, so a malformed
    // one is answered with invalid.
    bool ignore = _dummy || _peer == nullptr;
    if (key == "update_only") {
      if (value != "true") return uapi_errno::invalid;
      // Drops the peer only if this section's public_key line created it; one that existed before
      // stays and takes the lines that follow.
      if (_created && !ignore) dropPeer();
      return 0;
    }
    if (key == "remove") {
      if (value != "true") return uapi_errno::invalid;
      if (!ignore) dropPeer();
      return 0;
    }
    if (key == "preshared_key") {
      auto psk = parseKey(value);
      if (!psk) return uapi_errno::invalid;
      if (!ignore) {
        _peer->presharedKey = *psk;
        // The derived keys depend on the preshared key as well, so they are rebuilt whenever it
        // changes.
        _peer->keys = makePeerKeys(_d._identity, _peer->publicKey, *psk);
      }
      return 0;
    }
    if (key == "endpoint") {
      auto endpoint = Endpoint::parse(value);
      if (!endpoint) return uapi_errno::invalid;
      if (!ignore) _peer->endpoint = *endpoint;
      return 0;
    }
    if (key == "persistent_keepalive_interval") {
      auto seconds = parseUnsigned(value, 65535);
      if (!seconds) return uapi_errno::invalid;
      if (!ignore) _peer->persistentKeepalive = static_cast<uint16_t>(*seconds);
      return 0;
    }
    if (key == "replace_allowed_ips") {
      if (value != "true") return uapi_errno::invalid;
      if (!ignore) _d._allowedIps.removePeer(_peer);
      return 0;
    }
    if (key == "allowed_ip") {
      bool remove = value.starts_with('-');
      auto prefix = IpPrefix::parse(remove ? value.substr(1) : value);
      if (!prefix || !prefix->address.zone().empty()) return uapi_errno::invalid;
      if (!ignore) {
        if (remove)
          _d._allowedIps.remove(*prefix, _peer);
        else
          _d._allowedIps.insert(*prefix, _peer);
      }
      return 0;
    }
    if (key == "protocol_version") return value == "1" ? 0 : uapi_errno::invalid;
    return uapi_errno::invalid;
  }

  // Clears the pointer so that nothing touches the removed peer again, and turns the rest of the
  // section into one that is read but not applied.
  void dropPeer() {
    _d.removePeer(_peer->publicKey);
    _peer = nullptr;
    _dummy = true;
  }

  // What follows a peer's section: a keepalive when persistent keepalive was just switched on.
  void endPeer() {
    // Going from 0 to 25 sends one, going from 25 to 30 does not. A peer dropped in its section
    // has left _peer null and is skipped.
    if (_peer != nullptr && _d._up && _keepaliveBefore == 0 && _peer->persistentKeepalive > 0)
      _d.sendKeepalive(*_peer);
    _peer = nullptr;
  }

  int finish(int err) {
    endPeer();
    if (_obfuscationTouched) {
      if (auto valid = _obfuscation.validate(); !valid) {
        if (_d._options.log) _d._options.log("UAPI set refused: " + valid.error().text());
        return err != 0 ? err : uapi_errno::invalid;
      }
      // The only place where staged values reach the device, so a refused set leaves the old ones
      // whole.
      _d._obfuscation = _obfuscation;
    }
    return err;
  }

  Device& _d;
  Obfuscation _obfuscation;
  bool _obfuscationTouched = false;
  bool _inPeer = false;
  bool _dummy = false;
  bool _created = false;
  // Null outside a section, for the device's own key and after a drop.
  Peer* _peer = nullptr;
  uint16_t _keepaliveBefore = 0;
};

int Device::uapiSet(std::string_view body) {
  std::unique_lock lock(_mu);
  int err = UapiSetOperation(*this).apply(body);
  // Takes the lock itself, which is why uapiSet holds a unique_lock.
  finishCall(lock);
  return err;
}

// Device settings at their defaults are left out, so a fresh device gives an empty text. The errno
// line is not part of the result; the session adds it.
std::string Device::uapiGet() const {
  std::lock_guard lock(_mu);
  std::string out;
  if (_hasPrivateKey) line(out, "private_key", toHex(_identity.privateKey));
  if (_listenPort != 0) line(out, "listen_port", std::to_string(_listenPort));
  if (_fwmark != 0) line(out, "fwmark", std::to_string(_fwmark));
  const Obfuscation& o = _obfuscation;
  const Obfuscation defaults;
  if (o.junkCount != 0) line(out, "jc", std::to_string(o.junkCount));
  if (o.junkMin != 0) line(out, "jmin", std::to_string(o.junkMin));
  if (o.junkMax != 0) line(out, "jmax", std::to_string(o.junkMax));
  for (size_t i = 0; i < 4; ++i) {
    if (o.prefix[i] != 0) line(out, "s" + std::to_string(i + 1), std::to_string(o.prefix[i]));
  }
  for (size_t i = 0; i < 4; ++i) {
    // Compared with the defaults and not with 0, because an unset header still holds its standard
    // message type.
    if (o.header[i] != defaults.header[i]) line(out, "h" + std::to_string(i + 1), o.header[i].toString());
  }
  for (size_t i = 0; i < 5; ++i) {
    if (o.signature[i]) line(out, "i" + std::to_string(i + 1), o.signature[i]->text());
  }
  for (const auto& [key, peer] : _peers) {
    line(out, "public_key", toHex(key));
    line(out, "preshared_key", toHex(peer->presharedKey));
    line(out, "protocol_version", "1");
    if (peer->endpoint) line(out, "endpoint", peer->endpoint->toString());
    // Both stay 0 for a peer that has had no handshake.
    int64_t seconds = 0, nanos = 0;
    if (peer->lastHandshake) {
      auto since = peer->lastHandshake->time_since_epoch();
      // The cast drops the fraction, and the nanoseconds are what remains: 12.5 seconds become 12
      // and 500000000.
      seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
      nanos =
          std::chrono::duration_cast<std::chrono::nanoseconds>(since - std::chrono::seconds(seconds)).count();
    }
    line(out, "last_handshake_time_sec", std::to_string(seconds));
    line(out, "last_handshake_time_nsec", std::to_string(nanos));
    line(out, "tx_bytes", std::to_string(peer->txBytes));
    line(out, "rx_bytes", std::to_string(peer->rxBytes));
    line(out, "persistent_keepalive_interval", std::to_string(peer->persistentKeepalive));
    for (const IpPrefix& prefix : _allowedIps.prefixesOf(peer.get()))
      line(out, "allowed_ip", prefix.toString());
  }
  return out;
}

}  // namespace velmo::wg
