// The connect button's look by stage: ring colour role, icon and glow, the glow's opacity over the
// pulse, and the style object QML binds to.

#include <QSignalSpy>
#include <QTest>

#include "client/lib/ui/connect_button_style.hpp"

using namespace velmo::client;

// Test data columns store their values by meta-type, which addColumn and QFETCH need for these
// types.
Q_DECLARE_METATYPE(ConnectButtonLook)
Q_DECLARE_METATYPE(VpnStage)
Q_DECLARE_METATYPE(ConnectGlow)

class ConnectButtonStyleTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test runs this slot before lookByStage and then calls the test once per row. The values of
  // a row must follow the order of the columns.
  void lookByStage_data() {
    QTest::addColumn<VpnStage>("stage");
    QTest::addColumn<ConnectButtonLook>("look");
    const QString accent = "accent";
    QTest::newRow("connected") << VpnStage::connected
                               << ConnectButtonLook{"success", ConnectIcon::padlock, ConnectGlow::steady,
                                                    "success"};
    // The empty last value is the glow's role: a look with ConnectGlow::none names no glow colour.
    QTest::newRow("error") << VpnStage::error
                           << ConnectButtonLook{"danger", ConnectIcon::exclamation, ConnectGlow::none, {}};
    // Amber ring, but the pulse keeps the accent colour of every busy stage.
    QTest::newRow("switchingToFallback")
        << VpnStage::switchingToFallback
        << ConnectButtonLook{"warning", ConnectIcon::power, ConnectGlow::pulsing, accent};
    QTest::newRow("connecting") << VpnStage::connecting
                                << ConnectButtonLook{accent, ConnectIcon::power, ConnectGlow::pulsing,
                                                     accent};
    QTest::newRow("disconnecting") << VpnStage::disconnecting
                                   << ConnectButtonLook{accent, ConnectIcon::power, ConnectGlow::pulsing,
                                                        accent};
    QTest::newRow("requestingPermission")
        << VpnStage::requestingPermission
        << ConnectButtonLook{accent, ConnectIcon::power, ConnectGlow::pulsing, accent};
    // Idle is the one stage with the "outline" ring; styleFollowsStage relies on that to recognise
    // the initial stage.
    QTest::newRow("disconnected") << VpnStage::disconnected
                                  << ConnectButtonLook{"outline", ConnectIcon::power, ConnectGlow::none, {}};
  }

  void lookByStage() {
    QFETCH(VpnStage, stage);
    QFETCH(ConnectButtonLook, look);
    const ConnectButtonLook actual = connectButtonLook(stage);
    // Compared field by field, so that a failure points at the part of the look that differs.
    QCOMPARE(actual.ringRole, look.ringRole);
    QCOMPARE(actual.icon, look.icon);
    QCOMPARE(actual.glow, look.glow);
    QCOMPARE(actual.glowRole, look.glowRole);
  }

  void glowOpacity_data() {
    QTest::addColumn<ConnectGlow>("glow");
    QTest::addColumn<double>("pulse");
    QTest::addColumn<double>("opacity");
    // A pulse of 0.7 would give 0.325 on the pulsing scale, so 0.22 shows that the steady glow
    // leaves it out.
    QTest::newRow("steady ignores the pulse") << ConnectGlow::steady << 0.7 << 0.22;
    QTest::newRow("pulse at rest") << ConnectGlow::pulsing << 0.0 << 0.15;
    // The opacity grows linearly from 0.15 to 0.40: 0.15 + 0.5 * (0.40 - 0.15) = 0.275.
    QTest::newRow("pulse half way") << ConnectGlow::pulsing << 0.5 << 0.275;
    QTest::newRow("pulse at its peak") << ConnectGlow::pulsing << 1.0 << 0.40;
    QTest::newRow("no glow") << ConnectGlow::none << 1.0 << 0.0;
  }

  void glowOpacity() {
    QFETCH(ConnectGlow, glow);
    QFETCH(double, pulse);
    QFETCH(double, opacity);
    // qFuzzyCompare is relative and accepts nothing but an exact match when one side is 0. Adding
    // 1 to both sides makes the "no glow" row comparable like the others.
    QVERIFY(qFuzzyCompare(1 + connectGlowOpacity(glow, pulse), 1 + opacity));
  }

  // A tap connects only from the idle stages; in every busy stage and when connected it disconnects.
  void tapAction_data() {
    QTest::addColumn<VpnStage>("stage");
    QTest::addColumn<bool>("connects");
    // These rows cover the same seven stages as lookByStage_data; a new stage needs a row in both.
    QTest::newRow("disconnected") << VpnStage::disconnected << true;
    QTest::newRow("error") << VpnStage::error << true;
    QTest::newRow("requestingPermission") << VpnStage::requestingPermission << false;
    QTest::newRow("connecting") << VpnStage::connecting << false;
    QTest::newRow("connected") << VpnStage::connected << false;
    QTest::newRow("switchingToFallback") << VpnStage::switchingToFallback << false;
    QTest::newRow("disconnecting") << VpnStage::disconnecting << false;
  }

  void tapAction() {
    QFETCH(VpnStage, stage);
    QFETCH(bool, connects);
    ConnectButtonStyle style;
    // setStage takes the values of ConnectionStage, so the VpnStage of the row is converted first.
    style.setStage(ConnectionStage::of(stage));
    QCOMPARE(style.tapConnects(), connects);
  }

  // The style follows its stage and tells QML once per change, not for a stage it already has.
  void styleFollowsStage() {
    ConnectButtonStyle style;
    QSignalSpy changed(&style, &ConnectButtonStyle::changed);
    // Before any setStage the style already has the look of the disconnected stage.
    QCOMPARE(style.ringRole(), QString("outline"));
    style.setStage(ConnectionStage::Connecting);
    QCOMPARE(changed.size(), 1);
    QVERIFY(style.pulsing());
    QVERIFY(!style.steadyGlow());
    // Setting the same stage again must not emit, so the count stays at 1.
    style.setStage(ConnectionStage::Connecting);
    QCOMPARE(changed.size(), 1);
    style.setStage(ConnectionStage::Connected);
    QCOMPARE(changed.size(), 2);
    QCOMPARE(style.icon(), QString("padlock"));
    QVERIFY(style.steadyGlow());
    QVERIFY(!style.pulsing());
    // Created after the style reached Connected, so this spy counts from zero: one signal for the
    // pulse below and one for the stage after it.
    QSignalSpy glow(&style, &ConnectButtonStyle::glowOpacityChanged);
    style.setPulse(0.9);
    QCOMPARE(glow.size(), 1);
    QCOMPARE(changed.size(), 2);  // the pulse moves only the glow
    // Still the steady value; a pulsing glow at 0.9 would give 0.15 + 0.9 * 0.25 = 0.375.
    QCOMPARE(style.glowOpacity(), 0.22);
    style.setStage(ConnectionStage::Error);
    QCOMPARE(glow.size(), 2);  // a new stage may change the glow too
    QCOMPARE(style.icon(), QString("exclamation"));
    // The pulse is still 0.9 here, yet a stage without a glow must yield exactly 0.
    QCOMPARE(style.glowOpacity(), 0.0);
  }
};

// Runs on a QCoreApplication, so the test needs no display or platform plugin.
QTEST_GUILESS_MAIN(ConnectButtonStyleTest)
#include "connect_button_style_test.moc"
