#pragma once
// What the settings screen shows and does: the account, the transport mode and the tunnel in use, the
// language, the version, the invitation, account deletion and sign-out. It keeps no state of its own
// beyond a running action; it re-reads the controllers and settings whenever one of them notifies.

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>
#include <QList>
#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QRectF>
#include <QString>
#include <QVariant>
#include <QWindow>
#include <functional>
#include <optional>

#include "client/lib/core/vpn/tunnel_kind.hpp"

namespace velmo::client {

class ApiClient;
class AppSettings;
class AuthController;
class ConnectionController;

class SettingsModel : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  QML_ELEMENT
  Q_PROPERTY(bool hasAccount READ hasAccount NOTIFY changed)
  Q_PROPERTY(QString email READ email NOTIFY changed)
  Q_PROPERTY(int deviceCount READ deviceCount NOTIFY changed)
  Q_PROPERTY(int deviceLimit READ deviceLimit NOTIFY changed)
  Q_PROPERTY(QString savedLanguage READ savedLanguage NOTIFY changed)
  Q_PROPERTY(QString languageName READ languageName NOTIFY changed)
  Q_PROPERTY(QString transportMode READ transportMode NOTIFY changed)
  Q_PROPERTY(QString nowDetail READ nowDetail NOTIFY changed)
  Q_PROPERTY(QString version READ version CONSTANT)
  Q_PROPERTY(QString supportEmail READ supportEmail CONSTANT)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY changed)

 public:
  struct Services {
    ApiClient& api;
    AuthController& auth;
    ConnectionController& connection;
    AppSettings& settings;
  };
  // Hands the invitation to the system; gives a note for a snack bar when the platform has one to show.
  using Share = std::function<std::optional<QString>(const QString& text, QWindow* window, QRectF anchor)>;

  // For QML: the objects come from the nearest AppScope once the component is complete.
  explicit SettingsModel(QObject* parent = nullptr);
  SettingsModel(Services services, QObject* parent = nullptr);

  void classBegin() override {}
  void componentComplete() override;

  [[nodiscard]] bool hasAccount() const;
  [[nodiscard]] QString email() const;
  [[nodiscard]] int deviceCount() const;
  [[nodiscard]] int deviceLimit() const;
  // "" when no language is saved (system default).
  [[nodiscard]] QString savedLanguage() const;
  [[nodiscard]] QString languageName() const;
  [[nodiscard]] QString transportMode() const;
  // The tunnel in use and its place, for the "Now: " row; empty while that row is hidden.
  [[nodiscard]] QString nowDetail() const;
  [[nodiscard]] QString version() const;
  [[nodiscard]] QString supportEmail() const;
  [[nodiscard]] bool busy() const { return _busy; }
  // The active UI language ("en", "ru", "uk"): place names and the invitation link follow it.
  [[nodiscard]] QString language() const { return _language; }
  void setLanguage(const QString& language);

  // Tests replace the system's preferred locales and the share sheet.
  void setSystemLocales(std::function<QList<QLocale>()> locales) { _systemLocales = std::move(locales); }
  void setShare(Share share) { _share = std::move(share); }

  Q_INVOKABLE void chooseMode(const QString& mode);
  // The language dialog's result: undefined when dismissed, "" for the system default, else a code.
  Q_INVOKABLE void chooseLanguage(const QVariant& choice);
  // Called once the deletion dialog was confirmed.
  Q_INVOKABLE void deleteAccount();
  Q_INVOKABLE void signOut();
  // `anchor` is the tapped row's rectangle in the window, empty when it can't be measured.
  Q_INVOKABLE void invite(QWindow* window, QRectF anchor);

  QCoro::Task<> deleteAccountTask();
  QCoro::Task<> signOutTask();

  // The display name of a tunnel kind in the active catalog.
  [[nodiscard]] static QString methodName(TunnelKind kind);
  // The invitation: the text and the website's root with lang=<language>.
  [[nodiscard]] static QString inviteText(const QString& language);

 signals:
  void changed();
  void snack(const QString& text);
  // Every page above the first one is to close.
  void returnToRoot();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void _setBusy(bool busy);

  void _attach(Services services);

  std::optional<Services> _services;
  QString _language = QStringLiteral("en");
  bool _busy = false;
  std::function<QList<QLocale>()> _systemLocales;
  Share _share;
};

}  // namespace velmo::client
