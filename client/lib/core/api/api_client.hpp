#pragma once
// The client's only way to the backend API: three interchangeable HTTPS endpoints, the remembered
// endpoint, the sign-in token with transparent renewal on 401, and error answers as ApiException.

#include <qcoro/qcorotask.h>
#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "client/lib/core/api/backend_trust.hpp"
#include "client/lib/core/api/http_attempt.hpp"
#include "client/lib/core/api/json.hpp"
#include "client/lib/core/api/models.hpp"

namespace velmo::client {

class SecureStore;

struct ApiClientOptions {
  // Primary endpoint, mirror 1, mirror 2: HTTPS URLs without a trailing slash.
  QStringList bases;
  // CA certificates trusted in addition to the system's (the lab's own CA); empty for none.
  QList<QSslCertificate> extraCa;
  HttpLimits limits;
  // Reads the system's CA store, off the interface thread; a seam for tests.
  SystemCaLoader systemCa = systemCaCertificatesOnce;

  // The endpoints of this build and, in lab builds, the lab CA compiled in.
  static ApiClientOptions fromBuild();
};

class ApiClient : public QObject {
  Q_OBJECT

 public:
  explicit ApiClient(SecureStore& store, ApiClientOptions options = ApiClientOptions::fromBuild(),
                     QObject* parent = nullptr);
  ~ApiClient() override;

  void setRequestLanguage(const QString& language) { _language = language; }
  [[nodiscard]] QString requestLanguage() const { return _language; }
  void setSessionLostCallback(std::function<void()> callback) { _sessionLost = std::move(callback); }
  [[nodiscard]] QString currentBase() const { return _bases[_preferredIndex]; }
  [[nodiscard]] bool hasAccessToken() const { return _accessToken.has_value(); }

  QCoro::Task<void> loginWithAccessKey(const QString& accessKey);
  QCoro::Task<void> requestAccess(const QString& email);
  QCoro::Task<void> logout();
  QCoro::Task<Account> me();
  QCoro::Task<JsonObject> updateLocale(const QString& language);
  QCoro::Task<void> deleteAccount();
  QCoro::Task<std::vector<Device>> devices();
  QCoro::Task<std::pair<Device, std::optional<QString>>> createDevice(const QString& name,
                                                                      const QString& wgPublicKey);
  QCoro::Task<JsonObject> renameDevice(const QString& id, const QString& name);
  QCoro::Task<JsonObject> deleteDevice(const QString& id);
  QCoro::Task<void> heartbeat(const QString& deviceId);
  QCoro::Task<DeviceConfig> deviceConfig(const QString& deviceId, const QString& nodeCode);
  QCoro::Task<NodeList> nodes();
  QCoro::Task<QString> sendReport(const std::optional<QString>& deviceId, const QStringList& log,
                                  const QString& message, const JsonObject& meta);
  QCoro::Task<SeenAddress> whoami();

  // True when a new access token was obtained. Concurrent callers share one refresh request.
  QCoro::Task<bool> refreshSession();

  // Ends the object's use: running requests are cancelled, later ones refused.
  void dispose();

 signals:
  void refreshFinished(bool renewed);
  // The system store was read, or the client was disposed while requests waited for it.
  void systemCaSettled();

 private:
  QCoro::Task<JsonObject> _request(QByteArray method, QString path,
                                   std::optional<JsonObject> body = std::nullopt,
                                   bool retryOnUnauthorized = true);
  QCoro::Task<HttpResponse> _send(QByteArray method, QString path, std::optional<JsonObject> body);
  QCoro::Task<HttpResponse> _exchange(QByteArray method, QString path, HttpHeaders headers, QByteArray body);
  QCoro::Task<bool> _doRefresh();
  void _loadPreferred();
  void _savePreferred(const QString& base);
  HttpClient& _network();
  // The trust for every request: the system store, waited for the first time, plus the extra CAs.
  QCoro::Task<QSslConfiguration> _trust();

  SecureStore& _store;
  HttpClient* _http;
  QStringList _bases;
  HttpLimits _limits;
  QList<QSslCertificate> _extraCa;
  // Started at construction, so that parsing the store overlaps the first frames instead of delaying them.
  QFuture<QList<QSslCertificate>> _systemCa;
  // A child, so that nothing resumes a request of a deleted client.
  QFutureWatcher<QList<QSslCertificate>>* _systemCaWatcher;
  std::optional<QSslConfiguration> _tls;
  int _preferredIndex = 0;
  bool _preferenceLoaded = false;
  QString _language = QStringLiteral("en");
  std::optional<QString> _accessToken;
  bool _refreshInFlight = false;
  std::function<void()> _sessionLost;
  bool _disposed = false;
};

// A failure's text with runs of white space collapsed, cut to 160 characters and "…".
[[nodiscard]] QString _describe(const std::exception& failure);

}  // namespace velmo::client
