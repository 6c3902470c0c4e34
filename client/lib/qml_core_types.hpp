#pragma once
// The client core's long-lived objects as QML knows them: screens get them from AppScope and never
// create them, so they are uncreatable in QML.

#include <QtQml/qqmlregistration.h>

#include "client/lib/core/api/api_client.hpp"
#include "client/lib/core/auth_controller.hpp"
#include "client/lib/core/settings.hpp"
#include "client/lib/core/storage/secure_store.hpp"
#include "client/lib/core/vpn/connection_controller.hpp"

namespace velmo::client::qml {

struct ApiClientType {
  Q_GADGET
  QML_FOREIGN(velmo::client::ApiClient)
  QML_NAMED_ELEMENT(ApiClient)
  QML_UNCREATABLE("handed out by AppScope")
};

struct SecureStoreType {
  Q_GADGET
  QML_FOREIGN(velmo::client::SecureStore)
  QML_NAMED_ELEMENT(SecureStore)
  QML_UNCREATABLE("handed out by AppScope")
};

struct AuthControllerType {
  Q_GADGET
  QML_FOREIGN(velmo::client::AuthController)
  QML_NAMED_ELEMENT(AuthController)
  QML_UNCREATABLE("handed out by AppScope")
};

// The sign-in stages as QML names them, `AuthStage.LoggedIn`: QML reads only capitalised names as
// enumeration values, so it gets its own copy of the stages.
namespace AuthStageType {
Q_NAMESPACE
QML_NAMED_ELEMENT(AuthStage)
enum Stage {
  Checking = static_cast<int>(AuthStage::checking),
  LoggedOut = static_cast<int>(AuthStage::loggedOut),
  PendingApproval = static_cast<int>(AuthStage::pendingApproval),
  LoggedIn = static_cast<int>(AuthStage::loggedIn),
  Offline = static_cast<int>(AuthStage::offline),
};
Q_ENUM_NS(Stage)
static_assert(static_cast<int>(AuthStage::offline) == 4, "a stage was added: name it here too");
}  // namespace AuthStageType

struct ConnectionControllerType {
  Q_GADGET
  QML_FOREIGN(velmo::client::ConnectionController)
  QML_NAMED_ELEMENT(ConnectionController)
  QML_UNCREATABLE("handed out by AppScope")
};

struct AppSettingsType {
  Q_GADGET
  QML_FOREIGN(velmo::client::AppSettings)
  QML_NAMED_ELEMENT(AppSettings)
  QML_UNCREATABLE("handed out by AppScope")
};

}  // namespace velmo::client::qml
