/*
 * Lets tests run the network setup without touching the machine's routes, DNS or firewall. The
 * test owns one FakeState, which FakeNetworkOs and FakeFirewall share by reference, so calls to
 * both land in one list and their relative order can be checked. That state must outlive the fakes
 * and any route watch they hand out. ManualTimers stands apart from it and runs its tasks on the
 * thread that calls advance().
 */
#pragma once
// A NetworkOs, firewall and timers in memory: records every call, holds a routing table the test edits,
// fails the operation the test names, and runs timers on a clock the test advances.

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "service/netsetup/network_os.hpp"

namespace velmo::netsetup::fakes {

// resolveTunnel makes the id from the tunnel's index, so a test's tunnel needs index 7 to come out
// as this one.
inline const InterfaceId kTunnel{7};
inline const InterfaceId kWired{2};
inline const InterfaceId kWireless{3};

// For literals known to parse: the result is dereferenced without a check.
inline IpAddress ip(std::string_view text) { return *IpAddress::parse(text); }
inline IpPrefix prefix(std::string_view text) { return *IpPrefix::parse(text); }

struct FakeState {
  std::vector<RouteRow> table;
  std::vector<PinnedRoute> hostRoutes;
  std::vector<std::string> calls;
  std::map<std::string, Error> failures;  // operation name -> its error
  bool hasIpv6 = true;
  bool alreadyExisted = false;
  bool dnsApplied = false;
  bool firewallOn = false;
  bool firewallBlocking = false;  // on with the blocking rules, not a tunnel's
  std::vector<IpAddress> firewallPermitted;
  int watches = 0;
  std::vector<std::string> leftovers;  // what removeLeftovers reports
  RouteChangeHandler handler;
  std::optional<TunnelInterface> adapter;

  // Records the call before looking for a failure, so a failed attempt is listed too. The key is
  // the text up to the first space: "hasFamily" fails "hasFamily v4" and "hasFamily v6" alike,
  // while a key of "hasFamily v6" matches nothing. A call without a space is its own key.
  Result<> check(const std::string& call) {
    calls.push_back(call);
    if (auto found = failures.find(call.substr(0, call.find(' '))); found != failures.end()) {
      return fail(found->second);
    }
    return {};
  }
};

inline std::string familyName(IpFamily family) { return family == IpFamily::v4 ? "v4" : "v6"; }

class FakeNetworkOs final : public NetworkOs {
 public:
  explicit FakeNetworkOs(FakeState& state) : _s(state) {}

  Result<std::optional<TunnelInterface>> findAdapter(std::string_view) override {
    if (auto r = _s.check("findAdapter"); !r) return fail(r.error());
    return _s.adapter;
  }
  Result<ResolvedTunnel> resolveTunnel(const TunnelInterface& tunnel) override {
    if (auto r = _s.check("resolveTunnel"); !r) return fail(r.error());
    return ResolvedTunnel{tunnel, InterfaceId{tunnel.index}};
  }
  Result<std::vector<RouteRow>> routeTable(IpFamily family) override {
    if (auto r = _s.check("routeTable " + familyName(family)); !r) return fail(r.error());
    std::vector<RouteRow> rows;
    for (const RouteRow& row : _s.table) {
      // The family is taken from the next hop, so an on-link row needs an unspecified address of
      // the right family there.
      if (row.nextHop.family() == family) rows.push_back(row);
    }
    return rows;
  }
  Result<RouteAdded> addHostRoute(const PinnedRoute& route) override {
    if (auto r = _s.check("addHostRoute " + route.nextHop.toString()); !r) return fail(r.error());
    // The flag plays a route that something else installed: it is reported as existing but not put
    // into hostRoutes. Adding a remembered route again, as pin() does, leaves one entry.
    if (_s.alreadyExisted || std::ranges::count(_s.hostRoutes, route) > 0) return RouteAdded::alreadyExisted;
    _s.hostRoutes.push_back(route);
    return RouteAdded::added;
  }
  Result<> deleteHostRoute(const PinnedRoute& route) override {
    // Recorded directly and not through check(), so a failure can't be set for it. Deleting a
    // route that isn't there succeeds as well.
    _s.calls.push_back("deleteHostRoute " + route.nextHop.toString());
    std::erase(_s.hostRoutes, route);
    return {};
  }
  Result<bool> hasFamily(InterfaceId, IpFamily family) override {
    if (auto r = _s.check("hasFamily " + familyName(family)); !r) return fail(r.error());
    return family == IpFamily::v4 || _s.hasIpv6;
  }
  Result<> setAddresses(InterfaceId, IpFamily family, std::span<const IpPrefix> prefixes) override {
    std::string call = "setAddresses " + familyName(family);
    for (const IpPrefix& p : prefixes) call += " " + p.toString();
    return _s.check(call);
  }
  Result<> setDefaultRoute(InterfaceId, IpFamily family) override {
    return _s.check("setDefaultRoute " + familyName(family));
  }
  Result<> setInterfaceParameters(InterfaceId, IpFamily family, int mtu) override {
    return _s.check("setInterfaceParameters " + familyName(family) + " " + std::to_string(mtu));
  }
  Result<> setDnsServers(InterfaceId, IpFamily family, std::span<const IpAddress> servers) override {
    std::string call = "setDnsServers " + familyName(family);
    for (const IpAddress& a : servers) call += " " + a.toString();
    // A failed call leaves dnsApplied as it was; a successful one sets it even for an empty server
    // list.
    if (auto r = _s.check(call); !r) return r;
    _s.dnsApplied = true;
    return {};
  }
  // Adds nothing to calls, so a test sees it through dnsApplied alone.
  void restoreDns() override { _s.dnsApplied = false; }
  std::vector<std::string> removeLeftovers(std::string_view adapterName) override {
    _s.calls.push_back("removeLeftovers " + std::string(adapterName));
    return _s.leftovers;
  }

  Result<std::unique_ptr<RouteWatch>> watchRoutes(RouteChangeHandler handler) override {
    if (auto r = _s.check("watchRoutes"); !r) return fail(r.error());
    // Counts itself in watches for as long as it lives, which shows whether a setup has let go of
    // its watch. Its end clears the handler, so the test can't deliver a route change to a setup
    // that stopped listening. There is one handler slot, so it serves one watch at a time.
    struct Watch : RouteWatch {
      explicit Watch(FakeState& s) : state(s) { ++state.watches; }
      ~Watch() override {
        --state.watches;
        state.handler = nullptr;
      }
      FakeState& state;
    };
    _s.handler = std::move(handler);
    return std::unique_ptr<RouteWatch>(std::make_unique<Watch>(_s));
  }

 private:
  FakeState& _s;
};

class FakeFirewall final : public FirewallSwitch {
 public:
  explicit FakeFirewall(FakeState& state) : _s(state) {}
  Result<> enable(const TunnelInterface&, std::span<const IpAddress>,
                  std::span<const IpAddress> permitted) override {
    // On failure the earlier flags and permitted list stay, as if the previous rules were still in
    // force.
    if (auto r = _s.check("EnableFirewall"); !r) return r;
    _s.firewallOn = true;
    _s.firewallBlocking = false;
    _s.firewallPermitted.assign(permitted.begin(), permitted.end());
    return {};
  }
  Result<> block(std::span<const IpAddress> permitted) override {
    std::string call = "BlockFirewall";
    for (const IpAddress& a : permitted) call += " " + a.toString();
    if (auto r = _s.check(call); !r) return r;
    _s.firewallOn = true;
    _s.firewallBlocking = true;
    _s.firewallPermitted.assign(permitted.begin(), permitted.end());
    return {};
  }
  Result<> disable() override {
    _s.calls.push_back("DisableFirewall");
    // firewallPermitted keeps its last list, so it means something only while firewallOn is set.
    _s.firewallOn = false;
    _s.firewallBlocking = false;
    return {};
  }

 private:
  FakeState& _s;
};

// Timers on a clock that only moves when the test says so.
class ManualTimers final : public Timers {
 public:
  Id after(std::chrono::milliseconds delay, std::function<void()> task) override {
    _pending.push_back({++_lastId, _now + delay, std::move(task)});
    return _lastId;
  }
  void cancel(Id id) override {
    // An id that is unknown or has already run is ignored. A running task has left the list, so it
    // may cancel its own id.
    std::erase_if(_pending, [id](const Pending& p) { return p.id == id; });
  }
  // Moves the clock forward, running every task that falls due on the way, in due order.
  void advance(std::chrono::milliseconds step) {
    const auto until = _now + step;
    for (;;) {
      // Of tasks due at the same time the first in the list is found, so they run in the order
      // they were scheduled.
      auto next = std::ranges::min_element(_pending, {}, [](const Pending& p) { return p.due; });
      if (next == _pending.end() || next->due > until) break;
      // The clock stands at the task's due time while it runs, so delays it asks for count from
      // there. With advance(1000) from 0, a task at 400 that schedules another after 500 gets that
      // one run at 900; one more after 500 is due at 1400 and stays pending. The max keeps a
      // negative delay from turning the clock back.
      _now = std::max(_now, next->due);
      // Taken out of the list before it runs, because the task may call after() or cancel(), which
      // change the vector and would invalidate the iterator.
      auto task = std::move(next->task);
      _pending.erase(next);
      task();
    }
    _now = until;
  }
  [[nodiscard]] size_t pending() const { return _pending.size(); }

 private:
  struct Pending {
    Id id;
    std::chrono::milliseconds due;
    std::function<void()> task;
  };
  std::chrono::milliseconds _now{0};
  Id _lastId = 0;
  std::vector<Pending> _pending;
};

}  // namespace velmo::netsetup::fakes
