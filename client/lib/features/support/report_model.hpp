#pragma once
// The problem report: the user's message as typed, a description of this client's configuration and
// state at the moment of sending, and the newest lines of the client log, sent to the backend.

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>
#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <QStringList>
#include <optional>

#include "client/lib/core/api/json.hpp"

namespace velmo::client {

class ApiClient;
class AppSettings;
class AuthController;
class ConnectionController;
class SecureStore;

class ReportModel : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  QML_ELEMENT
  Q_PROPERTY(bool sending READ sending NOTIFY changed)
  Q_PROPERTY(int maxLength READ maxLength CONSTANT)
  Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY changed)

 public:
  static constexpr int maxMessageLength = 2000;
  static constexpr qsizetype maxLogLines = 150;

  struct Services {
    ApiClient& api;
    SecureStore& store;
    AuthController& auth;
    ConnectionController& connection;
    AppSettings& settings;
  };
  // For QML: the objects come from the nearest AppScope once the component is complete.
  explicit ReportModel(QObject* parent = nullptr);
  ReportModel(Services services, QObject* parent = nullptr);

  void classBegin() override {}
  void componentComplete() override;

  [[nodiscard]] bool sending() const { return _sending; }
  [[nodiscard]] int maxLength() const { return maxMessageLength; }
  [[nodiscard]] QString language() const { return _language; }
  void setLanguage(const QString& language);

  Q_INVOKABLE void send(const QString& message);
  QCoro::Task<> sendTask(QString message);

  // The description of the client, keys in the order the backend's readers expect.
  [[nodiscard]] JsonObject meta() const;
  // All lines when there are at most 150, else the newest 150; oldest first.
  [[nodiscard]] static QStringList newestLines(const QStringList& lines);

 signals:
  void changed();
  void snack(const QString& text);
  // The report went through: the page closes.
  void close();

 private:
  void _attach(Services services);

  std::optional<Services> _services;
  bool _sending = false;
  QString _language = QStringLiteral("en");
};

}  // namespace velmo::client
