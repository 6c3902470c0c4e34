// Lookups and dials on Asio. A lookup runs on a thread of its own that is left behind when the time limit
// passes: the system resolver cannot be cancelled, and the engine must not wait for it.
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "proxycore/net/socket_mark.hpp"
#include "service/cmd/network.hpp"

namespace velmo::cmd {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

IpAddress fromAsio(const asio::ip::address& address) {
  if (address.is_v4()) return IpAddress::v4(address.to_v4().to_bytes());
  const auto v6 = address.to_v6();
  std::string zone;
  if (v6.scope_id() != 0) zone = std::to_string(v6.scope_id());
  return IpAddress::v6(v6.to_bytes(), std::move(zone));
}

asio::ip::address toAsio(const IpAddress& address) {
  if (address.isV4()) {
    asio::ip::address_v4::bytes_type bytes;
    std::copy(address.bytes().begin(), address.bytes().end(), bytes.begin());
    return asio::ip::address_v4(bytes);
  }
  asio::ip::address_v6::bytes_type bytes;
  std::copy(address.bytes().begin(), address.bytes().end(), bytes.begin());
  return asio::ip::address_v6(bytes);
}

std::string dialTarget(const IpAddress& address, uint16_t port) {
  return joinHostPort(address.toString(), port);
}

struct Lookup {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<Result<std::vector<IpAddress>>> result;
};

class SystemNetwork final : public Network {
 public:
  Result<std::vector<IpAddress>> lookupHost(std::string_view host, std::chrono::milliseconds limit) override {
    auto lookup = std::make_shared<Lookup>();
    std::thread([lookup, name = std::string(host)] {
      asio::io_context io;
      tcp::resolver resolver(io);
      boost::system::error_code ec;
      // No flags: both families even where one has no configured address.
      auto entries = resolver.resolve(name, "", tcp::resolver::flags(), ec);
      Result<std::vector<IpAddress>> result;
      if (ec) {
        result = fail("lookup " + name + ": " + ec.message());
      } else {
        std::vector<IpAddress> addresses;
        for (const auto& entry : entries) addresses.push_back(fromAsio(entry.endpoint().address()));
        result = std::move(addresses);
      }
      std::lock_guard lock(lookup->mutex);
      lookup->result = std::move(result);
      lookup->done.notify_all();
    }).detach();

    std::unique_lock lock(lookup->mutex);
    if (!lookup->done.wait_for(lock, limit, [&] { return lookup->result.has_value(); })) {
      return fail("lookup " + std::string(host) + ": i/o timeout");
    }
    return std::move(*lookup->result);
  }

  Result<> dialTcp(const IpAddress& address, uint16_t port, std::chrono::milliseconds limit) override {
    asio::io_context io;
    const tcp::endpoint target(toAsio(address), port);
    const std::string context = "dial tcp " + dialTarget(address, port);
    tcp::socket socket(io);
    boost::system::error_code opened;
    socket.open(target.protocol(), opened);
    if (opened) return fail(context + ": " + opened.message(), ErrorKind::networkOperation);
    // The node check is the service's own traffic: while the kill switch is closed between two tunnels
    // it must reach the new node, as the tunnel's own sockets do.
    if (auto marked = proxycore::markServiceSocket(static_cast<uintptr_t>(socket.native_handle())); !marked) {
      return fail(marked.error().wrap(context));
    }
    asio::steady_timer timer(io, limit);
    std::optional<boost::system::error_code> outcome;
    bool timedOut = false;
    socket.async_connect(target, [&](const boost::system::error_code& ec) {
      outcome = ec;
      timer.cancel();
    });
    timer.async_wait([&](const boost::system::error_code& ec) {
      if (ec) return;
      timedOut = true;
      boost::system::error_code ignored;
      socket.close(ignored);
    });
    io.run();
    if (timedOut) return fail(context + ": i/o timeout", ErrorKind::networkOperation);
    if (outcome && *outcome) return fail(context + ": " + outcome->message(), ErrorKind::networkOperation);
    return {};
  }
};

}  // namespace

Network& systemNetwork() {
  static SystemNetwork network;
  return network;
}

}  // namespace velmo::cmd
