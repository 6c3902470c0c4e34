#include "lab/backend/tests/https_test_client.hpp"

#include <openssl/x509v3.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

namespace velmo::lab::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Stream = beast::ssl_stream<beast::tcp_stream>;

Result<> connect(Stream& stream, uint16_t port, std::chrono::milliseconds timeout) {
  beast::error_code error;
  beast::get_lowest_layer(stream).expires_after(timeout);
  beast::get_lowest_layer(stream).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), error);
  if (error) return fail(Error::system("connect", error, ErrorKind::networkOperation));
  X509_VERIFY_PARAM* param = SSL_get0_param(stream.native_handle());
  X509_VERIFY_PARAM_set1_ip_asc(param, "127.0.0.1");
  stream.set_verify_mode(ssl::verify_peer);
  stream.handshake(ssl::stream_base::client, error);
  if (error) return fail(Error::system("tls handshake", error, ErrorKind::networkOperation));
  return {};
}

Result<ssl::context> clientContext(const std::filesystem::path& caFile) {
  ssl::context tls(ssl::context::tls_client);
  beast::error_code error;
  tls.load_verify_file(caFile.string(), error);
  if (error) return fail(Error::system("load " + caFile.string(), error));
  return tls;
}

}  // namespace

Result<HttpsReply> httpsRequest(uint16_t port, const std::filesystem::path& caFile, const HttpsCall& call,
                                std::chrono::milliseconds timeout) {
  auto tls = clientContext(caFile);
  if (!tls) return fail(tls.error());
  asio::io_context io;
  Stream stream(io, *tls);
  if (auto connected = connect(stream, port, timeout); !connected) return fail(connected.error());

  http::request<http::string_body> request{http::string_to_verb(call.method), call.target, 11};
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  request.set(http::field::accept, "application/json");
  if (!call.acceptLanguage.empty()) request.set(http::field::accept_language, call.acceptLanguage);
  if (!call.authorization.empty()) request.set(http::field::authorization, call.authorization);
  for (const auto& [name, value] : call.extraHeaders) request.set(name, value);
  if (!call.body.empty()) {
    request.set(http::field::content_type, "application/json; charset=utf-8");
    request.body() = call.body;
  }
  request.keep_alive(false);
  request.prepare_payload();

  beast::error_code error;
  http::write(stream, request, error);
  if (error) return fail(Error::system("write request", error, ErrorKind::networkOperation));
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(128 * 1024 * 1024);
  http::read(stream, buffer, parser, error);
  if (error) return fail(Error::system("read response", error, ErrorKind::networkOperation));
  auto& response = parser.get();
  return HttpsReply{static_cast<int>(response.result_int()), std::string(response[http::field::content_type]),
                    response.body()};
}

Result<std::string> httpsRaw(uint16_t port, const std::filesystem::path& caFile, const std::string& bytes) {
  auto tls = clientContext(caFile);
  if (!tls) return fail(tls.error());
  asio::io_context io;
  Stream stream(io, *tls);
  if (auto connected = connect(stream, port, std::chrono::seconds(10)); !connected) {
    return fail(connected.error());
  }
  beast::error_code error;
  asio::write(stream, asio::buffer(bytes), error);
  if (error) return fail(Error::system("write", error));
  std::string received;
  char chunk[4096];
  for (;;) {
    size_t n = stream.read_some(asio::buffer(chunk), error);
    received.append(chunk, n);
    if (error) break;
  }
  return received;
}

}  // namespace velmo::lab::testing
