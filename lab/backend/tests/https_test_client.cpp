/*
 * Performs one HTTPS exchange per call with coroutines on a private event loop, while the caller
 * simply blocks. Both public functions go through runWithLimit, which loads the CA, owns the
 * stream and enforces the time limit. The exchange it starts first calls connect for TCP and TLS,
 * then writes and reads. Failures travel back as Result values; those from the network steps and
 * the time limit carry the network kind, which tests check for.
 */
#include "lab/backend/tests/https_test_client.hpp"

#include <openssl/x509v3.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <optional>

namespace velmo::lab::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Stream = beast::ssl_stream<beast::tcp_stream>;
// Makes each awaited operation return its error code in a tuple instead of throwing, so failures
// can be turned into a Result at the step where they occur.
constexpr auto tryAwait = asio::as_tuple(asio::use_awaitable);

Error networkError(std::string_view operation, beast::error_code error) {
  return Error::system(operation, error, ErrorKind::networkOperation);
}

asio::awaitable<Result<>> connect(Stream& stream, uint16_t port) {
  auto [connectError] = co_await beast::get_lowest_layer(stream).async_connect(
      tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), tryAwait);
  if (connectError) co_return fail(networkError("connect", connectError));
  // The expected address must be set before the handshake, when it is compared with the IP entries
  // of the certificate. Without it a certificate from the right CA would pass whatever host it
  // names.
  X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(stream.native_handle()), "127.0.0.1");
  stream.set_verify_mode(ssl::verify_peer);
  auto [handshakeError] = co_await stream.async_handshake(ssl::stream_base::client, tryAwait);
  if (handshakeError) co_return fail(networkError("tls handshake", handshakeError));
  co_return Result<>();
}

asio::awaitable<Result<HttpsReply>> exchange(Stream& stream, uint16_t port, const HttpsCall& call) {
  if (auto connected = co_await connect(stream, port); !connected) co_return fail(connected.error());
  http::request<http::string_body> request{http::string_to_verb(call.method), call.target, 11};
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  request.set(http::field::accept, "application/json");
  if (!call.acceptLanguage.empty()) request.set(http::field::accept_language, call.acceptLanguage);
  if (!call.authorization.empty()) request.set(http::field::authorization, call.authorization);
  // set() replaces a header of the same name, so an extra header can override the ones above.
  for (const auto& [name, value] : call.extraHeaders) request.set(name, value);
  if (!call.body.empty()) {
    request.set(http::field::content_type, "application/json; charset=utf-8");
    request.body() = call.body;
  }
  // Asks the server to close after the answer, since the connection serves a single request.
  request.keep_alive(false);
  // Derives Content-Length from the body, so it has to follow the body assignment.
  request.prepare_payload();
  auto [writeError, written] = co_await http::async_write(stream, request, tryAwait);
  if (writeError) co_return fail(networkError("write request", writeError));
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // Raises Beast's default limit for response bodies of 8 MiB to 128 MiB, so that large answers
  // can be read whole.
  parser.body_limit(128 * 1024 * 1024);
  auto [readError, read] = co_await http::async_read(stream, buffer, parser, tryAwait);
  if (readError) co_return fail(networkError("read response", readError));
  auto& response = parser.get();
  co_return HttpsReply{static_cast<int>(response.result_int()),
                       std::string(response[http::field::content_type]), response.body()};
}

asio::awaitable<Result<std::string>> exchangeRaw(Stream& stream, uint16_t port, const std::string& bytes) {
  if (auto connected = co_await connect(stream, port); !connected) co_return fail(connected.error());
  auto [writeError, written] = co_await asio::async_write(stream, asio::buffer(bytes), tryAwait);
  if (writeError) co_return fail(networkError("write", writeError));
  std::string received;
  std::array<char, 4096> chunk;
  for (;;) {
    auto [readError, count] = co_await stream.async_read_some(asio::buffer(chunk), tryAwait);
    // The bytes are appended before the error is looked at, so whatever arrived with the last read
    // is kept.
    received.append(chunk.data(), count);
    // Any read error ends the loop and counts as the end of the answer, so the result may be an
    // empty string. A peer that keeps the connection open is cut off by the time limit instead.
    if (readError) break;
  }
  co_return received;
}

// Runs the exchange on its own loop and gives up when the time limit passes.
template <typename T, typename Exchange>
Result<T> runWithLimit(const std::filesystem::path& caFile, std::chrono::milliseconds timeout,
                       Exchange exchange) {
  // The context trusts nothing but the given CA file; the system's own certificates are not
  // loaded.
  ssl::context tls(ssl::context::tls_client);
  beast::error_code error;
  tls.load_verify_file(caFile.string(), error);
  if (error) return fail(Error::system("load " + caFile.string(), error));
  asio::io_context io;
  Stream stream(io, tls);
  // Stays empty until the exchange completes, which is how a timeout is told apart from an
  // exchange that finished with an error.
  std::optional<Result<T>> outcome;
  asio::co_spawn(io, exchange(stream), [&](std::exception_ptr fault, Result<T> result) {
    outcome = fault ? Result<T>(fail("exchange threw")) : std::move(result);
  });
  // Returns as soon as the exchange is done, so the limit costs time only when no answer comes.
  io.run_for(timeout);
  if (!outcome)
    return fail("no answer within " + std::to_string(timeout.count()) + " ms", ErrorKind::networkOperation);
  return std::move(*outcome);
}

}  // namespace

Result<HttpsReply> httpsRequest(uint16_t port, const std::filesystem::path& caFile, const HttpsCall& call,
                                std::chrono::milliseconds timeout) {
  // The lambda may capture by reference because runWithLimit does not return before its loop has
  // stopped.
  return runWithLimit<HttpsReply>(caFile, timeout,
                                  [&](Stream& stream) { return exchange(stream, port, call); });
}

Result<std::string> httpsRaw(uint16_t port, const std::filesystem::path& caFile, const std::string& bytes) {
  return runWithLimit<std::string>(caFile, std::chrono::seconds(10),
                                   [&](Stream& stream) { return exchangeRaw(stream, port, bytes); });
}

}  // namespace velmo::lab::testing
