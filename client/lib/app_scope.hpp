#pragma once
// The holder through which screens reach the long-lived objects. An `AppScope` item sits above the
// screens; any item below it reads `AppScope.api`, `.secureStore`, `.auth`, `.connection`, `.settings`
// (attached properties of the nearest scope above it), and C++ view models call `AppScope::of(this)`.
// The scope holds references only and disposes nothing.

#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include "client/lib/qml_core_types.hpp"

namespace velmo::client {

class AppScope;

// What an item sees of its nearest scope. It notifies its dependants only when the scope it resolves
// to holds another API client, auth controller, connection controller or settings object than before;
// a different secure store alone notifies nobody.
class AppScopeAttached : public QObject {
  Q_OBJECT
  Q_PROPERTY(velmo::client::ApiClient* api READ api NOTIFY changed)
  Q_PROPERTY(velmo::client::SecureStore* secureStore READ secureStore NOTIFY changed)
  Q_PROPERTY(velmo::client::AuthController* auth READ auth NOTIFY changed)
  Q_PROPERTY(velmo::client::ConnectionController* connection READ connection NOTIFY changed)
  Q_PROPERTY(velmo::client::AppSettings* settings READ settings NOTIFY changed)

 public:
  explicit AppScopeAttached(QObject* attachee);

  [[nodiscard]] ApiClient* api() const;
  [[nodiscard]] SecureStore* secureStore() const;
  [[nodiscard]] AuthController* auth() const;
  [[nodiscard]] ConnectionController* connection() const;
  [[nodiscard]] AppSettings* settings() const;

 signals:
  void changed();

 private:
  void _resolve();
  void _compare();

  QPointer<AppScope> _scope;
  QList<QMetaObject::Connection> _watches;
  // The objects dependants last saw.
  QPointer<ApiClient> _api;
  QPointer<AuthController> _auth;
  QPointer<ConnectionController> _connection;
  QPointer<AppSettings> _settings;
};

class AppScope : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT
  QML_ATTACHED(velmo::client::AppScopeAttached)
  Q_PROPERTY(velmo::client::ApiClient* api READ api WRITE setApi NOTIFY changed)
  Q_PROPERTY(velmo::client::SecureStore* secureStore READ secureStore WRITE setSecureStore NOTIFY changed)
  Q_PROPERTY(velmo::client::AuthController* auth READ auth WRITE setAuth NOTIFY changed)
  Q_PROPERTY(velmo::client::ConnectionController* connection READ connection WRITE setConnection NOTIFY changed)
  Q_PROPERTY(velmo::client::AppSettings* settings READ settings WRITE setSettings NOTIFY changed)

 public:
  explicit AppScope(QQuickItem* parent = nullptr);

  static AppScopeAttached* qmlAttachedProperties(QObject* object);

  // The nearest scope above `object`, or null. Items are followed up their visual parents, other
  // objects (and items that have none, such as a closed popup's content) up their QObject parents;
  // when that leads to no scope (an open popup's content is in the window's overlay), the QObject
  // parents alone.
  [[nodiscard]] static AppScope* find(const QObject* object);
  // As `find`, for code that can't work without a scope: std::logic_error when there is none.
  [[nodiscard]] static AppScope& of(const QObject* object);

  [[nodiscard]] ApiClient* api() const { return _api; }
  [[nodiscard]] SecureStore* secureStore() const { return _secureStore; }
  [[nodiscard]] AuthController* auth() const { return _auth; }
  [[nodiscard]] ConnectionController* connection() const { return _connection; }
  [[nodiscard]] AppSettings* settings() const { return _settings; }

  void setApi(ApiClient* api);
  void setSecureStore(SecureStore* store);
  void setAuth(AuthController* auth);
  void setConnection(ConnectionController* connection);
  void setSettings(AppSettings* settings);

 signals:
  void changed();

 private:
  QPointer<ApiClient> _api;
  QPointer<SecureStore> _secureStore;
  QPointer<AuthController> _auth;
  QPointer<ConnectionController> _connection;
  QPointer<AppSettings> _settings;
};

}  // namespace velmo::client
