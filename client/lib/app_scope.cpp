#include "client/lib/app_scope.hpp"

#include <QQuickWindow>
#include <stdexcept>

namespace velmo::client {

namespace {

const QObject* upward(const QObject* object) {
  if (const auto* item = qobject_cast<const QQuickItem*>(object); item && item->parentItem())
    return item->parentItem();
  return object->parent();
}

}  // namespace

AppScope::AppScope(QQuickItem* parent) : QQuickItem(parent) {
  // Keyboard focus given to the scope goes on to the screen inside it that asks for it.
  setFlag(ItemIsFocusScope);
}

AppScopeAttached* AppScope::qmlAttachedProperties(QObject* object) { return new AppScopeAttached(object); }

AppScope* AppScope::find(const QObject* object) {
  if (!object) return nullptr;
  for (const QObject* at = upward(object); at; at = upward(at))
    if (auto* scope = qobject_cast<AppScope*>(const_cast<QObject*>(at))) return scope;
  // An open popup's content hangs from the window's overlay; its QObject parents still lead from the
  // popup to where it was declared.
  for (const QObject* at = object->parent(); at; at = at->parent())
    if (auto* scope = qobject_cast<AppScope*>(const_cast<QObject*>(at))) return scope;
  return nullptr;
}

AppScope& AppScope::of(const QObject* object) {
  AppScope* scope = find(object);
  if (!scope)
    throw std::logic_error("no AppScope above " + (object ? object->metaObject()->className() +
                                                                std::string(" ") + object->objectName().toStdString()
                                                          : std::string("a null object")));
  return *scope;
}

void AppScope::setApi(ApiClient* api) {
  if (_api == api) return;
  _api = api;
  emit changed();
}

void AppScope::setSecureStore(SecureStore* store) {
  if (_secureStore == store) return;
  _secureStore = store;
  emit changed();
}

void AppScope::setAuth(AuthController* auth) {
  if (_auth == auth) return;
  _auth = auth;
  emit changed();
}

void AppScope::setConnection(ConnectionController* connection) {
  if (_connection == connection) return;
  _connection = connection;
  emit changed();
}

void AppScope::setSettings(AppSettings* settings) {
  if (_settings == settings) return;
  _settings = settings;
  emit changed();
}

AppScopeAttached::AppScopeAttached(QObject* attachee) : QObject(attachee) { _resolve(); }

ApiClient* AppScopeAttached::api() const { return _scope ? _scope->api() : nullptr; }
SecureStore* AppScopeAttached::secureStore() const { return _scope ? _scope->secureStore() : nullptr; }
AuthController* AppScopeAttached::auth() const { return _scope ? _scope->auth() : nullptr; }
ConnectionController* AppScopeAttached::connection() const { return _scope ? _scope->connection() : nullptr; }
AppSettings* AppScopeAttached::settings() const { return _scope ? _scope->settings() : nullptr; }

// Finds the scope again and watches everything that could move the attachee under another one: a
// new parent of any item on the way up, the window an item enters, the scope's own fields.
void AppScopeAttached::_resolve() {
  for (const QMetaObject::Connection& watch : std::as_const(_watches)) disconnect(watch);
  _watches.clear();
  for (const QObject* at = parent(); at; at = upward(at)) {
    if (const auto* item = qobject_cast<const QQuickItem*>(at)) {
      _watches << connect(item, &QQuickItem::parentChanged, this, &AppScopeAttached::_resolve);
      if (at == parent()) _watches << connect(item, &QQuickItem::windowChanged, this, &AppScopeAttached::_resolve);
    }
    if (at != parent() && qobject_cast<const AppScope*>(at)) break;
  }
  _scope = AppScope::find(parent());
  if (_scope) _watches << connect(_scope.data(), &AppScope::changed, this, &AppScopeAttached::_compare);
  _compare();
}

void AppScopeAttached::_compare() {
  if (_api == api() && _auth == auth() && _connection == connection() && _settings == settings()) return;
  _api = api();
  _auth = auth();
  _connection = connection();
  _settings = settings();
  emit changed();
}

}  // namespace velmo::client
