#pragma once
// A stand-in for the tunnel service's control API on loopback: it records every request byte for byte
// and answers each path as the test scripts it, so client tests can set the service's outcomes.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QTcpServer>
#include <QUrl>
#include <functional>

namespace velmo::client::testing {

struct RecordedRequest {
  QByteArray method;
  QByteArray path;
  QList<std::pair<QByteArray, QByteArray>> headers;  // names lower-cased, in the order sent
  QByteArray body;

  [[nodiscard]] QByteArray header(const QByteArray& name) const;
  [[nodiscard]] bool hasHeader(const QByteArray& name) const;
};

struct ScriptedAnswer {
  int status = 200;
  QByteArray body;
};

class ScriptedControlApi : public QObject {
  Q_OBJECT

 public:
  explicit ScriptedControlApi(QObject* parent = nullptr);

  [[nodiscard]] QUrl base() const;
  // The token a request must carry; others get 401.
  void setToken(QByteArray token) { _token = std::move(token); }
  // How `path` is answered from now on; unscripted paths answer 404.
  void answer(const QByteArray& path, std::function<ScriptedAnswer(const RecordedRequest&)> script);
  void answer(const QByteArray& path, ScriptedAnswer fixed);
  // A status answer with the given JSON members inside the braces, e.g. "\"stage\":\"connected\"".
  static ScriptedAnswer status(const QByteArray& members);

  // Answers to `path` leave `ms` after the request was read (its content is made at once), as a busy
  // service's would; 0 answers at once again.
  void delayAnswers(const QByteArray& path, int ms) { _delays.insert(path, ms); }

  [[nodiscard]] const QList<RecordedRequest>& requests() const { return _requests; }
  [[nodiscard]] QList<RecordedRequest> requestsTo(const QByteArray& path) const;
  void stopListening() { _server.close(); }

 signals:
  void requestServed(const velmo::client::testing::RecordedRequest& request);

 private:
  void serve(class QTcpSocket* socket);

  QTcpServer _server;
  QByteArray _token;
  QHash<QByteArray, std::function<ScriptedAnswer(const RecordedRequest&)>> _scripts;
  QList<RecordedRequest> _requests;
  QHash<QByteArray, int> _delays;
};

}  // namespace velmo::client::testing
