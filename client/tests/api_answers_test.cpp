// ApiClient against a scripted HTTP peer on loopback: what it sends (headers, bodies in key order)
// and how it takes malformed, truncated and hostile answers.

#include <QPointer>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>

#include "client/lib/core/api/api_client.hpp"
#include "client/lib/core/api/api_errors.hpp"
#include "client/lib/core/app_log.hpp"
#include "client/lib/core/storage/secure_store.hpp"
#include "client/tests/await.hpp"
#include "client/tests/memory_secret_backend.hpp"
#include "client/tests/scripted_backend_test.hpp"

using namespace velmo::client;
using testing::await;
using testing::response;
using testing::ScriptedPeer;

namespace {

// The body starts four bytes past the start of the blank line's separator, so the request must
// hold a complete header.
QByteArray bodyOf(const QByteArray& request) { return request.mid(request.indexOf("\r\n\r\n") + 4); }

// The names of a request's header fields, lower case, sorted.
QByteArrayList headerNamesOf(const QByteArray& request) {
  QByteArrayList names;
  const QList<QByteArray> lines = request.left(request.indexOf("\r\n\r\n")).split('\n');
  // Starts at 1 to skip the request line. Cutting at the colon also drops the carriage return that
  // split('\n') leaves on each line.
  for (qsizetype i = 1; i < lines.size(); ++i)
    names << lines[i].left(lines[i].indexOf(':')).trimmed().toLower();
  // Sorting makes the comparison independent of the sending order. Duplicates stay in the list, so
  // a header sent twice would show.
  std::sort(names.begin(), names.end());
  return names;
}

// The request line comes first, then the header fields in the order sent. Values are lowered along
// with the names, so expectations must be lower case too: "Bearer A1" is looked up as "bearer a1".
QList<QByteArray> headerLinesOf(const QByteArray& request) {
  QList<QByteArray> lines;
  for (const QByteArray& line : request.left(request.indexOf("\r\n\r\n")).split('\n'))
    lines << line.trimmed().toLower();
  return lines;
}

}  // namespace

// Each test scripts the peer, awaits calls of the client and compares the result with the requests
// the peer recorded. Those recordings add up within a test, so the checks look at the last request
// or at exact counts.
class ApiAnswersTest : public testing::ScriptedBackendTest {
  Q_OBJECT

 private slots:
  void initTestCase() { usePrivatePreferences(); }
  // Qt Test runs this before each test function and each data row, so no row sees another's
  // requests or secrets.
  void init() { resetBackend(); }

  void errorAnswers_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("message");
    QTest::newRow("code and message")
        << response(409, R"({"error":"conflict","message":"Taken"})") << 409 << "conflict"
        << "Taken";
    // Without a usable JSON body the exception falls back to the code "error" and the message
    // "HTTP <status>". The two fields fall back separately, as the row with only a code shows.
    QTest::newRow("empty body") << response(502, "") << 502 << "error"
                                << "HTTP 502";
    QTest::newRow("message missing") << response(400, R"({"error":"bad"})") << 400 << "bad"
                                     << "HTTP 400";
    // A field of the wrong type counts as missing: the number 5 does not become the text "5".
    QTest::newRow("wrong types") << response(500, R"({"error":5,"message":null})") << 500 << "error"
                                 << "HTTP 500";
    QTest::newRow("a proxy's page") << response(503, "<html>busy</html>") << 503 << "error"
                                    << "HTTP 503";
    // The store holds no refresh token here, so the 401 is passed on at once instead of starting a
    // renewal.
    QTest::newRow("unauthorized without a refresh token")
        << response(401, R"({"error":"unauthorized","message":"Please sign in."})") << 401 << "unauthorized"
        << "Please sign in.";
    QTest::newRow("redirect is not followed")
        << response(302, "", "Location: http://127.0.0.1:1/v1/auth/me\r\n") << 302 << "error"
        << "HTTP 302";
  }
  void errorAnswers() {
    QFETCH(QByteArray, answer);
    QFETCH(int, status);
    QFETCH(QString, error);
    QFETCH(QString, message);
    _peer->answer(answer);
    try {
      await(_api->me());
      QFAIL("the answer must fail");
    } catch (const ApiException& failure) {
      QCOMPARE(failure.statusCode(), status);
      QCOMPARE(failure.error(), error);
      QCOMPARE(failure.message(), message);
    }
    // An error status is a complete answer from a working endpoint, so it ends the call after one
    // request.
    QCOMPARE(_peer->requests().size(), 1);  // no refresh, no other endpoint
  }

  void brokenSuccessAnswers_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("failure");
    QTest::newRow("not JSON") << response(200, "hello") << "invalid JSON";
    QTest::newRow("an array") << response(200, "[]") << "expected a JSON object";
    // The three bytes follow the pattern of a UTF-8 sequence but would encode a surrogate, which
    // UTF-8 forbids. The decoder must refuse them rather than put in a replacement character.
    QTest::newRow("invalid UTF-8") << response(200, "{\"id\":\"a\",\"email\":\"\xed\xa0\x80\"}")
                                   << "invalid UTF-8";
    // The parser has to stop at its depth limit; one that recursed for each of the 200000 brackets
    // could exhaust the stack.
    QTest::newRow("deep nesting") << response(200, QByteArray(200000, '[')) << "nested deeper";
    // Apart from its size this is a valid account with both required keys, so only the body limit
    // can refuse it.
    QTest::newRow("huge body") << response(200, "{\"id\":\"" + QByteArray(5 * 1024 * 1024, 'a') +
                                                    "\",\"email\":\"e\"}")
                               << "larger than";
    QTest::newRow("record lacks a key") << response(200, R"({"id":"a"})") << "\"email\" must be a string";
  }
  void brokenSuccessAnswers() {
    QFETCH(QByteArray, answer);
    QFETCH(QString, failure);
    _peer->answer(answer);
    try {
      await(_api->me());
      QFAIL("the answer must fail");
    } catch (const FormatException& e) {
      QVERIFY2(QString::fromUtf8(e.what()).contains(failure), e.what());
    }
  }

  void framedAnswers_data() {
    QTest::addColumn<QByteArray>("answer");
    const QByteArray account = R"({"id":"a","email":"e"})";
    QTest::newRow("by length") << response(200, account);
    // Chunk sizes are hexadecimal: 5 covers {"id" and 11, which is 17 bytes, covers the rest of
    // the object. The extension after the semicolon and the trailer after the last chunk must be
    // skipped without reaching the JSON.
    QTest::newRow("in chunks") << "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=y\r\n{\"id\"\r\n"
                                  "11\r\n:\"a\",\"email\":\"e\"}\r\n0\r\nTrailer: t\r\n\r\n"_qba;
    // With neither a length nor chunks, the end of the connection is what marks the body as
    // complete.
    QTest::newRow("to the end of the connection") << "HTTP/1.1 200 OK\r\n\r\n" + account;
    // The 100 answer is only provisional; the client must read on to the final status instead of
    // taking it as the result.
    QTest::newRow("after an interim answer") << "HTTP/1.1 100 Continue\r\n\r\n" + response(200, account);
  }
  void framedAnswers() {
    QFETCH(QByteArray, answer);
    _peer->answer(answer);
    QCOMPARE(await(_api->me()).email, "e");
  }

  void refusedFraming_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("problem");
    // The client sends no Accept-Encoding, so a coded body is refused instead of being decoded or
    // parsed as it is.
    QTest::newRow("a content coding nobody asked for")
        << response(200, "x", "Content-Encoding: gzip\r\n") << "unrequested Content-Encoding";
    // The added length of 3 disagrees with the two bytes of the body. Choosing either value would
    // be a guess about where the answer ends.
    QTest::newRow("two lengths") << response(200, "{}", "Content-Length: 3\r\n") << "unusable Content-Length";
    QTest::newRow("a broken chunk size") << "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"_qba
                                         << "unusable chunk size";
    QTest::newRow("not HTTP") << "SSH-2.0-OpenSSH\r\n\r\n"_qba
                              << "not an HTTP/1.1 status line";
  }
  void refusedFraming() {
    QFETCH(QByteArray, answer);
    QFETCH(QString, problem);
    _peer->answer(answer);
    try {
      await(_api->me());
      QFAIL("the answer must fail");
    } catch (const NetworkException& failure) {
      // Broken framing has a kind of its own, apart from the timeout and TLS failures, and the
      // text names the exact problem.
      QCOMPARE(failure.kind(), NetworkException::Kind::http);
      QVERIFY2(QString::fromUtf8(failure.what()).contains(problem), failure.what());
    }
  }

  void truncatedAnswerCountsAsUnreachable() {
    // The header promises 100 bytes but only 6 follow before the end. Taking what arrived as the
    // body would turn a lost connection into a JSON error.
    _peer->answer("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n{\"id\":");
    QVERIFY_THROWS_EXCEPTION(NetworkException, await(_api->me()));
    // Unlike an error status, a truncated answer sends the client on to the next endpoint, which
    // makes three attempts in all.
    QCOMPARE(_peer->requests().size(), 3);
  }

  void answerLimitGivesTheEndpointUp() {
    _peer->respond([](const QByteArray&) { return std::nullopt; });  // never answers
    const QString base = _peer->base();
    // A client of its own, for the short answer limit. The connect limit is far longer, so the 200
    // ms run out first, and the same base three times gives three attempts at one peer.
    ApiClient api(*_store, ApiClientOptions{.bases = {base, base, base},
                                            .extraCa = {},
                                            .limits = {.connect = std::chrono::milliseconds(6000),
                                                       .answer = std::chrono::milliseconds(200),
                                                       .maxBodyBytes = 1024}});
    try {
      await(api.me());
      QFAIL("an endpoint that never answers must fail");
    } catch (const NetworkException& failure) {
      QCOMPARE(failure.kind(), NetworkException::Kind::timeout);
    }
    const QStringList lines = AppLog::lines();
    // One line for each attempt and nothing more: no endpoint worked, so no change of base is
    // logged.
    QCOMPARE(lines.size(), 3);
    for (const QString& line : lines) {
      QVERIFY2(line.endsWith("api 127.0.0.1 unreachable: timeout error: no complete answer within 200 ms"),
               qPrintable(line));
    }
  }

  void disposeCancelsRunningRequests() {
    QTcpServer silent;  // accepts and never answers
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort());
    ApiClient api(*_store, ApiClientOptions{.bases = {base, base, base}, .extraCa = {}, .limits = {}});
    auto running = api.me();
    // Waits until the connection has arrived, so that dispose() meets a request already on the
    // network and not one still about to start.
    QTRY_VERIFY(silent.hasPendingConnections());
    api.dispose();
    try {
      await(std::move(running));
      QFAIL("a cancelled request must fail");
    } catch (const NetworkException& failure) {
      // A cancelled request must not look like a dead endpoint, or the client would go on to the
      // next base after dispose().
      QVERIFY(!failure.unreachable());
    }
    QVERIFY(AppLog::lines().isEmpty());  // no other endpoint was tried
  }

  void requestWithoutBody() {
    _peer->answer(response(200, R"({"id":"a","email":"e"})"));
    _api->setRequestLanguage("ru");
    QCOMPARE(await(_api->me()).email, "e");
    const QList<QByteArray> headers = headerLinesOf(_peer->requests().constFirst());
    QVERIFY(headers.constFirst().startsWith("get /v1/auth/me http/1.1"));
    QVERIFY(headers.contains("accept: application/json"));
    QVERIFY(headers.contains("accept-language: ru"));
    // Nobody has signed in and a GET has no body, so neither field has anything to carry.
    for (const QByteArray& line : headers) {
      QVERIFY2(!line.startsWith("content-type:") && !line.startsWith("authorization:"), line.constData());
    }
  }

  // What the HTTP stack would add on its own (a user agent, content codings, the system's languages)
  // must not go out: each request carries its own header set and nothing else.
  void eachRequestCarriesExactlyItsHeaders_data() {
    QTest::addColumn<QString>("operation");
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<QByteArrayList>("headers");
    // The expected lists are in alphabetical order because headerNamesOf() sorts what was sent.
    QTest::newRow("GET signed out") << "me" << false << QByteArrayList{"accept", "accept-language", "host"};
    QTest::newRow("GET signed in") << "me" << true
                                   << QByteArrayList{"accept", "accept-language", "authorization", "host"};
    QTest::newRow("POST with a body")
        << "login" << false
        << QByteArrayList{"accept", "accept-language", "content-length", "content-type", "host"};
    // A POST without a body still states its length but has no content type to declare.
    QTest::newRow("POST without a body")
        << "heartbeat" << true
        << QByteArrayList{"accept", "accept-language", "authorization", "content-length", "host"};
    // Although signed in, refresh sends no access token; its credential is the refresh token in
    // the body. whoami leaves the token out as well.
    QTest::newRow("refresh") << "refresh" << true << QByteArrayList{"content-length", "content-type", "host"};
    QTest::newRow("whoami") << "whoami" << true << QByteArrayList{"accept", "host"};
  }
  void eachRequestCarriesExactlyItsHeaders() {
    QFETCH(QString, operation);
    QFETCH(bool, signedIn);
    QFETCH(QByteArrayList, headers);
    // The first branch serves both login and refresh. The space after the GET paths ends the match
    // there, so a longer path would not be taken for them.
    _peer->respond([](const QByteArray& request) -> std::optional<QByteArray> {
      if (request.startsWith("POST /v1/auth/"))
        return response(200, R"({"accessToken":"A","refreshToken":"R"})");
      if (request.startsWith("GET /v1/ip ")) return response(200, R"({"ip":"127.0.0.1"})");
      if (request.startsWith("GET /v1/auth/me ")) return response(200, R"({"id":"a","email":"e"})");
      return response(200, "{}");
    });
    // Signing in goes through a real login, which the peer records too; that is why the check
    // below takes the last request.
    if (signedIn) await(_api->loginWithAccessKey("CODE"));
    if (operation == "me") await(_api->me());
    if (operation == "login") await(_api->loginWithAccessKey("CODE"));
    if (operation == "heartbeat") await(_api->heartbeat("dev"));
    if (operation == "refresh") QVERIFY(await(_api->refreshSession()));
    if (operation == "whoami") await(_api->whoami());
    const QByteArray request = _peer->requests().constLast();
    QCOMPARE(headerNamesOf(request), headers);
    // The authority includes the port, so a Host field with the bare address would fail.
    QVERIFY2(headerLinesOf(request).contains("host: " + QUrl(_peer->base()).authority().toLatin1()),
             request.constData());
  }

  void bodiesKeepTheirKeyOrderAndCarryTheToken() {
    _peer->answer(response(200, R"({"accessToken":"A1","refreshToken":"R1"})"));
    await(_api->loginWithAccessKey("CODE"));
    QCOMPARE(bodyOf(_peer->requests().last()), R"({"accessKey":"CODE"})");
    QVERIFY(
        headerLinesOf(_peer->requests().last()).contains("content-type: application/json; charset=utf-8"));
    // Login has to store the refresh token before it finishes, since the secret is read right
    // after the await.
    QCOMPARE(_secrets.value("solvane.refresh_token"), "R1");

    _peer->answer(response(200, R"({"message":"Thanks"})"));
    // "z" stands before "a" on purpose: a serializer that sorts its keys would swap them and fail
    // the comparison below.
    const JsonObject meta{{"z", 1}, {"a", true}};
    QCOMPARE(await(_api->sendReport(QString("dev"), {"l1", "l2"}, QString::fromUtf8("Сломалось"), meta)),
             "Thanks");
    // The body has its own fixed order, message, deviceId, meta, log, whatever the order of the
    // arguments. Comparing bytes also shows that Cyrillic text goes out as plain UTF-8 and not as
    // escapes.
    QCOMPARE(bodyOf(_peer->requests().last()),
             QString::fromUtf8(
                 R"({"message":"Сломалось","deviceId":"dev","meta":{"z":1,"a":true},"log":["l1","l2"]})")
                 .toUtf8());
    QVERIFY(headerLinesOf(_peer->requests().last()).contains("authorization: bearer a1"));

    // The slash in the id prepares the deletion below: it must be escaped to %2F there, or it
    // would split the path into another segment. The private key is handed to the caller despite
    // its text.
    _peer->answer(response(200, R"({"device":{"id":"d/1","name":"Linux"},"privateKey":"ignored"})"));
    const auto [device, privateKey] = await(_api->createDevice("Linux", "PUB"));
    QCOMPARE(bodyOf(_peer->requests().last()), R"({"name":"Linux","platform":"linux","wgPublicKey":"PUB"})");
    QCOMPARE(privateKey, std::optional<QString>("ignored"));

    _peer->answer(response(200, "{}"));
    await(_api->deleteDevice(device.id));
    QVERIFY(
        headerLinesOf(_peer->requests().last()).constFirst().startsWith("delete /v1/devices/d%2f1 http/1.1"));
  }

  void refreshSendsOnlyTheContentType() {
    // Puts the token straight into the store, so the client must read it from there; no login has
    // given it one.
    _secrets.insert("solvane.refresh_token", "R0");
    _peer->answer(response(200, R"({"accessToken":"A2","refreshToken":"R2"})"));
    QVERIFY(await(_api->refreshSession()));
    const QByteArray request = _peer->requests().last();
    QCOMPARE(bodyOf(request), R"({"refreshToken":"R0"})");
    for (const QByteArray& line : headerLinesOf(request)) {
      QVERIFY2(!line.startsWith("authorization:") && !line.startsWith("accept:"), line.constData());
    }
    // The answer's token replaces the one just used, ready for the next renewal.
    QCOMPARE(_secrets.value("solvane.refresh_token"), "R2");
  }

  void concurrentUnauthorizedAnswersShareOneRefresh() {
    _secrets.insert("solvane.refresh_token", "R0");
    bool refreshed = false;
    // Any request without the new access token gets a 401, so both calls fail first and can
    // succeed only after the refresh.
    _peer->respond([&](const QByteArray& request) -> std::optional<QByteArray> {
      if (request.startsWith("POST /v1/auth/refresh")) {
        if (!refreshed) return std::nullopt;  // held until both requests met their 401
        return response(200, R"({"accessToken":"A1","refreshToken":"R1"})");
      }
      if (request.contains("authorization: Bearer A1")) return response(200, R"({"id":"a","email":"e"})");
      return response(401, R"({"error":"unauthorized","message":"Please sign in."})");
    });
    // Both calls start before either is awaited; awaiting the first one here would never end, as
    // its refresh is being held.
    auto first = _api->me();
    auto second = _api->me();
    QTRY_COMPARE(_peer->held(), 1);
    QTRY_COMPARE(_peer->requests().size(), 3);  // two 401s and one refresh, held
    // Must be set before release(), because the held refresh gets its answer only once this flag
    // is true.
    refreshed = true;
    _peer->release();
    QCOMPARE(await(std::move(first)).email, "e");
    QCOMPARE(await(std::move(second)).email, "e");
    int refreshes = 0;
    for (const QByteArray& request : _peer->requests())
      refreshes += request.startsWith("POST /v1/auth/refresh");
    QCOMPARE(refreshes, 1);
    // Two first tries, one refresh and two repeats with the new token: 2 + 1 + 2 = 5.
    QCOMPARE(_peer->requests().size(), 5);
  }

  void refreshAnswers_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("refused");
    // Only 401 and 403 are a verdict on the token itself. Other error statuses say nothing about
    // it, so the session is kept.
    QTest::newRow("401 refuses the token") << 401 << true;
    QTest::newRow("403 refuses the token") << 403 << true;
    QTest::newRow("500 keeps it for a later try") << 500 << false;
    QTest::newRow("400 keeps it too") << 400 << false;
  }
  void refreshAnswers() {
    QFETCH(int, status);
    QFETCH(bool, refused);
    int sessionLost = 0;
    _api->setSessionLostCallback([&] { ++sessionLost; });
    // Login succeeds and everything after it is refused, so me() always leads to a refresh that
    // fails with the row's status.
    _peer->respond([status](const QByteArray& request) -> std::optional<QByteArray> {
      if (request.startsWith("POST /v1/auth/key"))
        return response(200, R"({"accessToken":"A","refreshToken":"R"})");
      if (request.startsWith("POST /v1/auth/refresh"))
        return response(status, R"({"error":"x","message":"No."})");
      return response(401, R"({"error":"token_expired","message":"Expired."})");
    });
    await(_api->loginWithAccessKey("CODE"));
    try {
      await(_api->me());
      QFAIL("the request must fail");
    } catch (const ApiException& failure) {
      // The caller gets the answer to its own request, "Expired.", and not the "No." of the
      // refresh that failed in between.
      QCOMPARE(failure.statusCode(), 401);
      QCOMPARE(failure.message(), "Expired.");
    }
    // A refused token ends the session as a whole: one callback, no stored refresh token, no
    // access token. Otherwise all three stay as they were, even the access token that was just
    // rejected.
    QCOMPARE(sessionLost, refused ? 1 : 0);
    QCOMPARE(_secrets.contains("solvane.refresh_token"), !refused);
    QCOMPARE(_api->hasAccessToken(), !refused);
  }

  void aSecondUnauthorizedAnswerIsNotRenewedAgain() {
    _secrets.insert("solvane.refresh_token", "R0");
    // The refresh succeeds but the new token is refused as well. Renewing on each 401 would loop
    // forever here.
    _peer->respond([](const QByteArray& request) -> std::optional<QByteArray> {
      if (request.startsWith("POST /v1/auth/refresh"))
        return response(200, R"({"accessToken":"A","refreshToken":"R"})");
      return response(401, R"({"error":"unauthorized","message":"Please sign in."})");
    });
    try {
      await(_api->me());
      QFAIL("the request must fail");
    } catch (const ApiException& failure) {
      QCOMPARE(failure.statusCode(), 401);
    }
    QCOMPARE(_peer->count("POST /v1/auth/refresh"), 1);
    // The original request and its single repeat; the repeat's 401 is final.
    QCOMPARE(_peer->count("GET /v1/auth/me"), 2);
  }

  void heartbeatSwallowsOnlyErrorAnswers_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("fails");
    QTest::newRow("404") << response(404, R"({"error":"device_not_found","message":"Gone."})") << false;
    QTest::newRow("503") << response(503, "") << false;
    // Nine bytes are promised and one comes, so this is a network failure in spite of the 200
    // status.
    QTest::newRow("no answer") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n{") << true;
  }
  void heartbeatSwallowsOnlyErrorAnswers() {
    QFETCH(QByteArray, answer);
    QFETCH(bool, fails);
    _peer->answer(answer);
    bool failed = false;
    try {
      await(_api->heartbeat("dev"));
    } catch (const NetworkException&) {
      failed = true;
    }
    QCOMPARE(failed, fails);
  }

  void describeCollapsesWhiteSpaceAndCuts_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("described");
    QTest::newRow("white space runs") << "a \n\t b  c"
                                      << "a b c";
    QTest::newRow("160 characters stay whole") << QString(160, u'x') << QString(160, u'x');
    // The ellipsis comes on top of the limit: 161 characters become 160 and the mark, so the
    // result is again 161 long.
    QTest::newRow("161 are cut") << QString(161, u'x') << QString(160, u'x') + QString::fromUtf8("…");
    // The 210 characters shrink to 100 + 1 + 60 = 161 once the spaces collapse, then the cut
    // removes one y. Cutting first would leave only 10 of them.
    QTest::newRow("cut after collapsing")
        << QString(100, u'x') + QString(50, u' ') + QString(60, u'y')
        << QString(100, u'x') + u' ' + QString(59, u'y') + QString::fromUtf8("…");
  }
  void describeCollapsesWhiteSpaceAndCuts() {
    QFETCH(QString, text);
    QFETCH(QString, described);
    QCOMPARE(_describe(std::runtime_error(text.toStdString())), described);
  }

  void refreshWithABrokenAnswerKeepsTheToken() {
    _secrets.insert("solvane.refresh_token", "R0");
    // The access token has the wrong type and the refresh token is missing. refreshSession()
    // reports this as false instead of throwing, and stores nothing from the answer.
    _peer->answer(response(200, R"({"accessToken":5})"));
    QVERIFY(!await(_api->refreshSession()));
    QCOMPARE(_secrets.value("solvane.refresh_token"), "R0");
    QVERIFY(!_api->hasAccessToken());
    _peer->answer(response(500, ""));
    // The second attempt can run only because the first one left R0 in the store.
    QVERIFY(!await(_api->refreshSession()));
    QCOMPARE(_secrets.value("solvane.refresh_token"), "R0");
  }
};

// Runs the tests under a QCoreApplication: sockets and the QTRY_ macros need its event loop, but
// nothing here needs a display.
QTEST_GUILESS_MAIN(ApiAnswersTest)
#include "api_answers_test.moc"
