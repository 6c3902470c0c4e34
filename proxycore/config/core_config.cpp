/*
 * Turns the proxy core's JSON text into typed settings, stopping at the first value it cannot
 * accept. parseCoreConfig parses the document, reads the optional log, stats and policy parts
 * leniently, then hands the root to parseInbound and parseOutbound. The outbound branch goes
 * deeper in order: server, user, transport, then REALITY, with XHTTP parsed on the way when
 * chosen. Small lookup helpers return pointers into the parsed document, which stays alive in
 * parseCoreConfig while values are copied out. Failures travel up as Result errors, and settings
 * with no counterpart here are refused by name mainly in the XHTTP part, where silence would
 * change the traffic.
 */
#include "proxycore/config/core_config.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <span>

#include "common/hex.hpp"
#include "proxycore/reality/reality_settings.hpp"

namespace velmo::proxycore {
namespace {

using nlohmann::json;

// Adds the common prefix once. Errors from the helpers here already carry it and go up through
// fail(x.error()), while errors from other parsers are wrapped with invalid(x.error().text()).
std::unexpected<Error> invalid(const std::string& text) { return fail("proxy core configuration: " + text); }

// The string at `key`, or `fallback` when absent; an error when present with another type.
Result<std::string> optionalString(const json& object, const char* key, std::string fallback = {}) {
  const auto it = object.find(key);
  // A JSON null counts as absent, so it also gets the fallback. An empty string is a present value
  // and is returned as it is, so callers that want a default for "" test for it themselves.
  if (it == object.end() || it->is_null()) return fallback;
  if (!it->is_string()) return invalid(std::string("\"") + key + "\" must be a string");
  return it->get<std::string>();
}

Result<bool> optionalBool(const json& object, const char* key) {
  const auto it = object.find(key);
  // Absent and null both mean false; the numbers 0 and 1 are refused, since only JSON booleans
  // pass.
  if (it == object.end() || it->is_null()) return false;
  if (!it->is_boolean()) return invalid(std::string("\"") + key + "\" must be true or false");
  return it->get<bool>();
}

// The pointer refers into the parsed document and is valid only while that document lives, so
// callers copy what they keep. Null is refused here like any other type that is not an object.
Result<const json*> requiredObject(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_object())
    return invalid(std::string("\"") + key + "\" must be an object");
  return &*it;
}

// This core runs one inbound, one outbound, one server and one user. A second array entry is an
// error rather than being ignored, so a configuration that counts on it fails at load. The pointer
// borrows from the document.
Result<const json*> onlyElement(const json& object, const char* key) {
  const auto it = object.find(key);
  // The order matters: the size is tested before [0] is read, because indexing an empty const
  // array is undefined.
  if (it == object.end() || !it->is_array() || it->size() != 1 || !(*it)[0].is_object()) {
    return invalid(std::string("\"") + key + "\" must hold exactly one object");
  }
  return &(*it)[0];
}

Result<TunInboundConfig> parseInbound(const json& root) {
  auto inbound = onlyElement(root, "inbounds");
  if (!inbound) return fail(inbound.error());
  auto protocol = optionalString(**inbound, "protocol");
  if (!protocol) return fail(protocol.error());
  if (*protocol != "tun")
    return invalid("inbound protocol \"" + *protocol + "\" is not supported (only tun)");
  TunInboundConfig config;
  auto tag = optionalString(**inbound, "tag");
  if (!tag) return fail(tag.error());
  config.tag = *tag;
  const auto settings = (*inbound)->find("settings");
  // Settings that are absent or not an object leave the default name and an MTU of 1500.
  if (settings != (*inbound)->end() && settings->is_object()) {
    auto name = optionalString(*settings, "name", "xray0");
    if (!name) return fail(name.error());
    // An empty name is treated as a missing one, so the interface never gets an empty name.
    config.name = name->empty() ? "xray0" : *name;
    const auto mtu = settings->find("mtu");
    if (mtu != settings->end()) {
      // The range is tested on the 64-bit value before it is narrowed: 4294968796 would otherwise
      // wrap to 1500 as a 32-bit int. A fraction such as 1500.0 is not an integer to the JSON
      // library and is refused, and so is null.
      if (!mtu->is_number_integer() || mtu->get<int64_t>() < 68 || mtu->get<int64_t>() > 65535) {
        return invalid("tun \"mtu\" must be a whole number from 68 to 65535");
      }
      config.mtu = mtu->get<int>();
    }
  } else {
    config.name = "xray0";
  }
  return config;
}

// Splits the spider parameters from the page's own query. For "/a?x=1&r=500-900&p=0&y=2" the page
// becomes "/a?x=1&y=2", the return delay becomes 500 to 900, and "p" passes because it is 0.
Result<> parseSpiderX(std::string_view text, RealityConfig& config) {
  const size_t question = text.find('?');
  // Without a "?" the position is npos and substr takes the whole text, so the path is complete
  // before the early return below.
  config.spiderX = std::string(text.substr(0, question));
  if (question == std::string_view::npos) return {};
  std::string kept;
  std::string_view query = text.substr(question + 1);
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // The query is shortened before the pair is examined, so the continue below cannot loop for
    // ever. The last pair has no "&" and leaves the query empty.
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    const std::string name(pair.substr(0, pair.find('=')));
    // Only names of exactly one character can be spider parameters; "page=3" starts with "p" but
    // belongs to the site. An empty name is kept too, and the size test protects name[0].
    if (name.size() != 1 || std::string_view("pctir").find(name[0]) == std::string_view::npos) {
      // The first kept pair brings back the "?" and later ones an "&", so a query made up only of
      // spider parameters leaves no dangling "?" on the path.
      kept += (kept.empty() ? "?" : "&") + std::string(pair);
      continue;
    }
    const size_t equals = pair.find('=');
    auto range = xhttp::parseRange(equals == std::string_view::npos ? "" : pair.substr(equals + 1));
    if (!range) return invalid("REALITY \"spiderX\" parameter \"" + name + "\": " + range.error().text());
    if (name == "r") {
      // When "r" is repeated, the last one wins.
      config.spiderReturnDelayMs = *range;
    } else if (range->max != 0) {
      return invalid("REALITY \"spiderX\" parameter \"" + name +
                     "\" is not supported (no crawl of the site)");
    }
  }
  config.spiderX += kept;
  return {};
}

Result<RealityConfig> parseReality(const json& stream) {
  auto settings = requiredObject(stream, "realitySettings");
  if (!settings) return fail(settings.error());
  RealityConfig config;
  auto serverName = optionalString(**settings, "serverName");
  auto fingerprint = optionalString(**settings, "fingerprint");
  auto publicKey = optionalString(**settings, "publicKey");
  auto password = optionalString(**settings, "password");
  auto shortId = optionalString(**settings, "shortId");
  auto spiderX = optionalString(**settings, "spiderX", "/");
  auto mldsa65Verify = optionalString(**settings, "mldsa65Verify");
  // The fields are read first and checked together before any is dereferenced. With several wrong
  // types, the first in this list is the one reported.
  for (const auto* field :
       {&serverName, &fingerprint, &publicKey, &password, &shortId, &spiderX, &mldsa65Verify}) {
    if (!*field) return fail(field->error());
  }
  // The extra ML-DSA-65 check of the server would be skipped without a word; OpenSSL 3.0 cannot verify it.
  if (!mldsa65Verify->empty()) {
    return invalid("REALITY \"mldsa65Verify\" is set, but ML-DSA-65 verification is not supported");
  }
  config.serverName = *serverName;
  auto parsedFingerprint = tls::parseFingerprint(*fingerprint);
  if (!parsedFingerprint) return invalid(parsedFingerprint.error().text());
  config.fingerprint = *parsedFingerprint;
  // "password" wins when both are set, and "publicKey" is then not looked at, even if it is
  // malformed.
  const std::string& keyText = password->empty() ? *publicKey : *password;
  if (keyText.empty()) return invalid("REALITY needs \"password\" (or \"publicKey\")");
  auto key = reality::parsePublicKey(keyText);
  if (!key) return invalid(key.error().text());
  config.publicKey = *key;
  auto id = reality::parseShortId(*shortId);
  if (!id) return invalid(id.error().text());
  config.shortId = *id;
  // An absent spiderX has become "/" above, but an explicit "" is refused. The empty test must
  // come first, since front() on an empty string is undefined.
  if (spiderX->empty() || spiderX->front() != '/')
    return invalid("REALITY \"spiderX\" must start with \"/\"");
  if (auto spider = parseSpiderX(*spiderX, config); !spider) return fail(spider.error());
  return config;
}

// The comparison is exact, including upper and lower case.
bool contains(std::span<const std::string_view> keys, std::string_view key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

constexpr std::array<std::string_view, 3> kXhttpPlaceKeys{"path", "host", "mode"};
// A key listed here is let through by checkXhttpKeys, so parseXhttpTuning has to read or refuse
// it; one added to this list alone would be dropped silently. "xPaddingObfsMode" is listed so that
// an explicit false is accepted.
constexpr std::array<std::string_view, 6> kXhttpTuningKeys{"xPaddingBytes",        "xPaddingObfsMode",
                                                           "noGRPCHeader",         "scMaxEachPostBytes",
                                                           "scMinPostsIntervalMs", "headers"};
// Settings of the server side only: the reference client has no use for them either.
constexpr std::array<std::string_view, 4> kXhttpServerKeys{"noSSEHeader", "scMaxBufferedPosts",
                                                           "scStreamUpServerSecs", "serverMaxHeaderBytes"};

std::unexpected<Error> unsupportedXhttpKey(std::string_view key) {
  return invalid("XHTTP setting \"" + std::string(key) + "\" is not supported");
}

// Refuses the keys this client does not honour, and those the reference would ignore where they stand:
// path, host and mode inside "extra", everything else beside it.
Result<> checkXhttpKeys(const json& object, bool isExtra, bool besideExtra) {
  // Only key names are judged, not values, so a tuning key set to null beside "extra" is still
  // refused.
  for (const auto& [key, value] : object.items()) {
    const bool place = contains(kXhttpPlaceKeys, key);
    // At the outer level the place keys and "extra" itself are in their right position. An "extra"
    // nested inside "extra" does not pass here and ends as an unsupported key.
    if (!isExtra && (place || key == "extra")) continue;
    if (place) return invalid("XHTTP \"" + key + "\" is ignored inside \"extra\"; put it beside \"extra\"");
    // Unknown keys are reported before misplaced ones, so nobody is told to move a key into
    // "extra" that would be refused there as well.
    if (!contains(kXhttpTuningKeys, key) && !contains(kXhttpServerKeys, key)) return unsupportedXhttpKey(key);
    if (besideExtra)
      return invalid("XHTTP \"" + key + "\" is ignored beside \"extra\"; put it inside \"extra\"");
  }
  return {};
}

// A range key given as "from-to" or as one number; absent, or 0 (the reference's "unset"), keeps `range`.
Result<> optionalRange(const json& object, const char* key, xhttp::Range& range) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  // A bare number is turned into text so that both forms share one parser: 500 becomes "500".
  // Other types become an empty text, and the parser decides on that.
  const std::string text = it->is_string()           ? it->get<std::string>()
                           : it->is_number_integer() ? it->dump()
                                                     : "";
  auto parsed = xhttp::parseRange(text);
  if (!parsed) return invalid(std::string("XHTTP \"") + key + "\": " + parsed.error().text());
  // Testing max rather than min tells "unset" from a range that merely starts at 0: "0" keeps the
  // caller's default, while "0-50" is stored and left for the caller to judge.
  if (parsed->max != 0) range = *parsed;
  return {};
}

Result<> parseXhttpHeaders(const json& tuning, XhttpConfig& config) {
  const auto headers = tuning.find("headers");
  if (headers == tuning.end() || headers->is_null()) return {};
  if (!headers->is_object()) return invalid("XHTTP \"headers\" must be an object of strings");
  for (const auto& [key, value] : headers->items()) {
    if (!value.is_string()) return invalid("XHTTP header \"" + key + "\" must be a string");
    std::string name = key;
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for bytes outside ASCII. Lower case is also what the two name tests
    // below rely on.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    if (name == "host") return invalid("XHTTP \"headers\" can't contain \"host\"; set \"host\" instead");
    const std::string text = value.get<std::string>();
    // The reference's names for other browsers' headers; this client looks like Chrome only.
    static constexpr std::array<std::string_view, 5> otherBrowsers{"edge", "firefox", "safari", "curl",
                                                                   "golang"};
    if (name == "user-agent" && contains(otherBrowsers, text)) {
      return invalid("XHTTP \"headers\" User-Agent \"" + text +
                     "\" is not supported (chrome or a literal value)");
    }
    // Names differing only in case, such as "X-A" and "x-a", are separate JSON keys and both end
    // up in the list; nothing is merged.
    config.headers.emplace_back(std::move(name), text);
  }
  return {};
}

// The tuning keys, from "extra" when it is present and from the settings themselves otherwise.
Result<> parseXhttpTuning(const json& tuning, XhttpConfig& config) {
  // The ranges hold the defaults of XhttpConfig on entry and are overwritten only by a value that
  // is set, so the tests below see the effective range.
  if (auto read = optionalRange(tuning, "xPaddingBytes", config.paddingBytes); !read) return read;
  // A plain 0 has kept the default of 100 to 1000 and passes; this catches a range such as
  // "0-200", which would allow a request without padding.
  if (config.paddingBytes.min == 0) return invalid("XHTTP \"xPaddingBytes\" cannot be disabled");
  if (auto read = optionalRange(tuning, "scMaxEachPostBytes", config.maxEachPostBytes); !read) return read;
  if (config.maxEachPostBytes.min == 0) return invalid("XHTTP \"scMaxEachPostBytes\" must be above 0");
  if (auto read = optionalRange(tuning, "scMinPostsIntervalMs", config.minPostsIntervalMs); !read)
    return read;
  // A range starting at 0 means no pause at all, as the reference reads it.
  if (config.minPostsIntervalMs.min == 0) config.minPostsIntervalMs = {0, 0};
  auto noGrpcHeader = optionalBool(tuning, "noGRPCHeader");
  auto obfuscation = optionalBool(tuning, "xPaddingObfsMode");
  if (!noGrpcHeader) return fail(noGrpcHeader.error());
  if (!obfuscation) return fail(obfuscation.error());
  config.noGrpcHeader = *noGrpcHeader;
  if (*obfuscation) return unsupportedXhttpKey("xPaddingObfsMode");
  return parseXhttpHeaders(tuning, config);
}

Result<XhttpConfig> parseXhttp(const json& stream) {
  XhttpConfig config;
  auto settings = stream.find("xhttpSettings");
  // The alias is tried only when "xhttpSettings" is absent; if that key is present with a wrong
  // type, the error below is returned even when the alias is valid.
  if (settings == stream.end()) settings = stream.find("splithttpSettings");
  if (settings == stream.end() || !settings->is_object()) return invalid("XHTTP needs \"xhttpSettings\"");
  const auto extra = settings->find("extra");
  // A null "extra" counts as absent, so the tuning keys are then read from the outer object and
  // allowed there.
  const bool hasExtra = extra != settings->end() && !extra->is_null();
  if (hasExtra && !extra->is_object()) return invalid("XHTTP \"extra\" must be an object");
  // Placement is checked before any value is read, because parseXhttpTuning looks at one object
  // only and would not notice keys left in the other.
  if (auto checked = checkXhttpKeys(*settings, false, hasExtra); !checked) return fail(checked.error());
  if (hasExtra) {
    if (auto checked = checkXhttpKeys(*extra, true, false); !checked) return fail(checked.error());
  }

  auto path = optionalString(*settings, "path", "/");
  auto mode = optionalString(*settings, "mode", "auto");
  auto host = optionalString(*settings, "host");
  for (const auto* field : {&path, &mode, &host}) {
    if (!*field) return fail(field->error());
  }
  // The reference puts a missing leading "/" in front; everything else is the path rule's.
  auto normalized = xhttp::normalizePath(path->empty() || path->front() != '/' ? "/" + *path : *path);
  if (!normalized) return invalid(normalized.error().text());
  config.path = std::move(*normalized);
  config.mode = mode->empty() ? "auto" : *mode;
  static constexpr std::array<std::string_view, 4> modes{"auto", "packet-up", "stream-up", "stream-one"};
  if (std::find(modes.begin(), modes.end(), config.mode) == modes.end()) {
    return invalid("XHTTP mode \"" + config.mode + "\" is not one of auto, packet-up, stream-up, stream-one");
  }
  config.host = *host;
  // Exactly one source is used and the two are not merged: with an "extra" that lacks a key, that
  // key takes its default.
  if (auto tuning = parseXhttpTuning(hasExtra ? *extra : *settings, config); !tuning)
    return fail(tuning.error());
  return config;
}

Result<VlessOutboundConfig> parseOutbound(const json& root) {
  auto outbound = onlyElement(root, "outbounds");
  if (!outbound) return fail(outbound.error());
  auto protocol = optionalString(**outbound, "protocol");
  if (!protocol) return fail(protocol.error());
  if (*protocol != "vless")
    return invalid("outbound protocol \"" + *protocol + "\" is not supported (only vless)");
  VlessOutboundConfig config;
  auto tag = optionalString(**outbound, "tag");
  if (!tag) return fail(tag.error());
  config.tag = *tag;

  auto settings = requiredObject(**outbound, "settings");
  if (!settings) return fail(settings.error());
  auto server = onlyElement(**settings, "vnext");
  if (!server) return fail(server.error());
  auto address = optionalString(**server, "address");
  if (!address) return fail(address.error());
  if (address->empty()) return invalid("VLESS server \"address\" is empty");
  config.address = *address;
  const auto port = (*server)->find("port");
  // The range is tested in 64 bits before the value is cut to 16: 65979 would otherwise become
  // port 443. A port written as a string is refused.
  if (port == (*server)->end() || !port->is_number_integer() || port->get<int64_t>() < 1 ||
      port->get<int64_t>() > 65535) {
    return invalid("VLESS server \"port\" must be a whole number from 1 to 65535");
  }
  config.port = port->get<uint16_t>();
  auto user = onlyElement(**server, "users");
  if (!user) return fail(user.error());
  auto id = optionalString(**user, "id");
  auto encryption = optionalString(**user, "encryption");
  auto flow = optionalString(**user, "flow");
  for (const auto* field : {&id, &encryption, &flow}) {
    if (!*field) return fail(field->error());
  }
  auto userId = parseUserId(*id);
  if (!userId) return invalid(userId.error().text());
  config.userId = *userId;
  // An absent "encryption" reads as an empty string and is refused too, so the configuration has
  // to say "none" explicitly.
  if (*encryption != "none") return invalid("VLESS \"encryption\" must be \"none\"");
  if (!flow->empty() && *flow != "xtls-rprx-vision" && *flow != "xtls-rprx-vision-udp443") {
    return invalid("VLESS flow \"" + *flow + "\" is not supported");
  }
  config.flow = *flow;

  auto stream = requiredObject(**outbound, "streamSettings");
  if (!stream) return fail(stream.error());
  auto network = optionalString(**stream, "network", "raw");
  auto method = optionalString(**stream, "method");
  auto security = optionalString(**stream, "security");
  for (const auto* field : {&network, &method, &security}) {
    if (!*field) return fail(field->error());
  }
  // "method" takes precedence over "network" when it is not empty; with neither set, the transport
  // is "raw".
  const std::string transport = method->empty() ? *network : *method;
  if (transport == "raw" || transport == "tcp") {
    config.transport = Transport::raw;
  } else if (transport == "xhttp" || transport == "splithttp") {
    config.transport = Transport::xhttp;
    auto xhttp = parseXhttp(**stream);
    if (!xhttp) return fail(xhttp.error());
    // config.xhttp gets a value only on this branch, so it is filled exactly when the transport is
    // XHTTP.
    config.xhttp = std::move(*xhttp);
    if (!config.flow.empty()) return invalid("the Vision flow works only on raw TCP, not on XHTTP");
  } else {
    return invalid("stream network \"" + transport + "\" is not supported (raw or xhttp)");
  }
  if (*security != "reality")
    return invalid("stream security \"" + *security + "\" is not supported (only reality)");
  auto reality = parseReality(**stream);
  if (!reality) return fail(reality.error());
  config.reality = std::move(*reality);
  // The fallback is applied here because parseReality sees only the stream settings and does not
  // know the server's address.
  if (config.reality.serverName.empty()) config.reality.serverName = config.address;
  return config;
}

}  // namespace

// The length alone picks the reading: 32 to 36 bytes must be a UUID, 1 to 30 bytes are hashed, and
// 0, 31 or more than 36 are refused. The length counts bytes, so a non-ASCII character takes more
// than one.
Result<std::array<uint8_t, 16>> parseUserId(std::string_view text) {
  std::array<uint8_t, 16> id{};
  if (text.size() >= 32 && text.size() <= 36) {
    std::string digits(text);
    if (text.size() == 36) {
      if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') {
        return fail("VLESS user id \"" + std::string(text) + "\" is not a UUID");
      }
      // Removes dashes anywhere, not just at the four checked positions. An extra dash leaves
      // fewer than 32 digits, and the size test below then refuses the text, as it does for
      // lengths 33 to 35.
      digits.erase(std::remove(digits.begin(), digits.end(), '-'), digits.end());
    }
    const auto bytes = digits.size() == 32 ? fromHex(digits) : std::nullopt;
    if (!bytes) return fail("VLESS user id \"" + std::string(text) + "\" is not a UUID");
    std::copy(bytes->begin(), bytes->end(), id.begin());
    return id;
  }
  if (text.empty() || text.size() > 30) {
    return fail("VLESS user id must be a UUID or 1 to 30 characters, got " + std::to_string(text.size()));
  }
  // The reference maps short texts to a name-based (version 5 style) UUID: SHA-1 over 16 zero bytes
  // followed by the text.
  std::array<uint8_t, 20> digest{};
  unsigned int length = 0;
  MdCtxPtr ctx(EVP_MD_CTX_new());
  const std::array<uint8_t, 16> zeros{};
  // The chain stops at the first failure, so a null context never reaches OpenSSL and the digest
  // is used only after the final step succeeded.
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), zeros.data(), zeros.size()) != 1 ||
      EVP_DigestUpdate(ctx.get(), text.data(), text.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1) {
    return fail(openSslErrorText("SHA-1 of the VLESS user id"));
  }
  // SHA-1 gives 20 bytes and a UUID has room for 16, so the last four are dropped.
  std::copy_n(digest.begin(), 16, id.begin());
  // Puts version 5 in the high half of byte 6 and the variant bits 10 at the top of byte 8,
  // keeping the remaining hash bits: 0xA7 becomes 0x57, and 0xE4 becomes 0xA4. Changing either
  // mask gives a different id for the same text.
  id[6] = static_cast<uint8_t>((id[6] & 0x0f) | 0x50);
  id[8] = static_cast<uint8_t>((id[8] & 0x3f) | 0x80);
  return id;
}

Result<CoreConfig> parseCoreConfig(std::string_view text) {
  // With exceptions turned off, malformed text yields a discarded value instead of a throw, which
  // the next line turns into an ordinary error.
  const json root = json::parse(text, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return invalid("not a JSON object");
  CoreConfig config;
  // A "log" that is absent or not an object is passed over and leaves "warning". The level is
  // stored as written, without a check against known names.
  if (const auto log = root.find("log"); log != root.end() && log->is_object()) {
    auto level = optionalString(*log, "loglevel", "warning");
    if (!level) return fail(level.error());
    config.logLevel = *level;
  }
  // The contains test must come first: operator[] on a const JSON object is undefined for a
  // missing key. The mere presence of an object, even an empty one, turns statistics on.
  config.statsEnabled = root.contains("stats") && root["stats"].is_object();
  if (const auto policy = root.find("policy"); policy != root.end() && policy->is_object()) {
    if (const auto system = policy->find("system"); system != policy->end() && system->is_object()) {
      // These flags are read independently of statsEnabled, so they can be true while it is false.
      // A wrong type inside "system" is an error, though a missing "system" is not.
      auto uplink = optionalBool(*system, "statsOutboundUplink");
      auto downlink = optionalBool(*system, "statsOutboundDownlink");
      if (!uplink) return fail(uplink.error());
      if (!downlink) return fail(downlink.error());
      config.statsOutboundUplink = *uplink;
      config.statsOutboundDownlink = *downlink;
    }
  }
  auto inbound = parseInbound(root);
  if (!inbound) return fail(inbound.error());
  config.inbound = std::move(*inbound);
  auto outbound = parseOutbound(root);
  if (!outbound) return fail(outbound.error());
  config.outbound = std::move(*outbound);
  return config;
}

}  // namespace velmo::proxycore
