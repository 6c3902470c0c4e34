/*
 * Gathers the connection and sign-in controllers into the values the home screen binds to. Little
 * is stored here: most getters compute from the controllers and the language on each read, and the
 * controllers' change signals are passed on as this object's own. Starting runs once, setting up
 * the account timer and the resume handler before it loads the nodes and then takes the launch
 * action. Either controller may be absent, and the getters then fall back to defaults.
 */
#include "client/lib/features/home/home_view_model.hpp"

#include <QGuiApplication>

#include "client/lib/core/vpn/detached_task.hpp"
#include "client/lib/features/home/home_status.hpp"
#include "client/lib/features/home/shown_bytes.hpp"
#include "client/lib/l10n/app_localizations.hpp"
#include "client/lib/l10n/language.hpp"

namespace velmo::client {

HomeViewModel::HomeViewModel(QObject* parent) : QObject(parent) {}

HomeViewModel::~HomeViewModel() = default;

void HomeViewModel::setConnection(ConnectionController* connection) {
  if (connection == _connection) return;
  QObject::disconnect(_connectionChanged);
  _connection = connection;
  if (connection)
    _connectionChanged =
        QObject::connect(connection, &ConnectionController::changed, this, &HomeViewModel::changed);
  // Two signals, because the controller property notifies through the first and the values derived
  // from it through the second.
  emit collaboratorsChanged();
  emit changed();
}

void HomeViewModel::setAuth(AuthController* auth) {
  if (auth == _auth) return;
  QObject::disconnect(_authChanged);
  _auth = auth;
  if (auth) _authChanged = QObject::connect(auth, &AuthController::changed, this, &HomeViewModel::changed);
  emit collaboratorsChanged();
  emit changed();
}

void HomeViewModel::setLanguage(const QString& language) {
  // The resolved language is compared, not the requested one, so two requests that resolve alike
  // cause no second update.
  const QString resolved = resolveLanguage({QLocale(language)});
  if (resolved == _language) return;
  _language = resolved;
  emit changed();
}

// Without a controller, or after it was destroyed and the QPointer became null, the screen reads
// as disconnected.
VpnStage HomeViewModel::_stage() const {
  return _connection ? _connection->status().stage : VpnStage::disconnected;
}

const AppLocalizations& HomeViewModel::_catalog() const { return lookupAppLocalizations(_language); }

QString HomeViewModel::title() const { return _catalog().appTitle(); }
QString HomeViewModel::statusText() const { return statusLabel(_stage(), _catalog()).text; }
QString HomeViewModel::statusRole() const { return statusLabel(_stage(), _catalog()).role; }

QVariantList HomeViewModel::banners() const {
  const std::optional<UserMessage> message = _connection ? _connection->message() : std::nullopt;
  QVariantList list;
  for (const RoleText& banner : homeBanners(_loadFailed, message, _stage(), _catalog()))
    list.append(QVariantMap{{QStringLiteral("text"), banner.text}, {QStringLiteral("role"), banner.role}});
  return list;
}

LocationCard HomeViewModel::_location() const {
  if (!_connection) return locationCard(std::nullopt, false, false, _catalog());
  return locationCard(_connection->selectedNode(), _connection->autoNode(), isActiveStage(_stage()),
                      _catalog());
}

bool HomeViewModel::locationAutomatic() const { return _location().automatic; }
QString HomeViewModel::locationFlag() const { return _location().flag; }
QString HomeViewModel::locationTitle() const { return _location().title; }
QString HomeViewModel::locationSubtitle() const { return _location().subtitle; }

bool HomeViewModel::hasStats() const { return _connection && _connection->stats(); }
QString HomeViewModel::receivedLabel() const { return _catalog().received(); }
QString HomeViewModel::sentLabel() const { return _catalog().sent(); }

QString HomeViewModel::receivedText() const {
  return hasStats() ? shownBytes(_catalog(), _connection->stats()->bytesIn) : QString();
}

QString HomeViewModel::sentText() const {
  return hasStats() ? shownBytes(_catalog(), _connection->stats()->bytesOut) : QString();
}

// Missing sign-in, account or usage all reach the card function as an empty optional, and that
// function decides whether there is a card.
std::optional<UsageCard> HomeViewModel::_usageCard() const {
  std::optional<TrafficUsage> usage;
  if (_auth && _auth->account()) usage = _auth->account()->usage;
  return usageCard(usage, _catalog());
}

bool HomeViewModel::hasUsage() const { return _usageCard().has_value(); }
// The getters from here on fall back to a default card, so a binding read while there is none
// still gets a value.
QString HomeViewModel::usageTitle() const { return _usageCard().value_or(UsageCard{}).title; }
QString HomeViewModel::usageAmount() const { return _usageCard().value_or(UsageCard{}).amount; }
double HomeViewModel::usageFraction() const { return _usageCard().value_or(UsageCard{}).fraction; }
QString HomeViewModel::usageRole() const { return _usageCard().value_or(UsageCard{}).role; }
QString HomeViewModel::usageNote() const { return _usageCard().value_or(UsageCard{}).note; }

void HomeViewModel::start() {
  if (_started) return;
  _started = true;
  // 300,000 ms is five minutes. The sign-in controller is looked up at each tick, so one set or
  // replaced after the start is still picked up.
  _accountTimer = _clock->start(accountRefreshPeriod, true, [this] {
    if (_auth) runDetached(_auth->refreshAccount());
  });
  // There may be no QGuiApplication instance; resumes are then not followed.
  if (qGuiApp)
    QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
                     &HomeViewModel::_onApplicationState);
  runDetached(_startScreen());
}

void HomeViewModel::startAfterFrame(QQuickWindow* window) {
  if (!window) {
    start();
    return;
  }
  // Connected before the update request, so that frame cannot be missed. The signal can come from
  // the render thread; the automatic connection type then queues the start to this object's
  // thread.
  QObject::connect(window, &QQuickWindow::frameSwapped, this, &HomeViewModel::start,
                   Qt::SingleShotConnection);
  // Asks for a frame, since an unchanged scene might not draw another one by itself.
  window->update();
}

// The launch action waits for the nodes because a "connect" needs one to choose. A failed load is
// caught inside the node load, so the sequence still goes on and later resumes are handled.
QCoro::Task<> HomeViewModel::_startScreen() {
  QPointer<HomeViewModel> alive(this);
  co_await _loadNodes();
  if (!alive) co_return;
  _firstLoadDone = true;
  if (!_connection) co_return;
  co_await _connection->handleLaunchAction();
}

void HomeViewModel::refresh() { runDetached(_loadNodes()); }

QCoro::Task<> HomeViewModel::_loadNodes() {
  if (!_connection) co_return;
  // Detached, so the node list doesn't wait for the account, and a failed account refresh doesn't
  // raise the load banner.
  if (_auth) runDetached(_auth->refreshAccount());
  QPointer<HomeViewModel> alive(this);
  QPointer<ConnectionController> connection = _connection;
  // A count rather than a flag: if a pull-down overlaps the first load it reaches 2, and the first
  // one to finish leaves the refresh indicator on.
  ++_refreshes;
  emit changed();
  bool failed = false;
  try {
    co_await connection->loadNodes();
  } catch (const std::exception&) {
    failed = true;  // the banner says so; what failed is not shown
  }
  // The wait may outlive the screen, so the counter and the flag are touched only if the model
  // still exists.
  if (!alive) co_return;
  --_refreshes;
  _loadFailed = failed;
  emit changed();
}

void HomeViewModel::toggle() {
  if (_connection) runDetached(_connection->toggle());
}

void HomeViewModel::_onApplicationState(Qt::ApplicationState state) {
  // A resume during the first load leaves the action to the end of that load, which takes it anyway:
  // taken now, a "connect" would find no node yet.
  if (state == Qt::ApplicationActive && _firstLoadDone && _connection)
    runDetached(_connection->handleLaunchAction());
}

}  // namespace velmo::client
