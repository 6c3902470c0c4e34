// The tunnel's DNS servers as systemd-resolved per-link settings, so every query goes to the tunnel's
// servers ("~." routes all domains to the link) without touching any file.

#include <sys/socket.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>

#include <string>

#include "service/netsetup/dns_linux.hpp"
#include "service/netsetup/text.hpp"

namespace velmo::netsetup {
namespace {

constexpr const char* kService = "org.freedesktop.resolve1";
constexpr const char* kPath = "/org/freedesktop/resolve1";
constexpr const char* kManager = "org.freedesktop.resolve1.Manager";

// Owns one sd-bus connection: moving leaves the source with null, and the destructor flushes,
// closes and releases the connection. A new one is opened for each operation, so no connection is
// kept between calls.
class Bus {
 public:
  static Result<Bus> open(const BusAddress& address) {
    sd_bus* bus = nullptr;
    if (address.empty()) {
      if (int r = sd_bus_open_system(&bus); r < 0) return fail(Error::fromErrno("system bus", -r));
      return Bus(bus);
    }
    // A custom address needs the connection built by hand. Each step runs only if the one before
    // succeeded, and r keeps the first error.
    int r = sd_bus_new(&bus);
    if (r >= 0) r = sd_bus_set_address(bus, address.c_str());
    // Marks the peer as a message bus, so that sd-bus does the Hello handshake and gets a name;
    // this has to be set before the start.
    if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
    if (r >= 0) r = sd_bus_start(bus);
    if (r < 0) {
      // No Bus object owns the connection yet, so it is released here.
      sd_bus_unref(bus);
      return fail(Error::fromErrno(concat("bus ", address), -r));
    }
    return Bus(bus);
  }
  Bus(Bus&& other) noexcept : _bus(std::exchange(other._bus, nullptr)) {}
  ~Bus() { sd_bus_flush_close_unref(_bus); }

  sd_bus* get() const { return _bus; }

  // Sends a method call built by `build` and waits for its reply.
  template <typename Build>
  Result<> call(const char* method, Build build) {
    // `build` appends the arguments and returns a negative errno on failure, in which case nothing
    // is sent. The message is released on every path, and the reply's content is not read because
    // only success matters.
    sd_bus_message* message = nullptr;
    int r = sd_bus_message_new_method_call(_bus, &message, kService, kPath, kManager, method);
    if (r >= 0) r = build(message);
    sd_bus_error error{};  // SD_BUS_ERROR_NULL is a C compound literal
    // A timeout of 0 selects sd-bus's default.
    if (r >= 0) r = sd_bus_call(_bus, message, 0, &error, nullptr);
    sd_bus_message_unref(message);
    if (r >= 0) return {};
    // Prefers the message from the D-Bus error reply and falls back to the errno text when a local
    // step failed without one. The text is copied before the error is freed.
    std::string text = error.message ? concat("systemd-resolved ", method, ": ", error.message)
                                     : Error::fromErrno(concat("systemd-resolved ", method), -r).text();
    sd_bus_error_free(&error);
    return fail(std::move(text));
  }

 private:
  explicit Bus(sd_bus* bus) : _bus(bus) {}
  sd_bus* _bus;
};

// Writes the D-Bus type a(iay): an array of structs, each with an address family and the raw
// address bytes, 4 for IPv4 and 16 for IPv6. After the first failure the remaining steps are
// skipped and that error is returned.
int appendServers(sd_bus_message* message, std::span<const IpAddress> servers) {
  int r = sd_bus_message_open_container(message, 'a', "(iay)");
  for (const IpAddress& server : servers) {
    if (r >= 0) r = sd_bus_message_open_container(message, 'r', "iay");
    if (r >= 0) r = sd_bus_message_append(message, "i", server.isV4() ? AF_INET : AF_INET6);
    if (r >= 0) r = sd_bus_message_append_array(message, 'y', server.bytes().data(), server.bytes().size());
    if (r >= 0) r = sd_bus_message_close_container(message);
  }
  if (r >= 0) r = sd_bus_message_close_container(message);
  return r;
}

// Keeps no state besides the bus address, so a fresh process can revert a link just from its
// index.
class ResolvedDns final : public DnsConfigurator {
 public:
  explicit ResolvedDns(BusAddress address) : _address(std::move(address)) {}

  Result<> apply(uint32_t linkIndex, std::span<const IpAddress> servers) override {
    auto bus = Bus::open(_address);
    if (!bus) return fail(bus.error().wrap("systemd-resolved"));
    const int32_t link = static_cast<int32_t>(linkIndex);
    if (servers.empty()) {
      // RevertLink drops all per-link DNS settings at once, so no separate calls are needed for
      // servers, domains and the default route.
      return bus->call("RevertLink", [&](sd_bus_message* m) { return sd_bus_message_append(m, "i", link); });
    }
    // The servers go first, so that queries are routed to the link only once it has somewhere to
    // send them. A failing call ends the sequence.
    if (auto r = bus->call("SetLinkDNS",
                           [&](sd_bus_message* m) {
                             int appended = sd_bus_message_append(m, "i", link);
                             return appended < 0 ? appended : appendServers(m, servers);
                           });
        !r) {
      return r;
    }
    if (auto r =
            bus->call("SetLinkDomains",
                      [&](sd_bus_message* m) { return sd_bus_message_append(m, "ia(sb)", link, 1, ".", 1); });
        !r) {
      return r;
    }
    return bus->call("SetLinkDefaultRoute",
                     [&](sd_bus_message* m) { return sd_bus_message_append(m, "ib", link, 1); });
  }

  // The link's settings end with the link; nothing machine-wide was changed.
  void restore() override {}

  std::vector<std::string> removeLeftovers(uint32_t linkIndex) override {
    // Interface indexes start at 1, so 0 means there is no link to clean up.
    if (linkIndex == 0) return {};
    auto bus = Bus::open(_address);
    if (!bus) return {};
    const int32_t link = static_cast<int32_t>(linkIndex);
    // Leftover removal is best effort: a failed call yields no line instead of an error.
    if (!bus->call("RevertLink", [&](sd_bus_message* m) { return sd_bus_message_append(m, "i", link); })) {
      return {};
    }
    return {concat("сброшены настройки DNS systemd-resolved для интерфейса ", linkIndex)};
  }

 private:
  BusAddress _address;
};

bool sameNetworkNamespace(const std::string& ownPath, const std::string& otherPath) {
  struct stat own {
  }, other{};
  // Without a way to look, resolved is taken to be ours, as it is on any ordinary machine.
  if (::stat(ownPath.c_str(), &own) != 0 || ::stat(otherPath.c_str(), &other) != 0) return true;
  // A namespace file is identified by device and inode together; equal pairs mean the same
  // namespace.
  return own.st_dev == other.st_dev && own.st_ino == other.st_ino;
}

// Whether systemd-resolved runs and knows our links. It runs in one network namespace and configures
// links by index, so a service in another namespace (the lab, `ip netns exec`) would otherwise change
// whichever of resolved's links happens to have our tunnel's index.
bool resolvedSeesOurLinks(const BusAddress& address) {
  // Every call asks the bus anew, so a resolved that started or stopped in the meantime is
  // noticed.
  auto bus = Bus::open(address);
  if (!bus) return false;
  sd_bus_creds* creds = nullptr;
  if (sd_bus_get_name_creds(bus->get(), kService, SD_BUS_CREDS_PID, &creds) < 0) return false;  // no owner
  pid_t pid = 0;
  const bool known = sd_bus_creds_get_pid(creds, &pid) >= 0;
  sd_bus_creds_unref(creds);
  // An owner whose process id cannot be read counts as ours, in line with the fallback in
  // sameNetworkNamespace.
  return !known ||
         sameNetworkNamespace("/proc/thread-self/ns/net", "/proc/" + std::to_string(pid) + "/ns/net");
}

// Chooses between the two backends at each apply and does not record the choice.
class SystemDns final : public DnsConfigurator {
 public:
  SystemDns(std::filesystem::path resolvConf, BusAddress bus)
      : _bus(bus),
        _resolved(makeResolvedDns(std::move(bus))),
        _file(makeResolvConfDns(std::move(resolvConf))) {}

  Result<> apply(uint32_t linkIndex, std::span<const IpAddress> servers) override {
    return resolvedSeesOurLinks(_bus) ? _resolved->apply(linkIndex, servers)
                                      : _file->apply(linkIndex, servers);
  }
  // Only the file backend has anything to put back, and its restore does nothing when it holds no
  // earlier state.
  void restore() override { _file->restore(); }
  std::vector<std::string> removeLeftovers(uint32_t linkIndex) override {
    std::vector<std::string> lines;
    // The file is checked in any case, since the earlier process may have used it while resolved
    // was not available.
    if (linkIndex != 0 && resolvedSeesOurLinks(_bus)) lines = _resolved->removeLeftovers(linkIndex);
    for (std::string& line : _file->removeLeftovers(linkIndex)) lines.push_back(std::move(line));
    return lines;
  }

 private:
  // Must stay declared before _resolved: members are initialised in this order, and the
  // constructor copies the address here before moving it on.
  BusAddress _bus;
  std::unique_ptr<DnsConfigurator> _resolved;
  std::unique_ptr<DnsConfigurator> _file;
};

}  // namespace

std::unique_ptr<DnsConfigurator> makeResolvedDns(BusAddress bus) {
  return std::make_unique<ResolvedDns>(std::move(bus));
}

std::unique_ptr<DnsConfigurator> makeSystemDns(std::filesystem::path resolvConf, BusAddress bus) {
  return std::make_unique<SystemDns>(std::move(resolvConf), std::move(bus));
}

}  // namespace velmo::netsetup
