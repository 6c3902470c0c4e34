/*
 * Carries one connection's bytes either straight over the core's stream or through a TLS layer on
 * top of it. startTls builds that layer, loads the trusted roots, ties the certificate check to
 * the host, stores the layer in _tls and runs the handshake; from then on startRead and startWrite
 * take the TLS path. For https it must be awaited before the first request byte, which would
 * otherwise go out in plain text.
 */
#include "service/tunnelcore/probe_connection.hpp"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/ip.hpp"
#include "service/tunnelcore/system_roots.hpp"

namespace velmo::tunnelcore {
namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;

Result<> trustSystemRoots(ssl::context& context) {
  const auto roots = systemRootCertificates();
  if (roots.empty()) {
    if (SSL_CTX_set_default_verify_paths(context.native_handle()) != 1) {
      return fail("tls: system trust store unreadable");
    }
    return {};
  }
  X509_STORE* store = SSL_CTX_get_cert_store(context.native_handle());
  for (const auto& der : roots) {
    // d2i_X509 advances the pointer it is given, so it gets a local copy.
    const unsigned char* bytes = der.data();
    X509* certificate = d2i_X509(nullptr, &bytes, static_cast<long>(der.size()));
    if (certificate == nullptr) continue;  // one the store holds but OpenSSL cannot read trusts nothing
    // The store takes its own reference, so ours is released right after.
    X509_STORE_add_cert(store, certificate);
    X509_free(certificate);
  }
  return {};
}

}  // namespace

// The stream is built on the context, so the context must stay declared first; it is then also
// destroyed last.
struct ProbeConnection::Tls {
  explicit Tls(ProbeStream& plain) : stream(plain, context) {}
  ssl::context context{ssl::context::tls_client};
  ssl::stream<ProbeStream&> stream;
};

ProbeConnection::ProbeConnection(executor_type executor, std::unique_ptr<proxycore::ByteStream> stream)
    : _plain(std::move(executor), std::move(stream)) {}

ProbeConnection::~ProbeConnection() = default;

asio::awaitable<Result<>> ProbeConnection::startTls(const std::string& host) {
  auto tls = std::make_unique<Tls>(_plain);
  // The session already exists, but it consults the context's certificate store during the
  // handshake, so roots added now still count. The verify mode was copied into the session when it
  // was created, so that is set on the stream instead.
  if (auto trusted = trustSystemRoots(tls->context); !trusted) co_return trusted;
  tls->stream.set_verify_mode(ssl::verify_peer);
  // OpenSSL's own name check, so a mismatch shows in the verify result. Names also go out as SNI; an
  // address is matched against the certificate's IP entries.
  SSL* session = tls->stream.native_handle();
  X509_VERIFY_PARAM* check = SSL_get0_param(session);
  if (IpAddress::parse(host)) {
    X509_VERIFY_PARAM_set1_ip_asc(check, host.c_str());
  } else {
    SSL_set_tlsext_host_name(session, host.c_str());
    X509_VERIFY_PARAM_set1_host(check, host.c_str(), 0);
  }
  _tls = std::move(tls);
  auto [error] =
      co_await _tls->stream.async_handshake(ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
  if (!error) co_return Result<>{};
  // A rejected certificate is more telling than the handshake's own error, so it is looked for
  // first. With X509_V_OK the failure lies elsewhere, and the stream's own text is preferred if
  // there is one.
  const long verified = SSL_get_verify_result(session);
  if (verified != X509_V_OK) {
    co_return fail(std::string("tls: failed to verify certificate: ") +
                   X509_verify_cert_error_string(verified));
  }
  co_return fail("tls handshake: " + _plain.lastError().value_or(error.message()));
}

void ProbeConnection::startRead(asio::mutable_buffer into, ProbeStream::Handler handler) {
  if (_tls) {
    _tls->stream.async_read_some(into, std::move(handler));
  } else {
    _plain.async_read_some(into, std::move(handler));
  }
}

void ProbeConnection::startWrite(asio::const_buffer from, ProbeStream::Handler handler) {
  if (_tls) {
    _tls->stream.async_write_some(from, std::move(handler));
  } else {
    _plain.async_write_some(from, std::move(handler));
  }
}

}  // namespace velmo::tunnelcore
