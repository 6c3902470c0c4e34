/*
 * Sets up the servers and the stored account that a velmo-vpn process needs to reach its home
 * screen. The constructor brings up the keyring, then the backend, then the tunnel service, each
 * step throwing if it fails. signIn comes after that, because it redeems a code issued from the
 * running backend's state directory. The backend's state and the control token both live under one
 * temporary directory.
 */
#include "bench/host/lab_world.hpp"

#include <qcoro/qcorotask.h>

#include <QUrl>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "client/lib/core/api/api_client.hpp"
#include "client/lib/core/auth_controller.hpp"
#include "client/lib/core/settings.hpp"
#include "client/lib/core/storage/secure_store.hpp"
#include "client/lib/core/vpn/windows_vpn_engine.hpp"

namespace velmo::host::bench {
namespace {

constexpr const char* kTunnelToken = "bench-control-token";

std::string listenAddress(const char* base) {
  const QUrl url(QString::fromUtf8(base));
  return (url.host() + u':' + QString::number(url.port())).toStdString();
}

}  // namespace

LabWorld::LabWorld() {
  if (!VELMO_BUILD_TRUSTS_LAB)
    throw std::runtime_error(
        "this build trusts no lab CA: configure it with -DVELMO_LAB_CA_PEM=" VELMO_BUILD_LAB_STATE "/ca.pem");
  if (_dir.path().empty()) throw std::runtime_error("no temporary directory");
  if (const QString reason = _keyring.start(); !reason.isEmpty())
    throw std::runtime_error("no secret service: " + reason.toStdString());
  startBackend();
  restartTunnelService();
}

void LabWorld::startBackend() {
  // A copy of the build's lab state: its CA is the one the client trusts, its accounts stay the bench's.
  const std::filesystem::path state = _dir.path() / "lab";
  std::filesystem::create_directories(state);
  for (const char* file : {"ca.pem", "ca-key.pem"})
    std::filesystem::copy_file(std::filesystem::path(VELMO_BUILD_LAB_STATE) / file, state / file);
  _backend = std::make_unique<test_support::ChildProcess>(std::vector<std::string>{
      VELMO_LAB_BACKEND_EXE, "serve", "--init", "--quiet", "--state", state.string(), "--nodes",
      VELMO_LAB_NODES, "--listen", listenAddress(VELMO_API_BASE), "--listen",
      listenAddress(VELMO_API_MIRROR1), "--listen", listenAddress(VELMO_API_MIRROR2)});
  // Holds the constructor until the backend reports ready, so that a later sign-in finds it
  // listening.
  if (!_backend->waitForOutput("ready\n"))
    throw std::runtime_error("velmo-lab-backend did not get ready: " + _backend->output());
}

QString LabWorld::issueCode() const {
  // A second, short-lived run of the backend program on the same state directory as the serving
  // one; the first line it prints is the code.
  test_support::ChildProcess admin({VELMO_LAB_BACKEND_EXE, "issue-code", "--state",
                                    (_dir.path() / "lab").string(), "--email", "bench@example.com"},
                                   {}, {}, false);
  const std::optional<std::string> code = admin.readLine();
  if (admin.wait() != 0 || !code) throw std::runtime_error("issue-code failed");
  return QString::fromStdString(*code);
}

// The store, API client and controller are local, so what lasts beyond this call is what they have
// saved.
void LabWorld::signIn() {
  client::SecureStore store;
  client::ApiClient api(store);
  client::AuthController auth(api, store);
  QCoro::waitFor(auth.submitAccessKey(issueCode()));
  if (auth.stage() != client::AuthStage::loggedIn)
    throw std::runtime_error("the sign-in did not reach the home screen's stage");
  QCoro::waitFor(client::PrivacyNotice::accept());
  auth.dispose();
}

void LabWorld::restartTunnelService() {
  // The old process goes first because its successor is given the same port. On the constructor's
  // call there is none yet, and the reset does nothing.
  _tunnelService.reset();
  const std::filesystem::path tokenDir = _dir.path() / "programdata/velmo VPN";
  std::filesystem::create_directories(tokenDir);
  // The stream is a temporary, so the file is written and closed before the next statement starts
  // the process that is given the same token.
  std::ofstream(tokenDir / "control-token") << kTunnelToken << '\n';
  _tunnelService = std::make_unique<test_support::ChildProcess>(
      std::vector<std::string>{"python3", VELMO_FAKE_TUNNEL_SERVICE,
                               std::to_string(client::WindowsVpnEngine::_base.port()), kTunnelToken});
  if (!_tunnelService->waitForOutput("ready\n"))
    throw std::runtime_error("the tunnel service stand-in did not start: " + _tunnelService->output());
}

std::vector<std::string> LabWorld::hostEnvironment() const {
  // Names the parent of the "velmo VPN" directory in which restartTunnelService puts
  // control-token, not that directory itself.
  return {"ProgramData=" + (_dir.path() / "programdata").string()};
}

}  // namespace velmo::host::bench
