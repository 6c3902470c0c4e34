#pragma once
// The locations screen's logic over the ConnectionController: one tile per node in the backend's order
// after the "Automatic" tile, which tile is marked, and the user's choice handed back to the controller.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "client/lib/core/vpn/connection_controller.hpp"

namespace velmo::client {

class LocationsViewModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(velmo::client::ConnectionController* connection READ connection WRITE setConnection NOTIFY changed)
  Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY changed)
  // No nodes: the screen shows only its hint, not even the "Automatic" tile.
  Q_PROPERTY(bool empty READ empty NOTIFY changed)
  Q_PROPERTY(bool autoMarked READ autoMarked NOTIFY changed)
  // One map per node: code, flag, title (the place name in the UI language), bypassesBlocking (the node
  // offers the proxy-core channel) and marked.
  Q_PROPERTY(QVariantList nodes READ nodes NOTIFY changed)

 public:
  using QObject::QObject;

  [[nodiscard]] ConnectionController* connection() const { return _connection; }
  void setConnection(ConnectionController* connection);
  [[nodiscard]] const QString& language() const { return _language; }
  // A language without a catalog counts as English, the fallback.
  void setLanguage(const QString& language);

  [[nodiscard]] bool empty() const { return !_connection || _connection->nodes().empty(); }
  [[nodiscard]] bool autoMarked() const { return _connection && _connection->autoNode(); }
  [[nodiscard]] QVariantList nodes() const;

  Q_INVOKABLE void selectAuto();
  // By code rather than position: the list may have been reloaded since the tile was drawn. A code no
  // longer in the list changes nothing.
  Q_INVOKABLE void selectNode(const QString& code);

 signals:
  void changed();

 private:
  [[nodiscard]] bool _marked(const VpnNode& node) const;

  QPointer<ConnectionController> _connection;
  QMetaObject::Connection _subscription;
  QString _language = QStringLiteral("en");
};

}  // namespace velmo::client
