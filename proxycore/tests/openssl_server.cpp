#include "proxycore/tests/openssl_server.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

OpensslServer::OpensslServer(const std::filesystem::path& directory,
                             const std::vector<std::string>& arguments) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  // stdbuf: s_server's own messages go through stdio and would otherwise sit in a pipe buffer.
  std::vector<std::string> argv{"stdbuf",   "-o0",
                                "openssl",  "s_server",
                                "-accept",  "127.0.0.1:0",
                                "-cert",    (directory / "cert.pem").string(),
                                "-key",     (directory / "key.pem").string(),
                                "-naccept", "1"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  _pid = fork();
  if (_pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(in[1]);
    close(out[0]);
    std::vector<char*> pointers;
    for (std::string& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    execvp("stdbuf", pointers.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  _stdin = in[1];
  _stdout = out[0];
  if (!waitForOutput("ACCEPT ")) {
    ADD_FAILURE() << "s_server did not start: " << _output;
    return;
  }
  const auto line = _output.substr(_output.find("ACCEPT "));
  const auto colon = line.find(':');
  _port = static_cast<uint16_t>(std::stoi(line.substr(colon + 1)));
}

OpensslServer::~OpensslServer() {
  if (_stdin >= 0) close(_stdin);
  if (_stdout >= 0) close(_stdout);
  if (_pid > 0) {
    kill(_pid, SIGTERM);
    waitpid(_pid, nullptr, 0);
  }
}

bool OpensslServer::waitForOutput(const std::string& text, size_t from) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (_output.find(text, from) == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd descriptor{_stdout, POLLIN, 0};
    if (poll(&descriptor, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[4096];
    const ssize_t count = read(_stdout, buffer, sizeof buffer);
    if (count <= 0) return false;
    _output.append(buffer, static_cast<size_t>(count));
  }
  return true;
}

const std::string& OpensslServer::outputSoFar() {
  pollfd descriptor{_stdout, POLLIN, 0};
  char buffer[4096];
  while (poll(&descriptor, 1, 0) > 0) {
    const ssize_t count = read(_stdout, buffer, sizeof buffer);
    if (count <= 0) break;
    _output.append(buffer, static_cast<size_t>(count));
  }
  return _output;
}

bool OpensslServer::command(const std::string& letter) {
  const size_t from = _output.size();
  send(letter + "\n");
  return waitForOutput("SSL_do_handshake -> 1", from);
}

void OpensslServer::send(const std::string& text) {
  ASSERT_EQ(write(_stdin, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

}  // namespace velmo::proxycore::testing
