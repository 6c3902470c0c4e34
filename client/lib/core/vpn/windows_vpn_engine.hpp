#pragma once
// The engine that drives the tunnel service over its control API on the loopback address: commands as
// HTTP requests with the control token, the status polled every 700 ms and published on change.

#include <QTimer>
#include <QUrl>
#include <filesystem>
#include <optional>

#include "client/lib/core/api/http_attempt.hpp"
#include "client/lib/core/vpn/control_token_path.hpp"
#include "client/lib/core/vpn/vpn_engine.hpp"

namespace velmo::client {

class WindowsVpnEngine final : public VpnEngine {
  Q_OBJECT

 public:
  static inline const QUrl _base{QStringLiteral("http://127.0.0.1:37549")};
  static constexpr std::chrono::milliseconds pollInterval{700};
  // While the service carries out a start or stop, so that "connected" shows without waiting a whole poll.
  static constexpr std::chrono::milliseconds busyPollInterval{100};
  static constexpr std::chrono::milliseconds answerLimit{3000};

  explicit WindowsVpnEngine(std::filesystem::path tokenPath = _defaultTokenPath(), QUrl base = _base,
                            QObject* parent = nullptr);

  [[nodiscard]] VpnStatus currentStatus() const override { return _last; }
  QCoro::Task<bool> requestPermission() override;
  QCoro::Task<> startWireGuard(WireGuardSpec spec) override;
  QCoro::Task<> startXray(XraySpec spec) override;
  QCoro::Task<> stop() override;
  QCoro::Task<std::optional<VpnStats>> stats() override;
  QCoro::Task<> dispose() override;

 private:
  QCoro::Task<std::optional<HttpResponse>> _send(QByteArray method, QString path,
                                                 std::optional<JsonObject> body = std::nullopt);
  QCoro::Task<> _command(QString path, std::optional<JsonObject> body = std::nullopt);
  QCoro::Task<> _refresh();
  void _serviceUnavailable();
  void _emit(VpnStatus status);

  HttpClient _http;
  std::filesystem::path _tokenPath;
  QUrl _serviceBase;
  std::optional<QByteArray> _token;
  QTimer _poll;
  QTimer _busyPoll;
  VpnStatus _last;
  std::optional<VpnStats> _lastStats;
  // Changes when a command is sent and when it is answered: a status read across either is older than
  // the command and is not published.
  quint64 _commandEpoch = 0;
  bool _disposed = false;
};

}  // namespace velmo::client
