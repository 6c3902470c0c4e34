/*
 * Runs the openssl command-line server as a child process for tests to connect to.
 * makeCertificate() must first write key.pem and cert.pem to the directory that the constructor
 * reads them from. The constructor waits for the server's ACCEPT line and takes the port from it.
 * After that, commands go to the child's input, and its collected output shows what happened.
 */
#include "proxycore/tests/openssl_server.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>

namespace velmo::proxycore::testing {

void makeCertificate(const std::filesystem::path& directory, CertificateKind kind) {
  const std::string key = kind == CertificateKind::rsa2048  ? "-newkey rsa:2048"
                          : kind == CertificateKind::ecP384 ? "-newkey ec -pkeyopt ec_paramgen_curve:P-384"
                                                            : "-newkey ec -pkeyopt ec_paramgen_curve:P-256";
  const std::string command = "openssl req -x509 " + key + " -nodes -days 2 -subj /CN=localhost" +
                              " -addext subjectAltName=DNS:localhost -keyout '" +
                              (directory / "key.pem").string() + "' -out '" +
                              (directory / "cert.pem").string() + "' >/dev/null 2>&1";
  // The tool's output is discarded, so the exit status is the only sign of failure. The assertion
  // leaves only this function, not the calling test.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

OpensslServer::OpensslServer(const std::filesystem::path& directory,
                             const std::vector<std::string>& arguments) {
  // stdbuf: s_server's own messages go through stdio and would otherwise sit in a pipe buffer.
  std::vector<std::string> argv{"stdbuf",   "-o0",
                                "openssl",  "s_server",
                                "-accept",  "127.0.0.1:0",
                                "-cert",    (directory / "cert.pem").string(),
                                "-key",     (directory / "key.pem").string(),
                                "-naccept", "1"};
  // The server is told to take port 0, so the kernel picks a free one, and to end after one
  // connection. The caller's options follow these defaults.
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  _process = std::make_unique<test_support::ChildProcess>(std::move(argv));
  if (!waitForOutput("ACCEPT ")) {
    ADD_FAILURE() << "s_server did not start: " << output();
    return;
  }
  const auto line = output().substr(output().find("ACCEPT "));
  const auto colon = line.find(':');
  _port = static_cast<uint16_t>(std::stoi(line.substr(colon + 1)));
}

// Ends a server that is still waiting because no client ever connected.
OpensslServer::~OpensslServer() { _process->kill(SIGTERM); }

bool OpensslServer::waitForOutput(const std::string& text, size_t from) {
  return _process->waitForOutput(text, std::chrono::seconds(20), from);
}

const std::string& OpensslServer::outputSoFar() { return _process->outputSoFar(); }

const std::string& OpensslServer::output() const { return _process->output(); }

bool OpensslServer::command(const std::string& letter) {
  // The position is taken before sending, so a handshake reported earlier cannot satisfy the wait.
  const size_t from = output().size();
  send(letter + "\n");
  return waitForOutput("SSL_do_handshake -> 1", from);
}

void OpensslServer::send(const std::string& text) { _process->write(text); }

}  // namespace velmo::proxycore::testing
