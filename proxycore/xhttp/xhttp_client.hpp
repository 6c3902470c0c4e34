#pragma once
// The XHTTP outbound transport: each open() yields one proxied connection as a ByteStream (VLESS runs
// over it unchanged), carried as HTTP/2 streams on a small pool of connections (XMUX).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <functional>
#include <memory>
#include <vector>

#include "proxycore/stream/byte_stream.hpp"
#include "proxycore/xhttp/h2_connection.hpp"
#include "proxycore/xhttp/xhttp_settings.hpp"

namespace velmo::proxycore::xhttp {

class XhttpClient : public std::enable_shared_from_this<XhttpClient> {
 public:
  // Opens the secured stream to the node (TCP plus REALITY in production) that HTTP/2 runs on.
  using Dialer = std::function<boost::asio::awaitable<Result<std::unique_ptr<ByteStream>>>()>;

  [[nodiscard]] static Result<std::shared_ptr<XhttpClient>> create(
      const boost::asio::any_io_executor& executor, ClientSettings settings, Dialer dial);

  [[nodiscard]] boost::asio::awaitable<Result<std::unique_ptr<ByteStream>>> open();
  // Ends every connection of the pool and the streams on them.
  void close();

  [[nodiscard]] Mode mode() const noexcept { return _mode; }
  [[nodiscard]] size_t connectionsOpened() const noexcept { return _connectionsOpened; }

 private:
  struct Pooled {
    std::shared_ptr<H2Connection> connection;
    uint32_t sessionsLeft = 0;
    std::chrono::steady_clock::time_point retireAt;
  };

  XhttpClient(const boost::asio::any_io_executor& executor, ClientSettings settings, Mode mode,
              std::string path, Dialer dial);

  [[nodiscard]] boost::asio::awaitable<Result<std::shared_ptr<H2Connection>>> pickConnection();
  [[nodiscard]] Headers requestHeaders(std::string_view method, const std::string& path, bool streamingBody,
                                       std::optional<size_t> contentLength) const;
  [[nodiscard]] Result<std::unique_ptr<ByteStream>> openStreamOne(
      const std::shared_ptr<H2Connection>& connection);
  [[nodiscard]] Result<std::unique_ptr<ByteStream>> openStreamUp(
      const std::shared_ptr<H2Connection>& connection);
  [[nodiscard]] Result<std::unique_ptr<ByteStream>> openPacketUp(
      const std::shared_ptr<H2Connection>& connection);

  boost::asio::any_io_executor _executor;
  ClientSettings _settings;
  Mode _mode;
  std::string _path;  // normalised, with its trailing slash
  Dialer _dial;
  std::vector<Pooled> _pool;
  size_t _connectionsOpened = 0;
  size_t _dialing = 0;
  // Cancelled whenever a dial finishes, which wakes every open() waiting for a connection.
  boost::asio::steady_timer _dialFinished;
};

}  // namespace velmo::proxycore::xhttp
