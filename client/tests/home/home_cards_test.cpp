// What the home screen's parts say: the status line, the banners and their order, the location card,
// the usage card at and around its thresholds, and the connection check's result.

#include <QTest>

#include "client/lib/features/home/connection_check_model.hpp"
#include "client/lib/features/home/home_status.hpp"
#include "client/lib/features/home/location_card.hpp"
#include "client/lib/features/home/usage_card.hpp"
#include "client/lib/l10n/app_localizations.hpp"

using namespace velmo::client;

// The optionals are declared as whole types, so a row can hold an empty one as its value.
Q_DECLARE_METATYPE(VpnStage)
Q_DECLARE_METATYPE(std::optional<VpnNode>)
Q_DECLARE_METATYPE(std::optional<TrafficUsage>)

namespace {

// The display name comes out as "Helsinki FI", while the expected texts read "Finland, Helsinki".
// A card that fell back to displayName would therefore fail the tests; the texts have to come from
// the country code and the city.
VpnNode node(const QString& code, const QString& country, const QString& city) {
  VpnNode node;
  node.code = code;
  node.displayName = city + u' ' + country;
  node.countryCode = country;
  node.city = city;
  return node;
}

// The LL suffix makes the whole product 64-bit, and so are the byte counts derived from it. The
// cards print this binary unit as "GB": 10 * gib reads "10.00 GB".
constexpr qint64 gib = 1024LL * 1024 * 1024;

// A limited plan by default, with a throttle speed of 1000 kbit/s, which the notes show as 1
// Mbit/s. An empty `limit` or `kbit` stands for a value that was not given, which differs from 0.
TrafficUsage usage(qint64 used, std::optional<qint64> limit, bool throttled = false,
                   std::optional<qint64> kbit = 1000, bool withReset = true) {
  // The local variable hides the function's name from here on.
  TrafficUsage usage;
  usage.limited = true;
  usage.usedBytes = used;
  usage.limitBytes = limit;
  usage.throttled = throttled;
  usage.throttleKbit = kbit;
  // Midday UTC: the same calendar day in every time zone the tests run in.
  if (withReset) usage.resetsAt = QDateTime(QDate(2027, 1, 31), QTime(12, 0), Qt::UTC);
  return usage;
}

}  // namespace

class HomeCardsTest : public QObject {
  Q_OBJECT

 private slots:
  // The role is checked along with the text, since the two don't follow the connect button:
  // disconnecting is "muted" here, while the button's ring is "accent" in that stage.
  void statusLine_data() {
    QTest::addColumn<VpnStage>("stage");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("role");
    QTest::newRow("disconnected") << VpnStage::disconnected << "Not connected"
                                  << "muted";
    QTest::newRow("requestingPermission") << VpnStage::requestingPermission << "Requesting permission…"
                                          << "accent";
    QTest::newRow("connecting") << VpnStage::connecting << "Connecting…"
                                << "accent";
    QTest::newRow("connected") << VpnStage::connected << "Connected"
                               << "success";
    QTest::newRow("switchingToFallback") << VpnStage::switchingToFallback << "Connecting another way…"
                                         << "warning";
    QTest::newRow("disconnecting") << VpnStage::disconnecting << "Disconnecting…"
                                   << "muted";
    QTest::newRow("error") << VpnStage::error << "Connection error"
                           << "danger";
  }

  void statusLine() {
    QFETCH(VpnStage, stage);
    QFETCH(QString, text);
    QFETCH(QString, role);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    QCOMPARE(statusLabel(stage, lookupAppLocalizations(u"en"_qs)), (RoleText{text, role}));
  }

  // The stage is the same kind of input as above; just the localizations passed in change, so a
  // text fixed in one language would fail here.
  void statusLineSpeaksTheLanguage() {
    QCOMPARE(statusLabel(VpnStage::switchingToFallback, lookupAppLocalizations(u"ru"_qs)).text,
             u"Подключаемся другим способом…"_qs);
    QCOMPARE(statusLabel(VpnStage::disconnected, lookupAppLocalizations(u"uk"_qs)).text, u"Не підключено"_qs);
  }

  // All three at once, in their fixed order; each alone only under its condition.
  void bannersInOrder() {
    const AppLocalizations& en = lookupAppLocalizations(u"en"_qs);
    // The arguments are given in the order of the banners they cause: the failed load of
    // locations, the error message, then the stage.
    const std::vector<RoleText> all = homeBanners(true, UserMessage::fromError(AppError::transportBlocked),
                                                  VpnStage::switchingToFallback, en);
    const std::vector<RoleText> expected{
        {"Couldn't load locations", "danger"},
        {"This connection method is blocked on your network", "danger"},
        {"The network is blocking the connection — trying another way, this takes a couple of seconds",
         "warning"},
    };
    QCOMPARE(all, expected);
    // A busy stage alone adds no banner; among the stages tried here, switchingToFallback is the
    // one that does.
    QVERIFY(homeBanners(false, std::nullopt, VpnStage::connecting, en).empty());
    // The error stage adds nothing of its own, so the single banner comes from the message, and
    // text given by fromText is shown unchanged.
    QCOMPARE(homeBanners(false, UserMessage::fromText(u"Device limit reached"_qs), VpnStage::error, en),
             (std::vector<RoleText>{{"Device limit reached", "danger"}}));
  }

  // The first four columns are the inputs of locationCard and the last four are the fields of the
  // expected card, in the order of its initializer.
  void locationCard_data() {
    QTest::addColumn<std::optional<VpnNode>>("selected");
    QTest::addColumn<bool>("autoNode");
    QTest::addColumn<bool>("active");
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("automatic");
    QTest::addColumn<QString>("flag");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("subtitle");
    const auto helsinki = std::optional(node("fi-1", "FI", "Helsinki"));
    // The lower-case country code is deliberate test input: the rows below still expect the German
    // flag and country name from "de", as from an upper-case code.
    const auto nuremberg = std::optional(node("de-1", "de", "Nuremberg"));
    QTest::newRow("automatic, connected through Helsinki") << helsinki << true << true << "en" << true << ""
                                                           << "Automatic"
                                                           << "Now: Finland, Helsinki";
    // The same node as in the row above, but inactive: a selected node is named under "Automatic"
    // just while the connection is active.
    QTest::newRow("automatic, idle") << helsinki << true << false << "en" << true << ""
                                     << "Automatic"
                                     << "";
    QTest::newRow("automatic, active, no node yet")
        << std::optional<VpnNode>() << true << true << "en" << true << ""
        << "Automatic"
        << "";
    QTest::newRow("automatic, ru") << helsinki << true << true << "ru" << true << ""
                                   << "Автоматически"
                                   << "Сейчас: Финляндия, Хельсинки";
    // With a fixed node the place itself is the title, so the subtitle stays empty although the
    // connection is active. The next fixed row is inactive and expects the same layout.
    QTest::newRow("fixed node") << nuremberg << false << true << "en" << false << "🇩🇪"
                                << "Germany, Nuremberg"
                                << "";
    QTest::newRow("fixed node, uk") << nuremberg << false << false << "uk" << false << "🇩🇪"
                                    << "Німеччина, Нюрнберг"
                                    << "";
    // Without a node there is no country to take a flag from, so the card shows a globe and asks
    // for a choice.
    QTest::newRow("fixed, nothing chosen")
        << std::optional<VpnNode>() << false << false << "en" << false << "🌍"
        << "Choose a location"
        << "";
  }

  void locationCard() {
    QFETCH(std::optional<VpnNode>, selected);
    QFETCH(bool, autoNode);
    QFETCH(bool, active);
    QFETCH(QString, language);
    QFETCH(bool, automatic);
    QFETCH(QString, flag);
    QFETCH(QString, title);
    QFETCH(QString, subtitle);
    // Qualified, because inside the class the plain name finds this test slot and not the function
    // under test.
    const LocationCard card =
        velmo::client::locationCard(selected, autoNode, active, lookupAppLocalizations(language));
    QCOMPARE(card, (LocationCard{automatic, flag, title, subtitle}));
  }

  // Each row gives the usage and language, then whether a card appears and what it says. In the
  // rows without a card the remaining values are fillers that usageCard does not compare.
  void usageCard_data() {
    QTest::addColumn<std::optional<TrafficUsage>>("usage");
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<QString>("amount");
    QTest::addColumn<double>("fraction");
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("note");
    const qint64 limit = 10 * gib;
    // The integer division drops a fraction of a byte: 10737418240 * 79 / 100 gives 8482560409.
    // That still prints as 7.90 GB and lies just below the warning threshold.
    QTest::newRow("79 %: accent, no note") << std::optional(usage(limit * 79 / 100, limit)) << "en" << true
                                           << "7.90 GB of 10.00 GB" << 0.79 << "accent"
                                           << "";
    // The threshold is inclusive, and this row hits it exactly: 80 % of 10 GiB is 8589934592
    // bytes, or 8 GiB, with no remainder.
    QTest::newRow("80 %: amber with the note") << std::optional(usage(limit * 80 / 100, limit)) << "en"
                                               << true << "8.00 GB of 10.00 GB" << 0.8 << "warning"
                                               << "After 10.00 GB, speed drops to 1 Mbit/s until January 31";
    // Throttling decides the colour before the share does, so half a limit is already "danger".
    // The speed is rounded to whole megabits: 1500 kbit/s reads as 2 Mbit/s.
    QTest::newRow("throttled below 80 %: red") << std::optional(usage(limit / 2, limit, true, 1500)) << "en"
                                               << true << "5.00 GB of 10.00 GB" << 0.5 << "danger"
                                               << "Limit reached: speed reduced to 2 Mbit/s until January 31";
    // A throttle speed that was not given falls back to 1 Mbit/s, so the note never lacks a
    // number.
    QTest::newRow("throttled without a speed: 1 Mbit/s")
        << std::optional(usage(limit, limit, true, std::nullopt)) << "en" << true << "10.00 GB of 10.00 GB"
        << 1.0 << "danger"
        << "Limit reached: speed reduced to 1 Mbit/s until January 31";
    // The share would be 2.0 and is capped at 1.0 for the bar, while the amount keeps the real
    // figures. Without the throttled flag the role remains "warning", even past the limit.
    QTest::newRow("over the limit: a full bar") << std::optional(usage(limit * 2, limit)) << "en" << true
                                                << "20.00 GB of 10.00 GB" << 1.0 << "warning"
                                                << "After 10.00 GB, speed drops to 1 Mbit/s until January 31";
    // A limit of 0 still counts as given, so the card appears. Dividing 5 by 0 has to be avoided,
    // and the share is defined as 0, which also keeps the role at "accent" with no note.
    QTest::newRow("limit 0: empty bar")
        << std::optional(usage(5, 0)) << "en" << true << "5 B of 0 B" << 0.0 << "accent"
        << "";
    // The date is left out together with the word that leads to it, so the sentence ends after the
    // speed.
    QTest::newRow("no reset date: no dangling until")
        << std::optional(usage(limit, limit, true, 4000, false)) << "en" << true << "10.00 GB of 10.00 GB"
        << 1.0 << "danger"
        << "Limit reached: speed reduced to 4 Mbit/s";
    // The translated amounts keep the dot as decimal separator, and the month is in the form that
    // follows a day number.
    QTest::newRow("80 %, ru") << std::optional(usage(limit * 80 / 100, limit)) << "ru" << true
                              << "8.00 ГБ из 10.00 ГБ" << 0.8 << "warning"
                              << "После 10.00 ГБ скорость снизится до 1 Мбит/с — до 31 января";
    QTest::newRow("throttled, uk") << std::optional(usage(limit, limit, true, 2000)) << "uk" << true
                                   << "10.00 ГБ з 10.00 ГБ" << 1.0 << "danger"
                                   << "Ліміт вичерпано: швидкість знижено до 2 Мбіт/с — до 31 січня";
    // Only the flag is changed and the limit stays set, so the row proves that `limited` alone
    // hides the card.
    TrafficUsage unlimited = usage(limit, limit);
    unlimited.limited = false;
    QTest::newRow("not limited: no card") << std::optional(unlimited) << "en" << false << "" << 0.0 << ""
                                          << "";
    // The counterpart of the limit 0 row: the plan is marked as limited, but without a limit there
    // is nothing to measure against.
    QTest::newRow("no limit given: no card")
        << std::optional(usage(5, std::nullopt)) << "en" << false << "" << 0.0 << ""
        << "";
    QTest::newRow("no usage: no card") << std::optional<TrafficUsage>() << "en" << false << "" << 0.0 << ""
                                       << "";
  }

  void usageCard() {
    QFETCH(std::optional<TrafficUsage>, usage);
    QFETCH(QString, language);
    QFETCH(bool, shown);
    QFETCH(QString, amount);
    QFETCH(double, fraction);
    QFETCH(QString, role);
    QFETCH(QString, note);
    const std::optional<UsageCard> card = velmo::client::usageCard(usage, lookupAppLocalizations(language));
    // Checked before the card is read. QCOMPARE leaves the function on a mismatch, so the return
    // below is reached just when no card was expected.
    QCOMPARE(card.has_value(), shown);
    if (!card) return;
    // The title is the same for each row of a language, so it is taken from the localizations and
    // has no column.
    QCOMPARE(card->title, lookupAppLocalizations(language).trafficThisMonth());
    QCOMPARE(card->amount, amount);
    // An absolute tolerance, because the byte counts were cut to integers: the 79 % row is off by
    // about 6e-11. It also works for an expected 0, and the message shows the actual share.
    QVERIFY2(qAbs(card->fraction - fraction) < 1e-6, qPrintable(QString::number(card->fraction)));
    QCOMPARE(card->role, role);
    QCOMPARE(card->note, note);
  }

  // The columns can't leave a value out, so an empty `ip` and a negative `ms` mean "unknown";
  // checkResult turns them into empty optionals.
  void checkResult_data() {
    QTest::addColumn<bool>("ok");
    QTest::addColumn<std::optional<VpnNode>>("node");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("detail");
    const auto helsinki = std::optional(node("fi-1", "FI", "Helsinki"));
    QTest::newRow("ok, everything known")
        << true << helsinki << "203.0.113.9" << qint64(42) << "The VPN is working · response 42 ms"
        << "Sites see: 🇫🇮 Finland, Helsinki · 203.0.113.9";
    // Unknown parts disappear with their separators: no response time in the title, and no dot
    // before the address.
    QTest::newRow("ok, address only")
        << true << std::optional<VpnNode>() << "203.0.113.9" << qint64(-1) << "The VPN is working"
        << "Sites see: 203.0.113.9";
    QTest::newRow("ok, nothing to show")
        << true << std::optional<VpnNode>() << "" << qint64(7) << "The VPN is working · response 7 ms"
        << "";
    // An address and a time are given on purpose: a failed check must show neither of them, just
    // the advice.
    QTest::newRow("not ok: no second line")
        << false << std::optional<VpnNode>() << "198.51.100.7" << qint64(30)
        << "No data is going through the VPN right now. Disconnect and connect again."
        << "";
  }

  void checkResult() {
    QFETCH(bool, ok);
    QFETCH(std::optional<VpnNode>, node);
    QFETCH(QString, ip);
    QFETCH(qint64, ms);
    QFETCH(QString, title);
    QFETCH(QString, detail);
    // The fields are, in order, the result, the node, the address and the time. The last two start
    // empty and are filled in below if the row knows them.
    ConnectionCheck check{ok, node, std::nullopt, std::nullopt};
    if (!ip.isEmpty()) check.ip = ip;
    if (ms >= 0) check.ms = ms;
    QCOMPARE(checkResultText(check, lookupAppLocalizations(u"en"_qs)), (CheckResultText{title, detail}));
  }

  void checkResultSpeaksTheLanguage() {
    const ConnectionCheck check{true, node("fi-1", "FI", "Helsinki"), u"203.0.113.9"_qs, 42};
    const CheckResultText text = checkResultText(check, lookupAppLocalizations(u"uk"_qs));
    // Built from the same localized pieces as the text under test, so this checks how they are
    // joined and in which order, and a reworded translation does not break it.
    QCOMPARE(text.title, lookupAppLocalizations(u"uk"_qs).vpnWorking() + u" · "_qs +
                             lookupAppLocalizations(u"uk"_qs).responsePrefix() + u"42"_qs +
                             lookupAppLocalizations(u"uk"_qs).responseSuffix());
    // Looks for the place and address inside the line, so the wording before them is left open.
    // The country and city must be translated, while the flag and the address stay as they are.
    QVERIFY2(text.detail.contains(u"🇫🇮 Фінляндія, Гельсінкі · 203.0.113.9"_qs), qPrintable(text.detail));
  }
};

// The functions under test return plain values, so a QCoreApplication without a display is enough.
QTEST_GUILESS_MAIN(HomeCardsTest)
#include "home_cards_test.moc"
