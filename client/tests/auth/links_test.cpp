// The links to the website and to support: the addresses handed to the system, and the snack bar
// request when the system can't open one (it answers false or throws).

#include <QSignalSpy>
#include <QTest>
#include <stdexcept>

#include "client/build_config.hpp"
#include "client/lib/ui/links.hpp"

using namespace velmo::client;

// Checks the addresses that the URL builders make and how Links behaves when opening one fails.
// Each _data function fills a table whose rows Qt Test feeds to the slot of the same name. In the
// slots that use Links, setOpener puts a lambda in place of the system's opener, so the result can
// be chosen and the addresses recorded. The language set on Links decides both the page's lang
// query and the failure text.
class LinksTest : public QObject {
  Q_OBJECT

 private slots:
  void sitePages_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("tail");
    QTest::newRow("terms in Ukrainian") << "/terms" << "uk" << "/terms?lang=uk";
    QTest::newRow("privacy in Russian") << "/privacy" << "ru" << "/privacy?lang=ru";
    QTest::newRow("home page") << "/" << "en" << "/?lang=en";
  }

  void sitePages() {
    QFETCH(QString, path);
    QFETCH(QString, language);
    QFETCH(QString, tail);
    QCOMPARE(sitePageUrl(path, language).toString(QUrl::FullyEncoded), QString::fromUtf8(build::siteUrl) + tail);
  }

  void supportMail() {
    const QUrl link = supportEmailUrl();
    // Compared fully encoded, so the space in the subject must appear as %20; the default form of
    // toString could show it decoded.
    QCOMPARE(link.toString(QUrl::FullyEncoded),
             u"mailto:"_qs + QString::fromUtf8(build::supportEmail) + u"?subject=velmo%20VPN"_qs);
    QCOMPARE(link.scheme(), u"mailto"_qs);
  }

  void openedLinksAreTheLanguagesPages() {
    Links links;
    QList<QUrl> opened;
    links.setOpener([&](const QUrl& link) {
      opened << link;
      return true;
    });
    // A spy records only what is emitted after it is made, so it has to exist before the first
    // link is opened.
    QSignalSpy failures(&links, &Links::openFailed);
    links.setLanguage(u"uk"_qs);
    links.openSitePage(u"/terms"_qs);
    links.openSupportEmail();
    QCOMPARE(opened, (QList<QUrl>{sitePageUrl(u"/terms"_qs, u"uk"_qs), supportEmailUrl()}));
    QCOMPARE(failures.size(), 0);
  }

  void failuresAskForTheSnackBar_data() {
    QTest::addColumn<bool>("throws");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("shown");
    QTest::newRow("system says no") << false << "en" << "Couldn't open the link";
    QTest::newRow("opener throws") << true << "ru" << "Не удалось открыть ссылку";
  }

  void failuresAskForTheSnackBar() {
    QFETCH(bool, throws);
    QFETCH(QString, language);
    QFETCH(QString, shown);
    Links links;
    links.setLanguage(language);
    // One opener covers both rows: with throws false it returns false, with true it raises. Either
    // way openSitePage must return normally and emit once.
    links.setOpener([throws](const QUrl&) -> bool {
      if (throws) throw std::runtime_error("no handler");
      return false;
    });
    QSignalSpy failures(&links, &Links::openFailed);
    links.openSitePage(u"/privacy"_qs);
    QCOMPARE(failures.size(), 1);
    QCOMPARE(failures.front().front().toString(), shown);
  }
};

QTEST_MAIN(LinksTest)
#include "links_test.moc"
