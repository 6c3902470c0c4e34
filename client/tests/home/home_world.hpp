#pragma once
// The home screen's objects for QML (import VelmoHomeTest): a HomeFixture built when the item's
// properties are set, put into a named scenario. Qt Quick tests and gallery scenes place an AppScope of
// its objects above the screen.

#include <QObject>
#include <QQmlParserStatus>
#include <memory>

#include "client/tests/home/home_fixture.hpp"

namespace velmo::client::testing {

class HomeWorld : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  // "disconnected", "connecting", "switching", "connected" (with counters), "error", "loadFailed".
  Q_PROPERTY(QString scenario MEMBER _scenario)
  // The share of a 10 GB allowance used, or -1 for an account without a limit.
  Q_PROPERTY(int usedPercent MEMBER _usedPercent)
  Q_PROPERTY(bool throttled MEMBER _throttled)
  Q_PROPERTY(velmo::client::ApiClient* api READ api NOTIFY built)
  Q_PROPERTY(velmo::client::SecureStore* secureStore READ secureStore NOTIFY built)
  Q_PROPERTY(velmo::client::AuthController* auth READ auth NOTIFY built)
  Q_PROPERTY(velmo::client::ConnectionController* connection READ connection NOTIFY built)
  Q_PROPERTY(velmo::client::AppSettings* settings READ settings NOTIFY built)

 public:
  explicit HomeWorld(QObject* parent = nullptr);
  ~HomeWorld() override;

  [[nodiscard]] HomeFixture& fixture() { return *_fixture; }
  [[nodiscard]] ApiClient* api() const { return _fixture ? &_fixture->api() : nullptr; }
  [[nodiscard]] SecureStore* secureStore() const { return _fixture ? &_fixture->store() : nullptr; }
  [[nodiscard]] AuthController* auth() const { return _fixture ? &_fixture->auth() : nullptr; }
  [[nodiscard]] ConnectionController* connection() const {
    return _fixture ? &_fixture->connection() : nullptr;
  }
  [[nodiscard]] AppSettings* settings() const { return _fixture ? &_fixture->settings() : nullptr; }

  // The service reports `stage` (a ConnectionStage value) for node `code`, with `error` in stage error.
  Q_INVOKABLE void publish(int stage, const QString& code = {}, const QString& error = {});
  // The account's allowance from now on, read at once.
  Q_INVOKABLE void setUsage(int usedPercent, bool throttled);
  // What the backend answers the connection check: the address it sees and, when through a node, its code.
  Q_INVOKABLE void setSeen(const QString& ip, const QString& nodeCode = {});
  // How many times the node list was asked for.
  [[nodiscard]] Q_INVOKABLE int nodeLoads() const {
    return static_cast<int>(_fixture->backend().count("GET /v1/nodes"));
  }
  [[nodiscard]] Q_INVOKABLE int stopsRequested() const { return _fixture->engine().stopsRequested(); }
  [[nodiscard]] Q_INVOKABLE int startsRequested() const {
    return static_cast<int>(_fixture->engine().startedSteps().size());
  }

  void classBegin() override {}
  void componentComplete() override;

 signals:
  void built();

 private:
  [[nodiscard]] std::optional<UsageAnswer> _usageAnswer() const;

  QString _scenario = QStringLiteral("disconnected");
  int _usedPercent = -1;
  bool _throttled = false;
  std::unique_ptr<HomeFixture> _fixture;
};

// Makes HomeWorld known to QML as VelmoHomeTest 1.0; call before the first engine loads.
void registerHomeWorld();

}  // namespace velmo::client::testing
