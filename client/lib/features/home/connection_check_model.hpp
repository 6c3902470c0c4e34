#pragma once
// The one-tap check that traffic really goes through the tunnel, shown while connected: its button,
// "Checking…" while it runs, and the last result until the stage leaves connected.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <optional>

#include "client/lib/core/vpn/connection_controller.hpp"

namespace velmo::client {

class AppLocalizations;

struct CheckResultText {
  QString title;   // "The VPN is working · response 42 ms", or the not-working sentence
  QString detail;  // "Sites see: " and what is known; empty when nothing is, and when not ok

  bool operator==(const CheckResultText&) const = default;
};

[[nodiscard]] CheckResultText checkResultText(const ConnectionCheck& check, const AppLocalizations& catalog);

class ConnectionCheckModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(
      velmo::client::ConnectionController* connection READ connection WRITE setConnection NOTIFY changed)
  Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY changed)
  Q_PROPERTY(bool checking READ checking NOTIFY changed)
  Q_PROPERTY(bool hasResult READ hasResult NOTIFY changed)
  Q_PROPERTY(bool ok READ ok NOTIFY changed)
  Q_PROPERTY(QString resultTitle READ resultTitle NOTIFY changed)
  Q_PROPERTY(QString resultDetail READ resultDetail NOTIFY changed)
  Q_PROPERTY(QString checkingText READ checkingText NOTIFY changed)
  Q_PROPERTY(QString buttonText READ buttonText NOTIFY changed)

 public:
  using QObject::QObject;

  [[nodiscard]] ConnectionController* connection() const { return _connection; }
  void setConnection(ConnectionController* connection);
  [[nodiscard]] QString language() const { return _language; }
  void setLanguage(const QString& language);

  [[nodiscard]] bool checking() const { return _checking; }
  [[nodiscard]] bool hasResult() const { return !_checking && _result.has_value(); }
  [[nodiscard]] bool ok() const { return hasResult() && _result->ok; }
  [[nodiscard]] QString resultTitle() const;
  [[nodiscard]] QString resultDetail() const;
  [[nodiscard]] QString checkingText() const;
  [[nodiscard]] QString buttonText() const;

  // Runs the check (again); a tap while one runs does nothing.
  Q_INVOKABLE void check();

 signals:
  void changed();

 private:
  QCoro::Task<> _check();
  void _onConnectionChanged();
  [[nodiscard]] const AppLocalizations& _catalog() const;

  QPointer<ConnectionController> _connection;
  QMetaObject::Connection _connectionChanged;
  QString _language = QStringLiteral("en");
  bool _checking = false;
  std::optional<ConnectionCheck> _result;
  // Changes when the stage leaves connected: a check begun before then is of a connection that is gone.
  quint64 _connectionEpoch = 0;
};

}  // namespace velmo::client
