/*
 * Runs a node that takes REALITY sessions, reads VLESS requests from them and sends the traffic on
 * through one outbound. Starting checks the configuration, derives the public key, builds the
 * XHTTP server and the session handlers, binds the ports and only then accepts clients. A session
 * goes to the VLESS server directly or by way of the XHTTP server, whose own sessions then go to
 * the VLESS server; on a shared port the first plaintext byte decides. The handlers hold a plain
 * pointer to the node, so it has to outlive the sessions that run on the io_context.
 */
#include "lab/proxy_node/proxy_node.hpp"

#include <openssl/evp.h>
#include <boost/asio/co_spawn.hpp>

#include <iostream>

#include "common/asio/spawn_logged.hpp"
#include "common/secure_random.hpp"
#include "lab/proxy_node/graceful_close_stream.hpp"
#include "lab/proxy_node/peeked_session_stream.hpp"
#include "lab/proxy_node/target_thread_outbound.hpp"
#include "proxycore/reality/reality_settings.hpp"
#include "proxycore/vless/request_header.hpp"

namespace velmo::lab::proxy_node {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

Result<std::array<uint8_t, 32>> x25519PublicKey(const std::array<uint8_t, 32>& privateKey) {
  EVP_PKEY* key =
      EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, privateKey.data(), privateKey.size());
  if (key == nullptr) return fail("the REALITY private key is not an X25519 key");
  std::array<uint8_t, 32> publicKey{};
  size_t length = publicKey.size();
  const bool ok = EVP_PKEY_get_raw_public_key(key, publicKey.data(), &length) == 1 && length == 32;
  // Freed before the outcome is looked at, so success and failure both release the key.
  EVP_PKEY_free(key);
  if (!ok) return fail("cannot derive the REALITY public key");
  return publicKey;
}

Result<tcp::endpoint> parseEndpoint(const std::string& text, std::string_view what) {
  // Split at the last colon, because an IPv6 host has colons of its own: [2001:db8::1]:443 gives
  // port 443 and, once the brackets are off, host 2001:db8::1.
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) return fail(std::string(what) + " \"" + text + "\" has no port");
  std::string host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  boost::system::error_code error;
  // Takes literal addresses only. A host name fails here, as no lookup is made.
  const auto address = asio::ip::make_address(host, error);
  const int port = std::atoi(text.c_str() + colon + 1);
  if (error || port <= 0 || port > 65535) return fail(std::string(what) + " \"" + text + "\" is not IP:port");
  return tcp::endpoint(address, static_cast<uint16_t>(port));
}

}  // namespace

Result<std::unique_ptr<ProxyNode>> ProxyNode::start(asio::io_context& io, NodeConfig config) {
  if (config.users.empty()) return fail("the proxy node needs at least one user");
  if (config.serverNames.empty()) return fail("the proxy node needs at least one server name");
  // Without configured short IDs one default entry is added, so the listener does not get an empty
  // list.
  if (config.shortIds.empty()) config.shortIds.push_back({});
  auto target = parseEndpoint(config.target, "camouflage target");
  if (!target) return fail(target.error());
  boost::system::error_code error;
  const auto listenAddress = asio::ip::make_address(config.listen, error);
  if (error) return fail("listen address \"" + config.listen + "\" is not an IP address");

  reality::RealityServerConfig reality;
  // A generated key is kept in memory only. The next start makes another, and clients then need
  // the new public key.
  if (!config.privateKey) {
    std::array<uint8_t, 32> fresh{};
    if (auto random = secureRandom(fresh); !random) return fail(random.error());
    config.privateKey = fresh;
  }
  reality.privateKey = *config.privateKey;
  auto publicKey = x25519PublicKey(reality.privateKey);
  if (!publicKey) return fail(publicKey.error());
  reality.serverNames = config.serverNames;
  reality.shortIds = config.shortIds;
  reality.maxTimeDiffSeconds = config.maxTimeDiffSeconds;
  reality.target = *target;

  std::unique_ptr<ProxyNode> node(new ProxyNode());
  node->_publicKey = proxycore::reality::encodePublicKey(*publicKey);
  node->_outbound = std::make_unique<TargetThreadOutbound>(proxycore::vless::makeDirectOutbound());
  // Each user is entered twice, with the Vision flow for plain TCP sessions and with no flow for
  // XHTTP, so one ID serves both transports.
  for (const auto& user : config.users) {
    node->_visionUsers.users.push_back({user, std::string(proxycore::vless::kVisionFlow)});
    node->_plainUsers.users.push_back({user, ""});
  }

  // Returning the unique_ptr moves the pointer and not the node, so this address stays valid in
  // the handlers.
  ProxyNode* self = node.get();
  proxycore::xhttp::ServerSettings xhttpSettings;
  xhttpSettings.path = config.xhttpPath;
  xhttpSettings.mode = config.xhttpMode;
  xhttpSettings.host = config.xhttpHost;
  xhttpSettings.paddingBytes = config.xhttpPaddingBytes;
  auto xhttp = proxycore::xhttp::XhttpServer::create(
      io.get_executor(), std::move(xhttpSettings),
      [self, &io](std::unique_ptr<proxycore::ByteStream> session) {
        // Serving lasts as long as the relayed connection, so each session runs in a coroutine of
        // its own and does not hold up the callback.
        spawnLogged(
            io,
            [self, s = std::make_unique<GracefulCloseStream>(
                       std::move(session))]() mutable -> asio::awaitable<void> {
              auto served =
                  co_await proxycore::vless::serveVless(std::move(s), self->_plainUsers, *self->_outbound);
              if (!served) std::clog << "proxy node: XHTTP VLESS: " << served.error().text() << '\n';
            },
            "proxy node: XHTTP VLESS");
      });
  if (!xhttp) return fail(xhttp.error().wrap("XHTTP inbound"));
  node->_xhttp = std::move(*xhttp);

  // A coroutine lambda reads its captures from the lambda object, so the copy held in a listener's
  // handler has to exist for as long as a session uses it.
  const auto serveVision = [self](std::unique_ptr<proxycore::ByteStream> stream) -> asio::awaitable<void> {
    auto served =
        co_await proxycore::vless::serveVless(std::move(stream), self->_visionUsers, *self->_outbound);
    if (!served) std::clog << "proxy node: Vision VLESS: " << served.error().text() << '\n';
  };
  const auto serveXhttp = [self](std::unique_ptr<proxycore::vless::DirectSwitchableStream> stream) {
    // XHTTP sessions use no Vision flow and so never go over to direct copy; the stream is told
    // before the XHTTP server takes it.
    stream->readsStayLayered();
    if (auto served = self->_xhttp->serve(std::move(stream)); !served)
      std::clog << "proxy node: XHTTP: " << served.error().text() << '\n';
  };
  // Constructing a listener binds its port and throws when that fails. The catch turns this into a
  // failed Result, and the half-built node is released on return.
  try {
    // Port 0 asks for a free port, so two zeros mean two separate listeners and not a shared one.
    if (config.port != 0 && config.port == config.xhttpPort) {
      // One port for both, as a node whose single endpoint offers both transports: a VLESS request
      // starts with its version byte 0, XHTTP with the HTTP/2 preface.
      node->_vision = std::make_unique<reality::RealityListener>(
          io, reality, tcp::endpoint(listenAddress, config.port),
          [serveVision,
           serveXhttp](std::unique_ptr<reality::RealitySessionStream> stream) -> asio::awaitable<void> {
            std::array<uint8_t, 1> first{};
            auto count = co_await stream->readSome(first);
            if (!count) std::clog << "proxy node: first byte: " << count.error().text() << '\n';
            // After an error or an immediate end there is no byte to choose a protocol by, and the
            // stream is released.
            if (!count || *count == 0) co_return;
            auto peeked = std::make_unique<PeekedSessionStream>(std::move(stream), first[0]);
            // The HTTP/2 preface starts with the letter P, but any byte other than 0 is sent to
            // XHTTP without a closer look.
            if (first[0] != 0) {
              serveXhttp(std::move(peeked));
              co_return;
            }
            std::unique_ptr<proxycore::ByteStream> session = std::move(peeked);
            co_await serveVision(std::move(session));
          });
    } else {
      node->_vision = std::make_unique<reality::RealityListener>(
          io, reality, tcp::endpoint(listenAddress, config.port),
          [serveVision](std::unique_ptr<reality::RealitySessionStream> stream) -> asio::awaitable<void> {
            std::unique_ptr<proxycore::ByteStream> session = std::move(stream);
            co_await serveVision(std::move(session));
          });
      node->_xhttpListener = std::make_unique<reality::RealityListener>(
          io, reality, tcp::endpoint(listenAddress, config.xhttpPort),
          [serveXhttp](std::unique_ptr<reality::RealitySessionStream> stream) -> asio::awaitable<void> {
            // The handler ends here, while the XHTTP server goes on with the stream it was given.
            serveXhttp(std::move(stream));
            co_return;
          });
    }
  } catch (const boost::system::system_error& e) {
    return fail(Error::system("listen on " + config.listen, e.code(), ErrorKind::networkOperation));
  }
  // Accepting begins once all ports are bound, so a failure on the second port cannot leave
  // clients connected to the first.
  node->_vision->start();
  if (node->_xhttpListener) node->_xhttpListener->start();
  return node;
}

ProxyNode::~ProxyNode() { stop(); }

// Also runs from the destructor, after an explicit stop or for a node whose start failed halfway;
// the null checks cover parts that were never made. Stopping the listeners ends accepting but does
// not close Vision sessions already running.
void ProxyNode::stop() {
  if (_vision) _vision->stop();
  if (_xhttpListener) _xhttpListener->stop();
  if (_xhttp) _xhttp->close();
}

}  // namespace velmo::lab::proxy_node
