#include "service/tunnelcore/wireguard_config.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <limits>
#include <optional>
#include <utility>

#include "common/base64.hpp"
#include "common/hex.hpp"
#include "common/ip.hpp"
#include "common/quote.hpp"
#include "common/utf8.hpp"

namespace velmo::tunnelcore {

namespace {

constexpr size_t kKeyBytes = 32;
constexpr size_t kMaxObfuscationValueBytes = 4096;

// ---- obfuscation values ----

bool allDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The limit is on length, not value: with 5, "99999" passes and "100000" fails, and leading zeros
// count. Empty text needs its own test because all_of is true for it.
bool isDigits(std::string_view text, size_t maxCount) {
  return !text.empty() && text.size() <= maxCount && allDigits(text);
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// 1 to 5 digits: jc, jmin, jmax, s1 to s4.
bool isCount(std::string_view value) { return isDigits(value, 5); }

// A header value or a range of two: h1 to h4.
bool isHeaderValue(std::string_view value) {
  // Splits at the first dash, so "5-10" checks "5" and "10". "1-2-3" leaves "2-3", which fails on
  // its dash, and "-5" fails on its empty left half.
  const size_t dash = value.find('-');
  if (dash == std::string_view::npos) return isDigits(value, 10);
  return isDigits(value.substr(0, dash), 10) && isDigits(value.substr(dash + 1), 10);
}

// One tag of a special junk packet, without its angle brackets.
bool isPacketTag(std::string_view tag) {
  if (tag == "t") return true;
  if (tag.starts_with("b 0x")) {
    const std::string_view hex = tag.substr(4);
    // Two hex digits make a byte, hence the even count: "b 0x0aff" passes, "b 0x0af" does not.
    return !hex.empty() && hex.size() % 2 == 0 && std::all_of(hex.begin(), hex.end(), isHexDigit);
  }
  // The trailing space is part of each prefix, so "rd 16" cannot match "r " and have "d 16"
  // checked as its number.
  for (std::string_view prefix : {"r ", "rd ", "rc "}) {
    if (tag.starts_with(prefix)) return isDigits(tag.substr(prefix.size()), 4);
  }
  return false;
}

// One or more tags in angle brackets: i1 to i5.
bool isPacketTemplate(std::string_view value) {
  if (value.empty()) return false;
  while (!value.empty()) {
    if (value.front() != '<') return false;
    // Each pass removes one tag with its brackets: "<t><r 16>" checks "t", then "r 16". Anything
    // between two tags, even a space, fails the '<' test of the next pass.
    const size_t close = value.find('>');
    if (close == std::string_view::npos || !isPacketTag(value.substr(1, close - 1))) return false;
    value.remove_prefix(close + 1);
  }
  return true;
}

using ValueCheck = bool (*)(std::string_view);

struct ObfuscationKey {
  std::string_view name;
  ValueCheck check;
};

// The size must equal the number of rows. A larger one adds rows with an empty name and a null
// check, which an item such as "=x" would find and call.
constexpr std::array<ObfuscationKey, 16> kObfuscationKeys{{
    {"jc", isCount},
    {"jmin", isCount},
    {"jmax", isCount},
    {"s1", isCount},
    {"s2", isCount},
    {"s3", isCount},
    {"s4", isCount},
    {"h1", isHeaderValue},
    {"h2", isHeaderValue},
    {"h3", isHeaderValue},
    {"h4", isHeaderValue},
    {"i1", isPacketTemplate},
    {"i2", isPacketTemplate},
    {"i3", isPacketTemplate},
    {"i4", isPacketTemplate},
    {"i5", isPacketTemplate},
}};

// ---- counters ----

std::optional<int64_t> parseInt64(std::string_view text) {
  // from_chars accepts a minus but no plus, so the plus is removed here; without the second test
  // "+-5" would read as -5.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must fill the whole text: "12a" stops early and gives nothing, as does a value
  // outside the int64_t range.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Byte counters only grow; a sum past the range stays at its end instead of turning negative.
int64_t saturatingAdd(int64_t total, int64_t value) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // Comparing with kMax - value keeps the test itself from overflowing: for a total of kMax - 5
  // and a value of 10, the total exceeds kMax - 10 and kMax is returned.
  if (value > 0 && total > kMax - value) return kMax;
  if (value < 0 && total < kMin - value) return kMin;
  return total + value;
}

}  // namespace

// ---- endpoint ----

std::optional<NodeEndpoint> parseNodeEndpoint(std::string_view text) {
  // The last colon separates the port, so an IPv6 host keeps its own: "[fd77::2]:51820" gives
  // "[fd77::2]" and "51820".
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  const std::string_view portText = text.substr(colon + 1);
  const bool bracketed = host.starts_with('[');
  if (bracketed) {
    if (host.size() < 2 || !host.ends_with(']')) return std::nullopt;
    host = host.substr(1, host.size() - 2);
  }
  if (portText.empty() ||
      !std::all_of(portText.begin(), portText.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  uint32_t port = 0;
  for (char digit : portText) {
    port = port * 10 + static_cast<uint32_t>(digit - '0');
    // Testing after each digit keeps the sum at or below 655359, so a long run of digits cannot
    // wrap round to a valid port.
    if (port > 65535) return std::nullopt;
  }
  auto address = IpAddress::parse(host);
  if (!address || bracketed != address->isV6()) return std::nullopt;
  return NodeEndpoint{*address, static_cast<uint16_t>(port)};
}

Result<std::string> keyHex(std::string_view name, std::string_view text) {
  auto bytes = decodeBase64(text);
  if (!bytes || bytes->size() != kKeyBytes) return fail("некорректный ключ WireGuard: " + std::string(name));
  return toHex(*bytes);
}

Result<std::vector<std::string>> obfuscationLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // The bound includes text.size(), where the piece is empty and skipped; start then moves past
  // the end and stops the loop. Empty text therefore gives an empty list, not an error.
  while (start <= text.size()) {
    const size_t end = std::min(text.find_first_of(",\n", start), text.size());
    const std::string_view piece = text.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;

    const std::string_view item = trimWhiteSpace(piece);
    const size_t equals = item.find('=');
    if (equals == std::string_view::npos) {
      return fail("маскировка: ожидается «ключ=значение», получено " + quoteText(piece));
    }
    // Only the item's ends were trimmed, so "jc = 4" looks up "jc " with its space and is refused
    // as unknown.
    const std::string_view key = item.substr(0, equals);
    const std::string_view value = item.substr(equals + 1);
    const auto known = std::find_if(kObfuscationKeys.begin(), kObfuscationKeys.end(),
                                    [&](const ObfuscationKey& candidate) { return candidate.name == key; });
    if (known == kObfuscationKeys.end()) return fail("маскировка: неизвестный параметр " + quoteText(key));
    if (value.size() > kMaxObfuscationValueBytes || !known->check(value)) {
      return fail("маскировка: некорректное значение " + std::string(key));
    }
    lines.emplace_back(item);
  }
  return lines;
}

Result<std::string> uapiConfig(const WGParams* params) {
  if (params == nullptr) return fail("нет параметров WireGuard");
  auto privateKey = keyHex("приватный", params->PrivateKey);
  if (!privateKey) return fail(privateKey.error());
  auto peerKey = keyHex("ключ ноды", params->PeerPublicKey);
  if (!peerKey) return fail(peerKey.error());
  const auto endpoint = parseNodeEndpoint(params->Endpoint);
  if (!endpoint) return fail("адрес ноды должен быть в виде IP:порт");
  auto obfuscation = obfuscationLines(params->Obfuscation);
  if (!obfuscation) return fail(obfuscation.error());

  std::string config;
  auto line = [&config](std::string_view key, std::string_view value) {
    config.append(key).append("=").append(value).append("\n");
  };
  // In the UAPI text, lines after public_key belong to that peer, so the device's own key, its
  // settings and replace_peers must come before it.
  line("private_key", *privateKey);
  for (const std::string& setting : *obfuscation) config.append(setting).append("\n");
  line("replace_peers", "true");
  line("public_key", *peerKey);
  if (!params->PresharedKey.empty()) {
    auto presharedKey = keyHex("общий", params->PresharedKey);
    if (!presharedKey) return fail(presharedKey.error());
    line("preshared_key", *presharedKey);
  }
  line("endpoint", joinHostPort(endpoint->address.toString(), endpoint->port));
  // Zero or a negative value writes no line.
  if (params->PersistentKeepalive > 0) {
    line("persistent_keepalive_interval", std::to_string(params->PersistentKeepalive));
  }
  line("replace_allowed_ips", "true");
  line("allowed_ip", "0.0.0.0/0");
  line("allowed_ip", "::/0");
  return config;
}

WgStats wgStats(std::string_view text) {
  WgStats stats;
  while (!text.empty()) {
    const size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    // The last line may lack a line feed: for "a=1" end is 3, and without the clamp remove_prefix
    // would get 4, past the end.
    text.remove_prefix(std::min(end + 1, text.size()));
    if (line.ends_with('\r')) line.remove_suffix(1);

    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, equals);
    const auto value = parseInt64(line.substr(equals + 1));
    // Most lines that are not counters, such as keys in hex or an endpoint, drop out here.
    if (!value) continue;
    if (key == "rx_bytes") {
      stats.rxBytes = saturatingAdd(stats.rxBytes, *value);
    } else if (key == "tx_bytes") {
      stats.txBytes = saturatingAdd(stats.txBytes, *value);
    } else if (key == "last_handshake_time_sec") {
      stats.lastHandshake = std::max(stats.lastHandshake, *value);
    }
  }
  return stats;
}

}  // namespace velmo::tunnelcore
