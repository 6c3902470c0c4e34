#pragma once
// The home screen's state over the connection and sign-in controllers: the stage and its status line,
// the banners, the location, counters and usage cards, the node load when the screen is first drawn
// and on pull-down, the account refresh every 300 seconds, and the launch action on every resume.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QVariantList>
#include <chrono>
#include <memory>

#include "client/lib/core/auth_controller.hpp"
#include "client/lib/core/vpn/connection_controller.hpp"
#include "client/lib/core/vpn/controller_clock.hpp"
#include "client/lib/features/home/location_card.hpp"
#include "client/lib/features/home/usage_card.hpp"
#include "client/lib/ui/connect_button_stage.hpp"

namespace velmo::client {

class AppLocalizations;

class HomeViewModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(velmo::client::ConnectionController* connection READ connection WRITE setConnection NOTIFY
                 collaboratorsChanged)
  Q_PROPERTY(velmo::client::AuthController* auth READ auth WRITE setAuth NOTIFY collaboratorsChanged)
  // The UI language ("en", "ru", "uk"; anything else resolves as the language list does).
  Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY changed)

  Q_PROPERTY(velmo::client::ConnectionStage::Value stage READ stage NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
  Q_PROPERTY(QString statusRole READ statusRole NOTIFY changed)
  Q_PROPERTY(bool connected READ connected NOTIFY changed)
  // Each a map with "text" and "role" (a colour role of the theme).
  Q_PROPERTY(QVariantList banners READ banners NOTIFY changed)
  Q_PROPERTY(bool loadFailed READ loadFailed NOTIFY changed)
  Q_PROPERTY(bool refreshing READ refreshing NOTIFY changed)

  Q_PROPERTY(bool locationAutomatic READ locationAutomatic NOTIFY changed)
  Q_PROPERTY(QString locationFlag READ locationFlag NOTIFY changed)
  Q_PROPERTY(QString locationTitle READ locationTitle NOTIFY changed)
  Q_PROPERTY(QString locationSubtitle READ locationSubtitle NOTIFY changed)

  Q_PROPERTY(bool hasStats READ hasStats NOTIFY changed)
  Q_PROPERTY(QString receivedLabel READ receivedLabel NOTIFY changed)
  Q_PROPERTY(QString receivedText READ receivedText NOTIFY changed)
  Q_PROPERTY(QString sentLabel READ sentLabel NOTIFY changed)
  Q_PROPERTY(QString sentText READ sentText NOTIFY changed)

  Q_PROPERTY(bool hasUsage READ hasUsage NOTIFY changed)
  Q_PROPERTY(QString usageTitle READ usageTitle NOTIFY changed)
  Q_PROPERTY(QString usageAmount READ usageAmount NOTIFY changed)
  Q_PROPERTY(double usageFraction READ usageFraction NOTIFY changed)
  Q_PROPERTY(QString usageRole READ usageRole NOTIFY changed)
  Q_PROPERTY(QString usageNote READ usageNote NOTIFY changed)

 public:
  static constexpr std::chrono::milliseconds accountRefreshPeriod{300'000};

  explicit HomeViewModel(QObject* parent = nullptr);
  ~HomeViewModel() override;

  [[nodiscard]] ConnectionController* connection() const { return _connection; }
  void setConnection(ConnectionController* connection);
  [[nodiscard]] AuthController* auth() const { return _auth; }
  void setAuth(AuthController* auth);
  [[nodiscard]] QString language() const { return _language; }
  void setLanguage(const QString& language);
  // The clock of the account timer; set before start.
  void setClock(std::shared_ptr<ControllerClock> clock) { _clock = std::move(clock); }

  [[nodiscard]] ConnectionStage::Value stage() const { return ConnectionStage::of(_stage()); }
  [[nodiscard]] QString title() const;
  [[nodiscard]] QString statusText() const;
  [[nodiscard]] QString statusRole() const;
  [[nodiscard]] bool connected() const { return _stage() == VpnStage::connected; }
  [[nodiscard]] QVariantList banners() const;
  [[nodiscard]] bool loadFailed() const { return _loadFailed; }
  [[nodiscard]] bool refreshing() const { return _refreshes > 0; }

  [[nodiscard]] bool locationAutomatic() const;
  [[nodiscard]] QString locationFlag() const;
  [[nodiscard]] QString locationTitle() const;
  [[nodiscard]] QString locationSubtitle() const;

  [[nodiscard]] bool hasStats() const;
  [[nodiscard]] QString receivedLabel() const;
  [[nodiscard]] QString receivedText() const;
  [[nodiscard]] QString sentLabel() const;
  [[nodiscard]] QString sentText() const;

  [[nodiscard]] bool hasUsage() const;
  [[nodiscard]] QString usageTitle() const;
  [[nodiscard]] QString usageAmount() const;
  [[nodiscard]] double usageFraction() const;
  [[nodiscard]] QString usageRole() const;
  [[nodiscard]] QString usageNote() const;

  // Once the screen's first frame is drawn: loads the nodes, then takes the launch action; starts the
  // account timer and follows the application's resumes. Runs once.
  Q_INVOKABLE void start();
  // Runs start after the next frame of `window` (at once without a window).
  Q_INVOKABLE void startAfterFrame(QQuickWindow* window);
  // The pull-down refresh: the account and the node list.
  Q_INVOKABLE void refresh();
  // The connect button: disconnects in an active stage, connects otherwise.
  Q_INVOKABLE void toggle();

 signals:
  void changed();
  void collaboratorsChanged();

 private:
  [[nodiscard]] VpnStage _stage() const;
  [[nodiscard]] const AppLocalizations& _catalog() const;
  [[nodiscard]] LocationCard _location() const;
  [[nodiscard]] std::optional<UsageCard> _usageCard() const;
  QCoro::Task<> _loadNodes();
  QCoro::Task<> _startScreen();
  void _onApplicationState(Qt::ApplicationState state);

  QPointer<ConnectionController> _connection;
  QPointer<AuthController> _auth;
  QMetaObject::Connection _connectionChanged;
  QMetaObject::Connection _authChanged;
  QString _language = QStringLiteral("en");
  std::shared_ptr<ControllerClock> _clock = ControllerClock::system();
  std::unique_ptr<ControllerClock::Timer> _accountTimer;
  bool _started = false;
  // The first node load has ended: until then the start sequence takes the launch action itself.
  bool _firstLoadDone = false;
  bool _loadFailed = false;
  int _refreshes = 0;
};

}  // namespace velmo::client
