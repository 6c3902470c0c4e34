// velmo-vpn on an X display of its own: one instance per session, and a later start that brings the
// running window forward and exits 0.
#include <signal.h>

#include <QGuiApplication>
#include <QLocalSocket>
#include <QRasterWindow>
#include <QTest>
#include <chrono>
#include <memory>

#include "host/tests/host_process.hpp"
#include "host/tests/x11_display.hpp"

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using namespace velmo::host::test;

class HostInstanceTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { _session = std::make_unique<HostSession>(); }
  void cleanup() { _session.reset(); }

  void windowHasItsTitleAndGeometry_data() {
    QTest::addColumn<QString>("scale");
    QTest::addColumn<QRect>("geometry");
    QTest::newRow("100 %") << u"1"_s << QRect(10, 10, 440, 820);
    QTest::newRow("150 %") << u"1.5"_s << QRect(15, 15, 660, 1230);
    QTest::newRow("200 %") << u"2"_s << QRect(20, 20, 880, 1640);
  }

  void windowHasItsTitleAndGeometry() {
    QFETCH(QString, scale);
    QFETCH(QRect, geometry);
    // The monitor's scale as the desktop gives it to Qt; the X11 geometry is in physical pixels.
    HostProcess first(*_session, {"QT_SCREEN_SCALE_FACTORS=" + scale.toStdString()});
    const x11::WindowId window = first.waitForWindow();
    QVERIFY2(window != 0, first.output().c_str());
    QCOMPARE(x11::title(window), u"velmo VPN"_s);
    // Without a window manager there is no frame, so the outer size is the window's own.
    QCOMPARE(x11::geometry(window), geometry);
  }

  void laterStartBringsTheRunningWindowForwardAndExitsZero() {
    HostProcess first(*_session);
    const x11::WindowId window = first.waitForWindow();
    QVERIFY2(window != 0, first.output().c_str());

    // Another program's window covers it.
    QRasterWindow cover;
    cover.setGeometry(0, 0, 600, 900);
    cover.show();
    QVERIFY(QTest::qWaitForWindowExposed(&cover));
    cover.raise();
    QTRY_VERIFY(stackIndex(window) < stackIndex(static_cast<x11::WindowId>(cover.winId())));

    HostProcess second(*_session);
    QCOMPARE(second.waitForExit(10s), 0);
    QTRY_VERIFY(stackIndex(window) > stackIndex(static_cast<x11::WindowId>(cover.winId())));
    // The focus is not checked: without a window manager the X server takes a focus request only with a
    // time stamp later than the last focus change, and the running instance's is older than the cover's.
    QVERIFY(first.running());
    QVERIFY(x11::windowsOf(second.pid(), QStringLiteral("velmo VPN")).empty());
  }

  // What a later start sends is read with care: only a plausible token is handed on, and every request,
  // however malformed or silent, brings the window forward.
  void requestsFromLaterStarts_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<bool>("tokenHandedOn");
    QTest::newRow("token") << QByteArray("velmo-test-token_TIME123\n") << true;
    QTest::newRow("no token") << QByteArray("\n") << false;
    QTest::newRow("control character") << QByteArray("bad\x01token\n") << false;
    QTest::newRow("blank inside") << QByteArray("two words\n") << false;
    QTest::newRow("endless line") << QByteArray(5000, 'a') << false;
    QTest::newRow("silent") << QByteArray() << false;
  }

  void requestsFromLaterStarts() {
    QFETCH(QByteArray, request);
    QFETCH(bool, tokenHandedOn);
    HostProcess first(*_session);
    const x11::WindowId window = first.waitForWindow();
    QVERIFY2(window != 0, first.output().c_str());
    QRasterWindow cover;
    cover.setGeometry(0, 0, 600, 900);
    cover.show();
    QVERIFY(QTest::qWaitForWindowExposed(&cover));
    cover.raise();
    QTRY_VERIFY(stackIndex(window) < stackIndex(static_cast<x11::WindowId>(cover.winId())));

    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString((_session->runtimeDir() / "velmo-vpn-ui.socket").string()));
    QVERIFY(socket.waitForConnected(2000));
    socket.write(request);
    QVERIFY(request.isEmpty() || socket.waitForBytesWritten(2000));
    // The running instance closes the connection once it has taken the request (at the latest after 1 s).
    QVERIFY(socket.state() == QLocalSocket::UnconnectedState || socket.waitForDisconnected(3000));
    QTRY_VERIFY(stackIndex(window) > stackIndex(static_cast<x11::WindowId>(cover.winId())));
    QTest::qWait(100);  // the log line comes with the raise
    QCOMPARE(first.output().find("activation token") != std::string::npos, tokenHandedOn);
    QVERIFY(first.running());
  }

  void laterStartHandsOnTheTokenItsLauncherGave() {
    HostProcess first(*_session);
    QVERIFY2(first.waitForWindow() != 0, first.output().c_str());
    HostProcess second(*_session, {"XDG_ACTIVATION_TOKEN=launcher-token"});
    QCOMPARE(second.waitForExit(10s), 0);
    QTRY_VERIFY(first.output().find("brought forward with the later start's activation token") !=
                std::string::npos);
  }

  void crashedInstanceLeavesNoLock() {
    {
      HostProcess crashed(*_session);
      QVERIFY2(crashed.waitForWindow() != 0, crashed.output().c_str());
      crashed.kill(SIGKILL);
    }
    HostProcess next(*_session);
    const x11::WindowId window = next.waitForWindow();
    QVERIFY2(window != 0, next.output().c_str());
    // The socket the crashed instance left is replaced, so later starts still reach the new one.
    HostProcess later(*_session);
    QCOMPARE(later.waitForExit(10s), 0);
    QVERIFY(next.running());
  }

 private:
  static int stackIndex(x11::WindowId window) {
    const std::vector<x11::WindowId> windows = x11::stack();
    return int(std::find(windows.begin(), windows.end(), window) - windows.begin());
  }

  std::unique_ptr<HostSession> _session;
};

int main(int argc, char* argv[]) {
  VirtualDisplay display;
  if (display.name().isEmpty()) {
    qCritical("Xvfb did not start");
    return 1;
  }
  qputenv("DISPLAY", display.name().toUtf8());
  qunsetenv("DBUS_SESSION_BUS_ADDRESS");  // nothing of the user's session
  qputenv("QT_QPA_PLATFORM", "xcb");
  QGuiApplication app(argc, argv);
  HostInstanceTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "host_instance_test.moc"
