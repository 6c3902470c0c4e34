/*
 * Lists the account's devices for QML and carries renames and removals to the backend. A rename or
 * removal is checked against the loaded list, runs its request through one shared path and then
 * reloads, so the list changes only by what the backend returns. Until services are attached, by
 * the constructor or on component completion, there is no list and loading does nothing. The
 * object can be destroyed during a wait, so a coroutine checks a QPointer to it before touching
 * members again.
 */
#include "client/lib/features/devices/devices_model.hpp"

#include <QCoreApplication>
#include <QPointer>
#include <QVariantMap>
#include <exception>

#include "client/lib/app_scope.hpp"
#include "client/lib/core/api/api_client.hpp"
#include "client/lib/core/api/api_errors.hpp"
#include "client/lib/core/auth_controller.hpp"
#include "client/lib/core/storage/secure_store.hpp"
#include "client/lib/core/vpn/detached_task.hpp"
#include "client/lib/l10n/date_format.hpp"
#include "client/lib/l10n/language.hpp"

namespace velmo::client {

DevicesModel::DevicesModel(QObject* parent) : QObject(parent) {}

DevicesModel::DevicesModel(Services services, QObject* parent) : QObject(parent) { _attach(services); }

// Services given to the constructor win: the scope is looked up only when none are attached yet.
void DevicesModel::componentComplete() {
  if (_services) return;
  const AppScope& scope = AppScope::of(this);
  _attach({*scope.api(), *scope.secureStore(), *scope.auth()});
}

void DevicesModel::_attach(Services services) {
  _services.emplace(services);
  connect(&services.auth, &AuthController::changed, this, &DevicesModel::changed);
  emit changed();
}

// An unsupported language leaves the current one in place. The signal makes QML read the list
// again, since the last-seen times are formatted on each read.
void DevicesModel::setLanguage(const QString& language) {
  if (language == _language || !isSupportedLanguage(language)) return;
  _language = language;
  emit changed();
}

bool DevicesModel::hasAccount() const { return _services && _services->auth.account().has_value(); }

// 0 stands for an unknown limit too: no services yet, or nobody signed in.
int DevicesModel::deviceLimit() const {
  if (!_services) return 0;
  const auto& account = _services->auth.account();
  return account ? int(account->subscription.deviceLimit) : 0;
}

QString DevicesModel::platformIcon(const QString& platform) {
  if (platform == u"ios") return QStringLiteral("iphone");
  if (platform == u"android") return QStringLiteral("android");
  if (platform == u"macos") return QStringLiteral("laptop_mac");
  if (platform == u"windows") return QStringLiteral("desktop_windows");
  return QStringLiteral("devices");
}

QVariantList DevicesModel::devices() const {
  QVariantList list;
  if (!_devices) return list;
  for (const Device& device : *_devices) {
    const bool thisDevice = device.id == _ownDeviceId;
    list.append(QVariantMap{
        {QStringLiteral("id"), device.id},
        {QStringLiteral("name"), device.name},
        {QStringLiteral("platform"), device.platform},
        {QStringLiteral("icon"), platformIcon(device.platform)},
        {QStringLiteral("thisDevice"), thisDevice},
        {QStringLiteral("removable"), !thisDevice},
        {QStringLiteral("lastSeen"),
         device.lastSeenAt ? formatDateAndTime(*device.lastSeenAt, _language) : QString()},
    });
  }
  return list;
}

// The pointer leads into the loaded list and dangles once a load replaces it, so use it before the
// first co_await.
const Device* DevicesModel::_device(const QString& id) const {
  if (!_devices) return nullptr;
  for (const Device& device : *_devices)
    if (device.id == id) return &device;
  return nullptr;
}

void DevicesModel::load() { runDetached(loadTask()); }

void DevicesModel::rename(const QString& id, const QVariant& result) { runDetached(renameTask(id, result)); }

void DevicesModel::remove(const QString& id) { runDetached(removeTask(id)); }

// Overlapping loads are counted, not merged: with two running the count is 2, and loading stays
// true until both have ended. The services are copied into the coroutine, so the second request
// doesn't read a member after the first wait.
QCoro::Task<> DevicesModel::loadTask() {
  if (!_services) co_return;
  QPointer<DevicesModel> self(this);
  Services services = *_services;
  ++_loading;
  emit changed();
  try {
    std::vector<Device> list = co_await services.api.devices();
    std::optional<QString> own = co_await services.store.deviceId();
    if (!self) co_return;
    std::vector<Device> ordered;
    ordered.reserve(list.size());
    // Two passes put this computer first and keep the backend's order for the rest: a, b, own, c
    // becomes own, a, b, c. Without a stored id the first pass matches nothing and the order stays
    // as received.
    for (const Device& device : list)
      if (device.id == own) ordered.push_back(device);
    for (const Device& device : list)
      if (device.id != own) ordered.push_back(device);
    _devices = std::move(ordered);
    _ownDeviceId = std::move(own);
    _loadFailed = false;
  } catch (const std::exception&) {
    if (!self) co_return;
    _loadFailed = true;  // a list loaded earlier stays
  }
  --_loading;
  emit changed();
}

QCoro::Task<> DevicesModel::renameTask(QString id, QVariant result) {
  const Device* device = _device(id);
  if (!device || !_services) co_return;
  // A cancelled dialog gives an invalid or null value, which becomes an empty name and ends the
  // rename like a blank field does.
  const QString name = result.isValid() && !result.isNull() ? result.toString().trimmed() : QString();
  if (name.isEmpty() || name == device->name) co_return;
  // The field holds at most 60 characters; a longer text never reaches the backend either.
  if (name.size() > maxNameLength) co_return;
  // The lambda captures nothing: a coroutine's parameters are copied into its frame, while
  // captures would die with the temporary lambda at the end of this statement.
  QCoro::Task<> operation = [](ApiClient& api, QString deviceId, QString newName) -> QCoro::Task<> {
    co_await api.renameDevice(deviceId, newName);
  }(_services->api, id, name);
  co_await _act(std::move(operation));
}

QCoro::Task<> DevicesModel::removeTask(QString id) {
  const Device* device = _device(id);
  if (!device || !_services || device->id == _ownDeviceId) co_return;  // this computer is never removed here
  QCoro::Task<> operation = [](ApiClient& api, AuthController& auth, QString deviceId) -> QCoro::Task<> {
    co_await api.deleteDevice(deviceId);
    // Refreshed after the deletion, so that the account is fetched with the device already gone.
    co_await auth.refreshAccount();
  }(_services->api, _services->auth, id);
  co_await _act(std::move(operation));
}

QCoro::Task<> DevicesModel::_act(QCoro::Task<> operation) {
  QPointer<DevicesModel> self(this);
  std::optional<QString> failure;
  try {
    co_await std::move(operation);
  } catch (const ApiException& refused) {
    failure = refused.message();
  } catch (const std::exception&) {
    failure = QCoreApplication::translate("AppLocalizations",
                                          "That didn't work. Check your internet connection and try again.");
  }
  // The failure is kept in a local until here, because the model may have gone during the wait and
  // could not emit.
  if (!self) co_return;
  if (failure) {
    emit snack(*failure);
    co_return;
  }
  // A failed reload doesn't throw to here; it sets the load-failed flag instead of showing a
  // snack.
  co_await loadTask();
}

}  // namespace velmo::client
