/*
 * Runs the connection check on request and turns its outcome into localized text. A result belongs
 * to one stretch of being connected: when the controller reports another stage, the result and any
 * running check are dropped, and an epoch counter keeps a late answer from showing. Texts are
 * built on each read, so a language change needs only the signal.
 */
#include "client/lib/features/home/connection_check_model.hpp"

#include "client/lib/core/vpn/detached_task.hpp"
#include "client/lib/l10n/app_localizations.hpp"
#include "client/lib/l10n/language.hpp"
#include "client/lib/l10n/place_name.hpp"

namespace velmo::client {

// A working check with 42 ms gives the title sentence, " · ", the prefix, "42" and the suffix. The
// detail joins the place and the address in that order, leaving out whichever is unknown.
CheckResultText checkResultText(const ConnectionCheck& check, const AppLocalizations& catalog) {
  if (!check.ok) return {catalog.vpnNotWorking(), {}};
  const QString separator = QStringLiteral(" · ");
  CheckResultText text{catalog.vpnWorking(), {}};
  if (check.ms)
    text.title +=
        separator + catalog.responsePrefix() + QString::number(*check.ms) + catalog.responseSuffix();
  QStringList seen;
  if (check.node) seen << check.node->flagEmoji() + u' ' + placeName(*check.node, catalog.language());
  if (check.ip && !check.ip->isEmpty()) seen << *check.ip;
  if (!seen.isEmpty()) text.detail = catalog.sitesSeePrefix() + seen.join(separator);
  return text;
}

void ConnectionCheckModel::setConnection(ConnectionController* connection) {
  if (connection == _connection) return;
  QObject::disconnect(_connectionChanged);
  _connection = connection;
  if (connection)
    _connectionChanged = QObject::connect(connection, &ConnectionController::changed, this,
                                          &ConnectionCheckModel::_onConnectionChanged);
  // Run by hand for the new controller, which may already be disconnected, or null, and would send
  // no signal to clear the old result.
  _onConnectionChanged();
  emit changed();
}

void ConnectionCheckModel::setLanguage(const QString& language) {
  const QString resolved = resolveLanguage({QLocale(language)});
  if (resolved == _language) return;
  _language = resolved;
  emit changed();
}

const AppLocalizations& ConnectionCheckModel::_catalog() const { return lookupAppLocalizations(_language); }

QString ConnectionCheckModel::resultTitle() const {
  return hasResult() ? checkResultText(*_result, _catalog()).title : QString();
}

QString ConnectionCheckModel::resultDetail() const {
  return hasResult() ? checkResultText(*_result, _catalog()).detail : QString();
}

QString ConnectionCheckModel::checkingText() const { return _catalog().checking(); }
QString ConnectionCheckModel::buttonText() const { return _catalog().checkConnection(); }

void ConnectionCheckModel::_onConnectionChanged() {
  const bool connected = _connection && _connection->status().stage == VpnStage::connected;
  if (connected) return;
  // Raised before the early return below, so it counts even when there is nothing on show to
  // clear.
  ++_connectionEpoch;
  if (!_checking && !_result) return;
  _checking = false;
  _result.reset();
  emit changed();
}

void ConnectionCheckModel::check() {
  if (_checking || !_connection) return;
  runDetached(_check());
}

QCoro::Task<> ConnectionCheckModel::_check() {
  QPointer<ConnectionCheckModel> alive(this);
  const quint64 epoch = _connectionEpoch;
  _checking = true;
  emit changed();
  std::optional<ConnectionCheck> result = co_await _connection->check();
  // A check begun at epoch 4 returns here if the connection dropped meanwhile and made it 5. It
  // leaves the checking flag alone, as that may by now belong to a newer check.
  if (!alive || epoch != _connectionEpoch) co_return;
  _result = std::move(result);  // none when the stage had already moved on: the button shows again
  _checking = false;
  emit changed();
}

}  // namespace velmo::client
