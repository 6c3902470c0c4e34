// The catalogs of the three languages: the error texts byte for byte, the status texts, and the
// completeness of the Russian and Ukrainian translation files as lrelease and the code see them.

#include <QFile>
#include <QMultiHash>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include "client/lib/l10n/app_localizations.hpp"
#include "client/lib/l10n/user_message.hpp"

using namespace velmo::client;

namespace {

// Checks the localized texts from two sides. Tables of expected wording, one Texts per entry, are
// compared with what AppLocalizations and UserMessage return in each language. The translation
// files are then read by readTs, and their entries are compared with those lupdate extracts from
// the sources, using keys made of context, source and comment. Helpers outside the test class
// abort the whole run through qFatal when a file or tool fails, because without their result the
// later comparisons would mean nothing.
struct Texts {
  const char* en;
  const char* ru;
  const char* uk;
};

// Any language other than "ru" and "uk" gets the English text, so a mistyped code does not fail
// here.
QString pick(const Texts& texts, const QString& language) {
  if (language == u"ru") return QString::fromUtf8(texts.ru);
  if (language == u"uk") return QString::fromUtf8(texts.uk);
  return QString::fromUtf8(texts.en);
}

// The order sets the order of the rows in the data functions below; each table entry becomes one
// row per language.
const QStringList languages{QStringLiteral("en"), QStringLiteral("ru"), QStringLiteral("uk")};

struct TsMessage {
  QString context;
  QString source;
  QString comment;
  QString translation;
  // The type attribute of the translation element, empty when the entry is finished; Qt's tools
  // write values such as "unfinished" or "vanished" here.
  QString translationType;
};

// Reads the file in one forward pass. A context's name comes before its messages, so the last name
// seen applies to each message until the next one. A file that cannot be opened or parsed ends the
// run.
QList<TsMessage> readTs(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) qFatal("cannot open %s", qPrintable(path));
  QXmlStreamReader xml(&file);
  QList<TsMessage> messages;
  QString context;
  while (!xml.atEnd()) {
    xml.readNext();
    if (!xml.isStartElement()) continue;
    if (xml.name() == u"name") {  // only a context has a name
      context = xml.readElementText();
    } else if (xml.name() == u"message") {
      // The entry is appended as soon as its start tag is seen; the child elements that follow
      // fill it in through messages.last(). They rely on a message having been opened first, since
      // last() needs a non-empty list.
      messages.append(TsMessage{context, {}, {}, {}, {}});
    } else if (xml.name() == u"source") {
      messages.last().source = xml.readElementText();
    } else if (xml.name() == u"comment") {
      messages.last().comment = xml.readElementText();
    } else if (xml.name() == u"translation") {
      // The attributes have to be read before readElementText, which moves the reader on to the
      // end tag, where they are gone.
      messages.last().translationType = xml.attributes().value(QStringLiteral("type")).toString();
      // readElementText raises a reader error when it meets a child element, so a plural entry
      // with numerusform children would end in the qFatal below.
      messages.last().translation = xml.readElementText();
    }
  }
  // atEnd() is also true after an error, so without this check a broken file would pass as a
  // shorter list of messages.
  if (xml.hasError()) qFatal("%s: %s", qPrintable(path), qPrintable(xml.errorString()));
  return messages;
}

// A text as a translator looks it up: its context, its source and the comment that tells apart two uses
// of one source.
QString textKey(const TsMessage& message) {
  // For example, source "Open" with comment "verb" becomes "Open (verb)", while without a comment
  // the key is just "Open".
  QString key = message.source;
  if (!message.comment.isEmpty()) key += u" ("_qs + message.comment + u')';
  return key;
}

// The full identity of an entry. The same text in two contexts gives two different keys here but
// one and the same textKey.
QString messageKey(const TsMessage& message) { return message.context + u": "_qs + textKey(message); }

// Duplicates collapse into one key, which translationsMatchCode uses to detect an entry filed
// twice.
QSet<QString> keys(const QList<TsMessage>& messages) {
  QSet<QString> result;
  for (const TsMessage& message : messages) result.insert(messageKey(message));
  return result;
}

// A QSet has no stable order, so the keys are sorted to make failure messages comparable between
// runs.
QString listed(QSet<QString> keys) {
  QStringList sorted = keys.values();
  sorted.sort();
  return sorted.join(u"\n  ");
}

// The texts of the client's sources (C++ and QML) as lupdate extracts them.
QList<TsMessage> extractFromSources() {
  // The directory is removed when this function returns, so the extracted file has to be read in
  // full before then; readTs returns its own copies of the texts.
  QTemporaryDir dir;
  const QString extracted = dir.filePath(u"extracted.ts"_qs);
  QProcess lupdate;
  // With both channels merged, readAll in the failure message below also contains what lupdate
  // wrote to standard error.
  lupdate.setProcessChannelMode(QProcess::MergedChannels);
  lupdate.start(QStringLiteral(VELMO_LUPDATE),
                {QStringLiteral(VELMO_CLIENT_SOURCES), u"-silent"_qs, u"-ts"_qs, extracted});
  // waitForFinished returns false both when the tool could not be started and when it is still
  // running after 30 seconds.
  if (!lupdate.waitForFinished(30000) || lupdate.exitCode() != 0)
    qFatal("lupdate failed: %s", lupdate.readAll().constData());
  return readTs(extracted);
}

// The argument is the bare code: "ru" gives velmo_ru.ts in the translations directory.
QString tsFile(const QString& language) {
  return QStringLiteral(VELMO_TRANSLATIONS_DIR "/velmo_%1.ts").arg(language);
}

}  // namespace

// Qt Test runs a slot once for each row that its _data partner adds, and the slot picks up the
// columns by name with QFETCH. The column names and types in the two must therefore stay in step.
class L10nCatalogTest : public QObject {
  Q_OBJECT

 private slots:
  void errorTexts_data() {
    QTest::addColumn<AppError>("error");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("expected");
    // The texts are compared exactly, including the trailing space of connectFailed: with no
    // detail given, only that prefix is shown.
    const std::pair<AppError, Texts> rows[] = {
        {AppError::noServerConnection,
         {"No connection to the server", "Нет связи с сервером", "Немає зв'язку з сервером"}},
        {AppError::chooseLocationFirst,
         {"Choose a location first", "Сначала выберите локацию", "Спочатку оберіть локацію"}},
        {AppError::vpnPermissionDenied,
         {"Can't connect without the system permission", "Без разрешения системы подключиться нельзя",
          "Без дозволу системи підключитися неможливо"}},
        {AppError::deviceNotRegistered,
         {"This device isn't registered — sign in to your account again",
          "Устройство не зарегистрировано — войдите в аккаунт заново",
          "Пристрій не зареєстровано — увійдіть в акаунт знову"}},
        {AppError::privateKeyMissing,
         {"Encryption key not found — sign out and sign in again",
          "Ключ шифрования не найден — выйдите из аккаунта и войдите снова",
          "Ключ шифрування не знайдено — вийдіть з акаунта й увійдіть знову"}},
        {AppError::fallbackUnavailable,
         {"The backup channel isn't available at this location", "На этой локации обходной канал недоступен",
          "На цій локації обхідний канал недоступний"}},
        {AppError::connectFailed,
         {"Couldn't connect: ", "Не удалось подключиться: ", "Не вдалося підключитися: "}},
        {AppError::noInternet, {"No internet connection", "Нет интернета", "Немає інтернету"}},
        {AppError::serverUnreachable,
         {"The server is unreachable", "Сервер недоступен", "Сервер недоступний"}},
        {AppError::serverNoResponse,
         {"The server didn't respond", "Сервер не ответил", "Сервер не відповів"}},
        {AppError::tunnelFailed,
         {"Couldn't start the connection", "Не удалось установить соединение",
          "Не вдалося встановити з'єднання"}},
        {AppError::serviceUnavailable,
         {"The velmo VPN service isn't running. Restart the computer or reinstall the app.",
          "Служба velmo VPN не запущена. Перезагрузите компьютер или переустановите программу.",
          "Служба velmo VPN не запущена. Перезавантажте комп'ютер або перевстановіть програму."}},
        {AppError::transportBlocked,
         {"This connection method is blocked on your network",
          "Этот способ подключения блокируется в вашей сети",
          "Цей спосіб підключення блокується у вашій мережі"}},
        {AppError::allTransportsFailed,
         {"Couldn't connect with any method: your network seems to block VPNs. Try another network (Wi-Fi or "
          "mobile data) or write to us.",
          "Не удалось подключиться ни одним способом: похоже, ваша сеть блокирует VPN. Попробуйте другую "
          "сеть "
          "(Wi-Fi или мобильный интернет) или напишите нам.",
          "Не вдалося підключитися жодним способом: схоже, ваша мережа блокує VPN. Спробуйте іншу мережу "
          "(Wi-Fi "
          "або мобільний інтернет) або напишіть нам."}},
        {AppError::sessionEnded,
         {"You were signed out. Enter your access code again — it is in the email from velmo VPN.",
          "Вход завершён. Введите код доступа ещё раз — он в письме от velmo VPN.",
          "Вхід завершено. Введіть код доступу ще раз — він у листі від velmo VPN."}},
    };
    // Change this number together with the table. On a mismatch QCOMPARE leaves the function
    // before any row is added. The 15 errors in 3 languages make 45 rows.
    QCOMPARE(std::size(rows), std::size_t(15));
    for (const auto& [error, texts] : rows)
      for (const QString& language : languages)
        QTest::addRow("%d %s", int(error), qPrintable(language))
            << error << language << pick(texts, language);
  }

  void errorTexts() {
    QFETCH(AppError, error);
    QFETCH(QString, language);
    QFETCH(QString, expected);
    const AppLocalizations& catalog = lookupAppLocalizations(language);
    QCOMPARE(UserMessage::fromError(error).localize(catalog).toUtf8(), expected.toUtf8());
  }

  void localize_data() {
    QTest::addColumn<QString>("language");
    // A column type must be default-constructible for QFETCH to declare its variable;
    // std::optional is, whatever UserMessage itself offers.
    QTest::addColumn<std::optional<UserMessage>>("message");
    QTest::addColumn<QString>("expected");
    const QString detail = QStringLiteral("handshake timed out");
    QTest::newRow("backend text stays verbatim")
        << "ru" << std::optional(UserMessage::fromText(QStringLiteral("Device limit reached")))
        << "Device limit reached";
    QTest::newRow("connectFailed en")
        << "en" << std::optional(UserMessage::fromError(AppError::connectFailed, detail))
        << "Couldn't connect: handshake timed out";
    QTest::newRow("connectFailed uk")
        << "uk" << std::optional(UserMessage::fromError(AppError::connectFailed, detail))
        << "Не вдалося підключитися: handshake timed out";
    // Only some errors make use of the detail: connectFailed appends it in the rows above, while
    // noInternet has to drop it.
    QTest::newRow("detail ignored elsewhere")
        << "en" << std::optional(UserMessage::fromError(AppError::noInternet, detail))
        << "No internet connection";
  }

  void localize() {
    QFETCH(QString, language);
    QFETCH(std::optional<UserMessage>, message);
    QFETCH(QString, expected);
    QCOMPARE(message->localize(lookupAppLocalizations(language)), expected);
  }

  void catalogTexts_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("actual");
    QTest::addColumn<QString>("expected");
    using Entry = QString (AppLocalizations::*)() const;
    // Pointers to member functions let one loop call each entry on all three catalogs. The
    // language names are the same in each row, since a language is listed under its own name
    // whatever the active one.
    const std::pair<Entry, Texts> rows[] = {
        {&AppLocalizations::statusIdle, {"Not connected", "Не подключено", "Не підключено"}},
        {&AppLocalizations::statusRequestingPermission,
         {"Requesting permission…", "Запрашиваем разрешение…", "Запитуємо дозвіл…"}},
        {&AppLocalizations::statusConnecting, {"Connecting…", "Подключаемся…", "Підключаємося…"}},
        {&AppLocalizations::statusConnected, {"Connected", "Подключено", "Підключено"}},
        {&AppLocalizations::statusFallback,
         {"Connecting another way…", "Подключаемся другим способом…", "Підключаємося іншим способом…"}},
        {&AppLocalizations::statusDisconnecting, {"Disconnecting…", "Отключаемся…", "Відключаємося…"}},
        {&AppLocalizations::statusError, {"Connection error", "Ошибка подключения", "Помилка підключення"}},
        {&AppLocalizations::languageNameEn, {"English", "English", "English"}},
        {&AppLocalizations::languageNameRu, {"Русский", "Русский", "Русский"}},
        {&AppLocalizations::languageNameUk, {"Українська", "Українська", "Українська"}},
        {&AppLocalizations::automaticLocation, {"Automatic", "Автоматически", "Автоматично"}},
        {&AppLocalizations::signIn, {"Sign in", "Войти", "Увійти"}},
        {&AppLocalizations::offlineTitle,
         {"No connection to the server", "Нет связи с сервером", "Немає зв'язку з сервером"}},
        // Two uses of one English text that Russian and Ukrainian inflect differently.
        {&AppLocalizations::privacyPolicy,
         {"Privacy Policy", "Политика конфиденциальности", "Політика конфіденційності"}},
        {&AppLocalizations::legalPrivacyLink,
         {"Privacy Policy", "Политику конфиденциальности", "Політику конфіденційності"}},
        {&AppLocalizations::legalPrefix,
         {"By continuing, you agree to the ", "Продолжая, вы принимаете ", "Продовжуючи, ви приймаєте "}},
    };
    // A member pointer has no printable name, so rows are tagged by position: "11 ru" is the
    // Russian signIn text. Inserting an entry shifts the tags after it.
    int row = 0;
    for (const auto& [entry, texts] : rows) {
      for (const QString& language : languages)
        QTest::addRow("%d %s", row, qPrintable(language))
            << language << (lookupAppLocalizations(language).*entry)() << pick(texts, language);
      ++row;
    }
  }

  // The catalog was already called in the data function, so this only compares two finished
  // strings.
  void catalogTexts() {
    QFETCH(QString, actual);
    QFETCH(QString, expected);
    QCOMPARE(actual.toUtf8(), expected.toUtf8());
  }

  void lookupByLocale() {
    QCOMPARE(lookupAppLocalizations(QLocale(QStringLiteral("ru_UA"))).language(), QStringLiteral("ru"));
    // The addresses are compared, not the texts: looking up by locale and by code has to return
    // the same catalog object.
    QCOMPARE(&lookupAppLocalizations(QLocale(QStringLiteral("uk_UA"))), &lookupAppLocalizations(u"uk"_qs));
    try {
      (void)lookupAppLocalizations(QLocale(QStringLiteral("de_DE")));
      // An unsupported language must throw instead of falling back to another catalog. The try
      // block is written out because the exception's text is checked too: it has to name the
      // refused locale.
      QFAIL("a German catalog was handed out");
    } catch (const std::invalid_argument& error) {
      QVERIFY2(QByteArray(error.what()).contains("de_DE"), error.what());
    }
  }

  // Every message of both files has a finished, non-empty translation.
  void translationsFinished_data() {
    QTest::addColumn<QString>("language");
    QTest::newRow("ru") << "ru";
    QTest::newRow("uk") << "uk";
  }

  void translationsFinished() {
    QFETCH(QString, language);
    const QList<TsMessage> messages = readTs(tsFile(language));
    // The loop below would pass without checking anything if the list were empty.
    QVERIFY(!messages.isEmpty());
    for (const TsMessage& message : messages) {
      // Any type at all means the entry is not finished, so the attribute has to be absent; the
      // message shows which type was found.
      QVERIFY2(message.translationType.isEmpty(),
               qPrintable(message.translationType + QStringLiteral(": ") + message.source));
      // Trimming first makes a translation that consists only of spaces count as empty.
      QVERIFY2(!message.translation.trimmed().isEmpty(),
               qPrintable(QStringLiteral("empty: ") + message.source));
    }
  }

  // lrelease's own report: everything finished, nothing left untranslated.
  void lreleaseReport() {
    QTemporaryDir dir;
    for (const QString& language : {u"ru"_qs, u"uk"_qs}) {
      QProcess lrelease;
      lrelease.setProcessChannelMode(QProcess::MergedChannels);
      // The compiled file goes into the temporary directory under the bare language code, so the
      // source tree stays untouched.
      lrelease.start(QStringLiteral(VELMO_LRELEASE), {tsFile(language), u"-qm"_qs, dir.filePath(language)});
      QVERIFY(lrelease.waitForFinished(30000));
      const QString report = QString::fromUtf8(lrelease.readAll());
      QCOMPARE(lrelease.exitCode(), 0);
      // The words before the number matter: "and 0 unfinished" does not match a report of 10
      // unfinished entries, which a search for "0 unfinished" would let through.
      QVERIFY2(report.contains(u" finished and 0 unfinished"), qPrintable(report));
      QVERIFY2(!report.contains(u"untranslated"), qPrintable(report));
    }
  }

  // The files hold exactly the texts the code asks for, each under the context the code looks it up in:
  // a text of the code missing from a file (or filed under another context) would show in English, and
  // an entry no code uses is a stale leftover.
  void translationsMatchCode_data() {
    QTest::addColumn<QString>("language");
    QTest::newRow("ru") << "ru";
    QTest::newRow("uk") << "uk";
  }

  void translationsMatchCode() {
    QFETCH(QString, language);
    const QSet<QString> code = keys(extractFromSources());
    // A plain lower bound. If extraction found next to nothing, the test stops here instead of
    // listing nearly the whole file as no longer used.
    QVERIFY(code.size() > 80);
    const QList<TsMessage> messages = readTs(tsFile(language));
    const QSet<QString> held = keys(messages);
    // The set holds each key once, so it is smaller than the list as soon as two entries share
    // context, source and comment.
    QVERIFY2(held.size() == messages.size(), "an entry is in the file twice");
    // The difference is taken in both directions: first what the code asks for and the file lacks,
    // then what the file holds and no code asks for.
    QVERIFY2((code - held).isEmpty(), qPrintable(u"missing:\n  "_qs + listed(code - held)));
    QVERIFY2((held - code).isEmpty(), qPrintable(u"no longer used:\n  "_qs + listed(held - code)));
  }

  // One text, one entry: the screens look their texts up in the catalog's context like the catalog
  // does, so a text used under a second context would be translated twice and could drift apart.
  void eachTextInOneContext() {
    // Maps a text to the contexts it occurs in. The comment is part of the key, so one source with
    // two different comments counts as two texts and may appear twice.
    QMultiHash<QString, QString> contexts;
    for (const TsMessage& message : extractFromSources()) contexts.insert(textKey(message), message.context);
    QStringList twice;
    for (const QString& text : contexts.uniqueKeys()) {
      const QStringList where = contexts.values(text);
      if (where.size() > 1) twice << text + u" in "_qs + where.join(u", ");
    }
    QVERIFY2(twice.isEmpty(), qPrintable(twice.join(u'\n')));
  }
};

QTEST_GUILESS_MAIN(L10nCatalogTest)
#include "l10n_catalog_test.moc"
