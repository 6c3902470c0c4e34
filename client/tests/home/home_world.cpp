/*
 * Lets QML build a HomeFixture and put it into a named scenario. The properties are read in
 * componentComplete(), which creates the fixture and ends with built(). publish(), setUsage() and
 * setSeen() use that fixture, so they must not be called earlier.
 */
#include "client/tests/home/home_world.hpp"

#include <QtQml/qqml.h>

#include "client/tests/await.hpp"

namespace velmo::client::testing {

namespace {

constexpr qint64 allowance = 10LL * 1024 * 1024 * 1024;

}  // namespace

HomeWorld::HomeWorld(QObject* parent) : QObject(parent) {}

HomeWorld::~HomeWorld() = default;

// A negative percentage means no usage record. Multiplying before dividing keeps the integer
// share: 85 gives 10,737,418,240 * 85 / 100 = 9,126,805,504 bytes.
std::optional<UsageAnswer> HomeWorld::_usageAnswer() const {
  if (_usedPercent < 0) return std::nullopt;
  return UsageAnswer{.usedBytes = allowance * _usedPercent / 100,
                     .limitBytes = allowance,
                     .throttled = _throttled,
                     .resetsAt = QStringLiteral("2027-01-31T12:00:00Z")};
}

void HomeWorld::componentComplete() {
  _fixture = std::make_unique<HomeFixture>(_usageAnswer());
  HomeFixture& world = *_fixture;
  // loadNodes() ends the process when the load fails, so this scenario skips it. A name that
  // matches no branch leaves the nodes loaded and the tunnel down.
  if (_scenario == u"loadFailed") {
    world.nodesStatus = 503;  // the screen's own load meets it
  } else {
    world.loadNodes();
    if (_scenario == u"connecting") world.publish(VpnStage::connecting, QStringLiteral("fi-1"));
    if (_scenario == u"switching") world.showSwitchingTransport(QStringLiteral("fi-1"));
    if (_scenario == u"connected")
      world.showConnected(QStringLiteral("fi-1"), VpnStats{734'003'200, 52'428'800});
    if (_scenario == u"error") world.publish(VpnStage::error, std::nullopt, serviceUnavailableCode);
  }
  emit built();
}

void HomeWorld::publish(int stage, const QString& code, const QString& error) {
  _fixture->publish(static_cast<VpnStage>(stage), code.isEmpty() ? std::nullopt : std::optional(code),
                    error.isEmpty() ? std::nullopt : std::optional(error));
}

void HomeWorld::setUsage(int usedPercent, bool throttled) {
  _usedPercent = usedPercent;
  _throttled = throttled;
  _fixture->setUsage(_usageAnswer());
  // Awaited, so the new usage has been fetched when QML continues.
  await(_fixture->auth().refreshAccount());
}

// An empty nodeCode leaves the node out, as for an address outside the tunnel.
void HomeWorld::setSeen(const QString& ip, const QString& nodeCode) {
  QByteArray json = R"({"ip":")" + ip.toUtf8() + '"';
  if (!nodeCode.isEmpty()) json += R"(,"node":{"code":")" + nodeCode.toUtf8() + R"("})";
  _fixture->seen = json + '}';
}

void registerHomeWorld() { qmlRegisterType<HomeWorld>("VelmoHomeTest", 1, 0, "HomeWorld"); }

// Every program that links the world (the Qt Quick tests, the gallery) knows the type from the start.
Q_CONSTRUCTOR_FUNCTION(registerHomeWorld)

}  // namespace velmo::client::testing
