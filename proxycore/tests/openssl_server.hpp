#pragma once
// Test peer: `openssl s_server` in a child process on a free loopback port, with a certificate made in a
// temporary directory. Its standard input is sent to the client and what the client sends appears on its
// standard output, so a test can exchange data both ways and type s_server's commands ("k", "K").

#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

// Every socket the core dials carries SO_MARK, which needs CAP_NET_ADMIN; without it the dial fails by
// design, so tests that dial skip themselves, as the network-namespace tests do.
#define VELMO_SKIP_UNLESS_ROOT()                                                    \
  do {                                                                              \
    if (geteuid() != 0) GTEST_SKIP() << "needs root: dialed sockets carry SO_MARK"; \
  } while (false)

namespace velmo::proxycore::testing {

enum class CertificateKind { ecP256, ecP384, rsa2048 };

using TemporaryDirectory = test_support::TempDir;

// Writes cert.pem and key.pem (self-signed, CN and SAN DNS:localhost) into `directory`.
void makeCertificate(const std::filesystem::path& directory, CertificateKind kind);

class OpensslServer {
 public:
  // `arguments` are appended to "openssl s_server -accept 127.0.0.1:0 -cert ... -key ... -naccept 1".
  OpensslServer(const std::filesystem::path& directory, const std::vector<std::string>& arguments);
  ~OpensslServer();

  [[nodiscard]] uint16_t port() const { return _port; }
  // Reads the server's output until it contains `text` at or after byte `from`; false after 20 s or when
  // the server exits.
  [[nodiscard]] bool waitForOutput(const std::string& text, size_t from = 0);
  // s_server drops whatever follows a command in the same read, so each command waits for its answer.
  [[nodiscard]] bool command(const std::string& letter);
  void send(const std::string& text);
  // Everything printed so far, without waiting for more.
  [[nodiscard]] const std::string& outputSoFar();
  [[nodiscard]] const std::string& output() const;

 private:
  std::unique_ptr<test_support::ChildProcess> _process;
  uint16_t _port = 0;
};

}  // namespace velmo::proxycore::testing
