/*
 * Redirects the user's native QSettings into a temporary directory and rebuilds the log, secrets,
 * store, peer and API client, so that no test sees what an earlier one left.
 */
#include "client/tests/scripted_backend_test.hpp"

#include <QSettings>
#include <QTest>

#include "client/lib/core/app_log.hpp"
#include "client/tests/memory_secret_backend.hpp"

namespace velmo::client::testing {

void ScriptedBackendTest::usePrivatePreferences() {
  QVERIFY(_preferences.isValid());
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, _preferences.path());
}

void ScriptedBackendTest::resetBackend() {
  // The client goes first because it was built on the store that is replaced below.
  _api.reset();
  AppLog::resetForTesting(AppLog::defaultEnvironment());
  _secrets.clear();
  _store = std::make_unique<SecureStore>(std::make_unique<MemorySecretBackend>(_secrets));
  _peer = std::make_unique<ScriptedPeer>();
  const QString base = _peer->base();
  _api = std::make_unique<ApiClient>(
      *_store, ApiClientOptions{.bases = {base, base, base}, .extraCa = {}, .limits = {}});
}

}  // namespace velmo::client::testing
