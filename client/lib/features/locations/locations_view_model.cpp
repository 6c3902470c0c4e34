/*
 * Presents the controller's nodes to the locations screen as maps and passes the user's choice
 * back. No tile is cached: the getters read the controller afresh, and its change signal is
 * forwarded so that QML bindings ask again. Without a controller the list is empty and a choice
 * does nothing.
 */
#include "client/lib/features/locations/locations_view_model.hpp"

#include <QVariantMap>
#include <algorithm>

#include "client/lib/l10n/language.hpp"
#include "client/lib/l10n/place_name.hpp"

namespace velmo::client {

void LocationsViewModel::setConnection(ConnectionController* connection) {
  if (connection == _connection) return;
  // Otherwise the previous controller would go on triggering updates here after it was replaced.
  disconnect(_subscription);
  _connection = connection;
  if (_connection)
    _subscription = connect(_connection, &ConnectionController::changed, this, &LocationsViewModel::changed);
  emit changed();
}

void LocationsViewModel::setLanguage(const QString& language) {
  // The fallback comes before the comparison, so an unknown code while English is active emits
  // nothing.
  const QString supported = isSupportedLanguage(language) ? language : QStringLiteral("en");
  if (supported == _language) return;
  _language = supported;
  emit changed();
}

// Needs a controller, since it is dereferenced unchecked; nodes() returns early without one.
bool LocationsViewModel::_marked(const VpnNode& node) const {
  // Automatic choice marks only "Automatic", whatever node the controller holds as selected.
  const std::optional<VpnNode>& selected = _connection->selectedNode();
  return !_connection->autoNode() && selected && selected->code == node.code;
}

QVariantList LocationsViewModel::nodes() const {
  QVariantList tiles;
  if (!_connection) return tiles;
  for (const VpnNode& node : _connection->nodes()) {
    tiles.append(QVariantMap{{QStringLiteral("code"), node.code},
                             {QStringLiteral("flag"), node.flagEmoji()},
                             {QStringLiteral("title"), placeName(node, _language)},
                             {QStringLiteral("bypassesBlocking"), node.xray.has_value()},
                             {QStringLiteral("marked"), _marked(node)}});
  }
  return tiles;
}

void LocationsViewModel::selectAuto() {
  if (_connection) _connection->selectAuto();
}

void LocationsViewModel::selectNode(const QString& code) {
  if (!_connection) return;
  const std::vector<VpnNode>& nodes = _connection->nodes();
  const auto node = std::find_if(nodes.begin(), nodes.end(), [&](const VpnNode& n) { return n.code == code; });
  if (node != nodes.end()) _connection->selectNode(*node);
}

}  // namespace velmo::client
