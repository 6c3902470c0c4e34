// The real velmo-vpn with the client in it, on an X display of its own: the window comes up drawn, with the
// privacy notice on the first run and the sign-in screen once the notice is accepted (no sign-in is stored
// in the test's session).
#include <QDir>
#include <QGuiApplication>
#include <QHash>
#include <QSettings>
#include <QTest>
#include <memory>

#include "client/tests/private_keyring.hpp"
#include "host/tests/host_process.hpp"
#include "host/tests/x11_display.hpp"

using namespace velmo::host::test;

namespace {

// A drawn screen has text and controls: many colours, and a fair share of pixels off the background.
bool drawn(const QImage& image) {
  QHash<QRgb, int> counts;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y)];
  }
  int background = 0;
  for (int count : counts) background = std::max(background, count);
  const double offBackground = 1.0 - double(background) / (image.width() * image.height());
  return counts.size() >= 16 && offBackground >= 0.03;
}

}  // namespace

class HostScreenTest : public QObject {
  Q_OBJECT

 private slots:
  void windowShowsTheClientsFirstScreen_data() {
    QTest::addColumn<bool>("noticeAccepted");
    QTest::addColumn<QString>("picture");
    QTest::newRow("first run") << false << QStringLiteral("host-privacy-notice.png");
    QTest::newRow("notice accepted") << true << QStringLiteral("host-sign-in.png");
  }

  void windowShowsTheClientsFirstScreen() {
    QFETCH(bool, noticeAccepted);
    QFETCH(QString, picture);
    HostSession session;
    if (noticeAccepted) {
      // The client's preferences file (QSettings, native format, "velmo" / "velmo VPN").
      QSettings preferences(QString::fromStdString((session.configDir() / "velmo/velmo VPN.conf").string()),
                            QSettings::IniFormat);
      preferences.setValue(QStringLiteral("solvane.privacy_notice_v1"), true);
      preferences.sync();
      QCOMPARE(preferences.status(), QSettings::NoError);
    }
    HostProcess host(session);
    const x11::WindowId window = host.waitForWindow();
    QVERIFY2(window != 0, host.output().c_str());
    QCOMPARE(x11::title(window), QStringLiteral("velmo VPN"));
    QCOMPARE(x11::geometry(window).size(), QSize(440, 820));

    // The splash stands until the sign-in controller has looked for a stored sign-in.
    QTest::qWait(2000);
    const QImage shot = x11::grab(window);
    const QString file = QDir(QStringLiteral(VELMO_SCREENSHOT_DIR)).filePath(picture);
    QDir().mkpath(QStringLiteral(VELMO_SCREENSHOT_DIR));
    QVERIFY(shot.save(file));
    QCOMPARE(shot.size(), QSize(440, 820));
    QVERIFY2(drawn(shot), qPrintable(file + QStringLiteral(" looks blank")));
    QVERIFY(host.running());
  }
};

int main(int argc, char* argv[]) {
  VirtualDisplay display;
  if (display.name().isEmpty()) {
    qCritical("Xvfb did not start");
    return 1;
  }
  qputenv("DISPLAY", display.name().toUtf8());
  qputenv("QT_QPA_PLATFORM", "xcb");
  // The client's secure store needs a secret service; the host inherits this bus.
  velmo::client::testing::PrivateKeyring keyring;
  if (const QString reason = keyring.start(); !reason.isEmpty()) qWarning() << "no secret service:" << reason;
  QGuiApplication app(argc, argv);
  HostScreenTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "host_screen_test.moc"
