#include "client/lib/core/auth_controller.hpp"

#include <algorithm>
#include <exception>

#include "client/lib/core/api/api_client.hpp"
#include "client/lib/core/api/api_errors.hpp"
#include "client/lib/core/app_log.hpp"
#include "client/lib/core/device_platform.hpp"
#include "client/lib/core/storage/secure_store.hpp"
#include "client/lib/core/vpn/keys.hpp"

namespace velmo::client {

namespace {

// The backend refused to register this computer (the account's device limit): a sign-in can't go
// further until a device is freed, and retrying can't change that.
class DeviceRefused : public ApiException {
 public:
  explicit DeviceRefused(const ApiException& refusal) : ApiException(refusal) {}
};

}  // namespace

AuthController::AuthController(ApiClient& api, SecureStore& store, QObject* parent)
    : QObject(parent), _api(api), _store(store) {
  _api.setSessionLostCallback([this] { _onSessionLost(); });
}

AuthController::~AuthController() { dispose(); }

void AuthController::dispose() {
  if (_disposed) return;
  _disposed = true;
  _api.setSessionLostCallback(nullptr);
}

void AuthController::_set(Change change) {
  if (change.stage) _stage = *change.stage;
  _error = std::move(change.error);
  if (change.busy) _busy = *change.busy;
  if (!_disposed) emit changed();
}

QCoro::Task<void> AuthController::_enterAccount() {
  Account account = co_await _api.me();
  if (account.isPending()) {
    _account = std::move(account);
    _set({.stage = AuthStage::pendingApproval, .busy = false});
    co_return;
  }
  if (!co_await _hasOwnDevice()) {
    co_await _registerDevice();
    account = co_await _api.me();  // its device count now includes the new device
  }
  _account = std::move(account);
  _set({.stage = AuthStage::loggedIn, .busy = false});
}

QCoro::Task<bool> AuthController::_hasOwnDevice() {
  const std::optional<QString> deviceId = co_await _store.deviceId();
  if (!deviceId) co_return false;
  if (!co_await _store.wgPrivateKey()) co_return false;
  const std::vector<Device> devices = co_await _api.devices();
  co_return std::any_of(devices.begin(), devices.end(),
                        [&](const Device& device) { return device.id == *deviceId; });
}

QCoro::Task<void> AuthController::_registerDevice() {
  const WgKeyPair keys = co_await generateWgKeyPair();
  // A private key in the answer is ignored: the device's key never leaves this computer.
  std::pair<Device, std::optional<QString>> created;
  try {
    created = co_await _api.createDevice(QString::fromLatin1(deviceName()), keys.publicKey);
  } catch (const ApiException& failure) {
    if (failure.statusCode() == 403) throw DeviceRefused(failure);
    throw;
  }
  const Device& device = created.first;
  co_await _store.setWgPrivateKey(keys.privateKey);
  co_await _store.setDeviceId(device.id);
  co_await _store.setAddressV4(device.ipv4);
  co_await _store.setAddressV6(device.ipv6);
}

QCoro::Task<void> AuthController::bootstrap() {
  if (co_await _api.refreshSession()) {
    bool unauthorized = false;
    try {
      co_await _enterAccount();
      co_return;
    } catch (const DeviceRefused& failure) {
      // As sign-in shows it: the sign-in screen with the backend's reason, from where the user can
      // free a device and sign in again. The offline screen's retry could never get past it.
      _set({.stage = AuthStage::loggedOut, .error = UserMessage::fromText(failure.message()), .busy = false});
      co_return;
    } catch (const ApiException& failure) {
      unauthorized = failure.statusCode() == 401;
    } catch (const std::exception& failure) {
      AppLog::add(QStringLiteral("enter account failed: ") + failureTypeName(failure));
    }
    if (!unauthorized) {
      _set({.stage = AuthStage::offline, .busy = false});
      co_return;
    }
  } else if (co_await _store.refreshToken()) {
    // The refresh failed for another reason than a refusal, for example no endpoint answered.
    _set({.stage = AuthStage::offline, .busy = false});
    co_return;
  }
  _set({.stage = AuthStage::loggedOut});
}

QCoro::Task<void> AuthController::submitAccessKey(const QString& code) {
  const QString trimmed = code.trimmed();
  _set({.busy = true});
  try {
    co_await _api.loginWithAccessKey(trimmed);
    co_await _enterAccount();
  } catch (const ApiException& failure) {
    _set({.error = UserMessage::fromText(failure.message()), .busy = false});
  } catch (const std::exception& failure) {
    AppLog::add(QStringLiteral("login failed: ") + failureTypeName(failure));
    _set({.error = UserMessage::fromError(AppError::noServerConnection), .busy = false});
  }
}

QCoro::Task<bool> AuthController::checkApproval() {
  _set({.busy = true});
  bool unauthorized = false;
  try {
    co_await _enterAccount();
    co_return _stage == AuthStage::loggedIn;
  } catch (const ApiException& failure) {
    if (failure.statusCode() == 401) {
      unauthorized = true;
    } else {
      _set({.error = UserMessage::fromText(failure.message()), .busy = false});
    }
  } catch (const std::exception&) {
    _set({.error = UserMessage::fromError(AppError::noServerConnection), .busy = false});
  }
  if (unauthorized) {
    try {
      co_await logout();
    } catch (const std::exception& failure) {
      AppLog::add(QStringLiteral("logout failed: ") + failureTypeName(failure));
    }
    // Also when the sign-out failed on the way: the store is wiped by then and the session was over
    // (401), so signed out is the only stage that matches what is left.
    _account.reset();
    _set({.stage = AuthStage::loggedOut, .busy = false});
  }
  co_return false;
}

QCoro::Task<void> AuthController::requestAccess(const QString& email) {
  co_await _api.requestAccess(email.trimmed());
}

QCoro::Task<void> AuthController::refreshAccount() {
  if (!_account) co_return;
  try {
    Account account = co_await _api.me();
    _account = std::move(account);
    emit changed();
  } catch (const std::exception&) {
    // Silent: the old account stays.
  }
}

QCoro::Task<void> AuthController::logout() {
  const std::optional<QString> deviceId = co_await _store.deviceId();
  if (deviceId && _stage == AuthStage::loggedIn) {
    try {
      co_await _api.deleteDevice(*deviceId);
    } catch (const std::exception&) {
    }
  }
  std::exception_ptr failure;
  try {
    co_await _api.logout();
  } catch (...) {
    failure = std::current_exception();
  }
  // The API client has wiped the sign-in even when the backend could not be told, so signed out is the
  // only stage that matches what is left; the caller still learns of the failure.
  _account.reset();
  _set({.stage = AuthStage::loggedOut});
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> AuthController::deleteAccount() {
  co_await _api.deleteAccount();
  _account.reset();
  _set({.stage = AuthStage::loggedOut});
}

void AuthController::_onSessionLost() {
  if (_stage == AuthStage::checking || _stage == AuthStage::loggedOut) return;
  _account.reset();
  _set({.stage = AuthStage::loggedOut,
        .error = UserMessage::fromError(AppError::sessionEnded),
        .busy = false});
}

}  // namespace velmo::client
