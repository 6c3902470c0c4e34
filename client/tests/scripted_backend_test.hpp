#pragma once
// The base of the suites that drive the API client against a scripted peer: private preferences, and
// per test an empty log, an in-memory secure store and an ApiClient whose three endpoints are the peer.

#include <QMap>
#include <QObject>
#include <QTemporaryDir>
#include <memory>

#include "client/lib/core/api/api_client.hpp"
#include "client/lib/core/storage/secure_store.hpp"
#include "client/tests/scripted_peer.hpp"

namespace velmo::client::testing {

class ScriptedBackendTest : public QObject {
 protected:
  // Call from initTestCase and init.
  void usePrivatePreferences();
  void resetBackend();

  QTemporaryDir _preferences;
  QMap<QString, QString> _secrets;
  std::unique_ptr<SecureStore> _store;
  std::unique_ptr<ScriptedPeer> _peer;
  std::unique_ptr<ApiClient> _api;
};

}  // namespace velmo::client::testing
