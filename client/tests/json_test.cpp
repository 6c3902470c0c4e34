// The order-keeping JSON reader and writer.

#include <QTest>

#include "client/lib/core/api/api_errors.hpp"
#include "client/lib/core/api/json.hpp"

using namespace velmo::client;

// Passes literal texts and hand-built objects through parseJson, parseJsonObject and toJson and
// checks what comes back. Broken or too deeply nested input has to end in a FormatException, not
// in a partial value. The slots share no state, so each can be run or changed alone.
class JsonTest : public QObject {
  Q_OBJECT

 private slots:
  void keepsMemberOrderBothWays() {
    const QByteArray text =
        "{\"z\":1,\"a\":[true,false,null],\"m\":{\"y\":\"\\u00e9\\ud83d\\ude00\",\"b\":-0.5}}";
    const JsonObject object = parseJsonObject(text);
    QStringList keys;
    for (const auto& [key, value] : object.members()) keys << key;
    QCOMPARE(keys, QStringList({"z", "a", "m"}));
    // The writer emits raw UTF-8, so both escapes are swapped for their bytes: two for U+00E9, and
    // four for U+1F600, which the input spells as a surrogate pair.
    QCOMPARE(toJson(object), QByteArray(text).replace("\\u00e9\\ud83d\\ude00", "\xc3\xa9\xf0\x9f\x98\x80"));
  }

  void escapesWhatMustBeEscaped() {
    const JsonObject object{{"k", QStringLiteral("a\"b\\c\n\x01")}};
    QCOMPARE(toJson(object), QByteArray("{\"k\":\"a\\\"b\\\\c\\n\\u0001\"}"));
    QCOMPARE(*parseJsonObject(toJson(object)).find(u"k")->asString(), QStringLiteral("a\"b\\c\n\x01"));
  }

  void numbersRememberHowTheyWereWritten() {
    const JsonObject object = parseJsonObject(R"({"i":-42,"f":1.0,"e":1e2,"big":123456789012345678901})");
    // The notation decides integral, not the value: 1.0 and 1e2 are whole but not integral. The
    // 21-digit number is integral yet too large for 64 bits, so its integer stays empty.
    QVERIFY(object.find(u"i")->asNumber()->integer == -42);
    QVERIFY(!object.find(u"f")->asNumber()->integral);
    QVERIFY(!object.find(u"e")->asNumber()->integral);
    QVERIFY(object.find(u"big")->asNumber()->integral);
    QVERIFY(!object.find(u"big")->asNumber()->integer);
  }

  void lastOfRepeatedKeysWins() {
    QCOMPARE(parseJsonObject(R"({"a":1,"a":2})").find(u"a")->asNumber()->integer, 2);
  }

  void refusesBrokenText_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("leading zero") << QByteArray("[01]");
    QTest::newRow("bare dot") << QByteArray("[1.]");
    QTest::newRow("single quotes") << QByteArray("{'a':1}");
    QTest::newRow("trailing comma") << QByteArray("[1,]");
    QTest::newRow("raw control character") << QByteArray("[\"a\tb\"]");
    QTest::newRow("bad escape") << QByteArray("[\"\\x\"]");
    QTest::newRow("short unicode escape") << QByteArray("[\"\\u12\"]");
    // The closing parenthesis belongs to the raw string literal, so the text is {"a":1 without its
    // brace.
    QTest::newRow("unterminated object") << QByteArray(R"({"a":1)");
    QTest::newRow("missing colon") << QByteArray(R"({"a" 1})");
    QTest::newRow("truncated literal") << QByteArray("[tru");
    QTest::newRow("lone continuation byte") << QByteArray("[\"\x80\"]");
    QTest::newRow("NaN") << QByteArray("[NaN]");
  }
  void refusesBrokenText() {
    QFETCH(QByteArray, text);
    QVERIFY_THROWS_EXCEPTION(FormatException, (void)parseJson(text));
  }

  void depthLimit() {
    // 64 nested arrays are the deepest accepted text; one more level is refused.
    QByteArray ok = QByteArray(64, '[') + QByteArray(64, ']');
    QCOMPARE(parseJson(ok).type(), JsonValue::Type::array);
    QByteArray deep = QByteArray(65, '[') + QByteArray(65, ']');
    QVERIFY_THROWS_EXCEPTION(FormatException, (void)parseJson(deep));
  }

  void copiesAreIndependent() {
    JsonObject a{{"x", 1}};
    JsonObject b = a;
    b.insert("y", 2);
    QCOMPARE(a.members().size(), 1u);
    QCOMPARE(b.members().size(), 2u);
  }
};

QTEST_GUILESS_MAIN(JsonTest)
#include "json_test.moc"
