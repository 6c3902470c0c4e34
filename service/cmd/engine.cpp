/*
 * Runs one tunnel at a time and publishes its state as a Status. Each start or stop holds
 * `commands` for its whole length and gets a session number from begin; watcher tasks carry that
 * number, and their results are dropped once a newer command has raised it. `mu` guards the
 * status, the number and the closing flag, and is held only briefly. Where both locks are needed,
 * `commands` is taken first.
 */
#include "service/cmd/engine.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "service/cmd/engine_routines.hpp"

namespace velmo::cmd {
namespace {

constexpr std::chrono::seconds kHandshakeDeadline{15};
constexpr std::chrono::milliseconds kWatchPoll{250};
// A handshake takes one round trip, so the first second is watched closely: the client sees "connected"
// within a few milliseconds of the handshake instead of up to a whole poll later.
constexpr std::chrono::milliseconds kEarlyWatchPoll{20};
constexpr std::chrono::seconds kEarlyWatch{1};
constexpr std::chrono::seconds kDialLimit{5};
constexpr int kDefaultWireGuardMtu = 1420;
constexpr int kKeepaliveSeconds = 25;
constexpr int kXrayMtu = 1500;
constexpr int64_t kProbeMinBytes = 65536;
constexpr int64_t kProbeTimeLimitMs = 10000;

Status baseFields(std::string_view transport, const std::string& nodeCode) {
  Status fields;
  fields.stage = stage::connecting;
  fields.transport = transport;
  fields.nodeCode = nodeCode;
  return fields;
}

Status withStage(Status fields, std::string_view newStage) {
  fields.stage = newStage;
  return fields;
}

std::string stageLine(const Status& s) {
  return "stage=" + s.stage + " transport=" + s.transport + " node=" + s.nodeCode;
}

// Dereferences the parse result unchecked, so these two are only for literals known to parse.
IpPrefix tunnelPrefix(std::string_view text) { return *IpPrefix::parse(text); }
IpAddress tunnelAddress(std::string_view text) { return *IpAddress::parse(text); }

}  // namespace

Engine::Engine(tunnelcore::TunnelLibrary& library, Logger& log, Network& network, EngineClock& clock)
    : _library(library), _log(log), _network(network), _clock(clock) {}

// The raised number makes running watchers give up at their next check. The join comes after `mu`
// is released, because the watchers need that lock to make the check.
Engine::~Engine() {
  {
    std::lock_guard lock(mu);
    ++session;
    _closing = true;
  }
  _tasks.joinAll();
}

void Engine::stopTunnel(bool keepKillSwitchClosed) {
  // A failed teardown leaves nothing the engine could do better; the next start tries again.
  (void)(keepKillSwitchClosed ? _library.StopAndBlock() : _library.Stop());
}

// Replaces the status without touching the tunnel; the new number also cuts off watchers of the
// previous session.
void Engine::announce(Status fields) {
  std::lock_guard lock(mu);
  ++session;
  st = std::move(fields);
}

// Callers hold `commands`. The number returned is what set, fail and current later compare with
// `session`.
uint64_t Engine::begin(Status fields) {
  // Traffic must not leave in the clear between the tunnel that goes and the one this start sets up.
  stopTunnel(/*keepKillSwitchClosed=*/fields.stage == stage::connecting);
  std::lock_guard lock(mu);
  ++session;
  st = std::move(fields);
  _log.print(stageLine(st));
  return session;
}

// Comparing and storing under one lock keeps a late watcher from overwriting the status of a newer
// session.
bool Engine::set(uint64_t t, Status fields) {
  std::lock_guard lock(mu);
  if (t != session) return false;
  st = std::move(fields);
  _log.print(stageLine(st) + " error=" + st.error);
  return true;
}

// The answer can be out of date as soon as `mu` is released. A caller that goes on to stop the
// tunnel therefore holds `commands`, which keeps a new start from coming in between.
bool Engine::current(uint64_t t) {
  std::lock_guard lock(mu);
  return t == session && !_closing;
}

// Must be called with `commands` held and `t` current, since it stops whatever tunnel is running
// before set compares the number. The detailed error goes to the log only; the status carries just
// the code.
void Engine::fail(uint64_t t, std::string_view errorCode, const std::optional<Error>& error,
                  const Status& fields) {
  if (error) {
    std::string line = "ошибка туннеля (";
    line += errorCode;
    line += "): ";
    line += error->text();
    _log.print(line);
  }
  stopTunnel(/*keepKillSwitchClosed=*/true);
  Status failed;
  failed.stage = stage::error;
  failed.transport = fields.transport;
  failed.nodeCode = fields.nodeCode;
  failed.error = errorCode;
  set(t, std::move(failed));
}

Status Engine::snapshot() {
  Status copy;
  {
    std::lock_guard lock(mu);
    copy = st;
  }
  // The library is asked after `mu` is released, so the counters may be slightly newer than the
  // stage beside them.
  if (copy.stage == stage::connected || copy.stage == stage::connecting) {
    copy.bytesIn = _library.RxBytes();
    copy.bytesOut = _library.TxBytes();
    copy.lastHandshake = _library.LastHandshake();
  }
  return copy;
}

// From begin onwards every failure goes through fail, so the status leaves "connecting" with a
// code and the tunnel stays blocked.
void Engine::startWireGuard(const WgRequest& request) {
  std::lock_guard lock(commands);
  const Status base = baseFields(transport::wireguard, request.nodeCode);
  const uint64_t t = begin(base);

  auto endpoint = splitEndpoint(request.endpoint);
  if (!endpoint) return fail(t, code::tunnelFailed, endpoint.error(), base);
  auto address = resolve(_network, endpoint->host);
  if (!address) return fail(t, code::noInternet, address.error(), base);

  std::vector<IpPrefix> prefixes;
  for (const std::string* text : {&request.addressV4, &request.addressV6}) {
    // Either address may be left out; an empty one adds no prefix.
    if (text->empty()) continue;
    auto parsed = IpAddress::parse(*text);
    if (!parsed) return fail(t, code::tunnelFailed, parsed.error(), base);
    prefixes.push_back(IpPrefix::single(*parsed));
  }
  auto dns = parseAddrs(request.dns);
  if (!dns) return fail(t, code::tunnelFailed, dns.error(), base);

  tunnelcore::WGParams params;
  params.PrivateKey = request.privateKey;
  params.PeerPublicKey = request.peerPublicKey;
  params.PresharedKey = request.presharedKey;
  params.Endpoint = joinHostPort(address->toString(), endpoint->port);
  params.PersistentKeepalive = kKeepaliveSeconds;
  params.Obfuscation = request.obfuscation;
  // Zero and negative values give 1420, 1280 stays 1280, and 5000000000 is capped at 2147483647,
  // because the cast to int could not hold it.
  const int mtu =
      request.mtu <= 0 ? kDefaultWireGuardMtu : static_cast<int>(std::min<int64_t>(request.mtu, INT32_MAX));

  if (auto started = _library.StartWireGuardWindows(params, prefixes, *dns, mtu); !started) {
    return fail(t, classify(started.error()), started.error(), base);
  }
  // The command returns while the stage is still "connecting"; the watcher settles it. `base` is
  // captured by value because it is a local of this call.
  runTask([this, t, base] { watchWireGuard(t, base); });
}

void Engine::watchWireGuard(uint64_t t, const Status& base) {
  const auto started = _clock.now();
  const auto deadline = started + kHandshakeDeadline;
  for (;;) {
    if (!current(t)) return;
    // Looked at before the deadline, so a handshake that arrives during the last sleep still
    // counts.
    if (_library.LastHandshake() > 0) {
      set(t, withStage(base, stage::connected));
      return;
    }
    if (_clock.now() > deadline) {
      std::lock_guard lock(commands);
      // Checked again because another command may have run while this task waited for `commands`;
      // without it, fail would stop the newer tunnel.
      if (current(t)) fail(t, code::serverNoResponse, std::nullopt, base);
      return;
    }
    // Sleeps 20 ms while less than a second has passed, then 250 ms, so a late handshake is
    // noticed within about a quarter of a second.
    _clock.sleepFor(_clock.now() - started < kEarlyWatch ? kEarlyWatchPoll : kWatchPoll);
  }
}

void Engine::startXray(const XrayRequest& request) {
  std::lock_guard lock(commands);
  const Status base = baseFields(transport::xray, request.nodeCode);
  const uint64_t t = begin(base);

  auto endpoint = splitEndpoint(request.endpoint);
  if (!endpoint) return fail(t, code::tunnelFailed, endpoint.error(), base);
  auto address = resolve(_network, endpoint->host);
  if (!address) return fail(t, code::noInternet, address.error(), base);
  // Dialled before the tunnel is set up, so that a server that does not answer gets its own code.
  // `commands` stays held meanwhile, so a stop waits for the dial to end.
  if (auto dialed = _network.dialTcp(*address, endpoint->port, kDialLimit); !dialed) {
    return fail(t, code::serverUnreachable, dialed.error(), base);
  }

  tunnelcore::Params params = tunnelcore::NewParams();
  params.Address = address->toString();
  params.Port = endpoint->port;
  params.UUID = request.uuid;
  params.PublicKey = request.publicKey;
  params.ShortID = request.shortId;
  params.ServerName = request.sni;
  params.Network = request.network;
  params.XHTTPPath = request.xhttpPath;
  // An empty flow or fingerprint keeps the value NewParams filled in.
  if (!request.flow.empty()) params.Flow = request.flow;
  if (!request.fingerprint.empty()) params.Fingerprint = request.fingerprint;

  const std::vector<IpPrefix> prefixes{tunnelPrefix("172.19.0.1/30"), tunnelPrefix("fdfe:dcba:9876::1/126")};
  const std::vector<IpAddress> dns{tunnelAddress("1.1.1.1"), tunnelAddress("9.9.9.9")};
  if (auto started = _library.StartXrayWindows(params, prefixes, dns, kXrayMtu); !started) {
    return fail(t, classify(started.error()), started.error(), base);
  }
  // Without a probe URL the stage becomes "connected" as soon as the tunnel has started; with one
  // it waits for the probe's result.
  if (!request.probeUrl.empty()) {
    runTask([this, t, probeUrl = request.probeUrl, base] { watchXray(t, probeUrl, base); });
    return;
  }
  set(t, withStage(base, stage::connected));
}

void Engine::watchXray(uint64_t t, const std::string& probeUrl, const Status& base) {
  // Runs before `commands` is taken, so a stop or a new start need not wait for the probe. An
  // empty string means it succeeded.
  const std::string failure = _library.CheckProxy(probeUrl, kProbeMinBytes, kProbeTimeLimitMs);
  std::lock_guard lock(commands);
  if (!current(t)) return;
  if (!failure.empty()) {
    fail(t, code::transportBlocked, Error(failure), base);
  } else {
    set(t, withStage(base, stage::connected));
  }
}

void Engine::stop() {
  std::lock_guard lock(commands);
  Status disconnecting;
  disconnecting.stage = stage::disconnecting;
  // The stage is not "connecting", so begin calls Stop instead of StopAndBlock, and the new number
  // ends any running watcher.
  const uint64_t t = begin(disconnecting);
  Status disconnected;
  disconnected.stage = stage::disconnected;
  set(t, std::move(disconnected));
}

}  // namespace velmo::cmd
