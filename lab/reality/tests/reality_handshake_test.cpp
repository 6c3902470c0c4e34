// Our REALITY client against the lab's REALITY server, with `openssl s_server` as the camouflage target:
// authorised clients get through on X25519MLKEM768 or X25519; a wrong key, short id, clock or version, or a
// plain TLS server, or a server whose Ed25519 certificate is self-signed rather than bound by the HMAC,
// each end in the client's clear "not the REALITY server" error before any traffic.
//
//   client --TCP--> RealityListener --(unrecognised: relayed byte for byte)--> openssl s_server (target)
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "lab/reality/reality_listener.hpp"
#include "proxycore/net/dialer.hpp"
#include "proxycore/reality/reality_authenticator.hpp"
#include "proxycore/tests/openssl_server.hpp"
#include "proxycore/tls/tls_stream.hpp"

namespace velmo::lab::reality {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using proxycore::reality::RealityAuthenticator;
using proxycore::reality::RealityClientSettings;
using proxycore::tls::TlsClientStream;

struct KeyPair {
  std::array<uint8_t, 32> privateKey{}, publicKey{};
};

// Uses EXPECT because gtest's ASSERT expands to a bare return, which does not compile in a
// function that returns a value. A failed call therefore marks the test as failed but still hands
// back the pair.
KeyPair x25519KeyPair() {
  proxycore::PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
  KeyPair pair;
  size_t length = 32;
  EXPECT_EQ(EVP_PKEY_get_raw_private_key(key.get(), pair.privateKey.data(), &length), 1);
  // The getter reads the buffer size from `length` and writes the key size back, so it is set
  // again before the second call.
  length = 32;
  EXPECT_EQ(EVP_PKEY_get_raw_public_key(key.get(), pair.publicKey.data(), &length), 1);
  return pair;
}

// Taken from a default server config, so the skewed-clock case counts back from the very clock the
// server checks against.
uint32_t now() { return RealityServerConfig{}.unixTime(); }

// Carries what the client coroutine saw out to the test body, since the bare return inside ASSERT
// is not allowed in a coroutine.
struct Outcome {
  bool connected = false;
  std::string error;
  uint16_t group = 0;
  std::string echoed;
  // Becomes true only when the handshake failed and the write after it failed too; a failed dial
  // leaves it false.
  bool writeAfterFailureRefused = false;
};

// The defaults describe a refusal, so a row giving only a name and `adjust` expects the client to
// end up at the camouflage target and reject its certificate.
struct Scenario {
  const char* name;
  std::function<void(RealityServerConfig&, RealityClientSettings&)> adjust;
  bool connectDirectlyToTarget = false;
  bool expectConnected = false;
  // Compared only when the scenario expects a connection.
  uint16_t expectedGroup = 0;
  // Which of the client's checks refuses the server.
  const char* expectedReason = "certificate key is not Ed25519";
};

class RealityHandshake : public ::testing::TestWithParam<Scenario> {};

// Each scenario starts from settings that agree on both sides, lets `adjust` change them, then
// runs listener and client on one io_context in this thread.
TEST_P(RealityHandshake, AuthenticatesOnlyTheRealServer) {
  VELMO_SKIP_UNLESS_ROOT();
  const Scenario& scenario = GetParam();
  proxycore::testing::TemporaryDirectory directory;
  // The target gets a P-256 certificate on purpose: a client relayed to it sees a key that is not
  // Ed25519, which is the default `expectedReason`.
  proxycore::testing::makeCertificate(directory.path(), proxycore::testing::CertificateKind::ecP256);
  proxycore::testing::OpensslServer target(directory.path(), {"-tls1_3"});

  const KeyPair keys = x25519KeyPair();
  RealityServerConfig config;
  config.privateKey = keys.privateKey;
  config.serverNames = {"www.example.com"};
  config.shortIds = {proxycore::reality::ShortId{0xaa, 0x12, 0x34}};
  // Well below the 3600 seconds by which the skewed-clock case is off, so that client falls
  // outside the window.
  config.maxTimeDiffSeconds = 120;
  config.target = tcp::endpoint(asio::ip::make_address("127.0.0.1"), target.port());
  RealityClientSettings settings;
  settings.serverPublicKey = keys.publicKey;
  settings.shortId = proxycore::reality::ShortId{0xaa, 0x12, 0x34};
  // Runs once both sides are filled in and before the listener is built from `config`, so the
  // change reaches the server.
  scenario.adjust(config, settings);

  asio::io_context io;
  std::string sessionsSaw;  // what authorised sessions received, over all of them
  // Records the bytes before echoing them, so data that reaches an authorised session is noticed
  // even if the echo fails.
  const auto recordingEcho = [&](std::unique_ptr<RealitySessionStream> stream) -> asio::awaitable<void> {
    std::array<uint8_t, 4096> buffer;
    for (;;) {
      auto count = co_await stream->readSome(buffer);
      if (!count || *count == 0) break;
      sessionsSaw.append(reinterpret_cast<const char*>(buffer.data()), *count);
      if (!co_await stream->write(std::span(buffer.data(), *count))) break;
    }
    (void)co_await stream->shutdown();
  };
  // Port 0 lets the system pick a free port, which is read back below through server.port().
  RealityListener server(io, config, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0), recordingEcho);
  server.start();
  const uint16_t port = scenario.connectDirectlyToTarget ? target.port() : server.port();

  // Kept as a named local because the coroutine reaches its captures through this closure, which
  // has to be alive each time it resumes.
  auto client = [&]() -> asio::awaitable<Outcome> {
    Outcome outcome;
    auto socket = co_await proxycore::dialTcp({asio::ip::make_address("127.0.0.1"), port});
    if (!socket) {
      outcome.error = socket.error().text();
      co_return outcome;
    }
    proxycore::tls::ClientOptions options;
    options.serverName = "www.example.com";
    options.authenticator = std::make_shared<RealityAuthenticator>(settings);
    TlsClientStream tls(std::move(*socket), std::move(options));
    auto handshake = co_await tls.handshake();
    if (!handshake) {
      outcome.error = handshake.error().text();
      // Whatever the caller does next, nothing reaches the server that failed the check.
      const std::string secret = "user traffic";
      // Inverted: the test wants this write to return an error.
      outcome.writeAfterFailureRefused =
          !(co_await tls.write({reinterpret_cast<const uint8_t*>(secret.data()), secret.size()}));
      co_return outcome;
    }
    outcome.connected = true;
    outcome.group = tls.connection().session().group;
    const std::string message = "through reality";
    // Leaving early keeps `connected` true and `echoed` empty, so the test fails on the echo
    // comparison instead of waiting for a reply.
    if (!co_await tls.write({reinterpret_cast<const uint8_t*>(message.data()), message.size()}))
      co_return outcome;
    // The echo may arrive in pieces, so this reads until all 15 bytes are in; an error or a zero
    // count ends the loop early.
    while (outcome.echoed.size() < message.size()) {
      std::array<uint8_t, 256> buffer;
      auto count = co_await tls.readSome(buffer);
      if (!count || *count == 0) break;
      outcome.echoed.append(reinterpret_cast<const char*>(buffer.data()), *count);
    }
    (void)co_await tls.shutdown();
    co_return outcome;
  };
  auto future = asio::co_spawn(
      io,
      [&]() -> asio::awaitable<Outcome> {
        Outcome outcome = co_await client();
        server.stop();
        // Makes io.run() return even if the listener, a relay or a session still has work pending.
        io.stop();
        co_return outcome;
      },
      asio::use_future);
  io.run();
  // Rethrows here whatever the client coroutine threw.
  const Outcome outcome = future.get();

  if (scenario.expectConnected) {
    ASSERT_TRUE(outcome.connected) << outcome.error;
    EXPECT_EQ(outcome.group, scenario.expectedGroup);
    EXPECT_EQ(outcome.echoed, "through reality");
  } else {
    ASSERT_FALSE(outcome.connected);
    EXPECT_NE(outcome.error.find("not the REALITY server for this public key"), std::string::npos)
        << outcome.error;
    EXPECT_NE(outcome.error.find("refusing to send traffic"), std::string::npos) << outcome.error;
    EXPECT_NE(outcome.error.find(scenario.expectedReason), std::string::npos) << outcome.error;
    EXPECT_TRUE(outcome.writeAfterFailureRefused);
    // s_server prints the application data it receives, so traffic that leaked to the target would
    // show up in its output.
    EXPECT_EQ(target.outputSoFar().find("user traffic"), std::string::npos);
    // Matters most for the self-signed case, where the server did authorise the client and a
    // session handler may be running.
    EXPECT_EQ(sessionsSaw, "");
  }
}

// After the name and `adjust`, the values are connectDirectlyToTarget, expectConnected,
// expectedGroup and expectedReason. So "false, true, 0x11ec" goes through the listener and must
// connect with that group, while the lone true of PlainTlsServer only redirects the client to the
// target and leaves a refusal expected.
INSTANTIATE_TEST_SUITE_P(
    Cases, RealityHandshake,
    ::testing::Values(
        Scenario{"HybridGroup", [](auto&, auto&) {}, false, true, 0x11ec},
        Scenario{"X25519Group", [](RealityServerConfig& c, auto&) { c.preferHybrid = false; }, false, true,
                 0x001d},
        Scenario{"ChaCha20Suite", [](RealityServerConfig& c, auto&) { c.cipherSuite = 0x1303; }, false, true,
                 0x11ec},
        // Decompressed for the certificate check; the transcript keeps the message as sent.
        Scenario{"CompressedCertificate", [](RealityServerConfig& c, auto&) { c.compressCertificate = true; },
                 false, true, 0x11ec},
        Scenario{"EmptyShortIdAllowed",
                 [](RealityServerConfig& c, RealityClientSettings& s) {
                   // Added beside the usual id, so the server accepts either one and the client
                   // then presents the empty one.
                   c.shortIds.push_back({});
                   s.shortId = {};
                 },
                 false, true, 0x11ec},
        Scenario{"WrongPublicKey",
                 [](auto&, RealityClientSettings& s) { s.serverPublicKey = x25519KeyPair().publicKey; }},
        Scenario{"WrongShortId", [](auto&, RealityClientSettings& s) { s.shortId[7] = 1; }},
        Scenario{"SkewedClock",
                 [](auto&, RealityClientSettings& s) { s.unixTime = [] { return now() - 3600; }; }},
        Scenario{"ClientVersionBelowMinimum",
                 [](RealityServerConfig& c, auto&) {
                   // A minimum above the version the client reports, so the server treats it as
                   // unrecognised.
                   c.minClientVersion = {27, 0, 0};
                 }},
        Scenario{"WrongServerName", [](RealityServerConfig& c, auto&) { c.serverNames = {"other.example"}; }},
        Scenario{"PlainTlsServer", [](auto&, auto&) {}, true},
        // Everything but the binding is right: an Ed25519 certificate and a valid CertificateVerify from
        // a server that authorised us, but a self-signature where the HMAC of the auth key belongs.
        Scenario{"SelfSignedEd25519Certificate",
                 [](RealityServerConfig& c, auto&) { c.hmacSignedCertificate = false; }, false, false, 0,
                 "certificate HMAC does not match"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
}  // namespace velmo::lab::reality
