#pragma once
// The XHTTP inbound of the lab's node (never part of the client): answers XHTTP requests on HTTP/2
// connections, pairs uploads with downloads across connections and hands each proxied connection to
// the session handler as a ByteStream.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "proxycore/stream/byte_stream.hpp"
#include "proxycore/xhttp/h2_connection.hpp"
#include "proxycore/xhttp/upload_queue.hpp"
#include "proxycore/xhttp/xhttp_settings.hpp"

namespace velmo::proxycore::xhttp {

class XhttpServer : public std::enable_shared_from_this<XhttpServer> {
 public:
  using SessionHandler = std::function<void(std::unique_ptr<ByteStream>)>;

  [[nodiscard]] static Result<std::shared_ptr<XhttpServer>> create(
      const boost::asio::any_io_executor& executor, ServerSettings settings, SessionHandler onSession);

  // Serves HTTP/2 with prior knowledge on one accepted (or REALITY-decrypted) stream until it ends.
  [[nodiscard]] Result<> serve(std::unique_ptr<ByteStream> transport);
  // Ends every connection and session.
  void close();

  [[nodiscard]] size_t pendingSessions() const noexcept { return _sessions.size(); }
  // Uploads accepted so far in this mode: stream-one POSTs, stream-up POSTs or packet-up POSTs.
  [[nodiscard]] size_t uploadsAccepted(Mode mode) const noexcept {
    return _uploadsAccepted[static_cast<size_t>(mode)];
  }

 private:
  struct Session {
    explicit Session(const boost::asio::any_io_executor& executor, const ServerSettings& settings);
    std::shared_ptr<UploadQueue> upload;
    bool downloading = false;
    boost::asio::steady_timer reaper;
  };

  XhttpServer(const boost::asio::any_io_executor& executor, ServerSettings settings, std::string path,
              std::vector<Mode> modes, SessionHandler onSession);

  boost::asio::awaitable<void> handle(std::shared_ptr<H2Connection> connection,
                                      std::shared_ptr<H2StreamState> request);
  [[nodiscard]] boost::asio::awaitable<Result<>> handlePacket(const std::shared_ptr<H2Connection>& connection,
                                                              const std::shared_ptr<H2StreamState>& request,
                                                              std::string sessionId,
                                                              std::string_view seqText);
  void handleStreamUpload(const std::shared_ptr<H2Connection>& connection,
                          const std::shared_ptr<H2StreamState>& request, const std::string& sessionId);
  void handleDownload(const std::shared_ptr<H2Connection>& connection,
                      const std::shared_ptr<H2StreamState>& request, const std::string& sessionId);
  std::shared_ptr<Session> session(const std::string& id);
  void endSession(const std::string& id, const std::shared_ptr<Session>& session);
  [[nodiscard]] bool accepts(Mode mode) const;
  [[nodiscard]] bool hostMatches(const H2StreamState& request) const;
  [[nodiscard]] Headers streamingAnswer(const H2StreamState& request, bool download) const;
  boost::asio::awaitable<void> keepAlivePadding(std::shared_ptr<class H2Stream> answer);

  boost::asio::any_io_executor _executor;
  ServerSettings _settings;
  std::string _path;
  std::vector<Mode> _modes;
  SessionHandler _onSession;
  std::map<std::string, std::shared_ptr<Session>> _sessions;
  std::vector<std::weak_ptr<H2Connection>> _connections;
  std::array<size_t, 3> _uploadsAccepted{};
  bool _closed = false;
};

}  // namespace velmo::proxycore::xhttp
