#pragma once
// The client's long-lived objects over the lab backend, as start-up makes them, with a recording
// engine in place of the service: what the screens' view models are built over in end-to-end tests.

#include <QStringList>
#include <memory>

#include "client/lib/core/api/api_client.hpp"
#include "client/lib/core/auth_controller.hpp"
#include "client/lib/core/settings.hpp"
#include "client/lib/core/vpn/connection_controller.hpp"
#include "client/tests/lab_backend.hpp"
#include "client/tests/recording_vpn_engine.hpp"

namespace velmo::client::testing {

struct LabClient {
  LabClient(const LabBackend& lab, SecureStore& store)
      : api(std::make_unique<ApiClient>(
            store, ApiClientOptions{.bases = lab.bases(), .extraCa = lab.caCertificates(), .limits = {}})),
        auth(std::make_unique<AuthController>(*api, store)),
        engine(std::make_unique<RecordingVpnEngine>(events)),
        settings(AppSettings::memory()),
        connection(std::make_unique<ConnectionController>(*api, *engine, *settings, store,
                                                          ConnectionController::Environment{})) {}
  ~LabClient() {
    connection.reset();
    auth.reset();
    api.reset();
  }

  QStringList events;  // the engine's calls, and whatever else a test adds in between
  std::unique_ptr<ApiClient> api;
  std::unique_ptr<AuthController> auth;
  std::unique_ptr<RecordingVpnEngine> engine;
  std::unique_ptr<AppSettings> settings;
  std::unique_ptr<ConnectionController> connection;
};

}  // namespace velmo::client::testing
