#pragma once
// Requests of our choosing, sent with the HTTP/2 engine straight to a loopback node: what the XHTTP
// client would never send, so the server's answers to it can be checked.

#include "proxycore/xhttp/tests/xhttp_test_support.hpp"

namespace velmo::proxycore::xhttp::testing {

struct RawAnswer {
  std::string error;
  int status = 0;
  Headers headers;
};

inline Headers requestHeaders(std::string method, std::string path, std::string authority = "node.example") {
  return {{":method", std::move(method)},
          {":scheme", "http"},
          {":authority", std::move(authority)},
          {":path", std::move(path)}};
}

inline std::string padded(std::string path, size_t length = 200) {
  return path + "?x_padding=" + std::string(length, 'X');
}

// Sends each request on its own stream of one connection, in order, and collects the answers' heads.
inline asio::awaitable<std::vector<RawAnswer>> rawRequests(LoopbackNode& node, std::vector<Headers> requests,
                                                           Body body = Body::none,
                                                           std::vector<uint8_t> fixed = {}) {
  std::vector<RawAnswer> answers;
  auto transport = co_await node.dialer()();
  if (!transport) co_return std::vector{RawAnswer{transport.error().text(), 0, {}}};
  auto connection =
      H2Connection::start(co_await asio::this_coro::executor, std::move(*transport), H2Options{});
  if (!connection) co_return std::vector{RawAnswer{connection.error().text(), 0, {}}};
  for (Headers& headers : requests) {
    auto state = (*connection)->submitRequest(headers, body, fixed);
    if (!state) {
      answers.push_back({state.error().text(), 0, {}});
      continue;
    }
    auto headed = co_await (*connection)->awaitHeaders(**state);
    answers.push_back({headed ? "" : headed.error().text(), (*state)->status(), (*state)->headers});
  }
  (*connection)->close();
  co_return answers;
}

inline std::optional<std::string> headerOf(const RawAnswer& answer, std::string_view name) {
  for (const Header& h : answer.headers)
    if (h.name == name) return h.value;
  return std::nullopt;
}

}  // namespace velmo::proxycore::xhttp::testing
