#pragma once
// What the home screen needs around velmo-vpn: the build's lab backend on the build's fixed API ports, a
// secret service, an account signed in once with the client core (its tokens and device in the secure
// store) and the privacy notice accepted, and a tunnel service that takes every start and stays at
// "connecting". Everything listens on loopback, so the benchmark runs in a network namespace of its own.
#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "client/tests/private_keyring.hpp"
#include "host/tests/host_process.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace velmo::host::bench {

class LabWorld {
 public:
  // Starts the servers; throws std::runtime_error with the step that failed. Before the process talks to
  // D-Bus: the secret service's bus becomes the process's.
  LabWorld();
  // A new account signed in with the client core and the privacy notice accepted, in the preferences and
  // the secure store this process sees (the session's, from its environment). Needs the application object.
  void signIn();

  // A tunnel service stand-in at "disconnected" again, as a fresh start of the service would be.
  void restartTunnelService();
  // The environment velmo-vpn needs on top of the session's: where the tunnel service's token is.
  [[nodiscard]] std::vector<std::string> hostEnvironment() const;

 private:
  void startBackend();
  [[nodiscard]] QString issueCode() const;

  test_support::TempDir _dir{"velmo-host-bench"};
  client::testing::PrivateKeyring _keyring;
  std::unique_ptr<test_support::ChildProcess> _backend;
  std::unique_ptr<test_support::ChildProcess> _tunnelService;
};

}  // namespace velmo::host::bench
