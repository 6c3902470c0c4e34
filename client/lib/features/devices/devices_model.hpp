#pragma once
// What the devices screen shows and does: the account's devices straight from the backend with this
// computer first, renaming any of them and removing any other. Nothing is kept between visits.

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>
#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <optional>
#include <vector>

#include "client/lib/core/api/models.hpp"

namespace velmo::client {

class ApiClient;
class AuthController;
class SecureStore;

class DevicesModel : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  QML_ELEMENT
  // Each entry: id, name, platform, icon ("iphone", "android", "laptop_mac", "desktop_windows",
  // "devices"), thisDevice, removable, lastSeen (the formatted time, "" when never connected).
  Q_PROPERTY(QVariantList devices READ devices NOTIFY changed)
  Q_PROPERTY(bool loaded READ loaded NOTIFY changed)
  Q_PROPERTY(bool loadFailed READ loadFailed NOTIFY changed)
  Q_PROPERTY(bool loading READ loading NOTIFY changed)
  Q_PROPERTY(bool hasAccount READ hasAccount NOTIFY changed)
  Q_PROPERTY(int deviceLimit READ deviceLimit NOTIFY changed)
  Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY changed)

 public:
  static constexpr int maxNameLength = 60;

  struct Services {
    ApiClient& api;
    SecureStore& store;
    AuthController& auth;
  };
  // For QML: the objects come from the nearest AppScope once the component is complete.
  explicit DevicesModel(QObject* parent = nullptr);
  DevicesModel(Services services, QObject* parent = nullptr);

  void classBegin() override {}
  void componentComplete() override;

  [[nodiscard]] QVariantList devices() const;
  [[nodiscard]] bool loaded() const { return _devices.has_value(); }
  [[nodiscard]] bool loadFailed() const { return _loadFailed; }
  [[nodiscard]] bool loading() const { return _loading > 0; }
  [[nodiscard]] bool hasAccount() const;
  [[nodiscard]] int deviceLimit() const;
  [[nodiscard]] QString language() const { return _language; }
  void setLanguage(const QString& language);

  Q_INVOKABLE void load();
  // The rename dialog's result: undefined when cancelled, else the field's text.
  Q_INVOKABLE void rename(const QString& id, const QVariant& result);
  // Called once the removal dialog was confirmed.
  Q_INVOKABLE void remove(const QString& id);

  QCoro::Task<> loadTask();
  QCoro::Task<> renameTask(QString id, QVariant result);
  QCoro::Task<> removeTask(QString id);

  // The icon name of a platform as the backend spells it.
  [[nodiscard]] static QString platformIcon(const QString& platform);

 signals:
  void changed();
  void snack(const QString& text);

 private:
  // Awaits the operation, then the reload; a failure shows in a snack bar and leaves the list.
  QCoro::Task<> _act(QCoro::Task<> operation);
  [[nodiscard]] const Device* _device(const QString& id) const;

  void _attach(Services services);

  std::optional<Services> _services;
  std::optional<std::vector<Device>> _devices;
  std::optional<QString> _ownDeviceId;
  bool _loadFailed = false;
  int _loading = 0;  // loads under way (a pull while one runs starts another)
  QString _language = QStringLiteral("en");
};

}  // namespace velmo::client
