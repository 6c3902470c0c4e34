// The secret service (org.freedesktop.Secret) lists a service's entries by their attributes. QtKeychain
// stores each entry with the attributes "server" (the service) and "user" (the key).

#include <qcoro/qcorodbuspendingcall.h>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QMap>

#include "client/lib/core/storage/keychain_backend.hpp"

namespace velmo::client {

namespace {

using Attributes = QMap<QString, QString>;

// GCC 12 refuses string literals inside a co_await expression, so the calls are built here.
QDBusMessage searchItems(const QString& service) {
  QDBusMessage message = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
      QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
  message.setArguments({QVariant::fromValue(Attributes{{QStringLiteral("server"), service}})});
  return message;
}

QDBusMessage attributesOf(const QDBusObjectPath& item) {
  QDBusMessage message = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.secrets"), item.path(),
      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  message.setArguments({QStringLiteral("org.freedesktop.Secret.Item"), QStringLiteral("Attributes")});
  return message;
}

// The entry's key when it is one of `service`'s entries.
std::optional<QString> keyOf(const QDBusMessage& answer, const QString& service) {
  if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) return std::nullopt;
  const QVariant value = answer.arguments().constFirst().value<QDBusVariant>().variant();
  const Attributes attributes = qdbus_cast<Attributes>(value.value<QDBusArgument>());
  const auto key = attributes.constFind(QStringLiteral("user"));
  if (attributes.value(QStringLiteral("server")) != service || key == attributes.constEnd())
    return std::nullopt;
  return *key;
}

QList<QDBusObjectPath> paths(const QVariant& argument) {
  return qdbus_cast<QList<QDBusObjectPath>>(argument.value<QDBusArgument>());
}

}  // namespace

QCoro::Task<std::optional<QStringList>> listKeychainKeys(QString service) {
  qDBusRegisterMetaType<Attributes>();
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) co_return std::nullopt;

  const QDBusMessage found = co_await bus.asyncCall(searchItems(service));
  if (found.type() != QDBusMessage::ReplyMessage || found.arguments().size() != 2) co_return std::nullopt;

  QStringList keys;
  for (const QVariant& list : found.arguments()) {  // the unlocked entries, then the locked ones
    for (const QDBusObjectPath& item : paths(list)) {
      const QDBusMessage answer = co_await bus.asyncCall(attributesOf(item));
      if (const std::optional<QString> key = keyOf(answer, service)) keys << *key;
    }
  }
  co_return keys;
}

}  // namespace velmo::client
